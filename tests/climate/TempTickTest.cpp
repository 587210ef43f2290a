#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/TempChunk.h"
#include "climate/TempModel.h"
#include "climate/TempReference.h"

namespace {

constexpr float Unset = -1000.0f;

void setClock(WaterCA& ca, double dayFraction, double yearFraction) {
    ca.simulationTime = dayFraction * 120000.0;
    ca.timeOfYear.store(yearFraction * 1200000.0);
}

float& cellTemp(WaterCA& ca, int x, int y) { return ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)]; }

float storedTemp(const WaterCA& ca, int x, int y) {
    const auto& store = ca.chunkTemp[static_cast<std::size_t>(ca.chunkOf(x, y))];
    return store ? store->temperature[TempChunk::slot(x, y)] : Unset;
}

// Parameters with no exchange and no sun: only what a test switches on acts.
TempParams quiet(double dtSub = 0.0, int n = 1) {
    TempParams p = TempModel::parameters(1.0, 0.0, 0.5, 5.0);  // midnight
    p.kSurf = p.kIce = p.kGround = 0.0f;
    p.dtSub = dtSub;
    p.n = n;
    for (float& s : p.sun) s = 0.0f;
    return p;
}

// Chunk (1, 1) of the 4 x 4 chunks of a test world: cells 16..31.
constexpr int Block = 1 * 4 + 1;

TEST(TempParameters, FollowTheTimeLapse) {
    const TempParams one = TempModel::parameters(1.0, 60000.0, 0.375, 20.0);
    EXPECT_DOUBLE_EQ(one.D, 1.0 / 6000.0);
    EXPECT_DOUBLE_EQ(one.H, 24.0 / 6000.0);
    EXPECT_NEAR(one.kSurf, 0.0099502, 5e-8);
    EXPECT_EQ(one.n, 1);
    EXPECT_DOUBLE_EQ(one.dtSub, 1.0 / 6000.0);

    const TempParams fast = TempModel::parameters(1000.0, 60000.0, 0.375, 20.0);
    EXPECT_DOUBLE_EQ(fast.D, 1.0 / 6.0);
    EXPECT_NEAR(fast.kSurf, 0.9999546, 5e-8);
    EXPECT_NEAR(fast.kIce, 0.4865829, 5e-8);
    EXPECT_NEAR(fast.kGround, 0.0165285, 5e-8);
    EXPECT_EQ(fast.n, 16);
    EXPECT_EQ(fast.dtSub, 0.00030864198924973607);  // the float form of 0.2 / 648

    const struct {
        double timeLapse;
        int n;
        bool capped;
    } steps[] = {{10.0, 6, false}, {20.0, 11, false}, {100.0, 16, true}, {1000.0, 16, true}};
    for (const auto& c : steps) {
        const TempParams p = TempModel::parameters(c.timeLapse, 60000.0, 0.375, 20.0);
        EXPECT_EQ(p.n, c.n) << c.timeLapse;
        EXPECT_EQ(p.dtSub, c.capped ? static_cast<double>(static_cast<float>(0.2 / 648.0)) : p.D / c.n) << c.timeLapse;
        EXPECT_LE(0.5 * p.dtSub * 1296.0, 0.2 + 1e-8);
    }
}

TEST(TempParameters, ConductivityFallsWithDepth) {
    const float* K = TempModel::conductivity();
    EXPECT_EQ(K[0], 648.0f);
    EXPECT_NEAR(K[4], 472.26406, 1e-4);  // real division: 0.5^(1/2), not 0.5^0
    EXPECT_EQ(K[8], 348.0f);
    EXPECT_NEAR(K[255], 48.0, 1e-5);
    EXPECT_EQ(TempModel::conductivity(), K);  // one table per process
}

TEST(TempParameters, FillTemperatureAndSunFollowTheClock) {
    const struct {
        double year;
        float fill;
    } fills[] = {{0.875, 1.0f}, {0.375, 20.0f}, {0.625, 7.0f}};
    for (const auto& c : fills)
        EXPECT_NEAR(TempModel::parameters(1.0, 60000.0, c.year, 0.0).fillTemperature, c.fill, 1e-5) << c.year;

    for (double day : {0.0, 0.25, 0.75, 0.9}) {
        const TempParams night = TempModel::parameters(1000.0, day * 120000.0, 0.375, 10.0);
        EXPECT_EQ(night.sunTileHeat, 0.0f) << day;
        for (float s : night.sun) EXPECT_EQ(s, 0.0f) << day;
    }
    const TempParams noon = TempModel::parameters(1000.0, 60000.0, 0.375, 10.0);
    const float s0 = static_cast<float>(1.6 * 1.0 * 0.3 * 4.0);
    EXPECT_FLOAT_EQ(noon.sun[0], s0);
    EXPECT_FLOAT_EQ(noon.sun[4], static_cast<float>(std::exp(-1.0) * s0));
    EXPECT_GT(noon.sun[63], 0.0f);
    EXPECT_EQ(noon.sun[64], 0.0f);
    EXPECT_FLOAT_EQ(noon.sunTileHeat, static_cast<float>(1.6 * 4.0 / 10.0));
}

