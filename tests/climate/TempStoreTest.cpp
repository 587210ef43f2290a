/*
 * Exercises the per-chunk temperature stores of WaterCA: when they are made, how added water is
 * mixed in, what temperature drops bring, how means and cold water are read, and when stores are
 * freed. Expected store counts matter as much as values, since several calls must leave a dry or
 * unchanged world without stores. The helpers set the clock, which drives the air temperature, and
 * reach single cells.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/DayCycle.h"
#include "climate/TempChunk.h"
#include "climate/WaterDrop.h"

namespace {

constexpr float Unset = -1000.0f;

// Both arguments are fractions of a full cycle: a day fraction of 0.625 becomes 75000 of 120000.
void setClock(WaterCA& ca, double dayFraction, double yearFraction) {
    ca.simulationTime = dayFraction * 120000.0;
    ca.timeOfYear.store(yearFraction * 1200000.0);
}

int storeCount(const WaterCA& ca) {
    int n = 0;
    for (const auto& s : ca.chunkTemp) n += s ? 1 : 0;
    return n;
}

// Makes the chunk's store if there is none, so even a read through it changes storeCount.
float& cellTemp(WaterCA& ca, int x, int y) { return ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)]; }

TEST(TempStore, NewStoreIsUnsetAndMadeOncePerChunk) {
    TestWorld w;  // 64 x 64 cells, 4 x 4 chunks
    ASSERT_EQ(w.ca->chunkTemp.size(), 16u);
    EXPECT_EQ(storeCount(*w.ca), 0);
    TempChunk& a = w.ca->tempChunkAt(17, 35);
    for (float t : a.temperature) EXPECT_EQ(t, Unset);
    for (std::uint8_t d : a.bottomDepth) EXPECT_EQ(d, 255);
    EXPECT_EQ(&w.ca->tempChunkAt(31, 47), &a);  // same chunk (1, 2)
    EXPECT_EQ(w.ca->chunkTemp[2 * 4 + 1].get(), &a);
    EXPECT_EQ(storeCount(*w.ca), 1);
}

TEST(TempStore, MixIndexesTheCellInsideItsChunk) {
    TestWorld w;
    w.ca->mixTemperature(17, 35, 0.0f, 0.5, 12.5f);
    const TempChunk* c = w.ca->chunkTemp[2 * 4 + 1].get();
    ASSERT_NE(c, nullptr);
    // Row 35 and column 17 are row 3 and column 1 inside the chunk, hence slot 49. The other slots
    // must stay Unset.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(c->temperature[i], i == 3 * 16 + 1 ? 12.5f : Unset) << i;
    EXPECT_EQ(storeCount(*w.ca), 1);
}

// The result is the mean weighted by water: 1.0 at 10 degrees plus 0.25 at 30 gives (10 + 7.5) /
// 1.25 = 14. Old water weighs from 0.0001 upwards. The comparison is exact, so the sum has to be
// formed in double and rounded to float once, as the 0.3 and 0.7 case spells out.
TEST(TempStore, MixWeighsOldAndAddedWater) {
    const struct {
        float oldWater, oldTemp;
        double added;
        float temperature, expected;
    } cases[] = {
        {0.5f, 10.0f, 0.5, 20.0f, 15.0f},
        {0.00005f, 10.0f, 0.5, 20.0f, 20.0f},  // next to no water: takes the new value
        {1.0f, Unset, 0.1, 8.0f, 8.0f},        // no value yet
        {1.0f, 10.0f, 0.25, 30.0f, 14.0f},
        {0.0001f, 10.0f, static_cast<double>(0.0001f), 20.0f, 15.0f},  // a wet cell weighs
        {0.3f, 12.7f, 0.7, 3.1f,
         static_cast<float>((static_cast<double>(3.1f) * 0.7 + static_cast<double>(12.7f) * static_cast<double>(0.3f)) /
                            (static_cast<double>(0.3f) + 0.7))},
        {0.5f, 10.0f, 0.0, 20.0f, 10.0f},  // nothing added
        {0.5f, 10.0f, -0.5, 20.0f, 10.0f},
        {0.5f, 10.0f, 0.5, Unset, 10.0f},  // water without a temperature
    };
    for (const auto& c : cases) {
        TestWorld w;
        cellTemp(*w.ca, 5, 9) = c.oldTemp;
        w.ca->mixTemperature(5, 9, c.oldWater, c.added, c.temperature);
        EXPECT_EQ(cellTemp(*w.ca, 5, 9), c.expected)
            << c.oldWater << "@" << c.oldTemp << " + " << c.added << "@" << c.temperature;
    }
}

// Nothing added, no temperature, or a cell outside the map must be rejected before a store is
// made. Column and row 64 are the first beyond the 64 x 64 cells.
TEST(TempStore, MixThatChangesNothingMakesNoStore) {
    TestWorld w;
    w.ca->mixTemperature(5, 5, 0.5f, 0.0, 20.0f);
    w.ca->mixTemperature(5, 5, 0.5f, 0.5, Unset);
    for (auto xy : {std::pair{-1, 5}, {64, 5}, {5, -1}, {5, 64}})
        w.ca->mixTemperature(xy.first, xy.second, 0.0f, 1.0, 9.0f);
    EXPECT_EQ(storeCount(*w.ca), 0);

    WaterCA unattached;  // no chunk list at all
    unattached.mixTemperature(5, 5, 0.0f, 1.0, 9.0f);
    EXPECT_TRUE(unattached.chunkTemp.empty());
}

TEST(TempStore, InflowTemperatureOfDrops) {
    TestWorld w;
    const double coldYear = 0.375 + std::acos(-8.0 / 13.0) / climate::TwoPi;  // with 03:00: -5 degrees
    // A drop left at its default takes the air's temperature, raised to 0 in frost. One with its
    // own temperature keeps it, and a snowflake brings 0 even though 12 is set on it.
    WaterDrop rain;
    WaterDrop own;
    own.temperature = 17.5f;
    WaterDrop flake;
    flake.snowflake = 1;
    flake.temperature = 12.0f;

    const struct {
        double day, year, air;
        const WaterDrop* drop;
        float expected;
    } cases[] = {
        {0.625, 0.375, 24.0, &rain, 24.0f},  // the warmest air there is
        {0.125, coldYear, -5.0, &rain, 0.0f}, {0.125, coldYear, -5.0, &own, 17.5f},
        {0.625, 0.375, 24.0, &flake, 0.0f},   {0.125, coldYear, -5.0, &flake, 0.0f},
    };
    for (const auto& c : cases) {
        setClock(*w.ca, c.day, c.year);
        // Confirms first that the clock setting gives the air the case assumes; otherwise the
        // expected inflow would mean nothing.
        ASSERT_NEAR(w.ca->airTemperature(), c.air, 1e-9);
        EXPECT_EQ(w.ca->inflowTemperature(*c.drop), c.expected) << c.air;
    }
    // Between the clamps the air passes as it is, rounded to float.
    setClock(*w.ca, 0.625, 0.1);
    EXPECT_EQ(w.ca->inflowTemperature(rain), static_cast<float>(w.ca->airTemperature()));
    EXPECT_EQ(w.ca->airWaterTemperature(), static_cast<float>(w.ca->airTemperature()));
    setClock(*w.ca, 0.125, 0.875);
    EXPECT_EQ(w.ca->airWaterTemperature(), 0.0f);
}

// Unset slots are left out of the mean, so 10, 20 and 40 give 70 / 3 rather than a sum spread over
// 256 cells. The caller's fallback comes back when nothing is set.
TEST(TempStore, BlockMeanOfSetValues) {
    const struct {
        bool makeStore;
        std::vector<float> values;
        double expected;
    } cases[] = {
        {false, {}, -7.0},  // no store: fallback
        {true, {}, -7.0},   // only unset values: fallback
        {true, {10.0f, 20.0f, 40.0f}, 70.0 / 3.0},
        {true, {0.1f}, static_cast<double>(0.1f)},
    };
    for (const auto& c : cases) {
        TestWorld w;
        if (c.makeStore) w.ca->tempChunkAt(20, 40);
        for (std::size_t i = 0; i < c.values.size(); ++i) cellTemp(*w.ca, 16 + static_cast<int>(i), 33) = c.values[i];
        EXPECT_EQ(w.ca->blockMeanTemperature(2 * 4 + 1, -7.0), c.expected) << c.values.size();
        // The values lie in chunk 9, so chunk 0 has no store and must still give the fallback.
        EXPECT_EQ(w.ca->blockMeanTemperature(0, -7.0), -7.0);
    }
    TestWorld w;
    // With 16 chunks, -1 and 16 are the nearest indices outside the list on either side.
    EXPECT_EQ(w.ca->blockMeanTemperature(-1, 3.0), 3.0);
    EXPECT_EQ(w.ca->blockMeanTemperature(16, 3.0), 3.0);
}

// A column of open water 320 cells deep (16 x 320 cells, one chunk column).
struct DeepColumn {
    // With a single chunk column, the chunk index is simply y / 16.
    TestWorld w{2, 40};
    static constexpr int X = 5;
    DeepColumn() {
        for (int y = 0; y < 320; ++y) w.put(X, y, 1.0f);
    }
};

// The search climbs from the fish through open water and reads the topmost cell it reaches, at
// most 256 rows up: from row 300 that is row 44. Stone at row 290 ends it at 291. Cold means
// strictly below 4 degrees. If the cell reached has no value, the clock decides instead.
TEST(TempStore, ColdWaterReadsTheSurfaceAtMost256RowsUp) {
    const struct {
        const char* name;
        int fishY;
        int solidY;  // -1: none
        std::vector<std::pair<int, float>> temps;
        bool cold;
    } cases[] = {
        {"deep fish reads 256 rows up", 300, -1, {{44, 1.0f}, {0, 20.0f}}, true},
        {"not the true surface", 300, -1, {{44, 20.0f}, {0, 1.0f}}, false},
        {"stops at row 0", 100, -1, {{0, 1.0f}, {1, 20.0f}}, true},
        {"stops below ground", 300, 290, {{291, 1.0f}, {44, 20.0f}}, true},
        {"4 degrees is not cold", 20, -1, {{0, 4.0f}}, false},
        {"just below 4", 20, -1, {{0, 3.99f}}, true},
        // At the start clock the fallback is warm (3.93 degrees air, growing season).
        {"unset surface value", 300, -1, {{45, 1.0f}}, false},
        {"no store at the surface", 300, -1, {{0, 1.0f}, {300, 1.0f}}, false},  // row 44: chunk 2
    };
    for (const auto& c : cases) {
        DeepColumn col;
        WaterCA& ca = *col.w.ca;
        if (c.solidY >= 0) {
            col.w.put(DeepColumn::X, c.solidY, 0.0f);
            col.w.solidCell(DeepColumn::X, c.solidY);
        }
        // Setting row 45 also makes the store that row 44 shares, which separates an unset value
        // from a missing store.
        for (const auto& [y, t] : c.temps) cellTemp(ca, DeepColumn::X, y) = t;
        EXPECT_EQ(ca.isColdWater(DeepColumn::X, c.fishY), c.cold) << c.name;
    }
}

// Without a usable surface value the water counts as cold when the air is below 2 degrees or the
// growing season is over.
TEST(TempStore, ColdWaterFallsBackOnTheClock) {
    const struct {
        double day, year;
        bool cold;
    } cases[] = {
        {1.0 / 3.0, 0.1, false},  // start clock: 3.93 degrees
        {0.125, 0.1, true},       // air below 2
        {0.625, 0.1, false},
        {0.625, 0.7, true},  // air above 2, but out of the growing season
    };
    for (const auto& c : cases) {
        DeepColumn col;
        WaterCA& ca = *col.w.ca;
        setClock(ca, c.day, c.year);
        // No store anywhere; a cell that is not open water; outside the map.
        EXPECT_EQ(ca.isColdWater(DeepColumn::X, 300), c.cold) << c.day << " " << c.year;
        col.w.put(DeepColumn::X, 200, 0.3f);
        // The stored value says the opposite of the expected answer, so the check fails if the
        // store is read for a cell that is not open water.
        cellTemp(ca, DeepColumn::X, 200) = c.cold ? 20.0f : 1.0f;
        EXPECT_EQ(ca.isColdWater(DeepColumn::X, 200), c.cold) << c.day << " " << c.year;
        for (auto xy : {std::pair{-1, 5}, {16, 5}, {5, 320}, {5, -1}})
            EXPECT_EQ(ca.isColdWater(xy.first, xy.second), c.cold) << xy.first << "," << xy.second;
    }
}

// Each operation must drop all stores but keep the list at its 16 entries, one per chunk, so that
// indexing by chunk stays valid afterwards.
TEST(TempStore, EmptyingTheWorldFreesEveryStore) {
    const struct {
        const char* name;
        std::function<void(WaterCA&)> op;
    } cases[] = {
        {"clear", [](WaterCA& ca) { ca.clear(); }},
        {"return cells", [](WaterCA& ca) { ca.returnWaterToReservoir(false); }},
        {"return everything", [](WaterCA& ca) { ca.returnWaterToReservoir(true); }},
        {"load a blob", [](WaterCA& ca) { ca.loadState(std::string()); }},
        {"release", [](WaterCA& ca) { ca.releaseGrids(); }},
        {"free", [](WaterCA& ca) { ca.freeTempChunks(); }},
    };
    for (const auto& c : cases) {
        TestWorld w;
        // The three cells fall into chunks 0, 9 and 15, so the first and last entries of the list
        // are covered.
        for (auto xy : {std::pair{0, 0}, {20, 40}, {63, 63}})
            w.ca->mixTemperature(xy.first, xy.second, 0.0f, 1.0, 8.0f);
        ASSERT_EQ(storeCount(*w.ca), 3) << c.name;
        c.op(*w.ca);
        EXPECT_EQ(storeCount(*w.ca), 0) << c.name;
        EXPECT_EQ(w.ca->chunkTemp.size(), 16u) << c.name;
    }
}

}  // namespace
