// Soil water: the earth tables, soaking, evaporation, spreading, draining, the
// moisture view, the cell queries, and the books over a long run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "WaterTestWorld.h"
#include "climate/WeatherDraws.h"

namespace {

// Local constant for the evaporation test's expected loss, so that the expected number does not
// depend on a constant of the code under test.
constexpr double Pi = 3.141592653589793;

// 64 x 64 cells with every chunk computed; earth tiles are fully covered.
struct SoilWorld : TestWorld {
    // The chunks are activated up front because a cell in a chunk with chunkActive 0 does not
    // soak; without this a test could pass for the wrong reason.
    SoilWorld() { activateAll(); }
    WaterCA& sim() { return *ca; }
    void earth(int tx, int ty) { map.setTile(tx, ty, tile::Earth, 0); }
    // Row-major index by map tile: in this world of 8 x 8 tiles, tile (3, 4) is 4 * 8 + 3 = 35.
    // soilWater, earthNutrient and soilIndex all share it.
    std::size_t tile(int tx, int ty) const { return static_cast<std::size_t>(ty) * map.getWidth() + tx; }
    double& soil(int tx, int ty) { return ca->soilWater[tile(tx, ty)]; }
    double& nutrient(int tx, int ty) { return ca->earthNutrient[tile(tx, ty)]; }
    // Soil water from the reservoir, nutrient booked as added.
    void holds(int tx, int ty, double s, double n = 0.0) {
        // The soil amount is taken out of the reservoir so that storeSum() stays the same. Since
        // the next line assigns and does not add, call this once per tile, while its soil is still
        // 0; a second call would lose the first amount from the books.
        ca->addToReservoir(-s);
        soil(tx, ty) = s;
        ca->dirtLedger.added[Nutrient] += n;
        nutrient(tx, ty) = n;
    }
    float& dissolved(int x, int y) { return ca->dirtChunkAt(x, y).kinds[Nutrient][DirtChunk::slot(x, y)]; }
    void dissolve(int x, int y, float v) {
        // The ledger gets the float widened to double, which is exactly what the cell stores.
        // Booking the decimal value instead would leave a rounding difference and break the tests
        // that expect the unexplained amount to be exactly 0.
        ca->dirtLedger.added[Nutrient] += static_cast<double>(v);
        dissolved(x, y) = v;
    }
    void rebuild() { ca->rebuildSoilTables(); }
    WaterStats stats() {
        WaterStats s;
        ca->waterStatistics(&s);
        return s;
    }
};

TEST(SoilTables, EarthTilesListTheOpenCellsThatTouchThem) {
    SoilWorld w;
    // -1 marks a tile that is no earth; other values are positions in soil.tiles.
    EXPECT_TRUE(std::all_of(w.ca->soilIndex.begin(), w.ca->soilIndex.end(), [](int i) { return i == -1; }))
        << "an attached map has no earth before its first sync";
    w.earth(3, 4);
    w.map.setTile(4, 4, tile::Passage, 1);  // a culvert on another layer is earth too
    w.stone(3, 5);
    w.rebuild();
    ASSERT_EQ(w.ca->soil.tiles.size(), 2u);
    EXPECT_EQ(w.ca->soilIndex[w.tile(3, 4)], 0);
    EXPECT_EQ(w.ca->soilIndex[w.tile(4, 4)], 1);
    EXPECT_EQ(w.ca->soilIndex[w.tile(3, 5)], -1) << "stone is no earth";
    // The list holds positions in soil.tiles, not map tile numbers, which would be 35 and 36 here.
    EXPECT_EQ(w.ca->soil.surfaceTiles, (std::vector<std::int32_t>{0, 1}));

    // (3, 4): eight top cells, eight on the left; its right and bottom are covered.
    const SoilTile& t = w.ca->soil.tiles[0];
    // One bit per cell of the 8 x 8 tile, so a full tile has all 64 bits set.
    EXPECT_EQ(t.solidMask, ~0ull);
    // first and end form a half-open range into the shared soil.cells list. Of the four sides of 8
    // cells, the culvert covers the right and the stone the bottom, which leaves 16.
    ASSERT_EQ(t.end - t.first, 16);
    int tops = 0, sides = 0;
    for (int k = t.first; k < t.end; ++k) {
        const SoilCell& c = w.ca->soil.cells[static_cast<std::size_t>(k)];
        if (c.kind == SoilTop) {
            ++tops;
            // Tile row 4 starts at cell row 4 * 8 = 32, so the open row above it is 31; in the
            // same way the column left of tile column 3 is 3 * 8 - 1 = 23.
            EXPECT_EQ(c.y, 31);
        } else {
            ++sides;
            EXPECT_EQ(c.kind, SoilSide);
            EXPECT_EQ(c.x, 23);
        }
    }
    EXPECT_EQ(tops, 8);
    EXPECT_EQ(sides, 8);
    const SoilTile& culvert = w.ca->soil.tiles[1];
    // The left side touches the earth of tile (3, 4), so 32 - 8 = 24 cells remain.
    EXPECT_EQ(culvert.end - culvert.first, 24) << "top, right and bottom";
}

TEST(SoilTables, AnInnerTileHasNoCellsAndACellIsListedOnce) {
    SoilWorld w;
    for (int ty = 2; ty < 5; ++ty)
        for (int tx = 2; tx < 5; ++tx) w.earth(tx, ty);
    w.rebuild();
    const SoilTile& inner = w.ca->soil.tiles[static_cast<std::size_t>(w.ca->soilIndex[w.tile(3, 3)])];
    // An enclosed tile still has its entry in soil.tiles, but with an empty range, so a loop over
    // its cells does nothing.
    EXPECT_EQ(inner.first, inner.end);

    // A tile covering only cells (1, 0) and (0, 1): the open corner (0, 0) is
    // found from the right first and then from below, and becomes a top cell.
    std::vector<std::uint64_t> masks = testShapeMasks();
    // Bit y * 8 + x stands for cell (x, y) of the tile: bit 1 is (1, 0) and bit 8 is (0, 1). The
    // masks have to be in the map before the tables are rebuilt from them.
    masks[tile::Earth] = (1ull << 1) | (1ull << 8);
    SoilWorld v;
    v.map.setShapeMasks(masks);
    v.earth(1, 1);
    v.rebuild();
    ASSERT_EQ(v.ca->soil.tiles.size(), 1u);
    // Covered cells are visited in bit order, each looking above, left, right and below. Tile (1,
    // 1) starts at cell (8, 8), so the first covered cell is (9, 8) and the second (8, 9). Cell
    // (8, 8) is met first as a side cell and then raised to a top cell without moving in the list.
    // Cell (9, 9) is met first from above and stays a bottom cell although it also lies to the
    // right of (8, 9).
    const struct {
        int x, y, kind;
    } expected[] = {{9, 7, SoilTop},    {8, 8, SoilTop},  {10, 8, SoilSide},
                    {9, 9, SoilBottom}, {7, 9, SoilSide}, {8, 10, SoilBottom}};
    ASSERT_EQ(v.ca->soil.cells.size(), std::size(expected));
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        EXPECT_EQ(v.ca->soil.cells[k].x, expected[k].x) << k;
        EXPECT_EQ(v.ca->soil.cells[k].y, expected[k].y) << k;
        EXPECT_EQ(v.ca->soil.cells[k].kind, expected[k].kind) << k;
    }
}

