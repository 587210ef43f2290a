// Oxygen per chunk (budget, fish, aeration, mixing, the sparse map) and plankton
// regrowth paid with nutrient.
#include <gtest/gtest.h>

#include <cmath>

#include "climate/EcologyWorld.h"
#include "climate/Oxygen.h"

namespace {

using namespace ecotest;

// Chunk indices run row by row, so with four chunks to a row, row 1 and column 1 give 1 * 4 + 1 =
// 5.
constexpr std::int32_t Pool = 5;  // chunk (1, 1): cells 16..31 across and down

// Full cells in rows y0 .. y0 + rows - 1 of columns x0 .. x1 - 1; the row above is
// left open (0), covered (1) or ice (2).
void pool(EcologyWorld& w, int x0, int x1, int y0, int rows, std::uint8_t lid) {
    for (int y = y0; y < y0 + rows; ++y)
        for (int x = x0; x < x1; ++x) w.put(x, y, 1.0f);
    if (lid == 0) return;
    // The lid takes row y0 - 1, so y0 has to be at least 1 here. With that row closed there is no
    // aeration, and a test sees the other terms of the oxygen step alone.
    for (int x = x0; x < x1; ++x) w.map.setSolidCell(x, y0 - 1, lid);
}

TEST(Oxygen, TheSurfaceAeratesByItsShareOfTheWater) {
    const struct {
        const char* name;
        std::uint8_t lid;
        double lapse;
    } cases[] = {
        {"open water", 0, 1.0},
        {"open water at time-lapse 1000", 0, 1000.0},
        {"under ice", Map::CellIce, 1000.0},
        {"under stone", Map::CellCovered, 1000.0},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(c.lapse);
        pool(w, 16, 32, 28, 4, c.lid);  // W = 64, 16 surface cells when open
        w.ca->oxygenMap[Pool] = 0.5;
        w.ecologyTick();  // no dirt: the oxygen step alone
        // Aeration closes the share r of the gap to saturation. Here 16 surface cells over 64 of
        // water give r = 2.5 * dt. The cap of 1 keeps a long step from overshooting 1.0. Under a
        // lid r is 0 and the level stays at 0.5.
        const double r = c.lid == 0 ? std::min(1.0, 16.0 * w.dt() * 10.0 / 64.0) : 0.0;
        EXPECT_DOUBLE_EQ(w.ca->oxygenAt(20, 30), 0.5 + r * 0.5) << c.name;
        EXPECT_EQ(w.ca->oxygenAt(60, 60), 1.0) << c.name << ": a chunk without an entry";
    }
}

// One animal breathes in 16 full cells that hold 0.16 of oxygen together at 20 degrees. A size of
// 0.9 uses 0.9 * 0.05 / 12 = 0.00375 in the step, which lowers the level by 0.0234375 to
// 0.9765625.
TEST(Oxygen, FishBreatheBySpeciesSizeAndAge) {
    auto fish = [](int species, double age) {
        Animal a;
        a.kind = 1;
        a.species = species;
        a.age = age;
        a.x = 20.5;
        a.y = 31.5;
        return a;
    };
    Animal dead = fish(4, 300000.0);
    dead.dead = 1;
    Animal bird = fish(4, 300000.0);
    bird.kind = 0;
    Animal away = fish(4, 300000.0);
    // This lies left of the grid, although a plain cast to int would turn -0.5 into column 0.
    away.x = -0.5;
    // A half-grown fish breathes 0.1 + 0.9 * 0.5 = 0.55 of its species' size, so the young pike
    // counts as 0.495. An index outside the species table still has to yield a size: 9 is expected
    // to breathe as species 4 does, and -1 gets 0.3.
    const struct {
        const char* name;
        Animal animal;
        double size;
    } cases[] = {
        {"a grown pike", fish(4, 300000.0), 0.9},
        {"a young pike", fish(4, 120000.0), 0.9 * (0.1 + 0.9 * 0.5)},
        {"a grown carp", fish(2, 240000.0), 0.75},
        {"a species beyond the table", fish(9, 300000.0), 0.9},
        {"a negative species", fish(-1, 300000.0), 0.3},
        {"a dead fish", dead, 0.0},
        {"a bird", bird, 0.0},
        {"a fish off the grid", away, 0.0},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        pool(w, 16, 32, 31, 1, Map::CellCovered);  // 16 full cells, no surface
        w.waterTemperature(Pool, 20.0f);
        w.ca->animalPopulation.animals.push_back(c.animal);
        const double dt = 1.0 / 12.0;
        w.ca->oxygenTick(dt);
        EXPECT_NEAR(w.ca->oxygenAt(20, 31), 1.0 - c.size * 0.05 * dt / 0.16, 1e-15) << c.name;
        // A level of 1.0 reads the same with or without an entry, so the map itself is checked to
        // show that nothing was stored.
        if (c.size == 0.0) {
            EXPECT_TRUE(w.ca->oxygenMap.empty()) << c.name;
        }
    }
}

TEST(Oxygen, TheBudgetCountsAgainstTheWatersCapacity) {
    // Decay of 0.01 in 16 full cells without surface: 0.0625 at 20 degrees C.
    const struct {
        const char* name;
        float temperature;
        double saturation;
    } cases[] = {
        {"20 degrees C", 20.0f, 1.0},
        {"0 degrees C: colder water holds more", 0.0f, 14.6 / 9.1},
        {"below 0", -3.0f, 14.6 / 9.1},
        {"25 degrees C", 25.0f, 8.35 / 9.1},
        {"40 degrees C", 40.0f, 6.4 / 9.1},
        {"above 40", 45.0f, 6.4 / 9.1},
    };
    for (const auto& c : cases) {
        // Outside 0 to 40 degrees the end values hold: -3 gives what 0 gives, and 45 gives what 40
        // gives.
        EXPECT_NEAR(oxygen::saturation(c.temperature), c.saturation, 1e-15) << c.name;
        EcologyWorld w;
        pool(w, 16, 32, 31, 1, Map::CellCovered);
        w.waterTemperature(Pool, c.temperature);
        w.ca->oxygenBudget[Pool].decayed = 0.01;
        w.ca->oxygenTick(w.dt());
        // The level is a share of saturation, so the same decay weighs less in cold water. At 0
        // degrees it costs 0.0625 / 1.604, about 0.039, and leaves about 0.961.
        EXPECT_NEAR(w.ca->oxygenAt(16, 31), 1.0 - 0.0625 / c.saturation, 1e-12) << c.name;
        // The step uses up the budget. An entry left behind would be charged again on the next
        // tick.
        EXPECT_TRUE(w.ca->oxygenBudget.empty()) << c.name;
    }
}

TEST(Oxygen, LevelsStayBetweenZeroAndTwoAndNearSaturationLeaveNoEntry) {
    const struct {
        const char* name;
        double decayed, grown, algae;
        bool stored;
        double level;
    } cases[] = {
        {"much decay", 10.0, 0.0, 0.0, true, 0.0},
        {"much growth", 0.0, 10.0, 0.0, true, 2.0},
        {"a level of 1.0005", 0.0, 0.0005 * 0.16 / 1.5, 0.0, false, 1.0},
        {"a level of 0.9995", 0.0005 * 0.16, 0.0, 0.0, false, 1.0},
        {"a level of 1.002", 0.0, 0.002 * 0.16 / 1.5, 0.0, true, 1.002},
        {"breathing algae", 0.0, 0.0, 0.3 * 0.16 * 12000.0 / 0.2, true, 0.7},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        pool(w, 16, 32, 31, 1, Map::CellCovered);
        w.waterTemperature(Pool, 20.0f);
        // The algae case works out to an amount of 2880, which breathes 2880 * 0.2 / 12000 =
        // 0.048, or 0.3 of the 0.16 that the water holds.
        w.ca->oxygenBudget[Pool] = OxygenBudget{c.decayed, c.grown, c.algae};
        w.ca->oxygenTick(w.dt());
        EXPECT_EQ(w.ca->oxygenMap.count(Pool), c.stored ? 1u : 0u) << c.name;
        EXPECT_NEAR(w.ca->oxygenAt(16, 31), c.level, 1e-12) << c.name;
    }
}

TEST(Oxygen, NeighboursMixThroughTheirConnectedCells) {
    // Pool (0.5) and its neighbour to the right or below (saturated), joined by one
    // wet pair; at time-lapse 1000 m = 0.5.
    for (const bool below : {false, true}) {
        EcologyWorld w;
        w.lapse(1000.0);
        std::int32_t other = Pool + 1;
        if (below) {
            other = Pool + w.ca->chunkCols;
            pool(w, 16, 32, 31, 1, Map::CellCovered);  // 16 in the pool's last row
            // Row 32 is solid apart from x = 16, which leaves (16, 31) and (16, 32) as the one wet
            // pair across the border. The column's top cell lies under the pool's water, so it has
            // no open surface to aerate.
            for (int x = 17; x < 32; ++x) w.solidCell(x, 32);
            for (int y = 32; y < 48; ++y) w.put(16, y, 1.0f);  // a column of 16 below
        } else {
            pool(w, 16, 48, 31, 1, Map::CellCovered);  // 16 in each chunk's last row
        }
        w.ca->oxygenMap[Pool] = 0.5;
        w.ca->oxygenTick(w.dt());
        // The flow is -0.125, negative because the pool is the poorer side. Spread over 16 cells
        // it raises the pool to 0.5078125 and lowers the neighbour to 0.9921875, so the oxygen in
        // the two together is unchanged.
        const double flow = 1 * 0.5 * 0.0625 * (0.5 - 1.0) * 0.5 * 16.0;
        EXPECT_DOUBLE_EQ(w.ca->oxygenMap[Pool], 0.5 - flow / 16.0) << below;
        EXPECT_DOUBLE_EQ(w.ca->oxygenMap[other], 1.0 + flow / 16.0) << below;
    }
}

// Without water there is nothing to hold a level, so entries below and above saturation both have
// to go. The second one sits in the last chunk, where a loop that ends one short would miss it.
TEST(Oxygen, ADryChunkFallsBackToSaturation) {
    EcologyWorld w;
    w.ca->oxygenMap[Pool] = 0.3;
    w.ca->oxygenMap[w.ca->chunkCols * w.ca->chunkRows - 1] = 1.7;
    w.ca->oxygenTick(w.dt());
    EXPECT_TRUE(w.ca->oxygenMap.empty());
    EXPECT_EQ(w.ca->oxygenAt(20, 20), 1.0);
}

// Plankton in the pool (4 rows of full cells, 64 deep cells), summer, time-lapse 1000.
TEST(Plankton, GrowsBackPaidWithTheNutrientOfDeepWater) {
    const double rate = (1.0 / 12.0) / 1.5;  // growing season 1
    // The rate is about 0.0556, so plentiful nutrient lifts 0.5 to about 0.611. Nutrient of 0.002
    // allows a fifth of that growth and midwinter a tenth. From 0.95 the remaining gap of 0.05 is
    // the limit.
    const struct {
        const char* name;
        float water, nutrient;
        double timeOfYear, level, grown;
        bool chunk;
    } cases[] = {
        {"plentiful nutrient", 1.0f, 0.02f, Summer, 0.5, 2.0 * rate, true},
        {"thin nutrient", 1.0f, 0.002f, Summer, 0.5, 2.0 * rate * 0.2, true},
        {"outside the growing season", 1.0f, 0.02f, MidWinter, 0.5, 2.0 * rate * 0.1, true},
        {"nearly full", 1.0f, 0.02f, Summer, 0.95, 1.0 - 0.95, true},
        {"no nutrient", 1.0f, 0.0f, Summer, 0.5, 0.0, true},
        {"shallow water", 0.4f, 0.02f, Summer, 0.5, 0.0, true},
        {"no dirt in the chunk", 1.0f, 0.0f, Summer, 0.5, 0.0, false},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(1000.0);
        w.ca->timeOfYear.store(c.timeOfYear);
        for (int y = 28; y < 32; ++y)
            for (int x = 16; x < 32; ++x) {
                w.put(x, y, c.water);
                if (c.chunk) w.dirt(x, y, Nutrient, c.nutrient);
            }
        w.ca->planktonMap[Pool] = c.level;
        w.ca->planktonTick();
        const double level = c.level + c.grown;
        // Full plankton is kept as a missing entry. The sum 0.95 + (1.0 - 0.95) is exactly 1.0 in
        // doubles, so the nearly full case takes this branch.
        if (level >= 1.0) {
            EXPECT_EQ(w.ca->planktonMap.count(Pool), 0u) << c.name;
        } else {
            EXPECT_NEAR(w.ca->planktonMap[Pool], level, 1e-8) << c.name;  // the nutrient is a float
        }
        double eaten = 0.0;
        for (int y = 28; y < 32; ++y)
            for (int x = 16; x < 32; ++x) eaten += static_cast<double>(c.nutrient) - w.dirtAt(x, y, Nutrient);
        // Growth costs 0.004 * 64 * 0.5 = 0.128 of nutrient per unit of level, so a rise of 0.111
        // takes about 0.0142 from the 64 cells together.
        EXPECT_NEAR(eaten, c.grown * 0.004 * 64 * 0.5, 2e-7) << c.name;  // each cell rounds to its float
        EXPECT_NEAR(w.stats().dirtToPlankton[Nutrient], eaten, 1e-15) << c.name;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(w.stats().unexplainedDirt(k), 0.0, 1e-15) << c.name;
    }
}

}  // namespace
