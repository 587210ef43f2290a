// The console's `dirt` against a real small world: its exact texts, what adding
// and clearing do to the store and the books, and the water commands that
// reach the dirt (`clear all`, `stat water reset`).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "BalanceWatchdog.h"
#include "CommandTestKit.h"
#include "WaterTestWorld.h"
#include "climate/RainCloud.h"
#include "console/CmdParser.h"

namespace {

using Lines = std::vector<std::string>;

// The answer to an unknown word or a wrong number of words. An add with the right number of words
// but unusable values gets the other usage text.
const std::string Usage =
    "dirt  |  dirt add <mud|organic|nutrient|algae> <tx> <ty> <amount>  |  dirt area <tx0> <ty0> <tx1> <ty1>  |  "
    "dirt clear";
const std::string AddUsage =
    "dirt add <mud|organic|nutrient|algae> <tx> <ty> <amount>  (amount > 0, tile inside the map)";

// The caller pads the kind's name to eight characters, the length of "nutrient", so that the
// columns line up.
std::string zeroKindLine(const char* padded) {
    return std::string(padded) +
           " 0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; added 0.000000, "
           "formed 0.000000, out 0.000000, removed 0.000000, decayed 0.000000, plants 0.000000, plankton 0.000000, "
           "algae 0.000000, to earth 0.000000, rounding 0.000e+00";
}

class DirtCommands : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the world has to stand before the guard
    // that takes its pointers. On the way out the guard restores the globals while the world still
    // exists.
    DirtCommands() : guard(world.ca.get(), &world.map) {}
    TestWorld world;  // 8 x 8 tiles, 64 x 64 cells
    GlobalsGuard guard;
    CmdParser parser{false};

    // Looks the chunk up without creating it, and a chunk without dirt storage reads as 0. Using
    // dirtChunkAt here would add chunks and change what the tests count.
    float at(int x, int y, int kind) {
        const DirtChunk* d = world.ca->chunkDirt[static_cast<std::size_t>(world.ca->chunkOf(x, y))];
        return d ? d->kinds[kind][DirtChunk::slot(x, y)] : 0.0f;
    }
    WaterStats stats() {
        WaterStats s;
        world.ca->waterStatistics(&s);
        return s;
    }
};

TEST_F(DirtCommands, TheEmptyWorldReportsZerosAndSaturatedOxygen) {
    const Lines expected = {
        zeroKindLine("mud     "),
        zeroKindLine("organic "),
        zeroKindLine("nutrient"),
        zeroKindLine("algae   "),
        "Sources: dung 0.000000, carcasses 0.000000, dead wood 0.000000, leaves 0.000000, fungi 0.000000, "
        "erosion 0.000000, splash 0.000000, console 0.000000",
        "0 chunks with dirt, 0 deposits, sediment 0.000000; unexplained mud 0.000e+00, organic 0.000e+00, "
        "nutrient 0.000e+00, algae 0.000e+00",
        "Oxygen: 0 chunks off saturation, lowest 1.000",
    };
    EXPECT_EQ(reply(parser, "dirt"), expected);
    // Asked directly, the simulation ends its text without a line feed; the log adds one when it
    // prints, so a second would show as an empty line.
    const std::string text = world.ca->dirtCommand({"dirt"});
    EXPECT_NE(text.back(), '\n');
}