TEST(SoilTables, ADugAwayTileReturnsItsWaterAndBooksItsNutrient) {
    SoilWorld w;
    w.earth(3, 4);
    // This step brings the earth tile into the tables. The soil is filled after it, so the next
    // step finds a known tile with water in it that is no longer on the map.
    w.sim().step();
    w.holds(3, 4, 1.5, 0.2);
    const double sum = w.storeSum();
    const double reservoir = w.ca->reservoirAmount();
    w.map.setTile(3, 4, tile::Empty, 0);
    w.sim().step();
    EXPECT_EQ(w.soil(3, 4), 0.0);
    EXPECT_EQ(w.nutrient(3, 4), 0.0);
    EXPECT_EQ(w.ca->soilIndex[w.tile(3, 4)], -1);
    EXPECT_DOUBLE_EQ(w.ca->reservoirAmount(), reservoir + 1.5);
    // Unlike the water, which goes back to the reservoir, the nutrient leaves the world and is
    // booked as removed; that is why the dirt books still balance.
    EXPECT_EQ(w.ca->dirtLedger.removed[Nutrient], 0.2);
    EXPECT_NEAR(w.storeSum(), sum, 1e-9);
    EXPECT_NEAR(w.stats().unexplainedDirt(Nutrient), 0.0, 1e-15);
}

TEST(SoilTables, StatisticsCountTheEarthAndItsWater) {
    SoilWorld w;
    for (int tx = 1; tx < 5; ++tx) w.earth(tx, 5);
    // The amounts are set after the step, so nothing can soak, spread or drain before they are
    // counted.
    w.sim().step();
    w.holds(1, 5, 0.25);  // not above 0.25: not moist
    w.holds(2, 5, 0.3);
    w.holds(3, 5, 2.51);  // moist, not draining
    w.holds(4, 5, 2.6);
    const WaterStats s = w.stats();
    EXPECT_EQ(s.earthTiles, 4);
    EXPECT_EQ(s.moistTiles, 3);
    EXPECT_EQ(s.drainingTiles, 1);
    EXPECT_DOUBLE_EQ(s.soilWater, 0.25 + 0.3 + 2.51 + 2.6);
}

