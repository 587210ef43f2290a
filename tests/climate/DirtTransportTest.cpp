// Dirt transport: dirt leaves a cell in the shares its water left by, mud
// settles in calm water and is stirred up in fast water, the dirt of drying
// cells falls, and every pass keeps the books.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "climate/DirtTestWorld.h"

namespace {

const double N = static_cast<double>(WaterCA::dirtPassInterval());

struct TransportWorld : DirtTestWorld {
    TransportWorld() {
        activateAll();
        booksWithin = 1e-15;
    }
    // Water that crossed the right edge of (x, y) since the last pass, as the flow pass books it.
    void flowRight(int x, int y, float f) {
        ca->dirtChunkAt(x, y).edgeFlux[y % 16][x % 16 + 1] += f;
        if (x % 16 == 15 && x + 1 < ca->gridWidth) ca->dirtChunkAt(x + 1, y).edgeFlux[y % 16][0] += f;
    }
    void deactivate(int x, int y) {
        ca->chunkActive[static_cast<std::size_t>(ca->chunkOf(x, y))] = 0;
        ca->chunkState[static_cast<std::size_t>(ca->chunkOf(x, y))] = 2;
    }
};

TEST(DirtTransport, AllWaterToTheRightTakesAllDirtRight) {
    const struct {
        const char* name;
        int x;
        bool floor;
    } cases[] = {{"inside a chunk", 20, false}, {"over stone", 20, true}, {"into the next chunk", 31, false}};
    for (const auto& c : cases) {
        TransportWorld w;
        if (c.floor) w.solidCell(c.x, 21);
        w.put(c.x, 20, 0.5f);
        w.dirt(c.x, 20, Mud, 0.1f);
        w.dirt(c.x, 20, Algae, 0.03f);
        w.flowRight(c.x, 20, 0.5f);
        w.ca->dirtPass();
        EXPECT_EQ(w.at(c.x, 20, Mud), 0.0f) << c.name;
        EXPECT_EQ(w.at(c.x, 20, Algae), 0.0f) << c.name;
        EXPECT_EQ(w.at(c.x + 1, 20, Mud), 0.1f) << c.name;
        EXPECT_EQ(w.at(c.x + 1, 20, Algae), 0.03f) << c.name;
        EXPECT_EQ(w.deposit(c.x, 20), 0.0f) << c.name;  // nothing settles out of water that all left
        w.expectBooked(c.name);
    }
}

TEST(DirtTransport, DirtLeavesInTheSharesItsWaterLeftBy) {
    TransportWorld w;
    w.put(20, 20, 1.0f);
    for (const auto& [x, y] : {std::pair{21, 20}, {19, 20}, {20, 21}, {20, 19}}) w.put(x, y, 1.0f);
    w.dirt(20, 20, Organic, 0.4f);
    DirtChunk& d = w.ca->dirtChunkAt(20, 20);
    const int s = DirtChunk::slot(20, 20);
    w.flowRight(20, 20, 0.1f);
    w.flowRight(19, 20, -0.2f);  // to the left
    d.downFlux[s] = 0.3f;
    d.upFlux[s] = 0.1f;
    w.ca->dirtPass();
    EXPECT_NEAR(w.at(21, 20, Organic), 0.04, 1e-7);
    EXPECT_NEAR(w.at(19, 20, Organic), 0.08, 1e-7);
    EXPECT_NEAR(w.at(20, 21, Organic), 0.12, 1e-7);
    EXPECT_NEAR(w.at(20, 19, Organic), 0.04, 1e-7);
    EXPECT_NEAR(w.at(20, 20, Organic), 0.12, 1e-7);
    // More water leaving than the cell held: it gives everything, never more.
    w.flowRight(20, 20, 3.0f);
    w.flowRight(19, 20, -1.0f);
    w.ca->dirtPass();
    EXPECT_NEAR(w.at(20, 20, Organic), 0.0, 1e-8);
    EXPECT_NEAR(w.at(21, 20, Organic), 0.04 + 0.09, 1e-7);
    EXPECT_NEAR(w.at(19, 20, Organic), 0.08 + 0.03, 1e-7);
    w.expectBooked("shares");
}

TEST(DirtTransport, StillWaterSettlesMudOntoFloorsAndIntoWaterBelow) {
    const struct {
        const char* name;
        int under;  // 0 open and dry, 1 stone, 2 water
        int y;      // 31: the chunk's bottom row
    } cases[] = {{"over stone", 1, 20}, {"over water", 2, 20}, {"over a dry cell", 0, 20},
                 {"over stone in the chunk below", 1, 31}, {"over water in the chunk below", 2, 31}};
    for (const auto& c : cases) {
        TransportWorld w;
        if (c.under == 1) w.solidCell(20, c.y + 1);
        if (c.under == 2) w.put(20, c.y + 1, 1.0f);
        w.put(20, c.y, 1.0f);
        w.dirt(20, c.y, Mud, 0.5f);
        w.dirt(20, c.y, Nutrient, 0.5f);  // only mud settles
        w.ca->dirtPass();
        const double settled = 0.5 * 0.002 * N;
        EXPECT_NEAR(w.at(20, c.y, Mud), c.under ? 0.5 - settled : 0.5, 1e-8) << c.name;
        EXPECT_NEAR(w.deposit(20, c.y), c.under == 1 ? settled : 0.0, 1e-9) << c.name;
        EXPECT_NEAR(w.at(20, c.y + 1, Mud), c.under == 2 ? settled : 0.0, 1e-9) << c.name;
        EXPECT_EQ(w.at(20, c.y, Nutrient), 0.5f) << c.name;
        w.expectBooked(c.name);
    }
    // Under a chunk whose lower neighbour sleeps the cell below counts as open and dry.
    TransportWorld w;
    w.solidCell(20, 32);
    w.deactivate(20, 32);
    w.put(20, 31, 1.0f);
    w.dirt(20, 31, Mud, 0.5f);
    w.ca->dirtPass();
    EXPECT_EQ(w.deposit(20, 31), 0.0f);
    EXPECT_EQ(w.at(20, 31, Mud), 0.5f);
}

TEST(DirtTransport, OutflowSlowsSettlingUntilItStops) {
    for (const double share : {0.0, 0.01, 0.025, 0.05, 0.2}) {
        TransportWorld w;
        w.solidCell(20, 21);
        w.put(20, 20, 1.0f);
        w.dirt(20, 20, Mud, 1.0f);
        w.put(20, 19, 1.0f);
        // Out through the top: a flow sideways would stir the new deposit up again.
        w.ca->dirtChunkAt(20, 20).upFlux[DirtChunk::slot(20, 20)] = static_cast<float>(share * N);
        w.ca->dirtPass();
        const double out = static_cast<double>(static_cast<float>(share * N));
        const double settled = 0.002 * N * (1.0 - out) * std::max(0.0, 1.0 - out / (0.05 * N));
        EXPECT_NEAR(w.deposit(20, 20), settled, 1e-8) << share;
        EXPECT_NEAR(w.at(20, 19, Mud), out, 1e-7) << share;
        w.expectBooked("outflow");
    }
}

TEST(DirtTransport, FastWaterStirsDepositsUp) {
    // Per tick through the cell: 0.004 stirs nothing, 0.0075 stirs 2 % in a pass of two
    // ticks, 0.13 all of it.
    for (const double flow : {0.004, 0.0075, 0.13, 0.5}) {
        TransportWorld w;
        w.solidCell(20, 21);
        w.put(20, 20, 1.0f);
        w.setDeposit(20, 20, 0.1f);
        w.flowRight(19, 20, static_cast<float>(flow * N));
        w.flowRight(20, 20, static_cast<float>(flow * N));
        w.ca->dirtPass();
        const double share = flow > 0.005 ? std::min(1.0, N * 0.02 * (flow - 0.005) / 0.005) : 0.0;
        if (N == 2.0 && flow == 0.0075) {
            EXPECT_NEAR(share, 0.02, 1e-12);
        }
        const double stirred = static_cast<double>(0.1f) * share;
        EXPECT_NEAR(w.at(20, 20, Mud), stirred, 1e-8) << flow;
        EXPECT_NEAR(w.deposit(20, 20), 0.1 - stirred, 1e-8) << flow;
        w.expectBooked("stirred");
    }
    // A deposit whose floor is taken away goes back into suspension, water or not.
    for (const float water : {0.0f, 1.0f}) {
        TransportWorld w;
        w.put(20, 20, water);
        w.setDeposit(20, 20, 0.1f);
        w.ca->dirtPass();
        EXPECT_EQ(w.deposit(20, 20), 0.0f);
        EXPECT_EQ(w.at(20, 20, Mud), 0.1f);
        w.expectBooked("floor gone");
    }
}

TEST(DirtTransport, TheDirtOfADriedCellFallsToTheFloor) {
    const struct {
        const char* name;
        int y, floorY;
        bool sleepingBelow;
    } cases[] = {{"three cells down", 10, 14, false},
                 {"into the chunk below", 14, 18, false},
                 {"into a sleeping chunk", 14, 18, true},
                 {"lying on the floor", 13, 14, false}};
    for (const auto& c : cases) {
        TransportWorld w;
        w.solidCell(20, c.floorY);
        if (c.sleepingBelow) w.deactivate(20, c.floorY);
        w.dirt(20, c.y, Mud, 0.1f);
        w.dirt(20, c.y, Organic, 0.02f);
        w.dirt(20, c.y, Algae, 0.01f);
        if (c.sleepingBelow) w.dirt(20, c.floorY - 1, Mud, 0.25f);  // mud waiting there already
        w.ca->dirtPass();
        const int landing = c.floorY - 1;
        EXPECT_EQ(w.deposit(20, landing), 0.1f) << c.name;
        EXPECT_NEAR(w.at(20, landing, Mud), c.sleepingBelow ? 0.25 : 0.0, 1e-8) << c.name;
        EXPECT_EQ(w.at(20, landing, Organic), 0.02f) << c.name;
        EXPECT_EQ(w.at(20, landing, Algae), 0.01f) << c.name;
        if (landing != c.y) {
            EXPECT_EQ(w.at(20, c.y, Organic), 0.0f) << c.name;
        }
        w.expectBooked(c.name);
    }
    // Falling into water it stays suspended there; at the grid's last row it stays put.
    TransportWorld w;
    w.put(20, 40, 1.0f);
    w.dirt(20, 30, Mud, 0.1f);
    w.dirt(20, 63, Organic, 0.1f);
    w.ca->dirtPass();
    EXPECT_EQ(w.at(20, 40, Mud), 0.1f);
    EXPECT_EQ(w.at(20, 63, Organic), 0.1f);
    EXPECT_EQ(w.deposit(20, 40), 0.0f);
}

TEST(DirtTransport, ATraceGivesItsDirtToTheWetNeighbourItMergesInto) {
    const struct {
        const char* name;
        bool belowSleeps;
        bool neighboursDry;
        int toX, toY;
    } cases[] = {{"below before right", false, false, 20, 21},
                 {"right when below sleeps", true, false, 21, 20},
                 {"none wet: it falls", false, true, 20, 23}};
    for (const auto& c : cases) {
        TransportWorld w;
        w.solidCell(20, 24);
        w.put(20, 20, 0.00005f);
        w.put(20, 21, c.neighboursDry ? 0.00005f : 0.5f);
        w.put(21, 20, c.neighboursDry ? 0.0f : 0.5f);
        if (c.belowSleeps) {
            w.put(20, 32, 0.5f);  // the trace sits in a chunk's last row
            w.put(20, 31, 0.00005f);
            w.put(21, 31, 0.5f);
            w.deactivate(20, 32);
            w.dirt(20, 31, Nutrient, 0.01f);
            w.dirt(20, 31, Mud, 0.02f);
        } else {
            w.dirt(20, 20, Nutrient, 0.01f);
            w.dirt(20, 20, Mud, 0.02f);
        }
        const int fromY = c.belowSleeps ? 31 : 20, toY = c.belowSleeps ? 31 : c.toY;
        w.ca->dirtPass();
        EXPECT_EQ(w.at(20, fromY, Nutrient), 0.0f) << c.name;
        EXPECT_EQ(w.at(c.toX, toY, Nutrient), 0.01f) << c.name;
        if (c.neighboursDry) {
            EXPECT_EQ(w.deposit(20, 23), 0.02f) << c.name;
        } else {
            EXPECT_EQ(w.at(c.toX, toY, Mud), 0.02f) << c.name;
        }
        w.expectBooked(c.name);
    }
}

TEST(DirtTransport, ReceiversOutsideThePassTakeTheDirtStraightIntoTheirFloats) {
    TransportWorld w;
    w.put(31, 20, 1.0f);
    w.dirt(31, 20, Mud, 0.3f);
    w.dirt(32, 20, Mud, 1000.0f);  // a sleeping neighbour chunk, too big to show small gains exactly
    w.deactivate(32, 20);
    w.flowRight(31, 20, 0.1f);
    w.ca->dirtPass();
    EXPECT_NEAR(w.at(32, 20, Mud), 1000.03, 1e-4);
    EXPECT_NE(w.ca->dirtLedger.rounding[Mud], 0.0);
    w.expectBooked("float add");

    // A missing active chunk is made, joins the pass, receives and is cleared with it.
    TransportWorld v;
    v.put(31, 20, 1.0f);
    v.dirt(31, 20, Mud, 0.3f);
    v.ca->dirtChunkAt(31, 20).edgeFlux[4][16] = 1.0f;  // the chunk on the right has no store yet
    v.ca->dirtPass();
    const DirtChunk* made = v.ca->chunkDirt[static_cast<std::size_t>(v.ca->chunkOf(32, 20))];
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(v.at(32, 20, Mud), 0.3f);
    EXPECT_EQ(made->inPass, 0);
    EXPECT_EQ(made->pending[Mud][DirtChunk::slot(32, 20)], 0.0);
    v.expectBooked("joined");
}

TEST(DirtTransport, OnlyChunksActiveOrWithFlowTakePart) {
    TransportWorld w;
    w.dirt(20, 20, Organic, 0.1f);  // dry over open cells: would fall
    w.deactivate(20, 20);
    w.ca->dirtPass();
    EXPECT_EQ(w.at(20, 20, Organic), 0.1f);
    w.ca->dirtChunkAt(20, 20).keep = 1;  // water flowed there since the last pass
    w.ca->dirtPass();
    EXPECT_EQ(w.at(20, 20, Organic), 0.0f);
    EXPECT_EQ(w.at(20, 63, Organic), 0.1f);
    EXPECT_EQ(w.ca->dirtChunkAt(20, 63).keep, 0);
    w.expectBooked("keep");
}

TEST(DirtTransport, AnEmptiedChunkIsReleased) {
    TransportWorld w;
    w.dirt(20, 20, Mud, 0.25f);
    w.put(40, 40, 1.0f);  // another chunk, listed after, in still water
    w.dirt(40, 40, Organic, 0.5f);
    w.put(40, 41, 1.0f);
    w.dirt(40, 41, Nutrient, 0.125f);
    const WaterStats before = w.stats();
    const int first = w.ca->chunkOf(20, 20);
    // One cell a pass to the right, into the next chunk: the first one empties and goes.
    for (int x = 20; x < 33; ++x) {
        w.put(x, 20, 1.0f);
        w.flowRight(x, 20, 1.0f);
        w.ca->dirtPass();
        EXPECT_EQ(w.at(x + 1, 20, Mud), 0.25f) << x;
        EXPECT_EQ(w.ca->chunkDirt[static_cast<std::size_t>(first)] == nullptr, x >= 31) << x;
    }
    ASSERT_EQ(w.ca->dirtChunkList.size(), 2u);
    EXPECT_EQ(w.ca->dirtChunkList[0], w.ca->chunkOf(40, 40));  // the order of the others is kept
    EXPECT_EQ(w.ca->dirtChunkList[1], w.ca->chunkOf(33, 20));
    const WaterStats after = w.stats();
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(after.dirtInCells[k] + after.dirtRounding[k], before.dirtInCells[k] + before.dirtRounding[k],
                    1e-15);
    w.expectBooked("released");
}

TEST(DirtTransport, PassesRunEveryNthTickWhileThereIsDirt) {
    TransportWorld w;
    w.ca->dirtTick();
    EXPECT_EQ(w.ca->dirtPassCounter, 0u);  // no dirt: the counter rests
    w.solidCell(20, 21);
    w.put(20, 20, 1.0f);
    w.dirt(20, 20, Mud, 1.0f);
    for (std::uint32_t t = 1; t <= 3 * WaterCA::dirtPassInterval(); ++t) {
        w.ca->dirtTick();
        const bool passed = t % WaterCA::dirtPassInterval() == 0;
        const double passes = static_cast<double>(t / WaterCA::dirtPassInterval());
        EXPECT_EQ(w.ca->dirtPassCounter, passed ? 0u : t % WaterCA::dirtPassInterval()) << t;
        EXPECT_NEAR(w.deposit(20, 20), 1.0 - std::pow(1.0 - 0.002 * N, passes), 1e-7) << t;
    }
}

// The flow pass and the cells phase record the water they move in every chunk with dirt.
TEST(DirtTransport, TheWaterCoreRecordsItsMovesForTheDirt) {
    TransportWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 40);
    for (int x = 10; x < 16; ++x) w.put(x, 39, 1.0f);  // a pool that spreads sideways
    w.put(25, 30, 0.5f);                               // a drop falling in open air
    w.put(40, 39, 1.5f);                               // compressed water pushing up
    w.solidCell(39, 39);
    w.solidCell(41, 39);
    w.ca->dirtChunkAt(16, 39);
    w.ca->dirtChunkAt(25, 30);
    w.ca->dirtChunkAt(40, 39);
    w.ca->computeHead();
    w.ca->flowPass();
    auto flux = [&](int x, int y) { return w.ca->flux[w.ca->cellIndex(x, y)]; };
    const DirtChunk& pool = *w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(16, 39))];
    EXPECT_EQ(pool.keep, 1);
    EXPECT_EQ(pool.edgeFlux[39 % 16][0], flux(15, 39));
    EXPECT_NE(pool.edgeFlux[39 % 16][0], 0.0f);
    for (int e = 1; e <= 16; ++e) EXPECT_EQ(pool.edgeFlux[39 % 16][e], flux(15 + e, 39)) << e;
    const DirtChunk& air = *w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(25, 30))];
    EXPECT_EQ(air.downFlux[DirtChunk::slot(25, 30)], w.ca->downFlow[w.ca->cellIndex(25, 30)]);
    EXPECT_GT(air.downFlux[DirtChunk::slot(25, 30)], 0.0f);
    // No chunk was made where there was no dirt, though water moved there.
    EXPECT_EQ(w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(10, 39))], nullptr);

    const float above = w.next(40, 38);
    w.ca->cellRow(39, 32, 48);
    const DirtChunk& pressed = *w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(40, 39))];
    EXPECT_GT(pressed.upFlux[DirtChunk::slot(40, 39)], 0.0f);
    EXPECT_EQ(pressed.upFlux[DirtChunk::slot(40, 39)], w.next(40, 38) - above);
    EXPECT_EQ(w.ca->dirtChunkList.size(), 3u);
}

