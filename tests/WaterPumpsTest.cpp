#include <gtest/gtest.h>

#include <vector>

#include "WaterTestWorld.h"
#include "WaterTunables.h"

namespace {

constexpr int H = tile::HoseFirst;  // the piece is derived from the neighbours

// A world with pumps and hoses laid as a player would lay them, every chunk
// active, the pump list traced.
struct PumpWorld : TestWorld {
    PumpWorld(int tilesWide, int tilesHigh, std::vector<TilePos> pumps, std::vector<TilePos> hoses)
        : TestWorld(tilesWide, tilesHigh) {
        for (const TilePos& p : pumps) map.placeTile(p.x, p.y, tile::Pump, 0);
        for (const TilePos& h : hoses) map.placeTile(h.x, h.y, H, 0);
        ca->syncWithMap();
        activateAll();
    }
    // The pump in tile (2, 4) with a hose of `pieces` tiles to its right.
    static PumpWorld straight(int pieces) {
        std::vector<TilePos> hoses;
        for (int k = 0; k < pieces; ++k) hoses.push_back({3 + k, 4});
        return PumpWorld(8, 8, {{2, 4}}, hoses);
    }
    void fillTile(int tx, int ty, float w) {
        for (int y = 8 * ty; y < 8 * ty + 8; ++y)
            for (int x = 8 * tx; x < 8 * tx + 8; ++x) put(x, y, w);
    }
    // A packet in the hose of the pump at (px, py), taken from the reservoir.
    void packet(int px, int py, double water, int endIndex, int countdown) {
        HoseSegment s;
        s.water = water;
        s.endIndex = endIndex;
        s.countdown = countdown;
        ca->pumpMap[{px, py}].push_back(s);
        ca->addToReservoir(-water);
    }
    const std::deque<HoseSegment>& queue(int px, int py) { return ca->pumpMap[{px, py}]; }
};

TEST(WaterHoseGeometry, OutletCellsAndLiftFactors) {
    const struct {
        int side;
        int xs[2], ys[2];
    } outlets[] = {
        {hose::Right, {47, 47}, {19, 20}},
        {hose::Left, {40, 40}, {19, 20}},
        {hose::Up, {43, 44}, {16, 16}},
        {hose::Down, {43, 44}, {23, 23}},
    };
    for (const auto& c : outlets) {
        int xs[2], ys[2];
        WaterCA::hoseEndCell(HoseEnd{5, 2, c.side, 1}, xs, ys);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(xs[k], c.xs[k]) << "side " << c.side;
            EXPECT_EQ(ys[k], c.ys[k]) << "side " << c.side;
        }
    }

    const struct {
        int endY;
        double factor;
    } lifts[] = {{20, 1.0}, {24, 1.0}, {12, 0.5}, {16, 0.75}, {4, 0.0}, {1, 0.0}};
    PumpSite site;
    site.y = 20;
    for (const auto& c : lifts)
        EXPECT_EQ(WaterCA::liftFactor(site, HoseEnd{0, c.endY, hose::Left, 1}), c.factor) << "end row " << c.endY;
}