// Earth tile (3, 4): top cells in row 31, side cells in columns 23 and 32,
// bottom cells in row 40.
TEST(SoilSoak, RatesRoomsAndLimits) {
    // A top or side cell gives up to 0.005 and a bottom cell up to 0.0025. For a top cell 3.99 is
    // a gate and not a cap: at 3.989 the full 0.005 still goes in and the tile ends at 3.994. For
    // side and bottom cells 2.5 is a real cap, so at 2.498 just the missing 0.002 is taken.
    const struct {
        const char* name;
        int x, y;
        double soil;
        float water;
        float taken;
    } cases[] = {
        {"top cell", 27, 31, 0.0, 1.0f, 0.005f},
        {"top cell just below 3.99", 27, 31, 3.989, 1.0f, 0.005f},
        {"top cell at 3.99", 27, 31, 3.99, 1.0f, 0.0f},
        {"side cell at 2.4", 23, 35, 2.4, 1.0f, 0.005f},
        {"bottom cell at 2.4", 27, 40, 2.4, 1.0f, 0.0025f},
        {"side cell near 2.5 fills the room", 32, 35, 2.498, 1.0f, static_cast<float>(2.5 - 2.498)},
        {"side cell at 2.5", 23, 35, 2.5, 1.0f, 0.0f},
        {"bottom cell at 2.5", 27, 40, 2.5, 1.0f, 0.0f},
        {"a shallow cell gives all it has", 27, 31, 1.0, 0.003f, 0.003f},
        {"a dry cell gives nothing", 27, 31, 1.0, 0.00009f, 0.0f},
    };
    for (const auto& c : cases) {
        SoilWorld w;
        w.earth(3, 4);
        w.rebuild();
        w.holds(3, 4, c.soil);
        w.put(c.x, c.y, c.water);
        const double sum = w.storeSum();
        // The argument 0.0 leaves evaporation out, so the change in the soil is what it soaked and
        // nothing else.
        w.sim().soakAndEvaporate(0.0);
        // The expected rest is rounded as a float, just as the cell stores it. The soil must gain
        // the difference between the two stored floats and not the nominal 0.005, or each soak
        // would create or lose a little water.
        const float left = c.water - c.taken;
        EXPECT_EQ(w.at(c.x, c.y), left) << c.name;
        // Soaking changes the current and the next water grid alike; if they differed, the removed
        // water could come back when the grids change places.
        EXPECT_EQ(w.next(c.x, c.y), left) << c.name;
        EXPECT_EQ(w.soil(3, 4), c.soil + (static_cast<double>(c.water) - static_cast<double>(left))) << c.name;
        // The wet flag is kept twice, in the simulation and in the map, and both have to follow
        // the new level at once.
        EXPECT_EQ(w.ca->wet[w.ca->cellIndex(c.x, c.y)], left > water::WetLevel ? 1 : 0) << c.name;
        EXPECT_EQ(w.map.wetCellAt(c.x, c.y), left > water::WetLevel ? 1 : 0) << c.name;
        EXPECT_NEAR(w.storeSum(), sum, 1e-12) << c.name;
    }
}

TEST(SoilSoak, OnlyOpenCellsOfComputedChunksSoak) {
    for (const char* why : {"asleep", "solid"}) {
        SoilWorld w;
        w.earth(3, 4);
        w.rebuild();
        w.put(27, 31, 1.0f);
        // Both obstacles are set after the rebuild, so the cell is still listed in the soil
        // tables. Soaking therefore has to check chunk and cover itself and cannot rely on the
        // list. The comparison goes through std::string because two const char pointers would be
        // compared by address.
        if (why == std::string("asleep"))
            w.ca->chunkActive[static_cast<std::size_t>(w.ca->chunkOf(27, 31))] = 0;
        else
            w.ca->solid[w.ca->cellIndex(27, 31)] = 1;
        w.sim().soakAndEvaporate(0.0);
        EXPECT_EQ(w.at(27, 31), 1.0f) << why;
        EXPECT_EQ(w.soil(3, 4), 0.0) << why;
    }
}

TEST(SoilSoak, NutrientGoesInTheShareOfTheWater) {
    SoilWorld w;
    w.earth(3, 4);
    w.rebuild();
    w.put(27, 31, 0.4f);
    w.dissolve(27, 31, 0.3f);
    w.sim().soakAndEvaporate(0.0);
    // About 0.005 of 0.4 water leaves, a share of 0.0125, so about 0.00375 of the 0.3 nutrient
    // goes along and about 0.29625 stays. The share refers to the water before soaking.
    const double d = static_cast<double>(0.4f) - static_cast<double>(0.4f - 0.005f);
    const float left = 0.3f - static_cast<float>(static_cast<double>(0.3f) * (d / static_cast<double>(0.4f)));
    EXPECT_EQ(w.dissolved(27, 31), left);
    // The earth gains exactly what the float in the cell lost after rounding, which is why the
    // books below can be compared with 0 without a tolerance.
    EXPECT_EQ(w.nutrient(3, 4), static_cast<double>(0.3f) - static_cast<double>(left));
    EXPECT_EQ(w.stats().unexplainedDirt(Nutrient), 0.0);
}

