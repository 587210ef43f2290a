// Cells that became solid hand their water and dirt to the nearest open cells.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "WaterTestWorld.h"

namespace {

struct Spot {
    int x, y;
};

// Starts with its chunks active, so the tests can call displace() directly instead of going
// through a whole step.
struct SolidWorld : TestWorld {
    SolidWorld() { activateAll(); }
    // A solid cell holding water w (taken from the reservoir).
    void wetSolid(int x, int y, float w) {
        // The cell is filled first and made solid afterwards, which is the state displacement has
        // to resolve: water left in a cell that has just closed.
        put(x, y, w);
        solidCell(x, y);
    }
    // Every cell of the box made solid, but the open ones.
    void solidBox(int x0, int y0, int x1, int y1, const std::vector<Spot>& open) {
        // Both corners belong to the box. Cells outside it stay open, so a box must be wide enough
        // that the nearest open cells are the listed ones.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                bool keep = false;
                for (const Spot& o : open) keep = keep || (o.x == x && o.y == y);
                if (!keep) solidCell(x, y);
            }
    }
};

TEST(Displacement, SharesGoToTheOpenNeighbours) {
    // The expected shares follow the order of the open list. Three takers get 0.9 / 3 each, but
    // the last gets what is left after subtracting the others, so that rounding loses nothing. In
    // the third case the cell two to the right takes all while the diagonal ones get nothing. In
    // the last case the first four of five cells share, 0.9 / 4 = 0.225 each.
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
        // The residue holds what float rounding took from or added to the cells, so the balance
        // only closes when it is counted too.
        const double total = w.storeSum() + w.ca->roundingResidue;
        w.ca->displace();
        EXPECT_EQ(w.at(20, 20), 0.0f) << c.name;
        EXPECT_EQ(w.next(20, 20), 0.0f) << c.name;
        EXPECT_EQ(w.map.wetCellAt(20, 20), 0) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) {
            const Spot& o = c.open[k];
            EXPECT_FLOAT_EQ(w.at(o.x, o.y), c.expect[k]) << c.name << " " << k;
            // Displacement has to change both water grids alike; otherwise the later phases of a
            // tick would start from two different amounts.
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
    // With no taker in reach, the whole amount goes into a single drop, without being split or
    // rounded again.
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
        // Replaces the mark set by wetSolid(), so the two rounds differ in nothing but the kind of
        // solid cell.
        w.ca->solid[w.ca->cellIndex(20, 20)] = kind;
        // Cells 20/20, 20/19 and 19/20 lie in the same 16 x 16 chunk, so one DirtChunk with three
        // slots covers giver and takers.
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
            // The deposit of 0.25 is halved like the rest, but it is loosened on the way: 0.125
            // arrives as mud and the receiving cell's own deposit stays 0.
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
    // A drop is made for water. Dirt in a dry cell stays where it is until an open cell comes
    // within reach.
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
    // Drift counts outflow as positive, so the giving chunk books +0.5 on its right side and the
    // receiver -0.5 on its left. The flow below has no sign and is the same for both.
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
    // Taken after a first step, so that the comparison covers just the tick in which the tile
    // appears.
    const double total = w.storeSum();
    w.stone(3, 5);  // cells 24..31 x 40..47, full of water
    w.ca->step();
    for (int y = 40; y < 48; ++y)
        for (int x = 24; x < 32; ++x) EXPECT_EQ(w.at(x, y), 0.0f) << x << "," << y;
    EXPECT_NEAR(w.storeSum(), total, 1e-9);
}

