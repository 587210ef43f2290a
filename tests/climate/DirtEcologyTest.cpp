// The dirt ecology: decay by temperature, algae by light, warmth and nutrient,
// deposits becoming earth, dry ground, released chunks, and the books.
#include <gtest/gtest.h>

#include <cmath>

#include "climate/EcologyWorld.h"

namespace {

using namespace ecotest;

// The balance of each kind allows for rounding, but the three pairs must agree to the last bit.
// What leaves one kind and what appears in the next therefore has to be booked from the same
// value, not computed twice.
void expectBooksExact(EcologyWorld& w, const char* where) {
    const WaterStats s = w.stats();
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.unexplainedDirt(k), 0.0, 1e-15) << where << " kind " << k;
    EXPECT_EQ(s.dirtDecayed[Organic], s.dirtFormed[Nutrient]) << where;
    EXPECT_EQ(s.dirtToAlgae[Nutrient], s.dirtFormed[Algae]) << where;
    EXPECT_EQ(s.dirtDecayed[Algae], s.dirtFormed[Organic]) << where;
}

// The rates combine as factors: -10 degrees is three halvings below 20, 1/8, and frost takes a
// tenth of that, 0.0125, which the table writes as 0.25 / 20. At time-lapse 1000 a step is 1/12
// day, so at 20 degrees exp(-0.34657 / 12) = 0.9715 of the matter stays.
TEST(DirtEcology, OrganicMatterInWaterDecaysByTheWaterTemperature) {
    // The rate per day at 20 degrees C, times: doubling per 10 degrees, a tenth in frost.
    const struct {
        const char* name;
        float temperature;
        double lapse, rateFactor;
    } cases[] = {
        {"20 degrees C", 20.0f, 1.0, 1.0},
        {"30 degrees C: twice as fast", 30.0f, 1.0, 2.0},
        {"0 degrees C", 0.0f, 1000.0, 0.25},
        {"-10 degrees C: a twentieth of the 0 degree rate", -10.0f, 1000.0, 0.25 / 20.0},
        {"20 degrees C at time-lapse 1000", 20.0f, 1000.0, 1.0},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(c.lapse);
        w.ca->simulationTime = Midnight;  // no algae take the new nutrient
        w.put(20, 20, 1.0f);
        w.dirt(20, 20, Organic, 1.0f);
        w.waterTemperature(w.ca->chunkOf(20, 20), c.temperature);
        w.ecologyTick();
        const double keep = std::exp(-DecayAt20 * c.rateFactor * w.dt());
        EXPECT_NEAR(w.dirtAt(20, 20, Organic), keep, 1e-7) << c.name;
        EXPECT_NEAR(w.dirtAt(20, 20, Nutrient), 1.0 - keep, 1e-7) << c.name;
        expectBooksExact(w, c.name);
        // The ledger must hold the drop of the stored float, not the amount the rate formula asked
        // for. Otherwise the rounding of the cell would show up as unexplained dirt.
        EXPECT_EQ(w.stats().dirtDecayed[Organic], 1.0 - static_cast<double>(w.dirtAt(20, 20, Organic))) << c.name;
    }
    // At time-lapse 1 and 20 degrees C the factor per 10th tick is exp(-0.34657 / 12000).
    EcologyWorld w;
    // 1/12000 day per 10th tick at time-lapse 1 is what makes the lapse of 1000 used elsewhere
    // come to 1/12 day.
    EXPECT_DOUBLE_EQ(w.dt(), 1.0 / 12000.0);
}

// Growth needs both warmth and light, so each failing case takes away one of them. Exactly 4
// degrees is still too cold.
TEST(DirtEcology, AlgaeGrowOnlyWhenWarmAndLitButAlwaysDieBack) {
    const struct {
        const char* name;
        float temperature;
        double time;
        bool grows;
    } cases[] = {
        {"warm noon", 20.0f, Noon, true},
        {"4 degrees C", 4.0f, Noon, false},
        {"2 degrees C", 2.0f, Noon, false},
        {"night", 20.0f, Midnight, false},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(100.0);
        w.ca->simulationTime = c.time;
        w.put(20, 20, 1.0f);
        w.dirt(20, 20, Algae, 0.01f);
        w.dirt(20, 20, Nutrient, 0.01f);
        w.waterTemperature(w.ca->chunkOf(20, 20), c.temperature);
        w.ecologyTick();
        // The step here is 100 / 12000 = 1/120 day, so about 0.99584 of the algae survive. The
        // value is narrowed to float before use because the case without growth is compared bit
        // for bit.
        const float keep = static_cast<float>(std::exp(-0.5 * w.dt()));
        const float nutrientLeft = w.dirtAt(20, 20, Nutrient);
        if (c.grows) {
            EXPECT_LT(nutrientLeft, 0.01f) << c.name;
            const double used = static_cast<double>(0.01f) - static_cast<double>(nutrientLeft);
            // Growth comes before the dying back: the newly formed algae are reduced by the same
            // factor as the old ones.
            EXPECT_NEAR(w.dirtAt(20, 20, Algae), (0.01 + used) * keep, 1e-9) << c.name;
        } else {
            // This exact match also depends on the order of the step. Algae that die in this tick
            // become organic matter, which must not start rotting into nutrient until a later
            // tick; at 20 degrees even that small gain would change the float.
            EXPECT_EQ(nutrientLeft, 0.01f) << c.name;
            EXPECT_EQ(w.dirtAt(20, 20, Algae), 0.01f * keep) << c.name << ": dies back by exp(-0.5 dt)";
        }
        EXPECT_GT(w.dirtAt(20, 20, Organic), 0.0f) << c.name << ": the dead algae";
        expectBooksExact(w, c.name);
    }
}

