// Ice marks and the snow view change on the "water" thread while the renderer
// reads them without the main lock; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "climate/ColdWorld.h"

namespace {

TEST(IceThreads, MarksAndSnowViewReadWhileTheyChange) {
    ColdWorld w;
    WaterCA& ca = w.ca();
    // Stacks of ice that fall a cell per 10th tick, steep snow that slides.
    for (int x = 4; x < 60; x += 6)
        for (int y = 5; y < 9; ++y) w.ice(x, y, 0.5);
    w.floor(30);
    for (int x = 10; x < 50; x += 5) w.snow(x, 30, 1.5);
    w.air(-5.0, false);

    std::atomic<bool> stop{false}, looked{false};
    // However fast the ticks, they go on until the reader has had its look.
    std::thread water([&] {
        for (int i = 0; i < 300 || (i < 20000 && !looked.load()); ++i) ca.step();
        stop = true;
    });
    long ice = 0;
    std::int32_t revision = 0, copies = 0;
    std::vector<SnowViewItem> snow;
    // At least one look, however soon the ticks are done.
    do {
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) ice += w.map.solidCellAt(x, y) == Map::CellIce;
        copies += ca.copySnowView(snow, revision) ? 1 : 0;
        if (ice > 0 && copies > 0) looked = true;
    } while (!stop.load());
    water.join();
    EXPECT_GT(ice, 0);
    EXPECT_GT(copies, 0);
    WaterStats s;
    ca.waterStatistics(&s);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-9);
}

}  // namespace