// Two wet cells, one above the other, in an otherwise dry chunk.
struct Pair {
    TestWorld w;
    static constexpr int X = 20, Y = 20;
    Pair(float upper, float lower, float upperWater = 1.0f, float lowerWater = 1.0f) {
        w.put(X, Y, upperWater);
        w.put(X, Y + 1, lowerWater);
        cellTemp(*w.ca, X, Y) = upper;
        cellTemp(*w.ca, X, Y + 1) = lower;
        w.ca->chunkState[Block] = 2;
    }
    float upper() const { return storedTemp(*w.ca, X, Y); }
    float lower() const { return storedTemp(*w.ca, X, Y + 1); }
};

TEST(TempBlockUpdate, StableLayersConductWith96Only) {
    const double dtSub = 0.001;
    const float k = static_cast<float>(0.5 * dtSub) * 96.0f;
    for (float upper : {2.0f, 6.0f}) {  // both lighter than 4-degree water
        Pair pair(upper, 4.0f);
        pair.w.ca->tempBlockUpdate(Block, quiet(dtSub));
        EXPECT_FLOAT_EQ(pair.upper(), upper + k * (4.0f - upper)) << upper;
        EXPECT_FLOAT_EQ(pair.lower(), 4.0f + k * (upper - 4.0f)) << upper;
    }
}

TEST(TempBlockUpdate, UnstableLayersConductByDepthAndOverturn) {
    // 4 degrees (depth 0) over 1 degree (depth 1), the lower cell holding half as much.
    const double dtSub = 1.0 / 6000.0;
    const float* K = TempModel::conductivity();
    const float k = static_cast<float>(0.5 * dtSub) * (K[0] + K[1]);
    const float a = 4.0f + k * (1.0f - 4.0f), b = 1.0f + k * (4.0f - 1.0f);
    const float mean = static_cast<float>((static_cast<double>(a) * 1.0 + static_cast<double>(b) * 0.5) / 1.5);

    Pair pair(4.0f, 1.0f, 1.0f, 0.5f);
    pair.w.ca->tempBlockUpdate(Block, quiet(dtSub));
    EXPECT_EQ(pair.upper(), mean);
    EXPECT_EQ(pair.lower(), mean);
    // With the stable coefficient the mean would be another.
    const float k96 = static_cast<float>(0.5 * dtSub) * 96.0f;
    EXPECT_GT(std::fabs(mean - static_cast<float>(3.0 - k96)), 0.05f);
}

TEST(TempBlockUpdate, OverturnJoinsLighterCellsBelowTheChunk) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    const int x = 20;
    const float temps[] = {5.0f, 10.0f, 15.0f, 4.0f, 30.0f};  // rows 31 to 35; 4 is denser: the layer ends
    for (int i = 0; i < 5; ++i) {
        w.put(x, 31 + i, 1.0f);
        cellTemp(ca, x, 31 + i) = temps[i];
    }
    ca.chunkState[Block] = 2;
    ca.tempBlockUpdate(Block, quiet());
    EXPECT_EQ(storedTemp(ca, x, 31), 10.0f);
    EXPECT_EQ(storedTemp(ca, x, 32), 10.0f);
    EXPECT_EQ(storedTemp(ca, x, 33), 10.0f);
    EXPECT_EQ(storedTemp(ca, x, 34), 4.0f);
    EXPECT_EQ(storedTemp(ca, x, 35), 30.0f);
}

TEST(TempBlockUpdate, OverturnReachesAtMost256RowsBelow) {
    TestWorld w(2, 40);  // 320 rows
    WaterCA& ca = *w.ca;
    const int x = 5;
    double heat = 0.0;
    for (int y = 15; y < 300; ++y) {
        w.put(x, y, 1.0f);
        const float t = 5.0f + 0.1f * static_cast<float>(y - 15);  // ever lighter downwards
        cellTemp(ca, x, y) = t;
        if (y <= 15 + 256) heat += t;
    }
    ca.chunkState[0] = 2;
    ca.tempBlockUpdate(0, quiet());
    const float mean = static_cast<float>(heat / 257.0);
    EXPECT_EQ(storedTemp(ca, x, 15), mean);
    EXPECT_EQ(storedTemp(ca, x, 15 + 256), mean);
    EXPECT_EQ(storedTemp(ca, x, 15 + 257), 5.0f + 0.1f * 257.0f);
}

