// New dirt from animals and erosion, dirt taken by roots, nutrient spreading
// between water cells: each amount lands where it should and is booked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "climate/DirtTestWorld.h"

namespace {

constexpr double Summer = 0.375 * water::YearLength;
constexpr double MidWinter = 0.875 * water::YearLength;

// Earth tiles (2, 5) and (3, 5), a stone tile (4, 5); shallow water in the row
// above them; every chunk active.
struct InputWorld : DirtTestWorld {
    // The soil numbers are set by hand, since no step has taken the map yet: -1 marks a tile
    // without soil, and tiles (2, 5) and (3, 5) have the indexes 42 and 43. The tiles begin at
    // cell row 40, so the water in row 39 lies directly on them.
    InputWorld() {
        for (int tx : {2, 3}) map.setTile(tx, 5, tile::Earth, 0);
        stone(4, 5);
        std::fill(ca->soilIndex.begin(), ca->soilIndex.end(), -1);
        ca->soilIndex[5 * 8 + 2] = 0;
        ca->soilIndex[5 * 8 + 3] = 1;
        for (int x = 16; x < 40; ++x) put(x, 39, 0.2f);
        ca->timeOfYear.store(Summer);
        activateAll();
    }
};

// Dung comes to 0.2 of the body mass per day and a carcass to 0.4 of it: 0.02 and 0.04 for the
// mouse of mass 0.1, 0.18 and 0.36 for the pike of 0.9. A newborn counts as a quarter of its grown
// size.
TEST(DirtInputs, DungAndCarcassesFollowTheAnimalsSize) {
    Animal mouse;
    mouse.kind = 2;
    mouse.age = 2.0 * water::DayLength;  // grown: mass 0.1
    mouse.x = 18.5;
    mouse.y = 39.5;
    Animal newborn = mouse;
    newborn.age = 0.0;
    Animal pike;
    pike.kind = 1;
    pike.species = 4;  // grown: 0.3 * 3.0
    pike.age = 300000.0;
    pike.x = 20.5;
    pike.y = 40.5;  // in the earth: the cell above is tried
    Animal drinking = mouse;
    drinking.x = 10.5;
    drinking.y = 10.5;  // dry
    // While drinking, the animal's dirt goes to the cell it drinks from, (30, 39), not to the dry
    // cell it stands in.
    drinking.state = 3;
    drinking.drinkX = 30;
    drinking.drinkY = 39;
    Animal dry = mouse;
    dry.x = 5.5;
    dry.y = 5.5;
    Animal lost = mouse;
    // Far beyond the range of int, where the conversion is undefined, so the position has to be
    // tested as a double before it becomes a cell.
    lost.x = 1e300;

    const struct {
        const char* name;
        const Animal& animal;
        int x, y;
        double dung, carcass;
    } cases[] = {
        {"a grown mouse", mouse, 18, 39, 0.02, 0.04},
        {"a newborn mouse", newborn, 18, 39, 0.005, 0.01},
        {"a grown pike under water", pike, 20, 39, 0.18, 0.36},
        {"an animal drinking", drinking, 30, 39, 0.02, 0.04},
        {"an animal without water", dry, 5, 5, 0.0, 0.0},
        {"an animal off the grid", lost, 0, 0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        InputWorld w;
        w.ca->animalDroppings(c.animal, water::DayLength);
        EXPECT_NEAR(w.at(c.x, c.y, Organic), c.dung, 1e-7) << c.name;
        // The source total must equal what the cell really gained after rounding to float, hence
        // the exact comparison. Where nothing lands, both are 0.
        EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromDung], static_cast<double>(w.at(c.x, c.y, Organic))) << c.name;
        w.ca->animalCarcass(c.animal, EventAge);
        EXPECT_NEAR(w.ca->dirtSourceTotals[DirtFromCarcasses], c.carcass, 1e-7) << c.name;
        // An animal that left the map or was eaten leaves no body, so these two calls must not
        // raise the total set by the death of old age.
        w.ca->animalCarcass(c.animal, EventEmigrated);
        w.ca->animalCarcass(c.animal, EventEaten);
        EXPECT_NEAR(w.ca->dirtSourceTotals[DirtFromCarcasses], c.carcass, 1e-7) << c.name << ": no body left";
        // An amount that finds no water must not create a chunk on its way.
        if (c.dung == 0.0) {
            EXPECT_TRUE(w.ca->dirtChunkList.empty()) << c.name;
        }
        w.expectBooked(c.name);
    }
}

