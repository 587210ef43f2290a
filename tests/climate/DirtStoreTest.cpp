// The dirt store's cell operations and its totals: every amount that leaves a
// cell arrives somewhere or is booked.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "climate/DirtTestWorld.h"

namespace {

// Seeds known amounts of dirt into a small world, runs one operation of the store on them and
// compares the places they could have gone with exact expected values. Whatever is seeded must
// also be entered in the ledger's added column, because expectBooked weighs that column against
// the dirt found in cells, air, hoses and earth plus the other columns. DirtWorld supplies this
// for drops and hoses, while its base does it for cells and deposits. The border and hose tests
// start from the plain TestWorld, so they wake the chunks and book their dirt by hand.
struct DirtWorld : DirtTestWorld {
    DirtWorld() {
        activateAll();
        // The base allows no error at all; these tests mix floats near 1000 with amounts near
        // 1e-9, so the double sums may differ in their last digits.
        booksWithin = 1e-12;
    }
    // A drop in the air, or a hose segment of the pump at tile (1, 1), carrying
    // v of the kind, booked as added.
    void inDrop(int kind, double v) {
        ca->drops.push_back(WaterDrop{});
        ca->drops.back().dirt.amount[kind] = v;
        // Without this entry the dirt would appear from nowhere and every later expectBooked would
        // report v as unexplained.
        ca->dirtLedger.added[kind] += v;
    }
    void inHose(int kind, double v) {
        ca->pumpMap[{1, 1}].push_back(HoseSegment{});
        ca->pumpMap[{1, 1}].back().dirt.amount[kind] = v;
        ca->dirtLedger.added[kind] += v;
    }
};

// A cell holds floats and a packet doubles, so the packet must gain what the float really lost,
// not rate times amount. Only then can the rounding entries stay at zero.
TEST(DirtStore, TakeDirtMovesTheExactFloatDifference) {
    const struct {
        const char* name;
        double rate;
    } cases[] = {{"all", 1.0}, {"more than all", 3.0}, {"a quarter", 0.25}, {"a third", 1.0 / 3.0}, {"none", 0.0}};
    for (const auto& c : cases) {
        DirtWorld w;
        w.dirt(5, 6, Mud, 0.3f);
        w.dirt(5, 6, Algae, 1e-3f);
        w.setDeposit(5, 6, 0.5f);
        DirtPacket p;
        // The packet starts with something in it, so the test also shows that takeDirt adds to a
        // packet and does not overwrite it.
        p.amount[Mud] = 0.125;
        w.ca->takeDirt(5, 6, c.rate, p);
        // The share is rounded to float before it is subtracted, and a rate of 1 or more leaves
        // exactly zero. A rate of 3 therefore takes the whole 0.3 and never drives the cell
        // negative.
        const float mudLeft = c.rate >= 1.0 ? 0.0f
                              : c.rate > 0.0 ? 0.3f - static_cast<float>(static_cast<double>(0.3f) * c.rate)
                                             : 0.3f;
        EXPECT_EQ(w.at(5, 6, Mud), mudLeft) << c.name;
        EXPECT_EQ(p.amount[Mud], 0.125 + (static_cast<double>(0.3f) - static_cast<double>(mudLeft))) << c.name;
        // Only suspended dirt is taken; the deposit stays at 0.5 even when the rate is 1.
        EXPECT_EQ(w.ca->dirtChunkAt(5, 6).deposit[DirtChunk::slot(5, 6)], 0.5f) << c.name;
        for (double r : w.ca->dirtLedger.rounding) EXPECT_EQ(r, 0.0) << c.name;
        w.ca->drops.push_back(WaterDrop{});
        // The taken dirt has to lie somewhere the totals look, so it goes into a drop. The initial
        // 0.125 is subtracted because it was never booked as added.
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
    w.setDeposit(3, 0, 0.5f);
    w.ca->clearCellDirt(3, 0);
    EXPECT_EQ(w.ca->dirtLedger.out[Organic], 0.25);
    // A deposit has no kind of its own and is booked as mud, here 0.5 beside the 0.25 of organic
    // matter.
    EXPECT_EQ(w.ca->dirtLedger.out[Mud], 0.5);
    EXPECT_EQ(w.at(3, 0, Organic), 0.0f);
    w.expectBooked("border");
}

TEST(DirtStore, MovingDirtBooksItsRounding) {
    DirtWorld w;
    w.setDeposit(10, 10, 0.3f);  // a deposit only: it arrives as mud
    w.ca->moveDirt(10, 10, 30, 10, 1.0);
    EXPECT_EQ(w.at(30, 10, Mud), 0.3f);
    EXPECT_EQ(w.ca->dirtChunkAt(30, 10).deposit[DirtChunk::slot(30, 10)], 0.0f);
    EXPECT_EQ(w.ca->dirtChunkAt(10, 10).deposit[DirtChunk::slot(10, 10)], 0.0f);
    w.dirt(11, 10, Nutrient, 1e-7f);
    w.dirt(12, 10, Nutrient, 1000.0f);
    // The move carries 0.7 of 1e-7, about 7e-8, while neighbouring floats near 1000 lie about
    // 6.1e-5 apart. The source loses it and the target cannot show it, so the difference has to go
    // to rounding.
    w.ca->moveDirt(11, 10, 12, 10, 0.7);  // too little to show in the target's float
    EXPECT_EQ(w.at(12, 10, Nutrient), 1000.0f);
    EXPECT_NE(w.ca->dirtLedger.rounding[Nutrient], 0.0);
    w.expectBooked("moves");
    const std::size_t chunks = w.ca->dirtChunkList.size();
    // Making a chunk for an empty source or a zero share would grow the list with stores that hold
    // nothing.
    w.ca->moveDirt(40, 40, 41, 40, 1.0);  // nothing there: nothing made
    w.ca->moveDirt(11, 10, 12, 10, 0.0);
    EXPECT_EQ(w.ca->dirtChunkList.size(), chunks);
}

// The share decides who keeps dirt that is too small for the cell's float. With a part, the packet
// holds on to it for a later try; with the whole, the packet must end empty, so the remainder
// becomes rounding.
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
    // This refers to the drop's own dirt, not a copy, so the totals taken at the end see what the
    // packet has left.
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
    // Floats near 100 are about 7.6e-6 apart, so the mud's share of 0.1 * 3/4 = 0.075 cannot be
    // added exactly. This is what puts something in the rounding entry.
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

// The amounts are all sums of powers of two, which float and double hold exactly, so the totals
// can be compared with EXPECT_EQ.
TEST(DirtStore, TotalsFillTheStatistics) {
    DirtWorld w;
    w.dirt(5, 5, Mud, 0.5f);
    w.setDeposit(5, 5, 0.25f);  // dry, open: a deposit
    w.put(9, 9, 0.5f);
    w.dirt(9, 9, Algae, 0.125f);  // in water
    w.ca->earthNutrient[3] = 2.0;
    w.ca->dirtLedger.added[Nutrient] += 2.0;
    w.inDrop(Organic, 0.75);
    w.inHose(Nutrient, 1.5);
    w.ca->dirtLedger.out[Mud] = 0.5;
    // Dirt booked as flowed out must first have been added; this entry balances the one made by
    // hand above it.
    w.ca->dirtLedger.added[Mud] += 0.5;
    const WaterStats s = w.stats();
    // Suspended mud and deposit count together, 0.5 + 0.25, while dirtReserved below comes to the
    // deposit's 0.25 alone.
    EXPECT_EQ(s.dirtInCells[Mud], 0.75);
    EXPECT_EQ(s.dirtInCells[Algae], 0.125);
    EXPECT_EQ(s.dirtInAir[Organic], 0.75);
    EXPECT_EQ(s.dirtInHoses[Nutrient], 1.5);
    EXPECT_EQ(s.dirtInEarth[Nutrient], 2.0);
    EXPECT_EQ(s.dirtFlowedOut[Mud], 0.5);
    EXPECT_EQ(s.dirtReserved, 0.25);
    // Cells (5, 5) and (9, 9) share the first 16 by 16 chunk, so two dirty cells make one store.
    EXPECT_EQ(s.dirtChunks, 1);
    EXPECT_EQ(s.dirtDeposits, 1);
    w.expectBooked("totals");

    // Returning the water takes the dirt of cells and drops with it, as removed.
    w.ca->returnWaterToReservoir(false);
    const WaterStats r = w.stats();
    EXPECT_EQ(r.dirtInCells[Mud], 0.0);
    EXPECT_EQ(r.dirtInAir[Organic], 0.0);
    // With false the hoses and the earth keep their dirt; the later call with true takes them too,
    // which gives 1.5 + 2.0 = 3.5 of nutrient removed.
    EXPECT_EQ(r.dirtInHoses[Nutrient], 1.5);
    EXPECT_EQ(r.dirtRemoved[Mud], 0.75);
    EXPECT_EQ(r.dirtChunks, 0);
    w.expectBooked("returned");
    w.ca->returnWaterToReservoir(true);
    EXPECT_EQ(w.stats().dirtRemoved[Nutrient], 3.5);
    w.expectBooked("everything returned");
}

// Every dirt total of a filled record, in cells, air, hoses and earth.
double present(const WaterStats& s, int k) { return s.dirtInCells[k] + s.dirtInAir[k] + s.dirtInHoses[k] + s.dirtInEarth[k]; }

// Dirt in every place the totals count: cells (suspended and deposit), a drop,
// a hose segment, the earth.
void dirtEverywhere(DirtWorld& w) {
    w.dirt(5, 5, Mud, 0.5f);
    w.setDeposit(5, 5, 0.25f);
    w.dirt(20, 9, Algae, 0.125f);
    w.inDrop(Organic, 0.75);
    w.inHose(Nutrient, 1.5);
    w.ca->earthNutrient[3] = 2.0;
    w.ca->dirtLedger.added[Nutrient] += 2.0;
    // The totals by source stand apart from the ledger, so this needs no matching entry. It is a
    // marker: the tests that use this world check that removing, resetting and returning leave it
    // at 4.5.
    w.ca->dirtSourceTotals[DirtFromConsole] = 4.5;
}

TEST(DirtStore, AddDirtBooksWhatTheCellReceived) {
    // NaN compares false with everything, so a test for amount <= 0 alone would let it through
    // into the cell and the totals.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        int x, y;
        double amount;
    } nothing[] = {
        {"a covered cell", 12, 12, 1.0}, {"left of the grid", -1, 3, 1.0}, {"below the grid", 3, 64, 1.0},
        {"right of the grid", 64, 3, 1.0}, {"no amount", 3, 3, 0.0},     {"a negative amount", 3, 3, -1.0},
        {"not a number", 3, 3, nan},
    };
    // A refused amount must leave no trace, not even an empty chunk, so each case starts from a
    // fresh world.
    for (const auto& c : nothing) {
        DirtWorld w;
        w.solidCell(12, 12);
        w.ca->addDirt(c.x, c.y, Mud, c.amount, DirtFromDung);
        EXPECT_TRUE(w.ca->dirtChunkList.empty()) << c.name;
        EXPECT_EQ(w.ca->dirtLedger.added[Mud], 0.0) << c.name;
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromDung], 0.0) << c.name;
    }

    DirtWorld w;
    w.ca->addDirt(3, 3, Organic, 0.1, DirtFromLeaves);
    EXPECT_EQ(w.at(3, 3, Organic), 0.1f);
    // The cell's float is slightly above 0.1. Booking the value it holds keeps ledger and cell
    // equal, with nothing left for rounding.
    EXPECT_EQ(w.ca->dirtLedger.added[Organic], static_cast<double>(0.1f));  // what the float holds, not 0.1
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromLeaves], static_cast<double>(0.1f));
    EXPECT_EQ(w.ca->dirtLedger.rounding[Organic], 0.0);

    // Too little to show on 1000: the float does not change, and nothing is booked.
    w.dirt(4, 4, Mud, 1000.0f);
    const double before = w.ca->dirtLedger.added[Mud];
    w.ca->addDirt(4, 4, Mud, 1e-9, DirtFromErosion);
    EXPECT_EQ(w.at(4, 4, Mud), 1000.0f);
    EXPECT_EQ(w.ca->dirtLedger.added[Mud], before);
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromErosion], 0.0);
    // Enough to change it a little: exactly the float step is booked.
    w.ca->addDirt(4, 4, Mud, 1e-4, DirtFromErosion);
    const double step = static_cast<double>(w.at(4, 4, Mud)) - 1000.0;
    EXPECT_GT(step, 0.0);
    EXPECT_NE(step, 1e-4);
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromErosion], step);
    w.expectBooked("added");
}

