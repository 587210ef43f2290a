// Loading over a world that is already there takes shortcuts: the map redoes
// only the tiles whose ids changed, and an automaton in load-only mode clears only
// the chunks its loads filled. Each load must leave exactly what a fresh world
// that loads the same file holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "WaterTestWorld.h"

namespace {

struct Snapshot {
    std::vector<int> tiles;
    std::vector<std::uint8_t> solid, wetLayer, wet;
    std::vector<float> water, newWater, flux;
    std::string blob;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(Map& map, WaterCA& ca) {
    Snapshot s;
    for (int layer = 0; layer < 4; ++layer)
        for (int y = 0; y < map.getHeight(); ++y)
            for (int x = 0; x < map.getWidth(); ++x) s.tiles.push_back(map.tileAt(x, y, layer));
    for (int y = 0; y < map.getCellHeight(); ++y)
        for (int x = 0; x < map.getCellWidth(); ++x) {
            s.solid.push_back(map.solidCellAt(x, y));
            s.wetLayer.push_back(map.wetCellAt(x, y));
        }
    s.wet = ca.wet;
    s.water = ca.water;
    s.newWater = ca.newWater;
    s.flux = ca.flux;
    ca.saveState(s.blob);
    return s;
}

// A folder of this process's own: CTest runs each case as a process of its own,
// and each writes the files in its suite set-up.
std::string worldFolder() {
    static const std::string dir = [] {
        std::string d = testing::TempDir() + "load-reuse." + std::to_string(::getpid()) + "/";
        ::mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

// A full-size map with the given tile shapes and an automaton attached to it.
struct LoadWorld {
    explicit LoadWorld(const std::vector<std::uint64_t>& masks = testShapeMasks()) {
        map.setShapeMasks(masks);
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
};

// What a world made for this file alone holds after loading it.
Snapshot freshLoad(const std::string& path, const std::vector<std::uint64_t>& masks = testShapeMasks()) {
    LoadWorld w(masks);
    w.ca->loadMap(path);
    return snapshot(w.map, *w.ca);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LoadReuse : public ::testing::TestWithParam<bool> {
protected:
    // Two worlds with water and different tiles, one with a free id, and one cut
    // short inside its layers.
    static void SetUpTestSuite() {
        const std::string dir = worldFolder();
        LoadWorld w;
        Map& map = w.map;
        std::unique_ptr<WaterCA>& ca = w.ca;
        for (int x = 0; x < 512; ++x) map.setTile(x, 140, tile::Stone, 0);
        for (int x = 100; x < 140; ++x) map.setTile(x, 139, tile::Earth, 1);
        ca->run([&] {
            for (int x = 900; x < 1100; ++x) ca->publishWater(ca->cellIndex(x, 1100), 0.75f);
        });
        ca->saveMap(dir + "reuse-a.map");
        for (int x = 120; x < 180; ++x) map.setTile(x, 139, tile::Passage, 2);
        map.setTile(3, 3, tile::Spring, 3);
        ca->run([&] {
            ca->publishWater(ca->cellIndex(900, 1100), 0.0f);
            ca->publishWater(ca->cellIndex(2000, 300), 1.5f);
            ca->flux[ca->cellIndex(2001, 300)] = 0.25f;
        });
        ca->saveMap(dir + "reuse-b.map");
        std::string b = readAll(dir + "reuse-b.map");
        b[64 + 2 * (512 * 10 + 7)] = 15;  // a free id in layer 0
        std::ofstream(dir + "reuse-b.map", std::ios::binary) << b;
        std::ofstream(dir + "reuse-short.map", std::ios::binary) << readAll(dir + "reuse-a.map").substr(0, 300000);
    }
    static void TearDownTestSuite() {
        for (const char* name : {"reuse-a.map", "reuse-b.map", "reuse-short.map"})
            std::remove((worldFolder() + name).c_str());
        ::rmdir(worldFolder().c_str());
    }
};

TEST_P(LoadReuse, EveryLoadMatchesAFreshWorld) {
    const std::string dir = worldFolder();
    LoadWorld w;
    Map& map = w.map;
    std::unique_ptr<WaterCA>& ca = w.ca;
    ca->setLoadsOnly(GetParam());
    for (const char* name : {"reuse-a.map", "reuse-b.map", "reuse-short.map", "reuse-a.map", "reuse-a.map",
                             "reuse-b.map", "no-such.map", "reuse-b.map"}) {
        const std::string path = dir + name;
        ca->loadMap(path);
        EXPECT_TRUE(snapshot(map, *ca) == freshLoad(path)) << name;
    }
}

// The automaton's copy of the covered cells follows each load into chunks that
// stay active from one load to the next.
TEST_F(LoadReuse, ActiveChunksTakeTheCoveredCellsOfEachLoad) {
    const std::string dir = worldFolder();
    LoadWorld w;
    Map& map = w.map;
    std::unique_ptr<WaterCA>& ca = w.ca;
    for (const char* name : {"reuse-a.map", "reuse-b.map", "reuse-a.map", "reuse-b.map"}) {
        ca->loadMap(dir + name);
        std::fill(ca->chunkState.begin(), ca->chunkState.end(), std::uint8_t{1});
        ca->markActiveChunks();
        std::size_t differ = 0;
        for (int y = 0; y < map.getCellHeight(); ++y)
            for (int x = 0; x < map.getCellWidth(); ++x) differ += ca->solid[ca->cellIndex(x, y)] != map.solidCellAt(x, y);
        EXPECT_EQ(differ, 0u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LoadReuse, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "LoadsOnly" : "Plain"; });

TEST_F(LoadReuse, IceOrNewShapesBetweenLoadsMakeTheNextRefreshWhole) {
    const std::string path = worldFolder() + "reuse-a.map";
    LoadWorld w;
    Map& map = w.map;
    std::unique_ptr<WaterCA>& ca = w.ca;
    ca->loadMap(path);
    map.setSolidCell(5, 5, Map::CellIce);
    ca->loadMap(path);
    EXPECT_TRUE(snapshot(map, *ca) == freshLoad(path)) << "ice";
    std::vector<std::uint64_t> open(42, 0);
    map.setShapeMasks(open);
    ca->loadMap(path);
    map.setShapeMasks(testShapeMasks());
    ca->loadMap(path);
    EXPECT_TRUE(snapshot(map, *ca) == freshLoad(path)) << "shapes";
}

// Shapes that cover parts of a tile, so that a load changes single cells of it:
// the top half, the bottom half, a checkerboard, the right column, and the spring
// (whose outlet the map leaves open).
std::vector<std::uint64_t> partialShapeMasks() {
    std::vector<std::uint64_t> masks(42, 0);
    masks[tile::PassageTop] = 0x00000000FFFFFFFFull;
    masks[tile::Passage] = 0xFFFFFFFF00000000ull;
    masks[tile::Earth] = 0xAA55AA55AA55AA55ull;
    masks[tile::Stone] = 0x8080808080808080ull;
    masks[tile::Spring] = ~0ull;
    return masks;
}

// A map file of the given ids (64-byte header, four layers, no water state).
void writeTiles(const std::string& path, int (*id)(int layer, int x, int y)) {
    std::string bytes(64, '\0');
    bytes.replace(0, 5, "FNRM\x02");
    for (int layer = 0; layer < 4; ++layer)
        for (int y = 0; y < Map::DefaultHeight; ++y)
            for (int x = 0; x < Map::DefaultWidth; ++x) {
                const int v = id(layer, x, y);
                bytes += static_cast<char>(v & 0xFF);
                bytes += static_cast<char>(v >> 8);
            }
    bytes.append(8, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
}

// Tiles in every layer over one another, free ids and ids past the sheet among
// them; each file changes some of the previous one's tiles in one layer only,
// or their ids but not their cells.
TEST(LoadReuseShapes, PartialShapesInEveryLayerMatchAFreshWorld) {
    const std::string dir = testing::TempDir();
    const std::vector<std::pair<const char*, int (*)(int, int, int)>> files = {
        {"shapes-a.map",
         [](int layer, int x, int y) {
             const int ids[4] = {tile::Stone, tile::PassageTop, tile::Earth, tile::Passage};
             return (x + y + layer) % 3 == 0 ? ids[layer] : 0;
         }},
        {"shapes-b.map",  // layer 2 moved by one column, a free id and an id past the sheet in layer 3
         [](int layer, int x, int y) {
             const int ids[4] = {tile::Stone, tile::PassageTop, tile::Earth, tile::Passage};
             if (layer == 3 && x == 7) return y % 2 ? int{tile::FreeFirst} + y % 16 : 900;
             return (x + y + layer + (layer == 2 ? 1 : 0)) % 3 == 0 ? ids[layer] : 0;
         }},
        {"shapes-c.map",  // the same cells from other ids: a sun and a seed where nothing was
         [](int layer, int x, int y) {
             const int ids[4] = {tile::Stone, tile::PassageTop, tile::Earth, tile::Passage};
             if ((x + y + layer) % 3 == 0) return ids[layer];
             return layer == 1 ? int{tile::Sun} : layer == 3 && x % 5 == 0 ? int{tile::SeedFirst} : 0;
         }},
        {"shapes-d.map", [](int layer, int, int y) { return layer == 0 && y > 100 ? int{tile::Spring} : 0; }},
    };
    for (const auto& [name, id] : files) writeTiles(dir + name, id);

    LoadWorld w(partialShapeMasks());
    Map& map = w.map;
    std::unique_ptr<WaterCA>& ca = w.ca;
    for (const char* name : {"shapes-a.map", "shapes-b.map", "shapes-c.map", "shapes-a.map", "shapes-d.map",
                             "shapes-b.map", "shapes-c.map"}) {
        const std::string path = dir + name;
        // A free id the editor would not place, in a row the file leaves alone otherwise.
        map.setTile(7, 3, tile::FreeFirst + 2, 3);
        ca->loadMap(path);
        EXPECT_TRUE(snapshot(map, *ca) == freshLoad(path, partialShapeMasks())) << name;
        EXPECT_EQ(map.tileAt(7, 3, 3), tile::Empty) << name;
    }
}

}  // namespace
