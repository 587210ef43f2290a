// Map names: bare names live in data/maps as <name>.map; everything else is a path.
#include "MapNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

namespace {

const std::string MapsDir = "data/maps/";
const std::string GameMap = "data/game.map";
const std::string MapSuffix = ".map";

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first, since the unsigned subtraction would wrap for a shorter text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Size and time come from one stat call (following links); a file that fails is left out.
void addEntry(std::vector<MapListEntry>& list, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    MapListEntry entry;
    entry.name = mapDisplayName(path);
    entry.path = path;
    entry.size = static_cast<std::int64_t>(st.st_size);
    entry.modified = mapListTime(static_cast<std::int64_t>(st.st_mtim.tv_sec));
    list.push_back(std::move(entry));
}

}  // namespace

// "foo" becomes "data/maps/foo.map", while "foo.map" and anything with a slash or backslash are
// kept as paths. A bare ".map" has no name before the suffix and so is treated as a name.
std::string resolveMapArgument(const std::string& text) {
    if (text.empty() || text.find_first_of("/\\") != std::string::npos) return text;
    if (text.size() > MapSuffix.size() && endsWith(text, MapSuffix)) return text;
    return MapsDir + text + MapSuffix;
}

std::string mapDisplayName(const std::string& path) {
    // Folder and suffix take 14 characters, so anything longer leaves a name of at least one.
    // "data/maps/foo.map" shows as "foo"; "data/game.map" and files in deeper folders keep their
    // whole path.
    if (path.size() <= MapsDir.size() + MapSuffix.size()) return path;
    if (path.compare(0, MapsDir.size(), MapsDir) != 0 || !endsWith(path, MapSuffix)) return path;
    if (path.find('/', MapsDir.size()) != std::string::npos) return path;
    return path.substr(MapsDir.size(), path.size() - MapsDir.size() - MapSuffix.size());
}

bool isMapFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error code overload makes a failed query return false instead of throwing.
    return std::filesystem::is_regular_file(path, ec);
}

std::vector<MapListEntry> listMapNames() {
    namespace fs = std::filesystem;
    std::vector<MapListEntry> list;
    std::error_code ec;

    if (fs::is_regular_file(GameMap, ec)) addEntry(list, GameMap);

    const fs::path dir = MapsDir.substr(0, MapsDir.size() - 1);
    if (fs::is_directory(dir, ec)) {
        fs::directory_iterator it(dir, ec);
        const fs::directory_iterator end;
        // A failing step ends the listing but keeps what was found so far. Errors on a single
        // entry go to entryError, so they skip that file only.
        while (!ec && it != end) {
            const fs::directory_entry& entry = *it;
            std::error_code entryError;
            // is_regular_file on an entry follows links and asks the file system
            // when the listing gave no type.
            if (entry.path().extension() == MapSuffix && entry.is_regular_file(entryError)) {
                // The path is rebuilt from MapsDir so that mapDisplayName finds the exact prefix
                // it strips.
                addEntry(list, MapsDir + entry.path().filename().string());
            }
            it.increment(ec);
        }
    }

    // Newest first. Equal times keep their order of arrival, which puts the game map ahead of the
    // others.
    std::stable_sort(list.begin(), list.end(),
                     [](const MapListEntry& a, const MapListEntry& b) { return a.modified > b.modified; });
    return list;
}

// Turns Unix seconds into nanoseconds counted from the start of 2174, so present dates are
// negative: 6437664001 gives 1000000000 and 0 gives -6437664000000000000.
std::int64_t mapListTime(std::int64_t unixSeconds) {
    constexpr std::int64_t Epoch2174 = 6437664000;
    constexpr std::int64_t NanosPerSecond = 1000000000;
    // Saturates instead of overflowing for times beyond about 292 years from 2174.
    if (unixSeconds < std::numeric_limits<std::int64_t>::min() + Epoch2174) {
        // Tested beforehand because the subtraction below would itself overflow for such times.
        return std::numeric_limits<std::int64_t>::min();
    }
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(unixSeconds - Epoch2174, NanosPerSecond, &ns)) {
        // The side of the epoch tells which way the product overflowed.
        return unixSeconds < Epoch2174 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
    }
    return ns;
}