// No algae are placed, so the uptake starts from nutrient, light and warmth alone. With these
// equal but for the light, the nutrient used measures the light directly.
TEST(DirtEcology, AlgaeUnderEightCellsOfWaterGetAQuarterOfTheLight) {
    EcologyWorld w;
    w.lapse(1000.0);
    // Two columns of equal water and nutrient, nothing to spread between their cells:
    // in column 20 the cell at row 16 has eight water cells above it, across the
    // chunk border; in column 24 it is the surface.
    for (int y = 8; y <= 20; ++y) {
        w.put(20, y, 1.0f);
        w.dirt(20, y, Nutrient, 0.01f);
    }
    for (int y = 16; y <= 20; ++y) {
        w.put(24, y, 1.0f);
        w.dirt(24, y, Nutrient, 0.01f);
    }
    // All 16 chunks get the same temperature, since the two columns lie in chunks of different
    // rows and a difference in warmth would distort the ratio.
    for (int c = 0; c < 16; ++c) w.waterTemperature(c, 20.0f);
    w.ecologyTick();
    const double deep = 0.01 - static_cast<double>(w.dirtAt(20, 16, Nutrient));
    const double top = 0.01 - static_cast<double>(w.dirtAt(24, 16, Nutrient));
    // Stops before the division when the surface cell has used nothing.
    ASSERT_GT(top, 0.0);
    EXPECT_NEAR(deep / top, 0.25, 1e-4);
    // The surface of column 20 grows like that of column 24.
    EXPECT_EQ(w.dirtAt(20, 8, Nutrient), w.dirtAt(24, 16, Nutrient));
    expectBooksExact(w, "light");
}

// Each of the twelve steps keeps 0.5 to the power 1/12, about 0.9439, so a day leaves 0.5. Frost
// and a stone floor both stop the change completely.
TEST(DirtEcology, ADepositOnEarthHalvesPerDayExceptInFrost) {
    const struct {
        const char* name;
        double timeOfYear;
        bool onEarth;
        double left;
    } cases[] = {
        {"summer, on earth", Summer, true, 0.5},
        {"winter frost, on earth", MidWinter, true, 1.0},
        {"summer, on stone", Summer, false, 1.0},
    };
    for (const auto& c : cases) {
        EcologyWorld w;
        w.lapse(1000.0);  // twelve 10th ticks make a day
        w.ca->timeOfYear.store(c.timeOfYear);
        if (c.onEarth)
            w.earth(2, 3);
        else
            w.stone(2, 3);
        w.deposit(20, 23, 1.0f);  // lies on the tile's top
        for (int t = 0; t < 12; ++t) w.ecologyTick();
        // The deposit is a layer of its own, apart from the four kinds in the water, so it is read
        // from the chunk directly. The chunk is sure to exist only while something is left in it.
        const float left = w.ca->chunkDirt[static_cast<std::size_t>(w.ca->chunkOf(20, 23))]->deposit[DirtChunk::slot(20, 23)];
        EXPECT_NEAR(left, c.left, 1e-5) << c.name;
        // What the deposit loses is booked as mud gone to earth.
        EXPECT_EQ(w.stats().dirtToEarth[Mud], 1.0 - static_cast<double>(left)) << c.name;
        expectBooksExact(w, c.name);
    }
}