TEST(WaterPumping, DrawsTheRateInProportionAndDeliversAfterTwiceTheDistance) {
    const struct {
        const char* name;
        float even, odd;  // water of the tile's cells in a checkerboard
    } cases[] = {
        {"a full tile", 1.0f, 1.0f},
        {"a half-full checkerboard", 1.0f, 0.5f},
    };
    for (const auto& c : cases) {
        PumpWorld w = PumpWorld::straight(2);
        ASSERT_EQ(w.ca->pumpList.at(0).ends, (std::vector<HoseEnd>{{5, 4, hose::Left, 2}})) << c.name;
        for (int y = 32; y < 40; ++y)
            for (int x = 16; x < 24; ++x) w.put(x, y, (x + y) % 2 ? c.odd : c.even);
        const double baseline = w.storeSum();
        const double available = 32.0 * c.even + 32.0 * c.odd;

        w.ca->updateHoses();
        ASSERT_EQ(w.queue(2, 4).size(), 1u) << c.name;
        const HoseSegment& s = w.queue(2, 4).front();
        EXPECT_EQ(s.endIndex, 0) << c.name;
        EXPECT_EQ(s.countdown, 4) << c.name;
        EXPECT_EQ(s.temperature, -1000.0f) << c.name;
        double drawn = 0.0;
        for (int y = 32; y < 40; ++y) {
            for (int x = 16; x < 24; ++x) {
                const float was = (x + y) % 2 ? c.odd : c.even;
                const float expect = was - static_cast<float>(0.5 / available * was);
                EXPECT_EQ(w.at(x, y), expect) << c.name << " at " << x << "," << y;
                EXPECT_EQ(w.next(x, y), expect) << c.name;
                drawn += static_cast<double>(was) - static_cast<double>(expect);
            }
        }
        EXPECT_EQ(s.water, drawn) << c.name;  // the packet holds exactly what the cells gave
        EXPECT_NEAR(s.water, 0.5, 2e-6) << c.name;
        EXPECT_NEAR(w.storeSum(), baseline, 1e-9) << c.name;

        // The first packet reaches the outlet (40, 35) on the fourth step after it left.
        for (int t = 1; t <= 4; ++t) {
            EXPECT_EQ(w.at(40, 35), 0.0f) << c.name << " before step " << t;
            w.ca->updateHoses();
        }
        EXPECT_EQ(w.at(40, 35), static_cast<float>(drawn / 2)) << c.name;
        EXPECT_FLOAT_EQ(w.at(40, 36), static_cast<float>(drawn / 2)) << c.name;
        EXPECT_EQ(w.map.wetCellAt(40, 35), 1) << c.name;
        EXPECT_NEAR(w.storeSum(), baseline, 1e-9) << c.name;
    }
}

TEST(WaterPumping, LiftSharesTheWaterOverTheEnds) {
    // The pump at (1, 18); a hose to an end at its level and one going up to an
    // end `high` tiles above it.
    const struct {
        const char* name;
        int high;
        std::vector<std::pair<int, double>> packets;  // end index, water
    } cases[] = {
        {"level and 8 up share 0.375 as 1 : 0.5", 8, {{0, 0.25}, {1, 0.125}}},
        {"an end 16 up gets nothing", 16, {{0, 0.25}}},
    };
    for (const auto& c : cases) {
        std::vector<TilePos> hoses{{2, 18}, {3, 18}};
        for (int y = 17; y > 18 - c.high; --y) hoses.push_back({2, y});
        PumpWorld w(8, 20, {{1, 18}}, hoses);
        const auto& ends = w.ca->pumpList.at(0).ends;
        ASSERT_EQ(ends.size(), 2u) << c.name;
        EXPECT_EQ(ends[0].y, 18) << c.name;
        EXPECT_EQ(ends[1].y, 18 - c.high) << c.name;
        w.fillTile(1, 18, 1.0f);
        const double baseline = w.storeSum();

        w.ca->updateHoses();
        const auto& q = w.queue(1, 18);
        ASSERT_EQ(q.size(), c.packets.size()) << c.name;
        for (std::size_t k = 0; k < q.size(); ++k) {
            EXPECT_EQ(q[k].endIndex, c.packets[k].first) << c.name;
            EXPECT_NEAR(q[k].water, c.packets[k].second, 1e-12) << c.name;
            EXPECT_EQ(q[k].countdown, 2 * ends[static_cast<std::size_t>(q[k].endIndex)].distance) << c.name;
        }
        EXPECT_NEAR(w.storeSum(), baseline, 1e-9) << c.name;
    }

    // The only end 16 tiles up: the pump draws nothing at all.
    std::vector<TilePos> hoses;
    for (int y = 17; y >= 3; --y) hoses.push_back({1, y});
    PumpWorld w(8, 20, {{1, 18}}, hoses);
    ASSERT_EQ(w.ca->pumpList.at(0).ends, (std::vector<HoseEnd>{{1, 2, hose::Down, 15}}));
    w.fillTile(1, 18, 1.0f);
    w.ca->updateHoses();
    EXPECT_TRUE(w.queue(1, 18).empty());
    EXPECT_EQ(w.at(8, 144), 1.0f);
}