TEST(TempBlockUpdate, NewWaterTakesItsNeighboursOrTheSeason) {
    const struct {
        double year;
        float expected;
    } cases[] = {{0.875, 1.0f}, {0.375, 20.0f}};
    for (const auto& c : cases) {
        TestWorld w;
        w.put(20, 20, 1.0f);  // no store at all yet
        w.ca->chunkState[Block] = 1;
        TempParams p = quiet();
        p.fillTemperature = TempModel::parameters(1.0, 0.0, c.year, 0.0).fillTemperature;
        w.ca->tempBlockUpdate(Block, p);
        EXPECT_NEAR(storedTemp(*w.ca, 20, 20), c.expected, 1e-5) << c.year;
    }
    TestWorld w;
    for (int x = 19; x <= 22; ++x) w.put(x, 20, 1.0f);
    cellTemp(*w.ca, 19, 20) = 10.0f;
    cellTemp(*w.ca, 21, 20) = 14.0f;
    w.ca->chunkState[Block] = 1;
    w.ca->tempBlockUpdate(Block, quiet());
    EXPECT_EQ(storedTemp(*w.ca, 20, 20), 12.0f);
    EXPECT_EQ(storedTemp(*w.ca, 22, 20), 14.0f);  // the only set neighbour
}

TEST(TempBlockUpdate, DryChunksLoseTheirStore) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    ca.tempChunkAt(20, 20);  // dry, state 0
    ca.tempChunkAt(40, 20);  // awake, but its water is gone
    ca.chunkState[6] = 1;
    w.put(41, 20, 0.00005f);
    ca.tempBlockUpdate(Block, quiet());
    ca.tempBlockUpdate(6, quiet());
    ca.tempBlockUpdate(0, quiet());  // dry and without store: nothing
    EXPECT_EQ(ca.chunkTemp[Block], nullptr);
    EXPECT_EQ(ca.chunkTemp[6], nullptr);
    EXPECT_EQ(ca.chunkTemp[0], nullptr);

    // A cell that dried loses its value; the wet one keeps it.
    w.put(20, 20, 1.0f);
    cellTemp(ca, 20, 20) = 9.0f;
    cellTemp(ca, 21, 20) = 11.0f;
    ca.chunkState[Block] = 1;
    ca.tempBlockUpdate(Block, quiet());
    EXPECT_EQ(storedTemp(ca, 20, 20), 9.0f);
    EXPECT_EQ(storedTemp(ca, 21, 20), Unset);
}

// The tick's list finds the dry chunks that hold a store by the bytes kept
// beside the stores: every way a store comes or goes keeps them alike.
void expectHeldAsTheStores(const WaterCA& ca, const char* when) {
    ASSERT_EQ(ca.chunkTempHeld.size(), ca.chunkTemp.size()) << when;
    for (std::size_t c = 0; c < ca.chunkTemp.size(); ++c)
        EXPECT_EQ(ca.chunkTempHeld[c] != 0, ca.chunkTemp[c] != nullptr) << when << ", chunk " << c;
}

TEST(TempTick, UpdatesTheChunksOfThisTicksResidue) {
    TestWorld w(16, 16);  // 8 x 8 chunks
    WaterCA& ca = *w.ca;
    for (int b = 0; b < 64; ++b) ca.tempChunkAt((b % 8) * 16, (b / 8) * 16);  // all dry
    ca.tickCount = 43;
    ca.tempTick();
    for (int b = 0; b < 64; ++b) EXPECT_EQ(ca.chunkTemp[static_cast<std::size_t>(b)] == nullptr, b % 20 == 3) << b;
    expectHeldAsTheStores(ca, "dry chunks dropped");

    // Water in a chunk of the residue that lost its store: the update makes one.
    w.put(3 * 16 + 5, 7, 1.0f);
    ca.chunkState[3] = 1;
    ca.tickCount = 63;
    ca.tempTick();
    EXPECT_NE(ca.chunkTemp[3], nullptr);
    expectHeldAsTheStores(ca, "a store made by the update");

    ca.freeTempChunks();
    expectHeldAsTheStores(ca, "all freed");
}

// The chunk sweep at the start of a tick finds the temperature pass's chunks; a
// dry chunk woken after it (a drop, a hose) is still updated in the same tick.
TEST(TempTick, TakesTheChunksTheSweepFoundOrThoseWokenSince) {
    for (const bool wakeAfter : {false, true}) {
        TestWorld w(16, 16);  // 8 x 8 chunks
        WaterCA& ca = *w.ca;
        ca.tempChunkAt(3 * 16, 5 * 16);  // chunk 43, dry with a store
        w.put(7 * 16 + 2, 2 * 16 + 9, 1.0f);  // chunk 23, wet and awake
        ca.chunkState[23] = 1;
        w.put(3 * 16 + 5, 7, 1.0f);  // chunk 3, wet but dry by its state
        ca.tickCount = 43;           // residue 3: chunks 3, 23, 43 and 63
        ca.markActiveChunks();
        if (wakeAfter) ca.wakeChunkAt(3 * 16 + 5, 7);
        ca.tempTick();
        EXPECT_NE(ca.chunkTemp[23], nullptr) << wakeAfter;
        EXPECT_EQ(ca.chunkTemp[43], nullptr) << wakeAfter;
        EXPECT_EQ(ca.chunkTemp[3] != nullptr, wakeAfter);
        expectHeldAsTheStores(ca, wakeAfter ? "woken after the sweep" : "as swept");
    }
}

