/*
 * Sends the simulation's text commands through a CmdParser and checks both the printed lines and
 * what they leave behind. The first half runs on a small real world: tables of lines with their
 * exact replies, then tests that read the tunables and the clock afterwards. The second half puts
 * a recording double in the simulation's place and checks the arguments that reach it, such as
 * tiles turned into cells and percentages into fractions. The parser is not handed the simulation;
 * a GlobalsGuard makes it reachable and must live as long as commands run.
 */
#include "CaseName.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CommandTestKit.h"
#include "WaterTestWorld.h"
#include "WaterTunables.h"
#include "console/CmdParser.h"

namespace {

using Lines = std::vector<std::string>;

// The tunables are process-wide: every test leaves them as it found them.
struct TunablesGuard {
    // The members are read when the guard is constructed, so it has to exist before a fixture sets
    // its own values.
    int level = waterSpeedLevel.load();
    float source = sourceRate;
    float pump = pumpRate;
    float heat = heatRate;
    float plant = plantUptakeRate;
    ~TunablesGuard() {
        waterSpeedLevel.store(level);
        sourceRate = source;
        pumpRate = pump;
        heatRate = heat;
        plantUptakeRate = plant;
    }
};

// A fresh small world at its start state: 08:00 of day 1, 10% into the year,
// no time-lapse, default rates.
class SimWorld : public ::testing::Test {
protected:
    // The members are built before this body runs, so tunables has already saved the old values
    // when the fixed start rates are written.
    SimWorld() : guard(world.ca.get(), &world.map) {
        waterSpeedLevel.store(0);
        sourceRate = 0.25f;
        pumpRate = 0.5f;
        heatRate = 0.05f;
        plantUptakeRate = 0.01f;
    }
    TunablesGuard tunables;
    // guard takes pointers into world and so has to be declared after it. Destruction runs in
    // reverse: guard lets go before the world is freed, and the tunables come back last.
    TestWorld world;
    GlobalsGuard guard;
    CmdParser parser{false};
};

struct ReplyCase {
    const char* line;
    Lines expected;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const ReplyCase& c, std::ostream* os) { printCaseName(c.line, os); }

class SimReplies : public SimWorld, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SimReplies, PrintsExactly) {
    // Starts at -1 so that a result the helper did not write fails the check below. Refused values
    // count as handled and give 1 too.
    int result = -1;
    EXPECT_EQ(reply(parser, GetParam().line, &result), GetParam().expected) << GetParam().line;
    EXPECT_EQ(result, 1);
}

const char* const SpeedUsage = "speed <level>  (0=original, 1=faster, 2=fastest)";
const char* const SourceUsage = "source <rate>  (0.01-1.0 per nozzle cell and tick, 0 = off)";
const char* const HeatUsage = "heat <rate>  (0.001-0.5 evaporation per column and tick)";
const char* const PlantUsage = "plant <rate>  (0.001-0.5 uptake per root cell and tick)";
const char* const PumpUsage = "pump <rate>  (0.01-5 mass per pump and tick)";
const char* const SeasonUsage =
    "season <spring|summer|autumn|winter|0-99>  (jump to the start of a season or to a percentage of the year)";
const char* const SeasonInvalid = "Invalid season (valid: spring, summer, autumn, winter, 0-99)";
const char* const TimeUsage = "time <hh:mm|morning|noon|evening|midnight>  (jump forward to that time of day)";
const char* const TimeInvalid = "Invalid time (valid: hh:mm, morning, noon, evening, midnight)";
const char* const LapseUsage =
    "timelapse <1-1000>  (clock, seasons and plants run faster, the water does not; 1 = off)";
const char* const LapseInvalid = "Invalid time-lapse (valid: 1-1000)";
const char* const AnimalUsage =
    "animal <bird|fish|mouse|hare|deer|fox> <variant 0-5> <tx> <ty> [single|male|female]  |  animal remove <tx> <ty>";
// Covers two outcomes: a kind that is not known, and a known kind of which the simulation placed
// none.
const char* const CouldNotPlace =
    "Could not place (kinds: bird, fish, mouse, hare (1 field hare, 2 rabbit), deer; not into ground, in the air they "
    "fall; fox follows)";