// The two dry cells differ only in the tile under them. On earth the matter rots three times as
// fast and everything soluble leaves the cell; on stone it rots at the plain rate and the nutrient
// stays.
TEST(DirtEcology, DryOrganicMatterRotsIntoTheEarthOrIntoItsCell) {
    EcologyWorld w;
    w.lapse(1000.0);
    w.earth(2, 3);
    w.stone(4, 3);
    w.dirt(20, 23, Organic, 1.0f);  // dry, on earth
    w.dirt(20, 23, Nutrient, 0.25f);
    w.dirt(36, 23, Organic, 1.0f);  // dry, on stone
    const double air = w.ca->airTemperature();
    // The water rule applied to the air: at 10 degrees the factor would be one half of DecayAt20.
    const double q = std::exp2((air - 20.0) / 10.0) * DecayAt20;
    w.ecologyTick();

    const float airKeep = static_cast<float>(std::exp(-3.0 * q * w.dt()));
    EXPECT_EQ(w.dirtAt(20, 23, Organic), airKeep);
    EXPECT_EQ(w.dirtAt(20, 23, Nutrient), 0.0f);
    // Tiles are numbered row by row, eight to a row: tile (2, 3) is 26.
    const std::size_t tile = static_cast<std::size_t>(3 * 8 + 2);
    // The earth receives the 0.25 that already lay in the cell, all in one step, and the freshly
    // rotted part. The pair of decayed and formed amounts must still match, so this part is booked
    // as nutrient before it goes down.
    EXPECT_DOUBLE_EQ(w.ca->earthNutrient[tile], 0.25 + (1.0 - static_cast<double>(airKeep)));

    // Over stone: the water rate at the air temperature, into the cell's own nutrient.
    const float waterKeep = static_cast<float>(std::exp(-q * w.dt()));
    EXPECT_EQ(w.dirtAt(36, 23, Organic), waterKeep);
    EXPECT_NEAR(w.dirtAt(36, 23, Nutrient), 1.0 - waterKeep, 1e-7);
    expectBooksExact(w, "dry ground");
}

TEST(DirtEcology, DryCellsTurnTheirAlgaeIntoOrganicMatterAndCoveredCellsAreLeftAlone) {
    EcologyWorld w;
    w.dirt(20, 20, Algae, 0.5f);     // dry
    w.dirt(30, 20, Organic, 0.5f);   // will be covered
    w.dirt(30, 20, Algae, 0.5f);
    // The cell is covered after its dirt was placed, which leaves dirt inside a solid cell. The
    // step must neither change it nor drop it from the books.
    w.solidCell(30, 20);
    w.ecologyTick();
    EXPECT_EQ(w.dirtAt(20, 20, Algae), 0.0f);
    // Not exactly 0.5, because a little of the organic matter may rot within the same tick.
    EXPECT_GT(w.dirtAt(20, 20, Organic), 0.499f);
    EXPECT_EQ(w.dirtAt(30, 20, Organic), 0.5f);
    EXPECT_EQ(w.dirtAt(30, 20, Algae), 0.5f);
    expectBooksExact(w, "dry and covered");
}

// The deposit of 1.02e-9 shrinks by 0.9439 to about 0.963e-9, just under the limit at which a
// chunk counts as empty. With inPass set the chunk must stay in the list, although it is just as
// empty.
TEST(DirtEcology, ChunksThatEmptiedAreReleasedInOrderUnlessInAPass) {
    for (const bool inPass : {false, true}) {
        EcologyWorld w;
        w.lapse(1000.0);
        w.earth(2, 5);
        w.dirt(5, 5, Mud, 0.5f);          // chunk 0
        w.deposit(20, 39, 1.02e-9f);      // chunk 9: on earth, below 1e-9 after one step
        w.dirt(50, 50, Mud, 0.5f);        // chunk 15
        const std::int32_t emptied = w.ca->chunkOf(20, 39);
        w.ca->chunkDirt[static_cast<std::size_t>(emptied)]->inPass = inPass ? 1 : 0;
        w.ecologyTick();
        if (inPass) {
            EXPECT_EQ(w.ca->dirtChunkList, (std::vector<std::int32_t>{0, emptied, 15}));
            continue;
        }
        // The remaining numbers keep their order.
        EXPECT_EQ(w.ca->dirtChunkList, (std::vector<std::int32_t>{0, 15}));
        EXPECT_FALSE(w.ca->chunkDirt[static_cast<std::size_t>(emptied)]);
        // The released remainder of nearly 1e-9 is far above the tolerance of 1e-15, so it has to
        // be booked before the chunk goes.
        expectBooksExact(w, "released");
    }
}

// A world without any dirt chunk must still get its oxygen, so the step may not return early on an
// empty list. With tenthTick false the same call leaves the oxygen alone.
TEST(DirtEcology, WithoutDirtOnlyTheOxygenStepRunsAndOnlyOnTenthTicks) {
    EcologyWorld w;
    for (int x = 16; x < 32; ++x) w.put(x, 20, 1.0f);
    const std::int32_t c = w.ca->chunkOf(16, 20);
    w.ca->oxygenMap[c] = 0.5;
    w.ca->tenthTick = false;
    w.ca->dirtEcologyTick();
    EXPECT_EQ(w.ca->oxygenMap[c], 0.5);
    w.ecologyTick();
    EXPECT_GT(w.ca->oxygenMap[c], 0.5);  // aerated
    EXPECT_TRUE(w.ca->dirtChunkList.empty());
}