TEST(TempBlockUpdate, DepthCountsFromTheSurfaceOrTheCover) {
    const struct {
        const char* name;
        bool coverAbove;      // a covered cell in row 15
        float aboveTemp;      // Unset: the cell above holds no water
        std::uint8_t carried;  // bottomDepth of the chunk above
        bool lastRowDry;
        std::uint8_t expected;
    } cases[] = {
        {"open surface", false, Unset, 255, false, 15},
        {"under a cover", true, Unset, 255, false, 47},
        {"below water, nothing carried", false, 8.0f, 255, false, 80},
        {"below water, carried", false, 8.0f, 100, false, 116},
        {"carried past the top", false, 8.0f, 250, false, 254},
        {"last row dry", false, Unset, 255, true, 255},
    };
    for (const auto& c : cases) {
        TestWorld w;
        WaterCA& ca = *w.ca;
        const int x = 20;
        if (c.coverAbove) w.solidCell(x, 15);
        if (c.aboveTemp != Unset) {
            w.put(x, 15, 1.0f);
            cellTemp(ca, x, 15) = c.aboveTemp;
            ca.tempChunkAt(x, 15).bottomDepth[x % 16] = c.carried;
        }
        for (int y = 16; y < (c.lastRowDry ? 31 : 32); ++y) w.put(x, y, 1.0f);
        ca.chunkState[Block] = 1;
        ca.tempBlockUpdate(Block, quiet());
        EXPECT_EQ(ca.chunkTemp[Block]->bottomDepth[x % 16], c.expected) << c.name;
        EXPECT_EQ(ca.chunkTemp[Block]->bottomDepth[0], 255) << c.name;  // a dry column
    }
}

TEST(TempBlockUpdate, AdvectionTakesInflowsFromComputedChunksOnly) {
    const struct {
        const char* name;
        bool neighbourActive;
        float expected;
    } cases[] = {
        {"both computed", true, 12.0f},  // (20 * 0.2 + 10 * 0.8) / 1
        {"neighbour idle", false, 10.0f},
    };
    for (const auto& c : cases) {
        TestWorld w;
        WaterCA& ca = *w.ca;
        w.put(15, 20, 1.0f);  // chunk (0, 1), left of the border
        w.put(16, 20, 1.0f);
        cellTemp(ca, 15, 20) = 20.0f;
        cellTemp(ca, 16, 20) = 10.0f;
        ca.flux[ca.cellIndex(15, 20)] = 0.01f;  // rightwards, into (16, 20)
        ca.chunkState[Block] = 1;
        ca.chunkActive[Block] = 1;
        ca.chunkActive[Block - 1] = c.neighbourActive ? 1 : 0;
        ca.tempBlockUpdate(Block, quiet());
        EXPECT_FLOAT_EQ(storedTemp(ca, 16, 20), c.expected) << c.name;
    }
    // Inflow from above, but not between two full cells.
    for (float w0 : {0.5f, 1.0f}) {
        TestWorld w;
        WaterCA& ca = *w.ca;
        w.put(20, 19, w0);
        w.put(20, 20, 1.0f);
        cellTemp(ca, 20, 19) = 30.0f;
        cellTemp(ca, 20, 20) = 10.0f;
        ca.downFlow[ca.cellIndex(20, 19)] = 0.01f;
        ca.chunkState[Block] = 1;
        ca.chunkActive[Block] = 1;
        ca.tempBlockUpdate(Block, quiet());
        EXPECT_FLOAT_EQ(storedTemp(ca, 20, 20), w0 < 1.0f ? 14.0f : 10.0f) << w0;  // (30 * 0.2 + 10 * 0.8) / 1
        EXPECT_EQ(storedTemp(ca, 20, 19), 30.0f);  // warm above cold: stable
    }
}

