// A long mixed run with dirt everywhere the water goes: rain, water spilling
// over a ledge, a pump lifting muddy water through a hose, tiles dropped into
// the pond and a ledge taken away, through the seasons. The dirt books hold to
// the last bits all along, and the watchdog never reports drift.
#include <gtest/gtest.h>

#include <string>

#include "BalanceWatchdog.h"
#include "climate/DirtTestWorld.h"
#include "climate/RainCloud.h"

namespace {

constexpr int H = tile::HoseFirst;

TEST(DirtSoak, EveryBookHoldsThroughAMixedRun) {
    ASSERT_EQ(WaterCA::dirtPassInterval(), 2u);  // CTest runs this with FNR_DIRTTICKS unset
    TestWorld w(16, 12);
    WaterCA& ca = *w.ca;
    for (int tx = 0; tx < 16; ++tx) w.map.setTile(tx, 11, tile::Earth, 0);
    for (int ty = 3; ty < 11; ++ty) {
        w.stone(1, ty);
        w.stone(14, ty);
    }
    for (int tx = 9; tx < 13; ++tx) w.stone(tx, 6);  // a ledge inside the basin
    w.map.placeTile(3, 10, tile::Pump, 0);
    for (int ty = 9; ty >= 3; --ty) w.map.placeTile(3, ty, H, 0);
    for (int tx = 4; tx < 8; ++tx) w.map.placeTile(tx, 3, H, 0);  // pours into the air over the pond
    w.map.setTile(5, 0, tile::Sun, 0);
    w.map.setTile(11, 0, tile::Sun, 0);
    ca.syncWithMap();

    for (int y = 60; y < 88; ++y)
        for (int x = 16; x < 112; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            w.put(x, y, 1.0f);
            seedDirt(ca, x, y, Mud, 0.002f * static_cast<float>(x % 5 + 1));
            if (y % 3 == 0) seedDirt(ca, x, y, Organic, 0.001f);
            if (x % 4 == 0) seedDirt(ca, x, y, Nutrient, 0.0005f);
            if ((x + y) % 7 == 0) seedDirt(ca, x, y, Algae, 0.0002f);
        }
    for (int y = 40; y < 48; ++y)
        for (int x = 72; x < 104; ++x) {
            w.put(x, y, 0.8f);
            seedDirt(ca, x, y, Mud, 0.01f);
        }
    oneRainCloud(ca, 8.0, 300.0);
    ca.setTimeLapse(100.0);  // rain, then snow
    w.activateAll();

    BalanceWatchdog dog;
    char line[BalanceWatchdog::textBytes] = "";
    WaterStats s;
    ca.waterStatistics(&s);
    ASSERT_TRUE(dog.check(s, line, sizeof line));
    double mostInHoses = 0.0, mostInAir = 0.0, mostSediment = 0.0;
    for (int t = 1; t <= 4000; ++t) {
        if (t == 500) w.stone(6, 9);     // into the pond, over muddy water
        if (t == 900) w.map.setTile(7, 10, tile::Ice, 0);
        if (t == 1500) w.map.setTile(10, 6, 0, 0);  // part of the ledge goes: its deposits lose their floor
        ca.step();
        if (t % 50 != 0) continue;
        ca.waterStatistics(&s);
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(s.unexplainedDirt(k), 0.0, 1e-12) << "tick " << t << " kind " << k;
        ASSERT_TRUE(dog.check(s, line, sizeof line)) << "tick " << t << ": " << line;
        for (int k = 0; k < 4; ++k) {
            mostInHoses = std::max(mostInHoses, s.dirtInHoses[k]);
            mostInAir = std::max(mostInAir, s.dirtInAir[k]);
        }
        mostSediment = std::max(mostSediment, s.dirtReserved);
    }
    // The dirt went everywhere the water went.
    EXPECT_GT(mostInHoses, 0.0);
    EXPECT_GT(mostInAir, 0.0);
    EXPECT_GT(mostSediment, 0.0);
    EXPECT_GT(s.dirtRounding[Mud], -1e-6);
    EXPECT_EQ(dog.warnings.load(), 0);
}

}  // namespace