// The drop carries 0.25 water and loosens 0.02 of that on bare soil, 0.005. Full grass lets a
// fifth through, 0.001, and grass grazed by half 0.6 of it, 0.003. Water falling at speed 2 gets
// twice the bare amount and is booked as erosion, not splash.
TEST(DirtInputs, DropsErodeUncoveredSoilInTheWarmSeason) {
    const struct {
        const char* name;
        int x;
        // The value is the grass that is left in reverse: 0 means grazed bare, while a tile
        // without an entry counts as fully grown.
        double grazing;  // < 0: no entry, untouched grass
        bool snow, falling;
        double speed, timeOfYear, mud;
        DirtSource source;
    } cases[] = {
        {"bare soil", 18, 0.0, false, false, 3.5, Summer, 0.005, DirtFromSplash},
        {"full grass", 18, -1.0, false, false, 3.5, Summer, 0.001, DirtFromSplash},
        {"half-grazed grass", 18, 0.5, false, false, 3.5, Summer, 0.003, DirtFromSplash},
        {"falling water at speed 2", 26, 0.0, false, true, 2.0, Summer, 0.01, DirtFromErosion},
        {"snow on the cell", 18, 0.0, true, false, 3.5, Summer, 0.0, DirtFromSplash},
        {"over stone", 34, 0.0, false, false, 3.5, Summer, 0.0, DirtFromSplash},
        {"in frost", 18, 0.0, false, false, 3.5, MidWinter, 0.0, DirtFromSplash},
    };
    for (const auto& c : cases) {
        InputWorld w;
        w.ca->timeOfYear.store(c.timeOfYear);
        // The key counts tiles row by row: column 18 lies in tile 2, so the entry is 8 * 5 + 2 =
        // 42.
        if (c.grazing >= 0.0) w.ca->grazingHerbivores[(w.ca->gridWidth / 8) * 5 + c.x / 8] = c.grazing;
        if (c.snow) w.ca->snowCover[w.ca->cellKey(c.x, 39)] = 0.5;
        w.ca->erodeSoil(c.x, 39, 0.25, c.falling, c.speed);
        EXPECT_NEAR(w.at(c.x, 39, Mud), c.mud, 1e-9) << c.name;
        EXPECT_EQ(w.ca->dirtSourceTotals[c.source], static_cast<double>(w.at(c.x, 39, Mud))) << c.name;
        w.expectBooked(c.name);
    }

    InputWorld w;
    // The ice takes the place of the soil cell under (26, 39), so the water there no longer
    // touches earth.
    w.map.setSolidCell(26, 40, Map::CellIce);
    for (const auto& [x, y] : std::initializer_list<std::pair<int, int>>{{26, 39}, {18, 63}, {18, -1}, {-1, 39}})
        w.ca->erodeSoil(x, y, 0.25, false, 1.0);
    // Row 63 has no cell below it, and the other two positions are off the grid. Each must return
    // before it looks up a cell or creates a chunk.
    EXPECT_TRUE(w.ca->dirtChunkList.empty()) << "over ice, in the last row, off the grid";
}

// Runs the whole way from a falling drop to mud in the water, where the test above calls
// erodeSoil() directly.
TEST(DirtInputs, ARainDropIntoShallowWaterErodesTheSoilBelow) {
    InputWorld w;
    w.ca->grazingHerbivores[(w.ca->gridWidth / 8) * 5 + 2] = 0.0;
    WaterDrop d;
    d.x = 18.5;
    d.y = 36.5;
    // One step of 3.5 carries the drop from row 36.5 to 40.0, through the water in row 39 and onto
    // the soil.
    d.vy = 3.5;
    d.water = 0.25;
    w.ca->drops.push_back(d);
    // The drop's water is taken from the reservoir, so the total amount of water stays the same.
    w.ca->addToReservoir(-0.25);
    // The order matters: the weather step moves the drop and finds its hit, and only
    // applyDropHits() then changes the cells.
    w.ca->updateWeather();
    w.ca->applyDropHits();
    // The amount is exact because the total books the float as stored. The cell below is only
    // checked for some mud.
    EXPECT_EQ(w.ca->dirtSourceTotals[DirtFromSplash], static_cast<double>(0.005f));
    EXPECT_GT(w.at(18, 39, Mud), 0.0f);
    w.expectBooked("splash");
}