// Each case gets a new fixture, so a bare command shows the start value whatever other cases set.
// source takes 0, off or 0.01 to 1.0; 0.005 falls into the gap and is refused. speed reads leading
// digits, so 1x is 1. nan compares false with both limits, so a check for below 0.01 or above 5
// would let it through; the test has to ask for a value inside the range.
INSTANTIATE_TEST_SUITE_P(
    Rates, SimReplies,
    ::testing::Values(
        ReplyCase{"speed", {"Water speed-level: 0", SpeedUsage}},
        ReplyCase{"speed 1 2", {"Water speed-level: 0", SpeedUsage}},
        ReplyCase{"speed 2", {"Water speed-level: 2"}},
        ReplyCase{"speed 1x", {"Water speed-level: 1"}},
        ReplyCase{"speed -1", {"Invalid speed-level (valid: 0-2)"}},
        ReplyCase{"speed 3", {"Invalid speed-level (valid: 0-2)"}},
        ReplyCase{"source", {"Water source rate: 0.250", SourceUsage}},
        ReplyCase{"source 1.0", {"Water source rate: 1.000"}},
        ReplyCase{"source 0.01", {"Water source rate: 0.010"}},
        ReplyCase{"source 0", {"Water source rate: 0.000"}},
        ReplyCase{"source off", {"Water source rate: 0.000"}},
        ReplyCase{"source 0.005", {"Invalid source-rate (valid: 0 = off, 0.01-1.0)"}},
        ReplyCase{"source 1.01", {"Invalid source-rate (valid: 0 = off, 0.01-1.0)"}},
        ReplyCase{"heat", {"Heat rate: 0.050", HeatUsage}},
        ReplyCase{"heat 0.001", {"Heat rate: 0.001"}},
        ReplyCase{"heat 0.5", {"Heat rate: 0.500"}},
        ReplyCase{"heat 0.0009", {"Invalid heat-rate (valid: 0.001-0.5)"}},
        ReplyCase{"heat 0.51", {"Invalid heat-rate (valid: 0.001-0.5)"}},
        ReplyCase{"plant", {"Plant rate: 0.010", PlantUsage}},
        ReplyCase{"plant 0.2", {"Plant rate: 0.200"}},
        ReplyCase{"plant 0", {"Invalid plant-rate (valid: 0.001-0.5)"}},
        ReplyCase{"pump", {"Pump rate: 0.500", PumpUsage}},
        ReplyCase{"pump 5", {"Pump rate: 5.000"}},
        ReplyCase{"pump 0.01", {"Pump rate: 0.010"}},
        ReplyCase{"pump 5.01", {"Invalid pump-rate (valid: 0.01-5)"}},
        ReplyCase{"pump nan", {"Invalid pump-rate (valid: 0.01-5)"}}));

// The clock starts at 08:00 and only moves forward: 7:05 is past and lands on day 2, while 08:00
// itself stays on day 1. Percentages are cut, not rounded, so 99.5 shows as 99. Trailing
// characters are refused here, as in 12x, unlike in speed. The day length is 1200 s divided by the
// factor: 1200 / 2.5 = 480.0 s. The huge hour must be refused and not wrap to a valid one.
INSTANTIATE_TEST_SUITE_P(
    Calendar, SimReplies,
    ::testing::Values(
        ReplyCase{"season", {"Season: spring (10% of the year)", SeasonUsage}},
        ReplyCase{"season autumn", {"Season: autumn"}},
        ReplyCase{"season 99.5", {"Season: winter (99% of the year)"}},
        ReplyCase{"season 0", {"Season: spring (0% of the year)"}},
        ReplyCase{"season 100", {SeasonInvalid}},
        ReplyCase{"season 12x", {SeasonInvalid}},
        ReplyCase{"season -1", {SeasonInvalid}},
        ReplyCase{"season nan", {SeasonInvalid}},
        ReplyCase{"season Autumn", {SeasonInvalid}},
        ReplyCase{"time", {"Time: day 1, 08:00 (a day lasts 20 min at speed 0)", TimeUsage}},
        ReplyCase{"time noon", {"Time: day 1, 12:00"}},
        ReplyCase{"time 7:05", {"Time: day 2, 07:05"}},
        ReplyCase{"time 08:00", {"Time: day 1, 08:00"}},
        ReplyCase{"time midnight", {"Time: day 2, 00:00"}},
        ReplyCase{"time morning", {"Time: day 2, 07:00"}},
        ReplyCase{"time evening", {"Time: day 1, 18:00"}},
        ReplyCase{"time 23:59", {"Time: day 1, 23:59"}},
        ReplyCase{"time 24:00", {TimeInvalid}},
        ReplyCase{"time 7:60", {TimeInvalid}},
        ReplyCase{"time 7", {TimeInvalid}},
        ReplyCase{"time -1:00", {TimeInvalid}},
        ReplyCase{"time 99999999999:00", {TimeInvalid}},
        ReplyCase{"time dawn", {TimeInvalid}},
        ReplyCase{"timelapse", {"Time-lapse: x1 (a day lasts 1200.0 s at speed 0)", LapseUsage}},
        ReplyCase{"timelapse 1000", {"Time-lapse: x1000 (a day lasts 1.2 s at speed 0)"}},
        ReplyCase{"timelapse 2.5", {"Time-lapse: x2.5 (a day lasts 480.0 s at speed 0)"}},
        ReplyCase{"timelapse 1001", {LapseInvalid}},
        ReplyCase{"timelapse 0", {LapseInvalid}},
        ReplyCase{"timelapse nan", {LapseInvalid}},
        ReplyCase{"timelapse 5x", {LapseInvalid}}));

