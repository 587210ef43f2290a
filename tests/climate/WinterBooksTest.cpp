// A winter soak, then a thaw: snow falls, lies, slides and melts, ponds freeze
// over and thaw again, and every water and dirt book holds throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "WaterTestWorld.h"
#include "climate/RainCloud.h"

namespace {

// A stone basin of muddy water under a sun tile, a stone pillar and a ledge for
// the snow to slide off, earth beside the basin, and a big cloud, at the start
// of winter.
std::unique_ptr<TestWorld> winterWorld() {
    auto w = std::make_unique<TestWorld>(16, 12);
    for (int tx = 0; tx < 16; ++tx) w->stone(tx, 11);
    for (int ty = 7; ty < 11; ++ty) {
        w->stone(2, ty);
        w->stone(9, ty);
    }
    for (int ty = 5; ty < 11; ++ty) w->stone(12, ty);  // a pillar
    for (int tx = 10; tx < 12; ++tx) w->map.setTile(tx, 10, tile::Earth, 0);
    w->map.setTile(14, 10, tile::Earth, 0);
    w->map.setTile(5, 0, tile::Sun, 0);
    WaterCA& ca = *w->ca;
    for (int y = 64; y < 88; ++y)
        for (int x = 24; x < 72; ++x) w->put(x, y, 1.0f);
    for (int x = 24; x < 72; x += 2) {
        float& mud = ca.dirtChunkAt(x, 66).kinds[Mud][DirtChunk::slot(x, 66)];
        mud = 0.002f * static_cast<float>(1 + x % 5);
        ca.dirtLedger.added[Mud] += static_cast<double>(mud);
        float& organic = ca.dirtChunkAt(x, 80).kinds[Organic][DirtChunk::slot(x, 80)];
        organic = 0.004f;
        ca.dirtLedger.added[Organic] += static_cast<double>(organic);
    }
    // Snow already lying on the ledge beside the pillar and in the basin's corner.
    for (int x = 104; x < 112; ++x) ca.snowCover[ca.cellKey(x, 87)] = 0.6;
    ca.snowCover[ca.cellKey(100, 39)] = 1.5;
    ca.addToReservoir(-8 * 0.6 - 1.5);
    oneRainCloud(ca, 8.0, 300.0);
    ca.timeOfYear.store(0.8 * water::YearLength);  // early winter
    ca.setTimeLapse(100.0);
    return w;
}

TEST(WinterBooks, AWinterSoakThenAThawKeepsEveryBook) {
    std::string bytes[2];
    for (int run = 0; run < 2; ++run) {
        std::unique_ptr<TestWorld> w = winterWorld();
        WaterCA& ca = *w->ca;
        WaterStats s;
        ca.waterStatistics(&s);
        ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-9);
        double dirt[4];
        for (int k = 0; k < 4; ++k) dirt[k] = s.unexplainedDirt(k);
        double mostIce = 0.0, mostSnow = 0.0, mostFlakes = 0.0;
        double iceAtMidwinter = 0.0;
        for (int t = 1; t <= 8000; ++t) {
            ca.step();
            if (t % 100 != 0 && !(t < 100 && t % 10 == 0)) continue;
            ca.waterStatistics(&s);
            ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-8) << "tick " << t;
            for (int k = 0; k < 4; ++k) ASSERT_NEAR(s.unexplainedDirt(k), dirt[k], 1e-12) << "tick " << t << " kind " << k;
            // Every ice cell carries its mark.
            for (const auto& [cell, frozen] : ca.iceMap)
                ASSERT_NE(ca.mapSolidAt(ca.cellIndexOfKey(cell)), Map::CellOpen) << "tick " << t;
            mostIce = std::max(mostIce, s.iceWater);
            mostSnow = std::max(mostSnow, s.snowWater);
            mostFlakes = std::max(mostFlakes, static_cast<double>(s.flakeCount));
            if (t == 3000) iceAtMidwinter = s.iceWater;
        }
        // It froze, snowed and thawed again.
        EXPECT_GT(mostIce, 10.0);
        EXPECT_GT(mostSnow, 10.0);
        EXPECT_GT(mostFlakes, 0.0);
        EXPECT_LT(s.iceWater, 0.5 * iceAtMidwinter);
        EXPECT_LT(s.snowWater, 0.8 * mostSnow);  // snow melts slowly: ten ticks' worth per 10th tick
        ca.saveState(bytes[run]);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