TEST(WaterPumping, AFullHoseStopsThePumpUntilWaterPoursOut) {
    PumpWorld w = PumpWorld::straight(3);
    w.fillTile(2, 4, 1.0f);
    w.packet(2, 4, 3.0, 0, 6);
    const double baseline = w.storeSum();

    w.ca->updateHoses();
    ASSERT_EQ(w.queue(2, 4).size(), 1u);
    EXPECT_EQ(w.queue(2, 4).front().countdown, 5);
    EXPECT_EQ(w.at(16, 32), 1.0f);

    // It arrives: two empty outlet cells take 1.0 each, 1.0 stays, so the pump
    // may fill the hose again up to the room that freed.
    w.ca->pumpMap[{2, 4}].front().countdown = 1;
    w.ca->updateHoses();
    ASSERT_EQ(w.queue(2, 4).size(), 2u);
    EXPECT_EQ(w.queue(2, 4)[0].water, 1.0);
    EXPECT_NEAR(w.queue(2, 4)[1].water, 0.5, 1e-12);
    EXPECT_EQ(w.at(48, 35), 1.0f);
    EXPECT_EQ(w.at(48, 36), 1.0f);
    EXPECT_NEAR(w.ca->pumpFlow, 0.02 * 2.0, 1e-15);
    EXPECT_NEAR(w.storeSum(), baseline, 1e-9);
}

TEST(WaterPouring, APacketSplitsOverTheOutletCells) {
    constexpr int X = 40, Y0 = 35, Y1 = 36;  // outlets of the end at (5, 4)
    const float nineTenths = 0.9f;
    const double toTop = 1.0 - static_cast<double>(nineTenths);  // what 0.9f takes up to 1.0f
    const struct {
        const char* name;
        double packet;
        float first, second;
        bool firstBlocked, secondBlocked, inactive;
        float expectFirst, expectSecond;
        double kept;  // 0: the packet is spent and removed
    } cases[] = {
        {"two empty cells take half each", 0.8, 0, 0, false, false, false, 0.4f, 0.4f, 0.0},
        {"full and 0.9: the second fills, the rest stays", 0.8, 1.0f, nineTenths, false, false, false, 1.0f, 1.0f,
         0.8 - toTop},
        {"a solid first cell passes it all on", 0.8, 0, 0, true, false, false, 0, 0.8f, 0.0},
        {"a solid second cell: the first takes both halves", 0.8, 0, 0, false, true, false, 0.8f, 0, 0.0},
        {"the first cell tops up when the second is nearly full", 0.8, 0, 0.7f, false, false, false, 0.5f, 1.0f,
         0.0},
        {"compressed cells take nothing", 0.8, 1.5f, 1.2f, false, false, false, 1.5f, 1.2f, 0.8},
        {"an inactive chunk waits", 0.8, 0, 0, false, false, true, 0, 0, 0.8},
        {"both blocked waits", 0.8, 0, 0, true, true, false, 0, 0, 0.8},
    };
    for (const auto& c : cases) {
        PumpWorld w = PumpWorld::straight(2);
        w.put(X, Y0, c.first);
        w.put(X, Y1, c.second);
        if (c.firstBlocked) w.solidCell(X, Y0);
        if (c.secondBlocked) w.solidCell(X, Y1);
        if (c.inactive) w.ca->chunkActive[w.ca->chunkOf(X, Y0)] = 0;
        w.packet(2, 4, c.packet, 0, 1);
        const double baseline = w.storeSum();

        w.ca->updateHoses();
        EXPECT_FLOAT_EQ(w.at(X, Y0), c.expectFirst) << c.name;
        EXPECT_FLOAT_EQ(w.at(X, Y1), c.expectSecond) << c.name;
        EXPECT_EQ(w.next(X, Y0), w.at(X, Y0)) << c.name;
        EXPECT_EQ(w.next(X, Y1), w.at(X, Y1)) << c.name;
        if (c.kept == 0.0) {
            EXPECT_TRUE(w.queue(2, 4).empty()) << c.name;
        } else {
            ASSERT_EQ(w.queue(2, 4).size(), 1u) << c.name;
            EXPECT_NEAR(w.queue(2, 4).front().water, c.kept, 1e-12) << c.name;
            EXPECT_EQ(w.queue(2, 4).front().countdown, 0) << c.name;
        }
        EXPECT_NEAR(w.ca->pumpFlow, 0.02 * (c.packet - c.kept), 1e-9) << c.name;
        EXPECT_NEAR(w.storeSum(), baseline, 1e-12) << c.name;
    }
}

