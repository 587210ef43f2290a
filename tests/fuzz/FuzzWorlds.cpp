/*
 * Supplies what the fuzz targets share: a small built map with its automaton, the tile masks, a
 * scratch folder and a silent log. SmallWorld builds its map once and rebuilds it only when the
 * map's change counter has moved since. The masks and the scratch folder are made on first use and
 * kept for the whole process. A failure to make either aborts, so no run goes on without them.
 */
#include "FuzzWorlds.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "kestle/Log.h"
#include "view/TileAtlas.h"

namespace fuzz {

const std::vector<std::uint64_t>& sheetMasks() {
    static const std::vector<std::uint64_t> masks = [] {
        std::vector<std::uint64_t> m;
        // A result of tile::Passage or less counts as a failed read.
        if (computeTileMasks(FNR_SOURCE_DIR "/data/tiles.png", m) <= tile::Passage) {
            std::fprintf(stderr, "fuzz: cannot read the tile sheet %s\n", FNR_SOURCE_DIR "/data/tiles.png");
            std::abort();
        }
        return m;
    }();
    return masks;
}

SmallWorld::SmallWorld() {
    map.setShapeMasks(sheetMasks());
    build();
    ca = std::make_unique<WaterCA>();
    ca->attachTo(map);
}

void SmallWorld::build() {
    map.resize(TilesWide, TilesHigh);
    for (int layer = 0; layer < 4; ++layer) map.clearLayer(layer);
    for (int x = 0; x < TilesWide; ++x) map.setTile(x, TilesHigh - 1, tile::Stone, 0);
    for (int y = 0; y < TilesHigh; ++y) {
        map.setTile(0, y, tile::Stone, 0);
        map.setTile(TilesWide - 1, y, tile::Stone, 0);
    }
    // A hill of earth three columns wide, its top at y 5; the seed at (9, 4) sits right on it.
    for (int x = 8; x <= 10; ++x)
        for (int y = 5; y < TilesHigh - 1; ++y) map.setTile(x, y, tile::Earth, 0);
    map.setTile(2, 2, tile::Spring, 0);
    map.setTile(5, 0, tile::Sun, 0);
    map.setTile(4, 6, tile::Passage, 0);
    map.setTile(9, 4, tile::SeedFirst + 1, 0);
    // A pump in the basin with a hose up and over onto the hill.
    map.setTile(6, 6, tile::Pump, 0);
    // The hose climbs from y 5 to 3 above the pump, then runs along y 3 to x 9, just above the
    // seed.
    for (int y = 5; y >= 3; --y) map.placeTile(6, y, tile::HoseFirst, 0);
    for (int x = 7; x <= 9; ++x) map.placeTile(x, 3, tile::HoseFirst, 0);
    map.refreshAll();
    // Read after the last edit, so the build's own changes do not count as a later change.
    builtCounter = map.getChangeCounter();
}

WaterCA& SmallWorld::automaton() {
    if (map.getChangeCounter() != builtCounter) build();
    return *ca;
}

const std::string& scratchFolder() {
    // Never destroyed: the exit handler below still needs it.
    static const std::string* folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fennrow-fuzz-XXXXXX";
        // mkdtemp fills in the name inside the string's own buffer.
        if (!::mkdtemp(pattern.data())) {
            std::perror("fuzz: mkdtemp");
            std::abort();
        }
        return new std::string(pattern);
    }();
    // The static makes the exit handler register once, however often the folder is asked for.
    static const bool removedAtExit = std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
    }) == 0;
    (void)removedAtExit;
    return *folder;
}

void quietLog() {
    if (std::FILE* sink = std::fopen("/dev/null", "w")) kestle::setLogStream(sink);
}

// Removes the entries but keeps the folder itself, which may be the working directory. An entry
// that can't be removed is skipped.
void emptyFolder(const std::string& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace fuzz