TEST_F(DirtCommands, TheReportShowsEveryBookAndTheLowestOxygen) {
    WaterCA& ca = *world.ca;
    reply(parser, "dirt add nutrient 1 1 2");
    // The books are changed by hand without moving any dirt, so both entries must appear as
    // unexplained with a minus sign: organic -0.125 and nutrient -1.5e-9. The 2 units of nutrient
    // on a dry tile make 64 deposits, one for each cell.
    ca.dirtLedger.rounding[Nutrient] = 1.5e-9;
    ca.dirtLedger.decayed[Organic] = 0.125;  // unbooked: shows as unexplained
    // Values above saturation count as off saturation too, which makes three chunks, and the
    // lowest of them is 0.25.
    ca.oxygenMap = {{3, 0.75}, {7, 0.25}, {9, 1.5}};
    const Lines lines = reply(parser, "dirt");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2],
              "nutrient 2.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; added "
              "2.000000, formed 0.000000, out 0.000000, removed 0.000000, decayed 0.000000, plants 0.000000, plankton "
              "0.000000, algae 0.000000, to earth 0.000000, rounding 1.500e-09");
    EXPECT_EQ(lines[4],
              "Sources: dung 0.000000, carcasses 0.000000, dead wood 0.000000, leaves 0.000000, fungi 0.000000, "
              "erosion 0.000000, splash 0.000000, console 2.000000");
    EXPECT_EQ(lines[5],
              "1 chunks with dirt, 64 deposits, sediment 0.000000; unexplained mud 0.000e+00, organic -1.250e-01, "
              "nutrient -1.500e-09, algae 0.000e+00");
    EXPECT_EQ(lines[6], "Oxygen: 3 chunks off saturation, lowest 0.250");

    // A line too long for its buffer is cut there and keeps its line end.
    ca.dirtLedger.added[Mud] = 1e300;
    const Lines cut = reply(parser, "dirt");
    ASSERT_EQ(cut.size(), 7u);
    EXPECT_EQ(cut[0].size(), 510u);
    EXPECT_EQ(cut[1].rfind("organic  ", 0), 0u);
}

TEST_F(DirtCommands, AddingFollowsTheWaterOfTheTile) {
    WaterCA& ca = *world.ca;
    // Tile 3:4 covers cells 24 to 31 by 32 to 39. The two wet cells hold 0.25 and 0.75 of water,
    // so one unit of mud splits in the same proportion and the dry cells of the tile get none.
    world.put(24, 32, 0.25f);
    world.put(29, 37, 0.75f);
    EXPECT_EQ(reply(parser, "dirt add mud 3 4 1"), Lines{"Added 1.000000 mud to 2 cells of tile 3:4"});
    EXPECT_EQ(at(24, 32, Mud), 0.25f);
    EXPECT_EQ(at(29, 37, Mud), 0.75f);
    EXPECT_EQ(at(25, 32, Mud), 0.0f);
    EXPECT_EQ(ca.dirtLedger.added[Mud], 1.0);
    EXPECT_EQ(ca.dirtSourceTotals[DirtFromConsole], 1.0);
    EXPECT_NE(ca.chunkState[static_cast<std::size_t>(ca.chunkOf(24, 32))], 0);  // woken

    // A dry tile: every open cell alike; covered cells get nothing.
    world.solidCell(8, 8);
    EXPECT_EQ(reply(parser, "dirt add organic 1 1 0.63"), Lines{"Added 0.630000 organic to 63 cells of tile 1:1"});
    EXPECT_EQ(at(9, 8, Organic), static_cast<float>(0.63 / 63));
    EXPECT_EQ(at(8, 8, Organic), 0.0f);
    EXPECT_EQ(reply(parser, "dirt add algae 2 2 1"), Lines{"Added 1.000000 algae to 64 cells of tile 2:2"});
    EXPECT_EQ(at(20, 20, Algae), 1.0f / 64.0f);

    world.stone(5, 5);
    EXPECT_EQ(reply(parser, "dirt add mud 5 5 1"), Lines{"dirt add: the tile has no open cell"});
    // Shares such as 0.01 have no exact float, so the cells don't sum to exactly the amount asked
    // for. The books must still close to within 1e-15.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(stats().unexplainedDirt(k), 0.0, 1e-15) << k;
}

