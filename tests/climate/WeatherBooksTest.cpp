// A long rainy run through the seasons: the water books and the dirt books hold
// over every store, and the same start gives the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "WaterTestWorld.h"

namespace {

// A stone basin half full of muddy water under two sun tiles, a ledge the
// water spills over, a big cloud, and a few dirty drops in the air.
std::unique_ptr<TestWorld> rainyWorld() {
    auto w = std::make_unique<TestWorld>(16, 12);
    for (int tx = 0; tx < 16; ++tx) w->stone(tx, 11);
    for (int ty = 6; ty < 11; ++ty) {
        w->stone(2, ty);
        w->stone(13, ty);
    }
    for (int tx = 9; tx < 13; ++tx) w->stone(tx, 7);  // a ledge inside the basin
    w->map.setTile(5, 0, tile::Sun, 0);
    w->map.setTile(6, 0, tile::Sun, 0);
    WaterCA& ca = *w->ca;
    for (int y = 72; y < 88; ++y)
        for (int x = 24; x < 104; ++x) w->put(x, y, 1.0f);
    for (int y = 56; y < 60; ++y)
        for (int x = 80; x < 100; ++x) w->put(x, y, 0.8f);
    for (int x = 24; x < 104; x += 3) {
        float& mud = ca.dirtChunkAt(x, 80).kinds[Mud][DirtChunk::slot(x, 80)];
        mud = 0.01f * static_cast<float>(x % 7);
        ca.dirtLedger.added[Mud] += static_cast<double>(mud);
        ca.dirtChunkAt(x, 87).deposit[DirtChunk::slot(x, 87)] = 0.02f;
        ca.dirtLedger.added[Mud] += static_cast<double>(0.02f);
    }
    for (int x = 90; x < 100; ++x) {
        float& organic = ca.dirtChunkAt(x, 57).kinds[Organic][DirtChunk::slot(x, 57)];
        organic = 0.05f;
        ca.dirtLedger.added[Organic] += static_cast<double>(organic);
    }
    Cloud c;
    c.x = 8.0;
    c.water = 400.0;
    c.fed = 1;
    c.altitude = 6.0;
    c.target = 7.0;
    ca.sky.clouds = {c};
    ca.reservoir -= 400.0;
    for (int k = 0; k < 8; ++k) {
        WaterDrop d;
        d.x = 30.5 + 8 * k;
        d.y = 20.5;
        d.vy = 1.0;
        d.water = 0.25;
        d.dirt.amount[Nutrient] = 0.001 * (k + 1);
        d.dirt.amount[Algae] = 0.0005;
        ca.dirtLedger.added[Nutrient] += d.dirt.amount[Nutrient];
        ca.dirtLedger.added[Algae] += d.dirt.amount[Algae];
        ca.drops.push_back(d);
        ca.reservoir -= 0.25;
    }
    ca.setTimeLapse(100.0);  // about a year in 10,000 ticks: rain, then snow
    return w;
}

TEST(WeatherBooks, ARainySoakKeepsEveryBook) {
    std::string bytes[2];
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<TestWorld> w = rainyWorld();
        WaterCA& ca = *w->ca;
        WaterStats s;
        ca.waterStatistics(&s);
        ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-9);
        double mostInAir = 0.0, mostDirtInAir = 0.0;
        long flakes = 0, rainDrops = 0;
        for (int t = 1; t <= 10000; ++t) {
            ca.step();
            if (t % 250 != 0 && !(t < 100 && t % 10 == 0)) continue;
            ca.waterStatistics(&s);
            ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-8) << "tick " << t;
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(s.unexplainedDirt(k), 0.0, 1e-12) << "tick " << t << " kind " << k;
            mostInAir = std::max(mostInAir, s.dropWater);
            for (double a : s.dirtInAir) mostDirtInAir = std::max(mostDirtInAir, a);
            flakes += s.flakeCount;
            rainDrops += s.rainDrops;
        }
        // It rained, snowed, evaporated and carried dirt through the air.
        EXPECT_GT(mostInAir, 1.0);
        EXPECT_GT(mostDirtInAir, 0.0);
        EXPECT_GT(rainDrops, 0);
        EXPECT_GT(flakes, 0);
        EXPECT_GT(s.snowWater, 0.0);
        EXPECT_GT(s.dirtFlowedOut[Mud] + s.dirtFlowedOut[Nutrient] + s.dirtInCells[Nutrient], 0.0);
        ca.saveState(bytes[run]);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
