// The display switch against a drawing thread: the images are reallocated only
// while no pass runs, and no pass starts while the switch is under way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "FennrowEngine.h"

namespace {

TEST(DisplaySwitch, NoPassOverlapsAReallocation) {
    ASSERT_EQ(theEngine, nullptr);  // the handshake works without an engine too
    std::vector<int> image(1000, 1);  // stands for the pixel images
    std::atomic<bool> stop{false};
    std::atomic<bool> inPass{false};
    std::atomic<int> passes{0};

    std::thread refresh([&] {
        while (!stop.load()) {
            if (!beginRefreshPass()) {
                std::this_thread::yield();
                continue;
            }
            inPass.store(true);
            // Plain reads and writes: ThreadSanitizer reports any overlap with the switch.
            for (std::size_t i = 0; i < image.size(); ++i) image[i] += 1;
            inPass.store(false);
            passes.fetch_add(1);
            endRefreshPass();
        }
    });

    for (int round = 0; round < 200; ++round) {
        enterDisplaySwitch();
        EXPECT_FALSE(inPass.load());
        image.assign(1000 + round, 0);  // reallocation
        EXPECT_FALSE(inPass.load());
        leaveDisplaySwitch();
        std::this_thread::yield();
    }
    // Passes go on after the switches.
    const int before = passes.load();
    while (passes.load() < before + 3) std::this_thread::yield();
    stop.store(true);
    refresh.join();
    EXPECT_GT(passes.load(), 0);
}

TEST(DisplaySwitch, PassesAreSkippedWhileTheFlagIsUp) {
    enterDisplaySwitch();
    std::atomic<int> began{0};
    std::thread refresh([&] {
        for (int i = 0; i < 100; ++i) {
            if (beginRefreshPass()) {
                began.fetch_add(1);
                endRefreshPass();
            }
        }
    });
    refresh.join();
    EXPECT_EQ(began.load(), 0);
    leaveDisplaySwitch();
    ASSERT_TRUE(beginRefreshPass());
    endRefreshPass();
}

}  // namespace