TEST(SoilSoak, WakingFindsTheCellsThatMaySoak) {
    // The limits are those of soaking: 3.99 for a top cell and 2.5 for a side cell. Waking a chunk
    // whose soil can take nothing would cost work without effect.
    const struct {
        const char* name;
        int x, y;
        double soil;
        bool wakes;
    } cases[] = {
        {"top cell", 27, 31, 3.0, true},
        {"top cell of a nearly full tile", 27, 31, 3.99, false},
        {"side cell below 2.5", 23, 35, 2.4, true},
        {"side cell at 2.5", 23, 35, 2.5, false},
    };
    for (const auto& c : cases) {
        SoilWorld w;
        w.earth(3, 4);
        w.rebuild();
        w.holds(3, 4, c.soil);
        w.put(c.x, c.y, 0.5f);
        const std::size_t chunk = static_cast<std::size_t>(w.ca->chunkOf(c.x, c.y));
        // Every chunk starts in state 2, so a state of 1 afterwards can only come from
        // wakeSoilChunks().
        std::fill(w.ca->chunkState.begin(), w.ca->chunkState.end(), std::uint8_t{2});
        w.sim().wakeSoilChunks();
        EXPECT_EQ(w.ca->chunkState[chunk], c.wakes ? 1 : 2) << c.name;
    }
}

// With workers the soil cells are read in parts: the same chunks wake. A wide
// world of scattered earth tiles with every kind of soil level and wet cells.
TEST(SoilSoak, WakingInPartsWakesTheSameChunks) {
    // Builds the same world on each call, since the draws start from the fixed state 3; the number
    // of helpers is the one difference between the runs.
    auto wake = [](int helpers) {
        TestWorld w(64, 48);
        // Every third tile row gets every second tile, shifted by one from row to row: 16 rows of
        // 32 tiles give 512, enough for the check below. The gaps leave open cells around the
        // tiles.
        for (int ty = 2; ty < 48; ty += 3)
            for (int tx = (ty / 3) % 2; tx < 64; tx += 2) w.map.setTile(tx, ty, tile::Earth, 0);
        w.ca->rebuildSoilTables();
        EXPECT_GT(w.ca->soil.tiles.size(), 500u);  // two parts and more
        std::uint32_t r = 3;
        // Draws from 0 to 1 give levels from 0 to 4.5, which lie on both sides of the limits 2.5
        // and 3.99. The water is not booked, as this test compares chunk states and no sums.
        for (std::size_t t = 0; t < w.ca->soilWater.size(); ++t) w.ca->soilWater[t] = 0.5 * (life::drawUnit(r) * 9.0);
        for (int y = 0; y < w.ca->gridHeight; ++y)
            for (int x = 0; x < w.ca->gridWidth; ++x)
                if (w.map.solidCellAt(x, y) == 0 && life::drawUnit(r) < 0.02) w.put(x, y, 0.5f);
        // Every fifth chunk is in state 1 beforehand, so the parts also meet chunks that need no
        // waking.
        for (std::size_t c = 0; c < w.ca->chunkState.size(); ++c) w.ca->chunkState[c] = c % 5 == 0 ? 1 : 2;
        w.ca->setTickWorkers(helpers);
        w.ca->wakeSoilChunks();
        return w.ca->chunkState;
    };
    const std::vector<std::uint8_t> alone = wake(0);
    // Both states must be common, or the comparison of the runs below would prove little.
    EXPECT_GT(std::count(alone.begin(), alone.end(), 1), 200);
    EXPECT_GT(std::count(alone.begin(), alone.end(), 2), 200);
    for (int helpers : {1, 3}) EXPECT_EQ(wake(helpers), alone) << helpers << " helpers";
}

TEST(SoilTakeNutrient, TakesTheFractionWithExactRounding) {
    // A rate of 1 or more takes everything, 0 or less takes nothing. With 1e-9 the wanted 7e-10 is
    // far below the float spacing near 0.7, so the cell keeps its value and the call has to return
    // 0 and not 7e-10.
    const double rates[] = {1.0, 2.5, 0.25, 1.0 / 3.0, 1e-9, 0.0, -1.0};
    for (double rate : rates) {
        SoilWorld w;
        w.dissolve(9, 9, 0.7f);
        const double taken = w.sim().takeNutrient(9, 9, rate);
        const float left = rate >= 1.0  ? 0.0f
                           : rate > 0.0 ? 0.7f - static_cast<float>(static_cast<double>(0.7f) * rate)
                                        : 0.7f;
        EXPECT_EQ(w.dissolved(9, 9), left) << rate;
        EXPECT_EQ(taken + static_cast<double>(left), static_cast<double>(0.7f)) << rate;
    }
    SoilWorld w;
    EXPECT_EQ(w.sim().takeNutrient(9, 9, 0.5), 0.0) << "no store";
    // Asking for nutrient where there is none must not create a dirt store for the chunk.
    EXPECT_TRUE(w.ca->dirtChunkList.empty());
    EXPECT_EQ(w.sim().takeNutrient(-1, 9, 0.5), 0.0);
}

