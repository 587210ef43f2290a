// The drops in flight moved in parts on the tick's workers: the same drops,
// hits, snow, books, wake-ups and weather draws as on one thread.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/Drops.h"

namespace {

// A basin of water under open air with stone ledges and snow on them, and
// drops of every kind: rain drifting off the sides, falling water, flakes over
// the snow, splashes, resting drops, drops beyond the grid.
std::unique_ptr<TestWorld> rainyWorld(int helpers) {
    // The world is sized in tiles of 8 cells, so tile row 29 begins at cell row 232, where the
    // water filled in below ends.
    auto w = std::make_unique<TestWorld>(40, 30);
    WaterCA& ca = *w->ca;
    for (int tx = 0; tx < 40; ++tx) w->stone(tx, 29);
    for (int tx = 5; tx < 35; tx += 6) w->stone(tx, 12);
    w->map.refreshAll();
    for (int y = 180; y < 232; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) w->put(x, y, 1.0f);
    for (int x = 0; x < ca.gridWidth; x += 3) {
        // Row 96 is the top of the ledges in tile row 12, so snow in row 95 rests on stone only
        // where this cell is solid.
        if (w->map.solidCellAt(x, 96) == 0) continue;
        ca.snowCover[95 * ca.gridWidth + x] += 0.3;
        // Takes the same amount out of the reservoir, so the snow placed by hand leaves the total
        // water as it was.
        ca.addToReservoir(-0.3);
    }
    w->activateAll();
    ca.setTickWorkers(helpers);

    // The fixed seed gives each call the same drops, so worlds built with different numbers of
    // helpers start out equal.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < 3000; ++k) {
        // Rows run from -20 to 220, so some drops start above the map and others inside the water
        // that begins at row 180.
        const double x = u(rng) * ca.gridWidth, y = -20.0 + u(rng) * 240.0;
        WaterDrop d = drops::makeDrop(x, y, 6.0 * u(rng) - 3.0, 2.0 + 2.0 * u(rng), 0.25);
        switch (k % 7) {
            case 0: d.falling = 1; break;
            case 1:
                d.snowflake = 1;
                d.vy = 0.3;
                break;
            case 2:
                d.splash = 1;
                d.counter = 3;
                break;
            case 3:
                d.resting = 1;
                d.counter = 190 + k % 20;
                break;
            case 4:
                // Taken by every 49th drop, so leaving the map, with its entries in the reservoir
                // and dirt books, is part of the comparison.
                if (k % 49 == 4) d.x = -5.0;  // beyond the grid
                break;
            default: break;
        }
        // Sums of 0.001 round differently when added in another order, so booking the dirt in a
        // different order can show up in the bytes.
        d.dirt.amount[0] = k % 5 == 0 ? 0.001 : 0.0;
        ca.drops.push_back(d);
    }
    return w;
}

// Everything a weather step changes, as bytes.
std::string state(const WaterCA& ca) {
    // Drops are added field by field, which keeps padding bytes, whose values are not defined,
    // from making equal drops look different. The hits go in as listed, so their order has to
    // match too.
    std::string s;
    auto add = [&s](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
    for (const WaterDrop& d : ca.drops) {
        add(&d.x, sizeof d.x);
        add(&d.y, sizeof d.y);
        add(&d.vx, sizeof d.vx);
        add(&d.vy, sizeof d.vy);
        add(&d.water, sizeof d.water);
        add(&d.counter, sizeof d.counter);
        const std::uint8_t flags[4] = {d.splash, d.falling, d.resting, d.snowflake};
        add(flags, sizeof flags);
        add(d.dirt.amount, sizeof d.dirt.amount);
    }
    for (const DropHit& h : ca.dropLists.hits) add(&h, sizeof h);
    for (const auto& [cell, amount] : ca.snowCover) {
        add(&cell, sizeof cell);
        add(&amount, sizeof amount);
    }
    const double reservoir = ca.reservoirAmount();
    add(&reservoir, sizeof reservoir);
    add(ca.dirtLedger.out, sizeof ca.dirtLedger.out);
    add(&ca.sky.rng, sizeof ca.sky.rng);
    add(ca.chunkState.data(), ca.chunkState.size());
    add(ca.chunkWetSides.data(), ca.chunkWetSides.size());
    return s;
}

TEST(DropsInParts, TheSameAsOneThread) {
    auto alone = rainyWorld(0);
    std::vector<std::string> expected;
    std::size_t hits = 0;
    const double snowBefore = [&] {
        double t = 0.0;
        for (const auto& [cell, amount] : alone->ca->snowCover) t += amount;
        return t;
    }();
    // Only the flight is compared: applyDropHits is never called here, so the hits are recorded
    // but not poured.
    for (int t = 0; t < 6; ++t) {
        alone->ca->updateWeather();
        hits += alone->ca->dropLists.hits.size();
        expected.push_back(state(*alone->ca));
    }
    double snowAfter = 0.0;
    for (const auto& [cell, amount] : alone->ca->snowCover) snowAfter += amount;
    // These two checks keep the comparison from passing on an idle world: drops must have hit
    // something and flakes must have settled.
    EXPECT_GT(hits, 100u);
    EXPECT_GT(snowAfter, snowBefore) << "flakes landed on the snow";
    for (int helpers : {1, 3}) {
        // Each helper count needs a fresh world, because the steps change it. It is compared after
        // every tick, so a failure names the first tick that differs.
        auto many = rainyWorld(helpers);
        for (int t = 0; t < 6; ++t) {
            many->ca->updateWeather();
            // Compared inside EXPECT_TRUE so that a failure prints the helper count and tick and
            // not two long byte strings.
            EXPECT_TRUE(state(*many->ca) == expected[static_cast<std::size_t>(t)]) << helpers << " helpers, tick " << t;
        }
    }
}

}  // namespace
