#include <gtest/gtest.h>

#include <cstdint>

#include "FennrowEngineThreads.h"

namespace {

// The counter runs at 1 MHz here: one unit is a microsecond.
constexpr std::uint64_t MHz = 1000000;

struct PaceCase {
    const char* what;
    std::uint64_t schedule;
    std::uint64_t now;
    int periodMs;
    std::uint64_t sleepMs;
    std::uint64_t nextSchedule;
};

TEST(WaterPacing, Table) {
    const PaceCase cases[] = {
        // A 3 ms tick at level 0 is followed by about 7 ms of sleep.
        {"early", 0, 3000, 10, 7, 10000},
        {"sub-millisecond rest truncates", 0, 9500, 10, 0, 10000},
        {"exactly on time", 0, 10000, 10, 0, 10000},
        {"late within a tenth of a second catches up", 0, 110000, 10, 0, 10000},
        {"later restarts from now", 0, 110001, 10, 0, 110001},
        {"level 1 period", 1000, 2000, 5, 4, 6000},
        {"level 2 period", 0, 0, 2, 2, 2000},
    };
    for (const PaceCase& c : cases) {
        std::uint64_t schedule = c.schedule;
        EXPECT_EQ(paceTick(schedule, c.now, MHz, c.periodMs), c.sleepMs) << c.what;
        EXPECT_EQ(schedule, c.nextSchedule) << c.what;
    }
}

TEST(WaterPacing, LongTicksRunBackToBackThenDropTheBacklog) {
    // Level 2 (2 ms) with ticks of 3 ms: the schedule falls behind by 1 ms per
    // tick, never sleeps, and restarts once it is more than 100 ms behind.
    std::uint64_t schedule = 0;
    std::uint64_t now = 0;
    int restarts = 0;
    for (int i = 0; i < 200; ++i) {
        now += 3000;
        const std::uint64_t before = schedule;
        EXPECT_EQ(paceTick(schedule, now, MHz, 2), 0u);
        if (schedule == now) ++restarts;
        EXPECT_TRUE(schedule == before + 2000 || schedule == now);
    }
    EXPECT_GE(restarts, 1);
    EXPECT_LE(restarts, 2);
}

TEST(WaterPacing, TicksPerSecondByLevel) {
    // Instant ticks: the sleeps fill the period exactly.
    const struct {
        int level;
        int perSecond;
    } cases[] = {{0, 100}, {1, 200}, {2, 500}, {5, 500}, {-1, 100}};
    for (const auto& c : cases) {
        std::uint64_t schedule = 0, now = 0;
        int ticks = 0;
        while (now < MHz) {
            ++ticks;
            const std::uint64_t sleep = paceTick(schedule, now, MHz, tickPeriodMs(c.level));
            now += sleep * 1000;
        }
        EXPECT_EQ(ticks, c.perSecond) << "level " << c.level;
    }
}

TEST(FramePacing, SleepsOnlyTheRestOfTheFrame) {
    struct Case {
        std::uint32_t start, now;
        int frameTime;
        std::uint32_t sleep;
    };
    const Case cases[] = {
        {1000, 1000, 16, 16}, {1000, 1005, 16, 11}, {1000, 1016, 16, 0}, {1000, 1100, 16, 0},
        {0xFFFFFFF0u, 2, 16, 0},  // the clock wrapped: 18 ms passed
        {0xFFFFFFF0u, 0xFFFFFFF5u, 14, 9}, {5, 5, 100, 100}, {5, 5, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(frameSleepMs(c.start, c.now, c.frameTime), c.sleep) << c.start << " " << c.now;
}

}  // namespace