// A wrong number of words or an unknown last word prints the usage, while an unknown kind in a
// well-formed line gets the placing message. Removing where nothing stands is no error and reports
// 0.
INSTANTIATE_TEST_SUITE_P(
    CellsAndAnimals, SimReplies,
    ::testing::Values(ReplyCase{"info -1 5", {"no information"}},
                      ReplyCase{"info 5 9999", {"no information"}},
                      ReplyCase{"animal", {AnimalUsage}},
                      ReplyCase{"animal remove 1", {AnimalUsage}},
                      ReplyCase{"animal fox 0 1 1 twin", {AnimalUsage}},
                      ReplyCase{"animal fox 0 1 1 single extra", {AnimalUsage}},
                      ReplyCase{"animal kill 1 1", {AnimalUsage}},
                      ReplyCase{"animal cat 0 1 1", {CouldNotPlace}},
                      ReplyCase{"animal remove 1 1", {"Removed 0 animals"}}));

// What the accepted and refused values leave in the tunables.
struct TunableCase {
    const char* line;
    float* value;
    float expected;
};

TEST_F(SimWorld, RatesChangeOnlyWhenAccepted) {
    // The rows run in order on one world and build on each other: source 0.5 is accepted, then
    // source 2 is refused and must leave 0.5. The bare pump at the end only reads.
    const TunableCase cases[] = {
        {"source 0.5", &sourceRate, 0.5f},   {"source 2", &sourceRate, 0.5f},    {"source 0", &sourceRate, 0.0f},
        {"heat 0.3", &heatRate, 0.3f},       {"heat 0.9", &heatRate, 0.3f},      {"plant 0.25", &plantUptakeRate, 0.25f},
        {"plant -1", &plantUptakeRate, 0.25f}, {"pump 5", &pumpRate, 5.0f},      {"pump 5.01", &pumpRate, 5.0f},
        {"pump", &pumpRate, 5.0f},
    };
    for (const TunableCase& c : cases) {
        reply(parser, c.line);
        EXPECT_EQ(*c.value, c.expected) << c.line;
    }
}

TEST_F(SimWorld, SpeedLevelFollowsValidLevelsOnly) {
    const struct {
        const char* line;
        int level;
    } cases[] = {{"speed 2", 2}, {"speed 5", 2}, {"speed 1x", 1}, {"speed -1", 1}, {"speed 0", 0}, {"speed", 0}};
    // The level carries over from row to row: speed 5 must leave the 2 set before it, and speed -1
    // the 1 that came from 1x.
    for (const auto& c : cases) {
        reply(parser, c.line);
        EXPECT_EQ(waterSpeedLevel.load(), c.level) << c.line;
    }
}