// The rate is a share of what the cell holds, capped at all of it. At 0.25 the organic matter
// falls from 0.5 to 0.375 and the nutrient from 0.3 to 0.225, while mud is not taken.
TEST(DirtInputs, RootsTakeOrganicMatterAndNutrient) {
    const struct {
        const char* name;
        double rate;
        float organicLeft, nutrientLeft;
    } cases[] = {
        {"all", 1.0, 0.0f, 0.0f},
        {"more than all", 2.0, 0.0f, 0.0f},
        {"a quarter", 0.25, 0.5f - static_cast<float>(0.5 * 0.25), 0.3f - static_cast<float>(static_cast<double>(0.3f) * 0.25)},
        {"nothing", 0.0, 0.5f, 0.3f},
    };
    for (const auto& c : cases) {
        InputWorld w;
        w.dirt(18, 39, Organic, 0.5f);
        w.dirt(18, 39, Nutrient, 0.3f);
        w.dirt(18, 39, Mud, 0.125f);
        // Returns the nutrient alone. The organic matter taken is not part of the result and
        // appears just in the plants' column of the ledger.
        const double nutrient = w.ca->rootTakeDirt(18, 39, c.rate);
        EXPECT_EQ(w.at(18, 39, Organic), c.organicLeft) << c.name;
        EXPECT_EQ(w.at(18, 39, Nutrient), c.nutrientLeft) << c.name;
        EXPECT_EQ(w.at(18, 39, Mud), 0.125f) << c.name;
        EXPECT_EQ(nutrient, static_cast<double>(0.3f) - static_cast<double>(c.nutrientLeft)) << c.name;
        EXPECT_EQ(w.ca->dirtLedger.plants[Organic], 0.5 - static_cast<double>(c.organicLeft)) << c.name;
        EXPECT_EQ(w.ca->dirtLedger.plants[Nutrient], nutrient) << c.name;
        w.expectBooked(c.name);
    }
    InputWorld w;
    // Roots in a place without a chunk get 0 and must not create one by looking.
    EXPECT_EQ(w.ca->rootTakeDirt(50, 50, 1.0), 0.0);
    EXPECT_TRUE(w.ca->dirtChunkList.empty());
}

// Diffusion between wet cell A (20, 40) and its right neighbour B; the rest is dry.
TEST(DirtInputs, NutrientFlowsTowardsTheLowerConcentration) {
    constexpr double Rate = 0.1;
    const struct {
        const char* name;
        float waterB, nutrientA, nutrientB;
        bool covered;
        float expectA, expectB;
    } cases[] = {
        {"equal concentrations", 0.5f, 0.2f, 0.1f, false, 0.2f, 0.1f},
        {"a dry neighbour", 0.0f, 0.2f, 0.1f, false, 0.2f, 0.1f},
        {"a covered neighbour", 0.5f, 0.2f, 0.1f, true, 0.2f, 0.1f},
        {"towards the neighbour", 0.5f, 0.2f, 0.0f, false,
         0.2f - static_cast<float>(static_cast<double>(0.2f) * Rate * 0.5 * 0.25),
         static_cast<float>(static_cast<double>(0.2f) * Rate * 0.5 * 0.25)},
        {"from the neighbour", 0.5f, 0.0f, 0.2f, false,
         static_cast<float>(static_cast<double>(0.2f) / 0.5 * Rate * 0.5 * 0.25),
         0.2f - static_cast<float>(static_cast<double>(0.2f) / 0.5 * Rate * 0.5 * 0.25)},
    };
    for (const auto& c : cases) {
        TestWorld base;
        base.activateAll();
        base.put(20, 40, 1.0f);
        base.put(21, 40, c.waterB);
        if (c.covered) base.map.setSolidCell(21, 40, Map::CellCovered);
        DirtChunk& d = base.ca->dirtChunkAt(20, 40);
        d.kinds[Nutrient][DirtChunk::slot(20, 40)] = c.nutrientA;
        d.kinds[Nutrient][DirtChunk::slot(21, 40)] = c.nutrientB;
        d.kinds[Mud][DirtChunk::slot(20, 40)] = 0.5f;
        base.ca->diffuseNutrient(Rate);
        EXPECT_EQ(d.kinds[Nutrient][DirtChunk::slot(20, 40)], c.expectA) << c.name;
        EXPECT_EQ(d.kinds[Nutrient][DirtChunk::slot(21, 40)], c.expectB) << c.name;
        // Both cells are floats, so their sum can drift a little with each exchange. The ledger
        // takes up the difference, and old and new totals then agree exactly.
        EXPECT_EQ(base.ca->dirtLedger.rounding[Nutrient] + c.expectA + c.expectB,
                  static_cast<double>(c.nutrientA) + static_cast<double>(c.nutrientB))
            << c.name;
    }

    // Without nutrient on A's side nothing is created in a missing chunk.
    TestWorld base;
    base.put(15, 40, 1.0f);
    base.put(16, 40, 1.0f);
    base.ca->dirtChunkAt(15, 40).kinds[Mud][DirtChunk::slot(15, 40)] = 0.5f;
    base.ca->diffuseNutrient(Rate);
    // The chunk of (16, 40) stays missing, because a flow of zero must not create it.
    EXPECT_EQ(base.ca->dirtChunkList.size(), 1u);
}