TEST(SoilEvaporation, DryGroundInTheSunGivesVapour) {
    const struct {
        const char* name;
        double season, day;
        bool flooded;
        // At noon this is 0.0002 * 3.1416 * 1.6, about 0.001005 for one soil tick; the same value
        // serves below as the upper bound for every case.
        double loss;
    } cases[] = {
        {"noon in midsummer", 0.375, 0.5, false, 0.0002 * Pi * 1.6},
        {"night", 0.375, 0.1, false, 0.0},
        {"under water", 0.375, 0.5, true, 0.0},
    };
    for (const auto& c : cases) {
        SoilWorld w;
        w.earth(3, 4);
        w.rebuild();
        w.holds(3, 4, 1.0);
        w.sim().setSeason(c.season);
        w.sim().setTimeOfDay(c.day);
        // All eight top cells get water, so the tile has no dry surface left to give vapour.
        if (c.flooded)
            for (int x = 24; x < 32; ++x) w.put(x, 31, 1.0f);
        w.sim().soilTick();
        // Vapour is kept per tile column, so tile (3, 4) gives to entry 3.
        const double vapour = w.ca->vapour[3];
        EXPECT_NEAR(vapour, c.loss, 1e-15) << c.name;
        EXPECT_LE(vapour, 0.0002 * Pi * 1.6 + 1e-15) << c.name;
        // A flooded tile is left out because soilTick() also lets the water above soak in, so its
        // soil does not stay at 1.0.
        if (!c.flooded) {
            EXPECT_EQ(w.soil(3, 4), 1.0 - vapour) << c.name;
        }
    }
}

TEST(SoilSpread, ATileAt3GivesItsNeighbours) {
    SoilWorld w;
    w.earth(3, 3);
    w.earth(4, 3);  // beside
    w.earth(3, 4);  // below
    w.rebuild();
    w.holds(3, 3, 3.0, 0.3);
    // Calling spread() directly keeps soaking, evaporation and draining out of the numbers.
    w.ca->soil.spread(w.ca->soilWater, w.ca->earthNutrient, w.ca->soilIndex);
    // The slow exchange is 0.001 of the difference, here 3.0 * 0.001 = 0.003. Because the source
    // lies above 2.51, 0.0025 more goes sideways and 0.01 more goes down, so the source loses
    // 0.0055 + 0.013 = 0.0185.
    EXPECT_NEAR(w.soil(4, 3), 0.003 + 0.0025, 1e-15);
    EXPECT_NEAR(w.soil(3, 4), 0.003 + 0.01, 1e-15);
    EXPECT_NEAR(w.soil(3, 3), 3.0 - 0.0185, 1e-15);
    // Nutrient moves in the share of the water, measured against the 3.0 at the start for both
    // neighbours. Using what is left after the first neighbour would make the result depend on
    // their order.
    EXPECT_NEAR(w.nutrient(4, 3), 0.3 * 0.0055 / 3.0, 1e-15);
    EXPECT_NEAR(w.nutrient(3, 4), 0.3 * 0.013 / 3.0, 1e-15);
    EXPECT_NEAR(w.soil(3, 3) + w.soil(4, 3) + w.soil(3, 4), 3.0, 1e-15);
    EXPECT_NEAR(w.nutrient(3, 3) + w.nutrient(4, 3) + w.nutrient(3, 4), 0.3, 1e-15);

    // Below 2.51 only the slow exchange; nothing flows uphill in water.
    SoilWorld v;
    v.earth(3, 3);
    v.earth(4, 3);
    v.rebuild();
    v.holds(3, 3, 2.0);
    v.holds(4, 3, 1.0);
    v.ca->soil.spread(v.ca->soilWater, v.ca->earthNutrient, v.ca->soilIndex);
    EXPECT_NEAR(v.soil(4, 3), 1.0 + 0.001, 1e-15);
    EXPECT_NEAR(v.soil(3, 3), 2.0 - 0.001, 1e-15);
}