TEST(WaterPouring, PacketsCarryTheTemperatureOfTheDrawnWater) {
    PumpWorld w = PumpWorld::straight(1);
    w.fillTile(2, 4, 1.0f);
    // Half the tile at 10 degrees, a quarter at 20, the rest without a value.
    for (int y = 32; y < 40; ++y)
        for (int x = 16; x < 24; ++x) {
            const float t = y < 36 ? 10.0f : x < 20 ? 20.0f : -1000.0f;
            w.ca->tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = t;
        }
    w.ca->updateHoses();
    ASSERT_EQ(w.queue(2, 4).size(), 1u);
    EXPECT_FLOAT_EQ(w.queue(2, 4).front().temperature, (2 * 10.0f + 20.0f) / 3);
    // It pours into empty outlets, which take it on.
    w.ca->updateHoses();
    w.ca->updateHoses();
    EXPECT_GT(w.at(32, 35), 0.0f);
    EXPECT_FLOAT_EQ(w.ca->tempChunkAt(32, 35).temperature[TempChunk::slot(32, 35)], (2 * 10.0f + 20.0f) / 3);
}

TEST(WaterPumping, WakesThePumpAndTheOutletsOfArrivingPackets) {
    PumpWorld w = PumpWorld::straight(2);
    for (auto& s : w.ca->chunkState) s = 2;  // asleep
    w.put(20, 33, 0.5f);
    w.packet(2, 4, 0.4, 0, 2);  // pours the tick after next: no wake yet
    w.ca->updatePumps();
    EXPECT_EQ(w.ca->chunkState[w.ca->chunkOf(16, 32)], 1);
    EXPECT_EQ(w.ca->chunkState[w.ca->chunkOf(40, 35)], 2);
    w.ca->pumpMap[{2, 4}].front().countdown = 1;
    w.ca->updatePumps();
    EXPECT_EQ(w.ca->chunkState[w.ca->chunkOf(40, 35)], 1);
    EXPECT_EQ(w.ca->chunkWetSides[w.ca->chunkOf(40, 35)], 15);
}

TEST(WaterPumping, RemovingThePumpReturnsItsHoseWaterInTheSameTick) {
    PumpWorld w = PumpWorld::straight(3);
    w.fillTile(2, 4, 1.0f);
    const double baseline = w.storeSum();
    for (int t = 0; t < 3; ++t) w.ca->step();
    ASSERT_GT(w.ca->hoseWater(), 1.0);
    const double reservoir = w.ca->reservoirAmount();
    const double inHose = w.ca->hoseWater();

    w.map.setTile(2, 4, 0, 0);
    w.ca->step();
    EXPECT_TRUE(w.ca->pumpList.empty());
    EXPECT_TRUE(w.ca->pumpMap.empty());
    EXPECT_EQ(w.ca->hoseWater(), 0.0);
    EXPECT_NEAR(w.ca->reservoirAmount(), reservoir + inHose, 1e-6);
    EXPECT_NEAR(w.storeSum(), baseline, 1e-9);
}

