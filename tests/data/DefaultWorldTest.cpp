// The default world the build makes, and the rules that keep a player's world:
// neither the generator nor the run-time copy replaces an existing map file.
#include <gtest/gtest.h>

#include <memory>

#include "DataTestSupport.h"
#include "Map.h"
#include "WaterCA.h"
#include "view/TileAtlas.h"

using namespace datatest;

namespace {

// The build's own copy: the program saves over data/game.map, never over this one.
const std::string BuiltWorld = FNR_TEST_WORLD_FILE;
const std::string Sheet = FNR_SOURCE_DIR "/data/tiles.png";

class DefaultWorld : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint64_t> masks;
        ASSERT_GE(computeTileMasks(Sheet.c_str(), masks), 42);
        map = std::make_unique<Map>();
        map->setShapeMasks(masks);
        ASSERT_TRUE(map->load(BuiltWorld)) << BuiltWorld << " is missing: the build makes it";
        ca = std::make_unique<WaterCA>();
        ca->attachTo(*map);
    }

    int count(TileId id) const {
        std::vector<TilePos> found;
        map->findTiles(id, found);
        return static_cast<int>(found.size());
    }

    std::unique_ptr<Map> map;
    std::unique_ptr<WaterCA> ca;
};

TEST_F(DefaultWorld, LoadsCleanlyWithItsWater) {
    EXPECT_EQ(map->lastLoadOutcome(), MapLoadOutcome::Clean);
    EXPECT_EQ(map->getWidth(), 512);
    EXPECT_EQ(map->getHeight(), 150);
    ASSERT_FALSE(map->getBlob().empty());
    ASSERT_TRUE(ca->loadState(map->getBlob()));
    EXPECT_EQ(ca->lastStateOutcome, WaterCA::StateOutcome::Loaded);

    WaterStats stats;
    ASSERT_TRUE(ca->waterStatistics(&stats));
    // Three lakes and a pool hold tens of thousands of cells of water.
    EXPECT_GT(stats.cellWater, 20000.0);
    EXPECT_GT(stats.wetCellCount, 20000);
    // The books balance: every drop in the cells came out of the reservoir.
    EXPECT_NEAR(stats.storeSum(), stats.baseline, 1e-6 * stats.baseline);
}

TEST_F(DefaultWorld, HoldsOneSpringSunsAndAPumpThatReachesOpenGround) {
    // The springs that filled the lakes are gone again; one stays in the cliff.
    EXPECT_EQ(count(tile::Spring), 1);
    EXPECT_GE(count(tile::Sun), 1);
    std::vector<TilePos> pumps;
    map->findTiles(tile::Pump, pumps);
    ASSERT_EQ(pumps.size(), 1u);
    std::vector<HoseEnd> ends;
    std::vector<HosePiece> pieces;
    map->traceHoseNetwork(pumps[0].x, pumps[0].y, ends, pieces);
    EXPECT_GT(pieces.size(), 4u);
    ASSERT_EQ(ends.size(), 1u);
    // The hose ends above the pump, within the height a pump lifts to.
    EXPECT_LT(ends[0].y, pumps[0].y);
    EXPECT_GT(ends[0].y, pumps[0].y - 16);
    // The pump sits in water.
    ASSERT_TRUE(ca->loadState(map->getBlob()));
    EXPECT_GT(ca->waterAt(8 * pumps[0].x + 4, 8 * pumps[0].y + 4), 0.5f);
}

TEST_F(DefaultWorld, KeepsWaterAwayFromTheSideEdges) {
    // Water at the left or right edge would drain out of the world.
    ASSERT_TRUE(ca->loadState(map->getBlob()));
    for (int y = 0; y < map->getCellHeight(); ++y) {
        EXPECT_EQ(ca->waterAt(0, y), 0.0f) << y;
        EXPECT_EQ(ca->waterAt(map->getCellWidth() - 1, y), 0.0f) << y;
    }
}

TEST(WorldGenerator, LeavesAnExistingFileAlone) {
    ScratchDir dir("world-keep");
    const std::string path = dir / "game.map";
    writeFile(path, "a player's world");
    EXPECT_EQ(run(quoted(FNR_MAKE_WORLD) + " " + quoted(Sheet) + " " + quoted(path) + " --if-missing >/dev/null"), 0);
    EXPECT_EQ(readFile(path), "a player's world");
}

TEST(WorldGenerator, RefusesBadArgumentsAndAnUnusableSheet) {
    ScratchDir dir("world-bad");
    const std::string out = dir / "game.map";
    const std::string tool = quoted(FNR_MAKE_WORLD);
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"", 2},
        {quoted(Sheet), 2},
        {quoted(Sheet) + " " + quoted(out) + " --overwrite", 2},
        {quoted(dir / "missing.png") + " " + quoted(out), 1},
        {quoted(FNR_SOURCE_DIR "/data/keyclick.ogg") + " " + quoted(out), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(tool + " " + c.args + " >/dev/null 2>&1"), c.status) << c.args;
        EXPECT_FALSE(fs::exists(out)) << c.args;
    }
}

TEST(RuntimeCopy, RefreshesDataButNeverReplacesAMap) {
    ScratchDir dir("runtime");
    const std::string src = dir / "src", bin = dir / "bin";
    fs::create_directories(src + "/data/maps");
    fs::create_directories(src + "/demo");
    fs::create_directories(bin + "/data/maps");
    writeFile(src + "/data/tiles.png", "new sheet");
    writeFile(src + "/data/game.map", "shipped world");
    writeFile(src + "/data/maps/island.map", "shipped island");
    writeFile(src + "/data/maps/lake.map", "shipped lake");
    writeFile(src + "/demo/rundgang.demo", "scene start");
    writeFile(bin + "/data/tiles.png", "old sheet");
    writeFile(bin + "/data/game.map", "player's world");
    writeFile(bin + "/data/maps/island.map", "player's island");

    writeFile(dir / "world.map", "default world");
    const auto copyInto = [&](const std::string& to) {
        return run(quoted(FNR_CMAKE) + " -DSOURCE_DIR=" + quoted(src) + " -DBINARY_DIR=" + quoted(to) +
                   " -DFONT_DIR=" + quoted(FNR_FONT_DIR) + " -DWORLD=" + quoted(dir / "world.map") + " -P " +
                   quoted(FNR_SOURCE_DIR "/cmake/RuntimeData.cmake"));
    };
    ASSERT_EQ(copyInto(bin), 0);
    EXPECT_EQ(readFile(bin + "/data/tiles.png"), "new sheet");
    EXPECT_EQ(readFile(bin + "/demo/rundgang.demo"), "scene start");
    EXPECT_EQ(readFile(bin + "/data/game.map"), "player's world");
    EXPECT_EQ(readFile(bin + "/data/maps/island.map"), "player's island");
    EXPECT_EQ(readFile(bin + "/data/maps/lake.map"), "shipped lake");
    EXPECT_EQ(readFile(bin + "/data/VeraMono.ttf"), readFile(FNR_FONT_DIR "/VeraMono.ttf"));
    EXPECT_EQ(readFile(bin + "/data/fonts/Vera.ttf"), readFile(FNR_FONT_DIR "/Vera.ttf"));
    EXPECT_TRUE(fs::is_directory(bin + "/plugins"));

    // A new program folder gets the default world as its data/game.map (a shipped
    // one would come first).
    fs::remove(src + "/data/game.map");
    const std::string fresh = dir / "fresh";
    ASSERT_EQ(copyInto(fresh), 0);
    EXPECT_EQ(readFile(fresh + "/data/game.map"), "default world");
}

}  // namespace
