/*
 * Feeds sequences of water and dirt balances to the watchdog and compares the warning line, or the
 * silence, after each check. The watchdog remembers earlier balances, so a result depends on the
 * checks before it: the first takes references, later ones are judged by the change since. The
 * table drives checkBooks with ready-made differences, other tests use check, which derives the
 * water difference from the stores. The last test runs CheckWaterBalance on the real simulation
 * through the global watchdog and theCA, and reads its log line from standard output.
 */
#include "CaseName.h"
#include "BalanceWatchdog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "FennrowEngine.h"
#include "WaterCA.h"

namespace {

// NaN is unequal even to itself, so the cases expect it through the text of the line, not through
// a numeric comparison.
const double nan = std::numeric_limits<double>::quiet_NaN();

// One check of a sequence: the books and the line expected (empty: none).
struct Check {
    // A value that differs from the previous check's makes the watchdog take new references
    // instead of comparing.
    double baseline;
    // Baseline minus stored water, so a rise means water was lost and a fall means water was
    // created.
    double unexplained;
    // Indexed by kind: 0 mud, 1 organic, 2 nutrient, 3 algae.
    double dirt[4];
    std::string line;
};

// Runs a sequence against a fresh watchdog; returns the lines written
// (empty for a check that reported nothing).
std::vector<std::string> runChecks(BalanceWatchdog& dog, const std::vector<Check>& checks) {
    std::vector<std::string> lines;
    for (const Check& c : checks) {
        // Filled beforehand so that a warning returned without a written line shows up as this
        // word and not as an empty text, which would pass for silence.
        char text[BalanceWatchdog::textBytes] = "untouched";
        const bool quiet = dog.checkBooks(c.baseline, c.unexplained, c.dirt, text, sizeof text);
        // True means nothing to report; the buffer is ignored then.
        lines.push_back(quiet ? std::string() : std::string(text));
    }
    return lines;
}

struct Sequence {
    const char* name;
    std::vector<Check> checks;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const Sequence& c, std::ostream* os) { printCaseName(c.name, os); }

class WatchdogSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(WatchdogSequence, WritesExactlyTheExpectedLines) {
    // A new watchdog for each sequence, because its references and its memory of what was already
    // reported would otherwise leak into the next case.
    BalanceWatchdog dog;
    const Sequence& s = GetParam();
    const std::vector<std::string> lines = runChecks(dog, s.checks);
    int expectedWarnings = 0;
    for (std::size_t i = 0; i < s.checks.size(); ++i) {
        EXPECT_EQ(lines[i], s.checks[i].line) << s.name << ", check " << i;
        if (!s.checks[i].line.empty()) ++expectedWarnings;
    }
    // The reference-taking first check and the quiet ones count as checks too.
    EXPECT_EQ(dog.checks.load(), static_cast<int>(s.checks.size())) << s.name;
    EXPECT_EQ(dog.warnings.load(), expectedWarnings) << s.name;
}

const std::string lost = "Water balance changed by 0.500 since the last check (unexplained now 0.500, water lost)";

// A change must exceed 0.1 to be reported: 0 to 0.1 is quiet, 0.1 to 0.2000001 is not, although it
// prints as 0.100. Steps of 0.05 stay below that, so the separate drift limit of 1.0 catches them,
// at 1.05 and not at 1.00. A jump from 0.9 to 1.5 gives the change line and also uses up the drift
// report, so 1.52 is quiet. One check writes at most one line: a dirt change hidden behind a water
// line is lost, but a hidden NaN is reported at the next check.
INSTANTIATE_TEST_SUITE_P(
    Books, WatchdogSequence,
    ::testing::Values(
        Sequence{"first check only takes references, whatever the balance",
                 {{0, 500.0, {3, 3, 3, 3}, ""}, {0, 500.0, {3, 3, 3, 3}, ""}}},
        Sequence{"a loss above the limit",
                 {{0, 0.0, {}, ""}, {0, 0.5, {}, lost}, {0, 0.5, {}, ""}}},
        Sequence{"water created",
                 {{0, 0.0, {}, ""},
                  {0, -0.25, {},
                   "Water balance changed by -0.250 since the last check (unexplained now -0.250, water created)"}}},
        Sequence{"a change of exactly the limit is quiet, just above it is not",
                 {{0, 0.0, {}, ""},
                  {0, 0.1, {}, ""},
                  {0, 0.2000001, {},
                   "Water balance changed by 0.100 since the last check (unexplained now 0.200, water lost)"}}},
        Sequence{"a baseline reset takes new references",
                 {{0, 0.0, {}, ""}, {7, 0.9, {0.5, 0, 0, 0}, ""}, {7, 0.9, {0.5, 0, 0, 0}, ""},
                  {7, 1.4, {}, "Water balance changed by 0.500 since the last check (unexplained now 1.400, water lost)"}}},
        Sequence{"a slow drift is reported once, when it passes the limit",
                 {{0, 0.50, {}, ""}, {0, 0.55, {}, ""}, {0, 0.60, {}, ""}, {0, 0.65, {}, ""}, {0, 0.70, {}, ""},
                  {0, 0.75, {}, ""}, {0, 0.80, {}, ""}, {0, 0.85, {}, ""}, {0, 0.90, {}, ""}, {0, 0.95, {}, ""},
                  {0, 1.00, {}, ""}, {0, 1.05, {}, "Water balance drifted to 1.050 (limit 1.0)"},
                  {0, 1.10, {}, ""}, {0, 1.15, {}, ""}}},
        Sequence{"a drift is reported again only after it came back within the limit",
                 {{0, 0.95, {}, ""}, {0, 1.02, {}, "Water balance drifted to 1.020 (limit 1.0)"}, {0, 1.04, {}, ""},
                  {0, 0.98, {}, ""}, {0, 1.01, {}, "Water balance drifted to 1.010 (limit 1.0)"}}},
        Sequence{"a drift that starts above the limit is not reported",
                 {{0, 1.5, {}, ""}, {0, 1.55, {}, ""}}},
        Sequence{"a jump over the drift limit gives the change line, not a second drift line",
                 {{0, 0.9, {}, ""},
                  {0, 1.5, {}, "Water balance changed by 0.600 since the last check (unexplained now 1.500, water lost)"},
                  {0, 1.52, {}, ""}}},
        Sequence{"a dirt change",
                 {{0, 0, {}, ""},
                  {0, 0, {0, 0.25, 0, 0},
                   "Dirt balance (organic) changed by 0.250000 since the last check (unexplained now 0.250000)"},
                  {0, 0, {0, 0.25, 0, 0}, ""}}},
        Sequence{"a dirt change of exactly the limit is quiet",
                 {{0, 0, {0, 0, 0, 0}, ""}, {0, 0, {0, 0, 0, 0.000001}, ""}}},
        Sequence{"water and dirt at once: only the water line, the dirt reference still moves",
                 {{0, 0, {}, ""}, {0, 0.5, {0, 0, 2, 0}, lost}, {0, 0.5, {0, 0, 2, 0}, ""}}},
        Sequence{"two dirt kinds at once: only the lower kind",
                 {{0, 0, {}, ""},
                  {0, 0, {0, 0, -0.5, 0.5},
                   "Dirt balance (nutrient) changed by -0.500000 since the last check (unexplained now -0.500000)"},
                  {0, 0, {0, 0, -0.5, 0.5}, ""}}},
        Sequence{"water turning into NaN is reported once, and again after it recovered",
                 {{0, 0, {}, ""},
                  {0, nan, {}, "Water balance is not a number (unexplained nan)"},
                  {0, nan, {}, ""},
                  {0, 0, {}, ""},
                  {0, nan, {}, "Water balance is not a number (unexplained nan)"}}},
        Sequence{"dirt turning into NaN is reported with its kind",
                 {{0, 0, {}, ""},
                  {0, 0, {0, 0, 0, nan}, "Dirt balance (algae) is not a number (unexplained nan)"},
                  {0, 0, {0, 0, 0, nan}, ""}}},
        Sequence{"a NaN crowded out by a change line is reported at the next check",
                 {{0, 0, {}, ""},
                  {0, 0.5, {nan, 0, 0, 0}, lost},
                  {0, 0.5, {nan, 0, 0, 0}, "Dirt balance (mud) is not a number (unexplained nan)"}}},
        Sequence{"a baseline that is not a number always takes references",
                 {{nan, 0, {}, ""}, {nan, 5.0, {}, ""}, {nan, nan, {}, ""}}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return "case" + std::to_string(info.index); });

// Every one of the eleven stores counts against the baseline.
TEST(BalanceWatchdog, EveryStoreIsSubtractedFromTheBaseline) {
    // Pointers to members let one loop test the stores one by one, so a store left out of the sum
    // is named by its index.
    double WaterStats::*const stores[] = {
        &WaterStats::cellWater,  &WaterStats::reservoirValue, &WaterStats::cloudWater, &WaterStats::dropWater,
        &WaterStats::hoseWater,  &WaterStats::plantWater,     &WaterStats::soilWater,  &WaterStats::fungusWater,
        &WaterStats::snowWater,  &WaterStats::iceWater,       &WaterStats::animalWater};
    for (std::size_t i = 0; i < std::size(stores); ++i) {
        BalanceWatchdog dog;
        WaterStats stats;
        stats.baseline = 10.0;
        // Equal to the baseline, so the difference starts at 0 as long as the other stores default
        // to 0.
        stats.*stores[i] = 10.0;
        char text[BalanceWatchdog::textBytes] = "";
        EXPECT_TRUE(dog.check(stats, text, sizeof text));
        // 10 minus 10.5 is -0.5: more water than the baseline accounts for, hence "created".
        stats.*stores[i] = 10.5;  // water appeared in this store
        EXPECT_FALSE(dog.check(stats, text, sizeof text)) << "store " << i;
        EXPECT_STREQ(text,
                     "Water balance changed by -0.500 since the last check (unexplained now -0.500, water created)")
            << "store " << i;
    }
}

TEST(BalanceWatchdog, SubtractsInTheConsolesOrder) {
    // Large stores whose rounding depends on the order of the subtractions.
    WaterStats stats;
    // Doubles near 1e16 lie 2 apart. In turn: 1e16 - 1e16 = 0, - 1 = -1, + 1 = 0, - 0.75 = -0.75.
    // Adding the stores first would round 1, -1 and 0.75 away and leave 0.
    stats.baseline = 1e16;
    stats.cellWater = 1e16;
    stats.reservoirValue = 1.0;
    stats.cloudWater = -1.0;
    stats.animalWater = 0.75;
    // Baseline first minus each store in turn gives exactly -0.75; summing the
    // stores first loses the small ones against 1e16.
    BalanceWatchdog dog;
    char text[BalanceWatchdog::textBytes] = "";
    ASSERT_TRUE(dog.check(stats, text, sizeof text));
    // Compared exactly, since a tolerance could hide a changed order; these steps have no rounding
    // error.
    EXPECT_EQ(dog.lastUnexplained, -0.75);
}

TEST(BalanceWatchdog, LineIsCutToTheBuffer) {
    BalanceWatchdog dog;
    const double dirt[4] = {};
    // Room for 15 characters and the closing zero, which is where the expected text ends.
    char text[16];
    ASSERT_TRUE(dog.checkBooks(0, 0, dirt, text, sizeof text));
    ASSERT_FALSE(dog.checkBooks(0, 0.5, dirt, text, sizeof text));
    EXPECT_STREQ(text, "Water balance c");
    // No buffer: the warning still counts.
    EXPECT_FALSE(dog.checkBooks(0, 1.0, dirt, nullptr, 0));
    EXPECT_EQ(dog.warnings.load(), 2);
}

// The water thread's check against the real simulation: the first check only
// takes references, water that appears from nowhere gives one error line that
// names the check's source location.
TEST(BalanceWatchdog, CheckWaterBalanceLogsOneErrorLine) {
    WaterCA* sim = engineSimulation();
    // CheckWaterBalance works on the global theCA, so the test points it at the engine's
    // simulation and puts the old pointer back before the expectations run.
    CA* const before = theCA;
    theCA = sim;
    // The global watchdog may have counted checks before this test, so the expectations below use
    // differences from these values.
    const int checks = balanceWatchdog.checks.load();
    const int warnings = balanceWatchdog.warnings.load();

    // Taken before any water is added, so the expected remainder can be calculated independently
    // of the watchdog.
    WaterStats start{};
    ASSERT_TRUE(sim->waterStatistics(&start));
    testing::internal::CaptureStdout();
    CheckWaterBalance();
    const std::string first = testing::internal::GetCapturedStdout();
    // The reservoir is one of the subtracted stores, so 5 more in it lowers the unexplained water
    // by 5 and the line reads "changed by -5.000".
    sim->addToReservoir(5.0);  // no baseline moves with it
    testing::internal::CaptureStdout();
    CheckWaterBalance();
    const std::string second = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    CheckWaterBalance();  // nothing changed since
    const std::string third = testing::internal::GetCapturedStdout();
    // Takes the added water out again, because the simulation comes from the engine and outlives
    // this test.
    sim->addToReservoir(-5.0);
    theCA = before;

    EXPECT_EQ(first, "");
    EXPECT_EQ(third, "");
    char now[64];
    // Formatted with the same three decimals as the log line; its dots are escaped below so that
    // they match only dots in the pattern.
    std::snprintf(now, sizeof now, "%.3f", start.unexplainedWater() - 5.0);
    const std::regex line("\\d{4}\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} src/FennrowEngine\\.cpp:\\d+: "
                          "CheckWaterBalance error: WATER-WATCHDOG: Water balance changed by -5\\.000 since the "
                          "last check \\(unexplained now " +
                          std::regex_replace(std::string(now), std::regex("\\."), "\\.") + ", water created\\)\n");
    // The whole output must match, so a second line or any extra text fails the test as well.
    EXPECT_TRUE(std::regex_match(second, line)) << second;
    EXPECT_EQ(balanceWatchdog.checks.load(), checks + 3);
    EXPECT_EQ(balanceWatchdog.warnings.load(), warnings + 1);
}

}  // namespace