TEST_F(SimWorld, SeasonMovesTheYearAndCountsASetBack) {
    WaterCA& ca = *world.ca;
    reply(parser, "season autumn");
    // Autumn begins halfway through a year of 1200000. The world started at 10%, which is 120000,
    // so this is a step forward and the year stays 1.
    EXPECT_DOUBLE_EQ(ca.timeOfYear.load(), 600000.0);
    EXPECT_EQ(ca.publishedYear.load(), 1);
    reply(parser, "season 99.5");
    EXPECT_DOUBLE_EQ(ca.timeOfYear.load(), 0.995 * 1200000.0);
    EXPECT_EQ(ca.publishedYear.load(), 1);
    // Back to the start of the year: the next year begins.
    reply(parser, "season spring");
    // Going from 1194000 to 0 makes the position in the year smaller, and that is what raises the
    // year to 2.
    EXPECT_DOUBLE_EQ(ca.timeOfYear.load(), 0.0);
    EXPECT_EQ(ca.publishedYear.load(), 2);
    // A refused value leaves the year alone.
    reply(parser, "season 100");
    EXPECT_DOUBLE_EQ(ca.timeOfYear.load(), 0.0);
    EXPECT_EQ(ca.publishedYear.load(), 2);
}

TEST_F(SimWorld, InfoAndProbePrintTheSimulationsTexts) {
    WaterCA& ca = *world.ca;
    std::fill(ca.soilIndex.begin(), ca.soilIndex.end(), -1);  // no earth anywhere
    reply(parser, "season 37.5");
    reply(parser, "time 15:00");
    world.put(5, 1, 0.5f);
    // Cell 5/1 lies in chunk 0, and the info text takes its word "aktiv" from this state.
    ca.chunkState[0] = 1;
    EXPECT_EQ(reply(parser, "info 5 1"), (Lines{"Zelle: Wasser 0.5000, Chunk aktiv", "Sauerstoff: 100 % der Sättigung",
                                               "Wetter: 24.0 °C Lufttemperatur"}));
    EXPECT_EQ(reply(parser, "info 64 1"), Lines{"no information"});
    // The range starts at row -3, but only the rows from 0 on are printed. A range that ends
    // before it starts, as in 5 2 1, prints nothing.
    EXPECT_EQ(reply(parser, "probe 5 -3 2"),
              (Lines{"y=0 g=0 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000",
                     "y=1 g=0 m=0.5000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000",
                     "y=2 g=0 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000"}));
    EXPECT_EQ(reply(parser, "probe 5 2 1"), Lines{});
    // With column -4 the reply is the largest cell mass instead of a column. A tile is 8 cells
    // wide, so 5 / 8 and 1 / 8 give tile 0/0.
    EXPECT_EQ(reply(parser, "probe -4 0 0"), Lines{"max mass 0.5000 at 5/1 (tile 0/0)"});
}

TEST_F(SimWorld, TimeJumpsForwardToTheTimeOfDay) {
    WaterCA& ca = *world.ca;
    reply(parser, "time 7:05");
    // 08:00 of day 1 to 07:05 of day 2.
    EXPECT_NEAR(ca.publishedTime.load(), 120000.0 + 425.0 / 1440.0 * 120000.0, 1e-6);
    reply(parser, "time 24:00");
    EXPECT_NEAR(ca.publishedTime.load(), 120000.0 + 425.0 / 1440.0 * 120000.0, 1e-6);
    reply(parser, "time noon");
    EXPECT_NEAR(ca.publishedTime.load(), 180000.0, 1e-6);
    // The year does not move with the time of day.
    EXPECT_DOUBLE_EQ(ca.timeOfYear.load(), 120000.0);
}

TEST_F(SimWorld, TimeLapseKeepsTheFactorOnRefusal) {
    WaterCA& ca = *world.ca;
    reply(parser, "timelapse 1000");
    EXPECT_EQ(ca.timeLapseFactor.load(), 1000.0);
    // The factor stands at the upper limit, so a refusal that fell back to 1 would show at once.
    for (const char* line : {"timelapse 0", "timelapse 1001", "timelapse nan", "timelapse 5x", "timelapse inf"}) {
        reply(parser, line);
        EXPECT_EQ(ca.timeLapseFactor.load(), 1000.0) << line;
    }
    EXPECT_EQ(reply(parser, "timelapse"), (Lines{"Time-lapse: x1000 (a day lasts 1.2 s at speed 0)", LapseUsage}));
}

// Against the recording double: what exactly reaches the simulation.
class SimCalls : public ::testing::Test {
protected:
    // The guard gets no map, so the commands tested here have to work without one.
    SimCalls() : guard(&fake, nullptr) {}
    FakeCA fake;
    GlobalsGuard guard;
    CmdParser parser{false};
};

