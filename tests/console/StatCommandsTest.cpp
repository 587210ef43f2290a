/*
 * Checks the reports of the stat command: the water bookkeeping, the drawing figures and the view
 * state. One fixture fills a double with known figures and compares whole printed lines, another
 * puts water into a small real world and checks that the sums balance, and a plain test feeds
 * frame times straight into a CellLayerStats. The reports also read process-wide counters. Each
 * fixture therefore holds a ReportGlobals, declared first so that it saves them before the test
 * changes them and puts them back last.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BalanceWatchdog.h"
#include "CommandTestKit.h"
#include "FennrowEngine.h"
#include "WaterTestWorld.h"
#include "console/CmdParser.h"
#include "view/CellLayerStats.h"

namespace {

using Lines = std::vector<std::string>;

// rfind with start position 0 can match only at the beginning, so this is a prefix test that does
// not search the rest of the line.
bool hasLineStartingWith(const Lines& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// The process-wide counters the reports read, put back after each test.
struct ReportGlobals {
    int width = viewWidth;
    int height = viewHeight;
    std::int32_t checks = balanceWatchdog.checks.load();
    std::int32_t warnings = balanceWatchdog.warnings.load();
    ReportGlobals() { cellLayerStats.reset(); }
    ~ReportGlobals() {
        viewWidth = width;
        viewHeight = height;
        balanceWatchdog.checks.store(checks);
        balanceWatchdog.warnings.store(warnings);
        cellLayerStats.reset();
    }
};

// Every field distinct, so that a value printed under the wrong label shows.
WaterStats distinctStats() {
    WaterStats s{};
    s.cellWater = 1.5;
    s.groundWater = 0.25;
    s.wetCellCount = 7;
    s.maxCellWater = 0.75f;
    s.reservoirValue = 1000.0;
    s.cloudWater = 2.0;
    s.dropWater = 3.0;
    s.rainDrops = 11;
    s.fallingDrops = 12;
    s.plantWater = 4.0;
    s.plantCount = 13;
    s.deadWoodCount = 14;
    s.backPlantCount = 15;
    s.seedCount = 16;
    s.bloomingCount = 17;
    for (int i = 0; i < 9; ++i) s.speciesCounts[i] = i + 1;
    // The slots hold 20 to 35. The report shows the first as thrown and the sum of the next two,
    // 21 + 22 = 43, as lost.
    for (int i = 0; i < 16; ++i) s.seedCounters[i] = 20 + i;
    s.pumpCount = 2;
    s.pumpsWithOpenEnd = 1;
    s.pumpFlow = 0.125;
    s.hoseWater = 5.0;
    s.soilWater = 6.0;
    s.earthTiles = 40;
    s.moistTiles = 41;
    s.drainingTiles = 42;
    s.fungusWater = 7.0;
    s.snowWater = 8.0;
    s.snowCells = 43;
    s.flakeCount = 44;
    s.airTemperature = -3.25;
    s.iceWater = 9.0;
    s.iceCells = 45;
    s.fungusCount = 46;
    s.fungiOnDeadWood = 47;
    s.sporeCount = 48;
    s.animalWater = 10.0;
    for (int i = 0; i < 8; ++i) s.animalsByKind[i] = 51 + i;
    // The slots hold 100 to 141. The report shows 100 as born, but its 897 died is larger than any
    // slot and so has to be a sum of several.
    for (int i = 0; i < 42; ++i) s.animalCounters[i] = 100 + i;
    s.baseline = 1060.0;
    s.roundingTotal = 0.000125;
    s.awakeChunks = 60;
    s.asleepChunks = 61;
    s.activeChunks = 62;
    s.totalChunks = 63;
    return s;
}

const char* const PhaseNames[7] = {"ground+displace", "sources+heat+rain", "horizontal", "cells",
                                   "copy",            "border",            "dirt+temp"};

class StatReport : public ::testing::Test {
protected:
    StatReport() : guard(&fake, &map) {
        fake.stats = distinctStats();
        // 0.625 of the year is autumn, and 4 * 120000 + 60000 is noon of day 5. The interval of 10
        // ms set below gives 1000 / 10 = 100 ticks/s.
        fake.yearFractionValue = 0.625;
        fake.yearValue = 3;
        fake.simTimeValue = 4 * 120000.0 + 60000.0;
        fake.timeLapseValue = 2.0;
        fake.timings.tickIntervalMs = 10.0;
        fake.timings.tickWorkMs = 2.5;
        // Multiples of 0.25 ms print exactly with two decimals and differ for each phase, so a
        // time under the wrong name would show.
        for (int i = 0; i < 7; ++i) {
            fake.timings.names[i] = PhaseNames[i];
            fake.timings.phaseMs[i] = 0.25 * (i + 1);
        }
        balanceWatchdog.checks.store(7);
        balanceWatchdog.warnings.store(2);
    }
    ReportGlobals globals;
    FakeCA fake;
    Map map;
    GlobalsGuard guard;
    CmdParser parser{false};
};

// The fixture puts no dirt into the double, so the figures are all 0; the lines are printed all
// the same.
const Lines DirtLines = {
    "Dirt mud:      0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; out 0.000000, "
    "removed 0.000000, decayed 0.000000, formed 0.000000, plants 0.000000, plankton 0.000000, algae 0.000000, to "
    "earth 0.000000",
    "Dirt organic:  0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; out 0.000000, "
    "removed 0.000000, decayed 0.000000, formed 0.000000, plants 0.000000, plankton 0.000000, algae 0.000000, to "
    "earth 0.000000",
    "Dirt nutrient: 0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; out 0.000000, "
    "removed 0.000000, decayed 0.000000, formed 0.000000, plants 0.000000, plankton 0.000000, algae 0.000000, to "
    "earth 0.000000",
    "Dirt algae:    0.000000 in cells, 0.000000 in the air, 0.000000 in hoses, 0.000000 in the earth; out 0.000000, "
    "removed 0.000000, decayed 0.000000, formed 0.000000, plants 0.000000, plankton 0.000000, algae 0.000000, to "
    "earth 0.000000",
    "Dirt balance:  unexplained 0.000000 mud, 0.000000 organic, 0.000000 nutrient, 0.000000 algae (exactly "
    "0.000e+00, 0.000e+00, 0.000e+00, 0.000e+00; 0 chunks, 0 deposits)",
};

TEST_F(StatReport, EveryStoreUnderItsLabel) {
    // Sum adds the cells, the reservoir and the stores from 2 to 10: 1.5 + 1000 + 54 = 1055.5. The
    // 0.250 in the ground is shown but not added. Unexplained is baseline minus sum, 1060 - 1055.5
    // = 4.5, and 4.5 / 1060 is 0.424528%. The air temperature of -3.25 lies exactly between two
    // printable values and comes out as -3.2.
    Lines expected = {
        "",
        "In cells:      1.500",
        "Reservoir:     1000.000",
        "Clouds:        2.000",
        "In the air:    3.000  (11 rain drops, 12 falling water)",
        "Plants:        4.000  (13 plants, 14 dead wood, 16 seeds flying)",
        "Species:       1 beech, 2 oak, 3 birch, 4 maple, 5 bush, 6 spruce, 7 fir, 8 pine, 9 flower  (15 in the back)",
        "Seeds:         17 blooming, 20 thrown, 43 lost (21 edge, 22 floated), 23 landed",
        "  rejected:    24 row, 25 no earth, 26 neighbour, 27 not open, 28 shade, 29 full",
        "  lying:       30, sprouted 31, expired 32, young drowned 33, young dried 34; 35 not thrown (plant limit)",
        "Season:        autumn (62% of the year), year 3",
        "Time:          day 5, 12:00  (time-lapse x2)",
        "Pumps:         2 (1 with open hose end), 0.125 per tick, 5.000 in hoses",
        "Soil:          6.000  (40 earth tiles, 41 moist, 42 draining)",
        "Fungi:         7.000  (46 fungi, 47 on dead wood, 48 spores)",
        "Snow:          8.000  (43 cells covered, 44 flakes in the air, air -3.2 C)",
        "Ice:           9.000  (45 cells)",
        "Animals:       10.000  (51 birds, 52 fish, 53 mice, 54 hares, 55 deer, 56 foxes; 100 born, 897 died)",
        "Sum:           1055.500  (baseline 1060.000)",
        "Wet cells:     7  (max cell mass 0.750)",
        "In ground:     0.250",
        "Chunks:        60 active, 61 sleeping, 62 simulated of 63",
        "Unexplained:   4.500000  (0.424528% of baseline, exactly 4.500e+00)",
        "Rounding:      0.000125  (float rounding of the flows, booked into the reservoir)",
    };
    expected.insert(expected.end(), DirtLines.begin(), DirtLines.end());
    const Lines tail = {
        "Watchdog:      7 checks, 2 warnings",
        "Tick:          10.0 ms (100.0 ticks/s, 2.5 ms of work)",
        "  ground+displace    0.25 ms",
        "  sources+heat+rain  0.50 ms",
        "  horizontal         0.75 ms",
        "  cells              1.00 ms",
        "  copy               1.25 ms",
        "  border             1.50 ms",
        "  dirt+temp          1.75 ms",
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    int result = -1;
    EXPECT_EQ(reply(parser, "stat water", &result), expected);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fake.resetCalls, 0);
}

TEST_F(StatReport, ResetOnlyWithExactlyThreeWords) {
    EXPECT_EQ(reply(parser, "stat water reset"), Lines{"Water baseline reset"});
    EXPECT_EQ(fake.resetCalls, 1);
    // Any other form is the full report and leaves the baseline alone.
    for (const char* line : {"stat water reset now", "stat water again", "stat water"}) {
        const Lines lines = reply(parser, line);
        EXPECT_TRUE(hasLineStartingWith(lines, "Unexplained:")) << line;
        EXPECT_EQ(fake.resetCalls, 1) << line;
    }
}

TEST_F(StatReport, NoStatisticsIsOneLine) {
    fake.hasStatistics = false;
    // This one line replaces the whole report, the watchdog and timing lines included.
    EXPECT_EQ(reply(parser, "stat water"), Lines{"Active water-CA keeps no statistics"});
}

TEST_F(StatReport, MissingClockAndTimingsLeaveTheirLinesOut) {
    fake.hasClock = false;
    fake.hasTimings = false;
    const Lines lines = reply(parser, "stat water");
    EXPECT_FALSE(hasLineStartingWith(lines, "Season:"));
    EXPECT_FALSE(hasLineStartingWith(lines, "Time:"));
    EXPECT_FALSE(hasLineStartingWith(lines, "Tick:"));
    // The watchdog line is the last one only when the tick line and the phase lines below it are
    // all gone.
    EXPECT_EQ(lines.back(), "Watchdog:      7 checks, 2 warnings");
    // A simulation that has timings but no tick yet prints no timing lines either.
    fake.hasTimings = true;
    // The tick rate is 1000 divided by the interval, which an interval of 0 does not allow.
    fake.timings.tickIntervalMs = 0.0;
    EXPECT_EQ(reply(parser, "stat water").back(), "Watchdog:      7 checks, 2 warnings");
}

TEST_F(StatReport, TimeLineShowsTheFactorOnlyAboveOne) {
    const struct {
        double factor;
        const char* line;
    } cases[] = {
        {1.0, "Time:          day 5, 12:00"},
        {2.0, "Time:          day 5, 12:00  (time-lapse x2)"},
        {1.5, "Time:          day 5, 12:00  (time-lapse x1.5)"},
    };
    for (const auto& c : cases) {
        fake.timeLapseValue = c.factor;
        const Lines lines = reply(parser, "stat water");
        // find compares whole lines, so a time-lapse note added at factor 1 would fail. Factors
        // print without trailing zeros: x2, but x1.5.
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.factor;
    }
}

TEST_F(StatReport, EmptyWorldSpeciesLineAndZeroBaseline) {
    fake.stats = WaterStats{};
    fake.stats.cellWater = 2.0;  // unexplained -2 against a zero baseline
    // Unexplained is 0 - 2 = -2. A share of a zero baseline cannot be worked out and prints as 0
    // instead of inf or nan. Species with a count of 0 stay in their line.
    const Lines lines = reply(parser, "stat water");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Species:       0 beech, 0 oak, 0 birch, 0 maple, 0 bush, 0 spruce, 0 fir, 0 pine, 0 flower  "
                        "(0 in the back)"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unexplained:   -2.000000  (0.000000% of baseline, exactly -2.000e+00)"),
              lines.end());
}

TEST_F(StatReport, DrawReportBeforeAndAfterFrames) {
    viewWidth = 1024;
    viewHeight = 768;
    // Without an interval the frame rate prints as 0.0 instead of being divided by zero.
    EXPECT_EQ(reply(parser, "stat draw"),
              (Lines{"Cell layer: 0 frames, 0.0 ms between frames (0.0 fps), drawing 0.0 ms (cells 0.0 ms), view 1024x768",
                     "Plant images: 0 kept, 0 built, 0 waiting"}));

    // The first frame has no interval; the second brings the first one.
    cellLayerStats.recordFrame(2000.0, 4000.0, 0.0, false);
    // A new value counts for a tenth: the cells give 0.9 * 2000 + 0.1 * 3000 = 2100, shown as 2.1
    // ms, and drawing gives 0.9 * 4000 + 0.1 * 5000 = 4100. The first interval is taken whole, so
    // the rate is 1000000 / 16000 = 62.5 fps.
    cellLayerStats.recordFrame(3000.0, 5000.0, 16000.0, true);
    fake.plantImages[0] = 3;
    fake.plantImages[1] = 4;
    fake.plantImages[2] = 5;
    viewWidth = 512;
    viewHeight = 384;
    EXPECT_EQ(reply(parser, "stat draw extra words"),
              (Lines{"Cell layer: 2 frames, 16.0 ms between frames (62.5 fps), drawing 4.1 ms (cells 2.1 ms), view 512x384",
                     "Plant images: 3 kept, 4 built, 5 waiting"}));
}

TEST_F(StatReport, ViewReportForEveryOtherSecondWord) {
    map.scrollX = 32;
    map.scrollY = 48;
    currentLayer = 2;
    const Lines view = {"", "Pixel-Offset:32/48  Current-Layer:2",
                        "TileCursor:off  DrawMapMask:off  DrawRaster:off  DrawSpriteMask:off"};
    // Two spaces make an empty second word and Water has a capital letter, so neither counts as
    // water; both get the same report as a bare stat.
    for (const char* line : {"stat", "stat foo", "stat  water", "stat Water"}) EXPECT_EQ(reply(parser, line), view) << line;
}

TEST(CellLayerStatsRecord, SmoothsAfterTheFirstValueAndTruncates) {
    CellLayerStats s;
    // The final false says that there is no previous frame, so the interval of 99999 must be
    // dropped. The other two first values are stored without smoothing and cut to whole numbers:
    // 1234.9 becomes 1234.
    s.recordFrame(1234.9, 2000.0, 99999.0, false);
    EXPECT_EQ(s.cellsMicros.load(), 1234);
    EXPECT_EQ(s.frameMicros.load(), 2000);
    EXPECT_EQ(s.intervalMicros.load(), 0);  // no previous frame
    s.recordFrame(2000.0, 1000.0, 16000.0, true);
    // The old value enters as it was stored, 1234; with 1234.9 the result would be 1311.
    EXPECT_EQ(s.cellsMicros.load(), 1310);  // trunc(200 + 1110.6)
    EXPECT_EQ(s.frameMicros.load(), 1900);
    EXPECT_EQ(s.intervalMicros.load(), 16000);
    s.recordFrame(2000.0, 1000.0, 17000.0, true);
    // This is the second interval and the first one to be smoothed: 0.9 * 16000 + 0.1 * 17000 =
    // 16100.
    EXPECT_EQ(s.intervalMicros.load(), 16100);
    EXPECT_EQ(s.framesDrawn.load(), 3);
    // A clock gone wild saturates instead of wrapping.
    s.recordFrame(1e300, -1e300, 0.0, false);
    // Converting a double that does not fit into an int is undefined in C++, so the value has to
    // be limited before it is stored. The lowest int is written as a subtraction because
    // 2147483648 itself is no int.
    EXPECT_EQ(s.cellsMicros.load(), 2147483647);
    EXPECT_EQ(s.frameMicros.load(), -2147483647 - 1);
}

// The books of a real small world: what the cells hold is what the report sums.
class StatWorld : public ::testing::Test {
protected:
    StatWorld() : guard(world.ca.get(), &world.map) {}
    ReportGlobals globals;
    TestWorld world;
    GlobalsGuard guard;
    CmdParser parser{false};

    // A missing line comes back as a readable marker, so the comparison fails with the label that
    // was looked for.
    static std::string lineStarting(const Lines& lines, const std::string& prefix) {
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) return l;
        return "<missing " + prefix + ">";
    }
};

TEST_F(StatWorld, ReportsTheCellsAndBalancesTheBooks) {
    // put takes the water out of the reservoir: 3.0 in the cells leaves 500000 - 3 = 499997, and
    // the sum still meets the baseline. The masses are exact in binary, so the difference is
    // exactly 0.
    world.put(10, 10, 1.0f);
    world.put(11, 10, 0.5f);
    world.put(12, 10, 1.5f);
    Lines lines = reply(parser, "stat water");
    EXPECT_EQ(lines.front(), "");
    EXPECT_EQ(lineStarting(lines, "In cells:"), "In cells:      3.000");
    EXPECT_EQ(lineStarting(lines, "Reservoir:"), "Reservoir:     499997.000");
    EXPECT_EQ(lineStarting(lines, "Sum:"), "Sum:           500000.000  (baseline 500000.000)");
    EXPECT_EQ(lineStarting(lines, "Wet cells:"), "Wet cells:     3  (max cell mass 1.500)");
    EXPECT_EQ(lineStarting(lines, "Unexplained:"), "Unexplained:   0.000000  (0.000000% of baseline, exactly 0.000e+00)");
    EXPECT_EQ(lineStarting(lines, "Season:"), "Season:        spring (10% of the year), year 1");
    EXPECT_EQ(lineStarting(lines, "Time:"), "Time:          day 1, 08:00");
    EXPECT_EQ(lineStarting(lines, "Chunks:"), "Chunks:        0 active, 0 sleeping, 0 simulated of 16");
    EXPECT_FALSE(hasLineStartingWith(lines, "Tick:"));  // no tick has run

    // Water that vanishes without booking shows as unexplained...
    world.ca->water[world.ca->cellIndex(12, 10)] = 0.5f;
    lines = reply(parser, "stat water");
    EXPECT_EQ(lineStarting(lines, "Unexplained:"), "Unexplained:   1.000000  (0.000200% of baseline, exactly 1.000e+00)");
    // ...until a new baseline accepts the present state.
    EXPECT_EQ(reply(parser, "stat water reset"), Lines{"Water baseline reset"});
    lines = reply(parser, "stat water");
    // The baseline is now the present sum of 499999; the lost unit is not put back.
    EXPECT_EQ(lineStarting(lines, "Sum:"), "Sum:           499999.000  (baseline 499999.000)");
    EXPECT_EQ(lineStarting(lines, "Unexplained:"), "Unexplained:   0.000000  (0.000000% of baseline, exactly 0.000e+00)");
    EXPECT_EQ(lineStarting(lines, "Rounding:"),
              "Rounding:      0.000000  (float rounding of the flows, booked into the reservoir)");
}

TEST_F(StatWorld, ReportsTheSoilOfALoadedMap) {
    world.map.setTile(1, 1, tile::Earth, 0);
    world.map.setTile(2, 1, tile::Earth, 0);
    world.ca->step();
    const std::size_t w = static_cast<std::size_t>(world.map.getWidth());
    // The index is y * w + x, so these are tiles 1/1 and 2/1, the two earth tiles set above.
    world.ca->soilWater[w + 1] = 0.2;
    world.ca->soilWater[w + 2] = 2.8;
    // The 0.2 + 2.8 = 3.0 written into the soil is taken out of the reservoir here; without this
    // the report would show -3 as unexplained.
    world.ca->addToReservoir(-3.0);
    std::string blob;
    world.ca->saveState(blob);
    // The state is loaded back into the same simulation, so the report below reads soil that went
    // through saving and loading. If loading fails the test stops, since the figures would prove
    // nothing.
    ASSERT_TRUE(world.ca->loadState(blob));
    world.ca->step();
    const Lines lines = reply(parser, "stat water");
    EXPECT_EQ(lineStarting(lines, "Soil:"), "Soil:          3.000  (2 earth tiles, 1 moist, 1 draining)");
    EXPECT_EQ(lineStarting(lines, "Unexplained:"), "Unexplained:   0.000000  (0.000000% of baseline, exactly 0.000e+00)");
}

}  // namespace