// A pond on earth with every kind of dirt, dead wood, a fish and eaten plankton,
// run through whole ticks: every change of kind is booked and the pairs agree.
TEST(DirtEcologyBooks, ManyTicksKeepEveryKindExplained) {
    // The tiles form a basin: stone at the bottom and the sides, an earth bed in tile row 6, and
    // an earth step at tile (6, 5) whose top stays dry. The water fills columns 8 to 47 and rows
    // 40 to 47.
    TestWorld w;
    for (int tx = 0; tx < 8; ++tx) w.stone(tx, 7);
    w.stone(0, 6);
    w.stone(0, 5);
    for (int tx = 1; tx < 7; ++tx) w.map.setTile(tx, 6, tile::Earth, 0);
    w.map.setTile(6, 5, tile::Earth, 0);
    w.stone(7, 6);
    w.stone(7, 5);
    w.ca->step();  // takes the map
    w.ca->timeOfYear.store(Summer);
    w.ca->timeLapseFactor.store(1000.0);
    for (int y = 40; y < 48; ++y)
        for (int x = 8; x < 48; ++x) w.put(x, y, 1.0f);
    w.activateAll();
    auto add = [&](int x, int y, int kind, float v) {
        w.ca->addDirt(x, y, static_cast<DirtKind>(kind), v, DirtFromConsole);
    };
    for (int x = 8; x < 48; x += 3) {
        add(x, 41, Organic, 0.02f);
        add(x, 43, Nutrient, 0.01f);
        add(x, 44, Algae, 0.001f);
        add(x, 46, Mud, 0.01f);
    }
    add(50, 39, Organic, 0.01f);  // dry, on the earth step
    add(52, 39, Nutrient, 0.01f);
    w.ca->dirtChunkAt(20, 47).deposit[DirtChunk::slot(20, 47)] = 0.5f;
    // The deposit above was written straight into the chunk, past addDirt(), so its 0.5 is entered
    // by hand. Without this line the mud would be off by 0.5 from the first check.
    w.ca->dirtLedger.added[Mud] += 0.5;

    Plant wood;
    wood.x = 2;
    wood.y = 5;  // root cell (20, 47)
    wood.deadWood = 1;
    wood.growthAtDeath = 0.8;
    w.ca->plantPopulation.plants.push_back(wood);
    Animal fish;
    fish.kind = 1;
    fish.species = 2;
    fish.age = 500000.0;
    fish.x = 30.5;
    fish.y = 45.5;
    w.ca->animalPopulation.animals.push_back(fish);
    w.ca->planktonMap[w.ca->chunkOf(30, 45)] = 0.3;

    // 3000 ticks hold 300 ecology steps of 1/12 day, 25 days in all, so small booking errors have
    // time to add up.
    for (int t = 1; t <= 3000; ++t) {
        w.ca->step();
        if (t % 10 != 0) continue;
        WaterStats s;
        w.ca->waterStatistics(&s);
        // The tolerance is wider than in the single-step tests because rounding gathers over
        // hundreds of steps; the pairs below must still match exactly.
        for (int k = 0; k < 4; ++k) ASSERT_NEAR(s.unexplainedDirt(k), 0.0, 1e-12) << "tick " << t << " kind " << k;
        ASSERT_EQ(s.dirtDecayed[Organic], s.dirtFormed[Nutrient]) << "tick " << t;
        ASSERT_EQ(s.dirtToAlgae[Nutrient], s.dirtFormed[Algae]) << "tick " << t;
        ASSERT_EQ(s.dirtDecayed[Algae], s.dirtFormed[Organic]) << "tick " << t;
    }
    WaterStats s;
    w.ca->waterStatistics(&s);
    // The balance would also hold if nothing happened at all. These checks make sure that each way
    // of changing kind was really taken.
    EXPECT_GT(s.dirtDecayed[Organic], 0.0);
    EXPECT_GT(s.dirtFormed[Algae], 0.0);
    EXPECT_GT(s.dirtDecayed[Algae], 0.0);
    EXPECT_GT(s.dirtToEarth[Mud], 0.0);
    EXPECT_GT(s.dirtToPlankton[Nutrient], 0.0);
    EXPECT_GT(w.ca->dirtSourceTotals[DirtFromDeadWood], 0.0);
    EXPECT_FALSE(w.ca->oxygenMap.empty());
}

}  // namespace