TEST_F(SimCalls, AnimalsArePlacedAtTheTileCentre) {
    // Tiles become cells by tile * 8 + 4: 10 gives 84, 20 gives 164 and -1 gives -4. Tile
    // 2147483647 would overflow, so its position is held at 2147483647. The kinds count from bird
    // = 0 to fox = 5 in the order of the usage line. The last number comes from the optional word:
    // 2 without one, 1 for single, -1 for male, -2 for female.
    const struct {
        const char* line;
        PlaceCall call;
    } cases[] = {
        {"animal fox 0 10 20", {5, 0, 84, 164, 2}},
        {"animal bird 3 1 2 single", {0, 3, 12, 20, 1}},
        {"animal hare 2 0 0 male", {3, 2, 4, 4, -1}},
        {"animal deer 1 -1 0 female", {4, 1, -4, 4, -2}},
        {"animal fish 1x 2 3", {1, 1, 20, 28, 2}},
        {"animal mouse 0 2147483647 0", {2, 0, 2147483647, 4, 2}},
    };
    fake.placeResult = 2;
    for (const auto& c : cases) {
        fake.placeCalls.clear();
        EXPECT_EQ(reply(parser, c.line), Lines{"Placed 2 animals"}) << c.line;
        // Stops the test when no call was recorded; the next line would otherwise read from an
        // empty vector.
        ASSERT_EQ(fake.placeCalls.size(), 1u) << c.line;
        EXPECT_EQ(fake.placeCalls[0], c.call) << c.line;
    }
}

TEST_F(SimCalls, NothingPlacedOrUnknownKindCannotPlace) {
    fake.placeResult = 0;
    EXPECT_EQ(reply(parser, "animal deer 0 3 3"), Lines{CouldNotPlace});
    EXPECT_EQ(fake.placeCalls.size(), 1u);
    // With 2 ready to be returned, the message can no longer come from an empty placement: the
    // kind itself is refused. Kinds are lower case, so Fox is as unknown as cat.
    fake.placeResult = 2;
    EXPECT_EQ(reply(parser, "animal cat 0 3 3"), Lines{CouldNotPlace});
    EXPECT_EQ(reply(parser, "animal Fox 0 3 3"), Lines{CouldNotPlace});
    // The unknown kinds never reach the simulation.
    EXPECT_EQ(fake.placeCalls.size(), 1u);
}

TEST_F(SimCalls, AnimalsAreRemovedAroundTheTileCentre) {
    fake.removeResult = 3;
    EXPECT_EQ(reply(parser, "animal remove 10 20"), Lines{"Removed 3 animals"});
    ASSERT_EQ(fake.removeCalls.size(), 1u);
    EXPECT_EQ(fake.removeCalls[0], (RemoveCall{84, 164, 8}));
}

TEST_F(SimCalls, AnimalsReportSwitchesImmigrationFirst) {
    fake.animalText = "Tiere: 2\nVoegel: 1\n";
    // The printed report is the same for all rows; what differs is the calls that reach the
    // simulation. on is passed as true, off and yes as false, and without a third word nothing is
    // switched. list counts only when it is the last of two words.
    const struct {
        const char* line;
        std::vector<bool> immigration;
        bool list;
    } cases[] = {
        {"animals", {}, false},
        {"animals list", {}, true},
        {"animals list all", {}, false},
        {"animals immigration off", {false}, false},
        {"animals immigration on", {true}, false},
        {"animals immigration yes", {false}, false},
        {"animals immigration", {}, false},
    };
    for (const auto& c : cases) {
        fake.immigrationCalls.clear();
        fake.animalStatsCalls.clear();
        EXPECT_EQ(reply(parser, c.line), (Lines{"Tiere: 2", "Voegel: 1"})) << c.line;
        EXPECT_EQ(fake.immigrationCalls, c.immigration) << c.line;
        EXPECT_EQ(fake.animalStatsCalls, std::vector<bool>{c.list}) << c.line;
    }
}