// Chunks (0, 0) and (1, 1) hold dirt, (0, 1) between them none. The first one's
// exchange downwards creates (0, 1); the second still exchanges leftwards into
// it, as a chunk that was missing when the call began.
TEST(DirtInputs, DiffusionIntoAMissingChunkExchangesEveryBorderPairOnce) {
    constexpr double Rate = 0.1;
    TestWorld w;
    w.activateAll();
    // Equal nutrient along row 15 leaves no sideways flow, so the downward exchange is the one
    // change in these columns.
    for (int x = 0; x < 16; ++x) {
        w.put(x, 15, 1.0f);
        w.put(x, 16, 1.0f);
        w.ca->dirtChunkAt(x, 15).kinds[Nutrient][DirtChunk::slot(x, 15)] = 0.5f;
    }
    w.put(15, 20, 1.0f);
    w.put(16, 20, 1.0f);
    w.ca->dirtChunkAt(16, 20).kinds[Nutrient][DirtChunk::slot(16, 20)] = 0.5f;
    // The nutrient was written past the books: 16 cells of 0.5 and one more make 8.5.
    w.ca->dirtLedger.added[Nutrient] = 8.5;
    ASSERT_EQ(w.ca->dirtChunkList, (std::vector<std::int32_t>{0, 5}));

    w.ca->diffuseNutrient(Rate);
    // With 1.0 water on both sides one exchange moves 0.0125. A pair traded twice would give
    // nearly double that, and a pair left out would give 0.
    const float once = static_cast<float>(0.5 * Rate * 0.25);
    ASSERT_TRUE(w.ca->chunkDirt[4]);
    const DirtChunk& between = *w.ca->chunkDirt[4];
    for (int x = 0; x < 16; ++x) EXPECT_EQ(between.kinds[Nutrient][DirtChunk::slot(x, 16)], once) << "column " << x;
    EXPECT_EQ(between.kinds[Nutrient][DirtChunk::slot(15, 20)], once);
    EXPECT_EQ(w.ca->chunkDirt[5]->kinds[Nutrient][DirtChunk::slot(16, 20)], 0.5f - once);
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_NEAR(s.unexplainedDirt(Nutrient), 0.0, 1e-15);
}

// Every wet open cell trading with its right and lower neighbours, in chunk-list
// and cell order, as the diffusion is defined: the plain form of diffuseNutrient.
void diffuseCellByCell(WaterCA& ca, double rate) {
    // A sorted copy of the chunks present at the start, since the exchanges below can add to the
    // list and binary_search needs order.
    std::vector<std::int32_t> existed(ca.dirtChunkList.begin(), ca.dirtChunkList.end());
    std::sort(existed.begin(), existed.end());
    auto had = [&](std::int32_t c) { return std::binary_search(existed.begin(), existed.end(), c); };
    double rounding = 0.0;
    // Fixed before the loop, so chunks created during the call, which are added at the end, do not
    // spread nutrient themselves in the same call.
    const std::size_t listed = ca.dirtChunkList.size();
    for (std::size_t n = 0; n < listed; ++n) {
        const std::int32_t c = ca.dirtChunkList[n];
        const int cx = c % ca.chunkCols, cy = c / ca.chunkCols;
        // A border pair normally belongs to the left or upper cell, which trades to its right and
        // downwards. If that side had no chunk at the start nobody visits it, so this chunk takes
        // over the pair. Testing the present state instead would skip pairs whose chunk was
        // created moments ago.
        const bool leftMissing = cx > 0 && !had(c - 1), aboveMissing = cy > 0 && !had(c - ca.chunkCols);
        for (int s = 0; s < 256; ++s) {
            const int x = 16 * cx + s % 16, y = 16 * cy + s / 16;
            if (!ca.insideGrid(x, y)) continue;
            const std::size_t i = ca.cellIndex(x, y);
            // The negated comparison also treats a water amount that is not a number as dry.
            if (ca.mapSolidAt(i) != Map::CellOpen || !(ca.water[i] >= water::WetLevel)) continue;
            // Each exchange changes the amounts that the next one reads, so the order of these
            // four calls is part of the result.
            ca.exchangeNutrient(x, y, x + 1, y, rate, rounding);
            ca.exchangeNutrient(x, y, x, y + 1, rate, rounding);
            if (s % 16 == 0 && leftMissing) ca.exchangeNutrient(x, y, x - 1, y, rate, rounding);
            if (s / 16 == 0 && aboveMissing) ca.exchangeNutrient(x, y, x, y - 1, rate, rounding);
        }
    }
    // Summed separately and added once: adding each difference straight to the ledger could round
    // differently.
    ca.dirtLedger.rounding[Nutrient] += rounding;
}

