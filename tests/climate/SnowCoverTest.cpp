// Snow on the ground: melting, pouring the melt water, flakes where it lost its
// support or stands in water, sliding, and the published view.
#include <gtest/gtest.h>

#include <functional>

#include "climate/ColdWorld.h"
#include "climate/WeatherDraws.h"

namespace {

// Melting takes two calls: updateSnow queues an order on a tenth tick, and pourSnowMelt later
// moves the water. At 6 degrees the night rate is 1e-4 and noon doubles it, while frost queues
// nothing.
TEST(SnowMelt, ByAirAndDaylightEveryTenthTick) {
    const struct {
        const char* name;
        double air;
        bool noon;
        double melt;  // per 10th tick, 0: no order
    } cases[] = {
        {"frost", -2.0, true, 0.0},
        {"6 degrees at night", 6.0, false, 1e-4},
        {"6 degrees at noon", 6.0, true, 2e-4},
    };
    for (const auto& c : cases) {
        ColdWorld w;
        WaterCA& ca = w.ca();
        w.activateAll();
        w.floor(40);
        w.snow(10, 40, 0.2);  // 0.8 cells: it does not slide
        w.air(c.air, c.noon);
        // The sum spans snow and water, so it must stay the same when melt moves from one to the
        // other.
        const double total = w.storeSum();

        ca.updateSnow();  // not a 10th tick
        EXPECT_TRUE(ca.snow.meltOrders.empty()) << c.name;
        w.tenth();
        ca.updateSnow();
        if (c.melt == 0.0) {
            EXPECT_TRUE(ca.snow.meltOrders.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(ca.snow.meltOrders.size(), 1u) << c.name;
        EXPECT_EQ(ca.snow.meltOrders[0].cell, w.cell(10, 40)) << c.name;
        EXPECT_NEAR(ca.snow.meltOrders[0].amount, c.melt, 1e-15) << c.name;
        ca.pourSnowMelt();
        EXPECT_TRUE(ca.snow.meltOrders.empty()) << c.name;
        EXPECT_EQ(w.at(10, 40), static_cast<float>(c.melt)) << c.name;
        // The entry gives up the float that the cell really gained, not the double that was
        // ordered. Subtracting the order itself would lose or create the rounding difference with
        // every pour.
        EXPECT_DOUBLE_EQ(w.snowOf(10, 40), 0.2 - static_cast<double>(static_cast<float>(c.melt))) << c.name;
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
    }
}

// The pour is the smallest of the order, the room left in the cell up to 1.0, and the snow left in
// the entry. For two orders of 0.04 on 0.05 of snow, the first takes 0.04 and the second gets the
// last 0.01.
TEST(SnowMelt, PoursNoMoreThanTheCellAndTheEntryHold) {
    const struct {
        const char* name;
        double snow;
        float cell;
        std::vector<double> orders;
        float poured;  // what the cell gains
        double left;   // snow left, -1: the entry is gone
    } cases[] = {
        {"an order of 1.0 into a cell of 0.3 pours 0.7", 2.0, 0.3f, {1.0}, 1.0f - 0.3f, 2.0 - (1.0 - double(0.3f))},
        {"two orders on one entry: no more than it held", 0.05, 0.0f, {0.04, 0.04}, 0.05f, -1.0},
        {"an order for a cell under water of 1.0", 0.5, 1.0f, {0.2}, 0.0f, 0.5},
    };
    for (const auto& c : cases) {
        ColdWorld w;
        WaterCA& ca = w.ca();
        w.activateAll();
        w.floor(40);
        w.snow(10, 40, c.snow);
        w.put(10, 40, c.cell);
        const double total = w.storeSum();
        const double reservoir = ca.reservoirAmount();
        // Orders are queued by hand, which allows amounts far above what the weather would ask for
        // in one tick.
        for (double a : c.orders) ca.snow.meltOrders.push_back({w.cell(10, 40), a});
        ca.pourSnowMelt();
        EXPECT_NEAR(w.at(10, 40) - c.cell, c.poured, 1e-7) << c.name;
        // The pour has to reach the cell's next value as well as its current one, or the two would
        // disagree about the melt water.
        EXPECT_EQ(w.next(10, 40), w.at(10, 40)) << c.name;
        if (c.left < 0.0)
            EXPECT_EQ(w.snowOf(10, 40), -1.0) << c.name;
        else
            EXPECT_NEAR(w.snowOf(10, 40), c.left, 1e-15) << c.name;
        // Only the float rounding of the last pour may reach the reservoir.
        EXPECT_NEAR(ca.reservoirAmount(), reservoir, 1e-8) << c.name;
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
    }
}

TEST(SnowMelt, SkipsOrdersThatNoLongerHold) {
    ColdWorld w;
    WaterCA& ca = w.ca();
    w.floor(40);
    w.snow(10, 40, 0.5);
    w.snow(12, 40, 0.5);
    w.activateAll();
    // The first order names a cell without snow and the second a cell that becomes solid below.
    // The last two lie outside the grid, whose 64 * 64 cells end at index 4095.
    ca.snow.meltOrders = {{w.cell(11, 40), 0.1}, {w.cell(12, 40), 0.1}, {-5, 0.1}, {64 * 64, 0.1}};
    ca.solid[ca.cellIndex(12, 40)] = 1;  // covered since the order was made
    ca.pourSnowMelt();
    EXPECT_EQ(w.at(11, 40), 0.0f);
    EXPECT_EQ(w.at(12, 40), 0.0f);
    EXPECT_EQ(w.snowOf(12, 40), 0.5);

    // Its chunk is not computed this tick.
    ca.solid[ca.cellIndex(12, 40)] = 0;
    std::fill(ca.chunkActive.begin(), ca.chunkActive.end(), std::uint8_t{0});
    ca.snow.meltOrders = {{w.cell(10, 40), 0.1}};
    ca.pourSnowMelt();
    EXPECT_EQ(w.at(10, 40), 0.0f);
    // The order is dropped although nothing was poured, so it does not wait for the chunk to wake.
    EXPECT_TRUE(ca.snow.meltOrders.empty());
}

// Snow with nothing under it turns into a flake whole, while snow standing in water gives up a
// small part each time. The flakes keep the water of the snow they came from, so the total holds.
TEST(SnowRelease, UnsupportedOrInWaterItBecomesFlakes) {
    ColdWorld w;
    WaterCA& ca = w.ca();
    w.activateAll();
    w.floor(40);
    w.snow(5, 63, 0.3);   // the bottom row
    w.snow(20, 30, 0.7);  // over an open cell
    w.snow(30, 40, 0.2);  // on the floor, in water
    w.put(30, 40, 0.6f);
    w.air(6.0, false);
    const double total = w.storeSum();
    const std::uint32_t before = ca.sky.rng;
    w.tenth();
    ca.updateSnow();
    EXPECT_EQ(w.snowOf(5, 63), -1.0);
    EXPECT_EQ(w.snowOf(20, 30), -1.0);
    // The thousandth is 0.2 * 0.001 = 2e-4, more than the 1e-4 that would melt at 6 degrees at
    // night, so the larger amount leaves and 0.1998 stays.
    EXPECT_DOUBLE_EQ(w.snowOf(30, 40), 0.1998);  // 0.001 of it, or what it melts when more
    EXPECT_TRUE(ca.snow.meltOrders.empty());
    ASSERT_EQ(ca.drops.size(), 3u);
    // The count of draws is part of the result: an extra or missing draw would shift all random
    // weather after it.
    EXPECT_EQ(ca.sky.rng, draws::advanced(before, 3));  // one draw a flake
    const struct {
        // Cell order goes by row first, so (20, 30) comes before (30, 40) and (5, 63). The flake
        // at 39.7 starts half a cell above the snow's top, which lies at 41 - 4 * 0.2 = 40.2.
        double x, y, water;
    } flakes[] = {{20.5, 30.5, 0.7}, {30.5, 39.7, 2e-4}, {5.5, 63.5, 0.3}};  // in cell order
    for (int k = 0; k < 3; ++k) {
        const WaterDrop& d = ca.drops[static_cast<std::size_t>(k)];
        EXPECT_EQ(d.snowflake, 1) << k;
        EXPECT_DOUBLE_EQ(d.x, flakes[k].x) << k;
        EXPECT_DOUBLE_EQ(d.y, flakes[k].y) << k;
        EXPECT_DOUBLE_EQ(d.water, flakes[k].water) << k;
    }
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

// Snow stands four cells high per unit of water, so 1.0 in row 40 reaches up to 41 - 4 = 37. On
// flat ground each side gets (4 - 0.8) / 16 = 0.2; beside snow of 0.8 cells it is (3.2 - 0.8) / 16
// = 0.15. The right side is still measured from the first height after the left has taken its
// part. Off the pillar, half of what is left is the limit: 0.5, then 0.25.
TEST(SnowSlide, SteepSnowSlidesToLowerNeighbours) {
    struct Entry {
        int x, y;
        double w;
    };
    const struct {
        const char* name;
        std::function<void(ColdWorld&)> ground;  // the snow lies at (20, 40)
        double snow;
        double left;                // what stays at (20, 40)
        std::vector<Entry> landed;  // snow entries made beside it
        std::vector<Entry> flakes;  // flakes made, at their cell
    } cases[] = {
        {"0.8 cells high never slides, even off a pillar", [](ColdWorld& w) { w.solidCell(20, 41); }, 0.2, 0.2, {}, {}},
        {"four cells high on flat ground: 0.2 to the left, then to the right",
         [](ColdWorld& w) { w.floor(40); }, 1.0, 0.6, {{19, 40, 0.2}, {21, 40, 0.2}}, {}},
        {"off a pillar: half of it, then half of the rest, as flakes four cells down",
         [](ColdWorld& w) {
             w.floor(50);
             w.solidCell(20, 41);
         },
         1.0, 0.25, {}, {{19, 44, 0.5}, {21, 44, 0.25}}},
        {"ground reaching the surface gets nothing, a lower wall a little",
         [](ColdWorld& w) {
             w.floor(40);
             // This wall's top at 36 is above the snow's top at 37, so nothing can slide left.
             for (int y = 36; y <= 40; ++y) w.solidCell(19, y);
             // The wall's top at 38 is one cell below the snow's top, which gives (1 - 0.8) / 16 =
             // 0.0125. It lands in row 37, on top of the wall.
             for (int y = 38; y <= 40; ++y) w.solidCell(21, y);
         },
         1.0, 1.0 - 0.0125, {{21, 37, 0.0125}}, {}},
        {"onto water of 0.5 or more: flakes",
         [](ColdWorld& w) {
             w.floor(40);
             w.put(19, 40, 0.6f);
             w.solidCell(21, 40);
             // The tall wall closes the right side, so the water on the left is the one way for
             // the snow to go.
             for (int y = 30; y <= 40; ++y) w.solidCell(21, y);
         },
         1.0, 1.0 - 0.2625, {}, {{19, 40, 0.2625}}},
        {"onto snow beside it: its surface counts",
         [](ColdWorld& w) {
             w.floor(40);
             for (int y = 36; y <= 40; ++y) w.solidCell(19, y);
             w.snow(21, 40, 0.2);  // 0.8 cells high: it stays
         },
         1.0, 1.0 - 0.15, {{21, 40, 0.35}}, {}},
    };
    for (const auto& c : cases) {
        ColdWorld w;
        WaterCA& ca = w.ca();
        c.ground(w);
        w.snow(20, 40, c.snow);
        // Frost keeps melting out of the amounts.
        w.air(-2.0, false);
        const double total = w.storeSum();
        w.tenth();
        ca.updateSnow();
        EXPECT_NEAR(w.snowOf(20, 40), c.left, 1e-15) << c.name;
        // Snow landing on existing snow joins its entry, so the last case ends with two entries
        // and not three.
        EXPECT_EQ(ca.snowCover.size(), 1 + c.landed.size()) << c.name;
        for (const Entry& e : c.landed) EXPECT_NEAR(w.snowOf(e.x, e.y), e.w, 1e-15) << c.name << " " << e.x;
        ASSERT_EQ(ca.drops.size(), c.flakes.size()) << c.name;
        for (std::size_t k = 0; k < c.flakes.size(); ++k) {
            const WaterDrop& d = ca.drops[k];
            EXPECT_EQ(static_cast<int>(d.x), c.flakes[k].x) << c.name;
            EXPECT_DOUBLE_EQ(d.y, c.flakes[k].y + 0.5) << c.name;
            EXPECT_NEAR(d.water, c.flakes[k].w, 1e-15) << c.name;
        }
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
    }
}

// The caller keeps a revision, and copySnowView returns true when the published view differs from
// it. Publishing needs both a tenth tick and a marked change, so a change made between tenth ticks
// stays hidden until the next one.
TEST(SnowView, PublishedOnATenthTickWhenTheCoverChanged) {
    ColdWorld w;
    WaterCA& ca = w.ca();
    std::vector<SnowViewItem> items;
    std::int32_t revision = 0;
    EXPECT_TRUE(ca.copySnowView(items, revision));  // the first copy, even of nothing
    EXPECT_TRUE(items.empty());

    w.floor(40);
    w.air(-2.0, false);
    w.tenth();
    ca.updateSnow();  // the clear left the view dirty: published, still empty
    EXPECT_TRUE(ca.copySnowView(items, revision));
    EXPECT_FALSE(ca.copySnowView(items, revision));

    w.snow(10, 40, 0.2);  // as a flake lands
    // The snow was put into the cover directly, so the change is marked by hand. Without the mark,
    // the next tenth tick would not have to publish it.
    ca.markSnowChanged();
    // The earlier call to tenth left this flag set, and it is cleared to show that an ordinary
    // tick holds the marked change back.
    ca.tenthTick = false;
    ca.updateSnow();
    EXPECT_FALSE(ca.copySnowView(items, revision));
    w.tenth();
    ca.updateSnow();
    ASSERT_TRUE(ca.copySnowView(items, revision));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].x, 10);
    EXPECT_EQ(items[0].y, 40);
    EXPECT_EQ(items[0].height, static_cast<float>(4.0 * 0.2));

    ca.updateSnow();  // nothing changed
    EXPECT_FALSE(ca.copySnowView(items, revision));
    ca.clear();
    w.floor(40);
    w.tenth();
    ca.updateSnow();
    // Clearing counts as a change too, otherwise a viewer would go on showing the old snow.
    EXPECT_TRUE(ca.copySnowView(items, revision));
    EXPECT_TRUE(items.empty());
}

}  // namespace
