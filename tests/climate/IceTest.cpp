// Ice: freezing, melting by air, water, flow, sun and roots, tiles over ice,
// falling, settling, rising and sinking stacks, the orders carried out and
// tested again, clearing, loaded ice and the flow it stops.
#include <gtest/gtest.h>

#include <functional>

#include "WaterTunables.h"
#include "climate/ColdWorld.h"
#include "climate/WeatherDraws.h"

namespace {

// The cell is also a possible root cell, since a plant at tile (2, 4) roots at 2 * 8 + 4 = 20 and
// 4 * 8 + 7 = 39. Moving it off this raster would make root() place the plant elsewhere.
constexpr int X = 20, Y = 39;  // the cell under test; a plant may root here

// A cold world with its chunks activated from the start, so that a test can call the ice step
// directly without running whole ticks first. Decisions and their execution stay apart: decide()
// leaves orders in the lists, and a test calls applyIceChanges() itself.
struct IceWorld : ColdWorld {
    IceWorld() { activateAll(); }
    std::size_t idx(int x, int y) { return ca().cellIndex(x, y); }
    // One 10th tick's decisions with the next draw from state s; the draws it took.
    int decide(std::uint32_t s) {
        // The state is set before the step and compared with it afterwards, so the count covers
        // just the draws of this one decision.
        ca().sky.rng = s;
        tenth();
        ca().updateIce();
        // The number of draws is found by advancing s until it matches the generator's state. It
        // is the smallest such k below 64; beyond that the result is -1, which fails the
        // comparisons with an expected count.
        for (int k = 0; k < 64; ++k)
            if (draws::advanced(s, k) == ca().sky.rng) return k;
        return -1;
    }
    void temperature(int x, int y, float t) { ca().tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = t; }
    void root(int x, int y) {  // a plant whose root cell is (x, y)
        Plant p;
        // The integer divisions undo root x = 8 * tile + 4 and root y = 8 * tile + 7. They are
        // exact only for cells on that raster, such as (20, 39) or (28, 31); other cells are
        // rounded silently.
        p.x = (x - 4) / 8;
        p.y = (y - 7) / 8;
        ca().plantPopulation.plants.push_back(p);
    }
};

// Gives the expected list its exact type, so that both branches of the conditional expressions
// below and the order lists can be compared.
std::vector<std::int32_t> only(std::int32_t cell) { return {cell}; }

TEST(IceFreezing, ChanceAtMinusFiveByIceBesideAndAbove) {
    const struct {
        const char* name;
        bool iceLeft, iceRight;
        int iceAbove;
        // At -5 degrees the base is 5 * 10 / 25000 = 0.002. Each ice cell beside adds 20 times
        // that, so one gives 0.042 and two give 0.082; k ice cells above divide it by 2k + 1.
        double chance;  // 0: not even drawn
    } cases[] = {
        {"a calm open surface", false, false, 0, 0.002},
        {"beside one ice cell", true, false, 0, 0.042},
        {"between two", true, true, 0, 0.082},
        {"under one ice cell: a third", false, false, 1, 0.002 / 3},
        {"under three: a seventh", false, false, 3, 0.002 / 7},
        {"under four: never", false, false, 4, 0.0},
    };
    for (const auto& c : cases) {
        for (const bool lucky : {true, false}) {
            IceWorld w;
            w.floor(Y);
            w.put(X, Y, 1.0f);
            // A side without ice gets a solid cell, not air or shallow water, so that neither a
            // shore nor a flow can change the chance.
            if (c.iceLeft) w.ice(X - 1, Y, 1.0); else w.solidCell(X - 1, Y);
            if (c.iceRight) w.ice(X + 1, Y, 1.0); else w.solidCell(X + 1, Y);
            for (int k = 1; k <= c.iceAbove; ++k) w.ice(X, Y - k, 1.0);
            w.air(-5.0, false);
            // The threshold comes from the air temperature the world really has, because the draws
            // lie close to it on either side. The rounded value in the table is only checked
            // against it.
            const double t = w.ca().airTemperature();
            const double p = -t * 10.0 / 25000.0 * (1 + 20 * (c.iceLeft + c.iceRight)) / (2 * c.iceAbove + 1);
            if (c.chance > 0.0) {
                EXPECT_NEAR(p, c.chance, 1e-12) << c.name;
            }
            // Where freezing is ruled out, the state would give a draw below one. A count of 0
            // then shows that the case was rejected before drawing, not that the draw was unlucky.
            const int taken = w.decide(c.chance > 0.0 ? (lucky ? draws::below(p) : draws::above(p)) : draws::below(1.0));
            EXPECT_EQ(taken, c.chance > 0.0 ? 1 : 0) << c.name;
            const bool freezes = c.chance > 0.0 && lucky;
            EXPECT_EQ(w.ca().ice.freezeOrders, freezes ? only(w.cell(X, Y)) : std::vector<std::int32_t>{}) << c.name;
        }
    }
}

// Each case changes one thing in a pool that would otherwise freeze. The draw is 0 and so succeeds
// against a positive chance; a missing order therefore means that a condition stopped the cell
// before the draw.
TEST(IceFreezing, ShoreWarmthFlowAndRootsHoldItBack) {
    const struct {
        const char* name;
        std::function<void(IceWorld&)> setup;
        bool draws;
    } cases[] = {
        {"a shore: open shallow water beside it", [](IceWorld& w) { w.put(X - 1, Y, 0.3f); }, false},
        {"moving surface water", [](IceWorld& w) { w.ca().flux[w.idx(X, Y)] = 0.01f; }, false},
        {"flow on the left edge", [](IceWorld& w) { w.ca().flux[w.idx(X - 1, Y)] = -0.01f; }, false},
        {"air above it that moves", [](IceWorld& w) { w.ca().downFlow[w.idx(X, Y - 1)] = 0.006f; }, false},
        {"water above it", [](IceWorld& w) { w.put(X, Y - 1, 0.6f); }, false},
        {"warmer than half a degree", [](IceWorld& w) { w.temperature(X, Y, 0.6f); }, false},
        {"at half a degree", [](IceWorld& w) { w.temperature(X, Y, 0.5f); }, true},
        {"a plant's root", [](IceWorld& w) { w.root(X, Y); }, false},
        {"over four ice cells", [](IceWorld& w) {
             // The water is taken out before the ice is put in, so that no cell holds both. Rows Y
             // + 1 to Y + 4 become ice and row Y + 5 stays water.
             for (int k = 1; k <= 4; ++k) {
                 w.put(X, Y + k, 0.0f);
                 w.ice(X, Y + k, 1.0);
             }
         }, false},
        {"under ice it freezes whatever flows", [](IceWorld& w) {
             // The flow of 0.01 and the shallow cell of 0.3 each prevent the draw in their own
             // cases above. With ice on top neither counts, so this case must draw.
             w.ice(X, Y - 1, 1.0);
             w.ca().flux[w.idx(X, Y)] = 0.01f;
             w.put(X - 1, Y, 0.3f);
         }, true},
    };
    for (const auto& c : cases) {
        IceWorld w;
        // Walls on both sides leave a pool two cells wide at the surface, so the outcome depends
        // only on the cell, its left neighbour and what the case changes.
        for (int y = Y - 3; y <= Y + 5; ++y) w.solidCell(X - 2, y);
        for (int y = Y - 3; y <= Y + 5; ++y) w.solidCell(X + 1, y);
        w.floor(Y + 5);
        // Deep water, and a warm cell beside its surface that cannot freeze.
        for (int y = Y; y <= Y + 5; ++y) w.put(X, y, 1.0f);
        // The neighbour is full, so it is no shallow shore, and at 4 degrees it is above the limit
        // of half a degree. The only order possible is then the one for the tested cell.
        w.put(X - 1, Y, 1.0f);
        w.temperature(X - 1, Y, 4.0f);
        for (int y = Y + 1; y <= Y + 5; ++y) w.solidCell(X - 1, y);
        c.setup(w);
        w.air(-5.0, false);
        const int taken = w.decide(draws::drawing(0));
        EXPECT_EQ(taken, c.draws ? 1 : 0) << c.name;
        EXPECT_EQ(w.ca().ice.freezeOrders, c.draws ? only(w.cell(X, Y)) : std::vector<std::int32_t>{}) << c.name;
    }
}

TEST(IceMelting, ByWarmAirWarmWaterAndFlow) {
    const struct {
        const char* name;
        double air;
        bool noon;
        std::function<void(IceWorld&)> setup;
        double chance;
    } cases[] = {
        {"10 degrees in full daylight", 10.0, true, [](IceWorld&) {}, 0.004},
        {"beside 5 degree water in frost", -5.0, false,
         [](IceWorld& w) {
             // 5 degree water gives 5 * 10 / 25000 = 0.002. The expected value is worked out in
             // float, as the cell temperatures are, so that the draws just below and above it fall
             // on the right sides.
             w.put(X + 1, Y, 1.0f);
             w.temperature(X + 1, Y, 5.0f);
         },
         static_cast<double>(5.0f * 10.0f / 25000.0f)},
        {"beside moving water, one draw for two", -5.0, false,
         [](IceWorld& w) {
             w.put(X - 1, Y, 1.0f);
             w.put(X + 1, Y, 1.0f);
             // flux belongs to the right edge of a cell, so this flow crosses the edge between the
             // left neighbour and the ice. The right neighbour moves downwards instead, so both
             // kinds of flow are covered.
             w.ca().flux[w.idx(X - 1, Y)] = 0.03f;
             w.ca().downFlow[w.idx(X + 1, Y)] = 0.02f;
         },
         0.01},
    };
    for (const auto& c : cases) {
        for (const bool lucky : {true, false}) {
            IceWorld w;
            w.floor(Y);
            w.ice(X, Y, 0.9);
            c.setup(w);
            w.air(c.air, c.noon);
            double p = c.chance;
            // Only the air case depends on the world's temperature: 2 * 10 * 10 / 50000 = 0.004 at
            // 10 degrees and noon. The other two run in frost, where the air melts nothing, and
            // keep the table's value.
            if (c.air > 0.0) {
                p = 2.0 * w.ca().airTemperature() * 10.0 / 50000.0;
                EXPECT_NEAR(p, c.chance, 1e-12) << c.name;
            }
            EXPECT_EQ(w.decide(lucky ? draws::below(p) : draws::above(p)), 1) << c.name;
            EXPECT_EQ(w.ca().ice.meltOrders, lucky ? only(w.cell(X, Y)) : std::vector<std::int32_t>{}) << c.name;
        }
    }
}

TEST(IceMelting, ARootAtOnceAndMeltWaterUncapped) {
    IceWorld w;
    w.floor(Y);
    // More than a full cell of 1.0, as ice can hold after freezing a film with it. Melting must
    // give back all 1.2, or water would be lost.
    w.ice(X, Y, 1.2);
    w.root(X, Y);
    w.air(10.0, true);
    const double total = w.storeSum();
    // A draw above 0.5 would miss the small chance of warm air, so the order can only come from
    // the root.
    EXPECT_EQ(w.decide(draws::above(0.5)), 0);  // no draw
    ASSERT_EQ(w.ca().ice.meltOrders, only(w.cell(X, Y)));
    w.ca().ice.meltOrders.push_back(w.cell(X, Y));  // twice: the second finds nothing
    w.ca().applyIceChanges();
    EXPECT_EQ(w.at(X, Y), 1.2f);
    EXPECT_EQ(w.next(X, Y), 1.2f);
    EXPECT_EQ(w.mark(X, Y), Map::CellOpen);
    EXPECT_EQ(w.own(X, Y), Map::CellOpen);
    EXPECT_EQ(w.iceOf(X, Y), -1.0);
    EXPECT_EQ(w.ca().cellTemperature(X, Y), 0.0f);  // melt water is at 0 degrees
    EXPECT_TRUE(w.ca().ice.meltOrders.empty());
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(IceSun, MeltsWhatItsLightReachesAndKeepsItsShaftOpen) {
    IceWorld w;
    w.map.setTile(2, 0, tile::Sun, 0);  // columns 16 to 23
    // The automaton must take over the sun tile from the map before the shafts can be worked out.
    w.ca().syncWithMap();
    w.floor(Y);
    w.ice(18, Y, 20.0);  // thick: the sun's chance is below one
    w.snow(20, Y, 0.2);
    w.put(21, 30, 1.0f);
    w.solidCell(22, 10);
    w.air(-2.0, true);  // frost at noon: the sun's draw is the only one
    const double year = w.ca().timeOfYear.load() / water::YearLength;
    const double power = climate::seasonFactor(year) * static_cast<double>(heatRate) * 3.141592653589793 * 10.0 * 6.8;
    // Both halves of the loop need a chance below one; otherwise the unlucky draw could not keep
    // the ice. If the heat constants grow, this stops the test instead of letting it mislead.
    ASSERT_LT(power / 20.0, 1.0);
    for (const bool lucky : {true, false}) {
        w.ca().snow.meltOrders.clear();  // the snow step's, every tick
        EXPECT_EQ(w.decide(lucky ? draws::below(power / 20.0) : draws::above(power / 20.0)), 1);
        // The second pass expects no order although the first left one that was not applied, so
        // each decision must start with a fresh list.
        EXPECT_EQ(w.ca().ice.meltOrders.empty(), !lucky);
        if (lucky) {
            EXPECT_EQ(w.ca().ice.meltOrders[0], w.cell(18, Y));
        }
        ASSERT_EQ(w.ca().snow.meltOrders.size(), 1u);
        EXPECT_EQ(w.ca().snow.meltOrders[0].cell, w.cell(20, Y));
        EXPECT_EQ(w.ca().snow.meltOrders[0].amount, 0.2);  // all of it: the sun is stronger
        // Where the light ends in columns 16 to 23: at the floor in row 40 for most, at the ice in
        // 18 and the snow in 20 (both row 39), at the water in 21 (row 30) and at the solid cell
        // in 22 (row 10).
        const int bottom[8] = {Y + 1, Y + 1, Y, Y + 1, Y, 30, 10, Y + 1};
        for (int x = 16; x < 24; ++x) {
            EXPECT_EQ(w.ca().ice.sunShaftTop[static_cast<std::size_t>(x)], 0) << x;
            EXPECT_EQ(w.ca().ice.sunShaftBottom[static_cast<std::size_t>(x)], bottom[x - 16]) << x;
        }
        // A column without sun has its top at gridHeight and its bottom at -1. The range is empty,
        // so no row can lie between them.
        EXPECT_EQ(w.ca().ice.sunShaftBottom[15], -1);
        EXPECT_EQ(w.ca().ice.sunShaftTop[24], w.ca().gridHeight);
    }

    // In frost the shaft keeps the sunlit surface open; elsewhere it may freeze.
    w.ca().iceMap.clear();
    w.ca().snowCover.clear();
    w.put(21, 30, 0.0f);
    // Two equal puddles, at column 21 inside the shaft and column 30 outside it. Walls on both
    // sides keep them from being shores, so only the sunlight tells them apart.
    for (int x = 21; x <= 30; x += 9) {
        w.put(x, Y, 1.0f);
        w.solidCell(x - 1, Y);
        w.solidCell(x + 1, Y);
    }
    w.air(-2.0, true);
    EXPECT_EQ(w.decide(draws::drawing(0)), 1);
    EXPECT_EQ(w.ca().ice.freezeOrders, only(w.cell(30, Y)));
    // At night the sun gives no heat and no shaft.
    w.air(-5.0, false);
    // Both puddles draw now. The chosen state fixes only the first draw's value, so below only the
    // first order is checked, which is the one for the puddle the sun kept open before.
    EXPECT_EQ(w.decide(draws::drawing(0)), 2);
    EXPECT_TRUE(w.ca().ice.sunShaftTop.empty());
    ASSERT_FALSE(w.ca().ice.freezeOrders.empty());
    EXPECT_EQ(w.ca().ice.freezeOrders[0], w.cell(21, Y));
}

TEST(IceTiles, ATileOverIceTurnsItIntoADrop) {
    IceWorld w;
    w.floor(Y + 7);
    w.ice(X, Y, 0.7);
    w.air(-5.0, false);
    const double total = w.storeSum();
    // Tile (2, 4) covers columns 16 to 23 and rows 32 to 39, so the ice lies in its bottom row.
    // The ice's 0.7 must go into a drop for the store sum to stay equal.
    w.stone(X / 8, Y / 8);
    EXPECT_EQ(w.decide(draws::drawing(0)), 0);
    EXPECT_EQ(w.iceOf(X, Y), -1.0);
    ASSERT_EQ(w.ca().drops.size(), 1u);
    const WaterDrop& d = w.ca().drops[0];
    EXPECT_EQ(d.x, X + 0.5);
    EXPECT_EQ(d.y, Y + 0.5);
    EXPECT_EQ(d.vx, 0.0);
    EXPECT_EQ(d.vy, 0.5);
    EXPECT_EQ(d.water, 0.7);
    EXPECT_EQ(d.counter, 0);
    EXPECT_EQ(d.splash + d.falling + d.resting + d.snowflake, 0);
    EXPECT_EQ(d.originY, -1e9);
    EXPECT_EQ(d.temperature, 0.0f);
    EXPECT_EQ(w.mark(X, Y), Map::CellCovered);
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(IceMoves, AStackOfThreeFallsFromItsBottom) {
    IceWorld w;
    w.floor(50);
    // The amounts 3.0, 3.1 and 3.2 are different so that each cell can be followed as it moves.
    for (int y = 30; y <= 32; ++y) w.ice(X, y, 0.1 * y);
    w.ice(X + 8, 30, 1.0);
    w.root(X + 8, 31);  // nothing falls into a root
    w.air(-5.0, false);
    // The chunk states are zeroed to show below that the fall itself sets the chunk it lands in
    // back to 1.
    std::fill(w.ca().chunkState.begin(), w.ca().chunkState.end(), std::uint8_t{0});
    EXPECT_EQ(w.decide(draws::drawing(0)), 0);
    // At once, in the first phase: the marks of both grids and the chunks.
    EXPECT_EQ(w.iceOf(X, 32), -1.0);
    EXPECT_DOUBLE_EQ(w.iceOf(X, 33), 3.2);
    EXPECT_EQ(w.mark(X, 32), Map::CellOpen);
    EXPECT_EQ(w.own(X, 32), Map::CellOpen);
    EXPECT_EQ(w.mark(X, 33), Map::CellIce);
    EXPECT_EQ(w.own(X, 33), Map::CellIce);
    EXPECT_EQ(w.ca().chunkState[static_cast<std::size_t>(w.ca().chunkOf(X, 33))], 1);
    EXPECT_DOUBLE_EQ(w.iceOf(X, 31), 3.1);
    EXPECT_DOUBLE_EQ(w.iceOf(X + 8, 30), 1.0);
    // The gap moves up the stack: 3.2 goes on to row 34 and 3.1 enters the freed row 32, while 3.0
    // waits in row 30, as 3.1 waited the tick before.
    w.decide(draws::drawing(0));
    EXPECT_DOUBLE_EQ(w.iceOf(X, 30), 3.0);
    EXPECT_DOUBLE_EQ(w.iceOf(X, 32), 3.1);
    EXPECT_DOUBLE_EQ(w.iceOf(X, 34), 3.2);
    // The three falling cells and the one held above the root: none has merged or been lost.
    EXPECT_EQ(w.ca().iceMap.size(), 4u);
}

TEST(IceMoves, SettlingIntoShallowWater) {
    const struct {
        const char* name;
        bool open;  // the cell two below takes the water
    } cases[] = {{"the water goes on down", true}, {"it freezes into the ice", false}};
    for (const auto& c : cases) {
        IceWorld w;
        w.floor(Y + 1);
        w.ice(X, Y - 1, 0.8);
        w.put(X, Y, 0.3f);
        w.ca().dirtChunkAt(X, Y).kinds[Mud][DirtChunk::slot(X, Y)] = 0.01f;
        if (c.open) w.put(X, Y + 1, 0.6f); else w.solidCell(X, Y + 1);
        w.air(-5.0, false);
        const double total = w.storeSum();
        // The part of the dirt that its sources do not explain is noted before the move. If it is
        // unchanged afterwards, the mud was moved and neither made nor lost.
        WaterStats s;
        w.ca().waterStatistics(&s);
        const double dirt = s.unexplainedDirt(Mud);
        w.decide(draws::drawing(0));
        ASSERT_EQ(w.ca().ice.settleOrders, only(w.cell(X, Y - 1))) << c.name;
        w.ca().applyIceChanges();
        EXPECT_EQ(w.mark(X, Y - 1), Map::CellOpen) << c.name;
        EXPECT_EQ(w.mark(X, Y), Map::CellIce) << c.name;
        EXPECT_EQ(w.own(X, Y), Map::CellIce) << c.name;
        EXPECT_EQ(w.at(X, Y), 0.0f) << c.name;
        // With the way down closed, the 0.3 of water joins the ice: 0.8 + 0.3 = 1.1. The cast
        // keeps the float's rounding, which a plain 0.3 would not match to double precision.
        EXPECT_DOUBLE_EQ(w.iceOf(X, Y), c.open ? 0.8 : 0.8 + double(0.3f)) << c.name;
        if (c.open) {
            EXPECT_EQ(w.at(X, Y + 1), 0.3f + 0.6f) << c.name;
            EXPECT_EQ(w.ca().dirtChunkAt(X, Y + 1).kinds[Mud][DirtChunk::slot(X, Y + 1)], 0.01f) << c.name;
        }
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
        w.ca().waterStatistics(&s);
        EXPECT_NEAR(s.unexplainedDirt(Mud), dirt, 1e-15) << c.name;
    }
}

TEST(IceMoves, ASingleCellSinksWhereItSticksOutOfTheWater) {
    IceWorld w;
    w.floor(Y + 5);
    w.ice(X, Y, 0.9);
    for (int y = Y + 1; y <= Y + 5; ++y) w.put(X, y, 1.0f);
    w.put(X - 1, Y, 0.2f);  // shallow and open beside the ice and beside the cell below it
    w.put(X - 1, Y + 1, 0.3f);
    for (int y = Y; y <= Y + 5; ++y) w.solidCell(X + 1, y);
    for (int y = Y + 2; y <= Y + 5; ++y) w.solidCell(X - 1, y);
    for (int y = Y + 1; y <= Y + 5; ++y) w.temperature(X, y, 2.0f);  // too warm to freeze under the ice
    w.air(-5.0, false);
    const double total = w.storeSum();
    w.decide(draws::above(0.5));  // nor does the ice melt in it
    ASSERT_EQ(w.ca().ice.sinkOrders, only(w.cell(X, Y)));
    EXPECT_TRUE(w.ca().ice.riseOrders.empty());
    w.ca().applyIceChanges();
    EXPECT_EQ(w.at(X, Y - 1), 1.0f);  // the water below went over the ice
    // The displaced water is put in the row above the old ice cell, not into the cell the ice has
    // left, which is open and empty right after the move.
    EXPECT_EQ(w.at(X, Y), 0.0f);
    EXPECT_EQ(w.mark(X, Y), Map::CellOpen);
    EXPECT_EQ(w.mark(X, Y + 1), Map::CellIce);
    EXPECT_EQ(w.at(X, Y + 1), 0.0f);
    EXPECT_EQ(w.iceOf(X, Y + 1), 0.9);
    EXPECT_EQ(w.iceOf(X, Y), -1.0);
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(IceMoves, AStackUnderWaterRisesOverAFullCell) {
    IceWorld w;
    w.floor(Y + 1);
    w.ice(X, Y - 1, 0.7);
    w.ice(X, Y, 0.9);
    w.put(X, Y + 1, 1.0f);
    w.put(X, Y - 2, 0.6f);
    for (int y = Y - 2; y <= Y + 1; ++y) {
        w.solidCell(X - 1, y);
        w.solidCell(X + 1, y);
    }
    w.temperature(X, Y - 2, 2.0f);  // neither freezes
    w.temperature(X, Y + 1, 0.6f);
    w.air(-5.0, false);
    const double total = w.storeSum();
    w.decide(draws::above(0.5));
    // The order names the bottom cell of the stack, not its top. Carrying it out has to find the
    // water above both ice cells and move each of them up by one.
    ASSERT_EQ(w.ca().ice.riseOrders, only(w.cell(X, Y)));
    EXPECT_TRUE(w.ca().ice.sinkOrders.empty());
    w.ca().applyIceChanges();
    EXPECT_EQ(w.at(X, Y), 0.6f);  // the water above took the bottom cell's place
    EXPECT_EQ(w.ca().cellTemperature(X, Y), 2.0f);
    EXPECT_EQ(w.at(X, Y - 2), 0.0f);
    EXPECT_EQ(w.mark(X, Y), Map::CellOpen);
    EXPECT_EQ(w.mark(X, Y - 2), Map::CellIce);
    EXPECT_EQ(w.own(X, Y - 2), Map::CellIce);
    EXPECT_EQ(w.iceOf(X, Y - 2), 0.7);
    EXPECT_EQ(w.iceOf(X, Y - 1), 0.9);
    EXPECT_EQ(w.iceOf(X, Y), -1.0);
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
}

TEST(IceOrders, FreezingTakesTheCellAndTheFilmOnIt) {
    IceWorld w;
    w.floor(Y + 1);
    w.put(X, Y, 0.8f);
    w.put(X, Y + 1, 1.0f);
    w.put(X, Y - 1, 0.3f);
    w.put(X + 5, Y, 0.2f);  // too little to freeze
    w.ca().dirtChunkAt(X, Y).kinds[Organic][DirtChunk::slot(X, Y)] = 0.02f;
    w.ca().dirtChunkAt(X, Y).deposit[DirtChunk::slot(X, Y)] = 0.01f;
    const double total = w.storeSum();
    WaterStats s;
    w.ca().waterStatistics(&s);
    const double organic = s.unexplainedDirt(Organic), mud = s.unexplainedDirt(Mud);
    // The same cell is ordered twice. The first order uses up its water, so the second must change
    // nothing; the cell with 0.2 must be refused when its order is tested again.
    w.ca().ice.freezeOrders = {w.cell(X, Y), w.cell(X + 5, Y), w.cell(X, Y)};
    w.ca().applyIceChanges();
    // The 0.3 in the cell above is a film that freezes with it, so the ice holds 0.8 + 0.3 = 1.1,
    // more than a full cell.
    EXPECT_DOUBLE_EQ(w.iceOf(X, Y), double(0.8f) + double(0.3f));
    EXPECT_EQ(w.at(X, Y), 0.0f);
    EXPECT_EQ(w.at(X, Y - 1), 0.0f);
    // The wet mark exists in the automaton and in the map, and both must be cleared when the water
    // turns to ice.
    EXPECT_EQ(w.ca().wet[w.idx(X, Y)], 0);
    EXPECT_EQ(w.map.wetCellAt(X, Y), 0);
    EXPECT_EQ(w.mark(X, Y), Map::CellIce);
    EXPECT_EQ(w.own(X, Y), Map::CellIce);
    EXPECT_EQ(w.iceOf(X + 5, Y), -1.0);
    EXPECT_EQ(w.at(X + 5, Y), 0.2f);
    // The dirt sank into the water below, the deposit stirred up as mud.
    const DirtChunk& dirt = w.ca().dirtChunkAt(X, Y);
    EXPECT_EQ(dirt.kinds[Organic][DirtChunk::slot(X, Y + 1)], 0.02f);
    EXPECT_EQ(dirt.kinds[Mud][DirtChunk::slot(X, Y + 1)], 0.01f);
    EXPECT_EQ(dirt.deposit[DirtChunk::slot(X, Y)], 0.0f);
    EXPECT_TRUE(w.ca().ice.freezeOrders.empty());
    EXPECT_NEAR(w.storeSum(), total, 1e-12);
    w.ca().waterStatistics(&s);
    EXPECT_NEAR(s.unexplainedDirt(Organic), organic, 1e-15);
    EXPECT_NEAR(s.unexplainedDirt(Mud), mud, 1e-15);

    // Over ground the dirt stays in the ice.
    w.put(X + 8, Y, 0.9f);
    w.solidCell(X + 8, Y + 1);
    w.ca().dirtChunkAt(X + 8, Y).kinds[Nutrient][DirtChunk::slot(X + 8, Y)] = 0.03f;
    w.ca().freezeDirt(X + 8, Y);
    EXPECT_EQ(w.ca().dirtChunkAt(X + 8, Y).kinds[Nutrient][DirtChunk::slot(X + 8, Y)], 0.03f);
}

TEST(IceOrders, OrdersThatNoLongerHoldAreSkipped) {
    using Orders = std::vector<std::int32_t> IceStore::*;
    const auto frozenAt = [](IceWorld& w) { w.ice(X, Y, 0.9); };
    const struct {
        const char* name;
        Orders list;
        std::function<void(IceWorld&)> setup;   // makes the order hold
        std::function<void(IceWorld&)> change;  // since it was made
    } cases[] = {
        {"freeze: the cell lost its water", &IceStore::freezeOrders, [](IceWorld& w) { w.put(X, Y, 0.9f); },
         [](IceWorld& w) { w.put(X, Y, 0.2f); }},
        {"freeze: its chunk is not computed", &IceStore::freezeOrders, [](IceWorld& w) { w.put(X, Y, 0.9f); },
         [](IceWorld& w) { std::fill(w.ca().chunkActive.begin(), w.ca().chunkActive.end(), std::uint8_t{0}); }},
        {"settle: the water below got deep", &IceStore::settleOrders,
         [&](IceWorld& w) {
             frozenAt(w);
             w.put(X, Y + 1, 0.3f);
         },
         [](IceWorld& w) { w.put(X, Y + 1, 0.6f); }},
        {"settle: the ice is gone", &IceStore::settleOrders,
         [&](IceWorld& w) {
             frozenAt(w);
             w.put(X, Y + 1, 0.3f);
         },
         [](IceWorld& w) { w.ca().iceMap.erase(w.cell(X, Y)); }},
        {"rise: the cell above the stack got covered", &IceStore::riseOrders,
         [&](IceWorld& w) {
             frozenAt(w);
             w.put(X, Y - 1, 0.6f);
         },
         [](IceWorld& w) { w.solidCell(X, Y - 1); }},
        {"sink: the water below drained", &IceStore::sinkOrders,
         [&](IceWorld& w) {
             frozenAt(w);
             w.put(X, Y + 1, 0.8f);
         },
         [](IceWorld& w) { w.put(X, Y + 1, 0.4f); }},
        {"melt: its mark was cleared", &IceStore::meltOrders, frozenAt,
         [](IceWorld& w) { w.ca().markCell(w.idx(X, Y), 0); }},
    };
    for (const auto& c : cases) {
        // Each order is carried out once as made and once after the change. The first run must
        // alter the world; without it a setup that never allowed the order would pass unnoticed.
        for (const bool changed : {false, true}) {
            IceWorld w;
            w.floor(Y + 2);
            c.setup(w);
            if (changed) c.change(w);
            // Taken after the change, because the change itself adds or removes water. Only
            // applyIceChanges() has to keep the sum.
            const double total = w.storeSum();
            const std::vector<float> before = w.ca().water;
            const auto frozen = w.ca().iceMap;
            (w.ca().ice.*c.list).push_back(w.cell(X, Y));
            w.ca().applyIceChanges();
            const bool same = w.ca().water == before && w.ca().iceMap == frozen;
            EXPECT_EQ(same, changed) << c.name;
            EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
        }
    }
}

TEST(IceClear, ClearingAndReturningTheWaterOpenTheIceCells) {
    for (const int how : {0, 1, 2}) {
        IceWorld w;
        w.ice(X, Y, 0.5);
        w.ice(X + 1, Y, 0.5);
        w.ice(X + 2, Y, 0.5);
        // Only the map's mark is replaced while the ice entry remains. Clearing may open cells
        // still marked as ice, but must leave this one covered.
        w.map.setSolidCell(X + 2, Y, Map::CellCovered);  // a tile drawn over it since
        w.ca().ice.meltOrders.push_back(w.cell(X, Y));
        const double total = w.storeSum();
        if (how == 0) w.ca().clear();
        if (how == 1) w.ca().returnWaterToReservoir(false);
        if (how == 2) w.ca().returnWaterToReservoir(true);
        EXPECT_TRUE(w.ca().iceMap.empty()) << how;
        EXPECT_TRUE(w.ca().ice.meltOrders.empty()) << how;
        EXPECT_EQ(w.mark(X, Y), Map::CellOpen) << how;
        EXPECT_EQ(w.own(X, Y), Map::CellOpen) << how;
        EXPECT_EQ(w.mark(X + 1, Y), Map::CellOpen) << how;
        EXPECT_EQ(w.mark(X + 2, Y), Map::CellCovered) << how;
        // clear() is left out of the balance; only returning the water to the reservoir has to
        // keep the sum.
        if (how > 0) {
            EXPECT_NEAR(w.storeSum(), total, 1e-12) << how;
        }
    }
}

TEST(IceState, LoadedIceGetsItsMarksOnTheNextTenthTick) {
    ColdWorld w;
    w.floor(Y);
    w.ice(X, Y, 0.5);
    w.air(-5.0, false);
    std::string blob;
    w.ca().saveState(blob);
    ASSERT_TRUE(w.ca().loadState(blob));
    EXPECT_DOUBLE_EQ(w.iceOf(X, Y), 0.5);
    EXPECT_EQ(w.mark(X, Y), Map::CellOpen);  // loading began by clearing
    // Nine steps leave the entry without a mark and the tenth sets it in both grids. Until then
    // code that reads only the marks sees an open cell.
    for (int t = 1; t < 10; ++t) w.ca().step();
    EXPECT_EQ(w.mark(X, Y), Map::CellOpen);
    w.ca().step();
    EXPECT_EQ(w.mark(X, Y), Map::CellIce);
    EXPECT_EQ(w.own(X, Y), Map::CellIce);
    EXPECT_DOUBLE_EQ(w.iceOf(X, Y), 0.5);
}

TEST(IceFlow, IceCellsStopTheFlow) {
    ColdWorld w;
    WaterCA& ca = w.ca();
    w.floor(55);
    // The ice wall stands on the floor, so it does not fall, and reaches four rows above the
    // water, which fills rows 48 to 55, so nothing can spill over it.
    for (int y = 44; y <= 55; ++y) w.ice(24, y, 1.0);
    for (int y = 48; y <= 55; ++y)
        for (int x = 1; x < 24; ++x) w.put(x, y, 1.0f);
    for (int y = 48; y <= 55; ++y) w.put(25, y, 0.0f);
    // Water at 0 C: warmer water beside the ice would melt it.
    for (int y = 48; y <= 55; ++y)
        for (int x = 1; x < 24; ++x) ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = 0.0f;
    // Sets every chunk state to 1 so that the basin is computed from the first step. A sleeping
    // chunk would hold the water back without the ice doing anything.
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) ca.chunkState[c] = 1;
    w.air(-5.0, false);
    const double total = w.storeSum();
    double beyond = 0.0;
    for (int t = 0; t < 400; ++t) {
        ca.step();
        for (int y = 0; y < 64; ++y)
            for (int x = 25; x < 64; ++x) beyond += w.at(x, y);
    }
    EXPECT_EQ(beyond, 0.0);
    EXPECT_EQ(w.mark(24, 50), Map::CellIce);
    // The tolerance is wider than in the single-step tests because rounding adds up over 400 full
    // ticks.
    EXPECT_NEAR(w.storeSum(), total, 1e-9);
}

}  // namespace
