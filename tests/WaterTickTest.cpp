/*
 * Exercises the water tick at two scales: some tests set cells, the reservoir or tiles by hand and
 * call a single phase, others run whole steps for up to 10000 ticks. The phase tests read a cell
 * through at() and sometimes also through next(), because water sits in a current and a next grid
 * that have to agree afterwards. Tiles reach the simulation by way of syncWithMap(), so a test
 * that calls a phase directly has to sync first. The long runs compare storeSum() with the
 * baseline, which shows whether water was created or lost anywhere between cells, hoses and
 * reservoir.
 */
#include <gtest/gtest.h>

#include <immintrin.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <random>
#include <string>

#include "WaterTestWorld.h"
#include "WaterTunables.h"

namespace {

// A world with one source tile whose chunk is active, ready for the nozzle step.
struct SourceWorld : TestWorld {
    // The sync has to follow setTile(), since it is what finds the spring. The chunk state is then
    // set by hand and turned into the active list, so the nozzle phase can run without a whole
    // tick before it.
    SourceWorld() {
        map.setTile(2, 2, tile::Spring, 0);
        ca->syncWithMap();
        ca->chunkState[ca->chunkOf(19, 23)] = 1;
        ca->markActiveChunks();
    }
    // A tile is 8 cells wide, so tile (2, 2) covers cells 16 to 23 both ways. The nozzles are the
    // middle two cells of its bottom row: 16 + 3, 16 + 4 and row 16 + 7.
    static constexpr int Y = 23, Left = 19, Right = 20;
};

TEST(WaterNozzles, FillFromTheReservoirByTheRate) {
    const struct {
        const char* name;
        double reservoir;
        float left, right;
        float expectLeft, expectRight;
    } cases[] = {
        {"empty cells gain the rate", 500000.0, 0.0f, 0.0f, 0.25f, 0.25f},
        {"0.9 ends at exactly 1.0", 500000.0, 0.9f, 1.0f, 1.0f, 1.0f},
        {"a little reservoir goes to the first cell", 0.1, 0.0f, 0.0f, static_cast<float>(0.1), 0.0f},
        {"empty reservoir adds nothing", 0.0, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SourceWorld w;
        w.put(SourceWorld::Left, SourceWorld::Y, c.left);
        w.put(SourceWorld::Right, SourceWorld::Y, c.right);
        w.ca->reservoir = c.reservoir;
        // With the compensation at zero, reservoirAmount() starts at exactly the case's number,
        // which the exact comparison below relies on.
        w.ca->reservoirCompensation = 0.0;
        w.ca->fillSourceNozzles();
        EXPECT_EQ(w.at(SourceWorld::Left, SourceWorld::Y), c.expectLeft) << c.name;
        EXPECT_EQ(w.at(SourceWorld::Right, SourceWorld::Y), c.expectRight) << c.name;
        EXPECT_EQ(w.next(SourceWorld::Left, SourceWorld::Y), c.expectLeft) << c.name;
        // What the cells gained is taken as the difference of the stored floats, not as the
        // nominal rate. In the third case the left cell holds 0.1f, slightly more than 0.1, so the
        // reservoir is expected to end about 1.5e-9 below zero rather than have the books disagree
        // with the cells.
        const double gained = (static_cast<double>(c.expectLeft) - c.left) + (static_cast<double>(c.expectRight) - c.right);
        EXPECT_EQ(w.ca->reservoirAmount(), c.reservoir - gained) << c.name;
        if (c.expectLeft > 0.0001f) {
            EXPECT_EQ(w.map.wetCellAt(SourceWorld::Left, SourceWorld::Y), 1) << c.name;
        }
    }
}

TEST(WaterNozzles, CoveredNozzleAndZeroRateAreNotFed) {
    {
        SourceWorld w;
        // The solid flag is set straight in the grid and covers the left nozzle alone; the right
        // one still has to receive its full 0.25.
        w.ca->solid[w.ca->cellIndex(SourceWorld::Left, SourceWorld::Y)] = 1;
        w.ca->fillSourceNozzles();
        EXPECT_EQ(w.at(SourceWorld::Left, SourceWorld::Y), 0.0f);
        EXPECT_EQ(w.at(SourceWorld::Right, SourceWorld::Y), 0.25f);
    }
    {
        // sourceRate is shared by the tests in this program, so it is put back at the end.
        // EXPECT_EQ does not leave the function on failure, which lets the restore run even then.
        const float saved = sourceRate;
        sourceRate = 0.0f;
        SourceWorld w;
        w.ca->fillSourceNozzles();
        EXPECT_EQ(w.at(SourceWorld::Left, SourceWorld::Y), 0.0f);
        sourceRate = saved;
    }
}

TEST(WaterTick, BorderCellsDrainIntoTheReservoir) {
    TestWorld w;
    w.activateAll();
    // The last cell, (0, 63), is a corner and belongs to both the left column and the bottom row,
    // yet its 0.5 may be counted once. The drained 2.5 moves between stores and leaves the sum
    // alone; the residue is what raises it.
    const int cells[][2] = {{5, 0}, {10, 63}, {0, 30}, {63, 17}, {0, 63}};
    for (const auto& c : cells) w.put(c[0], c[1], 0.5f);
    w.put(30, 30, 0.5f);
    const double before = w.storeSum();
    w.ca->roundingResidue = 0.25;
    w.ca->borderDrain();
    for (const auto& c : cells) EXPECT_EQ(w.at(c[0], c[1]), 0.0f) << c[0] << "," << c[1];
    EXPECT_EQ(w.at(30, 30), 0.5f);
    EXPECT_NEAR(w.storeSum(), before + 0.25, 1e-9);  // the residue is booked once
    EXPECT_EQ(w.ca->roundingTotal, 0.25);
    EXPECT_EQ(w.ca->roundingResidue, 0.0);
}

// Drained side by side, the border's water must reach the books in the one-thread
// order, bit for bit: each cell once, the top corners' second drain a zero.
TEST(WaterTick, BorderDrainBooksInCellOrderOnAnyNumberOfWorkers) {
    for (const int workers : {0, 3}) {
        TestWorld w(300, 8);
        w.ca->setTickWorkers(workers);
        w.activateAll();
        std::vector<float> grid(w.ca->water.size());
        std::uint32_t seed = 12345;
        for (int y = 0; y < w.ca->gridHeight; ++y)
            for (int x = 0; x < w.ca->gridWidth; ++x) {
                // Unsigned arithmetic wraps, so the sequence is the same everywhere. The top 24
                // bits of the seed fit a float's mantissa exactly, and scaling by a power of two
                // loses nothing either.
                seed = seed * 1664525u + 1013904223u;
                // Down to 2^-40: most of them round on the way into the books.
                const float v = std::ldexp(static_cast<float>(seed >> 8) / 16777216.0f, -static_cast<int>(seed % 40));
                w.ca->water[w.ca->cellIndex(x, y)] = w.ca->newWater[w.ca->cellIndex(x, y)] = v;
                grid[w.ca->cellIndex(x, y)] = v;
            }
        double sum = w.ca->reservoir, compensation = w.ca->reservoirCompensation;
        // A sum that keeps its own rounding error: b is the part of a that arrived in s, and the
        // bracketed terms recover the rest. With sum at 500000 neighbouring doubles are 2^-34
        // apart, so adding 2^-40 leaves s unchanged, b is 0 and the whole 2^-40 goes into
        // compensation. Reassociating these operations would cancel the error to zero.
        auto book = [&](double a) {
            const double s = sum + a, b = s - sum;
            compensation += (sum - (s - b)) + (a - b);
            sum = s;
        };
        auto drain = [&](int x, int y) {
            float& v = grid[w.ca->cellIndex(x, y)];
            book(v);
            v = 0.0f;
        };
        const int W = w.ca->gridWidth, H = w.ca->gridHeight;
        for (int x0 = 0; x0 < W; x0 += 16) {  // every chunk is active
            for (int x = x0; x < x0 + 16; ++x) drain(x, 0);
            for (int x = x0; x < x0 + 16; ++x) drain(x, H - 1);
        }
        // The sides are booked in left and right pairs from the top down. The loop ends before row
        // H - 1 because the bottom row, corners included, was drained above.
        for (int y = 0; y < H - 1; ++y) drain(0, y), drain(W - 1, y);
        book(0.0);  // no rounding residue
        w.ca->roundingResidue = 0.0;
        w.ca->borderDrain();
        // Compared exactly, since a different order of additions would round differently and show
        // up here or in the compensation.
        EXPECT_EQ(w.ca->reservoir, sum) << workers << " workers";
        EXPECT_EQ(w.ca->reservoirCompensation, compensation) << workers << " workers";
        for (int x : {0, 7, W - 1})
            for (int y : {0, 5, H - 1}) {
                const bool edge = x == 0 || x == W - 1 || y == 0 || y == H - 1;
                EXPECT_EQ(w.at(x, y) == 0.0f && w.next(x, y) == 0.0f, edge) << x << "," << y;
            }
    }
}

TEST(WaterTick, MapSyncFindsTilesAndReturnsLostHoseWater) {
    TestWorld w;
    w.map.setTile(1, 1, tile::Spring, 0);
    w.map.setTile(2, 1, tile::Sun, 1);
    w.map.setTile(3, 1, tile::Seed, 0);
    w.map.setTile(4, 1, 3, 0);
    w.map.setTile(5, 1, 1, 0);
    w.map.setTile(5, 6, tile::Pump, 0);
    w.map.placeTile(6, 6, tile::HoseFirst, 0);
    w.ca->syncWithMap();
    EXPECT_EQ(w.ca->sourceTiles, (std::vector<TilePos>{{1, 1}}));
    EXPECT_EQ(w.ca->sunTiles, (std::vector<TilePos>{{2, 1}}));
    EXPECT_EQ(w.ca->seedTiles, (std::vector<TilePos>{{3, 1}, {4, 1}}));
    // seedTiles and seedTileIds run in parallel: entry 1 is the tile at (4, 1) with id 3. The
    // plain id 1 lands in the fungus list instead.
    EXPECT_EQ(w.ca->seedTileIds, (std::vector<TileId>{tile::Seed, 3}));
    EXPECT_EQ(w.ca->fungusSeedTiles, (std::vector<TilePos>{{5, 1}}));
    ASSERT_EQ(w.ca->pumpList.size(), 1u);
    EXPECT_EQ(w.ca->pumpList[0].pieces.size(), 1u);
    EXPECT_EQ(w.ca->pumpList[0].hasOpenEnd, 1);

    // Water in the pump's hose, then the pump is removed.
    HoseSegment s;
    s.water = 0.75;
    s.endIndex = 3;  // no longer valid: aimed at end 0 while the pump stands
    w.ca->pumpMap[{5, 6}].push_back(s);
    // The hose water is taken out of the reservoir, so the total stays what it was and the final
    // 500000 can be checked.
    w.ca->addToReservoir(-0.75);
    // An unrelated tile change, so that the next sync goes over the pumps again and corrects the
    // end index.
    w.map.setTile(0, 0, tile::Stone, 0);
    w.ca->syncWithMap();
    EXPECT_EQ((w.ca->pumpMap[{5, 6}].front().endIndex), 0);

    // Removing the pump drops its entry from pumpMap; the 0.75 in its hose has to go back to the
    // reservoir, 499999.25 + 0.75.
    const double before = w.storeSum();
    w.map.setTile(5, 6, 0, 0);
    w.ca->syncWithMap();
    EXPECT_TRUE(w.ca->pumpMap.empty());
    EXPECT_DOUBLE_EQ(w.storeSum(), before);
    EXPECT_DOUBLE_EQ(w.ca->reservoirAmount(), 500000.0);
}

TEST(WaterTick, TileChangedKeepsSeedKindsAndForcesSync) {
    TestWorld w;
    // One step first, so that mapChangeSeen holds a real value and the reset to -1 can be told
    // apart from the starting state.
    w.ca->step();
    EXPECT_NE(w.ca->mapChangeSeen, -1);
    w.ca->tileChanged(3, 4, 2);
    EXPECT_EQ(w.ca->mapChangeSeen, -1);
    EXPECT_EQ((w.ca->seedTileKinds.at({3, 4})), 2);
    w.ca->tileChanged(3, 4, 5);
    EXPECT_EQ((w.ca->seedTileKinds.at({3, 4})), 5);
    // Id 0 erases the entry, while another id overwrites the kind remembered for that position.
    w.ca->tileChanged(3, 4, 0);
    EXPECT_TRUE(w.ca->seedTileKinds.empty());
}

TEST(WaterTick, PhasesReportInOrderAndTheTickCounts) {
    TestWorld w;
    // The control register belongs to the thread, so a mode left on by step() would change the
    // float results of whatever runs here next.
    const unsigned csr = _mm_getcsr();
    for (int i = 0; i < 10; ++i) {
        if (i == 9) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a measurable interval
        w.ca->step();
    }
    EXPECT_EQ(_mm_getcsr(), csr);  // flush-to-zero switched off again
    EXPECT_EQ(w.ca->tickCount, 10);
    EXPECT_TRUE(w.ca->tenthTick);
    EXPECT_EQ(w.ca->borderCount, 10);
    double t = 0;
    w.ca->simTime(&t);
    EXPECT_EQ(t, 40010.0);

    PhaseTimings p;
    ASSERT_TRUE(w.ca->phaseTimings(&p));
    const char* expected[7] = {"ground+displace", "sources+heat+rain", "horizontal", "cells", "copy", "border", "dirt+temp"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(p.names[i], expected[i]);
    EXPECT_GT(p.tickIntervalMs, 0.0);
    // The work time may read zero on a coarse clock; the interval may not, thanks to the sleep
    // before the tenth step.
    EXPECT_GE(p.tickWorkMs, 0.0);
}

TEST(WaterTick, SourceWaterFlowsAndSettlesInABasin) {
    // A stone basin with a spring above it: after a while the water lies in the
    // basin, and every drop is accounted for.
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    w.stone(1, 5);
    w.stone(6, 5);
    w.map.setTile(3, 1, tile::Spring, 0);
    for (int i = 0; i < 400; ++i) w.ca->step();
    // Two nozzles at 0.25 a tick give at most 200 in 400 ticks. The 3000 ticks that follow let
    // falling water land, which the dry cell at row 20 depends on.
    w.map.setTile(3, 1, 0, 0);  // shut the spring
    for (int i = 0; i < 3000; ++i) w.ca->step();

    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_GT(s.cellWater, 50.0);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-6);
    // Water rests on the basin floor (row 47 is the last open row above it).
    EXPECT_GT(w.at(30, 47), 0.5f);
    EXPECT_EQ(w.at(30, 20), 0.0f);
}

TEST(WaterTick, ConservationSoakWithDamsPoolsAndTileChanges) {
    TestWorld w(16, 12);
    // The seed makes a run repeatable with one build, but the standard leaves the distribution's
    // algorithm open, so another library may lay out a different world.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> tx(1, 14), ty(2, 10), kind(0, 3);
    for (int i = 0; i < 30; ++i) w.stone(tx(rng), ty(rng));
    // Springs go in row 1, and the later changes draw rows 2 to 10, so these springs keep running
    // through the whole soak.
    for (int i = 0; i < 2; ++i) w.map.setTile(tx(rng), 1, tile::Spring, 0);
    for (int tick = 0; tick < 10000; ++tick) {
        // Ticks 250, 750 and so on to 9750: 20 changes, made before the step so that the same tick
        // has to cope with them.
        if (tick % 500 == 250) {
            const int x = tx(rng), y = ty(rng);
            switch (kind(rng)) {
                case 0: w.map.setTile(x, y, 0, 0); break;
                case 1: w.map.setTile(x, y, tile::Stone, 0); break;
                case 2: w.map.setTile(x, y, tile::Spring, 0); break;
                default: w.map.setTile(x, y, tile::Earth, 0); break;
            }
        }
        w.ca->step();
    }
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_GT(s.cellWater, 10.0);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-6);
}

}  // namespace
