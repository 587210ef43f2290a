// Litter and flow erosion: dead wood in water, leaves falling into the water
// below a crown, and mud washed out of earth by fast water.
#include <gtest/gtest.h>

#include "climate/EcologyWorld.h"
#include "view/CrownShapes.h"

namespace {

using namespace ecotest;

// An earth tile (2, 5) in the open: top cells (16..23, 39), side cells
// (15, 40..47) and (24, 40..47), bottom cells (16..23, 48).
struct ErosionWorld : EcologyWorld {
    ErosionWorld() {
        earth(2, 5);
        activateAll();
    }
    // Water on the cell and a flow through it.
    void flowing(int x, int y, float down, float left = 0.0f, float right = 0.0f) {
        put(x, y, 0.5f);
        const std::size_t i = ca->cellIndex(x, y);
        ca->downFlow[i] = down;
        ca->flux[i - 1] = left;
        ca->flux[i] = right;
    }
    double eroded() const { return ca->dirtSourceTotals[DirtFromErosion]; }
};

TEST(FlowErosion, FastWaterWashesMudOutOfUncoveredEarth) {
    const struct {
        const char* name;
        int x, y;
        float down, left, right;
        double grazing;  // < 0: untouched grass (no entry)
        double mud;
    } cases[] = {
        {"a top cell on untouched grass", 18, 39, 0.05f, 0.0f, 0.0f, -1.0, 0.03 * 0.02 * 0.2},
        {"a top cell on a fully grazed tile", 18, 39, 0.05f, 0.0f, 0.0f, 0.0, 0.03 * 0.02},
        {"half grazed", 18, 39, 0.05f, 0.0f, 0.0f, 0.5, 0.03 * 0.02 * 0.6},
        {"sideways flow, the mean of both edges", 18, 39, 0.0f, -0.04f, 0.06f, 0.0, 0.03 * 0.02},
        {"a flow of only 0.02", 18, 39, 0.02f, 0.0f, 0.0f, 0.0, 0.0},
        {"a side cell: no grass protects it", 15, 42, 0.05f, 0.0f, 0.0f, -1.0, 0.03 * 0.02},
        {"a bottom cell", 18, 48, 0.05f, 0.0f, 0.0f, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        ErosionWorld w;
        w.lapse(1000.0);  // erosion does not follow the time-lapse
        if (c.grazing >= 0.0) w.ca->grazingHerbivores[(w.ca->gridWidth / 8) * 5 + 2] = c.grazing;
        w.flowing(c.x, c.y, c.down, c.left, c.right);
        w.ca->litterAndErosionTick();
        EXPECT_NEAR(w.dirtAt(c.x, c.y, Mud), c.mud, 1e-10) << c.name;
        EXPECT_EQ(w.eroded(), static_cast<double>(w.dirtAt(c.x, c.y, Mud))) << c.name;
    }
}

TEST(FlowErosion, SnowFrostDryCellsSleepingChunksAndOtherTicksPreventIt) {
    const struct {
        const char* name;
        void (*prepare)(ErosionWorld&);
    } cases[] = {
        {"snow on the cell", [](ErosionWorld& w) { w.ca->snowCover[w.ca->cellKey(18, 39)] = 0.3; }},
        {"frost", [](ErosionWorld& w) { w.ca->timeOfYear.store(MidWinter); }},
        {"a dry cell", [](ErosionWorld& w) { w.put(18, 39, 0.0f); }},
        {"an inactive chunk", [](ErosionWorld& w) { w.ca->chunkActive[static_cast<std::size_t>(w.ca->chunkOf(18, 39))] = 0; }},
        {"not a 10th tick", [](ErosionWorld& w) { w.ca->tenthTick = false; }},
    };
    for (const auto& c : cases) {
        ErosionWorld w;
        w.flowing(18, 39, 0.5f);
        c.prepare(w);
        w.ca->litterAndErosionTick();
        EXPECT_EQ(w.eroded(), 0.0) << c.name;
        EXPECT_TRUE(w.ca->dirtChunkList.empty()) << c.name;
    }
}

TEST(FlowErosion, TheTilesFirstErodingCellFixesItsCover) {
    ErosionWorld w;
    // The cell list of the tile begins with the top cell (16, 39), the side cell
    // (15, 40) and the top cell (17, 39).
    const SoilTile& t = w.ca->soil.tiles.at(0);
    const SoilCell* cells = &w.ca->soil.cells[static_cast<std::size_t>(t.first)];
    ASSERT_EQ(std::make_pair(cells[0].x, cells[0].y), std::make_pair(16, 39));
    ASSERT_EQ(std::make_pair(cells[1].x, cells[1].y), std::make_pair(15, 40));
    ASSERT_EQ(std::make_pair(cells[2].x, cells[2].y), std::make_pair(17, 39));

    // The side cell erodes first: the later top cell erodes at full rate on grass.
    w.flowing(15, 40, 0.05f);
    w.flowing(17, 39, 0.05f);
    w.ca->litterAndErosionTick();
    EXPECT_NEAR(w.dirtAt(17, 39, Mud), 0.03 * 0.02, 1e-10);

    // A top cell erodes first: the grass cover holds for the tile's other top cells.
    ErosionWorld v;
    v.flowing(16, 39, 0.05f);
    v.flowing(17, 39, 0.05f);
    v.flowing(15, 40, 0.05f);
    v.ca->litterAndErosionTick();
    EXPECT_NEAR(v.dirtAt(16, 39, Mud), 0.03 * 0.02 * 0.2, 1e-10);
    EXPECT_NEAR(v.dirtAt(17, 39, Mud), 0.03 * 0.02 * 0.2, 1e-10);
    EXPECT_NEAR(v.dirtAt(15, 40, Mud), 0.03 * 0.02, 1e-10);
}

Plant deadWood(double decay, double growthAtDeath) {
    Plant p;
    p.x = 2;
    p.y = 3;  // root cell (20, 31)
    p.deadWood = 1;
    p.decay = decay;
    p.growthAtDeath = growthAtDeath;
    return p;
}

TEST(Litter, OnlyDeadWoodLyingInWaterRotsIntoIt) {
    Plant living = deadWood(0.0, 0.0);
    living.deadWood = 0;
    for (double& v : living.crown) v = 0.5;
    Plant died = living;
    died.died = 1;
    Plant dormant = deadWood(0.25, 0.8);
    dormant.dormant = 1;
    Plant high = deadWood(0.25, 0.8);
    high.y = 100;  // root below the grid
    const double tenTicks = 10000.0;  // time units at time-lapse 1000
    const struct {
        const char* name;
        Plant plant;
        bool wet, covered;
        double organic;
    } cases[] = {
        {"dead wood, much left", deadWood(0.25, 0.8), true, false, 0.05 * 0.6 * tenTicks / 120000.0},
        {"dead wood, little left", deadWood(0.5, 0.2), true, false, 0.05 * 0.2 * tenTicks / 120000.0},
        {"dead wood on dry ground", deadWood(0.25, 0.8), false, false, 0.0},
        {"dead wood under a covered root cell", deadWood(0.25, 0.8), true, true, 0.0},
        {"dead wood off the grid", high, true, false, 0.0},
        {"dormant", dormant, true, false, 0.0},
        {"a living plant", living, true, false, 0.0},
        {"a plant that died", died, true, false, 0.0},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(1000.0);
        w.ca->timeOfYear.store(0.64 * water::YearLength);  // leaf fall
        if (c.wet) w.put(20, 31, 1.0f);
        if (c.covered) w.solidCell(20, 31);
        w.ca->plantPopulation.plants.push_back(c.plant);
        const std::uint32_t draws = w.ca->sky.rng;
        w.ca->litterAndErosionTick();
        EXPECT_NEAR(w.dirtAt(20, 31, Organic), c.organic, 1e-10) << c.name;
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromDeadWood], static_cast<double>(w.dirtAt(20, 31, Organic))) << c.name;
        // No crown shapes yet: no leaves and no draws.
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromLeaves], 0.0) << c.name;
        EXPECT_EQ(w.ca->sky.rng, draws) << c.name;
    }
}

