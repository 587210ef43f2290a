/*
 * Sends map command lines through a CmdParser and compares the replies, then looks at the tiles,
 * cells, water and files behind them. One full-size world is shared by the suite, so SetUp empties
 * it before each test and points it at the unsaved data/game.map. Each test also works in its own
 * temporary directory, because the commands use relative paths. The world must exist before a
 * fixture object is built, since the constructor hands its ca and map to the guard.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "CommandTestKit.h"
#include "FennrowEngine.h"
#include "WaterTestWorld.h"
#include "console/CmdParser.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Map files always hold the full 512 x 150 tiles, so loading needs a world of
// that size; it is large, so one serves the whole suite.
class MapCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { world = new TestWorld(Map::DefaultWidth, Map::DefaultHeight); }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    MapCommands() : guard(world->ca.get(), &world->map) {}

    void SetUp() override {
        // Every test in a data folder of its own.
        home = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "fnr-mapcmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        fs::create_directories(folder / "data" / "maps");
        fs::current_path(folder);
        // An empty world whose map has never been saved.
        world->ca->loadMap("data/game.map");
        // The two clears remove what the previous test left in the shared world; the path set by
        // the load must survive them.
        world->map.clear();
        world->ca->clear();
        ASSERT_EQ(world->map.getPath(), "data/game.map");
    }

    void TearDown() override {
        // Leave the folder before deleting it: the next SetUp asks for the current directory, and
        // that call fails once the directory is gone.
        fs::current_path(home);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }

    int tileAt(int x, int y, int layer) const { return world->map.tileAt(x, y, layer); }

    static TestWorld* world;
    GlobalsGuard guard;
    CmdParser parser{false};
    fs::path home;
    fs::path folder;
};

TestWorld* MapCommands::world = nullptr;

TEST_F(MapCommands, SaveListLoadAndReloadAMap) {
    EXPECT_EQ(reply(parser, "maps"), (Lines{"Current map: data/game.map (not saved yet)", "No saved maps"}));
    EXPECT_EQ(reply(parser, "reload"), Lines{"'data/game.map' is not saved yet"});
    EXPECT_EQ(reply(parser, "load"), Lines{"Map 'data/game.map' not found (see 'maps')"});

    reply(parser, "set field 0 3 4 23");
    // A bare name becomes data/maps/garden.map, and saving also makes that the current path;
    // replies turn it back into the short name.
    EXPECT_EQ(reply(parser, "save garden"), Lines{"'garden' saved"});
    EXPECT_TRUE(fs::is_regular_file("data/maps/garden.map"));
    EXPECT_EQ(world->map.getPath(), "data/maps/garden.map");

    const Lines listed = reply(parser, "maps");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], "Current map: garden");
    EXPECT_TRUE(std::regex_match(listed[1], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d  garden  0\.6 MB  \(current\))")))
        << listed[1];

    // Emptied, then read back from the file, once by reload and once by load.
    reply(parser, "clear all");
    // Seeing the tile empty first proves that the later Stone comes from the file. Clearing keeps
    // the path, or reload would not find garden.
    EXPECT_EQ(tileAt(3, 4, 0), 0);
    EXPECT_EQ(reply(parser, "reload now"), Lines{"'garden' reloaded"});
    EXPECT_EQ(tileAt(3, 4, 0), tile::Stone);
    reply(parser, "clear layer 0");
    EXPECT_EQ(reply(parser, "load garden"), Lines{"'garden' loaded"});
    EXPECT_EQ(tileAt(3, 4, 0), tile::Stone);
    EXPECT_EQ(reply(parser, "load data/maps/garden.map"), Lines{"'garden' loaded"});

    // Without a name the current path; with a new name the map moves there.
    EXPECT_EQ(reply(parser, "save"), Lines{"'garden' saved"});
    // The list puts orchard, the newer file, before garden. Two saves in quick succession could
    // carry nearly equal times, so garden is moved back five minutes.
    fs::last_write_time("data/maps/garden.map", fs::file_time_type::clock::now() - std::chrono::minutes(5));
    EXPECT_EQ(reply(parser, "save orchard"), Lines{"'orchard' saved"});
    EXPECT_EQ(world->map.getPath(), "data/maps/orchard.map");
    const Lines two = reply(parser, "maps");
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[0], "Current map: orchard");
    EXPECT_TRUE(std::regex_match(two[1], std::regex(R"(.*  orchard  0\.6 MB  \(current\))"))) << two[1];
    EXPECT_TRUE(std::regex_match(two[2], std::regex(R"(.*  garden  0\.6 MB)"))) << two[2];

    // A path is kept as it stands and shown in full.
    EXPECT_EQ(reply(parser, "save data/game.map"), Lines{"'data/game.map' saved"});
    EXPECT_EQ(reply(parser, "maps")[0], "Current map: data/game.map");
}

TEST_F(MapCommands, LoadAndSaveRefuseWhatTheyCannotUse) {
    writeFile("data/maps/blocker.map", "not a map");
    // A bare name gets folder and ending, so nothere becomes data/maps/nothere.map, while a name
    // with a slash stays as typed. A directory counts as not found. The last save fails because
    // blocker.map is a regular file, not a folder.
    const struct {
        const char* line;
        Lines expected;
    } cases[] = {
        {"load nothere", {"Map 'data/maps/nothere.map' not found (see 'maps')"}},
        {"load sub/nothere", {"Map 'sub/nothere' not found (see 'maps')"}},
        {"load data/maps", {"Map 'data/maps' not found (see 'maps')"}},
        {"load a b", {"Invalid syntax: load [name]"}},
        {"save a b", {"Invalid syntax: save [name]"}},
        {"save data/maps/blocker.map/inner.map", {"Can't save 'data/maps/blocker.map/inner.map'"}},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(parser, c.line), c.expected) << c.line;
    EXPECT_FALSE(fs::exists("data/maps/a.map"));
    EXPECT_EQ(world->map.getPath(), "data/game.map");
}

TEST_F(MapCommands, LoadBringsBackTheWaterOfTheMap) {
    world->put(100, 100, 0.75f);
    ASSERT_EQ(reply(parser, "save pond"), Lines{"'pond' saved"});
    EXPECT_EQ(reply(parser, "clear ca 1"), Lines{"Clearing CA 1"});
    // The cell must be dry here, so that the 0.75 seen after loading can only come from the file.
    EXPECT_EQ(world->at(100, 100), 0.0f);
    EXPECT_EQ(reply(parser, "load pond"), Lines{"'pond' loaded"});
    EXPECT_EQ(world->at(100, 100), 0.75f);
}

TEST_F(MapCommands, SetFieldForms) {
    // The form with three numbers names no layer and takes this one, so "set field 9 9 23" lands
    // on layer 2.
    currentLayer = 2;
    // The rows run in order on one map: position 3:5 refuses 7 and 22, the ends of the free range,
    // and stays 0 until 6 is set. Position -1:2 is confirmed in the reply but writes nothing; its
    // row looks at 0:2 to show that the column is not clamped to 0.
    const struct {
        const char* line;
        Lines expected;
        int layer, x, y, id;  // the tile there afterwards
    } cases[] = {
        {"set field 0 3 4 23", {"Setting tile 23 on layer 0 of position 3:4"}, 0, 3, 4, 23},
        {"s f 1 5 5 25", {"Setting tile 25 on layer 1 of position 5:5"}, 1, 5, 5, 25},
        {"set field 0 3 5 7", {"Tile 7 is a free slot (tiles 7-22 are not used)"}, 0, 3, 5, 0},
        {"set field 0 3 5 22", {"Tile 22 is a free slot (tiles 7-22 are not used)"}, 0, 3, 5, 0},
        {"set field 0 3 5 6", {"Setting tile 6 on layer 0 of position 3:5"}, 0, 3, 5, 6},
        {"set field 9 9 23", {"Setting tile 23 on layer 2 of position 9:9"}, 2, 9, 9, 23},
        {"set field 0 3 4 0", {"Setting tile 0 on layer 0 of position 3:4"}, 0, 3, 4, 0},
        {"set field 0 1 2 3 4 5", {"Missing parameter for field-command"}, 0, 1, 2, 0},
        {"set fields 0 1 2 23", {}, 0, 1, 2, 0},
        {"set field 0 -1 2 23", {"Setting tile 23 on layer 0 of position -1:2"}, 0, 0, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(parser, c.line), c.expected) << c.line;
        EXPECT_EQ(tileAt(c.x, c.y, c.layer), c.id) << c.line;
    }
}

TEST_F(MapCommands, SeedTilesTellTheSimulationTheirVariantFirst) {
    auto& kinds = world->ca->seedTileKinds;
    const auto at = [&](int x, int y) {
        const auto it = kinds.find({x, y});
        return it == kinds.end() ? -1 : it->second;
    };
    // The fifth number is the variant: 5 is recorded in kinds under the position, while the map
    // itself holds just tile 2.
    reply(parser, "set field 0 3 4 2 5");
    EXPECT_EQ(at(3, 4), 5);
    EXPECT_EQ(tileAt(3, 4, 0), 2);
    reply(parser, "set field 0 3 4 2");  // variant 0 erases the record
    EXPECT_EQ(at(3, 4), -1);
    reply(parser, "set field 0 7 7 28 3");
    EXPECT_EQ(at(7, 7), 3);
    reply(parser, "set field 0 8 8 23 4");  // no seed tile
    EXPECT_EQ(at(8, 8), -1);
    // The short form never reports a variant.
    world->ca->tileChanged(6, 6, 9);
    // The 9 recorded just above must stay; passing on a variant of 0 would erase it. The layer
    // comes from currentLayer, which has to be 0 here for the tile check below.
    reply(parser, "set field 6 6 2");
    EXPECT_EQ(at(6, 6), 9);
    EXPECT_EQ(tileAt(6, 6, 0), 2);
}

TEST_F(MapCommands, ClearForms) {
    Map& map = world->map;
    reply(parser, "set field 0 1 1 23");
    reply(parser, "set field 1 2 2 25");
    world->put(40, 40, 1.0f);
    // Taken with 1.0 of water already placed. Clearing has to move water, not destroy it, so the
    // sum must be the same after the clears below.
    const double books = world->storeSum();

    // None of these rows may change the world, as the three checks after the loop confirm. "clear
    // ca 5" announces itself but clears nothing, and 4 and -1 lie just outside the layers 0-3.
    const struct {
        const char* line;
        Lines expected;
    } silent[] = {{"clear", {}}, {"clear foo", {}}, {"clear layer", {}}, {"clear all now", {}}, {"clear ca", {}},
                  {"clear layer 4", {"Invalid layer (valid: 0-3)"}}, {"clear layer -1", {"Invalid layer (valid: 0-3)"}},
                  {"clear ca 5", {"Clearing CA 5"}}};
    for (const auto& c : silent) EXPECT_EQ(reply(parser, c.line), c.expected) << c.line;
    EXPECT_EQ(tileAt(1, 1, 0), tile::Stone);
    EXPECT_EQ(tileAt(2, 2, 1), tile::Earth);
    EXPECT_EQ(world->at(40, 40), 1.0f);

    EXPECT_EQ(reply(parser, "clear layer 1"), Lines{"Clearing layer 1"});
    EXPECT_EQ(tileAt(2, 2, 1), 0);
    EXPECT_EQ(tileAt(1, 1, 0), tile::Stone);

    EXPECT_EQ(reply(parser, "clear ca 1"), Lines{"Clearing CA 1"});
    EXPECT_EQ(world->at(40, 40), 0.0f);
    EXPECT_DOUBLE_EQ(world->storeSum(), books);

    // Ice goes; the cells under tiles come back from the tiles.
    map.setSolidCell(50, 50, Map::CellIce);
    EXPECT_EQ(reply(parser, "clear ca 0"), Lines{"Clearing CA 0"});
    EXPECT_EQ(map.solidCellAt(50, 50), Map::CellOpen);
    // Cell (12,12) lies under the stone at tile (1,1), so it must be covered again after the
    // clear, while (50,50) has no tile and becomes open.
    EXPECT_EQ(map.solidCellAt(12, 12), Map::CellCovered);

    world->put(60, 60, 2.0f);
    map.setSolidCell(70, 70, Map::CellIce);
    EXPECT_EQ(reply(parser, "clear all"), Lines{"Cleared the map, all water is back in the reservoir"});
    EXPECT_EQ(tileAt(1, 1, 0), 0);
    EXPECT_EQ(map.solidCellAt(12, 12), Map::CellOpen);
    EXPECT_EQ(map.solidCellAt(70, 70), Map::CellOpen);
    EXPECT_EQ(world->at(60, 60), 0.0f);
    // Another 2.0 was put in after books was taken and the sum still matches, so placing and
    // clearing together neither add nor lose water.
    EXPECT_DOUBLE_EQ(world->storeSum(), books);
}

TEST_F(MapCommands, StartRunsEveryLineAndEchoesIt) {
    // The text mixes a carriage return, an empty line and a last line without an ending. The
    // carriage return must not reach the echo, the empty line is echoed as empty, and the last
    // line still runs.
    writeFile("script.txt", "set field 0 1 1 23\r\n\nset field 0 2 1 25");
    int result = -1;
    EXPECT_EQ(reply(parser, "start script.txt", &result),
              (Lines{"Starting 'script.txt'", "set field 0 1 1 23", "Setting tile 23 on layer 0 of position 1:1", "",
                     "set field 0 2 1 25", "Setting tile 25 on layer 0 of position 2:1"}));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tileAt(1, 1, 0), tile::Stone);
    EXPECT_EQ(tileAt(2, 1, 0), tile::Earth);
}

TEST_F(MapCommands, StartIgnoresTheResultsOfItsLines) {
    writeFile("bye.txt", "shutdown\n");
    int result = -1;
    // shutdown prints its farewell, but start still answers 1, so the request to quit is not
    // passed on from a script. The closing newline adds no empty echo.
    EXPECT_EQ(reply(parser, "start bye.txt", &result), (Lines{"Starting 'bye.txt'", "shutdown", "Fennrow shutdown. Bye!"}));
    EXPECT_EQ(result, 1);
}

TEST_F(MapCommands, StartWithoutAReadableFile) {
    // With no name or with two, start is silent. With one name that can't be read, whether missing
    // or a folder, the heading appears and nothing follows.
    const struct {
        const char* line;
        Lines expected;
    } cases[] = {
        {"start", {}},
        {"start a b", {}},
        {"start nofile.txt", {"Starting 'nofile.txt'"}},
        {"start data", {"Starting 'data'"}},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(parser, c.line), c.expected) << c.line;
}

TEST_F(MapCommands, StartOfItselfStopsAtDepthEleven) {
    writeFile("loop.txt", "start loop.txt\n");
    Lines expected;
    // Depths 0 to 10 give 11 rounds of two lines, 22 in all. The start at depth 11 is refused
    // before its heading, so a single abort line ends the list.
    for (int depth = 0; depth <= 10; ++depth) {
        expected.push_back("Starting 'loop.txt'");
        expected.push_back("start loop.txt");
    }
    expected.push_back("Aborted: Detecting recursive-loop (11)");
    int result = -1;
    EXPECT_EQ(reply(parser, "start loop.txt", &result), expected);
    EXPECT_EQ(result, 1);
}

}  // namespace