// Each line has the right number of words, so it is the kind, the amount or the tile that gets it
// refused.
TEST_F(DirtCommands, AddRefusesWhatItCannotAdd) {
    for (const char* line : {
             "dirt add dirt 1 1 1",        // no such kind
             "dirt add Mud 1 1 1",         // words match exactly
             "dirt add mud 1 1 0",         // nothing
             "dirt add mud 1 1 -1",
             "dirt add mud 1 1 abc",       // reads as 0
             "dirt add mud 1 1 nan",
             "dirt add mud 1 1 inf",
             "dirt add mud 1 1 1e400",     // saturates to infinity
             "dirt add mud 1 1 3.5e38",    // past the float planes
             "dirt add mud 8 0 1",         // the tile reaches past the grid
             "dirt add mud 0 8 1",
             "dirt add mud -1 0 1",
             "dirt add mud 536870911 0 1",  // 8 * t + 8 is 2^32: no wrap into the map
             "dirt add mud 0 99999999999999999999 1",  // saturates
         })
        EXPECT_EQ(reply(parser, line), Lines{AddUsage}) << line;
    // A refusal must come before the store is touched: not even an empty chunk may be left behind.
    EXPECT_TRUE(world.ca->dirtChunkList.empty());
    // More than the world may hold would make its own save unloadable.
    const Lines tooMuch{"dirt add: the world would hold more than 1e29 of dirt"};
    // This amount passes the float check that stops 3.5e38, so it is the limit on the world's
    // total that refuses it.
    EXPECT_EQ(reply(parser, "dirt add mud 7 7 3.4e38"), tooMuch);
    EXPECT_EQ(reply(parser, "dirt add mud 7 7 2e29"), tooMuch);
    // The reply names what the cells really took after rounding to float, hence slightly less than
    // 6e28. The limit counts all kinds together: another 6e28 of algae would make 1.2e29 and is
    // refused without creating a second chunk.
    EXPECT_EQ(reply(parser, "dirt add mud 7 7 6e28"), Lines{"Added 59999999013901380044743245824.000000 mud to 64 cells of tile 7:7"});
    EXPECT_EQ(reply(parser, "dirt add algae 6 6 6e28"), tooMuch);
    EXPECT_EQ(world.ca->dirtChunkList.size(), 1u);
    // A world filled close to the limit must still load from its own save.
    std::string blob;
    world.ca->saveState(blob);
    EXPECT_TRUE(world.ca->loadState(blob));
}

// Tiles run from 0 to 511 and from 0 to 149, so 512 and 150 are the first ones refused on each
// axis.
TEST(DirtCommandsFullMap, TheLastTileIsInside) {
    TestWorld world(512, 150);  // 4096 x 1200 cells
    GlobalsGuard guard(world.ca.get(), &world.map);
    CmdParser parser{false};
    EXPECT_EQ(reply(parser, "dirt add mud 512 0 1"), Lines{AddUsage});
    EXPECT_EQ(reply(parser, "dirt add mud 0 150 1"), Lines{AddUsage});
    EXPECT_EQ(reply(parser, "dirt add mud 511 149 1"), Lines{"Added 1.000000 mud to 64 cells of tile 511:149"});
}

