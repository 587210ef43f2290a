/*
 * Checks that water is only moved between the cells and the reservoir, by comparing the store's
 * sum with its baseline after small additions, cell writes and a return of all water.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "WaterTestWorld.h"

namespace {

TEST(WaterBooks, CompensatedSumKeepsTinyAdditions) {
    TestWorld w(2, 2);
    // The million additions total 1e-11, still under half an ulp of 500,000 (about 2.9e-11), so
    // the whole amount has to show up in the compensation term.
    for (int i = 0; i < 1000000; ++i) w.ca->addToReservoir(1e-17);
    EXPECT_EQ(w.ca->reservoir, 500000.0);  // each 1e-17 is below half an ulp of 500,000
    EXPECT_NEAR(w.ca->reservoirCompensation, 1e-11, 1e-20);
}

TEST(WaterBooks, StatisticsCountEveryCellAndTheReservoir) {
    TestWorld w;
    w.put(1, 1, 0.75f);
    w.put(2, 1, 2.0f);
    w.put(3, 1, -0.25f);  // counted in the store, not among the wet cells
    w.put(4, 1, 0.5f);
    w.map.setSolidCell(4, 1, Map::CellCovered);
    WaterStats s;
    ASSERT_TRUE(w.ca->waterStatistics(&s));
    // 0.75 + 2.0 - 0.25 + 0.5 is 3.0; the 0.5 under the covered cell is also reported as ground
    // water.
    EXPECT_DOUBLE_EQ(s.cellWater, 3.0);
    EXPECT_DOUBLE_EQ(s.groundWater, 0.5);
    EXPECT_EQ(s.wetCellCount, 3);
    EXPECT_EQ(s.maxCellWater, 2.0f);
    EXPECT_DOUBLE_EQ(s.reservoirValue, 500000.0 - 3.0);
    EXPECT_EQ(s.baseline, 500000.0);
    EXPECT_EQ(s.totalChunks, 16);
    EXPECT_DOUBLE_EQ(s.storeSum(), s.baseline);
}

TEST(WaterBooks, BaselineResetAndReturnToReservoirKeepTheSum) {
    TestWorld w;
    for (int x = 0; x < 64; ++x) w.put(x, 30, 0.3f + 0.01f * static_cast<float>(x % 7));
    w.ca->roundingTotal = 0.125;
    w.ca->addToReservoir(7.0);  // books off by 7 on purpose
    w.ca->resetWaterBaseline();
    EXPECT_EQ(w.ca->roundingTotal, 0.0);
    EXPECT_NEAR(w.storeSum() - w.ca->waterBaseline, 0.0, 1e-9);

    const double before = w.storeSum();
    // The second pass starts with cells already emptied, so the reservoir must stay at the same
    // sum.
    for (bool everything : {false, true}) {
        w.ca->returnWaterToReservoir(everything);
        WaterStats s;
        w.ca->waterStatistics(&s);
        EXPECT_EQ(s.cellWater, 0.0);
        EXPECT_NEAR(s.reservoirValue, before, 1e-9);
        EXPECT_EQ(w.map.wetCellAt(10, 30), 0);
        EXPECT_EQ(w.ca->mapChangeSeen, -1);
    }
}

}  // namespace
