// Water over two empty cells falls as a drop; a trickle gathers in a resting
// drop first; a cell's whole content becomes one drop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "WaterTestWorld.h"
#include "climate/WeatherDraws.h"

namespace {

// The constructor calls activateAll before a test places water. fallRow then scans a whole row,
// columns 0 up to but not including gridWidth, so a test fills one cell and reads the outcome from
// the drop list.
struct FallWorld : TestWorld {
    FallWorld() { activateAll(); }
    void fallRow(int y) { ca->fallingWaterRow(y, 0, ca->gridWidth); }
    std::vector<WaterDrop>& drops() { return ca->drops; }
};

// A cell falls only when it holds water, is not solid and has two open cells below it inside the
// grid, neither of them wet. A film of 0.00005 below still counts as dry, while 0.2 does not. The
// grid is 64 rows high: row 61 has rows 62 and 63 beneath it and falls, row 62 has only row 63 and
// keeps its water.
TEST(FallingWater, WhichCellsFall) {
    const struct {
        const char* name;
        int y;
        float w;
        float below1, below2;  // water of the two cells below
        bool solid1, solid2, selfSolid;
        bool falls;
    } cases[] = {
        {"a full cell over two dry cells", 30, 1.0f, 0.0f, 0.0f, false, false, false, true},
        {"over one dry cell and a wet one", 30, 1.0f, 0.0f, 0.2f, false, false, false, false},
        {"over one dry cell and ground", 30, 1.0f, 0.0f, 0.0f, false, true, false, false},
        {"over a film under the wet level", 30, 1.0f, 0.00005f, 0.0f, false, false, false, true},
        {"a solid cell", 30, 1.0f, 0.0f, 0.0f, false, false, true, false},
        {"no water", 30, 0.0f, 0.0f, 0.0f, false, false, false, false},
        {"one row above the bottom", 62, 1.0f, 0.0f, 0.0f, false, false, false, false},
        {"two rows above the bottom", 61, 1.0f, 0.0f, 0.0f, false, false, false, true},
    };
    for (const auto& c : cases) {
        FallWorld w;
        const int x = 21;
        w.put(x, c.y, c.w);
        // The last rows of the table have fewer than two rows beneath them. From row 62, y + 2
        // would be 64, which is outside the grid.
        if (c.y + 1 < 64) w.put(x, c.y + 1, c.below1);
        if (c.y + 2 < 64) w.put(x, c.y + 2, c.below2);
        if (c.solid1) w.solidCell(x, c.y + 1);
        if (c.solid2) w.solidCell(x, c.y + 2);
        // Written straight into the automaton's array after the water is in place, so the cell
        // still holds its 1.0 and the solid flag alone has to stop the fall.
        if (c.selfSolid) w.ca->solid[w.ca->cellIndex(x, c.y)] = 1;
        // The sum must come out the same after the cell has been emptied into a drop, so it covers
        // the water in drops as well as in cells.
        const double total = w.storeSum();
        w.fallRow(c.y);
        ASSERT_EQ(w.drops().size(), c.falls ? 1u : 0u) << c.name;
        EXPECT_NEAR(w.storeSum(), total, 1e-12) << c.name;
        if (!c.falls) {
            // A cell that stays put must keep its exact value, hence no tolerance here.
            EXPECT_EQ(w.at(x, c.y), c.w) << c.name;
            continue;
        }
        const WaterDrop& d = w.drops()[0];
        EXPECT_EQ(d.x, x + 0.5) << c.name;
        EXPECT_EQ(d.y, c.y + 0.5) << c.name;
        EXPECT_EQ(d.vy, 1.0) << c.name;
        EXPECT_EQ(d.water, 1.0) << c.name;
        EXPECT_EQ(d.falling, 1) << c.name;
        EXPECT_EQ(d.originY, c.y) << c.name;
        // No temperature was put into this cell, and the drop then carries -1000 instead of a
        // reading.
        EXPECT_EQ(d.temperature, -1000.0f) << c.name;
        EXPECT_EQ(w.at(x, c.y), 0.0f) << c.name;
        // The cell has to be emptied in both water buffers, and its wet mark cleared in the
        // automaton and in the map. A leftover in one of them would make the two sides disagree
        // about the cell.
        EXPECT_EQ(w.next(x, c.y), 0.0f) << c.name;
        EXPECT_EQ(w.ca->wet[w.ca->cellIndex(x, c.y)], 0) << c.name;
        EXPECT_EQ(w.map.wetCellAt(x, c.y), 0) << c.name;
        EXPECT_EQ(w.ca->chunkFlow[w.ca->chunkOf(x, c.y)], 1.0f) << c.name;
    }
}

// The sideways speed is the sum of the two edge fluxes times 0.25, divided by the water but by no
// less than 0.5, then limited to 0.4 either way. With fluxes of 2 and 2 in 1.0 water this gives
// 1.0, cut to 0.4; with 0.1 and 0.1 in 0.2 water it is 0.05 / 0.5 = 0.1.
TEST(FallingWater, TheFluxesGiveTheDropItsSideways) {
    const struct {
        const char* name;
        int x;
        float w, left, right;
        double vx;
    } cases[] = {
        {"+0.8 across both edges of 1.0", 21, 1.0f, 0.8f, 0.8f, 0.4},
        {"+2 clamped", 21, 1.0f, 2.0f, 2.0f, 0.4},
        {"-2 clamped", 21, 1.0f, -2.0f, -2.0f, -0.4},
        {"0.2 water divides by 0.5", 21, 0.2f, 0.1f, 0.1f, (static_cast<double>(0.1f) * 2.0) * 0.25 / 0.5},
        {"column 0 has no left edge", 0, 1.0f, 5.0f, 0.8f, static_cast<double>(0.8f) * 0.25},
    };
    for (const auto& c : cases) {
        FallWorld w;
        w.put(c.x, 30, c.w);
        const std::size_t i = w.ca->cellIndex(c.x, 30);
        // A cell's own flux entry belongs to its right edge, so its left edge is the entry before
        // it. For column 0 that entry is not a neighbour in this row, and the 5.0 in the table is
        // never written.
        if (c.x > 0) w.ca->flux[i - 1] = c.left;
        w.ca->flux[i] = c.right;
        w.fallRow(30);
        ASSERT_EQ(w.drops().size(), 1u) << c.name;
        EXPECT_DOUBLE_EQ(w.drops()[0].vx, c.vx) << c.name;
        // Both edges are cleared with the cell, so no flow remains of water that has already left
        // as a drop.
        EXPECT_EQ(w.ca->flux[i], 0.0f) << c.name;
        if (c.x > 0) {
            EXPECT_EQ(w.ca->flux[i - 1], 0.0f) << c.name;
        }
    }
}

// The amounts are binary fractions, which float and double both hold exactly, so the transfer can
// be compared without a tolerance.
TEST(FallingWater, ADropTakesTheCellsHeatAndDirt) {
    FallWorld w;
    w.put(21, 30, 0.5f);
    w.ca->tempChunkAt(21, 30).temperature[TempChunk::slot(21, 30)] = 12.5f;
    DirtChunk& dirt = w.ca->dirtChunkAt(21, 30);
    const int s = DirtChunk::slot(21, 30);
    dirt.kinds[Mud][s] = 0.25f;
    dirt.kinds[Nutrient][s] = 0.125f;
    dirt.deposit[s] = 0.5f;
    w.fallRow(30);
    ASSERT_EQ(w.drops().size(), 1u);
    const WaterDrop& d = w.drops()[0];
    EXPECT_EQ(d.temperature, 12.5f);
    EXPECT_EQ(d.dirt.amount[Mud], 0.25);
    EXPECT_EQ(d.dirt.amount[Nutrient], 0.125);
    EXPECT_EQ(dirt.kinds[Mud][s], 0.0f);
    EXPECT_EQ(dirt.deposit[s], 0.5f);  // the deposit stays where it lies
}

// Three trickles of 0.02 meet in one cell. The first makes a resting drop, the second brings it to
// 0.04 and it still rests, the third brings it to 0.06 and it lets go. The random state is
// followed throughout: one draw when the collector is made, none when it is topped up, one when it
// is released.
TEST(FallingWater, ATrickleGathersUntilItCanFall) {
    FallWorld w;
    w.put(21, 30, 0.02f);
    std::uint32_t rng = w.ca->sky.rng;
    w.fallRow(30);
    ASSERT_EQ(w.drops().size(), 1u);
    EXPECT_EQ(w.ca->sky.rng, draws::advanced(rng, 1));  // its speed
    const WaterDrop& d = w.drops()[0];
    EXPECT_EQ(d.resting, 1);
    EXPECT_EQ(d.falling, 0);
    EXPECT_EQ(d.water, static_cast<double>(0.02f));
    EXPECT_EQ(d.x, 21.5);
    EXPECT_EQ(d.y, 30.5);
    EXPECT_EQ(w.at(21, 30), 0.0f);
    // The index maps a cell, as row * 64 + column, to the position of its collector in the drop
    // list. The next trickle finds the drop through it instead of making a second one.
    EXPECT_EQ(w.ca->dropLists.resting.at(30 * 64 + 21), 0);

    // Read again here so that the check after the release counts only what the two top-ups and the
    // release draw.
    rng = w.ca->sky.rng;
    w.put(21, 30, 0.02f);
    w.fallRow(30);
    EXPECT_EQ(w.ca->sky.rng, rng);
    EXPECT_EQ(w.drops()[0].resting, 1);
    w.put(21, 30, 0.02f);
    w.fallRow(30);
    ASSERT_EQ(w.drops().size(), 1u);
    const WaterDrop& full = w.drops()[0];
    EXPECT_NEAR(full.water, 0.06, 1e-8);
    EXPECT_EQ(full.resting, 0);
    EXPECT_EQ(w.ca->sky.rng, draws::advanced(rng, 1));  // where in the cell it lets go
    // A sky given the state from before the release repeats the same draw, which lets the test
    // compute the exact column: a draw of 0.5 would give 21.5.
    CloudSky copy;
    copy.rng = rng;
    EXPECT_EQ(full.x, 21 + 0.2 + 0.6 * copy.uniform());
    EXPECT_EQ(w.ca->dropLists.resting.count(30 * 64 + 21), 0u);
}

// The solid cells lie diagonally below, so the column under the trickle stays open. One on the
// right places the collector at 21.75, one on the left at 21.25; with both or neither it hangs in
// the middle at 21.5.
TEST(FallingWater, UnderALedgeTheTrickleRunsOffTheOpenSide) {
    const struct {
        const char* name;
        bool left, right;
        double offset;
    } cases[] = {
        {"ground to the lower right", false, true, 0.75},
        {"ground to the lower left", true, false, 0.25},
        {"both", true, true, 0.5},
        {"neither", false, false, 0.5},
    };
    for (const auto& c : cases) {
        FallWorld w;
        w.put(21, 30, 0.01f);
        if (c.left) w.solidCell(20, 31);
        if (c.right) w.solidCell(22, 31);
        w.fallRow(30);
        ASSERT_EQ(w.drops().size(), 1u) << c.name;
        EXPECT_EQ(w.drops()[0].x, 21 + c.offset) << c.name;
    }
}

// Two ways out of resting. By time, the collector survives 200 weather updates and is released by
// the 201st, with its counter back at 0. By cover, the first update after the cell turns solid
// releases it, and the next one lifts it a whole cell, from 30.5 to 29.5.
TEST(FallingWater, ACollectorIsReleasedByTimeOrCover) {
    {
        FallWorld w;
        w.put(21, 30, 0.01f);
        w.fallRow(30);
        for (int t = 0; t < 200; ++t) w.ca->updateWeather();
        EXPECT_EQ(w.drops()[0].resting, 1);
        w.ca->updateWeather();
        EXPECT_EQ(w.drops()[0].resting, 0);
        EXPECT_EQ(w.drops()[0].counter, 0);
    }
    {
        FallWorld w;
        w.put(21, 30, 0.01f);
        w.fallRow(30);
        w.solidCell(21, 30);  // a tile placed over it
        w.ca->updateWeather();
        EXPECT_EQ(w.drops()[0].resting, 0);
        w.ca->updateWeather();
        EXPECT_EQ(w.drops()[0].y, 29.5);  // and up out of the ground
        // A stale index entry is dropped: a new collector is made next time.
        w.ca->applyDropHits();
        EXPECT_TRUE(w.ca->dropLists.resting.empty());
    }
}

// World a gets whole rows, world b the same rows as ranges one cell wide, which leave nothing to
// group. Cells must still be handled from left to right, because new collectors draw random
// numbers and a different order would change the speeds and the final state.
TEST(FallingWater, SixteenAtOnceComputesWhatOneAtATimeDoes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    FallWorld a, b;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float r = u(rng);
            // About 40 % of the cells are dry, 10 % hold a film, 10 % a trickle below 0.03 and the
            // rest up to a full cell. The value is drawn once and put into both worlds, so they
            // start out equal.
            const float v = r < 0.4f ? 0.0f : r < 0.5f ? 0.00005f : r < 0.6f ? 0.03f * u(rng) : u(rng);
            a.put(x, y, v);
            b.put(x, y, v);
            if (u(rng) < 0.08f) {
                a.solidCell(x, y);
                b.solidCell(x, y);
            }
        }
    for (int y = 0; y < 64; ++y) {
        a.ca->fallingWaterRow(y, 0, 64);
        for (int x = 0; x < 64; ++x) b.ca->fallingWaterRow(y, x, x + 1);
    }
    // Guards against an empty comparison: two worlds without drops would agree trivially.
    ASSERT_GT(a.drops().size(), 20u);
    EXPECT_EQ(std::memcmp(a.ca->water.data(), b.ca->water.data(), a.ca->water.size() * sizeof(float)), 0);
    EXPECT_EQ(a.ca->flux, b.ca->flux);
    EXPECT_EQ(a.ca->sky.rng, b.ca->sky.rng);
    ASSERT_EQ(a.drops().size(), b.drops().size());
    for (std::size_t k = 0; k < a.drops().size(); ++k) {
        EXPECT_EQ(a.drops()[k].x, b.drops()[k].x) << k;
        EXPECT_EQ(a.drops()[k].water, b.drops()[k].water) << k;
        EXPECT_EQ(a.drops()[k].resting, b.drops()[k].resting) << k;
    }
}