// The result is the tile's index in the map, row * 8 + column, not the value stored in soilIndex.
// The lookup goes by the cell directly below: (33, 62) looks at row 63 and finds tile 7 * 8 + 4 =
// 60, while (33, 63) looks past the grid and gets -1.
TEST(DirtStore, SoilTileBelowIsTheEarthUnderTheCell) {
    DirtWorld w;
    w.map.setTile(2, 3, tile::Earth, 0);  // cells 16..23 x 24..31
    w.map.setTile(4, 7, tile::Earth, 0);  // the last tile row
    w.stone(6, 3);
    // One cell of the earth tile becomes ice, so the tile alone cannot decide: (17, 23) finds
    // earth below, its neighbour (16, 23) does not.
    w.map.setSolidCell(16, 24, Map::CellIce);
    // Every entry is cleared first, so that just the two tiles entered here count as soil.
    std::fill(w.ca->soilIndex.begin(), w.ca->soilIndex.end(), -1);
    w.ca->soilIndex[3 * 8 + 2] = 0;
    w.ca->soilIndex[7 * 8 + 4] = 1;
    const struct {
        const char* name;
        int x, y, tile;
    } cases[] = {
        {"on earth", 17, 23, 3 * 8 + 2},  {"inside earth", 17, 24, 3 * 8 + 2}, {"on ice", 16, 23, -1},
        {"in the open", 17, 20, -1},      {"on stone", 49, 23, -1},            {"in the last row", 33, 63, -1},
        {"over the last row", 33, 62, 7 * 8 + 4}, {"left of the grid", -1, 23, -1}, {"right of the grid", 64, 23, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(w.ca->soilTileBelow(c.x, c.y), c.tile) << c.name;
}

TEST(DirtStore, RemovingAllDirtMovesEveryTotalToRemoved) {
    DirtWorld w;
    dirtEverywhere(w);
    const WaterStats before = w.stats();
    w.ca->removeAllDirt();
    const WaterStats after = w.stats();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(present(after, k), 0.0) << k;
        // Comparing kind by kind shows that the deposit went to removed as mud and that no kind
        // was booked under another.
        EXPECT_EQ(after.dirtRemoved[k], present(before, k)) << k;
    }
    EXPECT_EQ(after.dirtChunks, 0);
    EXPECT_EQ(after.dirtReserved, 0.0);
    EXPECT_EQ(w.ca->drops.size(), 1u);  // the drop and the segment stay, without their dirt
    EXPECT_EQ(w.ca->pumpMap.at({1, 1}).size(), 1u);
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromConsole], 4.5);
    w.expectBooked("removed");
}