TEST_F(DirtCommands, ChunkStatisticsSortTotalsIntoDecades) {
    WaterCA& ca = *world.ca;
    // Three positive floats whose double sum is exactly 0.1.
    auto floatAtMost = [](double v) {
        const float f = static_cast<float>(v);
        return static_cast<double>(f) > v ? std::nextafter(f, 0.0f) : f;
    };
    const float f1 = floatAtMost(0.1);
    const float f2 = floatAtMost(0.1 - static_cast<double>(f1));
    const float f3 = static_cast<float>(0.1 - static_cast<double>(f1) - static_cast<double>(f2));
    ASSERT_GT(f3, 0.0f);
    ASSERT_EQ(static_cast<double>(f1) + static_cast<double>(f2) + static_cast<double>(f3), 0.1);
    // All three parts share slot 0, so they count as one cell while each kind still counts the
    // chunk. The total of exactly 0.1 is expected in the 1e-2 row, next to the chunk with about
    // 0.05.
    DirtChunk& tenth = ca.dirtChunkAt(20, 4);  // chunk 1
    tenth.kinds[Mud][0] = f1;
    tenth.kinds[Organic][0] = f2;
    tenth.kinds[Nutrient][0] = f3;
    // Chunks are 16 cells wide and four to a row here, so cell 4:20 lies in chunk 4. It holds two
    // cells with dirt, and the one with 1e-7 is the single trace.
    DirtChunk& twentieth = ca.dirtChunkAt(4, 20);  // chunk 4, simulated
    twentieth.kinds[Mud][5] = 0.05f;
    twentieth.kinds[Mud][6] = 1e-7f;  // a trace
    ca.chunkActive[4] = 1;
    // A deposit counts towards the total and the cells with dirt, but towards none of the kind
    // rows. Its 2.0 puts the chunk into the 1e0 row.
    ca.dirtChunkAt(40, 40).deposit[3] = 2.0f;  // only a deposit
    // A chunk that exists but holds nothing falls into the lowest row. Rows without a chunk are
    // left out of the reply.
    ca.dirtChunkAt(60, 60);                    // empty
    const Lines expected = {
        "Dirt chunks: 4 (simulated now 1 of them)",
        "  total >= 1e0: 1 chunks, 0 simulated",
        "  total >= 1e-2: 2 chunks, 1 simulated",
        "  total below 1e-11: 1 chunks, 0 simulated",
        "  with mud: 2 chunks, 1 simulated",
        "  with organic: 1 chunks, 0 simulated",
        "  with nutrient: 1 chunks, 0 simulated",
        "  with algae: 0 chunks, 0 simulated",
        "  cells with dirt 4, of them traces (below 1e-6 per water) 1",
    };
    EXPECT_EQ(reply(parser, "dirt chunks"), expected);
}

// Tiles 1:1 to 2:2 are cells 8 to 23 both ways. The mud of 1.75 is 0.25 in water, 1.0 under the
// covered cell and 0.5 of sediment; the single deposit is 0.125 organic plus that same sediment,
// 0.625.
TEST_F(DirtCommands, AreaReportsWhatLiesInTheTiles) {
    WaterCA& ca = *world.ca;
    world.put(10, 10, 0.5f);
    ca.dirtChunkAt(10, 10).kinds[Mud][DirtChunk::slot(10, 10)] = 0.25f;
    DirtChunk& c0 = ca.dirtChunkAt(12, 12);
    c0.kinds[Organic][DirtChunk::slot(12, 12)] = 0.125f;  // dry and open: a deposit
    c0.deposit[DirtChunk::slot(12, 12)] = 0.5f;
    world.solidCell(14, 14);
    c0.kinds[Mud][DirtChunk::slot(14, 14)] = 1.0f;  // covered: frozen
    ca.dirtChunkAt(40, 40).kinds[Mud][0] = 9.0f;    // outside
    // The area touches chunks 0, 1, 4 and 5, so its lowest oxygen is 0.5 from chunk 5. Chunk 10 is
    // outside and shows up only in the case that covers the whole map.
    ca.oxygenMap = {{0, 0.75}, {5, 0.5}, {10, 0.125}};
    ca.earthNutrient[1 * 8 + 1] = 0.5;
    ca.earthNutrient[2 * 8 + 2] = 0.25;
    ca.earthNutrient[3 * 8 + 3] = 9.0;
    // Corners given in reverse order are not swapped: the area is empty and its oxygen reads as
    // saturated. Over the whole map the outside chunk joins in, so mud is 1.75 + 9 = 10.75 and the
    // deposits are 0.625 + 9 = 9.625.
    const struct {
        const char* line;
        std::string expected;
    } cases[] = {
        {"dirt area 1 1 2 2",
         "Area 1:1-2:2: mud 1.750000, organic 0.125000, nutrient 0.000000, algae 0.000000 in 3 cells, water 0.500, "
         "deposits 1 (0.625000), frozen 1, sediment 0.500000, nutrient in the earth 0.750000, oxygen 0.500"},
        {"dirt area 3 0 2 7",
         "Area 3:0-2:7: mud 0.000000, organic 0.000000, nutrient 0.000000, algae 0.000000 in 0 cells, water 0.000, "
         "deposits 0 (0.000000), frozen 0, sediment 0.000000, nutrient in the earth 0.000000, oxygen 1.000"},
        {"dirt area 0 5 7 4",
         "Area 0:5-7:4: mud 0.000000, organic 0.000000, nutrient 0.000000, algae 0.000000 in 0 cells, water 0.000, "
         "deposits 0 (0.000000), frozen 0, sediment 0.000000, nutrient in the earth 0.000000, oxygen 1.000"},
        // Coordinates past the map are held to it; 8 * t + 8 does not wrap.
        {"dirt area -5 -5 99999999999 99999999999",
         "Area -5:-5-2147483647:2147483647: mud 10.750000, organic 0.125000, nutrient 0.000000, algae 0.000000 in 4 "
         "cells, water 0.500, deposits 2 (9.625000), frozen 1, sediment 0.500000, nutrient in the earth 9.750000, "
         "oxygen 0.125"},
        {"dirt area 6 6 7 7",
         "Area 6:6-7:7: mud 0.000000, organic 0.000000, nutrient 0.000000, algae 0.000000 in 0 cells, water 0.000, "
         "deposits 0 (0.000000), frozen 0, sediment 0.000000, nutrient in the earth 0.000000, oxygen 1.000"},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(parser, c.line), Lines{c.expected}) << c.line;
}