// Found in stripes, the covered cells hand on in the order of one sweep: covered
// cells with water, dirt or both, ice, a walled-in block that makes drops, spread
// over chunk rows and stripes, give the same bytes with helpers as without.
TEST(Displacement, StripesHandOnInTheOrderOfOneSweep) {
    auto build = [](int helpers) {
        auto w = std::make_unique<TestWorld>(40, 8);
        WaterCA& ca = *w->ca;
        // One chunk per thread is enough to split the scan, so that even this small map is
        // searched in several stripes.
        ca.refreshStripes.chunksPerThread = 1;
        ca.setTickWorkers(helpers);
        // The fixed seed gives each build the same world. The number of helpers must not influence
        // how often rng is called, or the worlds would differ before displace() runs.
        std::mt19937 rng(7);
        for (int y = 0; y < ca.gridHeight; ++y)
            for (int x = 0; x < ca.gridWidth; ++x)
                if (rng() % 4 == 0) w->put(x, y, 0.25f + 0.01f * static_cast<float>(rng() % 50));
        // A block walled in beyond reach of any open cell: its water becomes drops.
        for (int y = 0; y < 30; ++y)
            for (int x = 100; x < 130; ++x) w->solidCell(x, y);
        // The chosen cells may be wet or dry, which mixes covered cells with water, with dirt,
        // with both and with neither. A cell can be drawn twice, and then the later kind stands.
        for (int k = 0; k < 400; ++k) {
            const int x = static_cast<int>(rng() % static_cast<unsigned>(ca.gridWidth));
            const int y = static_cast<int>(rng() % static_cast<unsigned>(ca.gridHeight));
            const unsigned kind = rng() % 4;
            if (kind == 0) {
                DirtChunk& d = ca.dirtChunkAt(x, y);
                d.kinds[Mud][DirtChunk::slot(x, y)] = 0.01f;
                d.deposit[DirtChunk::slot(x, y)] = 0.002f;
            }
            if (kind == 3) {
                ca.solid[ca.cellIndex(x, y)] = Map::CellIce;
                w->map.setSolidCell(x, y, Map::CellIce);
            } else {
                w->solidCell(x, y);
            }
        }
        for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
            ca.chunkState[c] = 1;
            ca.chunkWetSides[c] = 15;
            ca.chunkActive[c] = 1;
        }
        // The runs are derived from chunkActive, so they have to be rebuilt after the flags are
        // set and before the scan uses them.
        ca.buildActiveRuns();
        ca.displace();
        return w;
    };
    // Collects raw bytes, so that even a different order of float additions shows. Drops are added
    // field by field, because padding inside the struct has no defined content.
    auto bytes = [](const WaterCA& ca) {
        std::vector<unsigned char> out;
        auto add = [&out](const void* p, std::size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            out.insert(out.end(), b, b + n);
        };
        add(ca.water.data(), ca.water.size() * sizeof(float));
        add(ca.newWater.data(), ca.newWater.size() * sizeof(float));
        add(ca.chunkFlow.data(), ca.chunkFlow.size() * sizeof(float));
        add(ca.chunkDrift.data(), ca.chunkDrift.size() * sizeof(float));
        add(&ca.roundingResidue, sizeof ca.roundingResidue);
        for (const WaterDrop& d : ca.drops) {
            add(&d.x, sizeof d.x);
            add(&d.y, sizeof d.y);
            add(&d.water, sizeof d.water);
            add(d.dirt.amount, sizeof d.dirt.amount);
        }
        for (const auto& d : ca.chunkDirt)
            if (d) {
                for (const auto& plane : d->kinds) add(plane, sizeof plane);
                add(d->deposit, sizeof d->deposit);
            }
        return out;
    };
    const auto alone = build(0);
    // Makes sure that the walled-in block really produced drops; without them their order would go
    // unchecked.
    EXPECT_GT(alone->ca->drops.size(), 0u);
    const std::vector<unsigned char> expected = bytes(*alone->ca);
    for (int helpers : {1, 3, 7}) {
        const auto many = build(helpers);
        EXPECT_GT(many->ca->refreshStripes.count(), static_cast<std::size_t>(helpers)) << "the scan ran in parts";
        EXPECT_EQ(bytes(*many->ca), expected) << helpers << " helpers";
    }
}

}  // namespace
