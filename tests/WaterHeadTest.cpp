#include <gtest/gtest.h>

#include <vector>

#include "WaterTestWorld.h"
#include "WaterTunables.h"
#include "kestle/LaneTargets.h"

namespace {

// An active 64 x 64 world and the head passes over it as one run of the whole width.
struct HeadWorld : TestWorld {
    HeadWorld() { activateAll(); }
    int width() const { return ca->gridWidth; }
    std::size_t idx(int x, int y) const { return ca->cellIndex(x, y); }
    float stack(int x, int y) const { return ca->stackBelow[idx(x, y)]; }
    float excess(int x, int y) const { return ca->excessHead[idx(x, y)]; }
    // computeHead, then stabiliseHead for rows 0..yLast in order, as the flow pass calls it.
    void headPass(int yLast) {
        ca->computeHead();
        for (int y = 0; y <= yLast; ++y) ca->stabiliseHead(y, 0, width(), ca->headRow.data(), ca->condRow.data());
    }
    // The pressure from above of row y as the last pass over it left it.
    float headAboveOf(int x, int y) const { return ca->headAboveRow[y & 1][static_cast<std::size_t>(x)]; }
    float depthAboveOf(int x, int y) const { return ca->depthAboveRow[y & 1][static_cast<std::size_t>(x)]; }
    void fillRow(int y, int xa, int xb, float v) {
        for (int x = xa; x < xb; ++x) put(x, y, v);
    }
};

// What the lower cell of a resting full column holds under a cell holding w.
float restUnder(float w) { return 1.0f + 0.02f * w; }

TEST(WaterHeadSolidity, ActiveChunksUseTheOwnCopyOthersTheMap) {
    HeadWorld w;
    const std::size_t i = w.idx(20, 20);
    w.ca->solid[i] = 1;  // the map still says open
    EXPECT_EQ(w.ca->isSolid(20, 20), 1);
    w.ca->chunkActive[static_cast<std::size_t>(w.ca->chunkOf(20, 20))] = 0;
    w.ca->buildActiveRuns();
    EXPECT_EQ(w.ca->isSolid(20, 20), 0);
    w.map.setSolidCell(20, 20, Map::CellCovered);
    EXPECT_EQ(w.ca->isSolid(20, 20), Map::CellCovered);
}

TEST(WaterHeadPooled, WetRunsWallsAndMapEdges) {
    const struct {
        const char* name;
        int wetFrom, wetTo;  // wet cells [wetFrom, wetTo) of row 20, the tested cell among them
        int wall;            // a solid cell, or -1
        int x;
        bool pooled;
    } cases[] = {
        {"lone cell", 30, 31, -1, 30, false},
        {"middle of ten", 25, 35, -1, 30, true},
        {"six wide, first cell", 30, 36, -1, 30, true},
        {"six wide, inner cell", 30, 36, -1, 32, true},
        {"six wide, last cell", 30, 36, -1, 35, true},
        {"five wide, first cell", 30, 35, -1, 30, false},
        {"five wide, middle cell", 30, 35, -1, 32, false},
        {"five wide, last cell", 30, 35, -1, 34, false},
        {"five wide, left walk ends at a wall", 30, 35, 29, 32, true},
        {"five wide, right walk ends at a wall", 30, 35, 35, 30, true},
        {"lone cell beside a wall", 30, 31, 31, 30, true},
        {"five at the left map edge", 0, 5, -1, 2, false},
        {"six at the left map edge", 0, 6, -1, 0, true},
        {"five at the right map edge", 59, 64, -1, 63, false},
        {"six at the right map edge", 58, 64, -1, 61, true},
        {"five wet to the left cover the walk", 25, 31, -1, 30, true},
    };
    for (const auto& c : cases) {
        HeadWorld w;
        for (int x = c.wetFrom; x < c.wetTo; ++x) w.put(x, 20, x == c.x ? 0.4f : 0.5f);
        if (c.wall >= 0) w.solidCell(c.wall, 20);
        EXPECT_EQ(w.ca->isPooled(c.x, 20), c.pooled) << c.name;
    }
}

TEST(WaterHeadStack, RestingColumnOnTheGroundHasNoExcess) {
    HeadWorld w;
    const int x = 10;
    w.solidCell(x, 40);
    float v = 1.0f;
    for (int y = 36; y <= 39; ++y) {
        w.put(x, y, v);
        v = restUnder(v);
    }
    w.ca->computeHead();
    const float stacks[] = {3, 2, 1, 0};  // rows 36 (top) to 39 (on the ground)
    for (int y = 36; y <= 39; ++y) {
        EXPECT_EQ(w.stack(x, y), stacks[y - 36]) << y;
        EXPECT_EQ(w.excess(x, y), 0.0f) << y;
    }
    EXPECT_EQ(w.stack(x, 35), 0.0f);
}

TEST(WaterHeadStack, SqueezedWaterBelowShowsAsExcess) {
    HeadWorld w;
    const int x = 10;
    w.solidCell(x, 40);
    w.put(x, 38, 1.0f);
    w.put(x, 39, 1.5f);  // at rest it would hold 1.02
    w.ca->computeHead();
    EXPECT_EQ(w.stack(x, 38), 1.0f);
    EXPECT_FLOAT_EQ(w.excess(x, 38), 0.48f);
}

TEST(WaterHeadStack, BottomRowOfTheMapIsNeverStacked) {
    HeadWorld w;
    const int h = w.ca->gridHeight;
    w.fillRow(h - 1, 0, w.width(), 1.5f);
    w.fillRow(h - 2, 0, w.width(), 1.0f);
    w.ca->computeHead();
    for (int x = 0; x < w.width(); ++x) {
        ASSERT_EQ(w.stack(x, h - 1), 0.0f) << x;
        ASSERT_EQ(w.excess(x, h - 1), 0.0f) << x;
        ASSERT_EQ(w.stack(x, h - 2), 1.0f) << x;
    }
}

TEST(WaterHeadStack, PartlyFilledCellStacksOnlyInsideAPool) {
    const struct {
        const char* name;
        int wetFrom, wetTo;
        float stack;
    } cases[] = {
        {"alone on a full cell", 30, 31, 0.0f},
        {"in a row of ten wet cells", 25, 35, 1.0f},
    };
    for (const auto& c : cases) {
        HeadWorld w;
        for (int x = c.wetFrom; x < c.wetTo; ++x) w.put(x, 30, x == 30 ? 0.4f : 0.5f);
        w.put(30, 31, 1.0f);
        w.solidCell(30, 32);
        w.ca->computeHead();
        EXPECT_EQ(w.stack(30, 30), c.stack) << c.name;
    }
}

TEST(WaterHeadStack, BelowAnInactiveChunkRowTheMapDecides) {
    // Row 31 is the last row of chunk row 1; the automaton's copy of row 32 is stale.
    for (const bool belowActive : {true, false}) {
        HeadWorld w;
        w.put(20, 31, 1.0f);
        w.put(20, 32, 1.02f);
        w.map.setSolidCell(20, 32, Map::CellCovered);
        w.ca->chunkActive[static_cast<std::size_t>(w.ca->chunkOf(20, 32))] = belowActive ? 1 : 0;
        w.ca->buildActiveRuns();
        w.ca->computeHead();
        EXPECT_EQ(w.stack(20, 31), belowActive ? 1.0f : 0.0f) << belowActive;
    }
}

TEST(WaterHeadStabilise, ConductanceShrinksWithTheColumn) {
    HeadWorld w;
    const int x = 10;
    w.solidCell(x, 40);
    for (int y = 34; y <= 39; ++y) w.put(x, y, 1.0f);
    w.put(x + 5, 36, 0.5f);  // a lone wet cell: nothing above, nothing stacked
    w.headPass(36);
    EXPECT_EQ(w.stack(x, 36), 3.0f);
    EXPECT_EQ(w.depthAboveOf(x, 36), 2.0f);
    EXPECT_FLOAT_EQ(w.ca->condRow[x], 0.05f);  // 0.3 / (2 + 3 + 1)
    EXPECT_EQ(w.ca->condRow[x + 5], 0.2f);     // min(0.3 / 1, 0.2)
    w.headPass(39);
    EXPECT_FLOAT_EQ(w.ca->condRow[x], 0.3f / 6.0f);  // five above, on the ground
}

TEST(WaterHeadStabilise, PressureFromAboveAndThePooledSurface) {
    const struct {
        const char* name;
        int poolFrom, poolTo;  // wet cells of row 29 beside the partly filled one at x = 30
        float head, depth;     // of row 30 under x = 30
    } cases[] = {
        {"lone partly filled cell", 30, 31, 0.5f, 1.0f},
        {"partly filled cell of a pool", 25, 35, 1.5f, 2.0f},
    };
    for (const auto& c : cases) {
        HeadWorld w;
        w.put(30, 28, 1.0f);
        for (int x = c.poolFrom; x < c.poolTo; ++x) w.put(x, 29, x == 30 ? 0.5f : 0.6f);
        w.put(30, 30, 1.0f);
        w.headPass(30);
        EXPECT_FLOAT_EQ(w.headAboveOf(30, 30), c.head) << c.name;
        EXPECT_EQ(w.depthAboveOf(30, 30), c.depth) << c.name;
        EXPECT_FLOAT_EQ(w.ca->headRow[30], c.head + w.excess(30, 30)) << c.name;
    }
}

TEST(WaterHeadStabilise, AboveAnInactiveChunkRowTheMapDecides) {
    // Row 32 starts chunk row 2; the automaton's copy of row 31 is stale. x = 29 is
    // lane 13 of its block, past the first four.
    for (const int lanes : rowLaneWidths()) {
        for (const bool aboveActive : {true, false}) {
            HeadWorld w;
            w.ca->rowLanes = lanes;
            w.put(29, 31, 1.0f);
            w.put(29, 32, 1.0f);
            w.map.setSolidCell(29, 31, Map::CellCovered);
            w.ca->chunkActive[static_cast<std::size_t>(w.ca->chunkOf(29, 31))] = aboveActive ? 1 : 0;
            w.ca->buildActiveRuns();
            w.headPass(32);
            const float pressed = aboveActive ? 1.0f : 0.0f;
            EXPECT_EQ(w.headAboveOf(29, 32), pressed) << lanes << " lanes, above active " << aboveActive;
            EXPECT_EQ(w.depthAboveOf(29, 32), pressed) << lanes << " lanes, above active " << aboveActive;
        }
    }
}

TEST(WaterHeadStabilise, SavesWholeLastRowsAndBlockEdgesElsewhere) {
    HeadWorld w;
    for (int x = 0; x < w.width(); ++x) {
        w.put(x, 29, 1.0f);
        w.put(x, 30, 1.0f);
        w.put(x, 31, 1.0f);
    }
    w.headPass(31);
    for (int x = 0; x < w.width(); ++x) {
        const bool blockEdge = x % 16 == 0 || x % 16 == 15;
        ASSERT_EQ(w.ca->savedHeadAbove(x, 30), blockEdge ? 1.0f : 0.0f) << x;
        // The edges are kept beside the grid, which holds none of them.
        ASSERT_EQ(w.ca->headAbove[w.idx(x, 30)], 0.0f) << x;
        ASSERT_EQ(w.ca->depthAbove[w.idx(x, 31)], 2.0f) << x;  // row 31 ends chunk row 1
        ASSERT_EQ(w.ca->savedDepthAbove(x, 31), 2.0f) << x;
    }
}

// Column x = 20 under a ceiling at row 33, on the ground at row 37, holding 1.0
// in rows 34 to 36; its right neighbour is an open column of nine full cells.
struct ConfinedColumn : HeadWorld {
    ConfinedColumn() {
        solidCell(20, 33);
        for (int y = 33; y <= 37; ++y) solidCell(19, y);
        solidCell(20, 37);
        solidCell(21, 37);
        for (int y = 34; y <= 36; ++y) put(20, y, 1.0f);
        for (int y = 28; y <= 36; ++y) put(21, y, 1.0f);
    }
};

TEST(WaterHeadConfined, BottomPressureIsCarriedToTheTop) {
    ConfinedColumn w;
    w.headPass(36);
    for (int y = 34; y <= 36; ++y) EXPECT_EQ(w.ca->confined[w.idx(20, y)], 1) << y;
    EXPECT_EQ(w.ca->confined[w.idx(21, 34)], 0);
    EXPECT_EQ(w.ca->confinedTop[20], 34);

    // Each confined cell averages its neighbour's total head with the column above it
    // (row 34: 3.0) and saves the result.
    EXPECT_NEAR(w.ca->headAbove[w.idx(20, 35)], 5.5f, 1e-5);
    EXPECT_NEAR(w.ca->depthAbove[w.idx(20, 35)], 5.5f, 1e-5);
    const float bottomA = w.headAboveOf(20, 36);
    EXPECT_NEAR(bottomA, 7.25f, 1e-5);
    EXPECT_EQ(w.ca->headAbove[w.idx(20, 36)], bottomA);
    EXPECT_NEAR(w.depthAboveOf(20, 36), 7.25f, 1e-5);
    EXPECT_NEAR(w.ca->condRow[20], 0.3f / 8.25f, 1e-7);

    // water + A + excess of the bottom - 2.04 - water and excess of the top.
    const float carried = 1.0f + bottomA + w.excess(20, 36) - 2.04f - 1.0f - w.excess(20, 34);
    EXPECT_NEAR(carried, 5.25f, 1e-5);
    EXPECT_NEAR(w.ca->headAbove[w.idx(20, 34)], carried, 1e-6);
    EXPECT_NEAR(w.ca->depthAbove[w.idx(20, 34)], 5.25f, 1e-5);

    // The next tick's top cell starts from the carried head.
    w.headPass(34);
    EXPECT_NEAR(w.headAboveOf(20, 34), (6.96f + carried + 0.96f) / 2.0f - 0.96f, 1e-5);
}

TEST(WaterHeadConfined, IsolatedConfinedCellKeepsItsSavedHead) {
    HeadWorld w;
    w.solidCell(20, 33);
    w.solidCell(20, 35);
    w.put(20, 34, 1.0f);
    w.ca->headAbove[w.idx(20, 34)] = 0.7f;
    w.ca->depthAbove[w.idx(20, 34)] = 3.0f;
    for (int tick = 0; tick < 5; ++tick) {
        w.headPass(34);
        ASSERT_EQ(w.ca->confined[w.idx(20, 34)], 1);
        EXPECT_NEAR(w.ca->headAbove[w.idx(20, 34)], 0.7f, 1e-5) << tick;
        EXPECT_NEAR(w.ca->depthAbove[w.idx(20, 34)], 3.0f, 1e-6) << tick;
        EXPECT_NEAR(w.ca->headRow[20], 0.7f, 1e-5) << tick;
    }
}

TEST(WaterHeadConfined, ConfinementNeedsHalfACellAndAnOpenCell) {
    const struct {
        const char* name;
        float water;
        bool solidCell;
        std::uint8_t confined;
    } cases[] = {
        {"half full under a ceiling", 0.5f, false, 1},
        {"just under half", 0.49f, false, 0},
        {"a solid cell", 1.0f, true, 0},
    };
    for (const auto& c : cases) {
        HeadWorld w;
        w.solidCell(20, 33);
        w.put(20, 34, c.water);
        if (c.solidCell) w.solidCell(20, 34);
        w.ca->confined[w.idx(20, 34)] = 1;  // left over from the last tick
        w.headPass(34);
        EXPECT_EQ(w.ca->confined[w.idx(20, 34)], c.confined) << c.name;
    }
}

}  // namespace
