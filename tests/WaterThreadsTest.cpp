// Runs the tick on its own thread while other threads read what they are
// allowed to read without the lock; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WaterTestWorld.h"

namespace {

TEST(WaterThreads, RendererReadsAndLockedCallsDuringTicks) {
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    w.map.setTile(3, 1, tile::Spring, 0);

    std::atomic<bool> stop{false};
    std::thread water([&] {
        for (int i = 0; i < 300; ++i) w.ca->step();
        stop = true;
    });
    std::thread renderer([&] {
        double seen = 0.0;
        std::vector<SoilViewItem> soil;
        std::int32_t revision = 0;
        while (!stop.load()) {
            double sum = 0.0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    sum += w.ca->waterAt(x, y);
                    sum += w.map.wetCellAt(x, y) + w.map.solidCellAt(x, y);
                }
            double t = 0;
            w.ca->simTime(&t);
            PhaseTimings p;
            w.ca->phaseTimings(&p);
            w.ca->copySoilView(soil, revision);
            seen += sum + t;
        }
        EXPECT_GT(seen, 0.0);
    });
    // The main thread changes tiles and runs locked jobs, as tools and the console do.
    int jobs = 0;
    while (!stop.load()) {
        w.map.setTile(7, 2, jobs % 2 ? tile::Stone : tile::Empty, 0);
        w.ca->run([&] { ++jobs; });
        WaterStats s;
        w.ca->waterStatistics(&s);
    }
    water.join();
    renderer.join();
    EXPECT_GT(jobs, 0);
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_GT(s.cellWater, 0.0);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-6);
}

}  // namespace
