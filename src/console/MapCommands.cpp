// Map commands: edit, clear, load, save and list maps, and run command files.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "CA.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "MapNames.h"
#include "console/Commands.h"

namespace {

// The seed range counts both of its ends, and tile::Seed is a separate id beside it. cmdSetField
// asks this to decide whether theCA must hear of a variant.
bool isSeedTile(int id) { return (id >= tile::SeedFirst && id <= tile::SeedLast) || id == tile::Seed; }

// Called after a load or save that went through, since either can change the map's path. Without a
// window theEngine is null and nothing happens.
void updateTitle() {
    if (theEngine) theEngine->updateWindowTitle();
}

// The map list's time stamp (ns from 2174) as local "YYYY-MM-DD HH:MM".
std::string listTime(std::int64_t modified) {
    // Seconds from 1970 to the start of 2174. A stamp of 0 is that moment in UTC; earlier files
    // have negative stamps, and adding this constant brings them back to ordinary Unix time.
    constexpr std::int64_t Epoch2174 = 6437664000;
    const std::time_t seconds = static_cast<std::time_t>(modified / 1000000000 + Epoch2174);
    std::tm local{};
    char text[32] = {};
    // If the conversion fails, text keeps its zero bytes and the list shows an empty time. The
    // format needs 16 characters and a terminator, well within 32.
    if (localtime_r(&seconds, &local)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// The name a load or save works on: the current path without a word.
std::string mapArgument(const Tokens& t) { return t.size() == 1 ? theMap->getPath() : resolveMapArgument(t[1]); }

}  // namespace

// The token count picks the form: 5 is "set f x y id" on currentLayer, 6 puts a layer before x,
// and 7 adds a variant at the end.
int cmdSetField(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theMap || t.size() <= 4 || !matchesAny(t[1], "field", "f", nullptr)) return 1;
    if (t.size() >= 8) {
        p.log->logPrintf("%s", "Missing parameter for field-command");
        return 1;
    }
    const bool withLayer = t.size() >= 6;
    const int layer = withLayer ? readInt(t[2]) : currentLayer;
    // Index of x. "set f 10 20 5" reads t[2] to t[4]; "set f 1 10 20 5" has the layer in t[2] and
    // reads t[3] to t[5], which leaves t[6] for the variant.
    const std::size_t first = withLayer ? 3 : 2;
    const int x = readInt(t[first]);
    const int y = readInt(t[first + 1]);
    const int id = readInt(t[first + 2]);
    const int variant = t.size() == 7 ? readInt(t[6]) : 0;

    // Refused before theCA or the map is touched, so a free id changes nothing.
    if (tile::isFree(id)) {
        p.log->logPrintf("Tile %d is a free slot (tiles %d-%d are not used)", id, int{tile::FreeFirst},
                         int{tile::FreeLast});
        return 1;
    }
    p.log->logPrintf("Setting tile %d on layer %d of position %d:%d", id, layer, x, y);
    // The simulation learns the seed's variant before the tile appears.
    if (withLayer && isSeedTile(id) && theCA) theCA->tileChanged(x, y, variant);
    theMap->placeTile(x, y, static_cast<std::uint16_t>(id), static_cast<std::uint8_t>(layer));
    return 1;
}

int cmdClear(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theMap) return 1;
    if (t.size() == 2 && t[1] == "all") {
        for (int layer = 0; layer < 4; ++layer) theMap->clearLayer(layer);
        theMap->clearSolidCells();
        // One refresh after all four layers and the solid cells are cleared, not one per layer.
        theMap->refreshAll();
        if (theCA) theCA->returnWaterToReservoir(true);
        p.log->logPrintf("%s", "Cleared the map, all water is back in the reservoir");
        return 1;
    }
    if (t.size() != 3) return 1;
    if (t[1] == "layer") {
        const int n = readInt(t[2]);
        // Checked before clearLayer: 0 and 3 are the outermost layers let through, -1 and 4 get
        // the message.
        if (n < 0 || n > 3) {
            p.log->logPrintf("Invalid layer (valid: 0-%d)", 3);
            return 1;
        }
        p.log->logPrintf("Clearing layer %d", n);
        theMap->clearLayer(n);
        theMap->refreshAll();
        return 1;
    }
    if (t[1] == "ca") {
        const int n = readInt(t[2]);
        p.log->logPrintf("Clearing CA %d", n);
        // 1 sends the water back and leaves the tile layers alone; 0 clears the solid cells and
        // refreshes. Any other number has no effect beyond the log line above.
        if (n == 1) {
            if (theCA) theCA->returnWaterToReservoir(false);
        } else if (n == 0) {
            theMap->clearSolidCells();
            theMap->refreshAll();
        }
    }
    return 1;
}

