/*
 * Checks the map file format from both sides: the exact bytes a save writes, and the tiles, blob,
 * outcome and log line that follow from loading files that are whole, of older versions, cut short
 * or no regular files. Most input files are put together by hand from a header, layers and a
 * length field, so the reader is tested apart from the writer. Later tests look at what a save
 * leaves on disk when it fails, goes through links or meets leftover files. The fixture gives each
 * test its own folder and catches the log in a temporary stream, which has to be emptied between
 * table cases. Work under a resource limit runs in a forked child that reports back through its
 * exit status.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Map.h"
#include "MapNames.h"
#include "kestle/Log.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

// An id takes two bytes, so a row of 512 tiles is 1024 bytes.
constexpr std::size_t kRowBytes = 512 * 2;
// 1024 * 150 rows = 153600 bytes.
constexpr std::size_t kLayerBytes = kRowBytes * 150;
// 64 + 4 * 153600 = 614464, the offset of the eight-byte blob length.
constexpr std::size_t kLayersEnd = 64 + 4 * kLayerBytes;
// 614472 bytes: the size of a file with an empty blob, and also the offset at which a blob starts.
constexpr std::size_t kEmptyFileBytes = kLayersEnd + 8;
// Bytes that version 1 files hold between the layers and the blob length. It is an off_t because
// it goes into file positions and sizes.
constexpr off_t kOldCellBytes = 34406400;
// 614464 + 34406400 = 35020864 bytes. A file without the magic loads as Clean at this size, while
// the other size tried below gives Damaged.
constexpr off_t kVersion0Bytes = static_cast<off_t>(kLayersEnd) + kOldCellBytes;

// The order is layer, x, y, id, whereas Map::setTile takes x, y, id, layer; mind this when copying
// values between the two.
struct FileTile {
    int layer, x, y, id;
};

// Rows follow one another within a layer, and layers within the file. Layer 2, x 7, y 3 gives 64 +
// 307200 + (1536 + 7) * 2 = 310350. The arguments aren't checked, so x must stay below 512 and y
// below 150.
std::size_t tileOffset(int layer, int x, int y) {
    return 64 + static_cast<std::size_t>(layer) * kLayerBytes + (static_cast<std::size_t>(y) * 512 + x) * 2;
}

// Without the magic the whole header is 0xAB, so that no part of it can pass for "FNRM", and
// version is ignored.
std::string header(bool magic, int version) {
    std::string h(64, magic ? '\0' : '\xAB');
    if (magic) {
        std::memcpy(h.data(), "FNRM", 4);
        h[4] = static_cast<char>(version);
    }
    return h;
}

// Unlisted tiles stay 0, and of two entries for the same place the later one wins.
std::string layers(const std::vector<FileTile>& tiles) {
    std::string l(4 * kLayerBytes, '\0');
    for (const FileTile& t : tiles) {
        // tileOffset counts from the start of the file, but this string starts after the 64-byte
        // header.
        const std::size_t at = tileOffset(t.layer, t.x, t.y) - 64;
        // Low byte first: 0x1234 is stored as 0x34, 0x12.
        l[at] = static_cast<char>(t.id & 0xFF);
        l[at + 1] = static_cast<char>(t.id >> 8);
    }
    return l;
}

// Built by shifts, so the bytes don't depend on the byte order of the machine: 5 becomes 05
// followed by seven zero bytes.
std::string u64le(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A file that can't be opened gives an empty string, so the caller's comparison fails instead of
// the read throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed ASSERT here returns from this helper alone; a caller that must stop too wraps the call
// in ASSERT_NO_FATAL_FAILURE.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Writes bytes at an offset, leaving a hole (a sparse file) before it.
void writeAt(const std::string& path, off_t offset, const std::string& bytes) {
    // There is no O_CREAT, so the file must exist already. Writing past its end makes it longer,
    // and the gap reads as zeros.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Sorted because a directory iterator has no fixed order. Folders and links are listed as well, by
// name and without going into them, so leftovers of a save show up.
std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs body in a child process whose files may not grow past 64 KiB, with its
// log written to logPath; the child's wait status, or -1 when it could not run.
// The child never returns into the test runner: it ends with body's result, 3
// when the log or the limit can't be set, 4 on a throw.
template <class Body>
int waitStatusUnderFileLimit(const std::string& logPath, Body body) {
    // The child works on a copy of the parent's memory: whatever body does to a captured Map is
    // not seen by the parent, and only files and the exit status come back.
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::FILE* out = std::fopen(logPath.c_str(), "w");
        if (!out) ::_exit(3);
        kestle::setLogStream(out);
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. One layer alone is 153600 bytes, more than the 65536 allowed, so no map can be
        // written whole.
        const struct rlimit rl {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(3);
        try {
            const int result = body();
            // _exit doesn't flush stdio buffers, so the log has to be closed first or the parent
            // would find it empty.
            std::fclose(out);
            ::_exit(result);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    // This is the raw wait status; callers must test WIFEXITED before they take WEXITSTATUS from
    // it.
    return ::waitpid(child, &status, 0) == child ? status : -1;
}

// Owns a new folder under the test's temporary directory and deletes it with its contents at the
// end. If the folder can't be made, dir stays empty, which users check before they build paths
// from it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = testing::TempDir() + "fnr_mapfile_XXXXXX";
        // mkdtemp writes the final name over the X characters in place, so it needs the string's
        // own writable buffer.
        const char* made = ::mkdtemp(pattern.data());
        if (made) dir = made;
    }
    ~ScratchDir() {
        // With an error code, remove_all reports a failed removal there instead of throwing a
        // filesystem error out of the destructor.
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
};

class MapFile : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.dir.empty());
        log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        kestle::setLogStream(log);
    }
    void TearDown() override {
        // The log goes back to stdout before the file is closed, so that no later line is written
        // to a closed stream.
        kestle::setLogStream(stdout);
        std::fclose(log);
    }
    std::string logText() { return readAllFrom(log); }
    // Makes logText() return only what is logged from here on, so a table case can't pass on the
    // line of an earlier one.
    void clearLog() {
        // Buffered lines must reach the file before it is cut, or they would be written after the
        // cut and show up again.
        std::fflush(log);
        ASSERT_EQ(::ftruncate(fileno(log), 0), 0);
        // Cutting the file doesn't move the stream's position; without the rewind the next line
        // would land behind a gap of zero bytes.
        std::rewind(log);
    }

    // Built with the fixture object, so the folder exists before SetUp runs and outlives TearDown.
    ScratchDir scratch;
    std::FILE* log = nullptr;
};

TEST_F(MapFile, EmptyMapWritesHeaderZeroLayersAndZeroLength) {
    Map map;
    const std::string file = scratch / "empty.map";
    ASSERT_TRUE(map.save(file, ""));

    std::string expected(kEmptyFileBytes, '\0');
    std::memcpy(expected.data(), "FNRM", 4);
    // Saves write version 2, in which the blob length follows the layers directly.
    expected[4] = 2;
    const std::string bytes = readFile(file);
    // Written as a number so that a wrong constant above can't hide a change of the format.
    ASSERT_EQ(bytes.size(), 614472u);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 600 KB.
    EXPECT_TRUE(bytes == expected);
    EXPECT_EQ(map.getPath(), file);
}

TEST_F(MapFile, TileLandsAtItsOffsetLittleEndian) {
    Map map;
    // The two bytes of the id differ and neither is zero, so swapped bytes or a lost high byte
    // would be noticed.
    map.setTile(7, 3, 0x0217, 2);
    const std::string file = scratch / "one.map";
    ASSERT_TRUE(map.save(file, ""));

    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), kEmptyFileBytes);
    // Spelled out as 310350 to check tileOffset as well, which other tests build their files with.
    const std::size_t at = 64 + 2 * 153600 + (3 * 512 + 7) * 2;
    EXPECT_EQ(at, tileOffset(2, 7, 3));
    EXPECT_EQ(static_cast<unsigned char>(bytes[at]), 0x17);
    EXPECT_EQ(static_cast<unsigned char>(bytes[at + 1]), 0x02);
    std::size_t nonZero = 0;
    // The count starts behind the header. Exactly two non-zero bytes mean that the id was written
    // once and the blob length is zero.
    for (std::size_t i = 64; i < bytes.size(); ++i) nonZero += bytes[i] != 0;
    EXPECT_EQ(nonZero, 2u);
}

TEST_F(MapFile, RoundTripKeepsTilesAndBlob) {
    Map source;
    // Full masks let a tile cover its whole 8 by 8 cells, so the cell checks after the load depend
    // only on whether a tile is there.
    source.setShapeMasks(std::vector<std::uint64_t>(42, ~0ull));
    // Takes in the first and last tile of the map, an id above 255, the largest one-byte id, and
    // two layers at the same place.
    const FileTile tiles[] = {{0, 0, 0, tile::Stone}, {3, 511, 149, tile::Earth}, {2, 7, 3, 0x0217},
                              {1, 100, 50, tile::Passage}, {0, 100, 50, tile::PassageTop}, {3, 0, 149, 255}};
    for (const FileTile& t : tiles) source.setTile(t.x, t.y, t.id, t.layer);
    std::string blob;
    for (int i = 0; i < 1000; ++i) blob.push_back(static_cast<char>(i * 7));  // NULs included

    const std::string file = scratch / "world.map";
    ASSERT_TRUE(source.save(file, blob));
    EXPECT_EQ(source.getPath(), file);
    const std::string bytes = readFile(file);
    ASSERT_EQ(bytes.size(), 614472u + blob.size());
    EXPECT_EQ(bytes.substr(kLayersEnd, 8), u64le(blob.size()));
    EXPECT_EQ(bytes.substr(kEmptyFileBytes), blob);

    Map loaded;
    loaded.setShapeMasks(std::vector<std::uint64_t>(42, ~0ull));
    loaded.setTile(5, 5, tile::Stone, 1);  // must not survive the load
    ASSERT_TRUE(loaded.load(file));
    EXPECT_EQ(loaded.getPath(), file);
    EXPECT_EQ(loaded.lastLoadOutcome(), MapLoadOutcome::Clean);
    EXPECT_EQ(loaded.getBlob(), blob);
    ASSERT_EQ(loaded.getWidth(), 512);
    ASSERT_EQ(loaded.getHeight(), 150);
    // Counted and checked once, since 307200 separate expectations could flood the output.
    int mismatches = 0;
    for (int layer = 0; layer < 4; ++layer)
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 512; ++x) mismatches += loaded.tileAt(x, y, layer) != source.tileAt(x, y, layer);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(loaded.solidCellAt(0, 0), Map::CellCovered);  // cells recomputed after the load
    // Cell (40, 40) is the first of tile (5, 5), which held stone until the load; it is open only
    // if the cells were redone from the new tiles.
    EXPECT_EQ(loaded.solidCellAt(5 * 8, 5 * 8), Map::CellOpen);
    EXPECT_THAT(logText(), Not(HasSubstr("removed")));

    // Saving over the file replaces it; reload reads the current path again.
    ASSERT_TRUE(source.save(file, "second"));
    // Changes the tile in memory only, so finding stone again shows that reload read the file.
    loaded.setTile(0, 0, tile::Empty, 0);
    ASSERT_TRUE(loaded.reload());
    EXPECT_EQ(loaded.getBlob(), "second");
    EXPECT_EQ(loaded.tileAt(0, 0, 0), tile::Stone);
    EXPECT_EQ(loaded.getPath(), file);
    // A successful save leaves no temporary file beside the map.
    EXPECT_EQ(entriesOf(scratch.dir), std::vector<std::string>{"world.map"});
}

TEST_F(MapFile, VersionsAndHeaders) {
    // What follows the layers. BlobAfterLayers is the version 2 layout, OldCellsThenBlob that of
    // version 1, and ExactVersion0Size has zeros up to the full old length.
    enum class Tail { None, ExactVersion0Size, OldCellsThenBlob, BlobAfterLayers };
    struct Case {
        const char* name;
        bool magic;
        int version;
        Tail tail;
        std::string expectedBlob;
        MapLoadOutcome outcome;
    };
    // Damaged doesn't mean that nothing was read: version 200 still yields its tiles and blob.
    // Version 1 without the old cells is Damaged because skipping 34406400 bytes leads past the
    // end of the file, where no length can be found.
    const Case cases[] = {
        {"no magic, exact version-0 size", false, 0, Tail::ExactVersion0Size, "", MapLoadOutcome::Clean},
        {"no magic, other size: no blob read", false, 0, Tail::BlobAfterLayers, "", MapLoadOutcome::Damaged},
        {"version 0 with magic", true, 0, Tail::ExactVersion0Size, "", MapLoadOutcome::Clean},
        {"version 1 skips the old cells", true, 1, Tail::OldCellsThenBlob, "blob-v1", MapLoadOutcome::Clean},
        {"version 1 without old cells", true, 1, Tail::BlobAfterLayers, "", MapLoadOutcome::Damaged},
        {"version 2", true, 2, Tail::BlobAfterLayers, "blob-v2", MapLoadOutcome::Clean},
        {"version 2 does not skip", true, 2, Tail::OldCellsThenBlob, "", MapLoadOutcome::Clean},
        {"version 200 read like 2", true, 200, Tail::BlobAfterLayers, "blob-v200", MapLoadOutcome::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / "v.map";
        // Where no blob is expected, the tails that carry one still hold "unused", so a reader
        // that picks it up by mistake is caught.
        const std::string blob = c.expectedBlob.empty() ? std::string("unused") : c.expectedBlob;
        // The second tile is the last one of the last layer, so its id shows that the layers were
        // read to their final two bytes.
        std::string bytes = header(c.magic, c.version) + layers({{1, 5, 2, tile::Stone}, {3, 511, 149, 0x1234}});
        if (c.tail == Tail::BlobAfterLayers) bytes += u64le(blob.size()) + blob;
        writeFile(file, bytes);
        if (c.tail == Tail::ExactVersion0Size) {
            // Here truncate makes the file longer: the added bytes read as zeros and need not take
            // up disk space.
            ASSERT_EQ(::truncate(file.c_str(), kVersion0Bytes), 0);
        }
        if (c.tail == Tail::OldCellsThenBlob) {
            // A version 2 reader sees a zero length here.
            writeAt(file, static_cast<off_t>(kLayersEnd) + kOldCellBytes, u64le(blob.size()) + blob);
        }

        Map map;
        ASSERT_TRUE(map.load(file));
        EXPECT_EQ(map.tileAt(5, 2, 1), tile::Stone);
        EXPECT_EQ(map.tileAt(511, 149, 3), 0x1234);
        EXPECT_EQ(map.getBlob(), c.expectedBlob);
        EXPECT_EQ(map.lastLoadOutcome(), c.outcome);
        EXPECT_EQ(map.getPath(), file);
    }
}

TEST_F(MapFile, BlobLengthIsCheckedAgainstTheFile) {
    struct Case {
        const char* name;
        std::string tail;  // what follows the layers
        std::string expectedBlob;
        MapLoadOutcome outcome;
    };
    // The length must fit into the bytes that follow it: 6 against 5 is Damaged, while 2 against 5
    // takes "he" and is Clean. The large values catch arithmetic slips: 0x100000000 cut to 32 bits
    // would be 0 and look like an empty blob, and 614472 plus a length of all ones wraps round to
    // 614471, which lies inside the file.
    const Case cases[] = {
        {"length field missing", "", "", MapLoadOutcome::Damaged},
        {"length field cut short", std::string(4, '\0'), "", MapLoadOutcome::Damaged},
        {"zero length", u64le(0), "", MapLoadOutcome::Clean},
        {"exact length", u64le(5) + "hello", "hello", MapLoadOutcome::Clean},
        {"bytes beyond the blob", u64le(2) + "hello", "he", MapLoadOutcome::Clean},
        {"one byte longer than the rest", u64le(6) + "hello", "", MapLoadOutcome::Damaged},
        {"largest 32-bit length, few bytes", u64le(0xFFFFFFFFull) + "hello", "", MapLoadOutcome::Damaged},
        {"above 32 bits", u64le(0x100000000ull) + "hello", "", MapLoadOutcome::Damaged},
        {"all bits set", u64le(~0ull) + "hello", "", MapLoadOutcome::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = scratch / "blob.map";
        writeFile(file, header(true, 2) + layers({{0, 1, 1, tile::Earth}}) + c.tail);
        Map map;
        // load returns true even for a damaged tail, since the layers before it were usable; the
        // outcome tells the cases apart.
        ASSERT_TRUE(map.load(file));
        EXPECT_EQ(map.tileAt(1, 1, 0), tile::Earth);
        EXPECT_EQ(map.getBlob(), c.expectedBlob);
        EXPECT_EQ(map.lastLoadOutcome(), c.outcome);
    }
}

// A damaged file is kept from being saved over only until this program writes
// the file itself; a failed save keeps the flag.
TEST_F(MapFile, SuccessfulSaveClearsTheDamagedOutcome) {
    const std::string file = scratch / "damaged.map";
    writeFile(file, header(true, 2) + layers({{0, 1, 1, tile::Earth}}));  // no blob length
    Map map;
    ASSERT_TRUE(map.load(file));
    ASSERT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Damaged);

    // The failed save must change neither the outcome nor the path, or the damaged file would lose
    // its protection.
    EXPECT_FALSE(map.save(file + "/x.map", ""));  // its parent is a regular file
    EXPECT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Damaged);
    EXPECT_EQ(map.getPath(), file);

    ASSERT_TRUE(map.save(file, "state"));
    EXPECT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Clean);
    // A second Map shows that the file itself is whole now, not just the flag of the first one.
    Map again;
    ASSERT_TRUE(again.load(file));
    EXPECT_EQ(again.lastLoadOutcome(), MapLoadOutcome::Clean);
    EXPECT_EQ(again.getBlob(), "state");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by these macros, Clang through __has_feature. That test sits in an
// #if of its own because a preprocessor without __has_feature can't parse the call.
#define FNR_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FNR_SANITIZED 1
#endif
#endif

TEST_F(MapFile, HugeBlobLengthAllocatesNothing) {
#ifdef FNR_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than any limit allows";
#else
    const std::string file = scratch / "huge.map";
    // The length claims 4294967295 bytes, but only five follow.
    writeFile(file, header(true, 2) + layers({}) + u64le(0xFFFFFFFFull) + "hello");
    Map map;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the load itself, not for a 4 GB blob.
        long pages = 0;
        // The first number in statm is the size of the whole address space in pages. If it can't
        // be read, pages stays 0 and the child ends with 3.
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        // RLIMIT_AS counts what is already mapped, so the limit is the present size plus 512 MiB;
        // a buffer of 4 GB would make the allocation fail.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512u << 20);
        const struct rlimit rl {limit, limit};
        if (pages <= 0 || ::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(3);
        // The child must never return into the test runner.
        try {
            const bool ok = map.load(file);
            ::_exit(ok && map.getBlob().empty() && map.lastLoadOutcome() == MapLoadOutcome::Damaged ? 0 : 1);
        } catch (...) {
            ::_exit(4);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Tells death by a signal from a plain exit. Of the exit codes, 1 means a wrong result, 3 that
    // the limit couldn't be set and 4 that something was thrown.
    ASSERT_TRUE(WIFEXITED(status)) << "child died, signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(MapFile, FileShorterThanItsLayers) {
    Map map;
    map.setTile(100, 100, tile::Stone, 3);  // must be gone after the load

    // Row 0 full of stone, then only five ids of row 1: the rest of row 1 must not
    // keep row 0's values.
    std::string bytes = header(true, 2);
    // The length 2 is needed because the literal would otherwise end at its zero byte. The bytes
    // 17 00 are the id 0x17, which is expected back as stone.
    for (int x = 0; x < 512; ++x) bytes += std::string("\x17\x00", 2);
    for (int x = 0; x < 5; ++x) bytes += std::string("\x19\x00", 2);
    const std::string file = scratch / "short.map";
    writeFile(file, bytes);

    ASSERT_TRUE(map.load(file));
    EXPECT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Damaged);
    EXPECT_EQ(map.getPath(), file);
    EXPECT_EQ(map.getBlob(), "");
    EXPECT_EQ(map.tileAt(0, 0, 0), tile::Stone);
    EXPECT_EQ(map.tileAt(511, 0, 0), tile::Stone);
    // Tile 4 is the last one in the file, which ends after 64 + 1024 + 10 = 1098 bytes; tile 5 is
    // the first that must be empty.
    EXPECT_EQ(map.tileAt(4, 1, 0), tile::Earth);
    EXPECT_EQ(map.tileAt(5, 1, 0), 0);
    EXPECT_EQ(map.tileAt(511, 1, 0), 0);
    EXPECT_EQ(map.tileAt(0, 2, 0), 0);
    EXPECT_EQ(map.tileAt(0, 0, 1), 0);
    EXPECT_EQ(map.tileAt(100, 100, 3), 0);

    // Shorter than the header: no magic, nothing read.
    writeFile(file, "FNR");
    // Uses the same Map, whose tile (0, 0) is stone from the load before, so that stone must be
    // cleared even when nothing can be read.
    ASSERT_TRUE(map.load(file));
    EXPECT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Damaged);
    EXPECT_EQ(map.tileAt(0, 0, 0), 0);
}

TEST_F(MapFile, OldWaterLevelTilesAreRemovedAndCounted) {
    std::vector<FileTile> tiles;
    // Each free id lies on the diagonal at (id, id) in layer id % 4, so no two share a place and
    // the clean-up has to reach all four layers.
    for (int id = tile::FreeFirst; id <= tile::FreeLast; ++id) tiles.push_back({id % 4, id, id, id});
    tiles.push_back({0, 200, 10, tile::PassageTop});
    tiles.push_back({0, 201, 10, tile::Stone});
    tiles.push_back({3, 202, 10, tile::Ice});
    const std::string file = scratch / "old.map";
    writeFile(file, header(true, 2) + layers(tiles) + u64le(0));

    Map map;
    // With full shapes, an old tile that was dropped only after the cells were worked out would
    // leave them covered.
    map.setShapeMasks(std::vector<std::uint64_t>(42, ~0ull));
    ASSERT_TRUE(map.load(file));
    // Dropping old water level tiles is a normal part of loading and doesn't mark the file as
    // damaged.
    EXPECT_EQ(map.lastLoadOutcome(), MapLoadOutcome::Clean);
    for (int id = tile::FreeFirst; id <= tile::FreeLast; ++id) {
        EXPECT_EQ(map.tileAt(id, id, id % 4), 0) << "id " << id;
        EXPECT_EQ(map.solidCellAt(id * 8, id * 8), Map::CellOpen) << "id " << id;
    }
    EXPECT_EQ(map.tileAt(200, 10, 0), tile::PassageTop);
    EXPECT_EQ(map.tileAt(201, 10, 0), tile::Stone);
    EXPECT_EQ(map.tileAt(202, 10, 3), tile::Ice);
    EXPECT_EQ(map.solidCellAt(201 * 8, 10 * 8), Map::CellCovered);
    EXPECT_THAT(logText(),
                HasSubstr("info: Map " + file + ": removed 16 old water level tiles (free tile slots)\n"));
}

// Only a missing file is "not found"; a path that is there but can't be read
// as a map is reported as such, opened without blocking, and left as it is.
TEST_F(MapFile, MissingOrUnreadableFile) {
    enum class Make { Nothing, DanglingLink, Directory, LinkLoop, Fifo, Device, NoReadPermission };
    struct Case {
        const char* name;
        Make make;
        const char* why;  // in the log line; none: "not found"
    };
    const Case cases[] = {
        {"missing file: a new world", Make::Nothing, nullptr},
        {"a link to nothing: a new world there", Make::DanglingLink, nullptr},
        {"a folder", Make::Directory, "a folder"},
        {"a loop of links", Make::LinkLoop, "Too many levels of symbolic links"},
        {"a FIFO", Make::Fifo, "not a regular file"},
        {"a device", Make::Device, "not a regular file"},
        {"a file without read permission", Make::NoReadPermission, "Permission denied"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Root isn't bound by the permission bits, so the load would succeed and the expected
        // warning would be missing.
        if (c.make == Make::NoReadPermission && ::geteuid() == 0) continue;  // root reads it anyway
        clearLog();
        const std::string file = scratch / ("case" + std::to_string(n++) + ".map");
        switch (c.make) {
        case Make::Nothing:
            break;
        case Make::DanglingLink:
            fs::create_symlink("nowhere.map", file);
            break;
        case Make::Directory:
            ASSERT_TRUE(fs::create_directory(file));
            break;
        case Make::LinkLoop:
            // The link points to its own name, so following it ends in the system's error for too
            // many links.
            fs::create_symlink(fs::path(file).filename(), file);
            break;
        case Make::Fifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Make::Device:
            // A link stands in for a device node, which takes special rights to create. It also
            // shows that the type is judged after following links.
            fs::create_symlink("/dev/null", file);
            break;
        case Make::NoReadPermission:
            writeFile(file, header(true, 2) + layers({{0, 1, 1, tile::Earth}}) + u64le(0));
            ASSERT_EQ(::chmod(file.c_str(), 0200), 0);
            break;
        }
        // symlink_status doesn't follow links, so the comparison at the end notices a link that
        // was replaced by a file.
        const fs::file_status before = fs::symlink_status(file);

        Map map;
        // This stone must be gone afterwards: a failed load leaves an empty map, not the old one.
        map.setTile(3, 3, tile::Stone, 0);
        EXPECT_FALSE(map.load(file));  // a FIFO without a writer must not block here
        // The map takes on the path although the load failed, unlike a failed save, which keeps
        // the old one.
        EXPECT_EQ(map.getPath(), file);
        EXPECT_EQ(map.lastLoadOutcome(), c.why ? MapLoadOutcome::Damaged : MapLoadOutcome::NotFound);
        EXPECT_EQ(map.tileAt(3, 3, 0), 0);
        EXPECT_EQ(map.getWidth(), 512);
        EXPECT_EQ(map.getHeight(), 150);
        EXPECT_EQ(map.getBlob(), "");
        const std::string logged = logText();
        if (c.why) {
            EXPECT_THAT(logged, HasSubstr(std::string("warn: Map '") + file + "' is unreadable (" + c.why +
                                          "), starting with an empty map; the file is kept\n"));
            EXPECT_THAT(logged, Not(HasSubstr("not found")));
        } else {
            EXPECT_THAT(logged, HasSubstr("info: Map '" + file + "' not found, starting with an empty map\n"));
        }
        EXPECT_EQ(fs::symlink_status(file).type(), before.type());
    }
}

TEST_F(MapFile, SaveFailuresKeepOldStateAndReport) {
    Map map;
    const std::string good = scratch / "good.map";
    // A good save first gives the map a path that the failed ones must not replace.
    ASSERT_TRUE(map.save(good, ""));

    ASSERT_NO_FATAL_FAILURE(writeFile(scratch / "plain", "not a folder"));
    // The folder has something in it, so the check below also notices if the save had emptied it.
    ASSERT_TRUE(fs::create_directories(scratch / "taken.map/inside"));

    struct Case {
        const char* name;
        std::string target;
        std::string text;
    };
    // The two texts belong to different failures: "Can't write" where the file can't be reached,
    // "Error writing" where the save fails later, as it also does under the file size limit.
    const Case cases[] = {
        {"parent is a regular file", scratch / "plain/x.map", "error: Can't write map '" + (scratch / "plain/x.map") + "'\n"},
        {"target is a directory", scratch / "taken.map", "error: Error writing map '" + (scratch / "taken.map") + "'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        EXPECT_FALSE(map.save(c.target, "blob"));
        EXPECT_EQ(map.getPath(), good);
        EXPECT_THAT(logText(), HasSubstr(c.text));
    }
    EXPECT_EQ(readFile(scratch / "plain"), "not a folder");
    EXPECT_TRUE(fs::is_directory(scratch / "taken.map/inside"));
    EXPECT_EQ(entriesOf(scratch.dir), (std::vector<std::string>{"good.map", "plain", "taken.map"}));
}

TEST_F(MapFile, FailedWriteLeavesTheOldFileIntact) {
    Map map;
    map.setTile(10, 10, tile::Stone, 0);
    const std::string file = scratch / "world.map";
    ASSERT_TRUE(map.save(file, "old blob"));
    const std::string before = readFile(file);
    // 614472 + 8 bytes of "old blob" = 614480.
    ASSERT_EQ(before.size(), kEmptyFileBytes + 8);

    // The child's log gets a folder of its own, so that the listing of scratch shows only what the
    // save left there.
    ScratchDir logDir;
    ASSERT_FALSE(logDir.dir.empty());
    const std::string childLog = logDir / "child.log";
    const int status = waitStatusUnderFileLimit(childLog, [&] {
        map.setTile(20, 20, tile::Earth, 1);
        const bool ok = map.save(file, std::string(100000, 'n'));
        // 1 means that the save claimed success, 2 that it failed but changed the path, and 0 is
        // the expected failure.
        return ok ? 1 : map.getPath() != file ? 2 : 0;
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(readFile(childLog), HasSubstr("error: Error writing map '" + file + "'\n"));
    EXPECT_TRUE(readFile(file) == before);
    EXPECT_EQ(entriesOf(scratch.dir), std::vector<std::string>{"world.map"});
}

// A map reached through symbolic links is saved into the file at their end;
// the links stay links.
TEST_F(MapFile, SaveThroughALinkWritesTheFileItPointsTo) {
    ASSERT_TRUE(fs::create_directories(scratch / "real"));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, what it points to
        std::string saved;  // the file that must hold the map afterwards
    };
    // A relative target counts from the folder of its link, not from the working directory:
    // "../real/e.map" in real/ leads to real/e.map. In the last case real/made doesn't exist, so
    // the save must create it before the file.
    const Case cases[] = {
        {"relative link", {{"rel.map", "real/a.map"}}, "real/a.map"},
        {"absolute link", {{"abs.map", scratch / "real/b.map"}}, "real/b.map"},
        {"chain of links", {{"one.map", "two.map"}, {"two.map", "real/c.map"}}, "real/c.map"},
        {"relative to the link's folder", {{"real/d.map", "../real/e.map"}}, "real/e.map"},
        {"link to a file not there yet", {{"new.map", "real/made/f.map"}}, "real/made/f.map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links) fs::create_symlink(to, scratch / link);
        // The map is saved through the first link listed; in the chain that is one.map, which
        // leads to two.map and then to the file.
        const std::string first = scratch / c.links.front().first;
        Map map;
        map.setTile(4, 4, tile::Stone, 0);
        ASSERT_TRUE(map.save(first, "linked"));
        // The path stays the link's name and isn't replaced by the file it leads to.
        EXPECT_EQ(map.getPath(), first);
        for (const auto& [link, to] : c.links) EXPECT_TRUE(fs::is_symlink(scratch / link)) << link;
        EXPECT_EQ(fs::symlink_status(scratch / c.saved).type(), fs::file_type::regular);
        EXPECT_EQ(readFile(scratch / c.saved).substr(kEmptyFileBytes), "linked");
        Map again;
        ASSERT_TRUE(again.load(first));
        EXPECT_EQ(again.tileAt(4, 4, 0), tile::Stone);
    }

    // A loop has no file at its end.
    fs::create_symlink("loop.map", scratch / "loop.map");
    clearLog();
    Map map;
    EXPECT_FALSE(map.save(scratch / "loop.map", ""));
    EXPECT_THAT(logText(), HasSubstr("error: Can't write map '" + (scratch / "loop.map") + "'\n"));
    EXPECT_TRUE(fs::is_symlink(scratch / "loop.map"));
}

// A save that fails removes the folders it made for the file, and only those.
TEST_F(MapFile, FailedSaveRemovesTheFoldersItMade) {
    ASSERT_TRUE(fs::create_directories(scratch / "there"));
    const std::string target = scratch / "there/new/deeper/x.map";
    const int status = waitStatusUnderFileLimit("/dev/null", [&] {
        // Made inside the child, since the parent needs only the exit status and the folders left
        // on disk.
        Map map;
        return map.save(target, "") ? 1 : 0;
    });
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(entriesOf(scratch.dir), std::vector<std::string>{"there"});
    // "there" existed before and must stay, while "new" and "deeper" were made by the save and
    // must go.
    EXPECT_TRUE(entriesOf(scratch / "there").empty());
}

// Killed saves leave "<map>.tmp.<pid>.<n>" behind; a later save of that map
// removes those whose process is gone, and nothing else.
TEST_F(MapFile, SaveRemovesTheTemporaryFilesOfGoneProcesses) {
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    // Until it is waited for, an ended child still holds its process id as a zombie and would
    // count as running.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone);
    // The parent of the test process outlives the test, so its id is sure to belong to a running
    // process.
    const std::string alive = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());

    const std::vector<std::string> removed = {"world.map.tmp." + dead + ".0", "world.map.tmp." + dead + ".17"};
    const std::vector<std::string> kept = {
        "world.map.tmp." + alive + ".0",   // its process still runs
        "world.map.tmp." + self + ".999",  // ours
        "other.map.tmp." + dead + ".0",    // another map's
        "world.map.tmp." + dead,           // not the whole pattern
        "world.map.tmp." + dead + ".",
        "world.map.tmp." + dead + ".1x",
        "world.map.tmp.0" + dead + ".1",   // a leading zero: not a name we make
        "world.map.tmp.x.1",
        "world.map.tmp." + dead + ".2.map",
        "world.map",
    };
    for (const auto& name : removed) writeFile(scratch / name, "old");
    for (const auto& name : kept) writeFile(scratch / name, "keep");
    const std::string folderName = "world.map.tmp." + dead + ".3";  // a folder: not a file we left
    ASSERT_TRUE(fs::create_directory(scratch / folderName));
    const std::string linkName = "world.map.tmp." + dead + ".4";    // a link: not a file we left
    fs::create_symlink("other.map.tmp." + dead + ".0", scratch / linkName);

    Map map;
    ASSERT_TRUE(map.save(scratch / "world.map", "new"));
    // world.map is in kept already, so only the folder and the link are added; its content is
    // replaced by the save, but its name remains.
    std::vector<std::string> expected = kept;
    expected.push_back(folderName);
    expected.push_back(linkName);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(scratch.dir), expected);
    // The link to this file must be neither followed for writing nor used to delete what it points
    // to.
    EXPECT_EQ(readFile(scratch / ("other.map.tmp." + dead + ".0")), "keep");
}

TEST_F(MapFile, SavingANamedMapCreatesTheMapsFolder) {
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string previous = cwd;
    // Called with a null buffer, getcwd allocates the result with malloc, so it has to be freed
    // here.
    std::free(cwd);
    // The resolved name is relative to the working directory, so the test moves there to keep
    // data/maps out of the real one.
    ASSERT_EQ(::chdir(scratch.dir.c_str()), 0);

    Map map;
    const std::string named = resolveMapArgument("garden");
    // Results are collected first and checked after the way back: a failed ASSERT in between would
    // leave the process in a folder that is about to be deleted.
    const bool saved = map.save(named, "xyz");
    const bool listed = isMapFile("data/maps/garden.map");
    // file_size throws for a missing file, which would skip the way back as well, so 0 stands for
    // "not there".
    const auto size = fs::exists("data/maps/garden.map") ? fs::file_size("data/maps/garden.map") : 0;
    ASSERT_EQ(::chdir(previous.c_str()), 0);

    EXPECT_TRUE(saved);
    EXPECT_TRUE(listed);
    EXPECT_EQ(size, kEmptyFileBytes + 3);
    EXPECT_EQ(map.getPath(), "data/maps/garden.map");
}

}  // namespace
