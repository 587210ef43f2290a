/*
 * Checks the climate clock in two layers: the temperature that a world reports for its clock, and
 * the free functions of day and year fractions behind it. The world tests set or change the clock
 * and compare airTemperature() exactly with expectedAir(), which spells the formula out again;
 * rounded literals beside it would expose an error shared by both. The function tests use tables
 * of points, and crossing tests that bracket the moment a curve passes a level. Day fractions peak
 * in light at 0.5, and year fractions peak in warmth at 0.375.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "WaterTestWorld.h"
#include "climate/DayCycle.h"

namespace {

using climate::dayFraction;
using climate::daylight;  // hides the one of <time.h>
using climate::growingSeason;
using climate::seasonalAirTemperature;
using climate::seasonFactor;
using climate::TwoPi;

// The air temperature written out from its definition, for a clock reading.
double expectedAir(double t, double timeOfYear) {
    // fmod keeps the sign of t, so a negative time needs the next line: -45000 gives -0.375, then
    // 0.625, which is 15:00.
    double d = std::fmod(t / 120000.0, 1.0);
    if (d < 0.0) d += 1.0;
    const double y = timeOfYear / 1200000.0;
    // The callers compare with EXPECT_EQ, so the order of the terms matters: floating-point sums
    // in another order can differ in the last bit. The extremes are 7 + 13 + 4 = 24 and 7 - 13 - 4
    // = -10.
    return 13.0 * std::cos((y - 0.375) * TwoPi) + 7.0 + 4.0 * std::cos((d - 0.625) * TwoPi);
}

void setClock(WaterCA& ca, double t, double timeOfYear) {
    ca.simulationTime = t;
    ca.timeOfYear.store(timeOfYear);
}

TEST(DayCycle, AirTemperatureFollowsTheClock) {
    TestWorld w;
    // The start clock: 08:00 of day 1, a tenth into the year.
    EXPECT_EQ(w.ca->airTemperature(), expectedAir(40000.0, 120000.0));
    // Day fraction 1/3 and year fraction 0.1 give 7 - 2.03 - 1.04 = 3.93.
    EXPECT_NEAR(w.ca->airTemperature(), 3.93, 0.005);
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_EQ(s.airTemperature, w.ca->airTemperature());

    const struct {
        double t, timeOfYear, near;
    } cases[] = {
        {75000.0, 450000.0, 24.0},            // 15:00 in midsummer: the warmest
        {15000.0, 1050000.0, -10.0},          // 03:00 in midwinter: the coldest
        {120000.0 * 7 + 75000.0, 0.0, 1.81},  // a later day, the start of the year
        {-45000.0, 450000.0, 24.0},           // a negative time still finds 15:00
    };
    for (const auto& c : cases) {
        setClock(*w.ca, c.t, c.timeOfYear);
        EXPECT_EQ(w.ca->airTemperature(), expectedAir(c.t, c.timeOfYear)) << c.t << " " << c.timeOfYear;
        EXPECT_NEAR(w.ca->airTemperature(), c.near, 0.01) << c.t << " " << c.timeOfYear;
    }
}

TEST(DayCycle, ConsoleClockChangesTakeEffectAtOnce) {
    TestWorld w;
    const double before = w.ca->airTemperature();
    w.ca->setSeason(0.875);
    EXPECT_EQ(w.ca->airTemperature(), expectedAir(w.ca->simulationTime, 1050000.0));
    // The season term alone falls from about -2.03 to -13, nearly 11 degrees, while the time of
    // day stays.
    EXPECT_LT(w.ca->airTemperature(), before - 10.0);
    w.ca->setTimeOfDay(0.625);
    EXPECT_EQ(w.ca->airTemperature(), expectedAir(w.ca->simulationTime, 1050000.0));
    w.ca->clear();
    EXPECT_EQ(w.ca->airTemperature(), before);
}

// Exact equality is possible because both sides round the same quotient once. For -120000 the
// result may be a negative zero, which compares equal to 0.0.
TEST(DayCycle, DayFraction) {
    const struct {
        double t, d;
    } cases[] = {
        {0.0, 0.0},       {40000.0, 1.0 / 3.0}, {60000.0, 0.5},
        {90000.0, 0.75},  {120000.0, 0.0},      {120000.0 * 5 + 15000.0, 0.125},
        {-30000.0, 0.75}, {-120000.0, 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(dayFraction(c.t), c.d) << c.t;
}

// The bounds need their own test in daylight(): at 0.75 the sine of pi in doubles is about
// 1.2e-16, not the exact 0 expected here.
TEST(DayCycle, DaylightIsZeroAtAndOutsideTheBounds) {
    const struct {
        double d, light;
    } cases[] = {{0.0, 0.0}, {0.2, 0.0}, {0.25, 0.0}, {0.5, 1.0}, {0.75, 0.0}, {0.9, 0.0}};
    for (const auto& c : cases) EXPECT_EQ(daylight(c.d), c.light) << c.d;
    EXPECT_GT(daylight(0.2500001), 0.0);
    EXPECT_GT(daylight(0.7499999), 0.0);
    EXPECT_EQ(daylight(0.375), std::sin((0.375 - 0.25) * TwoPi));
    for (int i = 0; i < 1000; ++i) {
        const double v = daylight(i / 1000.0);
        EXPECT_GE(v, 0.0);
        EXPECT_LE(v, 1.0);
    }
}

// At 0.625 the cosine is zero but for rounding, so the factor and the temperature show their
// middle values, 1.0 and 7.
TEST(DayCycle, SeasonalFactorsPeakInSummerAndBottomInWinter) {
    const struct {
        double y, factor, air, growing;
    } cases[] = {{0.375, 1.6, 20.0, 1.0}, {0.875, 0.4, -6.0, 0.0}, {0.625, 1.0, 7.0, 0.35}};
    for (const auto& c : cases) {
        EXPECT_NEAR(seasonFactor(c.y), c.factor, 1e-12) << c.y;
        EXPECT_NEAR(seasonalAirTemperature(c.y), c.air, 1e-12) << c.y;
        EXPECT_NEAR(growingSeason(c.y), c.growing, 1e-12) << c.y;
    }
    // Phase subtracted first, then scaled by 2pi.
    EXPECT_EQ(seasonFactor(0.1), 1.0 + 0.6 * std::cos((0.1 - 0.375) * TwoPi));
    EXPECT_EQ(seasonalAirTemperature(0.1), 7.0 + 13.0 * std::cos((0.1 - 0.375) * TwoPi));
}

// Each crossing lies between lo and hi: below the level at one end, at or above it at the other.
struct Crossing {
    double lo, hi, level;
    // True when the curve climbs through the level between lo and hi, false when it falls through
    // it.
    bool risingAtHi;
};

void expectCrossing(double (*f)(double), const Crossing& c, const char* name) {
    if (c.risingAtHi) {
        EXPECT_LT(f(c.lo), c.level) << name << " at " << c.lo;
        EXPECT_GE(f(c.hi), c.level) << name << " at " << c.hi;
    } else {
        EXPECT_GE(f(c.lo), c.level) << name << " at " << c.lo;
        EXPECT_LT(f(c.hi), c.level) << name << " at " << c.hi;
    }
}

// The curve mirrors around 0.375, so the zero between 0.034 and 0.035 returns between 0.715 and
// 0.716.
TEST(DayCycle, SeasonalAirTemperatureIsBelowZeroInLateAutumnAndWinter) {
    const Crossing crossings[] = {{0.0340, 0.0350, 0.0, true}, {0.7150, 0.7160, 0.0, false}};
    for (const auto& c : crossings) expectCrossing(seasonalAirTemperature, c, "seasonalAirTemperature");
    for (double y : {0.0, 0.02, 0.72, 0.8, 0.875, 0.99}) EXPECT_LT(seasonalAirTemperature(y), 0.0) << y;
    for (double y : {0.04, 0.2, 0.5, 0.7}) EXPECT_GT(seasonalAirTemperature(y), 0.0) << y;
}

// The level 1e-300 stands for "more than zero": with a level of 0 the clamped winter value would
// already count as at or above it.
TEST(DayCycle, GrowingSeasonLevels) {
    const Crossing crossings[] = {
        {0.2530, 0.2540, 1.0, true},    {0.4960, 0.4970, 1.0, false},     // full season
        {0.0800, 0.0805, 0.1, true},    {0.6695, 0.6700, 0.1, false},     // plankton and fish threshold
        {0.0610, 0.0620, 1e-300, true}, {0.6880, 0.6890, 1e-300, false},  // 0, then just above
    };
    for (const auto& c : crossings) expectCrossing(growingSeason, c, "growingSeason");
    // Clamped: exactly 1 inside the full season, exactly 0 in winter.
    for (double y : {0.26, 0.375, 0.49}) EXPECT_EQ(growingSeason(y), 1.0) << y;
    for (double y : {0.0, 0.06, 0.69, 0.875, 0.99}) EXPECT_EQ(growingSeason(y), 0.0) << y;
}

}  // namespace