int cmdReload(CmdParser& p, const Tokens& /*t*/, int /*depth*/) {
    if (!theMap) return 1;
    const std::string path = theMap->getPath();
    // When the current path is no map file, nothing is loaded and the map in memory stays as it
    // is.
    if (isMapFile(path)) {
        if (theCA) theCA->loadMap("");
        p.log->logPrintf("'%s' reloaded", mapDisplayName(theMap->getPath()).c_str());
    } else {
        p.log->logPrintf("'%s' is not saved yet", mapDisplayName(path).c_str());
    }
    return 1;
}

int cmdLoad(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theMap) return 1;
    const std::string name = mapArgument(t);
    if (t.size() > 2) {
        p.log->logPrintf("%s", "Invalid syntax: load [name]");
        return 1;
    }
    // Tested before loadMap, so an unknown name leaves the current map and the window title alone.
    if (!isMapFile(name)) {
        p.log->logPrintf("Map '%s' not found (see 'maps')", name.c_str());
        return 1;
    }
    if (theCA) theCA->loadMap(name);
    updateTitle();
    p.log->logPrintf("'%s' loaded", mapDisplayName(theMap->getPath()).c_str());
    return 1;
}

int cmdSave(CmdParser& p, const Tokens& t, int /*depth*/) {
    if (!theMap) return 1;
    const std::string name = mapArgument(t);
    if (t.size() > 2) {
        p.log->logPrintf("%s", "Invalid syntax: save [name]");
        return 1;
    }
    // Without theCA, or when saveMap reports failure, the title stays and the message shows the
    // resolved name instead of the map's own path.
    if (theCA && theCA->saveMap(name)) {
        updateTitle();
        p.log->logPrintf("'%s' saved", mapDisplayName(theMap->getPath()).c_str());
    } else {
        p.log->logPrintf("Can't save '%s'", name.c_str());
    }
    return 1;
}

int cmdMaps(CmdParser& p, const Tokens& /*t*/, int /*depth*/) {
    if (!theMap) return 1;
    const std::vector<MapListEntry> maps = listMapNames();
    const std::string& current = theMap->getPath();
    p.log->logPrintf("Current map: %s%s", mapDisplayName(current).c_str(),
                     isMapFile(current) ? "" : " (not saved yet)");
    if (maps.empty()) {
        p.log->logPrintf("%s", "No saved maps");
        return 1;
    }
    for (const MapListEntry& m : maps) {
        // Size is in units of 1048576 bytes, so 1572864 prints as 1.5 MB. The current mark
        // compares full paths, not display names.
        p.log->logPrintf("%s  %s  %.1f MB%s", listTime(m.modified).c_str(), m.name.c_str(),
                         static_cast<double>(m.size) / 1048576.0, m.path == current ? "  (current)" : "");
    }
    return 1;
}

// Feeds each line of the file back into the parser one level deeper, so a start command inside it
// goes deeper again. The lines' results are dropped: the loop runs to the end of the file and the
// answer is 1.
int cmdStart(CmdParser& p, const Tokens& t, int depth) {
    if (t.size() != 2) return 1;
    p.log->logPrintf("Starting '%s'", t[1].c_str());
    // Only plain files: a FIFO or a device would block or never end a line.
    std::error_code ec;
    // With the error code argument, a missing or unreadable path gives false instead of an
    // exception; the reply then ends after the "Starting" line.
    if (!std::filesystem::is_regular_file(t[1], ec)) return 1;
    std::ifstream in(t[1], std::ios::binary);
    if (!in) return 1;
    std::string line;
    while (std::getline(in, line)) {
        // A carriage return belongs to the line end only when a line feed follows.
        if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();
        // Echoed as an argument, so per cent signs in the file print as they are. The echo comes
        // before the line runs and thus stands above its output.
        p.log->logPrintf("%s", line.c_str());
        p.execute(line.c_str(), depth + 1);
    }
    return 1;
}