TEST_F(DirtCommands, ClearRemovesEverythingIntoTheBooks) {
    WaterCA& ca = *world.ca;
    reply(parser, "dirt add mud 1 1 0.5");
    // Dirt in a falling drop and in the earth is placed by hand, so each amount is also booked as
    // added. The clear has to empty these two places as well as the cells and book every kind as
    // removed.
    WaterDrop d;
    d.dirt.amount[Organic] = 0.25;
    ca.drops.push_back(d);
    ca.dirtLedger.added[Organic] += 0.25;
    ca.earthNutrient[5] = 1.0;
    ca.dirtLedger.added[Nutrient] += 1.0;
    EXPECT_EQ(reply(parser, "dirt clear"), Lines{"All dirt removed"});
    const Lines lines = reply(parser, "dirt");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("mud      0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the "
                             "earth; added 0.500000, formed 0.000000, out 0.000000, removed 0.500000,",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[1].find("removed 0.250000"), std::string::npos);
    EXPECT_NE(lines[2].find("0.000000 in the earth; added 1.000000"), std::string::npos);
    EXPECT_NE(lines[2].find("removed 1.000000"), std::string::npos);
    EXPECT_EQ(lines[5].rfind("0 chunks with dirt, 0 deposits, sediment 0.000000;", 0), 0u) << lines[5];

    // A clear of the simulation keeps what the sources brought.
    ca.clear();
    EXPECT_EQ(reply(parser, "dirt")[4],
              "Sources: dung 0.000000, carcasses 0.000000, dead wood 0.000000, leaves 0.000000, fungi 0.000000, "
              "erosion 0.000000, splash 0.000000, console 0.500000");
}

// Several of these have the six words of a valid add or area, such as "dirt chunks 1 2 3 4", so
// the second word has to be checked as well as the count. Words are compared with their case.
TEST_F(DirtCommands, OtherFormsGiveTheUsageLine) {
    for (const char* line : {"dirt foo", "dirt Clear", "dirt chunks now", "dirt clear all", "dirt add mud 1 2",
                             "dirt area 1 2 3", "dirt area 1 2 3 4 5", "dirt chunks 1 2 3 4", "dirt 1 2 3 4 5"})
        EXPECT_EQ(reply(parser, line), Lines{Usage}) << line;
}

