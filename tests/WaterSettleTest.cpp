/*
 * Tests how the water automaton settles a row segment: planned downward moves are applied,
 * compressed water is pushed into the cell above, and traces below 0.0001 merge into a wetter
 * neighbour. The tests put current water, fluxes and planned moves into a small world first, run
 * cellRow or mergeTrace, then read the next amounts, wet flags, chunk flows, chunk drifts and
 * rounding residue. Hand-worked tables come first. After them plainRow, a scalar form of the same
 * rules, is the reference for the row kernels, and the kernels are compared with each other at
 * different lane widths. Amounts are mostly compared exactly, so the order of float operations is
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <random>
#include <vector>

#include "WaterTestWorld.h"
#include "WaterTunables.h"
#include "climate/DirtChunk.h"
#include "kestle/LaneTargets.h"

namespace {

// Offsets into the four drift entries a chunk owns: chunkDrift[chunk * 4 + side]. The numbers have
// to match the layout used by the automaton.
constexpr int Top = 0, Bottom = 1, Left = 2, Right = 3;

// A 64 x 64 world (4 x 4 chunks), every chunk active, cap of speed level 0.
struct Settle : TestWorld {
    // Activity matters here because a push into an inactive chunk above is refused and a trace
    // does not merge into an inactive chunk. Tests that need such a chunk switch it off
    // afterwards.
    Settle() {
        activateAll();
        ca->moveCap = moveCapFor(0);
    }
    std::size_t idx(int x, int y) const { return ca->cellIndex(x, y); }
    float& fluxAt(int x, int y) { return ca->flux[idx(x, y)]; }
    float& downAt(int x, int y) { return ca->downFlow[idx(x, y)]; }
    // Changes the next amount and leaves the current one alone, which imitates water that the flow
    // pass has already moved sideways.
    float& nextAt(int x, int y) { return ca->newWater[idx(x, y)]; }
    std::uint8_t wetAt(int x, int y) const { return ca->wet[idx(x, y)]; }
    void confine(int x, int y) { ca->confined[idx(x, y)] = 1; }
    void deactivate(int x, int y) { ca->chunkActive[static_cast<std::size_t>(ca->chunkOf(x, y))] = 0; }
    // Positive means water left the chunk through that side, negative that it came in. A move of
    // 0.3 down across a border gives +0.3 at the upper chunk's Bottom and -0.3 at the lower
    // chunk's Top.
    float drift(int x, int y, int side) const { return ca->chunkDrift[static_cast<std::size_t>(ca->chunkOf(x, y)) * 4 + side]; }
    // The largest single move booked for the chunk, not a sum. A move across a border counts for
    // both chunks.
    float flow(int x, int y) const { return ca->chunkFlow[static_cast<std::size_t>(ca->chunkOf(x, y))]; }
    // The segment is half open, [x0, x1). A negative x1 stands for the grid width.
    void row(int y, int x0 = 0, int x1 = -1) { ca->cellRow(y, x0, x1 < 0 ? ca->gridWidth : x1); }
    // The cells phase: chunk rows from the top, runs of active chunks from the left.
    void phase() {
        for (int cy = 0; cy < ca->chunkRows; ++cy)
            for (int cx = 0; cx < ca->chunkCols;) {
                if (!ca->chunkActive[static_cast<std::size_t>(cy * ca->chunkCols + cx)]) {
                    ++cx;
                    continue;
                }
                // Neighbouring active chunks are joined into one segment, because the flux at a
                // segment's ends is ignored when the push works out what is left. With chunks 0, 1
                // and 3 of a row active, the segments are [0, 32) and [48, 64).
                int last = cx;
                while (last + 1 < ca->chunkCols && ca->chunkActive[static_cast<std::size_t>(cy * ca->chunkCols + last + 1)])
                    ++last;
                const int x0 = 16 * cx, x1 = std::min(16 * (last + 1), ca->gridWidth);
                // Rows run from top to bottom, so a row's planned moves reach the next amounts of
                // the row below before that row is settled. The bounds are clipped for a grid
                // whose size is not a multiple of 16.
                for (int y = 16 * cy; y < std::min(16 * cy + 16, ca->gridHeight); ++y) ca->cellRow(y, x0, x1);
                cx = last + 1;
            }
    }
    // Summed in double, with the residue added: a float move can take a slightly different amount
    // from one cell than it gives to the other, and the residue holds that difference. Without it
    // the total would not be conserved exactly.
    double nextTotal() const {
        double s = 0.0;
        for (float v : ca->newWater) s += v;
        return s + ca->roundingResidue;
    }
    // A crossing is booked with opposite signs on the two sides of the border, so the sum over the
    // world comes out at zero.
    double driftTotal() const {
        double s = 0.0;
        for (float v : ca->chunkDrift) s += v;
        return s;
    }
};

// How much cell (x, y) pushes into the cell above when it holds `below` under `above`.
float pushOf(float below, float above, float cap) {
    // Rows 20 and 21 lie in the same chunk and no downward move is planned, so the push is the one
    // thing that changes the upper cell.
    Settle s;
    s.ca->moveCap = cap;
    s.put(20, 21, below);
    if (above != 0.0f) s.put(20, 20, above);
    s.row(21);
    return s.next(20, 20) - above;
}

// With r the water left in the cell and t = r + above, the push starts as r - (0.02 t + 1) *
// 0.98039216 when r > 1. A confined cell above, or a ceiling two up with t > 2.02, brings in the
// even split r - (t + 0.02) / 2. A result over 0.01 is multiplied by 0.75, then limited by r and
// the cap. For 2.5 under 0.5 with a ceiling: 2.5 - 1.51 = 0.99, times 0.75 is 0.7425. With open
// space above: 2.5 - 1.0392 = 1.4608, damped to 1.0956, cut to 1 at speed level 0.
TEST(WaterSettlePush, CompressionRuleTable) {
    const struct {
        const char* name;
        int level;  // water speed level, sets the cap
        float below, above;
        bool confinedAbove, ceilingTwoUp;
        float moved;   // exact amount moved up
        float approx;  // the same in round figures
    } cases[] = {
        {"full cell under empty open cell", 0, 1.0f, 0.0f, false, false, 0.0f, 0.0f},
        {"1.5 under empty", 0, 1.5f, 0.0f, false, false, 0.75f * (1.5f - (0.02f * 1.5f + 1.0f) * 0.98039216f), 0.3676f},
        {"2.5 under 0.5 under a ceiling splits", 0, 2.5f, 0.5f, false, true, 0.75f * (2.5f - (3.0f + 0.02f) / 2.0f),
         0.7425f},
        {"2.5 under 0.5, open above: middle branch, capped", 0, 2.5f, 0.5f, false, false, 1.0f, 1.0f},
        {"same at speed level 1", 1, 2.5f, 0.5f, false, false, 0.75f * (2.5f - (0.02f * 3.0f + 1.0f) * 0.98039216f),
         1.0956f},
        {"1.8 under 0.5 under a ceiling: t = 2.3 splits", 0, 1.8f, 0.5f, false, true,
         0.75f * (1.8f - (2.3f + 0.02f) / 2.0f), 0.48f},
        {"1.5 under 0.5 under a ceiling: t below 2.02, middle branch", 0, 1.5f, 0.5f, false, true,
         0.75f * (1.5f - (0.02f * 2.0f + 1.0f) * 0.98039216f), 0.3603f},
        {"below 0.01 is not damped", 0, 1.0051f, 0.0f, false, false, 1.0051f - (0.02f * 1.0051f + 1.0f) * 0.98039216f,
         0.005f},
        {"confined above, r <= 1: splits evenly", 0, 0.9f, 0.5f, true, false, 0.75f * (0.9f - (1.4f + 0.02f) / 2.0f),
         0.1425f},
        {"confined above, r > 1: splits evenly", 0, 1.5f, 0.5f, true, false, 0.75f * (1.5f - (2.0f + 0.02f) / 2.0f),
         0.3675f},
        {"confined above holding more: nothing", 0, 0.6f, 0.9f, true, false, 0.0f, 0.0f},
        {"10 under empty, speed level 0", 0, 10.0f, 0.0f, false, false, 1.0f, 1.0f},
        {"10 under empty, speed level 1", 1, 10.0f, 0.0f, false, false, 2.0f, 2.0f},
        {"10 under empty, speed level 2", 2, 10.0f, 0.0f, false, false, 4.0f, 4.0f},
        {"3 under empty, speed level 2: below the cap", 2, 3.0f, 0.0f, false, false,
         0.75f * (3.0f - (0.02f * 3.0f + 1.0f) * 0.98039216f), 1.4706f},
    };
    // Row 21 is inside its chunk; the ceiling two up is in the same chunk for y = 21
    // and in the chunk above for y = 17.
    for (int y : {21, 17}) {
        // A fresh world for each case, since flows, flags and next amounts would otherwise carry
        // over from the case before.
        for (const auto& c : cases) {
            Settle s;
            s.ca->moveCap = moveCapFor(c.level);
            s.put(20, y, c.below);
            if (c.above != 0.0f) s.put(20, y - 1, c.above);
            if (c.confinedAbove) s.confine(20, y - 1);
            if (c.ceilingTwoUp) s.solidCell(20, y - 2);
            s.solidCell(20, y + 1);
            s.row(y);
            // Exact equality works because the table writes the same float operations in the same
            // order as the rule: subtract, damp, then one addition to the cell above.
            EXPECT_EQ(s.next(20, y - 1), c.above + c.moved) << c.name << " y " << y;
            EXPECT_EQ(s.next(20, y), c.below - c.moved) << c.name << " y " << y;
            // Checks the table against itself: the rounded figure catches a slip in the long
            // expression beside it.
            EXPECT_NEAR(c.moved, c.approx, 0.0001f) << c.name;
            EXPECT_EQ(s.flow(20, y), c.moved) << c.name;
            EXPECT_EQ(s.wetAt(20, y - 1), c.above + c.moved > 0.0001f ? 1 : 0) << c.name;
            EXPECT_LE(c.moved, moveCapFor(c.level)) << c.name;
        }
    }
}

// The two functions agree up to t = 2.02, where both give 1.02, and part above it: at t = 3
// stableAmount gives the even split, 1.51, while stableAmountCompressed stays on the middle branch
// with 1.0392.
TEST(WaterSettlePush, StableAmountIsBitExact) {
    // Hex values are the float expressions evaluated one rounding at a time. A
    // contraction of r - S'(t) changes the push at 2.019 and 2.02; one of
    // 0.02 t + 1 changes S' at the last two (picked where the fused form differs).
    const struct {
        float t, stable, compressed, push;
    } cases[] = {
        {1.0f, 0x1p+0f, 0x1p+0f, 0.0f},
        {1.5f, 0x1.028282p+0f, 0x1.028282p+0f, 0x1.78787ap-2f},
        {2.0f, 0x1.050504p+0f, 0x1.050504p+0f, 0x1.78787ap-1f},
        {2.019f, 0x1.051d7p+0f, 0x1.051d7p+0f, 0x1.7f9fap-1f},
        {2.02f, 0x1.051eb8p+0f, 0x1.051eb8p+0f, 0x1.8p-1f},
        {3.0f, 0x1.828f5cp+0f, 0x1.0a0a0ap+0f, 0x1.787878p+0f},
        {0x1.95d1a6p+0f, 0x1.02f00ap+0f, 0x1.02f00ap+0f, 0x1.b8a4d4p-2f},
        {0x1.3175c2p+1f, 0x1.34051ep+0f, 0x1.06f58ep+0f, 0x1.04f878p+0f},
    };
    // The cap of 4 passed to pushOf keeps the limit out of the way; the largest push here is about
    // 1.47.
    for (const auto& c : cases) {
        EXPECT_EQ(water::stableAmount(c.t), c.stable) << c.t;
        EXPECT_EQ(water::stableAmountCompressed(c.t), c.compressed) << c.t;
        // A cell holding t under an empty cell pushes t - S'(t), damped.
        EXPECT_EQ(pushOf(c.t, 0.0f, 4.0f), c.push) << c.t;
    }
    // The table of pushes above relies on these three caps for its capped rows.
    EXPECT_EQ(moveCapFor(0), 1.0f);
    EXPECT_EQ(moveCapFor(1), 2.0f);
    EXPECT_EQ(moveCapFor(2), 4.0f);
}

// A positive flux[x] carries water from x to x + 1, so outflow is a positive flux[x] or a negative
// flux[x - 1]. Inflow does not raise r: the push must not spend water that the cell did not hold
// at the start of the tick.
TEST(WaterSettlePush, OnlyOutgoingWaterReducesWhatThePushWorksWith) {
    const struct {
        const char* name;
        int x, x0, x1;
        float leftFlux, rightFlux, down;  // flux[x - 1], flux[x], downFlow[x]
        float remaining;                  // r before the push
    } cases[] = {
        {"nothing leaves", 20, 0, 64, 0.0f, 0.0f, 0.0f, 3.0f},
        {"outflow to the right", 20, 0, 64, 0.0f, 0.5f, 0.0f, 2.5f},
        {"outflow to the left", 20, 0, 64, -0.5f, 0.0f, 0.0f, 2.5f},
        {"inflow from the left ignored", 20, 0, 64, 0.5f, 0.0f, 0.0f, 3.0f},
        {"inflow from the right ignored", 20, 0, 64, 0.0f, -0.5f, 0.0f, 3.0f},
        {"downward move", 20, 0, 64, 0.0f, 0.0f, 0.5f, 2.5f},
        {"all three", 20, 0, 64, -0.5f, 0.5f, 0.5f, 1.5f},
        {"sideways and down take everything", 20, 0, 64, 0.0f, 1.5f, 1.5f, 0.0f},
        {"more than everything", 20, 0, 64, -1.0f, 2.0f, 1.0f, -1.0f},
        {"flux at the segment's last cell ignored", 31, 16, 32, 0.0f, 0.5f, 0.0f, 3.0f},
        {"flux left of the segment ignored", 16, 16, 32, -0.5f, 0.0f, 0.0f, 3.0f},
    };
    for (const auto& c : cases) {
        Settle s;
        // High enough that no push is cut: even 3.0 with nothing leaving pushes about 1.47, which
        // the cap of level 0 would hide.
        s.ca->moveCap = 4.0f;
        s.put(c.x, 21, 3.0f);
        s.fluxAt(c.x - 1, 21) = c.leftFlux;
        s.fluxAt(c.x, 21) = c.rightFlux;
        s.downAt(c.x, 21) = c.down;
        s.row(21, c.x0, c.x1);
        const float up = s.next(c.x, 20);
        // The same as a cell that holds just r with nothing leaving.
        const float expected = c.remaining > 0.0f ? pushOf(c.remaining, 0.0f, 4.0f) : 0.0f;
        EXPECT_EQ(up, expected) << c.name;
        EXPECT_EQ(s.next(c.x, 22), c.down) << c.name;
        // The sideways fluxes are missing from this sum on purpose: cellRow reads them to find r
        // but does not apply them to the next amounts. The downward move is taken off first and
        // the push second, which fixes the rounding.
        EXPECT_EQ(s.next(c.x, 21), 3.0f - c.down - up) << c.name;
    }
}

// Row 16 is the first row of the second chunk row, so its push would land in another chunk and
// needs that chunk active. Row 15 pushes into row 14 of its own chunk and needs no such check.
TEST(WaterSettlePush, NothingMovesUpAtTheTopUnderSolidOrOutOfAnActiveChunk) {
    const struct {
        const char* name;
        int y;
        bool solidAbove, chunkAboveActive;
        bool moves;
    } cases[] = {
        {"top row of the map", 0, false, true, false},
        {"under a solid cell", 21, true, true, false},
        {"first chunk row, chunk above inactive", 16, false, false, false},
        {"first chunk row, chunk above active", 16, false, true, true},
        {"last chunk row", 15, false, true, true},
    };
    for (const auto& c : cases) {
        Settle s;
        s.put(20, c.y, 1.5f);
        if (c.solidAbove) s.solidCell(20, c.y - 1);
        if (!c.chunkAboveActive) s.deactivate(20, c.y - 1);
        s.row(c.y);
        const float up = 0.75f * (1.5f - (0.02f * 1.5f + 1.0f) * 0.98039216f);
        EXPECT_EQ(s.next(20, c.y), c.moves ? 1.5f - up : 1.5f) << c.name;
        // The top row has no cell above to read.
        if (c.y > 0) {
            EXPECT_EQ(s.next(20, c.y - 1), c.moves ? up : 0.0f) << c.name;
        }
        EXPECT_EQ(s.wetAt(20, c.y), 1) << c.name;
    }
}

TEST(WaterSettlePush, TopOfTheMapIsNoCeiling) {
    // Row 1 has no row two up: the pair follows the middle branch.
    Settle s;
    // A cap of 2 leaves the middle branch's 1.0956 uncut. If the edge of the map counted as a
    // ceiling, the even split would give 0.7425 instead.
    s.ca->moveCap = moveCapFor(1);
    s.put(20, 1, 2.5f);
    s.put(20, 0, 0.5f);
    s.row(1);
    EXPECT_EQ(s.next(20, 0), 0.5f + 0.75f * (2.5f - (0.02f * 3.0f + 1.0f) * 0.98039216f));
}

TEST(WaterSettleDown, PlannedMoveIsAppliedAndMarksTheCellBelowWet) {
    Settle s;
    s.put(20, 21, 0.3f);
    // The plan takes the whole cell, so r is 0 afterwards and nothing is left to push up.
    s.downAt(20, 21) = 0.3f;
    s.put(21, 21, 0.8f);
    s.put(21, 22, 0.5f);
    s.downAt(21, 21) = 0.25f;
    s.row(21);
    EXPECT_EQ(s.next(20, 21), 0.0f);
    EXPECT_EQ(s.wetAt(20, 21), 0);  // emptied cells lose their flag
    EXPECT_EQ(s.next(20, 22), 0.3f);
    EXPECT_EQ(s.wetAt(20, 22), 1);
    // Here 0.55 remains for the push, which is not above 1, and the cell above is not confined, so
    // no water goes up.
    EXPECT_EQ(s.next(21, 21), 0.8f - 0.25f);
    EXPECT_EQ(s.next(21, 22), 0.5f + 0.25f);
    // The larger of the two moves, 0.3 and 0.25, not their sum.
    EXPECT_EQ(s.flow(20, 21), 0.3f);
    for (float d : s.ca->chunkDrift) EXPECT_EQ(d, 0.0f);  // inside one chunk
}

TEST(WaterSettleDown, LastMapRowMovesNothingDown) {
    Settle s;
    s.put(20, 63, 1.0f);
    // A planned amount in the last row is ignored, as there is no row below to take it.
    s.downAt(20, 63) = 0.5f;
    s.row(63);
    EXPECT_EQ(s.next(20, 63), 1.0f);
    EXPECT_EQ(s.flow(20, 63), 0.0f);
}

TEST(WaterSettleDrift, MovesAcrossAChunkBorderBalanceTheDrifts) {
    Settle s;
    s.put(20, 15, 1.0f);
    s.downAt(20, 15) = 0.3f;
    // Column 36 lies in a different chunk column from 20, so the upward and the downward crossing
    // book into four separate chunks and cannot cancel each other.
    s.put(36, 16, 1.5f);
    s.row(15);
    s.row(16);
    const float up = 0.75f * (1.5f - (0.02f * 1.5f + 1.0f) * 0.98039216f);
    EXPECT_EQ(s.drift(20, 15, Bottom), 0.3f);
    EXPECT_EQ(s.drift(20, 16, Top), -0.3f);
    EXPECT_EQ(s.drift(36, 16, Top), up);
    EXPECT_EQ(s.drift(36, 15, Bottom), -up);
    // Exactly zero: the two entries of a crossing are the same float with opposite signs.
    EXPECT_EQ(s.driftTotal(), 0.0);
    EXPECT_EQ(s.flow(20, 15), 0.3f);
    EXPECT_EQ(s.flow(20, 16), 0.3f);
    EXPECT_EQ(s.flow(36, 16), up);
    EXPECT_EQ(s.flow(36, 15), up);
    EXPECT_EQ(s.next(20, 16), 0.3f);
    // The cell held no current water, so row 16 passes it over. Its flag comes from the row above,
    // at the moment the water arrives.
    EXPECT_EQ(s.wetAt(20, 16), 1);
    EXPECT_EQ(s.next(36, 15), up);
}

TEST(WaterSettleTrace, GoesToTheFirstWetNeighbourBelowLeftRightAbove) {
    const float w = 0.00005f;
    const struct {
        const char* name;
        float below, left, right, above;
        bool belowSolid;
        int taker;  // 0 below, 1 left, 2 right, 3 above, -1 none
    } cases[] = {
        {"below before left", 0.5f, 0.5f, 0.0f, 0.0f, false, 0},
        {"left before right", 0.0f, 0.5f, 0.5f, 0.5f, false, 1},
        {"right before above", 0.0f, 0.0f, 0.5f, 0.5f, false, 2},
        {"above last", 0.0f, 0.0f, 0.0f, 0.5f, false, 3},
        {"solid cell below is passed over", 0.5f, 0.0f, 0.5f, 0.0f, true, 2},
        {"0.0001 is not enough", 0.0001f, 0.0f, 0.0f, 0.0002f, false, 3},
        {"traces around: stays", 0.00009f, 0.00002f, 0.0f, 0.0f, false, -1},
    };
    // In the order of the taker numbers: below, left, right, above.
    const int nx[4] = {20, 19, 21, 20}, ny[4] = {22, 21, 21, 20};
    for (const auto& c : cases) {
        Settle s;
        const float v[4] = {c.below, c.left, c.right, c.above};
        for (int k = 0; k < 4; ++k)
            if (v[k] != 0.0f) s.put(nx[k], ny[k], v[k]);
        // The solid cell still holds 0.5, so it is its solidity and not a lack of water that rules
        // it out.
        if (c.belowSolid) s.solidCell(20, 22);
        s.put(20, 21, w);
        const double before = s.nextTotal();
        // Called directly, so the neighbours are not settled themselves and their amounts show the
        // merge alone.
        s.ca->mergeTrace(20, 21);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(s.next(nx[k], ny[k]), k == c.taker ? v[k] + w : v[k]) << c.name << k;
        EXPECT_EQ(s.next(20, 21), c.taker < 0 ? w : 0.0f) << c.name;
        // Zero in both outcomes: the cell is either emptied or keeps 0.00005, which is under the
        // wet level.
        EXPECT_EQ(s.wetAt(20, 21), 0) << c.name;
        EXPECT_EQ(s.flow(20, 21), c.taker < 0 ? 0.0f : w) << c.name;
        EXPECT_NEAR(s.nextTotal(), before, 1e-15) << c.name;
    }
}

TEST(WaterSettleTrace, CurrentWaterMovesAndTheFlagFollowsTheNextState) {
    // A trace that received water sideways this tick still hands over only its
    // current amount and stays wet if what is left is above 0.0001.
    Settle s;
    s.put(20, 22, 0.5f);
    s.put(20, 21, 0.00005f);
    // After the merge 0.0002 - 0.00005 = 0.00015 is left, still above the wet level. Deciding the
    // flag by the current amount would clear it wrongly.
    s.nextAt(20, 21) = 0.0002f;
    s.row(21);
    EXPECT_EQ(s.next(20, 21), 0.0002f - 0.00005f);
    EXPECT_EQ(s.wetAt(20, 21), 1);
    EXPECT_EQ(s.next(20, 22), 0.5f + 0.00005f);
}

TEST(WaterSettleTrace, InactiveNeighbourChunkTakesNothing) {
    for (bool received : {false, true}) {
        Settle s;
        s.put(15, 21, 0.00005f);
        s.put(16, 21, 0.5f);  // chunk (1, 1)
        s.deactivate(16, 21);
        if (received) s.nextAt(15, 21) = 0.0003f;
        // The segment ends at 16, as it does in phase() when the next chunk is inactive. The wet
        // cell just beyond is still a neighbour of cell 15, so mergeTrace has to check the chunk
        // itself.
        s.row(21, 0, 16);
        EXPECT_EQ(s.next(15, 21), received ? 0.0003f : 0.00005f);
        // The flag is rewritten from the next amount even when nothing moves.
        EXPECT_EQ(s.wetAt(15, 21), received ? 1 : 0);
        EXPECT_EQ(s.next(16, 21), 0.5f);
        EXPECT_EQ(s.flow(15, 21), 0.0f);
    }
}

// Covers the four sides; facing is the side of the neighbour's chunk that touches the crossed
// border.
TEST(WaterSettleTrace, CrossingAChunkSideBooksBothDrifts) {
    const float w = 0.00005f;
    const struct {
        int x, y, nx, ny, side, facing;
    } cases[] = {
        {15, 21, 16, 21, Right, Left},
        {16, 21, 15, 21, Left, Right},
        {20, 15, 20, 16, Bottom, Top},
        {20, 16, 20, 15, Top, Bottom},
    };
    for (const auto& c : cases) {
        Settle s;
        s.put(c.x, c.y, w);
        s.put(c.nx, c.ny, 0.5f);
        s.ca->mergeTrace(c.x, c.y);
        EXPECT_EQ(s.next(c.nx, c.ny), 0.5f + w);
        EXPECT_EQ(s.drift(c.x, c.y, c.side), w);
        EXPECT_EQ(s.drift(c.nx, c.ny, c.facing), -w);
        EXPECT_EQ(s.driftTotal(), 0.0);
        EXPECT_EQ(s.flow(c.x, c.y), w);
        EXPECT_EQ(s.flow(c.nx, c.ny), w);
    }
}

// Two of the four neighbours of a corner lie outside the map. The one wet cell inside is below,
// left, right or above in turn, so the search has to get past the missing ones and still find it.
TEST(WaterSettleTrace, MapCornersLookOnlyInside) {
    const struct {
        int x, y, nx, ny;
    } cases[] = {{0, 63, 1, 63}, {63, 63, 63, 62}, {0, 0, 0, 1}, {63, 0, 62, 0}};
    for (const auto& c : cases) {
        Settle s;
        s.put(c.x, c.y, 0.00005f);
        s.put(c.nx, c.ny, 0.5f);
        s.row(c.y);
        EXPECT_EQ(s.next(c.x, c.y), 0.0f);
        EXPECT_EQ(s.next(c.nx, c.ny), 0.5f + 0.00005f);
    }
}

TEST(WaterSettleSkip, SolidDryAndNegativeCellsAreLeftAlone) {
    Settle s;
    s.put(20, 21, 1.5f);
    s.solidCell(20, 21);
    // An amount of zero or less counts as dry: it is neither merged as a trace nor raised to zero.
    s.put(21, 21, -0.001f);
    s.ca->wet[s.idx(21, 21)] = 1;
    s.ca->wet[s.idx(22, 21)] = 1;  // dry cell with a stale flag
    s.row(21);
    EXPECT_EQ(s.next(20, 21), 1.5f);
    EXPECT_EQ(s.next(20, 20), 0.0f);
    EXPECT_EQ(s.next(21, 21), -0.001f);
    // Skipped cells also keep their flags, stale or not, because a flag is rewritten only for a
    // cell that is settled or that receives water.
    EXPECT_EQ(s.wetAt(20, 21), 1);
    EXPECT_EQ(s.wetAt(21, 21), 1);
    EXPECT_EQ(s.wetAt(22, 21), 1);
}

TEST(WaterSettleSkip, EmptyRunsAndSegmentEndsDoNotHideWater) {
    // Water on the last cell of an 8-cell block, the first of the next, and after
    // a whole empty block; cells just outside the segment stay as they are.
    Settle s;
    // Cells 15 and 48 are just outside the segment [16, 48) and must not push, although they hold
    // the same 1.5 as the others.
    for (int x : {15, 16, 23, 24, 40, 47, 48}) s.put(x, 21, 1.5f);
    s.row(21, 16, 48);
    const float up = 0.75f * (1.5f - (0.02f * 1.5f + 1.0f) * 0.98039216f);
    for (int x : {16, 23, 24, 40, 47}) EXPECT_EQ(s.next(x, 20), up) << x;
    for (int x : {15, 48}) EXPECT_EQ(s.next(x, 20), 0.0f) << x;
}

// A random world: shallow and compressed water (and traces if asked), solids,
// confined cells, planned moves and fluxes, some chunks inactive.
void randomWorld(Settle& s, std::uint32_t seed, bool traces = true) {
    // Two worlds built from the same seed and the same traces setting are identical, which the
    // comparisons below depend on. Adding or reordering a draw changes the world of each seed.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    WaterCA& ca = *s.ca;
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            const float k = u(rng);
            // About 35% dry, 10% traces, 30% up to 1.2 and 25% between 1 and 3, so that the trace
            // rule, the resting case and the push all occur.
            float v = k < 0.35f ? 0.0f : k < 0.45f ? 0.0001f * u(rng) : k < 0.75f ? 1.2f * u(rng) : 1.0f + 2.0f * u(rng);
            // Also catches tiny amounts from the 1.2 * u branch, so a world without traces has
            // none by accident.
            if (!traces && v < 0.0001f) v = 0.0f;
            if (v != 0.0f) s.put(x, y, v);
            const std::size_t i = s.idx(x, y);
            if (u(rng) < 0.08f) ca.solid[i] = 1;
            if (u(rng) < 0.2f) ca.confined[i] = 1;
            ca.flux[i] = 0.6f * u(rng) - 0.3f;
            // Limited by the current water, so a planned move does not take more than the cell
            // held.
            if (y + 1 < ca.gridHeight && u(rng) < 0.5f) ca.downFlow[i] = std::min(v, u(rng));
            // Makes the next amount differ from the current one, so a kernel that reads the wrong
            // array shows up in the comparison.
            ca.newWater[i] = v + 0.01f * u(rng);  // what the flow pass moved sideways
        }
    for (auto& a : ca.chunkActive) a = u(rng) < 0.75f ? 1 : 0;
}

// Settling of one row segment written the plain way, one cell after another,
// each move booked as it happens.
void plainRow(WaterCA& ca, int y, int x0, int x1) {
    double residue = 0.0;
    float* nw = ca.newWater.data();
    for (int x = x0; x < x1; ++x) {
        const std::size_t i = ca.cellIndex(x, y);
        const float a = ca.water[i];
        if (ca.solid[i] != 0 || a <= 0.0f) continue;
        // Traces go to the same mergeTrace as in the automaton, so this form is no independent
        // check of the trace rule; the trace tests above cover that.
        if (a < water::WetLevel) {
            ca.mergeTrace(x, y);
            continue;
        }
        const int c = ca.chunkOf(x, y);
        float r = a;
        // The last cell of the segment ignores its right flux and the first cell its left one, as
        // the table of outgoing water expects.
        if (x + 1 < x1 && ca.flux[i] >= 0.0f) r -= ca.flux[i];
        if (x > x0 && ca.flux[i - 1] <= 0.0f) r -= -ca.flux[i - 1];
        const float d = ca.downFlow[i];
        if (y + 1 < ca.gridHeight && d > 0.0f) {
            const std::size_t j = ca.cellIndex(x, y + 1);
            const float a0 = nw[i], b0 = nw[j];
            nw[i] = a0 - d;
            nw[j] = b0 + d;
            // Takes both cells before and after the move along with the amount, and yields what
            // float rounding gained or lost.
            residue += water::moveResidue(a0, nw[i], b0, nw[j], d);
            ca.chunkFlow[c] = std::max(ca.chunkFlow[c], d);
            // Only raises the flag. If the receiving cell held water, its own turn in the next row
            // decides the flag again.
            if (nw[j] > water::WetLevel) ca.wet[j] = 1;
            if ((y + 1) % 16 == 0) {
                const int cb = ca.chunkOf(x, y + 1);
                ca.chunkFlow[cb] = std::max(ca.chunkFlow[cb], d);
                ca.chunkDrift[c * 4 + Bottom] += d;
                ca.chunkDrift[cb * 4 + Top] -= d;
            }
            // Taken off before the push, so water that goes down is not sent up as well.
            r -= d;
        }
        const bool mayPush = y > 0 && ca.solid[ca.cellIndex(x, y - 1)] == 0 &&
                             (y % 16 != 0 || ca.chunkActive[ca.chunkOf(x, y - 1)] != 0);
        if (mayPush) {
            const std::size_t j = ca.cellIndex(x, y - 1);
            // Uses the current water above, not its next amount, so t does not depend on moves
            // already booked this tick.
            const float t = ca.water[j] + r;
            const bool pressed = ca.confined[j] != 0;
            float f = 0.0f;
            if (r > 1.0f) {
                f = r - water::stableAmountCompressed(t);
                if (pressed)
                    f = r - (t + 0.02f) / 2.0f;
                else if (f > 0.0f && y != 1 && t > 2.02f && ca.isSolid(x, y - 2))
                    f = std::min(f, r - (t + 0.02f) / 2.0f);
            } else if (pressed) {
                f = r - (t + 0.02f) / 2.0f;
            }
            if (f > 0.01f) f = 0.75f * f;
            // If outflow exceeded the cell's water, r is negative and so is the inner min; f then
            // ends below zero and the next test drops the push.
            f = std::min(std::max(f, 0.0f), std::min(r, ca.moveCap));
            if (f > 0.0f) {
                // Read after the downward move was written back, so the push starts from the
                // reduced amount.
                const float a0 = nw[i], b0 = nw[j];
                nw[i] = a0 - f;
                nw[j] = b0 + f;
                ca.chunkFlow[c] = std::max(ca.chunkFlow[c], f);
                // The row above has already been settled, so a cell that this push fills would
                // stay unflagged without this line.
                if (nw[j] > water::WetLevel) ca.wet[j] = 1;
                residue += water::moveResidue(a0, nw[i], b0, nw[j], f);
                if (y % 16 == 0) {
                    const int ca2 = ca.chunkOf(x, y - 1);
                    ca.chunkFlow[ca2] = std::max(ca.chunkFlow[ca2], f);
                    ca.chunkDrift[c * 4 + Top] += f;
                    ca.chunkDrift[ca2 * 4 + Bottom] -= f;
                }
            }
        }
        // Comes after both moves, so a cell that gave everything away loses its flag.
        ca.wet[i] = nw[i] > water::WetLevel ? 1 : 0;
    }
    ca.roundingResidue += residue;
}

TEST(WaterSettleBooks, RowKernelsMatchThePlainCellByCellForm) {
    // Worlds with traces go through the cell-by-cell apply, worlds without
    // through the four- or sixteen-wide one; the odd segments end in short tails.
    const struct {
        std::uint32_t seed;
        bool traces;
        float cap;
        int x0, x1;
    } cases[] = {
        {11, true, 1.0f, 0, 64}, {12, false, 1.0f, 0, 64}, {13, false, 4.0f, 0, 64},
        {14, true, 4.0f, 0, 64}, {15, false, 2.0f, 16, 48}, {16, false, 1.0f, 5, 27},
        {17, true, 1.0f, 3, 62},
    };
    // Only world a gets the lane width; plainRow has no lanes.
    for (int lanes : rowLaneWidths()) {
        for (const auto& c : cases) {
            Settle a, b;
            randomWorld(a, c.seed, c.traces);
            randomWorld(b, c.seed, c.traces);
            a.ca->rowLanes = lanes;
            a.ca->moveCap = b.ca->moveCap = c.cap;
            for (int y = 0; y < 64; ++y) {
                a.ca->cellRow(y, c.x0, c.x1);
                plainRow(*b.ca, y, c.x0, c.x1);
            }
            const WaterCA &p = *a.ca, &q = *b.ca;
            const std::string at = "seed " + std::to_string(c.seed) + ", lanes " + std::to_string(lanes);
            // Compares bytes, so 0.0 and -0.0 count as different.
            EXPECT_EQ(std::memcmp(p.newWater.data(), q.newWater.data(), p.newWater.size() * sizeof(float)), 0) << at;
            EXPECT_EQ(p.wet, q.wet) << at;
            EXPECT_EQ(std::memcmp(p.chunkFlow.data(), q.chunkFlow.data(), p.chunkFlow.size() * sizeof(float)), 0) << at;
            EXPECT_EQ(std::memcmp(p.chunkDrift.data(), q.chunkDrift.data(), p.chunkDrift.size() * sizeof(float)), 0)
                << at;
            // The row sums group the same terms differently.
            EXPECT_NEAR(p.roundingResidue, q.roundingResidue, 1e-15) << at;
            // Guards the comparison above: if no move had rounded, two zero residues would agree
            // without proving anything.
            EXPECT_NE(p.roundingResidue, 0.0) << at;
        }
    }
}

// Runs the phase over worlds with inactive chunks, where refused pushes and merges must leave the
// water in place.
TEST(WaterSettleBooks, PhaseConservesWaterWithTheResidue) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        for (bool traces : {true, false}) {
            Settle s;
            randomWorld(s, seed, traces);
            s.ca->moveCap = traces ? 1.0f : 4.0f;
            const double before = s.nextTotal();
            s.phase();
            EXPECT_NEAR(s.nextTotal(), before, 1e-9) << seed;
            EXPECT_NEAR(s.driftTotal(), 0.0, 1e-5) << seed;
        }
    }
}

TEST(WaterSettleBooks, RoundingOfAMoveGoesToTheResidue) {
    // 1e-8 leaves 1.0 without changing it but lands on 0.001: the residue books it.
    Settle s;
    s.put(20, 21, 1.0f);
    s.put(20, 22, 0.001f);
    // Floats just below 1.0 are about 6e-8 apart, so 1.0 - 1e-8 rounds back to 1.0. Near 0.001
    // they are about 1e-10 apart, so the lower cell does gain it. The world now holds roughly 1e-8
    // too much, and the residue comes out at about -1e-8.
    s.downAt(20, 21) = 1e-8f;
    s.row(21);
    EXPECT_EQ(s.next(20, 21), 1.0f);
    EXPECT_NE(s.next(20, 22), 0.001f);
    EXPECT_NE(s.ca->roundingResidue, 0.0);
    // Doubles near 1 are about 2e-16 apart, so a tolerance of 1e-18 asks for exact equality.
    EXPECT_NEAR(static_cast<double>(s.next(20, 21)) + s.next(20, 22) + s.ca->roundingResidue,
                1.0 + static_cast<double>(0.001f), 1e-18);
}

// Infinity minus itself is NaN, so booking before minus after spoils the residue even for a move
// of zero. plainRow books nothing when nothing moves, so this holds for the row kernels and not
// for the plain form.
TEST(WaterSettleBooks, AnInfiniteNeighbourBooksANaNThoughNothingMoves) {
    // A block of resting water that moves nothing; one infinite value in the
    // block's row, below or above it makes its quad book a NaN.
    const struct {
        const char* name;
        int x, dy;
    } cases[] = {
        {"own row, first quad", 17, 0}, {"below, third quad", 25, 1}, {"above, last quad", 30, -1},
        {"above, second quad", 22, -1},
    };
    for (int lanes : rowLaneWidths()) {
        for (const auto& c : cases) {
            Settle s;
            s.ca->rowLanes = lanes;
            // One full 16-cell block. At 0.5, with no flux and no planned move, no cell has
            // anything to push or send down.
            for (int x = 16; x < 32; ++x) s.put(x, 21, 0.5f);
            s.nextAt(c.x, 21 + c.dy) = INFINITY;
            s.row(21);
            EXPECT_TRUE(std::isnan(s.ca->roundingResidue)) << c.name << ", lanes " << lanes;
            EXPECT_EQ(s.next(20, 21), 0.5f) << c.name;
        }
    }
}

TEST(WaterSettleBooks, InnerAndEdgeFormsAgreeBitForBit) {
    for (int lanes : rowLaneWidths()) {
        Settle a, b;
        randomWorld(a, 7);
        randomWorld(b, 7);
        a.ca->rowLanes = b.ca->rowLanes = lanes;
        for (int y = 0; y < 64; ++y) {
            // Rows 0 and 15 of a chunk exchange water with the chunk above or below, so the inner
            // form is compared only on rows 1 to 14.
            if (y % 16 == 0 || y % 16 == 15) continue;
            a.ca->cellRowInner(y, 0, 64);
            b.ca->cellRowEdge(y, 0, 64);
        }
        EXPECT_EQ(std::memcmp(a.ca->newWater.data(), b.ca->newWater.data(), a.ca->newWater.size() * sizeof(float)), 0)
            << lanes;
        EXPECT_EQ(a.ca->wet, b.ca->wet) << lanes;
        EXPECT_EQ(a.ca->chunkFlow, b.ca->chunkFlow) << lanes;
        // Exact, unlike the comparison with plainRow: both forms must add up the rounding in the
        // same order.
        EXPECT_EQ(a.ca->roundingResidue, b.ca->roundingResidue) << lanes;
    }
}

TEST(WaterSettleBooks, SixteenLanesGiveTheBitsOfFour) {
    if (kestle::widestLanes() < 8) GTEST_SKIP() << "no sixteen-lane form on this processor";
    // Without traces whole blocks go sixteen wide; with them they fall back.
    // Infinite values next to cells that move nothing still book, per quad.
    const struct {
        std::uint32_t seed;
        bool traces, infinite;
        float cap;
        int x0, x1;
    } cases[] = {
        {21, false, false, 1.0f, 0, 64}, {22, false, false, 4.0f, 0, 64},  {23, false, false, 2.0f, 16, 48},
        {24, false, false, 1.0f, 5, 59}, {25, true, false, 1.0f, 0, 64},   {26, false, true, 4.0f, 0, 64},
    };
    for (const auto& c : cases) {
        Settle four, sixteen;
        for (Settle* s : {&four, &sixteen}) {
            randomWorld(*s, c.seed, c.traces);
            WaterCA& ca = *s->ca;
            ca.moveCap = c.cap;
            // Gives each chunk a DirtChunk, so the upward fluxes written there can be compared at
            // the end.
            for (auto& d : ca.chunkDirt) d = std::make_unique<DirtChunk>();
            // Stale flags, so that every flag the pass writes shows.
            for (auto& f : ca.wet) f = static_cast<std::uint8_t>(1 - f);
            // The infinities land in rows 30, 31 and 32 (x = 22 gives row 31, x = 62 row 32), so
            // both sides of a chunk border are covered.
            if (c.infinite)
                for (int x : {3, 9, 22, 45, 62}) ca.newWater[s->idx(x, 30 + x % 3)] = x % 2 ? INFINITY : -INFINITY;
        }
        four.ca->rowLanes = 4;
        sixteen.ca->rowLanes = 16;
        for (int y = 0; y < 64; ++y) {
            four.ca->cellRow(y, c.x0, c.x1);
            sixteen.ca->cellRow(y, c.x0, c.x1);
        }
        const WaterCA &p = *four.ca, &q = *sixteen.ca;
        const std::string at = "seed " + std::to_string(c.seed);
        EXPECT_EQ(std::memcmp(p.newWater.data(), q.newWater.data(), p.newWater.size() * sizeof(float)), 0) << at;
        EXPECT_EQ(p.wet, q.wet) << at;
        EXPECT_EQ(std::memcmp(p.chunkFlow.data(), q.chunkFlow.data(), p.chunkFlow.size() * sizeof(float)), 0) << at;
        EXPECT_EQ(std::memcmp(p.chunkDrift.data(), q.chunkDrift.data(), p.chunkDrift.size() * sizeof(float)), 0) << at;
        // Compared as bytes because the infinite case can turn the residue into a NaN, and a NaN
        // is not equal to itself.
        EXPECT_EQ(std::memcmp(&p.roundingResidue, &q.roundingResidue, sizeof(double)), 0) << at;
        for (std::size_t k = 0; k < p.chunkDirt.size(); ++k)
            EXPECT_EQ(std::memcmp(p.chunkDirt[k]->upFlux, q.chunkDirt[k]->upFlux, sizeof p.chunkDirt[k]->upFlux), 0)
                << at << " chunk " << k;
    }
}

}  // namespace
