// The dirt store's cell operations and its totals: every amount that leaves a
// cell arrives somewhere or is booked.
#include <gtest/gtest.h>

#include "WaterTestWorld.h"

namespace {

struct DirtWorld : TestWorld {
    DirtWorld() { activateAll(); }
    // New dirt in a cell, booked as added.
    void dirt(int x, int y, int kind, float v) {
        float& cell = ca->dirtChunkAt(x, y).kinds[kind][DirtChunk::slot(x, y)];
        ca->dirtLedger.added[kind] += static_cast<double>(v) - static_cast<double>(cell);
        cell = v;
    }
    void deposit(int x, int y, float v) {
        float& cell = ca->dirtChunkAt(x, y).deposit[DirtChunk::slot(x, y)];
        ca->dirtLedger.added[Mud] += static_cast<double>(v) - static_cast<double>(cell);
        cell = v;
    }
    float at(int x, int y, int kind) { return ca->dirtChunkAt(x, y).kinds[kind][DirtChunk::slot(x, y)]; }
    WaterStats stats() {
        WaterStats s;
        ca->waterStatistics(&s);
        return s;
    }
    void expectBooked(const char* where) {
        const WaterStats s = stats();
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.unexplainedDirt(k), 0.0, 1e-12) << where << " kind " << k;
    }
};

TEST(DirtStore, TakeDirtMovesTheExactFloatDifference) {
    const struct {
        const char* name;
        double rate;
    } cases[] = {{"all", 1.0}, {"more than all", 3.0}, {"a quarter", 0.25}, {"a third", 1.0 / 3.0}, {"none", 0.0}};
    for (const auto& c : cases) {
        DirtWorld w;
        w.dirt(5, 6, Mud, 0.3f);
        w.dirt(5, 6, Algae, 1e-3f);
        w.deposit(5, 6, 0.5f);
        DirtPacket p;
        p.amount[Mud] = 0.125;
        w.ca->takeDirt(5, 6, c.rate, p);
        const float mudLeft = c.rate >= 1.0 ? 0.0f
                              : c.rate > 0.0 ? 0.3f - static_cast<float>(static_cast<double>(0.3f) * c.rate)
                                             : 0.3f;
        EXPECT_EQ(w.at(5, 6, Mud), mudLeft) << c.name;
        EXPECT_EQ(p.amount[Mud], 0.125 + (static_cast<double>(0.3f) - static_cast<double>(mudLeft))) << c.name;
        EXPECT_EQ(w.ca->dirtChunkAt(5, 6).deposit[DirtChunk::slot(5, 6)], 0.5f) << c.name;
        for (double r : w.ca->dirtLedger.rounding) EXPECT_EQ(r, 0.0) << c.name;
        w.ca->drops.push_back(WaterDrop{});
        for (int k = 0; k < 4; ++k) w.ca->drops.back().dirt.amount[k] = p.amount[k] - (k == Mud ? 0.125 : 0.0);
        w.expectBooked(c.name);
    }
    DirtWorld w;
    DirtPacket p;
    w.ca->takeDirt(40, 40, 1.0, p);  // no store there
    EXPECT_TRUE(w.ca->dirtChunkList.empty());
}

TEST(DirtStore, ClearingACellBooksItOut) {
    DirtWorld w;
    w.dirt(3, 0, Organic, 0.25f);
    w.deposit(3, 0, 0.5f);
    w.ca->clearCellDirt(3, 0);
    EXPECT_EQ(w.ca->dirtLedger.out[Organic], 0.25);
    EXPECT_EQ(w.ca->dirtLedger.out[Mud], 0.5);
    EXPECT_EQ(w.at(3, 0, Organic), 0.0f);
    w.expectBooked("border");
}

TEST(DirtStore, MovingDirtBooksItsRounding) {
    DirtWorld w;
    w.deposit(10, 10, 0.3f);  // a deposit only: it arrives as mud
    w.ca->moveDirt(10, 10, 30, 10, 1.0);
    EXPECT_EQ(w.at(30, 10, Mud), 0.3f);
    EXPECT_EQ(w.ca->dirtChunkAt(30, 10).deposit[DirtChunk::slot(30, 10)], 0.0f);
    EXPECT_EQ(w.ca->dirtChunkAt(10, 10).deposit[DirtChunk::slot(10, 10)], 0.0f);
    w.dirt(11, 10, Nutrient, 1e-7f);
    w.dirt(12, 10, Nutrient, 1000.0f);
    w.ca->moveDirt(11, 10, 12, 10, 0.7);  // too little to show in the target's float
    EXPECT_EQ(w.at(12, 10, Nutrient), 1000.0f);
    EXPECT_NE(w.ca->dirtLedger.rounding[Nutrient], 0.0);
    w.expectBooked("moves");
    const std::size_t chunks = w.ca->dirtChunkList.size();
    w.ca->moveDirt(40, 40, 41, 40, 1.0);  // nothing there: nothing made
    w.ca->moveDirt(11, 10, 12, 10, 0.0);
    EXPECT_EQ(w.ca->dirtChunkList.size(), chunks);
}