// A whole tick: water pouring right along a floor carries its dirt right.
TEST(DirtTransport, DirtFollowsWaterFlowingRight) {
    TestWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 40);
    for (int y = 20; y < 40; ++y) {
        w.solidCell(2, y);
        w.solidCell(40, y);
    }
    for (int y = 30; y < 40; ++y)
        for (int x = 3; x < 9; ++x) w.put(x, y, 1.0f);
    w.activateAll();
    WaterCA& ca = *w.ca;
    double added = 0.0;
    for (int y = 30; y < 40; ++y)
        for (int x = 3; x < 9; ++x) {
            ca.dirtChunkAt(x, y).kinds[Organic][DirtChunk::slot(x, y)] = 0.01f;
            added += static_cast<double>(0.01f);
        }
    ca.dirtLedger.added[Organic] = added;
    auto meanX = [&]() {
        double sum = 0.0, weight = 0.0;
        for (std::int32_t c : ca.dirtChunkList)
            for (int s = 0; s < 256; ++s) {
                const double v = ca.chunkDirt[static_cast<std::size_t>(c)]->kinds[Organic][s];
                sum += v * ((c % ca.chunkCols) * 16 + s % 16);
                weight += v;
            }
        return sum / weight;
    };
    const double start = meanX();
    for (int t = 0; t < 200; ++t) ca.step();
    EXPECT_GT(meanX(), start + 5.0);
    EXPECT_GT(w.at(30, 39), 0.0f);  // the water got that far
    WaterStats s;
    ca.waterStatistics(&s);
    EXPECT_NEAR(s.unexplainedDirt(Organic), 0.0, 1e-15);
    EXPECT_GT(s.dirtInCells[Organic], 0.5 * added);
}

