// The sky tick, vapour, the collector, the sun tiles, and how many weather
// draws each of them takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "WaterTestWorld.h"
#include "WaterTunables.h"
#include "climate/WeatherDraws.h"

namespace {

// At 0.0004 a tick the altitude needs 7500 ticks to climb from 6 to 9, so tests that count draws
// see just those of the case under test. With speed 1 the cloud moves exactly with the wind.
Cloud cloudAt(double x, double water, double speed = 1.0) {
    Cloud c;
    c.x = x;
    c.water = water;
    c.speed = speed;
    c.altitude = 6.0;
    c.target = 9.0;  // far: no draw for a new target
    return c;
}

TEST(WeatherGenerator, FirstDrawsFromTheSeed) {
    CloudSky s;
    EXPECT_NEAR(s.uniform(), 0.12227458, 5e-9);
    EXPECT_EQ(s.rng, 0x2B1F4D63u);
    s.uniform();
    EXPECT_EQ(s.rng, 0x94DACB7Au);
    s.uniform();
    EXPECT_EQ(s.rng, 0x7B0859A0u);
    // advanced() gives the state after a number of draws. The tests below use it to count draws,
    // so it is first checked against three real ones.
    EXPECT_EQ(draws::advanced(CloudSky::RandomSeed, 3), 0x7B0859A0u);
}

TEST(WeatherGenerator, WindFollowsTheSkyTick) {
    // These three points show a swing of 0.004 around 0.005: the middle at 0, the peak at 2000 and
    // the trough at 6000.
    EXPECT_DOUBLE_EQ(CloudSky::wind(0), 0.005);
    EXPECT_DOUBLE_EQ(CloudSky::wind(2000), 0.009);
    EXPECT_NEAR(CloudSky::wind(6000), 0.001, 1e-15);
}

TEST(CloudSkyStep, DriftWrapsAroundTheBand) {
    CloudSky s;
    s.reset(64, 8);
    const double w = CloudSky::wind(1);
    // A tick moves a cloud by speed x wind, so this speed makes it half a column: 63.8 + 0.5 =
    // 64.3, which wraps to 0.3. The wind is that of tick 1 because the count goes up before the
    // cloud moves.
    s.clouds = {cloudAt(64 - 0.2, 1.0, 0.5 / w)};
    s.step();
    ASSERT_EQ(s.clouds.size(), 1u);
    EXPECT_NEAR(s.clouds[0].x, 0.3, 1e-12);
    EXPECT_EQ(s.skyTick, 1);
    EXPECT_DOUBLE_EQ(s.scroll, w);
    EXPECT_EQ(s.scrollPixels, 0);
    EXPECT_DOUBLE_EQ(s.clouds[0].altitude, 6.0004);  // towards its target
}

TEST(CloudSkyStep, TheTickCountWrapsAtItsEnd) {
    CloudSky s;
    s.reset(8, 8);
    s.skyTick = INT64_MAX;
    s.step();
    EXPECT_EQ(s.skyTick, INT64_MIN);
    // The tolerance is just over the swing of 0.004: a huge negative tick count must still give a
    // wind within its normal range.
    EXPECT_NEAR(s.wind(), 0.005, 0.0041);
}

TEST(CloudSkyStep, AltitudeReachedDrawsANewTarget) {
    CloudSky s;
    s.reset(64, 8);
    Cloud c = cloudAt(10.0, 1.0);
    // The gap is a single altitude step, so this tick reaches the target and costs one draw.
    c.target = c.altitude + 0.0004;
    s.clouds = {c};
    const std::uint32_t before = s.rng;
    s.step();
    EXPECT_EQ(s.rng, draws::advanced(before, 1));
    // A second sky set to the earlier state repeats the draw, which checks the value and not just
    // the count. Targets lie between 5 and 10.5.
    CloudSky copy;
    copy.rng = before;
    EXPECT_DOUBLE_EQ(s.clouds[0].target, 5.0 + 5.5 * copy.uniform());
}

TEST(CloudSkyStep, CloudsAcrossTheSeamMerge) {
    CloudSky s;
    s.reset(64, 8);
    Cloud a = cloudAt(0.5, 1.0), b = cloudAt(63.5, 3.0);
    a.charge = 1.0;
    b.charge = 2.0;
    b.fed = 1;
    b.altitude = 8.0;
    s.clouds = {a, b};
    // The clouds rise and drift before they merge, so the expected altitude contains 6.0004 and
    // 8.0004. Weighted 1 to 3 by water that gives 7.5004, while charge and water simply add up.
    s.step();
    ASSERT_EQ(s.clouds.size(), 1u);
    const Cloud& m = s.clouds[0];
    EXPECT_DOUBLE_EQ(m.water, 4.0);
    EXPECT_DOUBLE_EQ(m.charge, 3.0);
    EXPECT_EQ(m.fed, 1);
    const double w = CloudSky::wind(1);
    // A sits 1 column right of B; the merged cloud is 3/4 of the way to B.
    EXPECT_NEAR(m.x, 64.0 - 0.25 + w, 1e-9);
    EXPECT_NEAR(m.altitude, (6.0004 + 3.0 * 8.0004) / 4.0, 1e-12);
}

TEST(CloudSkyStep, MergingNothingKeepsTheFirstCloud) {
    CloudSky s;
    // Both clouds are empty, so averages weighted by water would divide zero by zero and spread
    // NaN. The first cloud's values are kept instead. Calling mergeClouds() directly leaves out
    // drift and climb, which allows exact comparison.
    s.reset(64, 8);
    Cloud a = cloudAt(10.0, 0.0, 1.0), b = cloudAt(11.0, 0.0, 0.9);
    b.altitude = 5.5;
    b.target = 5.0;
    s.clouds = {a, b};
    s.mergeClouds();
    ASSERT_EQ(s.clouds.size(), 1u);
    EXPECT_EQ(s.clouds[0].x, 10.0);
    EXPECT_EQ(s.clouds[0].altitude, 6.0);
    EXPECT_EQ(s.clouds[0].target, 9.0);
    EXPECT_EQ(s.clouds[0].speed, 1.0);
    EXPECT_EQ(s.clouds[0].water, 0.0);
}

TEST(CloudSkyStep, SpreadIsAGaussianOverTheColumns) {
    CloudSky s;
    s.reset(64, 8);
    Cloud c = cloudAt(20.0, 2000.0);  // the widest cloud: sigma 8
    c.speed = 1.1;
    s.clouds = {c};
    s.spreadClouds();
    double total = 0.0;
    for (double v : s.columnWater) total += v;
    // Cutting the curve at 3 sigma leaves out about 0.27 percent, or 5.4 of 2000, just inside the
    // tolerance.
    EXPECT_NEAR(total, 2000.0, 6.0);  // 6 sigma cover nearly all of it
    // The centre of column 20 is at 20.5, so the squared distance is 0.25; 128 is 2 x 8 x 8 and
    // 20.053 is 8 x sqrt(2 pi). The result is about 99.54.
    const double g = std::exp(-(0.25) / 128.0) * 2000.0 / 20.053026197048002;
    EXPECT_DOUBLE_EQ(s.columnWater[20], g);  // column 20's centre is half a column off
    EXPECT_DOUBLE_EQ(s.altitudeSum[20], g * 6.0);
    EXPECT_DOUBLE_EQ(s.speedSum[20], g * 1.1);
    // Column 45 has its centre at 45.5, which is 25.5 from the cloud and past the limit of 24.
    EXPECT_EQ(s.columnWater[45], 0.0);  // beyond 3 sigma
}

TEST(CloudVapour, JoinsTheNearestCloudWithin16Columns) {
    const struct {
        const char* name;
        // Distances are measured from the centre of column 0, at 0.5. A cloud at 16.5 is exactly
        // 16 away and still joins; one at 49 is 15.5 away through the seam.
        double cloudX;
        bool joins;
    } cases[] = {
        {"exactly 16 columns", 16.5, true},
        {"16.5 columns", 17.0, false},
        {"across the seam", 64.0 - 15.0, true},
    };
    for (const auto& c : cases) {
        CloudSky s;
        s.reset(64, 8);
        s.clouds = {cloudAt(c.cloudX, 1.0)};
        const std::uint32_t before = s.rng;
        s.addVapour(0, 0.5);
        if (c.joins) {
            ASSERT_EQ(s.clouds.size(), 1u) << c.name;
            EXPECT_EQ(s.clouds[0].water, 1.5) << c.name;
            EXPECT_EQ(s.clouds[0].fed, 1) << c.name;
            // Joining an existing cloud takes no draw, so the random sequence depends on whether a
            // cloud was in reach.
            EXPECT_EQ(s.rng, before) << c.name;
        } else {
            ASSERT_EQ(s.clouds.size(), 2u) << c.name;
            const Cloud& n = s.clouds[1];
            EXPECT_EQ(n.x, 0.5) << c.name;
            EXPECT_EQ(n.water, 0.5) << c.name;
            EXPECT_EQ(n.fed, 1) << c.name;
            EXPECT_EQ(n.charge, 0.0) << c.name;
            EXPECT_EQ(n.altitude, n.target) << c.name;
            EXPECT_EQ(s.rng, draws::advanced(before, 2)) << c.name;  // speed, then altitude
            // The copy has to draw in the same order, speed before altitude; swapped, both values
            // would differ.
            CloudSky copy;
            copy.rng = before;
            EXPECT_EQ(n.speed, 0.8 + 0.4 * copy.uniform()) << c.name;
            EXPECT_EQ(n.altitude, 5.0 + 5.5 * copy.uniform()) << c.name;
        }
    }
}

TEST(CloudVapour, OfTwoAtTheSameDistanceTheLaterGetsIt) {
    CloudSky s;
    s.reset(64, 8);
    // Column 10 has its centre at 10.5, three columns from either cloud.
    s.clouds = {cloudAt(7.5, 1.0), cloudAt(13.5, 1.0)};
    s.addVapour(10, 0.25);
    EXPECT_EQ(s.clouds[0].water, 1.0);
    EXPECT_EQ(s.clouds[1].water, 1.25);
}

TEST(CloudVapour, TheCollectorPassesPortionsOfAQuarter) {
    TestWorld w(64, 8);
    WaterCA& ca = *w.ca;
    for (int i = 0; i < 2; ++i) ca.addVapour(5, 0.1);
    EXPECT_TRUE(ca.sky.clouds.empty());
    EXPECT_DOUBLE_EQ(ca.vapour[5], 0.2);
    ca.addVapour(5, 0.1);  // the third goes up, all at once
    ASSERT_EQ(ca.sky.clouds.size(), 1u);
    // Written as a sum because three additions of 0.1 do not give the double 0.3.
    EXPECT_EQ(ca.sky.clouds[0].water, 0.1 + 0.1 + 0.1);
    EXPECT_EQ(ca.vapour[5], 0.0);
    ca.addVapour(5, 0.1);
    EXPECT_EQ(ca.sky.clouds[0].water, 0.1 + 0.1 + 0.1);
    EXPECT_EQ(ca.vapour[5], 0.1);

    // Vapour for a column outside the map is added to the reservoir, so it is not lost: 0.5 +
    // 0.25.
    const double before = ca.reservoirAmount();
    ca.addVapour(64, 0.5);  // no such column
    ca.addVapour(-1, 0.25);
    EXPECT_EQ(ca.reservoirAmount(), before + 0.75);
    // The test adds vapour without taking it from a cell, so the total rises by 0.3 in the cloud,
    // 0.1 still in the collector and 0.75 in the reservoir.
    EXPECT_NEAR(w.storeSum(), ca.waterBaseline + 0.75 + 0.4, 1e-12);
}

// A sun tile at (1, 0) with its 8 columns, and every chunk computed.
struct SunWorld : TestWorld {
    SunWorld() : TestWorld(64, 12) {
        // The list is written directly, without a tile in the map, so these tests call
        // sunEvaporation() themselves instead of running a tick with its map sync.
        ca->sunTiles = {{1, 0}};
        activateAll();
    }
};

TEST(SunEvaporation, TheFirstWaterBelowTheTileEvaporates) {
    SunWorld w;
    for (int x = 8; x < 16; ++x) {
        w.put(x, 30, 1.0f);
        w.put(x, 31, 1.0f);
    }
    const double total = w.storeSum();
    w.ca->sunEvaporation();
    // 08:00 of the first day: season factor x heat rate x pi x daylight 0.5.
    const float amount = w.at(8, 30);
    EXPECT_NEAR(1.0 - amount, 0.071168, 1e-6);
    for (int x = 8; x < 16; ++x) {
        EXPECT_EQ(w.at(x, 30), amount) << x;
        EXPECT_EQ(w.next(x, 30), amount) << x;
        EXPECT_EQ(w.at(x, 31), 1.0f) << x;
    }
    ASSERT_EQ(w.ca->sky.clouds.size(), 1u);
    // The eight columns feed one cloud: 8 x 0.071168 is about 0.569, equal to what the cells lost.
    EXPECT_DOUBLE_EQ(w.ca->sky.clouds[0].water, 8.0 * (1.0 - static_cast<double>(amount)));
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(SunEvaporation, ReachAndCoverStopTheWalk) {
    const struct {
        const char* name;
        int waterRow;
        int coverRow;  // -1: none
        bool evaporates;
    } cases[] = {
        {"water at the 72nd cell", 71, -1, true},
        {"water beyond 72 cells", 72, -1, false},
        {"covered above the water", 40, 20, false},
        {"covered below the water", 20, 40, true},
    };
    for (const auto& c : cases) {
        SunWorld w;
        w.put(9, c.waterRow, 0.5f);
        if (c.coverRow >= 0) w.solidCell(9, c.coverRow);
        w.ca->sunEvaporation();
        EXPECT_EQ(w.at(9, c.waterRow) < 0.5f, c.evaporates) << c.name;
        // In daylight a tile that finds no water makes no cloud.
        EXPECT_EQ(w.ca->sky.clouds.size(), c.evaporates ? 1u : 0u) << c.name;
    }
}

TEST(SunEvaporation, ThinWaterDriesButStays) {
    SunWorld w;
    // The cell holds less than the 0.071168 the sun could take, so it gives up what it has and
    // stops at zero.
    w.put(10, 30, 0.05f);
    w.ca->sunEvaporation();
    EXPECT_EQ(w.at(10, 30), 0.0f);
    // This leaves about 0.00008, under the wet limit of 0.0001: the water remains in the cell and
    // in the books, but the cell no longer counts as wet.
    w.put(11, 30, 0.07125f);
    w.ca->sunEvaporation();
    EXPECT_GT(w.at(11, 30), 0.0f);
    EXPECT_LE(w.at(11, 30), 0.0001f);
    EXPECT_EQ(w.ca->wet[w.ca->cellIndex(11, 30)], 0);
    EXPECT_EQ(w.map.wetCellAt(11, 30), 0);
}

TEST(SunEvaporation, AtNightTheNearestCloudIsFedAnyway) {
    SunWorld w;
    w.ca->simulationTime = 0.0;  // midnight
    w.put(9, 30, 1.0f);
    w.ca->sky.clouds = {cloudAt(12.0, 2.0)};
    w.ca->sunEvaporation();
    EXPECT_EQ(w.at(9, 30), 1.0f);
    ASSERT_EQ(w.ca->sky.clouds.size(), 1u);
    EXPECT_EQ(w.ca->sky.clouds[0].fed, 1);
    EXPECT_EQ(w.ca->sky.clouds[0].water, 2.0);

    // Far from every cloud: an empty one is made, with its two draws, and the
    // next weather step takes it away.
    w.ca->sky.clouds = {cloudAt(40.0, 2.0)};
    const std::uint32_t before = w.ca->sky.rng;
    w.ca->sunEvaporation();
    EXPECT_EQ(w.ca->sky.rng, draws::advanced(before, 2));
    ASSERT_EQ(w.ca->sky.clouds.size(), 2u);
    EXPECT_EQ(w.ca->sky.clouds[1].water, 0.0);
    w.ca->updateWeather();
    EXPECT_EQ(w.ca->sky.clouds.size(), 1u);
}

}  // namespace
