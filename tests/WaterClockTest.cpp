/*
 * Checks the automaton's clock, which keeps a running time, a position within the year and a year
 * number. Ticks move time and year position together by the time lapse, while the setters for
 * season and time of day move one without the other. Neither running time nor year number goes
 * backwards when a setter is called. At the ends of their ranges both stand still, and the saved
 * state must still load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WaterTestWorld.h"

namespace {

struct ClockReading {
    double time, yearFraction;
    std::int32_t year;
};

ClockReading read(WaterCA& ca) {
    ClockReading r{};
    ca.simTime(&r.time);
    ca.yearFraction(&r.yearFraction);
    ca.yearNumber(&r.year);
    return r;
}

TEST(WaterClock, ThousandfoldLapseMakesAYearIn1200Ticks) {
    TestWorld w;
    w.ca->setTimeLapse(1000.0);
    // The world starts at year position 0.1 * 1,200,000 = 120,000, and each tick adds the lapse of
    // 1000. Tick 1080 lands exactly on the year's length, which already counts as the next year
    // with position 0.
    for (int i = 0; i < 1079; ++i) w.ca->advanceClock();  // 120,000 + 1,079,000 < 1,200,000
    EXPECT_EQ(read(*w.ca).year, 1);
    w.ca->advanceClock();
    ClockReading r = read(*w.ca);
    EXPECT_EQ(r.year, 2);
    EXPECT_EQ(r.yearFraction, 0.0);
    for (int i = 0; i < 120; ++i) w.ca->advanceClock();
    r = read(*w.ca);
    EXPECT_EQ(r.year, 2);
    EXPECT_EQ(r.yearFraction, 0.1);
    // The running time does not wrap with the year. Whole numbers of this size are exact in a
    // double, so plain equality holds.
    EXPECT_EQ(r.time, 40000.0 + 1200 * 1000.0);
}

TEST(WaterClock, TimeLapseClampsAndIgnoresNaN) {
    TestWorld w;
    // The range is 1 to 1000. Infinities are clamped to its ends like other values, whereas the
    // season and time setters ignore them. The rows share one world, so their order matters for
    // the last one.
    const struct {
        double in, stored;
    } cases[] = {{0.5, 1.0},
                 {5000.0, 1000.0},
                 {20.0, 20.0},
                 {std::numeric_limits<double>::infinity(), 1000.0},
                 {-std::numeric_limits<double>::infinity(), 1.0},
                 {std::nan(""), 1.0}};  // NaN keeps the previous 1.0
    for (const auto& c : cases) {
        w.ca->setTimeLapse(c.in);
        double v = 0;
        w.ca->timeLapse(&v);
        EXPECT_EQ(v, c.stored) << c.in;
    }
}

TEST(WaterClock, SeasonSetsTheYearAndCountsGoingBack) {
    // The value is reduced to its fraction first: 1.25 becomes 0.25 and -0.5 becomes 0.5. A year
    // is added if that fraction lies before the current one. So 1.25 set at 0.5 gains one year,
    // not two, and -0.5 set at 0.1 gains none.
    const struct {
        double yearAt, set, expectFraction;
        std::int32_t yearsGained;
    } cases[] = {{0.5, 0.25, 0.25, 1}, {0.5, 0.75, 0.75, 0}, {0.5, 1.25, 0.25, 1}, {0.1, -0.5, 0.5, 0}};
    for (const auto& c : cases) {
        TestWorld w;
        w.ca->setSeason(c.yearAt);
        const ClockReading before = read(*w.ca);
        w.ca->setSeason(c.set);
        const ClockReading after = read(*w.ca);
        EXPECT_DOUBLE_EQ(after.yearFraction, c.expectFraction) << c.set;
        EXPECT_EQ(after.year - before.year, c.yearsGained) << c.set;
        EXPECT_EQ(after.time, before.time);
    }
}

TEST(WaterClock, TimeOfDayOnlyMovesForward) {
    // A day lasts 120,000, so the start at 40,000 is one third. Setting 0.5 gives 60,000 on the
    // same day; 0.25 has passed already and leads to 120,000 + 30,000. Setting the present time
    // must not skip a whole day.
    const struct {
        double set, expectTime;
    } cases[] = {{0.5, 60000.0}, {0.25, 150000.0}, {1.0 / 3.0, 40000.0}};
    for (const auto& c : cases) {
        TestWorld w;
        w.ca->setTimeOfDay(c.set);
        const ClockReading r = read(*w.ca);
        EXPECT_NEAR(r.time, c.expectTime, 1e-6) << c.set;
        EXPECT_EQ(r.yearFraction, 0.1);
    }
}

TEST(WaterClock, NonFiniteSettersChangeNothing) {
    TestWorld w;
    const ClockReading before = read(*w.ca);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        w.ca->setSeason(bad);
        w.ca->setTimeOfDay(bad);
    }
    const ClockReading after = read(*w.ca);
    EXPECT_EQ(after.time, before.time);
    EXPECT_EQ(after.yearFraction, before.yearFraction);
    EXPECT_EQ(after.year, before.year);
}

// At the ends of its range the clock holds still instead of overflowing, and the
// state it leaves there loads again.
TEST(WaterClock, TheLastYearAndTimeHoldAndStayLoadable) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    // Set once before the loop, since clear keeps the time lapse.
    ca.setTimeLapse(1000.0);
    const struct {
        const char* name;
        double timeOfYear;
        void (*act)(WaterCA&);
    } cases[] = {
        {"a tick over the turn of the year", water::YearLength - 1.0, [](WaterCA& c) { c.advanceClock(); }},
        {"the season set back", 0.5 * water::YearLength, [](WaterCA& c) { c.setSeason(0.25); }},
    };
    for (const auto& c : cases) {
        ca.clear();
        ca.yearCounter = water::LastYear;
        // Both starting points would normally add a year: the tick adds 1000 with 1 left in the
        // year, and the season goes from 0.5 back to 0.25.
        ca.timeOfYear.store(c.timeOfYear);
        c.act(ca);
        EXPECT_EQ(read(ca).year, water::LastYear) << c.name;
        // The year number holds while the position still moves on, to just after the turn or to
        // 0.25.
        EXPECT_LT(read(ca).yearFraction, 0.5) << c.name;
        std::string blob;
        ca.saveState(blob);
        ASSERT_TRUE(ca.loadState(blob)) << c.name;
        EXPECT_EQ(read(ca).year, water::LastYear) << c.name;
    }

    ca.clear();
    ca.simulationTime = water::MaxTime - 10.0;
    // Adds 1000 with 10 left, so the time stops at the limit instead of passing it.
    ca.advanceClock();
    EXPECT_EQ(read(ca).time, water::MaxTime);
    // From here any later time of day would lie beyond the limit, so the setter leaves the time
    // where it is.
    ca.setTimeOfDay(0.9);
    EXPECT_EQ(read(ca).time, water::MaxTime);
    std::string blob;
    ca.saveState(blob);
    ASSERT_TRUE(ca.loadState(blob));
    EXPECT_EQ(read(ca).time, water::MaxTime);
}

}  // namespace