TEST_F(DirtCommands, ReturningAllWaterAndANewBaselineReachTheDirt) {
    WaterCA& ca = *world.ca;
    world.put(20, 20, 1.0f);
    reply(parser, "dirt add mud 2 2 0.5");
    ca.oxygenMap[5] = 0.5;
    // Books an outflow of 0.25 that never happened. The reset takes the 0.5 now in the world as
    // the new amount added and sets the outflow to 0, so nothing stays unexplained, while the
    // total per source is kept.
    ca.dirtLedger.out[Mud] = 0.25;  // books that no longer add up
    EXPECT_NE(stats().unexplainedDirt(Mud), 0.0);
    EXPECT_EQ(reply(parser, "stat water reset"), Lines{"Water baseline reset"});
    WaterStats s = stats();
    EXPECT_EQ(s.dirtAdded[Mud], 0.5);
    EXPECT_EQ(s.dirtFlowedOut[Mud], 0.0);
    EXPECT_EQ(s.unexplainedDirt(Mud), 0.0);
    EXPECT_EQ(ca.dirtSourceTotals[DirtFromConsole], 0.5);

    // Dirt goes along with the water and is booked as removed, 0.5 of mud, so the balance still
    // closes with no chunk left.
    EXPECT_EQ(reply(parser, "clear all"), Lines{"Cleared the map, all water is back in the reservoir"});
    EXPECT_TRUE(ca.dirtChunkList.empty());
    EXPECT_TRUE(ca.oxygenMap.empty());
    s = stats();
    EXPECT_EQ(s.dirtChunks, 0);
    EXPECT_EQ(s.dirtRemoved[Mud], 0.5);
    EXPECT_EQ(s.unexplainedDirt(Mud), 0.0);
}