// Sparse nutrient (single cells, whole rows, chunk edges, chunks without any,
// chunks missing) in a pool that does not fill whole chunks: the diffusion,
// which passes over cells without nutrient, gives the bits of the plain form.
TEST(DirtInputs, DiffusionPassingOverEmptyCellsGivesThePlainBits) {
    // The share ranges from almost none to dense; with 0 no cell gets nutrient, and the diffusion
    // must leave the chunks as they are.
    const struct {
        unsigned seed;
        float held;   // share of the cells with nutrient
        double rate;
    } cases[] = {{1, 0.002f, 0.25}, {2, 0.01f, 0.1}, {3, 0.05f, 0.25}, {4, 0.3f, 0.02}, {5, 0.0f, 0.25}};
    for (const auto& c : cases) {
        std::unique_ptr<TestWorld> worlds[2];
        // Both worlds draw the same random numbers from the same seed, so they start out identical
        // bit for bit. A change to the order of the draws has to stay common to both.
        for (auto& w : worlds) {
            w = std::make_unique<TestWorld>(9, 7);  // 72 x 56 cells: chunks cut by the grid's edges
            std::mt19937 rng(c.seed);
            std::uniform_real_distribution<float> u(0.0f, 1.0f);
            w->stone(4, 3);
            WaterCA& ca = *w->ca;
            for (int y = 8; y < ca.gridHeight; ++y)
                for (int x = 0; x < ca.gridWidth; ++x)
                    if (w->map.solidCellAt(x, y) == 0) w->put(x, y, u(rng) < 0.9f ? 0.5f + u(rng) : 0.0f);
            // The 12 draws can hit the same chunk twice, and the grid has 5 by 4 chunks, so at
            // least 8 stay missing and the diffusion has to create some.
            for (int k = 0; k < 12; ++k) {
                const int cx = static_cast<int>(rng() % ca.chunkCols), cy = static_cast<int>(rng() % ca.chunkRows);
                DirtChunk& d = ca.dirtChunkAt(16 * cx, 16 * cy);
                d.kinds[Mud][0] = 0.1f;
                for (int s = 0; s < 256; ++s) {
                    const int col = s % 16, row = s / 16;
                    // More at the chunk's edges and along row 5.
                    const float p = col == 0 || col == 15 || row == 0 || row == 15 || row == 5 ? 20.0f * c.held : c.held;
                    // At a share of 0.01 an edge cell is filled with chance 0.2, and at 0.3 the
                    // chance exceeds 1, so all edge cells are filled. Slots beyond the grid's edge
                    // can get nutrient too; neither form may trade with them.
                    if (u(rng) < p) d.kinds[Nutrient][s] = 0.01f * u(rng);
                }
            }
        }
        worlds[0]->ca->diffuseNutrient(c.rate);
        diffuseCellByCell(*worlds[1]->ca, c.rate);
        const WaterCA& a = *worlds[0]->ca;
        const WaterCA& b = *worlds[1]->ca;
        // Chunks must also be created in the same order, since later passes follow the list.
        EXPECT_EQ(a.dirtChunkList, b.dirtChunkList) << "seed " << c.seed;
        for (std::size_t k = 0; k < a.chunkDirt.size(); ++k) {
            ASSERT_EQ(static_cast<bool>(a.chunkDirt[k]), static_cast<bool>(b.chunkDirt[k])) << "seed " << c.seed;
            if (!a.chunkDirt[k]) continue;
            // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for equal.
            EXPECT_EQ(std::memcmp(a.chunkDirt[k]->kinds[Nutrient], b.chunkDirt[k]->kinds[Nutrient], 256 * sizeof(float)), 0)
                << "seed " << c.seed << " chunk " << k;
        }
        // Matches only if both forms add up their rounding differences in the same order, so this
        // also checks the order of the exchanges.
        EXPECT_EQ(std::memcmp(&a.dirtLedger.rounding[Nutrient], &b.dirtLedger.rounding[Nutrient], sizeof(double)), 0)
            << "seed " << c.seed;
    }
}

}  // namespace