TEST(TempBlockUpdate, ExchangeWithAirIceAndGround) {
    const struct {
        const char* name;
        std::uint8_t side;  // solidity of the right neighbour; 255: water above instead
        float kSurf, kIce, kGround, sun;
        float expected;
    } cases[] = {
        {"surface to the air", 0, 0.5f, 0, 0, 0, 20.0f + (5.0f - 20.0f) * 0.5f},
        {"ice towards 0", Map::CellIce, 0, 0.25f, 0, 0, 20.0f + (0.0f - 20.0f) * 0.25f},
        {"ground towards 7", Map::CellCovered, 0, 0, 0.5f, 0, 20.0f + (7.0f - 20.0f) * 0.5f},
        {"ice is not ground", Map::CellIce, 0, 0, 0.5f, 0, 20.0f},
        {"sun by depth", 0, 0, 0, 0, 1.5f, 21.5f},
        {"clamped to 40", 0, 0, 0, 0, 30.0f, 40.0f},
        {"under thin water still surface", 255, 0.5f, 0, 0, 0, 20.0f + (5.0f - 20.0f) * 0.5f},
    };
    for (const auto& c : cases) {
        TestWorld w;
        WaterCA& ca = *w.ca;
        const int x = 20, y = 20;
        w.put(x, y, 1.0f);
        cellTemp(ca, x, y) = 20.0f;
        if (c.side == 255) {
            w.put(x, y - 1, 0.3f);  // a thin top layer: surface, holding under 0.5
            cellTemp(ca, x, y - 1) = 20.0f;
        } else if (c.side != 0) {
            w.put(x + 1, y, 0.0f);
            w.map.setSolidCell(x + 1, y, c.side);
        }
        ca.chunkState[Block] = 1;
        TempParams p = quiet();
        p.air = 5.0f;
        p.kSurf = c.kSurf;
        p.kIce = c.kIce;
        p.kGround = c.kGround;
        p.sun[0] = p.sun[1] = c.sun;
        ca.tempBlockUpdate(Block, p);
        EXPECT_FLOAT_EQ(storedTemp(ca, x, y), c.expected) << c.name;
    }
    // Deeper than one cell under a full one is no longer the surface.
    TestWorld w;
    WaterCA& ca = *w.ca;
    w.put(20, 19, 1.0f);
    w.put(20, 20, 1.0f);
    cellTemp(ca, 20, 19) = 20.0f;
    cellTemp(ca, 20, 20) = 20.0f;
    ca.chunkState[Block] = 1;
    TempParams p = quiet();
    p.air = 30.0f;  // the warmed top stays above the cooler water
    p.kSurf = 0.5f;
    ca.tempBlockUpdate(Block, p);
    EXPECT_FLOAT_EQ(storedTemp(ca, 20, 19), 25.0f);
    EXPECT_FLOAT_EQ(storedTemp(ca, 20, 20), 20.0f);
}

TEST(TempTick, SunTilesHeatTheFirstWaterBelowThemByDay) {
    for (double day : {0.0, 0.5}) {
        TestWorld w;
        WaterCA& ca = *w.ca;
        setClock(ca, day, 0.375);
        ca.sunTiles = {TilePos{2, 1}};
        w.put(18, 12, 1.0f);  // tile row 1 starts at cell row 8
        w.put(18, 13, 1.0f);
        w.put(19, 30, 1.0f);
        cellTemp(ca, 18, 12) = 10.0f;
        cellTemp(ca, 18, 13) = 10.0f;
        cellTemp(ca, 19, 30) = 39.99f;
        w.put(20, 10, 1.0f);  // wet, no value yet: a store but no heat
        w.solidCell(21, 9);   // covered: the column ends
        w.put(21, 12, 1.0f);
        cellTemp(ca, 21, 12) = 10.0f;
        ca.setTimeLapse(1000.0);
        ca.tickCount = 7;  // none of these chunks is updated
        ca.tempTick();
        const float heat = TempModel::parameters(1000.0, ca.simulationTime, 0.375, 0.0).sunTileHeat;
        EXPECT_EQ(heat > 0.0f, day == 0.5);
        EXPECT_EQ(storedTemp(ca, 18, 12), 10.0f + heat) << day;
        EXPECT_EQ(storedTemp(ca, 18, 13), 10.0f);
        EXPECT_EQ(storedTemp(ca, 19, 30), day == 0.5 ? 40.0f : 39.99f);
        EXPECT_EQ(storedTemp(ca, 20, 10), Unset);
        EXPECT_EQ(storedTemp(ca, 21, 12), 10.0f);
    }
}

TEST(TempTick, SpringWaterInTheFullTickTakesTheWeather) {
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    w.stone(1, 5);
    w.stone(6, 5);
    w.map.setTile(3, 1, tile::Spring, 0);
    w.map.setTile(5, 0, tile::Sun, 0);
    WaterCA& ca = *w.ca;
    ca.setTimeLapse(1000.0);
    ca.setTemperatureView(true);
    for (int i = 0; i < 1500; ++i) ca.step();

    WaterStats stats;
    ca.waterStatistics(&stats);
    EXPECT_NEAR(stats.storeSum(), stats.baseline, 1e-6);  // heat moves no water
    int wet = 0, warmed = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const float t = storedTemp(ca, x, y);
            if (t != Unset) {
                EXPECT_GE(t, 0.0f);
                EXPECT_LE(t, 40.0f);
            }
            if (w.map.solidCellAt(x, y) != 0 || w.at(x, y) < 0.5f) continue;
            ++wet;
            warmed += t != Unset && std::fabs(t - 8.0f) > 0.5f;
        }
    EXPECT_GT(wet, 50);
    EXPECT_GT(warmed, wet / 2);  // spring water at 8 degrees has followed the air
    std::vector<std::int32_t> chunks;
    std::vector<std::uint8_t> values;
    std::int32_t revision = 0;
    ASSERT_TRUE(ca.copyTempView(chunks, values, revision));
    EXPECT_EQ(values.size(), chunks.size() * 256);
    EXPECT_GT(revision, 50);  // every 25th tick
}