TEST(DirtStore, PacketsEmptyIntoCells) {
    DirtWorld w;
    w.dirt(20, 20, Mud, 1000.0f);
    DirtPacket p;
    p.amount[Mud] = 1e-9;
    p.amount[Organic] = 0.5;
    w.ca->drops.push_back(WaterDrop{});
    w.ca->drops.back().dirt = p;
    w.ca->dirtLedger.added[Mud] += 1e-9;
    w.ca->dirtLedger.added[Organic] += 0.5;
    w.expectBooked("before");
    DirtPacket& packet = w.ca->drops.back().dirt;
    w.ca->addDirtPacket(20, 20, 0.5, packet);  // a part: the packet keeps the rest
    EXPECT_EQ(w.at(20, 20, Organic), 0.25f);
    EXPECT_EQ(packet.amount[Organic], 0.25);
    EXPECT_EQ(packet.amount[Mud], 1e-9);  // the cell gained nothing, the packet keeps it
    EXPECT_EQ(w.ca->dirtLedger.rounding[Mud], 0.0);
    w.ca->addDirtPacket(20, 20, 1.0, packet);  // all: what the float missed is rounding
    EXPECT_EQ(packet.amount[Mud], 0.0);
    EXPECT_EQ(w.ca->dirtLedger.rounding[Mud], 1e-9);
    EXPECT_EQ(w.at(20, 20, Organic), 0.5f);
    w.expectBooked("after");
}

TEST(DirtStore, ADirtyDropLandsWithItsRoundingBooked) {
    DirtWorld w;
    for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
    w.put(30, 40, 0.4f);
    w.dirt(30, 40, Mud, 100.0f);
    WaterDrop d;
    d.x = 30.5;
    d.y = 37.5;
    d.vy = 3.5;
    d.water = 0.8;
    d.dirt.amount[Mud] = 0.1;
    d.dirt.amount[Algae] = 0.05;
    w.ca->drops.push_back(d);
    w.ca->dirtLedger.added[Mud] += 0.1;
    w.ca->dirtLedger.added[Algae] += 0.05;
    w.ca->updateWeather();
    w.ca->applyDropHits();
    // 0.6 of 0.8 went into the cell below with 3/4 of the dirt, the rest above.
    EXPECT_NEAR(w.at(30, 40, Algae), 0.0375, 1e-7);
    EXPECT_NEAR(w.at(30, 39, Algae), 0.0125, 1e-7);
    EXPECT_GT(w.at(30, 40, Mud), 100.0f);
    w.expectBooked("landed");
}

TEST(DirtStore, TotalsFillTheStatistics) {
    DirtWorld w;
    w.dirt(5, 5, Mud, 0.5f);
    w.deposit(5, 5, 0.25f);    // dry, open: a deposit
    w.put(9, 9, 0.5f);
    w.dirt(9, 9, Algae, 0.125f);  // in water
    w.ca->earthNutrient[3] = 2.0;
    w.ca->dirtLedger.added[Nutrient] += 2.0;
    w.ca->drops.push_back(WaterDrop{});
    w.ca->drops.back().dirt.amount[Organic] = 0.75;
    w.ca->dirtLedger.added[Organic] += 0.75;
    w.ca->pumpMap[{1, 1}].push_back(HoseSegment{});
    w.ca->pumpMap[{1, 1}].back().dirt.amount[Nutrient] = 1.5;
    w.ca->dirtLedger.added[Nutrient] += 1.5;
    w.ca->dirtLedger.out[Mud] = 0.5;
    w.ca->dirtLedger.added[Mud] += 0.5;
    const WaterStats s = w.stats();
    EXPECT_EQ(s.dirtInCells[Mud], 0.75);
    EXPECT_EQ(s.dirtInCells[Algae], 0.125);
    EXPECT_EQ(s.dirtInAir[Organic], 0.75);
    EXPECT_EQ(s.dirtInHoses[Nutrient], 1.5);
    EXPECT_EQ(s.dirtInEarth[Nutrient], 2.0);
    EXPECT_EQ(s.dirtFlowedOut[Mud], 0.5);
    EXPECT_EQ(s.dirtReserved, 0.25);
    EXPECT_EQ(s.dirtChunks, 1);
    EXPECT_EQ(s.dirtDeposits, 1);
    w.expectBooked("totals");

    // Returning the water takes the dirt of cells and drops with it, as removed.
    w.ca->returnWaterToReservoir(false);
    const WaterStats r = w.stats();
    EXPECT_EQ(r.dirtInCells[Mud], 0.0);
    EXPECT_EQ(r.dirtInAir[Organic], 0.0);
    EXPECT_EQ(r.dirtInHoses[Nutrient], 1.5);
    EXPECT_EQ(r.dirtRemoved[Mud], 0.75);
    EXPECT_EQ(r.dirtChunks, 0);
    w.expectBooked("returned");
    w.ca->returnWaterToReservoir(true);
    EXPECT_EQ(w.stats().dirtRemoved[Nutrient], 3.5);
    w.expectBooked("everything returned");
}

}  // namespace