TEST(DirtStore, ABaselineResetStartsTheLedgerFromWhatIsPresent) {
    DirtWorld w;
    dirtEverywhere(w);
    // The entries differ by kind, from 0.0625 to 0.25, and nothing matches them in the world. The
    // reset must therefore drop the old books instead of carrying their error along.
    for (double* a : {w.ca->dirtLedger.out, w.ca->dirtLedger.decayed, w.ca->dirtLedger.rounding,
                      w.ca->dirtLedger.formed, w.ca->dirtLedger.plankton})
        for (int k = 0; k < 4; ++k) a[k] = 0.0625 * (k + 1);  // books that no longer balance
    const WaterStats before = w.stats();
    w.ca->resetWaterBaseline();
    const WaterStats after = w.stats();
    for (int k = 0; k < 4; ++k) {
        // After the reset added alone explains the dirt, for example 1.5 in the hose and 2.0 in
        // the earth as 3.5 of nutrient.
        EXPECT_EQ(after.dirtAdded[k], present(before, k)) << k;
        for (const double* a : {after.dirtFlowedOut, after.dirtRemoved, after.dirtDecayed, after.dirtToPlants,
                                after.dirtToEarth, after.dirtFormed, after.dirtToPlankton, after.dirtToAlgae,
                                after.dirtRounding})
            EXPECT_EQ(a[k], 0.0) << k;
        EXPECT_EQ(present(after, k), present(before, k)) << k;
        EXPECT_EQ(after.unexplainedDirt(k), 0.0) << k;
    }
    EXPECT_EQ(after.dirtChunks, before.dirtChunks);
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromConsole], 4.5);
}