// Water running off the map's edge takes its dirt along: the border drain books it out.
TEST(DirtTransport, DirtLeavesTheMapWithTheWater) {
    TestWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 40);
    for (int y = 30; y < 40; ++y)
        for (int x = 40; x < 63; ++x) {
            w.put(x, y, 1.0f);
            w.ca->dirtChunkAt(x, y).kinds[Nutrient][DirtChunk::slot(x, y)] = 0.001f;
            w.ca->dirtLedger.added[Nutrient] += static_cast<double>(0.001f);
        }
    w.activateAll();
    for (int t = 0; t < 300; ++t) w.ca->step();
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_GT(s.dirtFlowedOut[Nutrient], 0.05);
    EXPECT_NEAR(s.unexplainedDirt(Nutrient), 0.0, 1e-15);
}

// The 16-wide rows give what the per-cell rules give, up to the float rounding of the shares.
TEST(DirtTransport, WideRowsAgreeWithThePerCellRules) {
    std::uint32_t seed = 2463534242u;
    auto next = [&]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return static_cast<double>(seed) / 4294967296.0;
    };
    for (int round = 0; round < 8; ++round) {
        TransportWorld worlds[2];
        const std::uint32_t start = seed;
        for (int which = 0; which < 2; ++which) {
            seed = start;
            TransportWorld& w = worlds[which];
            w.ca->dirtWideRows = which == 0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    const double r = next();
                    if (r < 0.08) {
                        w.solidCell(x, y);
                        continue;
                    }
                    const double level = next();
                    w.put(x, y, level < 0.2 ? 0.0f : level < 0.3 ? 0.00005f : static_cast<float>(2.0 * level - 0.5));
                    if (w.ca->chunkOf(x, y) == w.ca->chunkOf(56, 56)) continue;  // a chunk without a store
                    if (next() < 0.7)
                        for (int k = 0; k < 4; ++k)
                            if (next() < 0.6) w.dirt(x, y, k, static_cast<float>(next() * 0.1 - (k == 3 ? 0.01 : 0.0)));
                    if (next() < 0.3) w.setDeposit(x, y, static_cast<float>(next() * 0.05));
                }
            for (std::int32_t c : w.ca->dirtChunkList) {
                DirtChunk& d = *w.ca->chunkDirt[static_cast<std::size_t>(c)];
                for (auto& row : d.edgeFlux)
                    for (float& e : row) e = next() < 0.5 ? 0.0f : static_cast<float>((next() - 0.5) * 0.6);
                for (int s = 0; s < 256; ++s) {
                    d.downFlux[s] = next() < 0.6 ? 0.0f : static_cast<float>(next() * 0.5);
                    d.upFlux[s] = next() < 0.8 ? 0.0f : static_cast<float>(next() * 0.2);
                }
            }
            // A sleeping chunk with flow, one without, and a missing one among them.
            w.deactivate(40, 8);
            w.ca->dirtChunkAt(40, 8).keep = 1;
            w.deactivate(8, 40);
            w.expectBooked("before");
            w.ca->dirtPass();
            w.expectBooked(which == 0 ? "wide" : "per cell");
        }
        const WaterCA& a = *worlds[0].ca;
        const WaterCA& b = *worlds[1].ca;
        ASSERT_EQ(a.dirtChunkList, b.dirtChunkList) << round;
        int differing = 0;
        for (std::int32_t c : a.dirtChunkList) {
            const DirtChunk& da = *a.chunkDirt[static_cast<std::size_t>(c)];
            const DirtChunk& db = *b.chunkDirt[static_cast<std::size_t>(c)];
            for (int s = 0; s < 256; ++s) {
                for (int k = 0; k < 4; ++k) {
                    const double va = da.kinds[k][s], vb = db.kinds[k][s];
                    ASSERT_NEAR(va, vb, 2e-7 + 2e-6 * std::fabs(vb)) << round << " chunk " << c << " cell " << s << " kind " << k;
                    differing += va != vb;
                }
                ASSERT_NEAR(da.deposit[s], db.deposit[s], 1e-9 + 2e-6 * std::fabs(db.deposit[s])) << round << " " << c << " " << s;
            }
            EXPECT_EQ(da.keep, 0);
            EXPECT_EQ(db.keep, 0);
        }
        if (round == 0) RecordProperty("differingCells", differing);
    }
}

}  // namespace