TEST_F(SimCalls, DirtAndTempGetEveryWordAndPrintTheirText) {
    // The empty line in the middle must be kept, and third must not get lost for want of a final
    // line break. In the other text the final break must not add an empty line.
    fake.dirtText = "first\n\nthird";
    fake.tempText = "only\n";
    EXPECT_EQ(reply(parser, "dirt add mud 1 2 0.5"), (Lines{"first", "", "third"}));
    ASSERT_EQ(fake.dirtCalls.size(), 1u);
    EXPECT_EQ(fake.dirtCalls[0], (std::vector<std::string>{"dirt", "add", "mud", "1", "2", "0.5"}));
    EXPECT_EQ(reply(parser, "temp"), Lines{"only"});
    ASSERT_EQ(fake.tempCalls.size(), 1u);
    EXPECT_EQ(fake.tempCalls[0], std::vector<std::string>{"temp"});
    fake.dirtText.clear();
    EXPECT_EQ(reply(parser, "dirt clear"), Lines{});
}

TEST_F(SimCalls, InfoAndProbePassTheNumbersAsTheyStand) {
    fake.cellText = "Zelle 3/4\nWasser: 0.5\n";
    EXPECT_EQ(reply(parser, "info 3 4"), (Lines{"Zelle 3/4", "Wasser: 0.5"}));
    EXPECT_EQ(fake.cellCalls, (std::vector<CellCall>{{3, 4}}));
    fake.cellInfoOk = false;
    // cellText still holds the earlier text, which must not be printed when the call reports
    // failure. 7x is passed on as 7.
    EXPECT_EQ(reply(parser, "info 7x 8"), Lines{"no information"});
    EXPECT_EQ(fake.cellCalls.back(), (CellCall{7, 8}));

    fake.dumpText = "a\nb\n";
    EXPECT_EQ(reply(parser, "probe 1 -2 3x"), (Lines{"a", "b"}));
    // Row -2 arrives unchanged: the command does not limit the range to the world but leaves that
    // to the simulation.
    EXPECT_EQ(fake.dumpCalls, (std::vector<DumpCall>{{1, -2, 3}}));
}

TEST_F(SimCalls, CalendarCommandsSetWhatTheyName) {
    reply(parser, "season summer");
    reply(parser, "season 37.5");
    reply(parser, "time evening");
    reply(parser, "time 0:00");
    reply(parser, "timelapse 20");
    // Summer begins at a quarter of the year, 37.5% is 0.375 and evening is 18 / 24 = 0.75. These
    // fractions are exact in binary, so the doubles can be compared for equality.
    EXPECT_EQ(fake.seasonCalls, (std::vector<double>{0.25, 0.375}));
    EXPECT_EQ(fake.timeOfDayCalls, (std::vector<double>{0.75, 0.0}));
    EXPECT_EQ(fake.timeLapseCalls, std::vector<double>{20.0});
}

TEST_F(SimCalls, ASimulationWithoutClockSaysSoAndChangesNothing) {
    fake.hasClock = false;
    // Each command is tried bare and with a valid value, because the missing clock has to be
    // noticed before a value is passed on.
    const ReplyCase cases[] = {
        {"season", {"Active water-CA has no seasons"}},
        {"season autumn", {"Active water-CA has no seasons"}},
        {"time", {"Active water-CA has no clock"}},
        {"time noon", {"Active water-CA has no clock"}},
        {"timelapse", {"Active water-CA has no time-lapse"}},
        {"timelapse 5", {"Active water-CA has no time-lapse"}},
    };
    for (const ReplyCase& c : cases) EXPECT_EQ(reply(parser, c.line), c.expected) << c.line;
    EXPECT_TRUE(fake.seasonCalls.empty());
    EXPECT_TRUE(fake.timeOfDayCalls.empty());
    EXPECT_TRUE(fake.timeLapseCalls.empty());
}

TEST_F(SimCalls, CurrentValuesUseTheSimulationsClock) {
    fake.yearFractionValue = 2.625;  // the fractional part counts
    // Four full days plus 90000 of 120000 is three quarters through day 5, which is 18:00; days
    // count from 1.
    fake.simTimeValue = 4 * 120000.0 + 90000.0;
    fake.timeLapseValue = 50.0;
    EXPECT_EQ(reply(parser, "season"), (Lines{"Season: autumn (62% of the year)", SeasonUsage}));
    EXPECT_EQ(reply(parser, "time"), (Lines{"Time: day 5, 18:00 (a day lasts 20 min at speed 0)", TimeUsage}));
    EXPECT_EQ(reply(parser, "timelapse"), (Lines{"Time-lapse: x50 (a day lasts 24.0 s at speed 0)", LapseUsage}));
}

}  // namespace
