/*
 * Checks the text debugDump() builds, by comparing it with literal lines. The tests write values
 * straight into the automaton's arrays without running a step, so the dump is judged on known
 * contents. An x inside the map selects a column and the rows y0 to y1, while a negative x selects
 * a report such as negative cells, awake chunks or snow. Most checks go through dump(), which
 * splits the text into lines; direct calls cover empty results and the closing line feed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "TextLines.h"
#include "WaterTestWorld.h"

namespace {

using Lines = std::vector<std::string>;

// The 64 x 64-cell world.
struct DumpWorld : TestWorld {
    Lines dump(int x, int y0, int y1) { return splitLines(ca->debugDump(x, y0, y1)); }
    std::size_t at(int x, int y) const { return ca->cellIndex(x, y); }
};

TEST(WaterDebugDump, ColumnListsTheRowsInsideTheMap) {
    DumpWorld world;
    const std::size_t i = world.at(5, 1);
    world.put(5, 1, 0.5f);
    // The values differ from one another and are exact in binary, so a swapped field shows and no
    // expected digit depends on rounding.
    world.ca->headAbove[i] = 1.25f;
    world.ca->excessHead[i] = 0.0625f;
    world.ca->depthAbove[i] = 3.0f;
    world.ca->stackBelow[i] = 2.0f;
    // A flux entry belongs to the right edge of its cell. The 0.125 stored at column 4 therefore
    // prints as fxL of column 5, and column 5's own -0.25 as fxR.
    world.ca->flux[world.at(4, 1)] = 0.125f;
    world.ca->flux[i] = -0.25f;
    world.solidCell(5, 2);

    const Lines rows{"y=0 g=0 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000",
                     "y=1 g=0 m=0.5000 head=1.250 ex=0.0625 col=3+2 fxL=0.1250 fxR=-0.2500",
                     "y=2 g=1 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000"};
    // Rows outside the map are cut off, so -3 to 2 prints rows 0 to 2.
    EXPECT_EQ(world.dump(5, -3, 2), rows);
    EXPECT_EQ(world.dump(5, 1, 1), Lines{rows[1]});
    EXPECT_EQ(world.ca->debugDump(5, 2, 1), "") << "y0 above y1";
    EXPECT_EQ(world.ca->debugDump(64, 0, 5), "") << "x at the map width";
    EXPECT_EQ(world.ca->debugDump(INT_MAX, 0, 5), "");
    // Both bounds are inclusive, which leaves rows 62 and 63. INT_MAX has to be clamped before the
    // loop, since no int exceeds it and counting past it overflows.
    EXPECT_EQ(world.dump(5, 62, INT_MAX).size(), 2u) << "stops at the bottom row";
    EXPECT_EQ(world.ca->debugDump(5, 64, 70), "") << "below the map";
}

TEST(WaterDebugDump, ColumnZeroHasNoLeftEdge) {
    DumpWorld world;
    // The cell before (0, 3) in memory is the last of row 2: not its neighbour.
    world.ca->flux[world.at(63, 2)] = 0.75f;
    world.ca->flux[world.at(0, 3)] = 0.5f;
    EXPECT_EQ(world.dump(0, 3, 3), Lines{"y=3 g=0 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.5000"});
}

TEST(WaterDebugDump, AnOverlongLineKeeps159BytesAndItsLineFeed) {
    DumpWorld world;
    const std::size_t i = world.at(2, 0);
    // 3e38 prints with 39 digits before the point. The line reaches 159 bytes just after the "+0"
    // of col, so both fx fields are cut off.
    for (float* v : {&world.ca->headAbove[i], &world.ca->excessHead[i], &world.ca->depthAbove[i]}) *v = 3e38f;
    const std::string text = world.ca->debugDump(2, 0, 1);
    const Lines lines = splitLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), 159u);
    EXPECT_EQ(lines[0].substr(0, 28), "y=0 g=0 m=0.0000 head=300000");
    EXPECT_EQ(lines[1], "y=1 g=0 m=0.0000 head=0.000 ex=0.0000 col=0+0 fxL=0.0000 fxR=0.0000");
}

TEST(WaterDebugDump, NegativeCells) {
    DumpWorld world;
    const Lines none{"negative cells: 0, sum 0.000e+00, lowest 0.000e+00 at 0/0 (ground 0)"};
    EXPECT_EQ(world.dump(-1, 0, 0), none);

    world.ca->water[world.at(3, 2)] = -0.25f;
    world.ca->water[world.at(7, 5)] = -0.5f;
    // On a tie the cell found first stays the lowest, here 7/5. The positive 0.75 below stays out
    // of the sum: -0.25 - 0.5 - 0.5 = -1.25.
    world.ca->water[world.at(9, 5)] = -0.5f;  // as low, found later
    world.ca->water[world.at(1, 6)] = 0.75f;
    world.solidCell(7, 5);
    const Lines three{"negative cells: 3, sum -1.250e+00, lowest -5.000e-01 at 7/5 (ground 1)"};
    // The row range 4 to 9 has no effect here, as the cell in row 2 is still counted. Negative x
    // values without a report of their own land here too, down to INT_MIN.
    for (int x : {-1, -7, INT_MIN}) EXPECT_EQ(world.dump(x, 4, 9), three) << x;
}

TEST(WaterDebugDump, AwakeChunksWithTheirSleepStatistics) {
    DumpWorld world;
    world.put(3, 3, 0.5f);     // chunk 0/0
    world.put(40, 20, 0.25f);  // chunk 2/1
    world.put(63, 63, 1.0f);   // chunk 3/3
    std::string blob;
    world.ca->saveState(blob);

    // Right after a load every chunk that holds water is awake, its snapshot still empty.
    DumpWorld loaded;
    ASSERT_TRUE(loaded.ca->loadState(blob));
    // Against an empty snapshot the drift is the cell's whole water less a margin of 0.0005: 0.5
    // gives 0.4995, printed as 5.0e-01.
    EXPECT_EQ(loaded.dump(-2, 0, 0),
              (Lines{"chunk 0/0 flow 0.00e+00 calm 0 side 0.0e+00 0.0e+00 0.0e+00 0.0e+00 drift 5.0e-01",
                     "chunk 2/1 flow 0.00e+00 calm 0 side 0.0e+00 0.0e+00 0.0e+00 0.0e+00 drift 2.5e-01",
                     "chunk 3/3 flow 0.00e+00 calm 0 side 0.0e+00 0.0e+00 0.0e+00 0.0e+00 drift 1.0e+00"}));

    // The statistics of one chunk, each in its place; a sleeping chunk is not listed.
    WaterCA& ca = *loaded.ca;
    const std::size_t c = static_cast<std::size_t>(ca.chunkOf(3, 3));
    ca.chunkFlow[c] = 0.0125f;
    ca.chunkCalm[c] = 7;
    const float drift[4] = {0.5f, -0.25f, 3.0f, 1.5f};
    // Each chunk owns four consecutive drift entries, one per side, so its block starts at c * 4.
    std::copy(drift, drift + 4, &ca.chunkDrift[c * 4]);
    // Unchanged since the snapshot: the sleep test's margin is all that is left.
    ca.calmSnapshot[loaded.at(3, 3)] = 0.5f;
    ca.chunkState[static_cast<std::size_t>(ca.chunkOf(40, 20))] = 2;
    EXPECT_EQ(loaded.dump(-2, 0, 0),
              (Lines{"chunk 0/0 flow 1.25e-02 calm 7 side 5.0e-01 -2.5e-01 3.0e+00 1.5e+00 drift -5.0e-04",
                     "chunk 3/3 flow 0.00e+00 calm 0 side 0.0e+00 0.0e+00 0.0e+00 0.0e+00 drift 1.0e+00"}));
    EXPECT_EQ(DumpWorld().ca->debugDump(-2, 0, 0), "") << "no awake chunk";
}

TEST(WaterDebugDump, HeadPassTime) {
    DumpWorld world;
    EXPECT_EQ(world.dump(-3, 0, 0), Lines{"computeHead 0.000 ms"});
    world.ca->computeHeadMs = 1.5;
    EXPECT_EQ(world.dump(-3, 7, 8), Lines{"computeHead 1.500 ms"});
}

TEST(WaterDebugDump, FullestCell) {
    DumpWorld world;
    EXPECT_EQ(world.dump(-4, 0, 0), Lines{"max mass 0.0000 at 0/0 (tile 0/0)"});
    world.put(5, 11, 0.5f);
    // The tile is the cell divided by 8, so 20/10 lies in tile 2/1. Of two equally full cells the
    // first one found is reported.
    world.put(20, 10, 0.75f);
    world.put(30, 12, 0.75f);  // as full, found later
    EXPECT_EQ(world.dump(-4, 0, 0), Lines{"max mass 0.7500 at 20/10 (tile 2/1)"});
}

TEST(WaterDebugDump, DeepestSnowFirstTwelveOnly) {
    DumpWorld world;
    EXPECT_EQ(world.ca->debugDump(-5, 0, 0), "");
    // The integer division k / 4 makes the groups of four. The dump prints four times the stored
    // value, so 1.25 in columns 16 to 19 reads as 5.0 cells.
    EXPECT_EQ(world.ca->debugDump(-6, 0, 63), "");
    // Columns 0 to 19 of row 10, depths 1 to 5 cells, four entries each.
    for (int k = 0; k < 20; ++k) world.ca->snowCover[10 * 64 + k] = 0.25 * (1 + k / 4);
    // Among equal depths the later cell comes first. Twelve lines use up depths 5, 4 and 3, and
    // columns 0 to 7 drop out.
    EXPECT_EQ(world.dump(-5, 0, 0), (Lines{
                                        "snow 5.0 cells at 19/10 (tile 2/1)",
                                        "snow 5.0 cells at 18/10 (tile 2/1)",
                                        "snow 5.0 cells at 17/10 (tile 2/1)",
                                        "snow 5.0 cells at 16/10 (tile 2/1)",
                                        "snow 4.0 cells at 15/10 (tile 1/1)",
                                        "snow 4.0 cells at 14/10 (tile 1/1)",
                                        "snow 4.0 cells at 13/10 (tile 1/1)",
                                        "snow 4.0 cells at 12/10 (tile 1/1)",
                                        "snow 3.0 cells at 11/10 (tile 1/1)",
                                        "snow 3.0 cells at 10/10 (tile 1/1)",
                                        "snow 3.0 cells at 9/10 (tile 1/1)",
                                        "snow 3.0 cells at 8/10 (tile 1/1)",
                                    }));
}

TEST(WaterDebugDump, SnowEntriesOfAColumnRange) {
    DumpWorld world;
    world.ca->snowCover[63 * 64 + 3] = 0.5;   // on the bottom row
    world.ca->snowCover[20 * 64 + 4] = 0.125;
    world.ca->snowCover[20 * 64 + 5] = 1.0;   // outside the range
    world.ca->snowCover[10 * 64 + 2] = 1.0;   // outside the range
    world.put(4, 20, 0.25f);
    world.solidCell(4, 21);
    // Here the two arguments are an inclusive range of columns, and the entries come in row order,
    // so x=4 at row 20 precedes x=3 at row 63. The last field is the solid mark of the cell
    // underneath, or -1 where the map ends.
    EXPECT_EQ(world.dump(-6, 3, 4), (Lines{"x=4 base=20 depth=0.50 water=0.250 below=1",
                                           "x=3 base=63 depth=2.00 water=0.000 below=-1"}));
    EXPECT_EQ(world.ca->debugDump(-6, 4, 3), "");
}

TEST(WaterDebugDump, NothingToScanBeforeAMapIsAttached) {
    // Without a map the listing reports return nothing, while the two summaries still print their
    // line with zeros.
    WaterCA ca;
    EXPECT_EQ(ca.debugDump(0, 0, 5), "");
    EXPECT_EQ(ca.debugDump(-2, 0, 0), "");
    EXPECT_EQ(ca.debugDump(-1, 0, 0), "negative cells: 0, sum 0.000e+00, lowest 0.000e+00 at 0/0 (ground 0)\n");
    EXPECT_EQ(ca.debugDump(-4, 0, 0), "max mass 0.0000 at 0/0 (tile 0/0)\n");
    EXPECT_EQ(ca.debugDump(-5, 0, 0), "");
}

}  // namespace
