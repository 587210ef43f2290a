// Map file: a 64-byte header, the four tile layers, and the automaton's water-state
// blob behind them. The blob is carried as opaque bytes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "Map.h"
#include "kestle/Log.h"

namespace {

constexpr unsigned char Magic[4] = {'F', 'N', 'R', 'M'};
constexpr std::uint8_t WrittenVersion = 2;
constexpr std::size_t HeaderBytes = 64;
// Files always hold the default map size, whatever the grid is resized to.
constexpr int FileWidth = Map::DefaultWidth;
constexpr int FileHeight = Map::DefaultHeight;
constexpr std::size_t RowBytes = FileWidth * sizeof(TileId);
constexpr std::size_t LayerBytes = RowBytes * FileHeight;
constexpr std::size_t LayersEnd = HeaderBytes + 4 * LayerBytes;
// Versions 0 and 1 stored 7 bytes per cell behind the layers.
constexpr off_t OldCellBytes = off_t{7} * FileWidth * Map::CellsPerTile * FileHeight * Map::CellsPerTile;
constexpr off_t Version0FileBytes = static_cast<off_t>(LayersEnd) + OldCellBytes;
constexpr std::uint64_t MaxBlobBytes = 0xFFFFFFFFull;

static_assert(LayersEnd == 614464);
static_assert(OldCellBytes == 34406400);

std::atomic<unsigned> tempCounter{0};

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until size bytes, end of file or an error; the number of bytes read.
std::size_t readUpTo(int fd, void* data, std::size_t size) {
    auto* p = static_cast<unsigned char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void putU16(unsigned char* out, std::uint16_t v) {
    out[0] = static_cast<unsigned char>(v & 0xFF);
    out[1] = static_cast<unsigned char>(v >> 8);
}

void putU64(unsigned char* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t getU64(const unsigned char* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

std::filesystem::path parentOf(const std::string& path) {
    return std::filesystem::path(path).parent_path();
}

// Makes the rename itself durable; a failure here no longer endangers the data.
void syncDirectory(const std::string& path) {
    std::filesystem::path dir = parentOf(path);
    if (dir.empty()) dir = ".";
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Follows a chain of symbolic links to the file it ends at (which need not
// exist yet): a save writes that file and leaves the links in place. False for
// a loop or a link that can't be read.
bool followLinks(const std::string& path, std::string& file) {
    std::string current = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            file = current;
            return true;
        }
        std::vector<char> text(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
        ssize_t n;
        while ((n = ::readlink(current.c_str(), text.data(), text.size())) >= static_cast<ssize_t>(text.size())) {
            if (text.size() > (1u << 16)) return false;
            text.resize(text.size() * 2);
        }
        if (n <= 0) return false;
        std::string link(text.data(), static_cast<std::size_t>(n));
        const std::filesystem::path parent = parentOf(current);
        if (link[0] != '/' && !parent.empty()) link = (parent / link).string();
        current = link;
    }
    return false;
}

// Makes the missing folders above a file; returns those it made, outermost first.
std::vector<std::filesystem::path> makeFolders(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0) break;
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    std::vector<std::filesystem::path> made;
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        // A failure shows up when the file is created.
        if (::mkdir(at->c_str(), 0777) != 0) break;
        made.push_back(*at);
    }
    return made;
}

// After a failed save nothing of it stays behind: the folders it made go
// (innermost first, and only while empty).
void removeFolders(const std::vector<std::filesystem::path>& made) {
    for (auto at = made.rbegin(); at != made.rend(); ++at) ::rmdir(at->c_str());
}

// A whole decimal number without leading zeros, at most max.
bool readDecimal(std::string_view text, unsigned long long max, unsigned long long* out) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > max) return false;
    *out = value;
    return true;
}

// The process of a temporary file name "<file>.tmp.<pid>.<n>" of this map
// file; 0 when the name is no such name.
pid_t tempFileOwner(std::string_view name, std::string_view stem) {
    if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return 0;
    const std::string_view rest = name.substr(stem.size());
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos) return 0;
    unsigned long long pid = 0, counter = 0;
    if (!readDecimal(rest.substr(0, dot), INT_MAX, &pid) || pid == 0) return 0;
    if (!readDecimal(rest.substr(dot + 1), UINT_MAX, &counter)) return 0;
    return static_cast<pid_t>(pid);
}

// Saves that were killed leave their temporary file beside the map for good.
// Those of this map whose process is gone are removed, nothing else: not
// other maps' files, not those of a running process, not our own.
void removeStaleTempFiles(const std::string& file) {
    const std::filesystem::path target(file);
    const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    const std::string stem = target.filename().string() + ".tmp.";
    std::error_code ec;
    std::filesystem::directory_iterator entries(folder, ec);
    if (ec) return;
    for (const std::filesystem::directory_entry& entry : entries) {
        const pid_t owner = tempFileOwner(entry.path().filename().string(), stem);
        if (owner == 0 || owner == ::getpid()) continue;
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlink(entry.path().c_str());
    }
}

// A new file beside the target, so the old map survives until the new one is whole.
int createTempFile(const std::string& target, std::string& tempPath) {
    const std::string stem = target + ".tmp." + std::to_string(static_cast<long>(::getpid())) + ".";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        tempPath = stem + std::to_string(tempCounter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    tempPath.clear();
    return -1;
}

}  // namespace

