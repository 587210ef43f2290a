// The dirt transport with helpers: dust high over a pool falls several chunk rows
// in the columns either side of the stripes' edges, into water that carries it on
// sideways. The falls reach chunks the neighbouring stripe moves dirt into, so the
// two must keep their list order; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/DirtChunk.h"
#include "climate/DirtSchedule.h"

namespace {

std::vector<unsigned char> dirtAfter(int helpers) {
    TestWorld w(24, 24);
    WaterCA& ca = *w.ca;
    for (int tx = 0; tx < 24; ++tx) w.map.setTile(tx, 23, tile::Earth, 0);
    w.map.refreshAll();
    ca.climateStripes.chunksPerThread = 1;
    ca.dirtSchedule.chunksPerStripe = 1;
    ca.setTickWorkers(helpers);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // The dirt chunks made in random order: the list order runs across the stripes.
    std::vector<std::pair<int, int>> chunks;
    for (int cy = 0; cy < ca.chunkRows; ++cy)
        for (int cx = 0; cx < ca.chunkCols; ++cx) chunks.emplace_back(cx, cy);
    std::shuffle(chunks.begin(), chunks.end(), rng);
    for (const auto& [cx, cy] : chunks) ca.dirtChunkAt(16 * cx, 16 * cy);
    for (int y = 0; y < 8 * 23; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            DirtChunk& d = ca.dirtChunkAt(x, y);
            const int s = DirtChunk::slot(x, y);
            if (y < 112) {
                if (u(rng) < 0.3f) d.kinds[static_cast<int>(rng() % DirtKinds)][s] = 0.003f * u(rng);
                continue;
            }
            w.put(x, y, 0.8f + 0.5f * u(rng));  // uneven: it flows
            if (u(rng) < 0.3f) d.kinds[Mud][s] = 0.01f * u(rng);
        }
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
        ca.chunkState[c] = 1;
        ca.chunkWetSides[c] = 15;
    }
    std::size_t mostStripes = 0, edgeChunks = 0;
    for (int t = 0; t < 12; ++t) {
        ca.step();
        if (ca.dirtPassCounter == 0) {
            mostStripes = std::max(mostStripes, ca.dirtSchedule.stripes());
            edgeChunks += ca.dirtSchedule.edgeChunks();
        }
    }
    if (helpers > 0) {
        EXPECT_EQ(mostStripes, static_cast<std::size_t>(helpers + 1));
        EXPECT_GT(edgeChunks, 0u);
    }
    std::vector<unsigned char> bytes;
    auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (const auto& d : ca.chunkDirt)
        if (d) {
            add(d->kinds, sizeof d->kinds);
            add(d->deposit, sizeof d->deposit);
        }
    add(ca.dirtLedger.rounding, sizeof ca.dirtLedger.rounding);
    return bytes;
}

TEST(DirtThreads, FallsBesideStripeEdgesGiveTheSameBytes) {
    const std::vector<unsigned char> alone = dirtAfter(0);
    for (int helpers : {1, 3, 7}) EXPECT_TRUE(dirtAfter(helpers) == alone) << helpers << " helpers";
}

// Nutrient diffusing through a pool whose dirt chunks lie in random list order,
// with every third chunk missing: chunks on either side of a stripe edge trade
// into the same chunks and make the missing ones, so the list order must hold
// across the stripes, for the nutrient, the chunks made and the rounding.
struct DiffusionBytes {
    std::vector<unsigned char> bytes;
    std::vector<std::int32_t> list;
    std::size_t made = 0, edgeChunks = 0;
};

DiffusionBytes diffusionAfter(int helpers) {
    TestWorld w(24, 12);
    WaterCA& ca = *w.ca;
    ca.dirtSchedule.chunksPerStripe = 1;
    ca.setTickWorkers(helpers);
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) w.put(x, y, 0.3f + u(rng));
    std::vector<std::int32_t> chunks;
    for (std::int32_t c = 0; c < ca.chunkCols * ca.chunkRows; ++c)
        if (c % 3 != 1) chunks.push_back(c);
    std::shuffle(chunks.begin(), chunks.end(), rng);
    for (const std::int32_t c : chunks) {
        DirtChunk& d = ca.dirtChunkAt(16 * (c % ca.chunkCols), 16 * (c / ca.chunkCols));
        for (float& v : d.kinds[Nutrient])
            if (u(rng) < 0.2f) v = 0.01f * u(rng);
    }
    DiffusionBytes out;
    const std::size_t before = ca.dirtChunkList.size();
    for (int k = 0; k < 4; ++k) {
        ca.diffuseNutrient(0.25);
        out.edgeChunks += ca.dirtSchedule.edgeChunks();
    }
    out.made = ca.dirtChunkList.size() - before;
    out.list = ca.dirtChunkList;
    for (const auto& d : ca.chunkDirt)
        if (d) out.bytes.insert(out.bytes.end(), reinterpret_cast<const unsigned char*>(d->kinds[Nutrient]),
                                reinterpret_cast<const unsigned char*>(d->kinds[Nutrient] + 256));
    const auto* r = reinterpret_cast<const unsigned char*>(&ca.dirtLedger.rounding[Nutrient]);
    out.bytes.insert(out.bytes.end(), r, r + sizeof(double));
    return out;
}

