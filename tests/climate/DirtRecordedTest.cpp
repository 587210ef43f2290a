// The dirt transport, the displacement of dirty cells, the dirt ecology and the
// dirt view keep their exact bits: seeded dirty worlds (sloshing water, dry dirt,
// deposits, ledges, stone dropped into the pool now and then, some with mud alone
// on one side) ticked for a while end in the saved state and the dirt view
// recorded when these passes were plain per-cell loops. A faster path that
// changes one bit of the books fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WaterTestWorld.h"

namespace {

std::uint64_t fnv(const void* data, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Recorded {
    unsigned seed;
    int tilesWide, tilesHigh, ticks;
    bool mudOnTheRight;   // the right half holds mud alone: no decay, nutrient or algae there
    std::uint64_t state;  // the saved state and the dirt ledger
    std::uint64_t view;   // the dirt view after the last tick
};

// A pool with dirt of every kind over the lower two thirds, dry dirt and
// deposits above it, stone ledges, and the chunks listed in random order.
std::unique_ptr<TestWorld> dirtyWorld(unsigned seed, int tw, int th, bool mudOnTheRight) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto world = std::make_unique<TestWorld>(tw, th);
    TestWorld& w = *world;
    for (int tx = 0; tx < tw; ++tx) w.map.setTile(tx, th - 1, tile::Stone, 0);
    for (int k = 0; k < tw * th / 10; ++k)
        w.map.setTile(static_cast<int>(rng() % tw), 2 + static_cast<int>(rng() % (th - 4)), tile::Stone, 0);
    w.map.refreshAll();
    WaterCA& ca = *w.ca;
    std::vector<int> chunks;
    for (int c = 0; c < ca.chunkCols * ca.chunkRows; ++c) chunks.push_back(c);
    std::shuffle(chunks.begin(), chunks.end(), rng);
    for (int c : chunks) ca.dirtChunkAt(16 * (c % ca.chunkCols), 16 * (c / ca.chunkCols));
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            const float r = u(rng);
            float v = 0.0f;
            if (y > ca.gridHeight / 3)
                v = r < 0.75f ? 0.6f + 0.6f * u(rng) : r < 0.85f ? 2.0f * u(rng) : r < 0.9f ? 0.00005f * u(rng) : 0.0f;
            else if (r < 0.04f)
                v = u(rng);
            if (v > 0.0f) w.put(x, y, v);
            if (u(rng) < 0.7f) {
                DirtChunk& d = ca.dirtChunkAt(x, y);
                const int s = DirtChunk::slot(x, y);
                for (int k = 0; k < DirtKinds; ++k)
                    if (u(rng) < 0.6f && (k == Mud || !mudOnTheRight || x < ca.gridWidth / 2))
                        d.kinds[k][s] = 0.01f * u(rng);
                if (u(rng) < 0.15f) d.deposit[s] = 0.003f * u(rng);
            }
        }
    // Some chunks hold no dirt at all.
    for (int k = 0; k < ca.chunkCols; ++k) {
        const int c = static_cast<int>(rng() % (ca.chunkCols * ca.chunkRows));
        ca.chunkDirt[static_cast<std::size_t>(c)].reset();
    }
    std::erase_if(ca.dirtChunkList, [&](std::int32_t c) { return !ca.chunkDirt[static_cast<std::size_t>(c)]; });
    w.activateAll();
    return world;
}

Recorded run(unsigned seed, int tw, int th, int ticks, bool mudOnTheRight) {
    auto w = dirtyWorld(seed, tw, th, mudOnTheRight);
    WaterCA& ca = *w->ca;
    std::mt19937 rng(seed * 7919u);
    for (int t = 0; t < ticks; ++t) {
        // Stone dropped into the dirty pool: its cells hand on their water and dirt.
        if (t % 9 == 4)
            for (int k = 0; k < 3; ++k)
                w->map.setTile(static_cast<int>(rng() % tw), th / 3 + static_cast<int>(rng() % (2 * th / 3 - 1)),
                               tile::Stone, 0);
        ca.step();
    }
    std::string blob;
    ca.saveState(blob);
    Recorded r{seed, tw, th, ticks, mudOnTheRight, 0, 0};
    r.state = fnv(blob.data(), blob.size());
    r.state = fnv(&ca.dirtLedger, sizeof ca.dirtLedger, r.state);
    ca.buildDirtView();
    std::vector<DirtViewItem> items;
    std::int32_t revision = 0;
    ca.copyDirtView(items, revision);
    const std::uint64_t n = items.size();
    r.view = fnv(&n, sizeof n);
    for (const DirtViewItem& i : items) {
        const std::uint8_t levels[5] = {i.mud, i.organic, i.deposit, i.dry, i.algae};
        r.view = fnv(&i.x, sizeof i.x, r.view);
        r.view = fnv(&i.y, sizeof i.y, r.view);
        r.view = fnv(levels, sizeof levels, r.view);
    }
    return r;
}

TEST(DirtRecorded, DirtyWorldsEndInTheRecordedBits) {
    if (WaterCA::dirtPassInterval() != 2) GTEST_SKIP() << "recorded with a pass every 2nd tick";
    const Recorded cases[] = {
        {11, 12, 8, 60, false, 0x05986b8184658997ull, 0xcdcf15ac057fb747ull},
        {12, 20, 10, 70, false, 0xbc9494d398a6b448ull, 0x5cc02f8545c3f67bull},
        {13, 9, 12, 90, false, 0x3215081aaee3f51dull, 0x99d14efe2df276ebull},
        {14, 16, 10, 80, true, 0x681c0f47b333988eull, 0x46b2c5335b98951full},
        {15, 11, 9, 100, true, 0x23ccdbd490c674a0ull, 0x8b39561c9a5fc054ull},
    };
    for (const Recorded& c : cases) {
        const Recorded got = run(c.seed, c.tilesWide, c.tilesHigh, c.ticks, c.mudOnTheRight);
        EXPECT_EQ(got.state, c.state) << "seed " << c.seed << std::hex << ": state 0x" << got.state;
        EXPECT_EQ(got.view, c.view) << "seed " << c.seed << std::hex << ": view 0x" << got.view;
    }
}

}  // namespace
