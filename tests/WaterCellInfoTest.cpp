/*
 * Compares the German text that `cellInfo` gives for one cell with the exact lines expected, then
 * checks the season curves of plants. Each text test fills the automaton's stores directly, asks
 * for a cell through `InfoWorld::info`, and gets the text split into lines. The cell line comes
 * first and the weather line last; lines for oxygen, temperature, dirt, snow, soil and pumps
 * appear between them when the cell, its tile or its chunk has something to show. The clock is
 * fixed so that the weather line stays the same from test to test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "TextLines.h"
#include "WaterTestWorld.h"

namespace {

using Lines = std::vector<std::string>;

// Midsummer afternoon: the air is at its warmest, 24 degrees.
const char* const Weather = "Wetter: 24.0 °C Lufttemperatur";

// The 64 x 64-cell world with no earth anywhere and a fixed clock; the stores
// the lines read are set directly.
struct InfoWorld : TestWorld {
    InfoWorld() {
        // An index of -1 marks a tile without earth. Without this fill, soil lines could turn up
        // in tests that expect none.
        std::fill(ca->soilIndex.begin(), ca->soilIndex.end(), -1);
        // Season and time of day together set the air temperature: 0.375 and 0.625 give the 24.0
        // degrees in Weather. Changing either one breaks nearly all expected texts.
        ca->setSeason(0.375);
        ca->setTimeOfDay(0.625);
    }
    Lines info(int x, int y) {
        // The old content must vanish: cellInfo replaces the text on success, and a left-over
        // "stale" would show up in the first line.
        std::string text = "stale";
        EXPECT_TRUE(ca->cellInfo(x, y, text));
        return splitLines(text);
    }
    void chunkState(int x, int y, std::uint8_t state) { ca->chunkState[static_cast<std::size_t>(ca->chunkOf(x, y))] = state; }
    // Row-major tile index in a world 8 tiles wide: tile (2, 3) is 3 * 8 + 2 = 26.
    std::size_t tile(int tx, int ty) const { return static_cast<std::size_t>(ty) * 8 + tx; }
};

TEST(WaterCellInfo, CellLineByWaterAndChunkState) {
    // Two choices are covered. The chunk word is "trocken" for state 0, "aktiv" for 1 and
    // "schläft" for anything else, as state 7 shows. The oxygen line depends on the exact amount
    // of water and not on the printed one: 0.00009 is rounded to 0.0001 in the text but still
    // counts as not wet, so it gets no oxygen line. Where no oxygen was stored for the chunk, 100
    // % is shown.
    const struct {
        const char* name;
        float water;
        std::uint8_t state;
        Lines expected;
    } cases[] = {
        {"dry cell, dry chunk", 0.0f, 0, {"Zelle: Wasser 0.0000, Chunk trocken", Weather}},
        {"damp below the wet level", 0.00009f, 1, {"Zelle: Wasser 0.0001, Chunk aktiv", Weather}},
        {"wet, awake", 0.5f, 1, {"Zelle: Wasser 0.5000, Chunk aktiv", "Sauerstoff: 100 % der Sättigung", Weather}},
        {"wet, asleep", 1.25f, 2, {"Zelle: Wasser 1.2500, Chunk schläft", "Sauerstoff: 100 % der Sättigung", Weather}},
        {"unknown state", 0.5f, 7, {"Zelle: Wasser 0.5000, Chunk schläft", "Sauerstoff: 100 % der Sättigung", Weather}},
    };
    for (const auto& c : cases) {
        InfoWorld world;
        world.put(10, 12, c.water);
        world.chunkState(10, 12, c.state);
        EXPECT_EQ(world.info(10, 12), c.expected) << c.name;
    }
}

TEST(WaterCellInfo, OxygenAndTemperatureOfWetCells) {
    // The warning for fish is given at 0.35 and no longer at exactly 0.4. Values above 1 are
    // printed as they are, so 1.5 gives 150 %, without a cap.
    const struct {
        double oxygen;
        const char* line;
    } cases[] = {
        {0.35, "Sauerstoff: 35 % der Sättigung (zu wenig für Fische)"},
        {0.4, "Sauerstoff: 40 % der Sättigung"},
        {1.5, "Sauerstoff: 150 % der Sättigung"},
    };
    for (const auto& c : cases) {
        InfoWorld world;
        world.put(20, 5, 0.75f);
        world.chunkState(20, 5, 1);
        // Oxygen is kept per chunk, temperature per cell. The dry cell (21, 5) shares the chunk
        // and its oxygen value, yet shows neither line, because both are for wet cells.
        world.ca->oxygenMap[world.ca->chunkOf(20, 5)] = c.oxygen;
        world.ca->tempChunkAt(20, 5).temperature[TempChunk::slot(20, 5)] = 12.5f;
        EXPECT_EQ(world.info(20, 5), (Lines{"Zelle: Wasser 0.7500, Chunk aktiv", c.line, "Wassertemperatur: 12.5 °C", Weather}))
            << c.oxygen;
        // The neighbour in the same chunk has no temperature of its own.
        EXPECT_EQ(world.info(21, 5), (Lines{"Zelle: Wasser 0.0000, Chunk aktiv", Weather}));
    }
}

TEST(WaterCellInfo, SolidAndIceCells) {
    InfoWorld world;
    world.solidCell(3, 3);
    world.map.setSolidCell(30, 40, Map::CellIce);
    world.map.setSolidCell(31, 40, Map::CellIce);
    // The map says that a cell is ice, while this store says how much water is bound in it. The
    // ice line needs both; cell (31, 40) has just the map's mark and is described as an ordinary
    // solid cell.
    world.ca->iceMap[world.ca->cellKey(30, 40)] = 0.875;
    // Oxygen and temperature belong to open water only.
    world.ca->oxygenMap[world.ca->chunkOf(3, 3)] = 0.1;
    world.ca->tempChunkAt(3, 3).temperature[TempChunk::slot(3, 3)] = 4.0f;

    EXPECT_EQ(world.info(3, 3), (Lines{"Zelle: fest (Tile)", Weather}));
    EXPECT_EQ(world.info(30, 40), (Lines{"Zelle: Eis (0.875 Wasser)", Weather}));
    EXPECT_EQ(world.info(31, 40), (Lines{"Zelle: fest (Tile)", Weather})) << "ice that the ice map does not hold";
}

TEST(WaterCellInfo, DirtLinesByCellKind) {
    // The same dirt is described in three ways. In open water the shares are amount divided by
    // water: 0.0625 / 0.5 = 12.5 %, 0.125 / 0.5 = 25 %, 0.0078125 / 0.5 = 1.5625 %, printed as
    // 1.56. A dry cell has no water to divide by, so no share is given and the dirt is called a
    // deposit. In a covered cell it is called frozen in. The sediment line reads the same in all
    // cases.
    const struct {
        const char* name;
        float water;
        std::uint8_t solidity;
        Lines expected;
    } cases[] = {
        {"open and wet",
         0.5f,
         Map::CellOpen,
         {"Zelle: Wasser 0.5000, Chunk trocken", "Sauerstoff: 100 % der Sättigung",
          "Schmutz: Schlamm 0.0625, organisch 0.1250 (12.5 % / 25.0 % des Wassers)",
          "Sediment: 0.3750 Schlamm am Grund", "Nährstoff: 0.0078 (1.56 % des Wassers)",
          "Algen: 0.2500 (50.00 % des Wassers)", Weather}},
        {"open and dry",
         0.0f,
         Map::CellOpen,
         {"Zelle: Wasser 0.0000, Chunk trocken", "Schmutz: Ablagerung, Schlamm 0.0625, organisch 0.1250",
          "Sediment: 0.3750 Schlamm am Grund", "Nährstoff: 0.0078 (Ablagerung)", "Algen: 0.2500", Weather}},
        {"covered",
         0.0f,
         Map::CellCovered,
         {"Zelle: fest (Tile)", "Schmutz: Schlamm 0.0625, organisch 0.1250 (eingefroren)",
          "Sediment: 0.3750 Schlamm am Grund", "Nährstoff: 0.0078 (eingefroren)", "Algen: 0.2500 (eingefroren)",
          Weather}},
        {"ice outside the ice map",
         0.0f,
         Map::CellIce,
         {"Zelle: fest (Tile)", "Schmutz: Schlamm 0.0625, organisch 0.1250 (eingefroren)",
          "Sediment: 0.3750 Schlamm am Grund", "Nährstoff: 0.0078 (eingefroren)", "Algen: 0.2500 (eingefroren)",
          Weather}},
    };
    for (const auto& c : cases) {
        InfoWorld world;
        world.put(40, 20, c.water);
        world.map.setSolidCell(40, 20, c.solidity);
        DirtChunk& dirt = world.ca->dirtChunkAt(40, 20);
        // One slot number serves the arrays of all four kinds and the deposit, since they share
        // the chunk's layout.
        const int s = DirtChunk::slot(40, 20);
        // Kinds 0 to 3 are mud, organic matter, nutrient and algae in the printed lines. The
        // amounts are powers of two, exact as float, so the printed digits hold no rounding noise.
        dirt.kinds[0][s] = 0.0625f;
        dirt.kinds[1][s] = 0.125f;
        dirt.kinds[2][s] = 0.0078125f;
        dirt.kinds[3][s] = 0.25f;
        dirt.deposit[s] = 0.375f;
        EXPECT_EQ(world.info(40, 20), c.expected) << c.name;
    }
}

TEST(WaterCellInfo, DirtLinesShowOnlyWhatTheCellHolds) {
    InfoWorld world;
    DirtChunk& dirt = world.ca->dirtChunkAt(40, 20);
    // A chunk with dirt elsewhere says nothing about a clean cell.
    dirt.kinds[0][DirtChunk::slot(41, 20)] = 0.5f;
    EXPECT_EQ(world.info(40, 20), (Lines{"Zelle: Wasser 0.0000, Chunk trocken", Weather}));

    // Settled mud alone still gives the dirt line, with zero amounts.
    dirt.deposit[DirtChunk::slot(40, 20)] = 0.125f;
    // Nutrient and algae are zero here and their lines are left out, while the mud and organic
    // line stays because it introduces the sediment.
    EXPECT_EQ(world.info(40, 20), (Lines{"Zelle: Wasser 0.0000, Chunk trocken",
                                         "Schmutz: Ablagerung, Schlamm 0.0000, organisch 0.0000",
                                         "Sediment: 0.1250 Schlamm am Grund", Weather}));
}

TEST(WaterCellInfo, SnowLineForTheFirstEntryThatReachesTheRow) {
    // An entry resting in row 20 of column 10, two cells high: rows 18 to 21.
    const struct {
        // The height is four cells for each unit of water: 0.5 gives 2.0 cells. From the resting
        // row 20 the entry reaches up to 20 - 2 = 18, and the row just below it, 21, counts as
        // well. Rows 17 and 22 are the first ones missed on either side.
        int y;
        bool shown;
    } cases[] = {{22, false}, {21, true}, {20, true}, {18, true}, {17, false}, {5, false}};
    for (const auto& c : cases) {
        InfoWorld world;
        // The key is the cell index, row times 64 plus column.
        world.ca->snowCover[20 * 64 + 10] = 0.5;
        // With 3.0 water this snow is 12 cells high and reaches row 17 too, so a search that mixed
        // up columns would show it there.
        world.ca->snowCover[20 * 64 + 11] = 3.0;  // the next column's snow is not this column's
        Lines expected{"Zelle: Wasser 0.0000, Chunk trocken", Weather};
        // The snow line goes directly after the cell line, before the weather.
        if (c.shown) expected.insert(expected.begin() + 1, "Schnee: 0.500 Wasser, 2.0 Zellen hoch");
        EXPECT_EQ(world.info(10, c.y), expected) << "row " << c.y;
    }

    // Two entries that both reach the row: the one of the lower cell index, higher up, is shown.
    InfoWorld world;
    // This entry is 1 cell high and the one below is 4 cells high, covering rows 27 to 32, so row
    // 30 lies within both.
    world.ca->snowCover[30 * 64 + 7] = 0.25;
    world.ca->snowCover[31 * 64 + 7] = 1.0;
    EXPECT_EQ(world.info(7, 30),
              (Lines{"Zelle: Wasser 0.0000, Chunk trocken", "Schnee: 0.250 Wasser, 1.0 Zellen hoch", Weather}));
}

TEST(WaterCellInfo, SoilLineOfTheCellsTile) {
    // Being above the 2.5 that the soil holds is not enough for the overflow note: 2.51 is still
    // printed without it, 2.52 has it. A small margin thus keeps soil that has almost finished
    // draining from being reported.
    const struct {
        double water;
        const char* line;
    } cases[] = {
        {2.52, "Erde: Feuchte 2.52 (hält bis 2.5, voll 4), läuft über, Nährstoff 0.1250"},
        {2.51, "Erde: Feuchte 2.51 (hält bis 2.5, voll 4), Nährstoff 0.1250"},
        {0.0, "Erde: Feuchte 0.00 (hält bis 2.5, voll 4), Nährstoff 0.1250"},
    };
    for (const auto& c : cases) {
        InfoWorld world;
        const std::size_t t = world.tile(2, 3);
        // Any index from 0 up marks the tile as earth. Moisture and nutrient are looked up by the
        // tile index, not by this value.
        world.ca->soilIndex[t] = 0;
        world.ca->soilWater[t] = c.water;
        world.ca->earthNutrient[t] = 0.125;
        // Any cell of the tile shows its soil, covered or not.
        world.solidCell(16, 24);
        // Tile (2, 3) spans columns 16 to 23 and rows 24 to 31. The two queries take its last and
        // its first cell, and column 24 already belongs to the next tile.
        EXPECT_EQ(world.info(23, 31), (Lines{"Zelle: Wasser 0.0000, Chunk trocken", c.line, Weather})) << c.water;
        EXPECT_EQ(world.info(16, 24), (Lines{"Zelle: fest (Tile)", c.line, Weather})) << c.water;
        // The neighbouring tile is no earth.
        EXPECT_EQ(world.info(24, 31), (Lines{"Zelle: Wasser 0.0000, Chunk trocken", Weather}));
    }
}

TEST(WaterCellInfo, AnOverlongLineIsCutAt255Bytes) {
    InfoWorld world;
    const std::size_t t = world.tile(0, 0);
    world.ca->soilIndex[t] = 0;
    world.ca->soilWater[t] = 1e300;
    const Lines lines = world.info(0, 0);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Zelle: Wasser 0.0000, Chunk trocken");
    // The cut hits this line alone: the text before the number takes 14 bytes, which leaves room
    // for 241 of the digits. The weather must still start on a line of its own.
    EXPECT_EQ(lines[1].size(), 255u);
    // 1e300 printed in full has 301 digits before the point.
    const std::string cut =
        "Erde: Feuchte 10000000000000000525047602552044202487044685811081591549158541155118024579889081957863"
        "7137508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783023379"
        "4788090059368953234970799945081119038967640880074652742";
    // The digits after the leading ones are those of the double nearest to 1e300, so they are not
    // zeros.
    EXPECT_EQ(lines[1], cut);
    EXPECT_EQ(lines[2], Weather);
}

TEST(WaterCellInfo, PumpLinesForEveryPumpOfTheTile) {
    InfoWorld world;
    PumpSite connected;
    connected.x = 2;
    connected.y = 3;
    // This flag chooses between "angeschlossen" and "ohne offenes Ende", while the number of open
    // ends is the size of the list below. The second pump leaves both at their defaults.
    connected.hasOpenEnd = 1;
    connected.ends = {HoseEnd{4, 3, hose::Left, 2}, HoseEnd{2, 1, hose::Down, 2}};
    PumpSite closed;
    closed.x = 5;
    closed.y = 6;
    world.ca->pumpList = {connected, closed};
    HoseSegment a, b;
    a.water = 0.25;
    b.water = 0.5;
    // The water of all segments at the pump's position is added up: 0.25 + 0.5 = 0.75. Keys are
    // tile positions, like those of the pumps.
    world.ca->pumpMap[{2, 3}] = {a, b};
    world.ca->pumpMap[{2, 4}] = {a};  // another position's hose

    EXPECT_EQ(world.info(20, 27), (Lines{"Zelle: Wasser 0.0000, Chunk trocken",
                                         "Pumpe: angeschlossen, 2 offene Enden, 0.75 im Schlauch", Weather}));
    // No hose is stored for this pump, which counts as zero water and is no error.
    EXPECT_EQ(world.info(40, 48), (Lines{"Zelle: Wasser 0.0000, Chunk trocken",
                                         "Pumpe: ohne offenes Ende, 0 offene Enden, 0.00 im Schlauch", Weather}));
    // Row 32 is in tile (2, 4), which has a hose entry but no pump. Lines come from the pump list,
    // so a hose alone gives none.
    EXPECT_EQ(world.info(20, 32), (Lines{"Zelle: Wasser 0.0000, Chunk trocken", Weather}));
}

TEST(WaterCellInfo, WeatherLineFollowsTheAirTemperature) {
    InfoWorld world;
    world.ca->setSeason(0.875);  // midwinter
    world.ca->setTimeOfDay(0.125);
    EXPECT_EQ(world.info(0, 0), (Lines{"Zelle: Wasser 0.0000, Chunk trocken", "Wetter: -10.0 °C Lufttemperatur"}));
}

TEST(WaterCellInfo, CellsOutsideTheGridGiveNothing) {
    InfoWorld world;
    // The extreme integers show that the range test must come before any arithmetic on the
    // coordinates, which could overflow.
    const struct {
        int x, y;
    } outside[] = {{-1, 0}, {0, -1}, {64, 0}, {0, 64}, {INT_MIN, INT_MAX}};
    for (const auto& c : outside) {
        std::string text = "kept";
        EXPECT_FALSE(world.ca->cellInfo(c.x, c.y, text)) << c.x << "/" << c.y;
        EXPECT_EQ(text, "kept");
    }
    std::string text = "kept";
    // Before a map is attached the grid already has a nonzero size, so (0, 0) would pass a plain
    // range test; cellInfo has to refuse for lack of a map.
    EXPECT_FALSE(WaterCA().cellInfo(0, 0, text)) << "an automaton without a map";
    EXPECT_EQ(text, "kept");
}

TEST(WaterSeasonCurve, BreakpointsOfBothCurves) {
    // Leaf values climb from 0 at 0.03 to 0.3 at 0.06. Later they equal (f - 0.06) / 0.06, which
    // gives 0.5 at 0.09 and 0.998333 at 0.1199. They stay at 1 from 0.12 to 0.6 and fall to 0 at
    // 0.68, so 0.64 gives 0.5. Conifers keep 0.15 through winter instead of dropping to 0.
    const struct {
        double f, leaf, conifer;
    } cases[] = {
        {0.0, 0.0, 0.15},           {0.0299, 0.0, 0.15},         {0.03, 0.0, 0.15},
        {0.045, 0.15, 0.15},        {0.0599, 0.299, 0.15},       {0.06, 0.3, 0.15},
        {0.09, 0.5, 0.0},           {0.1199, 0.998333, 0.321165}, {0.12, 1.0, 0.321730},
        {0.375, 1.0, 1.0},          {0.5999, 1.0, 0.491350},     {0.6, 1.0, 0.490791},
        {0.64, 0.5, 0.0},           {0.6799, 0.00125, 0.15},     {0.68, 0.0, 0.15},
        {0.9, 0.0, 0.15},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(WaterCA::seasonCurve(0, c.f), c.leaf, 1e-6) << "leaf at " << c.f;
        EXPECT_NEAR(WaterCA::seasonCurve(2, c.f), c.leaf, 1e-6) << "any other kind at " << c.f;
        // A conifer value of 0.0 in the table means that the point is not checked for conifers; it
        // is not an expected result.
        if (c.conifer > 0.0) {
            EXPECT_NEAR(WaterCA::seasonCurve(1, c.f), c.conifer, 1e-6) << "conifer at " << c.f;
        }
    }
    // Only the fractional part of the year counts.
    for (double f : {0.0599, 0.09, 0.6, 0.64}) {
        // Kind 1 takes the conifer curve and kind 3 the leaf curve, so the wrapping is checked for
        // both.
        for (int kind : {1, 3}) {
            EXPECT_NEAR(WaterCA::seasonCurve(kind, f + 3.0), WaterCA::seasonCurve(kind, f), 1e-12) << f;
            // A negative year position must wrap upwards: 0.09 - 1 = -0.91 has to read as 0.09.
            // Plain truncation would keep it negative.
            EXPECT_NEAR(WaterCA::seasonCurve(kind, f - 1.0), WaterCA::seasonCurve(kind, f), 1e-12) << f;
        }
    }
}

TEST(WaterSeasonCurve, LeafOnlyHasNoEarlyRamp) {
    // Until 0.06 the value stays 0, where the full leaf curve has already climbed to 0.3. From
    // there it is (f - 0.06) / 0.06, so 0.07 gives 1/6; the fall from 0.6 to 0.68 is shared with
    // that curve. The last row, 1.09, shows that whole years are dropped here as well.
    const struct {
        double f, expected;
    } cases[] = {{0.03, 0.0}, {0.045, 0.0},  {0.0599, 0.0}, {0.06, 0.0},   {0.07, 1.0 / 6.0}, {0.09, 0.5},
                 {0.12, 1.0}, {0.6, 1.0},    {0.64, 0.5},   {0.68, 0.0},   {1.09, 0.5}};
    for (const auto& c : cases) EXPECT_NEAR(WaterCA::leafOnly(c.f), c.expected, 1e-12) << c.f;
}

}  // namespace