TEST(SoilDrain, ATileAt3ExpectsOneDropInTwenty) {
    // The excess of 0.5 gives 0.0025 water per soil tick, which is 0.05 of a drop of 0.05. A
    // fraction of a drop is decided by a random draw against it.
    const double r = (3.0 - 2.5) * 0.0005 * 10.0 / 0.05;
    ASSERT_NEAR(r, 0.05, 1e-15);
    for (bool below : {true, false}) {
        SoilWorld w;
        w.earth(3, 4);
        w.rebuild();
        w.holds(3, 4, 3.0, 0.3);
        // The generator is set so that its next draw falls just under or just over the expected
        // count, which forces each branch without trying many seeds.
        w.ca->sky.rng = below ? draws::below(r) : draws::above(r);
        const std::uint32_t before = w.ca->sky.rng;
        w.sim().drainSoil();
        EXPECT_EQ(w.ca->sky.rng, draws::advanced(before, below ? 4 : 1)) << below;  // one per tile, three per drop
        if (!below) {
            EXPECT_TRUE(w.ca->drops.empty());
            EXPECT_EQ(w.soil(3, 4), 3.0);
            continue;
        }
        ASSERT_EQ(w.ca->drops.size(), 1u);
        const WaterDrop& d = w.ca->drops[0];
        EXPECT_EQ(d.water, 0.05);
        EXPECT_EQ(d.temperature, 7.0f);
        EXPECT_EQ(d.originY, -1e9);
        EXPECT_EQ(d.counter, 0);
        EXPECT_FALSE(d.splash || d.falling || d.resting || d.snowflake);
        // The drop carries nutrient in the share of its water: 0.3 * 0.05 / 3.0 = 0.005. The tile
        // must lose the same amount, as the exact sum further down checks.
        EXPECT_NEAR(d.dirt.amount[Nutrient], 0.3 * 0.05 / 3.0, 1e-17);
        EXPECT_EQ(d.dirt.amount[Mud], 0.0);
        EXPECT_EQ(w.soil(3, 4), 2.95);
        EXPECT_EQ(w.nutrient(3, 4) + d.dirt.amount[Nutrient], 0.3);
        // From a side or bottom cell, a little below its middle, falling.
        const double fx = d.x - std::floor(d.x);
        EXPECT_GE(fx, 0.2);
        EXPECT_LE(fx, 0.8);
        EXPECT_EQ(d.y - std::floor(d.y), 0.5);
        // Side cells lie in rows 32 to 39, so with the fraction 0.5 their drops have y from 32.5
        // to 39.5; a drop from below the tile lies in row 40.
        const bool fromSide = (std::floor(d.x) == 23 || std::floor(d.x) == 32) && d.y > 32 && d.y < 40;
        EXPECT_TRUE(fromSide || std::floor(d.y) == 40) << d.x << " " << d.y;
        // The starting speed varies by 15 percent around 3.5, so it lies between 2.975 and 4.025.
        EXPECT_GE(d.vy, 0.85 * 3.5);
        EXPECT_LE(d.vy, 1.15 * 3.5);
        EXPECT_EQ(d.vx, 0.0);
    }
}

TEST(SoilDrain, OutletsAndTheBound) {
    // Every side and bottom cell holding 0.1 or more: one draw, no drop.
    SoilWorld w;
    w.earth(3, 4);
    w.rebuild();
    w.holds(3, 4, 3.5);
    // These loops fill all 24 outlets of the tile, 8 on each side and 8 below. With none free the
    // water has to stay in the soil, even though the draw of 0 asks for a drop.
    for (int y = 32; y < 40; ++y) {
        w.put(23, y, 0.1f);
        w.put(32, y, 0.1f);
    }
    for (int x = 24; x < 32; ++x) w.put(x, 40, 0.5f);
    w.ca->sky.rng = draws::drawing(0);
    w.sim().drainSoil();
    EXPECT_TRUE(w.ca->drops.empty());
    EXPECT_EQ(w.ca->sky.rng, 0x5A000000u);

    // A tile at 2.51 does not drain and draws nothing.
    SoilWorld q;
    q.earth(3, 4);
    q.rebuild();
    // The limit is strict, as in the statistics, where 2.51 is not counted as draining. Not
    // drawing here matters because an extra draw would shift all later random results.
    q.holds(3, 4, 2.51);
    q.ca->sky.rng = draws::drawing(0);
    const std::uint32_t before = q.ca->sky.rng;
    q.sim().drainSoil();
    EXPECT_EQ(q.ca->sky.rng, before);
    EXPECT_TRUE(q.ca->drops.empty());

    // A damaged value drains at most 64 drops per soil tick.
    SoilWorld v;
    v.earth(3, 4);
    v.rebuild();
    // The excess would ask for about 1e8 drops in one tick, so without the bound the loop would
    // fill the memory. The tolerance is wide because doubles near 1e9 are about 1e-7 apart and 64
    // subtractions add up their rounding.
    v.holds(3, 4, 1e9);
    v.sim().drainSoil();
    EXPECT_EQ(v.ca->drops.size(), 64u);
    EXPECT_NEAR(v.soil(3, 4), 1e9 - 64 * 0.05, 1e-4);

    // The last drop takes only what lies above 2.5, and the loop stops.
    SoilWorld u;
    u.earth(3, 4);
    u.rebuild();
    // Just 0.02 lies above 2.5, less than a full drop of 0.05, so the drop is cut to 0.02 and the
    // tile ends at 2.5 and not below.
    u.holds(3, 4, 2.52);
    u.ca->sky.rng = draws::drawing(0);  // 0.02 expected drops: the draw 0 makes one
    u.sim().drainSoil();
    ASSERT_EQ(u.ca->drops.size(), 1u);
    EXPECT_NEAR(u.ca->drops[0].water, 0.02, 1e-15);
    EXPECT_NEAR(u.soil(3, 4), 2.5, 1e-15);
}

