// Rain and snow from the clouds, drops in flight, their landing, splashes and
// sounds, flakes and the snow they find, and the weather draws each one takes.
#include <gtest/gtest.h>

#include <cmath>

#include "WaterTestWorld.h"
#include "climate/WeatherDraws.h"

namespace {

using drops::makeDrop;

// Builds a flake with no sideways speed of its own; tests that call moveFlake directly hand the
// sideways step in as an argument instead.
WaterDrop flake(double x, double y, double vy, double water) {
    WaterDrop d = makeDrop(x, y, 0.0, vy, water);
    d.snowflake = 1;
    return d;
}

// Height and target are the same for every test cloud. The altitude of 6.0 comes back in the
// expected start height of a released drop, 8.0 * 6.0 - 1.0.
Cloud cloud(double x, double water, double charge, std::uint8_t fed) {
    Cloud c;
    c.x = x;
    c.water = water;
    c.charge = charge;
    c.fed = fed;
    c.altitude = 6.0;
    c.target = 9.0;
    return c;
}

// A world of 64 x 64 cells with every chunk computed this tick.
struct AirWorld : TestWorld {
    // Drops land only in computed chunks, so without this applyDropHits would leave each hit in
    // the air, as SkippedWhereTheCellIsNotComputed shows.
    AirWorld() { activateAll(); }
    // The qualified name is needed because this method hides the base member of the same name; a
    // plain ca here would mean the method itself.
    WaterCA& ca() { return *this->TestWorld::ca; }
    // Gives back an index and not a reference, since a later push_back may move the whole vector.
    // moveFlake takes the same index.
    int add(const WaterDrop& d) {
        ca().drops.push_back(d);
        return static_cast<int>(ca().drops.size()) - 1;
    }
};

// Rain leaves in drops of 0.25 and snow in flakes of 0.1, as many whole ones as the charge covers
// and the water allows. A charge of 0.6 gives two drops, 0.35 at 0 degrees gives three flakes, and
// a charge of 6.0 asks for 24 drops but 0.5 of water yields only two. The small unfed cloud
// ignores its charge and gives its whole 0.3 as one drop.
TEST(RainRelease, WhatACloudGives) {
    const struct {
        const char* name;
        double water, charge;
        std::uint8_t fed;
        double airT;
        int drops;
        double each;
        bool snow;
    } cases[] = {
        {"small and left alone: all at once", 0.3, 0.0, 0, 5.0, 1, 0.3, false},
        {"fed: by its charge", 10.0, 1.0, 1, 5.0, 4, 0.25, false},
        {"fed, charge below a drop", 10.0, 0.2, 1, 5.0, 0, 0.0, false},
        {"large, charge 0.6", 40.0, 0.6, 0, 5.0, 2, 0.25, false},
        {"at 0 degrees it snows, in flakes of 0.1", 1.0, 0.35, 1, 0.0, 3, 0.1, true},
        {"less water than the charge asks", 0.5, 6.0, 1, 5.0, 2, 0.25, false},
    };
    for (const auto& c : cases) {
        CloudSky s;
        s.reset(64, 8);
        s.skyTick = 100;
        s.clouds = {cloud(20.0, c.water, c.charge, c.fed)};
        std::vector<WaterDrop> list;
        const std::uint32_t before = s.rng;
        s.releaseRain(c.airT, list);
        ASSERT_EQ(static_cast<int>(list.size()), c.drops) << c.name;
        // A raindrop costs six draws and a flake seven, so the three flakes advance the generator
        // by 21. A cloud that releases nothing must not draw at all, or all later weather would
        // shift.
        EXPECT_EQ(s.rng, draws::advanced(before, c.drops * (c.snow ? 7 : 6))) << c.name;
        // The fed mark is cleared even when the charge was too small for a drop.
        EXPECT_EQ(s.clouds[0].fed, 0) << c.name;
        double given = 0.0;
        for (const WaterDrop& d : list) {
            EXPECT_DOUBLE_EQ(d.water, c.each) << c.name;
            EXPECT_EQ(d.snowflake, c.snow ? 1 : 0) << c.name;
            // Or-ing the three flags checks them together: the result is 0 only if none of them is
            // set.
            EXPECT_EQ(d.falling | d.splash | d.resting, 0) << c.name;
            EXPECT_EQ(d.originY, -1e9) << c.name;
            EXPECT_EQ(d.temperature, -1000.0f) << c.name;
            if (c.snow) {
                EXPECT_EQ(d.vx, 0.0) << c.name;
            }
            given += d.water;
        }
        // What the cloud loses must be what the list carries. The small tolerance is for the
        // flakes, as 0.1 has no exact binary form.
        EXPECT_NEAR(s.clouds[0].water, c.water - given, 1e-15) << c.name;
    }
}

TEST(RainRelease, ADropsPlaceAndSpeedComeFromItsSixDraws) {
    CloudSky s;
    s.reset(64, 8);
    s.skyTick = 2000;  // wind 0.009
    s.clouds = {cloud(1.0, 0.3, 0.0, 0)};
    std::vector<WaterDrop> list;
    CloudSky copy;
    // A second sky starting from the same generator state replays the draws, so the expected
    // values below use the very numbers that releaseRain used. The calls must keep its order:
    // three for x, then y, vy and vx.
    copy.rng = s.rng;
    s.releaseRain(5.0, list);
    ASSERT_EQ(list.size(), 1u);
    // Separate declarators are evaluated left to right, which ties each name to its draw; three
    // calls inside one sum would have no fixed order.
    const double u1 = copy.uniform(), u2 = copy.uniform(), u3 = copy.uniform();
    // The cloud stands at 1.0 so that the spread can cross the map's edge. Three draws of 0.5
    // cancel out and leave xc at 1.0; three of 0.1 give about -1.88, and because fmod keeps the
    // sign, 64 is added to reach about 62.12.
    double xc = std::fmod(2.0 * (u1 + u2 + u3 - 1.5) * (0.8 * 1.5012) + 1.0, 64.0);
    if (xc < 0.0) xc += 64.0;
    EXPECT_DOUBLE_EQ(list[0].x, 8.0 * xc);
    EXPECT_DOUBLE_EQ(list[0].y, 2.0 * copy.uniform() + 8.0 * 6.0 - 1.0);
    // A draw of 0.5 gives the middle speed of 3.5 here, and 8.0 * 0.072 = 0.576 for the sideways
    // speed below.
    EXPECT_DOUBLE_EQ(list[0].vy, (0.85 + 0.3 * copy.uniform()) * 3.5);
    EXPECT_DOUBLE_EQ(list[0].vx, (0.8 + 0.4 * copy.uniform()) * 8.0 * 0.072);
}

TEST(RainRelease, ASpentCloudGoesInTheSameStep) {
    AirWorld w;
    // The first cloud's charge asks for far more than its 0.5 of water, so it empties in this step
    // and must be gone from the list. The second is unfed and without charge and has to survive.
    w.ca().sky.clouds = {cloud(20.0, 0.5, 6.0, 1), cloud(40.0, 3.0, 0.0, 0)};
    const double total = w.storeSum();
    w.ca().updateWeather();
    ASSERT_EQ(w.ca().sky.clouds.size(), 1u);
    EXPECT_EQ(w.ca().sky.clouds[0].x, 40.0);
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

// A drop's path is tested cell by cell, and the hit is the last open cell before the obstacle. The
// raindrop ends at (11.1, 14.0), passing (10.65, 11.375), (10.8, 12.25) and (10.95, 13.125), so
// water in (11, 14) stops it in (10, 13). Falling water is stopped by 0.6 but not by 0.4.
TEST(DropFlight, SweepsUpToFourCells) {
    const struct {
        const char* name;
        WaterDrop d;
        int waterX, waterY;
        float waterAmount;
        int hitX, hitY, second;
    } cases[] = {
        // Swept cells (10,11) (10,12) (10,13) (11,14).
        {"rain, vy 3.5 vx 0.6", makeDrop(10.5, 10.5, 0.6, 3.5, 0.25), 11, 14, 1.0f, 10, 13, -1},
        {"rain passes under the threshold", makeDrop(10.5, 10.5, 0.6, 3.5, 0.25), 11, 14, 0.00005f, -1, -1, -1},
        {"falling, vy 3.9 to 4", [] {
             WaterDrop d = makeDrop(10.5, 10.5, 0.0, 3.9, 1.0);
             d.falling = 1;
             return d;
         }(), 10, 14, 0.6f, 10, 13, 14},
        {"falling passes shallow water", [] {
             WaterDrop d = makeDrop(10.5, 10.5, 0.0, 3.9, 1.0);
             d.falling = 1;
             return d;
         }(), 10, 14, 0.4f, -1, -1, -1},
    };
    for (const auto& c : cases) {
        AirWorld w;
        w.put(c.waterX, c.waterY, c.waterAmount);
        w.add(c.d);
        w.ca().updateWeather();
        const WaterDrop& d = w.ca().drops[0];
        // A negative hitX in the table stands for a flight without a hit, where the drop covers
        // its full step.
        if (c.hitX < 0) {
            EXPECT_TRUE(w.ca().dropLists.hits.empty()) << c.name;
            EXPECT_DOUBLE_EQ(d.x, c.d.x + c.d.vx) << c.name;
            // Uses the speed after the step, because falling water first speeds up and then moves:
            // from 10.5 with 3.9 raised to 4 it reaches 14.5.
            EXPECT_DOUBLE_EQ(d.y, c.d.y + d.vy) << c.name;
            continue;
        }
        ASSERT_EQ(w.ca().dropLists.hits.size(), 1u) << c.name;
        const DropHit& h = w.ca().dropLists.hits[0];
        EXPECT_EQ(h.x, c.hitX) << c.name;
        EXPECT_EQ(h.y, c.hitY) << c.name;
        EXPECT_EQ(h.secondRow, c.second) << c.name;
        // A drop that hits is set to the centre of its hit cell, not left at the point where the
        // sweep stopped.
        EXPECT_EQ(d.x, c.hitX + 0.5) << c.name;
        EXPECT_EQ(d.y, c.hitY + 0.5) << c.name;
    }
}

TEST(DropFlight, ABuriedDropRisesACellPerTick) {
    AirWorld w;
    w.solidCell(20, 30);
    // Two solid cells on top of each other make the climb last two ticks: 30.5 to 29.5, still in
    // stone, then 28.5 in the open. The third tick's fall is stopped by row 29, so the hit is in
    // row 28.
    w.solidCell(20, 29);
    w.add(makeDrop(20.5, 30.5, 0.0, 3.5, 0.25));
    w.ca().updateWeather();
    EXPECT_EQ(w.ca().drops[0].y, 29.5);
    w.ca().updateWeather();
    EXPECT_EQ(w.ca().drops[0].y, 28.5);
    w.ca().updateWeather();  // open air again: it falls onto the stone
    ASSERT_EQ(w.ca().dropLists.hits.size(), 1u);
    EXPECT_EQ(w.ca().dropLists.hits[0].y, 28);
}

TEST(DropFlight, LeavingTheMapBooksWaterAndDirt) {
    // The cases cover each side a drop can leave by, as well as positions that no int can hold.
    // Converting 1e300 to int is undefined in C++, so being outside has to be decided while the
    // position is still a double.
    const WaterDrop cases[] = {
        makeDrop(1.5, 20.5, -2.0, 3.5, 0.25),   // out at the left
        makeDrop(62.5, 20.5, 2.0, 3.5, 0.25),   // out at the right
        makeDrop(30.5, 62.5, 0.0, 3.5, 0.25),   // below the last row
        makeDrop(-5.0, 20.0, 0.0, 3.5, 0.25),   // a loaded drop beyond the grid
        makeDrop(1e300, 1e300, 1e300, 1e300, 0.25),
        flake(-5.0, 20.0, 0.3, 0.25),
        flake(1e300, -1e300, 0.3, 0.25),
    };
    for (const WaterDrop& c : cases) {
        AirWorld w;
        WaterDrop d = c;
        // The amounts 0.5, 0.125 and the drop's 0.25 are exact in binary, which lets the books
        // below be compared with EXPECT_EQ.
        d.dirt.amount[Mud] = 0.5;
        d.dirt.amount[Algae] = 0.125;
        w.add(d);
        const double reservoir = w.ca().reservoirAmount();
        w.ca().updateWeather();
        const WaterDrop& after = w.ca().drops[0];
        // A counter of -1 marks a drop as finished. It stays in the list, emptied, until
        // applyDropHits removes it, so indices stay valid during the flight.
        EXPECT_EQ(after.counter, -1) << c.x;
        EXPECT_EQ(after.water, 0.0) << c.x;
        EXPECT_EQ(w.ca().reservoirAmount(), reservoir + 0.25) << c.x;
        EXPECT_EQ(w.ca().dirtLedger.out[Mud], 0.5) << c.x;
        EXPECT_EQ(w.ca().dirtLedger.out[Algae], 0.125) << c.x;
        EXPECT_EQ(after.dirt.amount[Mud], 0.0) << c.x;
        w.ca().applyDropHits();
        EXPECT_TRUE(w.ca().drops.empty()) << c.x;
    }
}

TEST(DropFlight, AboveTheMapIsOpenAir) {
    AirWorld w;
    w.add(makeDrop(10.5, -20.5, 0.0, 3.5, 0.25));
    w.ca().updateWeather();
    EXPECT_EQ(w.ca().drops[0].y, -17.0);
    // Over a full top row the drop stops above the map; that hit is skipped.
    w.put(10, 0, 1.0f);
    // From -1.5 a fall of 3.5 would end at 2.0, so the path has to cross row 0. The hit is in row
    // -1, which has no cell to pour into; the drop therefore keeps its 0.25.
    w.ca().drops[0].y = -1.5;
    w.ca().updateWeather();
    ASSERT_EQ(w.ca().dropLists.hits.size(), 1u);
    EXPECT_EQ(w.ca().dropLists.hits[0].y, -1);
    w.ca().applyDropHits();
    ASSERT_EQ(w.ca().drops.size(), 1u);
    EXPECT_EQ(w.ca().drops[0].water, 0.25);
    EXPECT_EQ(w.at(10, 0), 1.0f);
}

TEST(DropFlight, FromFarAboveOntoTheMap) {
    AirWorld w;
    w.put(10, 0, 1.0f);
    // 2^32 rows above, taken as stored: the sweep's steps are bounded by the map's
    // size, so they are longer than a cell and this one passes the top row.
    w.add(makeDrop(10.5, -4294967296.5, 0.0, 4294967300.0, 0.25));
    w.ca().updateWeather();
    EXPECT_TRUE(w.ca().dropLists.hits.empty());
    EXPECT_EQ(w.ca().drops[0].y, 3.5);
    // Far above and over a full top row: a hit above the map, skipped.
    w.ca().drops[0] = makeDrop(10.5, -4294967296.5, 0.0, 4294967297.0, 0.25);
    w.ca().updateWeather();
    ASSERT_EQ(w.ca().dropLists.hits.size(), 1u);
    EXPECT_EQ(w.ca().dropLists.hits[0].y, -1);
    w.ca().applyDropHits();
    EXPECT_EQ(w.at(10, 0), 1.0f);
    EXPECT_EQ(w.ca().drops[0].water, 0.25);
}

// The drop falls towards 40.0 and stops in row 39 above the water. A partly filled cell below is
// named as secondRow and filled first: 0.4 takes 0.6 of the 0.8, and the remaining 0.2 goes into
// the hit cell. A full cell below gives secondRow -1 and takes nothing.
TEST(DropLanding, PoursIntoTheWaterBelowThenTheCellAbove) {
    const struct {
        const char* name;
        float below;
        double water;
        float expectBelow, expectHit;
    } cases[] = {
        {"over a full cell: only the open cell above", 1.0f, 0.25, 1.0f, 0.25f},
        {"over 0.4: first below, the rest above", 0.4f, 0.8, 1.0f, 0.2f},
        {"over 0.9 with a small drop", 0.9f, 0.05, 0.95f, 0.0f},
    };
    for (const auto& c : cases) {
        AirWorld w;
        for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
        w.put(30, 40, c.below);
        w.add(makeDrop(30.5, 36.5, 0.0, 3.5, c.water));
        const double total = w.storeSum();
        w.ca().updateWeather();
        ASSERT_EQ(w.ca().dropLists.hits.size(), 1u) << c.name;
        EXPECT_EQ(w.ca().dropLists.hits[0].secondRow, c.below < 1.0f ? 40 : -1) << c.name;
        w.ca().applyDropHits();
        EXPECT_NEAR(w.at(30, 40), c.expectBelow, 1e-6) << c.name;
        EXPECT_NEAR(w.at(30, 39), c.expectHit, 1e-6) << c.name;
        // Landing has to leave the same amount in both values kept for the cell, the one at()
        // reads and the one next() reads.
        EXPECT_EQ(w.next(30, 39), w.at(30, 39)) << c.name;
        // The wet mark must follow the water: set where some was poured, and left clear in the
        // third case, where the cell below took it all.
        EXPECT_EQ(w.map.wetCellAt(30, 39), c.expectHit > 0.0f ? 1 : 0) << c.name;
        for (const WaterDrop& d : w.ca().drops) EXPECT_TRUE(d.splash) << c.name;  // used up
        // The tolerance is far finer than a float cell can hold near 1, so what is lost in
        // rounding the drop's double to float must still be counted somewhere in the sum.
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
    }
}

// The cell above the full one holds at most 1.0, so 0.5 of the 1.5 is left over. The drop is put
// one row above its hit with a slow 0.5 and must find its way again on the next tick.
TEST(DropLanding, ADropThatIsNotUsedUpFallsAgain) {
    AirWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
    w.put(30, 40, 1.0f);
    w.add(makeDrop(30.5, 36.5, 0.0, 3.5, 1.5));
    w.ca().updateWeather();
    w.ca().applyDropHits();
    const WaterDrop& d = w.ca().drops[0];
    EXPECT_FALSE(d.splash);
    EXPECT_EQ(w.at(30, 39), 1.0f);
    EXPECT_EQ(d.water, 0.5);
    EXPECT_EQ(d.y, 38.5);  // the centre of the row above the hit
    EXPECT_EQ(d.vy, 0.5);
}

TEST(DropLanding, SplashesTakeOnePlusThreeDrawsEach) {
    for (int trial = 0; trial < 6; ++trial) {
        AirWorld w;
        for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
        // Each trial skips a different number of draws, so the droplet count below is tried from
        // six generator states.
        for (int k = 0; k < trial; ++k) w.ca().sky.uniform();  // other generator states
        w.add(makeDrop(30.5, 37.5, 0.0, 3.5, 0.25));
        w.ca().updateWeather();
        const std::uint32_t before = w.ca().sky.rng;
        w.ca().applyDropHits();
        int m = 0;
        for (const WaterDrop& d : w.ca().drops) {
            ASSERT_TRUE(d.splash);
            EXPECT_EQ(d.x, 30.5);
            EXPECT_EQ(d.y, 40.5);
            EXPECT_EQ(d.water, 0.0);
            EXPECT_GE(d.counter, 6);
            EXPECT_LE(d.counter, 13);
            // Rows count downwards, so a negative speed throws the droplet up.
            EXPECT_LT(d.vy, -0.4 + 1e-12);
            ++m;
        }
        CloudSky copy;
        copy.rng = before;
        // The first draw sets the number of droplets: 0.6 gives 2.4, cut to two, and with three
        // draws for each the landing costs seven in all. A landing without droplets still costs
        // the one draw.
        EXPECT_EQ(m, static_cast<int>(4.0 * copy.uniform())) << trial;
        EXPECT_EQ(w.ca().sky.rng, draws::advanced(before, 1 + 3 * m)) << trial;

        // Splash droplets hit nothing and are gone when their count runs out.
        for (int t = 0; t < 14; ++t) {
            w.ca().updateWeather();
            EXPECT_TRUE(w.ca().dropLists.hits.empty());
            w.ca().applyDropHits();
        }
        EXPECT_TRUE(w.ca().drops.empty()) << trial;
    }
}

TEST(DropLanding, SplashSoundsOnlyOnceAsked) {
    AirWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
    w.put(10, 40, 0.6f);
    auto rain = [&] {
        w.add(makeDrop(30.5, 37.5, 0.0, 3.5, 0.25));
        WaterDrop f = makeDrop(20.5, 37.5, 0.0, 3.5, 0.5);
        f.falling = 1;
        w.add(f);
        w.add(flake(10.5, 40.2, 0.3, 0.2));  // in water: a hit, but no sound
        w.ca().updateWeather();
        w.ca().applyDropHits();
    };
    rain();
    std::vector<SplashSound> sounds;
    // The first call finds nothing although drops have just landed: landings are recorded only
    // from the first request on. The second round is the one that leaves sounds.
    w.ca().takeSoundSources(sounds);
    EXPECT_TRUE(sounds.empty());
    rain();
    w.ca().takeSoundSources(sounds);
    ASSERT_EQ(sounds.size(), 2u);  // the flake makes none
    // The first round's rain lies in (30, 40): this drop stops above it and pours into it.
    EXPECT_EQ(sounds[0].x, 30);
    EXPECT_EQ(sounds[0].y, 39);
    EXPECT_EQ(sounds[0].amount, 0.25f);
    EXPECT_EQ(sounds[0].falling, 0);
    EXPECT_EQ(sounds[0].intoWater, 1);
    EXPECT_EQ(sounds[1].falling, 1);

    // The view has one entry for each drop in the same order, with the position narrowed to float.
    std::vector<DropViewEntry> view;
    w.ca().copyDropView(view);
    ASSERT_EQ(view.size(), w.ca().drops.size());
    for (std::size_t k = 0; k < view.size(); ++k) {
        EXPECT_EQ(view[k].x, static_cast<float>(w.ca().drops[k].x));
        EXPECT_EQ(view[k].splash, w.ca().drops[k].splash);
    }
}

TEST(DropLanding, SkippedWhereTheCellIsNotComputed) {
    AirWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
    w.add(makeDrop(30.5, 37.5, 0.0, 3.5, 0.25));
    w.ca().updateWeather();
    // Cleared only after the flight, so the hit is already listed and only its landing is refused.
    // The drop waits at the centre of its hit cell, and no splash draw is taken.
    std::fill(w.ca().chunkActive.begin(), w.ca().chunkActive.end(), std::uint8_t{0});
    const std::uint32_t before = w.ca().sky.rng;
    w.ca().applyDropHits();
    ASSERT_EQ(w.ca().drops.size(), 1u);  // left in the air, tried again next tick
    EXPECT_EQ(w.ca().drops[0].water, 0.25);
    EXPECT_EQ(w.ca().drops[0].y, 40.5);
    EXPECT_EQ(w.ca().sky.rng, before);
    EXPECT_EQ(w.at(30, 40), 0.0f);
}

// An amount of 2.5 makes three flakes of 2.5 / 3, spread evenly over the column at about 12.17,
// 12.5 and 12.83 and rising in steps of 0.5. Only the fall speed is random, hence one draw per
// flake. Even 0.2 makes one flake.
TEST(Snowflakes, SnowTurnsIntoFlakesStackedHalfACellApart) {
    AirWorld w;
    const std::uint32_t before = w.ca().sky.rng;
    w.ca().spawnFlakes(12, 30.5, 2.5);
    ASSERT_EQ(w.ca().drops.size(), 3u);
    EXPECT_EQ(w.ca().sky.rng, draws::advanced(before, 3));
    CloudSky copy;
    copy.rng = before;
    for (int i = 0; i < 3; ++i) {
        const WaterDrop& d = w.ca().drops[static_cast<std::size_t>(i)];
        EXPECT_DOUBLE_EQ(d.water, 2.5 / 3.0);
        EXPECT_DOUBLE_EQ(d.x, 12.0 + (i + 0.5) / 3.0);
        EXPECT_DOUBLE_EQ(d.y, 30.5 - 0.5 * i);
        EXPECT_EQ(d.snowflake, 1);
        EXPECT_EQ(d.vx, 0.0);
        EXPECT_EQ(d.vy, (0.8 + 0.4 * copy.uniform()) * 0.3);
        EXPECT_EQ(d.temperature, -1000.0f);
    }
    w.ca().drops.clear();
    w.ca().spawnFlakes(12, 30.5, 0.2);
    EXPECT_EQ(w.ca().drops.size(), 1u);
    w.ca().drops.clear();
    w.ca().spawnFlakes(12, 30.5, 1e12);  // bounded
    EXPECT_EQ(w.ca().drops.size(), 1024u);
    // The limit applies to the number of flakes, not to the water: 1024 flakes share the whole
    // 1e12, each carrying 976562500.
    double sum = 0.0;
    for (const WaterDrop& d : w.ca().drops) sum += d.water;
    EXPECT_NEAR(sum, 1e12, 1e-3);
}

// Snow of 0.25 fills one cell and is stacked upwards from the row it is stored in. snowAt gives
// the key of the pile covering a cell, or -1; anything below the pile's base row or outside the
// map's columns gives -1.
TEST(Snowflakes, SnowLookupSeesHalfACellAndMore) {
    AirWorld w;
    WaterCA& ca = w.ca();
    ca.snowCover[40 * 64 + 11] = 1.0;   // four cells: rows 37 to 40
    ca.snowCover[50 * 64 + 11] = 0.1;   // 0.4 cells: not found
    ca.snowCover[30 * 64 + 11] = 0.25;  // one cell: row 30
    ca.indexSnowColumns();
    EXPECT_EQ(ca.snowAt(11, 36), -1);
    EXPECT_EQ(ca.snowAt(11, 37), 40 * 64 + 11);
    EXPECT_EQ(ca.snowAt(11, 40), 40 * 64 + 11);
    EXPECT_EQ(ca.snowAt(11, 41), -1);
    EXPECT_EQ(ca.snowAt(11, 50), -1);
    EXPECT_EQ(ca.snowAt(11, 30), 30 * 64 + 11);
    EXPECT_EQ(ca.snowAt(11, 29), -1);
    EXPECT_EQ(ca.snowAt(10, 40), -1);
    EXPECT_EQ(ca.snowAt(-1, 40), -1);
    EXPECT_EQ(ca.snowAt(64, 40), -1);
    // Entries made after the index was built are found from the next rebuild on.
    ca.snowCover[40 * 64 + 5] = 1.0;
    EXPECT_EQ(ca.snowAt(5, 40), -1);
    ca.snowCover.erase(40 * 64 + 11);
    ca.indexSnowColumns();
    EXPECT_EQ(ca.snowAt(5, 40), 40 * 64 + 5);
    EXPECT_EQ(ca.snowAt(11, 40), -1);
    // Columns 5 and 11 remain. Column 11 still counts after its large pile is erased, through the
    // entries at rows 30 and 50, and is listed once.
    EXPECT_EQ(ca.snowColumns.snowTouchedColumns.size(), 2u);
}

TEST(Snowflakes, LandingOnSnowAndOnTheFlankOfAPile) {
    const struct {
        const char* name;
        double x, y;
        bool lands;
    } cases[] = {
        {"on top of the pile", 11.5, 36.9, true},
        {"sideways, high: lands on it", 10.9, 36.9, true},
        {"sideways, into its flank: keeps its column", 10.9, 37.8, false},
    };
    for (const auto& c : cases) {
        AirWorld w;
        WaterCA& ca = w.ca();
        ca.snowCover[40 * 64 + 11] = 1.0;
        const int k = w.add(flake(c.x, c.y, 0.3, 0.2));
        // The index must be built after the pile is placed and before the flake moves, since the
        // lookup does not see later entries.
        ca.indexSnowColumns();
        ca.moveFlake(k, 0.3 * (c.x < 11.0 ? 1.0 : 0.0));
        const WaterDrop& d = ca.drops[0];
        if (c.lands) {
            EXPECT_EQ(d.counter, -1) << c.name;
            EXPECT_EQ(d.water, 0.0) << c.name;
            EXPECT_DOUBLE_EQ(ca.snowCover[40 * 64 + 11], 1.2) << c.name;
        } else {
            EXPECT_EQ(d.x, c.x) << c.name;
            EXPECT_DOUBLE_EQ(d.y, c.y + 0.3) << c.name;
            EXPECT_EQ(ca.snowCover[40 * 64 + 11], 1.0) << c.name;
        }
    }
}

TEST(Snowflakes, SettleOnGroundAndStopAtWater) {
    AirWorld w;
    WaterCA& ca = w.ca();
    w.solidCell(20, 41);
    w.put(30, 41, 0.7f);
    w.put(40, 41, 1.0f);
    w.put(50, 40, 0.6f);  // a flake already in water: a hit in its own cell
    const int onGround = w.add(flake(20.5, 40.9, 0.3, 0.2));
    const int intoWater = w.add(flake(30.5, 40.9, 0.3, 0.2));
    const int intoFull = w.add(flake(40.5, 40.9, 0.3, 0.2));
    const int inWater = w.add(flake(50.2, 40.2, 0.3, 0.2));
    ca.indexSnowColumns();
    // The flakes move in the order they were added, and the one on stone becomes snow without a
    // hit. So hits[0] belongs to the flake over 0.7 of water, hits[1] to the one over the full
    // cell and hits[2] to the one already in water.
    for (int k : {onGround, intoWater, intoFull, inWater}) ca.moveFlake(k, 0.0);
    EXPECT_DOUBLE_EQ(ca.snowCover[40 * 64 + 20], 0.2);
    EXPECT_EQ(ca.drops[static_cast<std::size_t>(onGround)].counter, -1);
    ASSERT_EQ(ca.dropLists.hits.size(), 3u);
    EXPECT_EQ(ca.dropLists.hits[0].x, 30);
    EXPECT_EQ(ca.dropLists.hits[0].y, 40);
    EXPECT_EQ(ca.dropLists.hits[0].secondRow, 41);
    EXPECT_EQ(ca.dropLists.hits[1].secondRow, -1);
    EXPECT_EQ(ca.dropLists.hits[2].y, 40);
    EXPECT_EQ(ca.dropLists.hits[2].secondRow, -1);
    EXPECT_EQ(ca.drops[static_cast<std::size_t>(inWater)].x, 50.5);
    const double total = w.storeSum();
    ca.applyDropHits();
    EXPECT_NEAR(w.at(30, 41), 0.9f, 1e-6);
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(Snowflakes, BlockedSidewaysTheyBounceBackOneDraw) {
    AirWorld w;
    WaterCA& ca = w.ca();
    w.solidCell(11, 20);
    const int k = w.add(flake(10.9, 20.2, 0.3, 0.2));
    ca.indexSnowColumns();
    const std::uint32_t before = ca.sky.rng;
    ca.moveFlake(k, 0.3);
    EXPECT_EQ(ca.sky.rng, draws::advanced(before, 1));
    CloudSky copy;
    copy.rng = before;
    // The draw gives a walk of one to four columns back from column 10. A draw of 0.6 makes m 2
    // and puts the flake at 7.5. It still falls by its 0.3 in the same step.
    const int m = static_cast<int>(4.0 * copy.uniform());
    EXPECT_EQ(ca.drops[0].x, 10 - (m + 1) + 0.5);
    EXPECT_DOUBLE_EQ(ca.drops[0].y, 20.5);

    // At the map's left edge the walk ends at column 0.
    ca.drops.clear();
    w.solidCell(1, 25);
    ca.drops.push_back(flake(0.9, 25.2, 0.3, 0.2));
    ca.moveFlake(0, 0.3);
    EXPECT_EQ(ca.drops[0].x, 0.5);
}

}  // namespace
