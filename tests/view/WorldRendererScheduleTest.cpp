// The "refresh" thread's 16 ms rhythm on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "view/WorldRenderer.h"

namespace {

// In every row the next deadline equals now plus the sleep. Across the wrap, 0xFFFFFFF8 + 16 is 8
// in 32 bits, and 8 - 0xFFFFFFFA is 14, so unsigned arithmetic carries the period over.
TEST(RefreshPacing, Table) {
    const struct {
        const char* what;
        std::uint32_t deadline, now;
        std::uint32_t sleepMs, nextDeadline;
    } cases[] = {
        {"a short pass sleeps the rest of the period", 1000, 1005, 11, 1016},
        {"exactly 3 ms left", 1000, 1013, 3, 1016},
        {"less than 3 ms left: at least 3, from now", 1000, 1014, 3, 1017},
        {"a long pass restarts the deadline", 1000, 1040, 3, 1043},
        {"across the clock's wrap", 0xFFFFFFF8u, 0xFFFFFFFAu, 14, 8},
        {"late across the wrap", 0xFFFFFFF0u, 20, 3, 23},
        {"a clock that went back sleeps one period at most", 1000, 900, 16, 916},
    };
    for (const auto& c : cases) {
        // paceRefresh moves the deadline it is given, so each case works on its own copy.
        std::uint32_t deadline = c.deadline;
        EXPECT_EQ(paceRefresh(deadline, c.now), c.sleepMs) << c.what;
        EXPECT_EQ(deadline, c.nextDeadline) << c.what;
    }
}

// Milliseconds move only when a pass works or the thread sleeps.
class ScriptClock final : public RefreshClock {
public:
    std::uint32_t millis() override { return now; }
    // Recording the sleep and moving the time together lets the schedule run at once, without real
    // waiting.
    void sleep(std::uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    std::uint64_t counter() override { return now * 1000ull; }
    std::uint64_t counterFrequency() override { return 1000000; }

    std::uint32_t now = 5000;
    std::vector<std::uint32_t> sleeps;
};

TEST(RefreshSchedule, SleepsOutThePeriodAndRestartsAfterALatePass) {
    ScriptClock clock;
    std::atomic<int> running{1};
    const std::uint32_t work[] = {5, 20, 5, 14, 0};
    std::vector<std::uint32_t> starts;
    std::size_t pass = 0;
    runRefreshSchedule(running, clock, [&] {
        starts.push_back(clock.now);
        clock.now += work[pass];
        // Lowering the flag inside the fifth pass ends the loop before work is read past its end.
        // That pass is still followed by its sleep, hence five sleeps for five passes.
        if (++pass == std::size(work)) running.store(0);
    });
    EXPECT_EQ(starts, (std::vector<std::uint32_t>{5000, 5016, 5039, 5055, 5072}));
    // 20 ms of work overran the period: 3 ms of sleep, and the next deadline
    // counts from there; 14 ms left only 2, so again 3 from now.
    EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{11, 3, 11, 3, 16}));
}

// The flag is tested before the first pass, and a schedule that is already stopped does not sleep
// either.
TEST(RefreshSchedule, NoPassOnceTheFlagIsDown) {
    ScriptClock clock;
    std::atomic<int> running{0};
    int passes = 0;
    runRefreshSchedule(running, clock, [&] { ++passes; });
    EXPECT_EQ(passes, 0);
    EXPECT_TRUE(clock.sleeps.empty());
}

}  // namespace