TEST(SoilView, MoistureLevels) {
    // The cases fit twice the soil water, rounded to the nearest whole number and held between 0
    // and 8: 0.25 gives 0.5 and rounds up to 1, 3.9 gives 7.8 and so 8, while 5.0 would give 10
    // and is held at 8.
    const struct {
        double soil;
        int level;
    } cases[] = {{0.2, 0}, {0.25, 1}, {1.0, 2}, {3.9, 8}, {5.0, 8}, {-1.0, 0}};
    for (const auto& c : cases) EXPECT_EQ(soil::moistureLevel(c.soil), c.level) << c.soil;

    SoilWorld w;
    w.earth(1, 1);
    w.earth(2, 1);
    w.rebuild();
    w.holds(1, 1, 0.2);
    w.holds(2, 1, 3.9);
    w.ca->tickCount = 49;
    w.sim().publishSoilView();
    std::vector<SoilViewItem> view;
    std::int32_t revision = 0;
    // A caller that starts with revision 0 gets a copy at first even though nothing was published,
    // so true does not mean that the view has entries.
    ASSERT_TRUE(w.sim().copySoilView(view, revision));
    EXPECT_TRUE(view.empty()) << "not a 50th tick";
    w.ca->tickCount = 50;
    w.sim().publishSoilView();
    ASSERT_TRUE(w.sim().copySoilView(view, revision));
    // The tile with 0.2 has level 0 and is left out of the view, so a tile missing from it counts
    // as dry.
    ASSERT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0].x, 2);
    EXPECT_EQ(view[0].y, 1);
    EXPECT_EQ(view[0].solidMask, ~0ull);
    EXPECT_EQ(view[0].level, 8);
    // The revision was updated by the copy before, so without a new publication the call returns
    // false and leaves the caller's list as it was.
    EXPECT_FALSE(w.sim().copySoilView(view, revision));
    EXPECT_EQ(view.size(), 1u);
}

TEST(SoilCells, IsTileOpen) {
    SoilWorld w;
    w.stone(2, 2);
    w.solidCell(13, 13);  // tile (1, 1)
    // One covered cell is enough to close a tile. The tile number 1 << 30 tests the range check:
    // it has to compare tile numbers, because multiplying by 8 first would overflow an int.
    const struct {
        int tx, ty;
        bool open;
    } cases[] = {{0, 0, true}, {2, 2, false}, {1, 1, false}, {-1, 0, false}, {0, -1, false},
                 {8, 0, false}, {0, 8, false}, {1 << 30, 0, false}};
    for (const auto& c : cases) EXPECT_EQ(w.sim().isTileOpen(c.tx, c.ty), c.open) << c.tx << "," << c.ty;
}

