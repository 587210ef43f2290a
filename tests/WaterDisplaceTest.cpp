// Cells that became solid hand their water and dirt to the nearest open cells.
#include <gtest/gtest.h>

#include <vector>

#include "WaterTestWorld.h"

namespace {

struct Spot {
    int x, y;
};

struct SolidWorld : TestWorld {
    SolidWorld() { activateAll(); }
    // A solid cell holding water w (taken from the reservoir).
    void wetSolid(int x, int y, float w) {
        put(x, y, w);
        solidCell(x, y);
    }
    // Every cell of the box made solid, but the open ones.
    void solidBox(int x0, int y0, int x1, int y1, const std::vector<Spot>& open) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                bool keep = false;
                for (const Spot& o : open) keep = keep || (o.x == x && o.y == y);
                if (!keep) solidCell(x, y);
            }
    }
};

TEST(Displacement, SharesGoToTheOpenNeighbours) {
    const struct {
        const char* name;
        std::vector<Spot> open;
        std::vector<float> expect;
    } cases[] = {
        {"three direct neighbours", {{20, 19}, {19, 20}, {21, 20}},
         {static_cast<float>(0.9f / 3.0), static_cast<float>(0.9f / 3.0),
          0.9f - static_cast<float>(0.9f / 3.0) - static_cast<float>(0.9f / 3.0)}},
        {"one neighbour takes it all", {{20, 21}}, {0.9f}},
        {"only diagonals: ring 2", {{22, 20}, {19, 19}, {21, 21}}, {0.9f, 0.0f, 0.0f}},
        {"ring 2 stops at four", {{18, 18}, {19, 18}, {20, 18}, {21, 18}, {22, 18}},
         {0.225f, 0.225f, 0.225f, 0.225f, 0.0f}},
    };
    for (const auto& c : cases) {
        SolidWorld w;
        w.solidBox(10, 10, 30, 30, c.open);
        w.wetSolid(20, 20, 0.9f);
        const double total = w.storeSum() + w.ca->roundingResidue;
        w.ca->displace();
        EXPECT_EQ(w.at(20, 20), 0.0f) << c.name;
        EXPECT_EQ(w.next(20, 20), 0.0f) << c.name;
        EXPECT_EQ(w.map.wetCellAt(20, 20), 0) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) {
            const Spot& o = c.open[k];
            EXPECT_FLOAT_EQ(w.at(o.x, o.y), c.expect[k]) << c.name << " " << k;
            EXPECT_EQ(w.next(o.x, o.y), w.at(o.x, o.y)) << c.name;
        }
        EXPECT_TRUE(w.ca->drops.empty()) << c.name;
        EXPECT_NEAR(w.storeSum() + w.ca->roundingResidue, total, 1e-12) << c.name;
    }
}

TEST(Displacement, NoOpenCellWithin12MakesADrop) {
    SolidWorld w;
    w.solidBox(0, 0, 63, 63, {{45, 45}});  // 25 cells away
    w.wetSolid(20, 20, 0.6f);
    w.ca->displace();
    ASSERT_EQ(w.ca->drops.size(), 1u);
    EXPECT_EQ(w.ca->drops[0].water, static_cast<double>(0.6f));
    EXPECT_EQ(w.ca->drops[0].vy, 0.5);
    EXPECT_EQ(w.at(20, 20), 0.0f);
    EXPECT_EQ(w.at(45, 45), 0.0f);
}

TEST(Displacement, DirtGoesWithTheWaterButIceKeepsIt) {
    for (const std::uint8_t kind : {Map::CellCovered, Map::CellIce}) {
        SolidWorld w;
        w.solidBox(10, 10, 30, 30, {{20, 19}, {19, 20}});
        w.wetSolid(20, 20, 0.5f);
        w.ca->solid[w.ca->cellIndex(20, 20)] = kind;
        DirtChunk& d = w.ca->dirtChunkAt(20, 20);
        const int s = DirtChunk::slot(20, 20);
        d.kinds[Organic][s] = 0.5f;
        d.deposit[s] = 0.25f;
        w.ca->displace();
        const int up = DirtChunk::slot(20, 19), left = DirtChunk::slot(19, 20);
        EXPECT_EQ(w.at(20, 19), 0.25f);
        if (kind == Map::CellIce) {
            EXPECT_EQ(d.kinds[Organic][s], 0.5f);
            EXPECT_EQ(d.deposit[s], 0.25f);
        } else {
            EXPECT_EQ(d.kinds[Organic][s], 0.0f);
            EXPECT_EQ(d.deposit[s], 0.0f);
            EXPECT_EQ(d.kinds[Organic][up], 0.25f);  // half, then the rest
            EXPECT_EQ(d.kinds[Organic][left], 0.25f);
            EXPECT_EQ(d.kinds[Mud][up], 0.125f);  // the deposit arrives as mud
            EXPECT_EQ(d.deposit[up], 0.0f);
        }
    }
}

TEST(Displacement, DirtAloneStaysWithoutAnOpenCell) {
    SolidWorld w;
    w.solidBox(0, 0, 63, 63, {});
    DirtChunk& d = w.ca->dirtChunkAt(20, 20);
    d.kinds[Mud][DirtChunk::slot(20, 20)] = 0.5f;
    w.ca->displace();
    EXPECT_EQ(d.kinds[Mud][DirtChunk::slot(20, 20)], 0.5f);
    EXPECT_TRUE(w.ca->drops.empty());
}

TEST(Displacement, AcrossAChunkBorderTheDriftIsBooked) {
    SolidWorld w;
    w.solidBox(10, 10, 30, 30, {{16, 20}});  // the chunk to the right
    w.wetSolid(15, 20, 0.5f);
    w.ca->displace();
    const int c = w.ca->chunkOf(15, 20), n = w.ca->chunkOf(16, 20);
    EXPECT_EQ(w.ca->chunkDrift[static_cast<std::size_t>(c) * 4 + 3], 0.5f);   // right side
    EXPECT_EQ(w.ca->chunkDrift[static_cast<std::size_t>(n) * 4 + 2], -0.5f);  // its left side
    EXPECT_EQ(w.ca->chunkFlow[static_cast<std::size_t>(c)], 0.5f);
    EXPECT_EQ(w.ca->chunkFlow[static_cast<std::size_t>(n)], 0.5f);
}

TEST(Displacement, AStoneTilePlacedInAPool) {
    TestWorld w;
    for (int tx = 0; tx < 8; ++tx) w.stone(tx, 7);
    for (int y = 32; y < 56; ++y)
        for (int x = 8; x < 56; ++x) w.put(x, y, 1.0f);
    w.activateAll();
    w.ca->step();
    const double total = w.storeSum();
    w.stone(3, 5);  // cells 24..31 x 40..47, full of water
    w.ca->step();
    for (int y = 40; y < 48; ++y)
        for (int x = 24; x < 32; ++x) EXPECT_EQ(w.at(x, y), 0.0f) << x << "," << y;
    EXPECT_NEAR(w.storeSum(), total, 1e-9);
}

}  // namespace