// The stripes find the falling cells at once; the drops, collectors and the sky's
// numbers must come out as the row-by-row form over the runs gives them, with
// runs cut across stripes and several runs in a chunk row.
TEST(FallingWater, StripesFallInTheOrderOfTheRuns) {
    // The fixed seed makes worlds built with different helper counts identical in content, so a
    // later difference can only come from how the work was divided.
    auto build = [](int helpers) {
        auto w = std::make_unique<TestWorld>(24, 10);
        WaterCA& ca = *w->ca;
        // The world has just 60 chunks. One chunk per thread lets even this small amount of work
        // be split into several stripes.
        for (water::Stripes* plan : {&ca.stripes, &ca.cellStripes, &ca.lightStripes, &ca.refreshStripes})
            plan->chunksPerThread = 1;
        ca.setTickWorkers(helpers);
        std::mt19937 rng(23);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
            ca.chunkState[c] = 1;
            ca.chunkWetSides[c] = 15;
            ca.chunkActive[c] = rng() % 4 != 0;  // gaps: several runs per chunk row
        }
        // The runs are made from the activity flags, so this has to follow the loop that sets
        // them.
        ca.buildActiveRuns();
        for (int y = 0; y < ca.gridHeight; ++y)
            for (int x = 0; x < ca.gridWidth; ++x) {
                const float r = u(rng);
                // Dry cells, films, trickles that gather in collectors, and drops.
                const float v = r < 0.45f ? 0.0f : r < 0.55f ? 0.00005f : r < 0.75f ? 0.02f * u(rng) : u(rng);
                w->put(x, y, v);
                if (u(rng) < 0.05f) w->solidCell(x, y);
                if (u(rng) < 0.1f) ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = 20.0f * u(rng);
            }
        return w;
    };
    for (int helpers : {0, 1, 3, 8}) {
        auto striped = build(helpers);
        auto plain = build(0);
        WaterCA& a = *striped->ca;
        WaterCA& b = *plain->ca;
        // With helpers there must be more than one stripe, or the test would compare two undivided
        // passes.
        ASSERT_GT(a.lightStripes.count(), helpers > 0 ? 1u : 0u);
        // Later rounds meet collectors left by earlier ones, so topping up and releasing are
        // compared as well as creation.
        for (int round = 0; round < 3; ++round) {
            a.fallingWater();
            // The reference walks the runs in list order, and within a run the 16 rows of its
            // chunk row from top to bottom, cut off at the grid's lower edge.
            for (const auto& run : b.tickRuns)
                for (int y = 16 * run.cy; y < std::min(16 * run.cy + 16, b.gridHeight); ++y)
                    b.fallingWaterRow(y, run.x0, run.x1);
            // Trickles again over the collectors of the round before.
            for (int x = 0; x < a.gridWidth; x += 3)
                for (TestWorld* w : {striped.get(), plain.get()})
                    if (w->map.solidCellAt(x, 20 + round) == 0) w->put(x, 20 + round, 0.01f);
        }
        ASSERT_GT(a.drops.size(), 100u);
        EXPECT_EQ(std::memcmp(a.water.data(), b.water.data(), a.water.size() * sizeof(float)), 0) << helpers;
        EXPECT_EQ(std::memcmp(a.flux.data(), b.flux.data(), a.flux.size() * sizeof(float)), 0) << helpers;
        EXPECT_EQ(a.chunkFlow, b.chunkFlow) << helpers;
        EXPECT_EQ(a.sky.rng, b.sky.rng) << helpers;
        // The index stores positions in the drop list, so it matches only if the stripes' drops
        // were appended in the same order as the reference's.
        EXPECT_EQ(a.dropLists.resting, b.dropLists.resting) << helpers;
        ASSERT_EQ(a.drops.size(), b.drops.size()) << helpers;
        for (std::size_t k = 0; k < a.drops.size(); ++k) {
            const WaterDrop &p = a.drops[k], &q = b.drops[k];
            EXPECT_TRUE(p.x == q.x && p.y == q.y && p.vx == q.vx && p.vy == q.vy && p.water == q.water &&
                        p.resting == q.resting && p.temperature == q.temperature && p.originY == q.originY)
                << helpers << " helpers, drop " << k;
        }
    }
}