// A stone basin with dirty water over earth and stone under a raining cloud; a
// pump lifts the water through a hose that pours it back as falling water; a
// stone is set into the water; roots, animals, diffusion and the console add and
// take dirt. The dirt books hold to the last bits and the watchdog stays quiet.
TEST(DirtBooks, AMixedSoakKeepsEveryKindBooked) {
    TestWorld world(16, 12);
    GlobalsGuard guard(world.ca.get(), &world.map);
    CmdParser parser{false};
    WaterCA& ca = *world.ca;
    Map& map = world.map;
    // The basin has its floor in tile row 11 and its walls in columns 2 and 13, rows 5 to 10.
    for (int tx = 0; tx < 16; ++tx) world.stone(tx, 11);
    for (int ty = 5; ty < 11; ++ty) {
        world.stone(2, ty);
        world.stone(13, ty);
    }
    // The five earth tiles get their soil numbers by hand, 0 for column 8 up to 4 for column 12;
    // all other tiles hold -1.
    std::fill(ca.soilIndex.begin(), ca.soilIndex.end(), -1);
    for (int tx = 8; tx < 13; ++tx) {
        map.setTile(tx, 10, tile::Earth, 0);
        ca.soilIndex[static_cast<std::size_t>(10 * 16 + tx)] = tx - 8;
    }
    // The pump stands on the floor and the hose climbs from row 9 to row 5. The water starts at y
    // 64, which is row 8, so the open end is above it and the water falls back in.
    map.placeTile(4, 10, tile::Pump, 0);
    for (int ty = 9; ty >= 5; --ty) map.placeTile(4, ty, tile::HoseFirst, 0);
    // Fills columns 3 to 7 in rows 8 and 9 and leaves row 10 empty, so the water first sinks to
    // the floor and reaches the pump.
    for (int y = 64; y < 80; ++y)
        for (int x = 24; x < 64; ++x) world.put(x, y, 1.0f);
    for (int x = 64; x < 104; ++x) world.put(x, 79, 0.3f);  // shallow over the earth
    for (int y = 64; y < 80; y += 3)
        for (int x = 24; x < 64; x += 2) {
            // Mud varies between 0.001 and 0.005 along x. Unlike writing into a chunk, addDirt
            // names a source, so these amounts enter the books.
            ca.addDirt(x, y, Mud, 0.001 * (x % 5 + 1), DirtFromErosion);
            ca.addDirt(x, y, Nutrient, 0.0005 * (y % 3 + 1), DirtFromLeaves);
            ca.addDirt(x, y, Algae, 0.0002, DirtFromLeaves);
        }
    reply(parser, "dirt add organic 5 9 0.5");
    reply(parser, "dirt add mud 4 10 0.5");  // the pump's tile: the water that arrives takes it along
    oneRainCloud(ca, 7.0, 300.0);
    ca.timeOfYear.store(0.3 * water::YearLength);  // warm: the soil erodes
    ca.setTimeLapse(50.0);
    // Wakes the chunks the water lies in, 1 to 3 of that row.
    for (int x = 30; x < 60; x += 6) ca.wakeChunkAt(x, 70);

    // This animal is never added to the world; it only tells the droppings and carcass calls below
    // what kind it is and where, in cell 40:75.
    Animal fish;
    fish.kind = 1;
    fish.age = 500000.0;
    fish.x = 40.5;
    fish.y = 75.5;
    BalanceWatchdog dog;
    char text[BalanceWatchdog::textBytes] = "";
    // Keeps the peak over all samples, because the hose may happen to be empty at the last one.
    double mostInHoses = 0.0;
    for (int t = 1; t <= 3000; ++t) {
        ca.step();
        // Tile 6:9 is cells 48 to 55 by 72 to 79, within the area that was filled with water.
        if (t == 400) map.setTile(6, 9, tile::Stone, 0);  // into the water: displaced with its dirt
        if (t % 10 == 0) {
            // These calls come from outside a step, so they are made under the simulation's lock.
            // The block ends before the statistics are read further down.
            WaterCA::Lock lock(ca);
            ca.diffuseNutrient(0.05);
            ca.animalDroppings(fish, 500.0);
            ca.rootTakeDirt(41, 77, 0.02);
        }
        if (t == 2000) {
            WaterCA::Lock lock(ca);
            ca.animalCarcass(fish, EventAge);
        }
        // The books are checked every 100 ticks, 30 times in all. The assertions end the test at
        // the first bad sample, so the message names the tick within 100 of the cause.
        if (t % 100 != 0) continue;
        WaterStats s;
        ca.waterStatistics(&s);
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(s.unexplainedDirt(k), 0.0, 1e-13) << "tick " << t << " kind " << k;
        ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-8) << "tick " << t;
        // The same watchdog sees all the samples in order, and its text becomes the failure
        // message.
        ASSERT_TRUE(dog.check(s, text, sizeof text)) << "tick " << t << ": " << text;
        mostInHoses = std::max(mostInHoses, s.dirtInHoses[Mud]);
    }
    WaterStats s;
    ca.waterStatistics(&s);
    // Everything of the mix happened.
    EXPECT_GT(mostInHoses, 0.0);
    // Balanced books prove little if a path never ran, so each total must have moved. Roots may
    // take either of the two kinds, hence the sum.
    EXPECT_GT(s.dirtToPlants[Organic] + s.dirtToPlants[Nutrient], 0.0);
    EXPECT_GT(ca.dirtSourceTotals[DirtFromSplash], 0.0);
    EXPECT_GT(ca.dirtSourceTotals[DirtFromDung], 0.0);
    EXPECT_GT(ca.dirtSourceTotals[DirtFromCarcasses], 0.0);
    EXPECT_GT(ca.dirtSourceTotals[DirtFromConsole], 0.0);
}

}  // namespace