TEST(DirtStore, ReturningTheWaterFreesTheChunksAndEmptiesTheOxygen) {
    for (const bool everything : {false, true}) {
        DirtWorld w;
        dirtEverywhere(w);
        // Chunk 3 holds no dirt, so the oxygen must be emptied on its own and not just for chunks
        // whose store is freed.
        w.ca->oxygenMap = {{0, 0.5}, {3, 1.5}};
        const WaterStats before = w.stats();
        w.ca->returnWaterToReservoir(everything);
        const WaterStats after = w.stats();
        EXPECT_TRUE(w.ca->dirtChunkList.empty()) << everything;
        // The list and the slots both record which chunks have a store, so both must be empty; a
        // slot left filled would still be found by a lookup through chunkDirt.
        for (const DirtChunkSlot& slot : w.ca->chunkDirt) EXPECT_FALSE(slot) << everything;
        EXPECT_TRUE(w.ca->oxygenMap.empty()) << everything;
        EXPECT_EQ(after.dirtInEarth[Nutrient], everything ? 0.0 : 2.0);
        EXPECT_EQ(after.dirtInHoses[Nutrient], everything ? 0.0 : 1.5);
        EXPECT_EQ(after.dirtRemoved[Organic], before.dirtInAir[Organic]);
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromConsole], 4.5) << everything;
        w.expectBooked(everything ? "everything" : "cells and air");
    }
}