// Unlike a falling cell, the converted cell needs no free space below and may itself be solid.
// Under a cover the deposit joins the mud, 0.25 + 0.5 = 0.75, and the cell is left without dirt;
// in ice only water and temperature move into the drop.
TEST(CellToDrop, TheWholeCellBecomesOneDrop) {
    for (const std::uint8_t kind : {Map::CellCovered, Map::CellIce}) {
        FallWorld w;
        w.put(21, 30, 0.7f);
        w.ca->solid[w.ca->cellIndex(21, 30)] = kind;
        w.ca->tempChunkAt(21, 30).temperature[TempChunk::slot(21, 30)] = 9.0f;
        DirtChunk& dirt = w.ca->dirtChunkAt(21, 30);
        const int s = DirtChunk::slot(21, 30);
        dirt.kinds[Mud][s] = 0.25f;
        dirt.kinds[Organic][s] = 0.0625f;
        dirt.deposit[s] = 0.5f;
        w.ca->cellToDrop(21, 30);
        ASSERT_EQ(w.drops().size(), 1u);
        const WaterDrop& d = w.drops()[0];
        EXPECT_EQ(d.x, 21.5);
        EXPECT_EQ(d.y, 30.5);
        EXPECT_EQ(d.vx, 0.0);
        EXPECT_EQ(d.vy, 0.5);
        EXPECT_EQ(d.water, static_cast<double>(0.7f));
        // The flags are joined with OR, so the result is 0 only if all four are clear: a plain
        // drop, neither falling from a row nor resting.
        EXPECT_EQ(d.falling | d.resting | d.splash | d.snowflake, 0);
        // A drop made this way has no starting row. It gets this far-off value where a falling one
        // records the row it left.
        EXPECT_EQ(d.originY, -1e9);
        EXPECT_EQ(d.temperature, 9.0f);
        EXPECT_EQ(w.at(21, 30), 0.0f);
        if (kind == Map::CellIce) {  // ice keeps its dirt
            EXPECT_EQ(d.dirt.amount[Mud], 0.0);
            EXPECT_EQ(dirt.kinds[Mud][s], 0.25f);
            EXPECT_EQ(dirt.deposit[s], 0.5f);
        } else {  // the deposit goes with the rest, as mud
            EXPECT_EQ(d.dirt.amount[Mud], 0.75);
            EXPECT_EQ(d.dirt.amount[Organic], 0.0625);
            EXPECT_EQ(dirt.kinds[Mud][s], 0.0f);
            EXPECT_EQ(dirt.deposit[s], 0.0f);
        }
    }
}

}  // namespace