TEST(Litter, LeavesFallFromAGrownLeafyCellIntoTheFirstWaterBelowIt) {
    // Crown list: two leafy cells three tiles above the root (one of them grown
    // with its neighbour), a leafy cell not grown, a trunk cell.
    const CrownCell crown[4] = {{0, -3, 1, 0.1}, {1, -3, 1, 0.2}, {0, -1, 0, 0.0}, {1, -3, 1, 0.3}};
    Plant tree;
    tree.x = 3;
    tree.y = 6;
    tree.crown[0] = 0.5;
    tree.crown[1] = 0.0;
    tree.crown[2] = 0.7;
    tree.crown[3] = 0.4;  // leafy and grown: n = 2
    const double tenTicks = 10000.0;

    const struct {
        const char* name;
        int treeY;
        int waterRow, coveredRow;
        bool lands;
    } cases[] = {
        {"water below the crown", 6, 40, -1, true},
        {"a covered cell before the water", 6, 40, 36, false},
        {"no water below the crown", 10, 40, -1, false},
        {"the crown's tile above the map", 1, 40, -1, false},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        for (int x = 0; x < 64; ++x) {
            w.put(x, c.waterRow, 1.0f);
            if (c.coveredRow >= 0) w.solidCell(x, c.coveredRow);
        }
        Plant p = tree;
        p.y = c.treeY;
        CloudSky expected;
        expected.rng = w.ca->sky.rng;
        const int pick = static_cast<int>(expected.uniform() * 2) == 0 ? 0 : 3;
        const int x = (3 + crown[pick].dx) * 8 + static_cast<int>(8.0 * expected.uniform());
        w.ca->dropLeaves(p, crown, 4, tenTicks);
        EXPECT_EQ(w.ca->sky.rng, expected.rng) << c.name << ": two draws";
        const double leaves = c.lands ? 2 * 0.05 * tenTicks / 96000.0 : 0.0;
        EXPECT_NEAR(w.dirtAt(x, c.waterRow, Organic), leaves, 1e-9) << c.name;
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromLeaves], static_cast<double>(w.dirtAt(x, c.waterRow, Organic))) << c.name;
    }

    // Nothing grown on a leafy cell: no draw.
    EcologyWorld w;
    Plant bare = tree;
    bare.crown[0] = bare.crown[3] = 0.0;
    const std::uint32_t before = w.ca->sky.rng;
    w.ca->dropLeaves(bare, crown, 4, tenTicks);
    EXPECT_EQ(w.ca->sky.rng, before);
}

}  // namespace