bool Map::save(const std::string& pathArg, const std::string& blobArg) {
    const std::string target = pathArg;  // pathArg may be our own path

    // A symbolic link stays a link: the file it points to is written.
    std::string file;
    if (!followLinks(target, file)) {
        KLOG(kestle::LogError, "Can't write map '%s'", target.c_str());
        return false;
    }
    const std::vector<std::filesystem::path> madeFolders = makeFolders(parentOf(file));
    removeStaleTempFiles(file);

    // Header, layers and the blob length in one buffer: one write instead of 300,000.
    std::vector<unsigned char> head(LayersEnd + 8, 0);
    std::memcpy(head.data(), Magic, sizeof Magic);
    head[4] = WrittenVersion;
    unsigned char* out = head.data() + HeaderBytes;
    for (int layer = 0; layer < 4; ++layer) {
        for (int y = 0; y < FileHeight; ++y) {
            for (int x = 0; x < FileWidth; ++x, out += 2) {
                putU16(out, inside(x, y) ? rawTile(layer, x, y) : TileId{0});
            }
        }
    }
    putU64(head.data() + LayersEnd, static_cast<std::uint64_t>(blobArg.size()));

    std::string tempPath;
    const int fd = createTempFile(file, tempPath);
    if (fd < 0) {
        removeFolders(madeFolders);
        KLOG(kestle::LogError, "Can't write map '%s'", target.c_str());
        return false;
    }

    bool ok = writeAll(fd, head.data(), head.size());
    if (ok && !blobArg.empty()) ok = writeAll(fd, blobArg.data(), blobArg.size());
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(tempPath.c_str(), file.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        removeFolders(madeFolders);
        KLOG(kestle::LogError, "Error writing map '%s'", target.c_str());
        return false;
    }
    syncDirectory(file);

    // What now stands in the file is this world, whatever the last load found.
    path = target;
    loadOutcome = MapLoadOutcome::Clean;
    return true;
}

bool Map::load(const std::string& pathArg) {
    const std::string target = pathArg;  // pathArg may be our own path

    // Every way out below sets the whole grid, so nothing is cleared up front.
    std::string().swap(blob);

    // Only regular files are opened (a FIFO could block, a device could act on
    // its open); the open is non-blocking in case the file changed meanwhile.
    MapLoadOutcome outcome = MapLoadOutcome::Clean;
    std::string unreadable;  // why a file that is there can't be read
    int fd = -1;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            outcome = MapLoadOutcome::NotFound;
        } else {
            unreadable = std::strerror(errno);
        }
    } else if (!S_ISREG(st.st_mode)) {
        unreadable = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
    } else if ((fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) {
        unreadable = std::strerror(errno);
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fd = -1;
        unreadable = "not a regular file";
    }
    if (fd < 0) {
        if (outcome == MapLoadOutcome::NotFound) {
            KLOG(kestle::LogInfo, "Map '%s' not found, starting with an empty map", target.c_str());
        } else {
            // Kept at exit: what it holds may still be someone's world.
            outcome = MapLoadOutcome::Damaged;
            KLOG(kestle::LogWarn, "Map '%s' is unreadable (%s), starting with an empty map; the file is kept",
                 target.c_str(), unreadable.c_str());
        }
        resize(DefaultWidth, DefaultHeight);
        refreshAll();
        path = target;
        loadOutcome = outcome;
        return false;
    }
    const off_t fileBytes = st.st_size;

    unsigned char header[HeaderBytes] = {};
    readUpTo(fd, header, sizeof header);
    const bool hasMagic = std::memcmp(header, Magic, sizeof Magic) == 0;
    const int version = hasMagic ? header[4] : 0;
    if (!hasMagic && fileBytes != Version0FileBytes) outcome = MapLoadOutcome::Damaged;
    if (version > WrittenVersion) outcome = MapLoadOutcome::Damaged;

    prepareLoad();
    // The layers in one read; after a short read the rest of the file is treated
    // as missing (zero).
    fileLayers.resize(LayersEnd - HeaderBytes);
    const std::size_t got = readUpTo(fd, fileLayers.data(), fileLayers.size());
    const bool cutShort = got < fileLayers.size();
    std::memset(fileLayers.data() + got, 0, fileLayers.size() - got);
    const long removed = loadLayers(fileLayers.data());
    if (removed > 0) {
        KLOG(kestle::LogInfo, "Map %s: removed %ld old water level tiles (free tile slots)", target.c_str(), removed);
    }
    refreshAll();

    if (cutShort) {
        outcome = MapLoadOutcome::Damaged;
    } else if (version >= 1) {
        off_t offset = static_cast<off_t>(LayersEnd);
        bool skipped = true;
        if (version == 1) {
            skipped = ::lseek(fd, OldCellBytes, SEEK_CUR) >= 0;
            offset += OldCellBytes;
        }
        unsigned char lengthBytes[8] = {};
        if (!skipped || readUpTo(fd, lengthBytes, sizeof lengthBytes) < sizeof lengthBytes) {
            outcome = MapLoadOutcome::Damaged;
        } else {
            offset += 8;
            const std::uint64_t length = getU64(lengthBytes);
            const std::uint64_t rest = fileBytes > offset ? static_cast<std::uint64_t>(fileBytes - offset) : 0;
            // Checked against the file before anything is allocated.
            if (length > MaxBlobBytes || length > rest) {
                outcome = MapLoadOutcome::Damaged;
            } else if (length > 0) {
                blob.resize(static_cast<std::size_t>(length));
                if (readUpTo(fd, blob.data(), blob.size()) < blob.size()) {
                    std::string().swap(blob);
                    outcome = MapLoadOutcome::Damaged;
                }
            }
        }
    }
    ::close(fd);

    path = target;
    loadOutcome = outcome;
    return true;
}

bool Map::reload() {
    const std::string current = path;
    return load(current);
}