TEST(TempView, BytesTruncateAndThePublicationIsRevisioned) {
    const struct {
        float t;
        std::uint8_t byte;
    } bytes[] = {{Unset, 255}, {-5.0f, 0}, {0.0f, 0}, {12.99f, 77}, {13.0f, 78}, {39.99f, 239}, {40.0f, 240},
                 {55.0f, 240}, {std::nanf(""), 0}};
    for (const auto& c : bytes) EXPECT_EQ(TempModel::viewByte(c.t), c.byte) << c.t;

    TestWorld w;
    WaterCA& ca = *w.ca;
    cellTemp(ca, 40, 40) = 20.0f;  // chunk 10
    cellTemp(ca, 3, 2) = 1.0f;     // chunk 0
    std::vector<std::int32_t> chunks;
    std::vector<std::uint8_t> values;
    std::int32_t revision = 0;
    EXPECT_TRUE(ca.copyTempView(chunks, values, revision));  // the empty first view
    EXPECT_TRUE(chunks.empty());

    ca.tickCount = 125;  // updates chunk 5, which has no store
    ca.tempTick();  // the view is off: nothing is published
    EXPECT_FALSE(ca.copyTempView(chunks, values, revision));
    ca.setTemperatureView(true);
    ca.tickCount = 51;
    ca.tempTick();  // not a 25th tick
    EXPECT_FALSE(ca.copyTempView(chunks, values, revision));
    ca.tickCount = 75;  // chunks 15, 35, ...: none of the two is updated
    ca.tempTick();
    ASSERT_TRUE(ca.copyTempView(chunks, values, revision));
    EXPECT_EQ(revision, 2);
    EXPECT_EQ(chunks, (std::vector<std::int32_t>{0, 10}));
    ASSERT_EQ(values.size(), 512u);
    EXPECT_EQ(values[2 * 16 + 3], 6);
    EXPECT_EQ(values[256 + 8 * 16 + 8], 120);
    EXPECT_EQ(values[0], 255);
    EXPECT_FALSE(ca.copyTempView(chunks, values, revision));
}

// The lane widths the update can run in here: four always, wider ones where the processor has them.
std::vector<int> laneWidths() {
    std::vector<int> widths;
    for (int lanes : {4, 8, 16})
        if (lanes <= kestle::widestLanes()) widths.push_back(lanes);
    return widths;
}

// The conduction kernel, one cell at a time, in the order the fast one sums.
void plainConduct(float* t, const TempWeights& k, int steps) {
    constexpr int WS = TempModel::Window;
    std::vector<float> before(t, t + WS * WS);
    for (int s = 0; s < steps; ++s) {
        before.assign(t, t + WS * WS);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int i = (y + 1) * WS + x + 1, c = y * 16 + x;
                const float T = before[i];
                float sum = k.plane[0][c] * (before[i - WS] - T);
                sum = sum + k.plane[1][c] * (before[i + WS] - T);
                sum = sum + k.plane[2][c] * (before[i - 1] - T);
                sum = sum + k.plane[3][c] * (before[i + 1] - T);
                t[i] = T + sum;
            }
    }
}

TEST(TempConduction, FastKernelMatchesThePlainOneBitForBit) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> temp(0.0f, 40.0f), weight(0.0f, 0.05f);
    for (int round = 0; round < 20; ++round) {
        float a[TempModel::Window * TempModel::Window], b[TempModel::Window * TempModel::Window];
        for (float& v : a) v = rng() % 7 == 0 ? Unset : temp(rng);
        std::memcpy(b, a, sizeof a);
        TempWeights k;
        for (auto& plane : k.plane)
            for (float& v : plane) v = rng() % 5 == 0 ? 0.0f : weight(rng);
        const int steps = 1 + round % 16;
        plainConduct(b, k, steps);
        for (const int lanes : laneWidths()) {
            float c[TempModel::Window * TempModel::Window];
            std::memcpy(c, a, sizeof a);
            TempModel::conduct(c, k, steps, lanes);
            EXPECT_EQ(std::memcmp(c, b, sizeof c), 0) << "round " << round << ", lanes " << lanes;
        }
    }
}

TEST(TempConduction, UniformWaterStaysUniformAndHeatIsKept) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) {
            w.put(x, y, 1.0f);
            cellTemp(ca, x, y) = 9.0f;
        }
    ca.chunkState[Block] = 1;
    const TempParams p = TempModel::parameters(1000.0, 0.0, 0.5, 9.0);
    TempParams still = p;
    still.kSurf = still.kGround = 0.0f;
    ca.tempBlockUpdate(Block, still);
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) ASSERT_EQ(storedTemp(ca, x, y), 9.0f) << x << "," << y;

    // One warm cell spreads out; the heat stays (no exchange, stable layers do not overturn).
    cellTemp(ca, 24, 28) = 9.5f;
    ca.tempBlockUpdate(Block, still);
    double sum = 0.0;
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) sum += storedTemp(ca, x, y);
    EXPECT_NEAR(sum, 256 * 9.0 + 0.5, 1e-3);
    EXPECT_LT(storedTemp(ca, 24, 28), 9.5f);
    EXPECT_GT(storedTemp(ca, 25, 28), 9.0f);
}