TEST(WaterHoseView, RepublishedOnlyWhenItChanges) {
    PumpWorld w = PumpWorld::straight(2);
    std::vector<HoseViewEntry> view;
    std::int32_t revision = 0;
    auto published = [&] { return w.ca->copyHoseView(view, revision); };
    auto water = [&] {
        std::vector<int> flags;
        for (const HoseViewEntry& e : view) flags.push_back(e.hasWater);
        return flags;
    };

    w.ca->updateHoses();  // the traced sites are new
    ASSERT_TRUE(published());
    ASSERT_EQ(view.size(), 2u);
    EXPECT_EQ(view[0].piece, (HosePiece{3, 4, 1, hose::Left, hose::Left | hose::Right}));
    EXPECT_EQ(water(), (std::vector<int>{0, 0}));
    w.ca->updateHoses();
    EXPECT_FALSE(published());

    w.fillTile(2, 4, 1.0f);
    w.ca->updateHoses();  // the hose fills for the first time
    ASSERT_TRUE(published());
    EXPECT_EQ(water(), (std::vector<int>{1, 1}));
    w.ca->updateHoses();
    EXPECT_FALSE(published());

    w.map.setTile(0, 0, tile::Stone, 0);  // any change rebuilds the sites
    w.ca->syncWithMap();
    w.ca->updateHoses();
    EXPECT_TRUE(published());

    w.fillTile(2, 4, 0.0f);
    for (int t = 0; t < 12; ++t) w.ca->updateHoses();
    ASSERT_TRUE(w.queue(2, 4).empty());
    EXPECT_TRUE(published());
    EXPECT_EQ(water(), (std::vector<int>{0, 0}));
}

TEST(WaterHoseView, SharedPiecesMergeAcrossPumps) {
    // Two pumps joined by one hose: every piece is shown once, wet when either
    // pump's hose holds water, with the way in of the nearer pump (the first on a tie).
    PumpWorld w(8, 8, {{1, 4}, {5, 4}}, {{2, 4}, {3, 4}, {4, 4}});
    ASSERT_EQ(w.ca->pumpList.size(), 2u);
    ASSERT_EQ(w.ca->pumpList[0].x, 1);
    w.packet(5, 4, 0.5, 0, 0);  // no open end: it waits in the hose
    w.ca->updateHoses();

    std::vector<HoseViewEntry> view;
    std::int32_t revision = 0;
    ASSERT_TRUE(w.ca->copyHoseView(view, revision));
    const int mask = hose::Left | hose::Right;
    const std::vector<HosePiece> expect{
        {2, 4, 1, hose::Left, mask}, {3, 4, 2, hose::Left, mask}, {4, 4, 1, hose::Right, mask}};
    ASSERT_EQ(view.size(), expect.size());
    for (std::size_t k = 0; k < view.size(); ++k) {
        EXPECT_EQ(view[k].piece, expect[k]) << k;
        EXPECT_EQ(view[k].hasWater, 1) << k;
    }
    EXPECT_EQ(w.queue(5, 4).size(), 1u);
}

TEST(WaterPumping, RingThroughTheHoseKeepsTheBooks) {
    // A stone basin holding a pond; the pump at its bottom lifts water through a
    // hose that leaves the pond and pours back into it from above.
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    for (int ty = 1; ty <= 5; ++ty) {
        w.stone(1, ty);
        w.stone(6, ty);
    }
    w.map.placeTile(2, 5, tile::Pump, 0);
    for (const TilePos& h : {TilePos{2, 4}, {2, 3}, {2, 2}, {3, 2}, {4, 2}}) w.map.placeTile(h.x, h.y, H, 0);
    for (int y = 36; y < 48; ++y)
        for (int x = 16; x < 48; ++x) w.put(x, y, 1.0f);
    w.activateAll();
    const double baseline = w.storeSum();

    double maxInHose = 0.0;
    for (int t = 0; t < 800; ++t) {
        w.ca->step();
        maxInHose = std::max(maxInHose, w.ca->hoseWater());
        if (t % 50 == 0) {
            ASSERT_NEAR(w.storeSum(), baseline, 1e-9) << "tick " << t;
        }
    }
    ASSERT_EQ(w.ca->pumpList.size(), 1u);
    EXPECT_EQ(w.ca->pumpList[0].ends, (std::vector<HoseEnd>{{5, 2, hose::Left, 5}}));
    EXPECT_GT(maxInHose, 1.0);
    // Pouring steadily at the lifted rate, 0.5 x 13/16 per tick.
    EXPECT_NEAR(w.ca->pumpFlow, 0.40625, 0.05);
    EXPECT_NEAR(w.storeSum(), baseline, 1e-9);
    WaterStats s;
    w.ca->waterStatistics(&s);
    // Nothing lost but the rounding; what pours from above falls through the air.
    EXPECT_NEAR(s.cellWater + s.hoseWater + s.dropWater, 384.0, 1e-3);
}

}  // namespace