TEST(SoilCells, DrinkCell) {
    SoilWorld w;
    w.put(10, 20, 0.5f);  // the drink cell
    w.put(30, 20, 0.5f);  // the animal's own cell
    w.put(40, 19, 0.5f);  // above the animal
    w.put(50, 20, 0.5f);  // covered, with water
    w.solidCell(50, 20);
    w.put(50, 19, 0.5f);
    w.put(55, 20, 0.5f);  // ice
    w.map.setSolidCell(55, 20, Map::CellIce);
    const double nan = std::nan("");
    // State 3 is drinking. Then the stored drink cell counts if it lies on the map and holds
    // water, unless the animal drinks snow. In all other cases the search takes the animal's own
    // cell and then the one above it. For 1e300 and NaN the position must be checked before it is
    // converted, since such a conversion to int is undefined in C++.
    const struct {
        const char* name;
        double x, y;
        int state;
        int drinkX, drinkY;
        bool snow;
        bool found;
        int cx, cy;
    } cases[] = {
        {"drinking", 30.5, 20.9, 3, 10, 20, false, true, 10, 20},
        {"drinking snow", 30.5, 20.9, 3, 10, 20, true, true, 30, 20},
        {"not drinking", 30.5, 20.9, 0, 10, 20, false, true, 30, 20},
        {"drink cell dry", 30.5, 20.9, 3, 11, 20, false, true, 30, 20},
        {"drink cell outside", 30.5, 20.9, 3, -1, 20, false, true, 30, 20},
        {"the cell above", 40.2, 20.0, 0, -1, -1, false, true, 40, 19},
        {"a covered cell is passed", 50.2, 20.5, 0, -1, -1, false, true, 50, 19},
        {"ice is no water cell", 55.2, 20.5, 0, -1, -1, false, false, 0, 0},
        {"dry", 20.5, 20.5, 0, -1, -1, false, false, 0, 0},
        {"outside", -0.5, 20.5, 0, -1, -1, false, false, 0, 0},
        {"far away", 1e300, 20.5, 0, -1, -1, false, false, 0, 0},
        {"no number", nan, nan, 0, -1, -1, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        Animal a;
        a.x = c.x;
        a.y = c.y;
        a.state = c.state;
        a.drinkX = c.drinkX;
        a.drinkY = c.drinkY;
        a.drinksSnow = c.snow ? 1 : 0;
        int x = -7, y = -7;
        EXPECT_EQ(w.sim().drinkCell(a, x, y), c.found) << c.name;
        // When nothing is found the test makes no demand on x and y, so callers should not read
        // them then.
        if (!c.found) continue;
        EXPECT_EQ(x, c.cx) << c.name;
        EXPECT_EQ(y, c.cy) << c.name;
    }
}

// An earth basin with a pool and a wet bank, a soaked tile that drains and a
// dry bank in the sun, run through several days: every book holds.
TEST(SoilBooks, SoakingSpreadingDrainingAndEvaporatingKeepTheBooks) {
    TestWorld world(16, 12);
    WaterCA& ca = *world.ca;
    // Tile row 11 is the base and row 10 the floor; the columns 2 and 13 form the walls. The pool
    // fills cells 24 to 103 in rows 64 to 79, directly on the floor, which starts at cell row 80.
    for (int tx = 0; tx < 16; ++tx) world.map.setTile(tx, 11, tile::Earth, 0);
    for (int tx = 2; tx < 14; ++tx) world.map.setTile(tx, 10, tile::Earth, 0);
    for (int ty = 6; ty < 10; ++ty) {
        world.map.setTile(2, ty, tile::Earth, 0);
        world.map.setTile(13, ty, tile::Earth, 0);
    }
    world.map.setTile(8, 5, tile::Earth, 0);  // a block standing in the air
    for (int y = 64; y < 80; ++y)
        for (int x = 24; x < 104; ++x) world.put(x, y, 1.0f);
    // 16 cells just above the floor get 0.02 nutrient each, about 0.32 in all, close to where the
    // water soaks in.
    for (int x = 24; x < 104; x += 5) {
        float& n = ca.dirtChunkAt(x, 78).kinds[Nutrient][DirtChunk::slot(x, 78)];
        n = 0.02f;
        ca.dirtLedger.added[Nutrient] += static_cast<double>(n);
    }
    // The index of tile (8, 5) in a map 16 tiles wide, which is 88.
    const std::size_t block = 5u * 16u + 8u;
    ca.soilWater[block] = 3.6;  // drains for a while
    ca.earthNutrient[block] = 0.05;
    ca.addToReservoir(-3.6);
    ca.dirtLedger.added[Nutrient] += 0.05;
    world.activateAll();
    ca.setTimeLapse(100.0);

    WaterStats s;
    ca.waterStatistics(&s);
    // Checks that the world set up by hand is fully booked, so that a later difference must come
    // from the simulation.
    ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-9);
    const double startSoil = s.soilWater;
    double mostVapour = 0.0;
    for (int t = 1; t <= 6000; ++t) {
        ca.step();
        // Vapour is watched on every tick because it can pass on into the clouds between two
        // checks.
        for (double v : ca.vapour) mostVapour = std::max(mostVapour, v);
        // The books are compared every 200 ticks, 30 times in all, which narrows a failure down to
        // a short stretch of the run.
        if (t % 200 != 0) continue;
        ca.waterStatistics(&s);
        ASSERT_NEAR(s.unexplainedWater(), 0.0, 1e-8) << "tick " << t;
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(s.unexplainedDirt(k), 0.0, 1e-12) << "tick " << t << " kind " << k;
    }
    EXPECT_GT(s.soilWater, startSoil) << "the pool soaked in";
    EXPECT_GT(s.dirtInEarth[Nutrient], 0.05 * 0.5) << "nutrient went with it";
    EXPECT_LT(ca.soilWater[block], 3.6) << "the block drained and spread";
    EXPECT_GT(mostVapour + s.cloudWater, 0.0) << "dry ground gave vapour";
    EXPECT_GT(s.moistTiles, 0);
}

}  // namespace