// A random world: solidity, water, stores, flows and chunk flags drawn from seed.
void randomWorld(TestWorld& w, unsigned seed) {
    WaterCA& ca = *w.ca;
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::uniform_real_distribution<float> temp(-1.0f, 41.0f), flow(-0.08f, 0.08f);
    const float waters[] = {0.0f, 0.00005f, 0.0001f, 0.3f, 0.5f, 0.99f, 1.0f, 1.02f, 1.5f};
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            const int kind = pick(12);
            if (kind == 0) {
                w.solidCell(x, y);
            } else if (kind == 1) {
                w.map.setSolidCell(x, y, Map::CellIce);
            } else {
                w.put(x, y, waters[pick(9)]);
            }
            const std::size_t i = ca.cellIndex(x, y);
            ca.flux[i] = pick(3) == 0 ? 0.0f : flow(rng);
            ca.downFlow[i] = pick(3) == 0 ? 0.0f : std::fabs(flow(rng));
        }
    for (std::size_t b = 0; b < ca.chunkTemp.size(); ++b) {
        ca.chunkState[b] = static_cast<std::uint8_t>(pick(3));
        ca.chunkActive[b] = static_cast<std::uint8_t>(pick(2));
        if (pick(5) == 0) continue;
        auto& store = ca.chunkTemp[b];
        store = std::make_unique<TempChunk>();
        for (float& t : store->temperature) t = pick(6) == 0 ? Unset : temp(rng);
        for (std::uint8_t& d : store->bottomDepth) d = static_cast<std::uint8_t>(pick(4) == 0 ? 255 : pick(256));
    }
    // Layers that overturn: a warm column under cold water here and there.
    for (int k = 0; k < 20; ++k) {
        const int x = pick(ca.gridWidth), y0 = pick(ca.gridHeight);
        for (int y = y0; y < std::min(y0 + 40, ca.gridHeight); ++y) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            w.put(x, y, 1.0f);
            cellTemp(ca, x, y) = 4.0f + 0.5f * static_cast<float>(y - y0);
        }
    }
}

// Every store of fast equals the one of plain, byte for byte (or both are missing).
void expectSameStores(const WaterCA& fast, const WaterCA& plain, const std::string& what) {
    for (std::size_t b = 0; b < fast.chunkTemp.size(); ++b) {
        const TempChunk* a = fast.chunkTemp[b].get();
        const TempChunk* r = plain.chunkTemp[b].get();
        ASSERT_EQ(a == nullptr, r == nullptr) << what << ": chunk " << b;
        if (!a) continue;
        EXPECT_EQ(std::memcmp(a->temperature, r->temperature, sizeof a->temperature), 0) << what << ": chunk " << b;
        EXPECT_EQ(std::memcmp(a->bottomDepth, r->bottomDepth, sizeof a->bottomDepth), 0) << what << ": chunk " << b;
    }
}

TEST(TempBlockUpdate, FastUpdateMatchesThePlainOneBitForBit) {
    for (const int lanes : laneWidths()) {
        for (unsigned seed = 1; seed <= 12; ++seed) {
            TestWorld fast(9, 7), plain(9, 7);  // 72 x 56 cells: partial chunks at the right and the bottom
            randomWorld(fast, seed);
            randomWorld(plain, seed);
            std::mt19937 rng(seed);
            const double lapses[] = {1.0, 10.0, 1000.0};
            TempParams p = TempModel::parameters(lapses[seed % 3], (seed * 0.173) * 120000.0, seed * 0.0831,
                                                 static_cast<double>(seed % 7) * 4.0 - 6.0);
            if (seed % 4 == 0) {  // strong exchange and sun, to reach the clamps
                p.kSurf = 0.9f;
                p.kIce = 0.5f;
                p.kGround = 0.3f;
                for (int i = 0; i < 64; ++i) p.sun[i] = 3.0f;
            }
            const TempGrid fg = fast.ca->tempGrid(), pg = plain.ca->tempGrid();
            const int chunks = static_cast<int>(fast.ca->chunkTemp.size());
            for (int round = 0; round < 3; ++round)
                for (int j = 0; j < chunks; ++j) {
                    const int b = round == 0 ? chunks - 1 - j : j;  // first bottom-up: the drawn depths are read
                    TempModel model(fg);
                    model.lanes = lanes;
                    model.blockUpdate(b, p);
                    referenceBlockUpdate(pg, b, p);
                }
            expectSameStores(*fast.ca, *plain.ca, "seed " + std::to_string(seed) + ", lanes " + std::to_string(lanes));
        }
    }
}

}  // namespace