TEST(DirtThreads, NutrientDiffusionOnStripesGivesTheSameBytes) {
    const DiffusionBytes alone = diffusionAfter(0);
    EXPECT_GT(alone.made, 0u) << "the trades made missing chunks";
    for (int helpers : {1, 3, 7}) {
        const DiffusionBytes d = diffusionAfter(helpers);
        EXPECT_GT(d.edgeChunks, 0u) << helpers << " helpers";
        EXPECT_EQ(d.list, alone.list) << helpers << " helpers";
        EXPECT_TRUE(d.bytes == alone.bytes) << helpers << " helpers";
    }
}

// The ecology step in parts: algae, nutrient and organic matter in a lake and
// on the dry earth beside it, where the decay feeds the earth tiles that
// chunks of several parts share.
struct EcologyBytes {
    std::vector<unsigned char> bytes;
    double earth = 0.0;
};

EcologyBytes ecologyAfter(int helpers) {
    TestWorld w(24, 24);
    WaterCA& ca = *w.ca;
    for (int tx = 0; tx < 24; ++tx)
        for (int ty = tx < 12 ? 20 : 14; ty < 24; ++ty) w.map.setTile(tx, ty, tile::Earth, 0);
    w.map.refreshAll();
    ca.setTickWorkers(helpers);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int y = 8 * 6; y < 8 * 20; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            DirtChunk& d = ca.dirtChunkAt(x, y);
            const int s = DirtChunk::slot(x, y);
            if (x < 8 * 12 && y >= 8 * 12) w.put(x, y, 1.0f);
            if (u(rng) < 0.5f) d.kinds[Organic][s] = 0.01f * u(rng);
            if (u(rng) < 0.5f) d.kinds[Nutrient][s] = 0.01f * u(rng);
            if (u(rng) < 0.3f) d.kinds[Algae][s] = 0.01f * u(rng);
        }
    for (int t = 0; t < 30; ++t) ca.step();
    EcologyBytes out;
    auto add = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        out.bytes.insert(out.bytes.end(), b, b + n);
    };
    for (const auto& d : ca.chunkDirt)
        if (d) add(d->kinds, sizeof d->kinds);
    add(&ca.dirtLedger, sizeof ca.dirtLedger);
    add(ca.earthNutrient.data(), ca.earthNutrient.size() * sizeof(double));
    for (const auto& [chunk, level] : ca.oxygenMap) {
        add(&chunk, sizeof chunk);
        add(&level, sizeof level);
    }
    for (double e : ca.earthNutrient) out.earth += e;
    return out;
}

TEST(DirtThreads, EcologyInPartsGivesTheSameBytes) {
    const EcologyBytes alone = ecologyAfter(0);
    EXPECT_GT(alone.earth, 0.0) << "the decay on dry earth fed the earth";
    for (int helpers : {1, 3, 7}) EXPECT_TRUE(ecologyAfter(helpers).bytes == alone.bytes) << helpers << " helpers";
}

// Two stripes over chunk columns that hold chunks in stretches. The even cut
// falls inside a stretch; a gap of empty columns within a quarter of a stripe's
// chunks takes the edge, and then no chunk waits for the other stripe. Without
// a gap near enough the edge stays where the count puts it.
TEST(DirtSchedule, EdgesMoveIntoNearbyGaps) {
    struct Case {
        const char* name;
        std::vector<int> perColumn;  // chunks (rows 0, 1, ...) in each column
        bool gapTaken;
    };
    const std::vector<int> three(22, 3);
    std::vector<int> gapNear = three, gapFar = three;
    gapNear[8] = gapNear[9] = 0;  // 24 chunks left of it, the even cut at 30
    gapFar[2] = gapFar[3] = 0;    // 6 chunks left of it: too far
    const Case cases[] = {
        {"a gap near the cut", gapNear, true},
        {"a gap too far from the cut", gapFar, false},
        {"no gap", three, false},
    };
    for (const Case& c : cases) {
        const int cols = static_cast<int>(c.perColumn.size());
        std::vector<std::int32_t> list;  // row by row, as chunks get their dirt across a map
        for (int cy = 0; cy < 3; ++cy)
            for (int cx = 0; cx < cols; ++cx)
                if (cy < c.perColumn[static_cast<std::size_t>(cx)]) list.push_back(cy * cols + cx);
        dirt::Schedule schedule;
        schedule.chunksPerStripe = 1;
        water::Stripes stripes;
        schedule.plan(list, list.size(), cols, stripes, 2);
        ASSERT_EQ(schedule.stripes(), 2u) << c.name;
        EXPECT_EQ(schedule.tasks(0).size() + schedule.tasks(1).size(), list.size()) << c.name;
        const bool inGap = stripes[1].c0 >= 8 && stripes[1].c0 <= 10 && c.perColumn[8] == 0;
        EXPECT_EQ(inGap, c.gapTaken) << c.name << ": edge at column " << stripes[1].c0;
        if (c.gapTaken)
            EXPECT_EQ(schedule.edgeChunks(), 0u) << c.name;
        else
            EXPECT_GT(schedule.edgeChunks(), 0u) << c.name;
    }
}

}  // namespace