TEST(DirtStore, TheBorderDrainBooksTheDrainedDirtOut) {
    TestWorld w;
    // Both side borders get the same dirt, hence the doubled totals below: 2 * 0.25 organic, and 2
    // * 0.125 mud that comes from the deposits.
    for (const int x : {0, 63}) {
        w.put(x, 30, 0.5f);
        DirtChunk& d = w.ca->dirtChunkAt(x, 30);
        d.kinds[Organic][DirtChunk::slot(x, 30)] = 0.25f;
        d.deposit[DirtChunk::slot(x, 30)] = 0.125f;
        w.ca->dirtLedger.added[Organic] += 0.25;
        w.ca->dirtLedger.added[Mud] += 0.125;
        // This world was not activated as a whole, so the chunks at the border are woken for the
        // step.
        w.ca->wakeChunkAt(x, 30);
    }
    w.ca->step();
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_EQ(w.at(0, 30), 0.0f);
    EXPECT_EQ(s.dirtFlowedOut[Organic], 0.5);
    EXPECT_EQ(s.dirtFlowedOut[Mud], 0.25);
    EXPECT_EQ(s.dirtInCells[Organic] + s.dirtInCells[Mud], 0.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.unexplainedDirt(k), 0.0) << k;
    EXPECT_NEAR(s.unexplainedWater(), 0.0, 1e-9);
}

TEST(DirtStore, HosePacketsCarryTheDirtOfThePumpedWater) {
    TestWorld w;
    w.map.placeTile(2, 4, tile::Pump, 0);
    for (const int tx : {3, 4}) w.map.placeTile(tx, 4, tile::HoseFirst, 0);
    w.ca->syncWithMap();
    w.activateAll();
    double mud = 0.0;
    // The pump's tile covers 8 by 8 cells, so this fills all it can draw from: 64 cells with
    // 0.0625 each, 4.0 of mud in total.
    for (int y = 32; y < 40; ++y)
        for (int x = 16; x < 24; ++x) {
            w.put(x, y, 1.0f);
            float& m = w.ca->dirtChunkAt(x, y).kinds[Mud][DirtChunk::slot(x, y)];
            m = 0.0625f;
            mud += 0.0625;
        }
    w.ca->dirtLedger.added[Mud] = mud;
    // Checks every kind and hands the statistics back, so one call both proves the balance and
    // supplies the figure being compared.
    auto books = [&](const char* when) {
        WaterStats s;
        w.ca->waterStatistics(&s);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.unexplainedDirt(k), 0.0, 1e-15) << when << " kind " << k;
        return s;
    };

    w.ca->updateHoses();
    ASSERT_EQ(w.ca->pumpMap.at({2, 4}).size(), 1u);
    // Half a cell of 64 full ones: the packet holds that share of the mud.
    const double carried = w.ca->pumpMap.at({2, 4}).front().dirt.amount[Mud];
    // That is 4.0 * 0.5 / 64 = 0.03125; the tolerance leaves room for the cells' floats.
    EXPECT_NEAR(carried, mud * 0.5 / 64.0, 1e-9);
    EXPECT_NEAR(books("pumped").dirtInHoses[Mud], carried, 1e-18);
    // Two hose tiles span the columns 24 to 39, so the water comes out at column 40 once the
    // packet has moved through them.
    for (int t = 0; t < 4; ++t) w.ca->updateHoses();
    // The first packet poured into the outlets (40, 35) and (40, 36) with its dirt.
    const DirtChunk& out = *w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(40, 35))];
    const double poured = static_cast<double>(out.kinds[Mud][DirtChunk::slot(40, 35)]) +
                          static_cast<double>(out.kinds[Mud][DirtChunk::slot(40, 36)]);
    EXPECT_NEAR(poured, carried, 1e-9);
    books("poured");

    // A pump that is taken away gives its hose's dirt to removed.
    const double inHoses = books("before the pump goes").dirtInHoses[Mud];
    // Without dirt still in the hose, the checks after the pump's removal would pass without
    // testing anything.
    EXPECT_GT(inHoses, 0.0);
    w.map.placeTile(2, 4, 0, 0);
    // The hose's dirt is booked when the world takes in the changed map, not when the tile is
    // placed.
    w.ca->syncWithMap();
    const WaterStats gone = books("after the pump went");
    EXPECT_EQ(gone.dirtInHoses[Mud], 0.0);
    EXPECT_EQ(gone.dirtRemoved[Mud], inHoses);
}

}  // namespace