namespace {

// Level water: every row of a chunk at one depth, unless a case breaks it.
struct LevelCase {
    const char* name;
    int surface;     // first wet row
    int ceiling;     // a stone row above the water from x = 0 to coverEnd, -1 for none
    int coverEnd;
    int pillarX;     // a column of stone through the water, -1 for none
    bool warmTop;    // warm over cold: stable; else cold over warm: it overturns
    bool dryLeft = false;  // the left half of every chunk dry: only the right lanes overturn
};

void levelWorld(TestWorld& w, const LevelCase& c) {
    WaterCA& ca = *w.ca;
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            if (y == c.ceiling && x < c.coverEnd) {
                w.solidCell(x, y);
                continue;
            }
            if (x == c.pillarX && y >= c.surface) {
                w.solidCell(x, y);
                continue;
            }
            if (y < c.surface || (c.dryLeft && x % 16 < 8)) continue;
            w.put(x, y, 1.0f);
            const float depth = static_cast<float>(y - c.surface);
            cellTemp(ca, x, y) = c.warmTop ? 20.0f - 0.3f * depth : 4.5f + 0.2f * depth;
        }
    for (std::size_t b = 0; b < ca.chunkTemp.size(); ++b) ca.chunkState[b] = 2;
}

TEST(TempBlockUpdate, LevelWaterMatchesThePlainUpdateBitForBit) {
    const LevelCase cases[] = {
        {"open surface inside a chunk", 21, -1, 0, -1, true},
        {"open surface on a chunk edge", 16, -1, 0, -1, false},
        {"under a ceiling over part of the row", 13, 12, 40, -1, true},
        {"a pillar breaks the rows", 5, -1, 0, 37, false},
        {"the whole map wet", 0, -1, 0, -1, true},
        {"water in the right half of each chunk only", 3, -1, 0, -1, false, true},
    };
    for (const int lanes : laneWidths()) {
        for (const LevelCase& c : cases) {
            for (const double lapse : {1.0, 1000.0}) {  // one conduction sub-step, and sixteen
                TestWorld fast(9, 7), plain(9, 7);  // partial chunks at the right and the bottom
                levelWorld(fast, c);
                levelWorld(plain, c);
                const TempParams p = TempModel::parameters(lapse, 0.4 * 120000.0, 0.4, 12.0);  // sun and air at work
                const TempGrid fg = fast.ca->tempGrid(), pg = plain.ca->tempGrid();
                const int chunks = static_cast<int>(fast.ca->chunkTemp.size());
                for (int round = 0; round < 4; ++round)
                    for (int b = 0; b < chunks; ++b) {
                        TempModel model(fg);
                        model.lanes = lanes;
                        model.blockUpdate(b, p);
                        referenceBlockUpdate(pg, b, p);
                    }
                const std::string what = std::string(c.name) + ", lapse " + std::to_string(lapse);
                expectSameStores(*fast.ca, *plain.ca, what + ", lanes " + std::to_string(lanes));
            }
        }
    }
}

// The overturn's test at its margin: a lower cell whose squared distance from 4
// degrees exceeds the upper one's by just over or just under 0.01, near 4 and
// far from it, on either side. Without conduction and exchange only the overturn
// acts, so the pair mixes exactly where the test in double says it is lighter.
TEST(TempBlockUpdate, OverturnTestHoldsAtItsMargin) {
    int mixed = 0, kept = 0;
    for (const int lanes : laneWidths())
        for (const double d : {0.05, 1.0, 10.0, 30.0})
            for (const double margin : {0.0095, 0.00995, 0.01005, 0.0105, 0.015})
                for (const double upperSide : {-1.0, 1.0})
                    for (const double lowerSide : {-1.0, 1.0}) {
                        const float upper = static_cast<float>(4.0 + upperSide * d);
                        const double du = static_cast<double>(upper) - 4.0;
                        const float lower = static_cast<float>(4.0 + lowerSide * std::sqrt(du * du + margin));
                        if (upper < 0.0f || lower < 0.0f) continue;  // the clamp would act first
                        const double dl = static_cast<double>(lower) - 4.0;
                        const bool lighter = dl * dl - du * du > 0.01;
                        Pair pair(upper, lower);
                        TempModel model(pair.w.ca->tempGrid());
                        model.lanes = lanes;
                        model.blockUpdate(Block, quiet());
                        const float mean = static_cast<float>((static_cast<double>(upper) + lower) / 2.0);
                        const std::string what = std::to_string(upper) + " over " + std::to_string(lower) +
                                                 ", lanes " + std::to_string(lanes);
                        EXPECT_EQ(pair.upper(), lighter ? mean : upper) << what;
                        EXPECT_EQ(pair.lower(), lighter ? mean : lower) << what;
                        ++(lighter ? mixed : kept);
                    }
    EXPECT_GT(mixed, 0);
    EXPECT_GT(kept, 0);
}

}  // namespace
