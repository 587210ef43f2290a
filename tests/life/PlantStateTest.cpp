/*
 * Fixes the byte layout of the plant, seed and fungus sections, the values a reader fills in for
 * older versions, and the statistics, root cells and clearing of the same stores. plantSection()
 * and fungusSection() build bytes by hand for the readers, while fillStores() sets up live
 * populations for the writers. A refused section leaves the population alone, whereas a refused
 * blob empties it, and both are checked. Sizes and patch offsets are worked out by hand, so a new
 * field means updating the fixture, the size sums and the offsets together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "WaterTestWorld.h"

namespace {

// Plant entry fields for the section fixtures; what a version lacks is not written.
struct StoredPlant {
    std::int32_t x = 3, y = 5;
    double water = 12.5, health = 0.75, dryTime = 100.0, floodTime = 7.0, seedTimer = 33.0;
    // The 2 in seedTile and the 3 in deadWood below are read back as 1, which shows that the
    // reader normalises these bytes.
    std::uint8_t died = 0, seedTile = 2;
    std::int32_t k = 36;
    std::uint32_t speciesSeed = 0xF1A00005u;
    std::uint8_t dormant = 0;
    double dormantTime = 4.0, age = 900.0;
    std::uint8_t deadWood = 3;
    double growthAtDeath = 0.8, decay = 0.25, reserve = 1.5;
    std::uint8_t refilling = 0, layer = 1;
    double insects = 0.4, nutrient = 0.1;
};

// Differs for each cell and is at least 0.5, so a shifted value and a cell left at 0.0 both show
// up in a comparison.
double crownValue(int c) { return 0.5 + c; }

// The plants-and-seeds section as blob version v lays it out.
std::string plantSection(std::uint32_t v, const StoredPlant& p, std::uint32_t random = 0x1234u) {
    std::string bytes;
    StateWriter o(bytes);
    o.put(random);
    o.put(std::int32_t{1});
    // The crown count stands once in the head, ahead of the plants, and is written even when there
    // are none.
    o.put(p.k);
    o.put(p.x);
    o.put(p.y);
    for (double d : {p.water, p.health, p.dryTime, p.floodTime, p.seedTimer}) o.put(d);
    o.put(p.died);
    o.put(p.seedTile);
    for (int c = 0; c < p.k; ++c) o.put(crownValue(c));
    // Each threshold adds its fields at the end of the entry, so the offsets of the earlier ones
    // hold in every version. The entry starts with 50 bytes and the crown values; then come 38
    // bytes at 2, 9 at 6, 1 at 12, 8 at 14 and 8 at 21, which makes 114 without the crown.
    if (v >= 2) {
        o.put(p.speciesSeed);
        o.put(p.dormant);
        o.put(p.dormantTime);
        o.put(p.age);
        o.put(p.deadWood);
        o.put(p.growthAtDeath);
        o.put(p.decay);
    }
    if (v >= 6) {
        o.put(p.reserve);
        o.put(p.refilling);
    }
    if (v >= 12) o.put(p.layer);
    if (v >= 14) o.put(p.insects);
    if (v >= 21) o.put(p.nutrient);
    // Version 1 has no seed list at all, not even a count of 0, so a reader that looked for one
    // would eat into the bytes that follow.
    if (v >= 2) {  // one floating seed
        o.put(std::int32_t{1});
        for (double d : {20.5, 30.25, 0.125, -0.5, 0.75}) o.put(d);
        o.put(std::uint32_t{77});
        o.put(std::uint8_t{9});
        o.put(5.0);
    }
    return bytes;
}

// A head of 8 bytes, then one entry of 57: x, y, kind and id take 16, five doubles 40 and the
// flags 1. The size is the first double and so starts at byte 24.
std::string fungusSection(std::uint32_t random, std::int32_t kind, std::uint32_t id, std::uint8_t flags) {
    std::string bytes;
    StateWriter o(bytes);
    o.put(random);
    o.put(std::int32_t{1});
    o.put(std::uint32_t{6});
    o.put(std::uint32_t{9});
    o.put(kind);
    o.put(id);
    for (double d : {0.5, 1000.0, 20.0, 30.0, 40.0}) o.put(d);
    o.put(flags);
    return bytes;
}

// A population that every field of the sections can be told apart in.
void fillStores(WaterCA& ca) {
    Plant a;
    a.x = 2;
    a.y = 3;
    a.water = 10.25;
    a.health = 0.5;
    a.dryTime = 1.0;
    a.reserve = 2.0;
    a.refilling = 0;
    a.floodTime = 3.0;
    a.seedTile = 1;
    a.seedTimer = 4.0;
    a.speciesSeed = 0xABCDu;
    a.dormantTime = 5.0;
    a.age = 6.0;
    for (int c = 0; c < Plant::CrownCells; ++c) a.crown[c] = c * 0.01;
    a.layer = 1;
    // Light, crownChanged and crownMask are not stored. Each gets a value other than the one a
    // load leaves behind, so the reset can be seen.
    a.light = 0.6;
    a.crownChanged = 0;
    a.crownMask[3][4] = 2;
    a.insects = 0.3;
    a.nutrient = 0.05;
    Plant b;
    b.x = 1;
    b.y = 0;
    b.water = 7.0;
    b.deadWood = 1;
    b.died = 1;
    b.growthAtDeath = 0.8;
    b.decay = 0.25;
    ca.plantPopulation.plants = {a, b};
    Seed s;
    s.x = 12.5;
    s.y = 1.25;
    s.vx = 0.1;
    s.vy = 0.2;
    s.water = 0.5;
    s.speciesSeed = 99;
    s.floating = 1;
    s.age = 8.0;
    s.drift = 0.3;
    ca.plantPopulation.seeds = {s};
    ca.plantPopulation.random = 0xDEADBEEFu;
    Fungus f;
    f.x = 4;
    f.y = 6;
    f.kind = 3;
    f.id = 42;
    f.size = 0.25;
    f.age = 1.0;
    f.dryTime = 2.0;
    f.wetTime = 3.0;
    f.sporeTimer = 4.0;
    f.dormant = 1;
    f.died = 1;
    Fungus g;
    g.kind = 1;
    g.size = 0.5;
    g.seedTile = 1;
    ca.fungusPopulation.fungi = {f, g};
    ca.fungusPopulation.spores = {Spore{}, Spore{}, Spore{}};
    ca.fungusPopulation.random = 0x0BADF00Du;
}

std::string sections(WaterCA& ca) {
    std::string bytes;
    StateWriter out(bytes);
    ca.writePlantState(out);
    ca.writeFungusState(out);
    return bytes;
}

}  // namespace

TEST(PlantStateLayout, SectionSizes) {
    TestWorld w;
    std::string plants, fungi;
    StateWriter p(plants), f(fungi);
    w.ca->writePlantState(p);
    w.ca->writeFungusState(f);
    // random, n, k, m / random, n
    EXPECT_EQ(plants.size(), 16u);
    EXPECT_EQ(fungi.size(), 8u);
    std::uint32_t k = 0;
    std::memcpy(&k, plants.data() + 8, 4);
    EXPECT_EQ(k, 36u);

    fillStores(*w.ca);
    // The writers append to the strings they were built on, so emptying the strings is enough to
    // measure the second pair of sections alone.
    plants.clear();
    fungi.clear();
    w.ca->writePlantState(p);
    w.ca->writeFungusState(f);
    // A plant entry holds 114 bytes besides its 36 crown values, a seed 53, a fungus 57.
    EXPECT_EQ(plants.size(), 16u + 2 * (114 + 36 * 8) + 53);
    EXPECT_EQ(fungi.size(), 8u + 2 * 57);
}

TEST(PlantStateLayout, SaveLoadSaveKeepsTheBytes) {
    TestWorld w;
    fillStores(*w.ca);
    std::string first, second;
    w.ca->saveState(first);
    // Loads over the populated world itself, so fields that are not stored must really be reset
    // and cannot pass by being a new world's defaults.
    ASSERT_TRUE(w.ca->loadState(first));
    w.ca->saveState(second);
    EXPECT_EQ(first, second);

    const PlantPopulation& pp = w.ca->plantPopulation;
    ASSERT_EQ(pp.plants.size(), 2u);
    ASSERT_EQ(pp.seeds.size(), 1u);
    EXPECT_EQ(pp.random, 0xDEADBEEFu);
    const Plant& a = pp.plants[0];
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(a.speciesSeed, 0xABCDu);
    EXPECT_EQ(a.reserve, 2.0);
    EXPECT_EQ(a.refilling, 0);
    EXPECT_EQ(a.layer, 1);
    EXPECT_EQ(a.crown[35], 35 * 0.01);
    EXPECT_EQ(a.nutrient, 0.05);
    // Not saved: rebuilt or reset on load.
    EXPECT_EQ(a.light, 1.0);
    EXPECT_EQ(a.crownChanged, 1);
    EXPECT_EQ(a.crownMask[3][4], 0);
    EXPECT_EQ(pp.plants[1].died, 1);
    EXPECT_EQ(pp.plants[1].deadWood, 1);
    EXPECT_EQ(pp.seeds[0].floating, 1);
    EXPECT_EQ(pp.seeds[0].age, 8.0);
    EXPECT_EQ(pp.seeds[0].drift, 0.0);

    const FungusPopulation& fp = w.ca->fungusPopulation;
    ASSERT_EQ(fp.fungi.size(), 2u);
    EXPECT_EQ(fp.random, 0x0BADF00Du);
    EXPECT_TRUE(fp.spores.empty());
    EXPECT_EQ(fp.fungi[0].kind, 3);
    EXPECT_EQ(fp.fungi[0].id, 42u);
    EXPECT_EQ(fp.fungi[0].dormant, 1);
    EXPECT_EQ(fp.fungi[0].seedTile, 0);
    EXPECT_EQ(fp.fungi[0].died, 0);
    EXPECT_EQ(fp.fungi[1].seedTile, 1);
    EXPECT_EQ(fp.fungi[1].dormant, 0);
}

// One fixture per change of the plant entry; absent fields take their stand-in values.
TEST(PlantStateLayout, EveryVersionOfThePlantEntry) {
    struct Case {
        // The pairs 5 and 6, 11 and 12, 13 and 14, 20 and 21 stand on either side of a change, so
        // a threshold that is off by one fails a row.
        std::uint32_t version;
        std::int32_t k;
        std::uint8_t layerByte;
        std::uint32_t speciesSeed;
        std::uint8_t dormant;
        double age, reserve;
        std::uint8_t refilling;
        // Stored bytes of 2 and 255 come back as 0, unlike seedTile, where a 2 becomes 1. Versions
        // before 12 give 0 because the byte is absent.
        std::int32_t layer;
        double insects, nutrient;
        // With 20 stored, the other 16 cells stay 0.0. With 40, the last four must be read past
        // and dropped, or the fields behind them would shift.
        int crownKept;  // crown values that arrive
        std::size_t seeds;
    };
    const Case cases[] = {
        {1, 36, 1, 0, 1, 0.0, 0.0, 1, 0, 1.0, 0.0, 0, 0},
        {2, 20, 1, 0xF1A00005u, 0, 900.0, 0.0, 1, 0, 1.0, 0.0, 20, 1},
        {5, 36, 1, 0xF1A00005u, 0, 900.0, 0.0, 1, 0, 1.0, 0.0, 36, 1},
        {6, 36, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 0, 1.0, 0.0, 36, 1},
        {11, 36, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 0, 1.0, 0.0, 36, 1},
        {12, 36, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 1, 1.0, 0.0, 36, 1},
        {13, 36, 2, 0xF1A00005u, 0, 900.0, 1.5, 0, 0, 1.0, 0.0, 36, 1},
        {14, 36, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 1, 0.4, 0.0, 36, 1},
        {20, 36, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 1, 0.4, 0.0, 36, 1},
        {21, 36, 255, 0xF1A00005u, 0, 900.0, 1.5, 0, 0, 0.4, 0.1, 36, 1},
        {24, 40, 1, 0xF1A00005u, 0, 900.0, 1.5, 0, 1, 0.4, 0.1, 36, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("version " + std::to_string(c.version));
        TestWorld w;
        StoredPlant sp;
        sp.k = c.k;
        sp.layer = c.layerByte;
        // Bytes behind the section that the reader has to leave alone: a field too many or too few
        // for the version changes what remains.
        const std::string tail = "next row";
        const std::string bytes = plantSection(c.version, sp) + tail;
        StateReader in(bytes);
        ASSERT_TRUE(w.ca->readPlantState(in, c.version));
        EXPECT_EQ(in.remaining(), tail.size());  // the section ends where the version says

        const PlantPopulation& pp = w.ca->plantPopulation;
        EXPECT_EQ(pp.random, 0x1234u);
        ASSERT_EQ(pp.plants.size(), 1u);
        const Plant& p = pp.plants[0];
        EXPECT_EQ(p.x, 3);
        EXPECT_EQ(p.y, 5);
        EXPECT_EQ(p.water, 12.5);
        EXPECT_EQ(p.health, 0.75);
        EXPECT_EQ(p.dryTime, 100.0);
        EXPECT_EQ(p.floodTime, 7.0);
        EXPECT_EQ(p.seedTimer, 33.0);
        EXPECT_EQ(p.died, 0);
        EXPECT_EQ(p.seedTile, 1);
        EXPECT_EQ(p.speciesSeed, c.speciesSeed);
        EXPECT_EQ(p.dormant, c.dormant);
        EXPECT_EQ(p.age, c.age);
        EXPECT_EQ(p.deadWood, c.version >= 2 ? 1 : 0);
        EXPECT_EQ(p.decay, c.version >= 2 ? 0.25 : 0.0);
        EXPECT_EQ(p.reserve, c.reserve);
        EXPECT_EQ(p.refilling, c.refilling);
        EXPECT_EQ(p.layer, c.layer);
        EXPECT_EQ(p.insects, c.insects);
        EXPECT_EQ(p.nutrient, c.nutrient);
        EXPECT_EQ(p.light, 1.0);
        EXPECT_EQ(p.crownChanged, 1);
        for (int i = 0; i < Plant::CrownCells; ++i)
            EXPECT_EQ(p.crown[i], i < c.crownKept ? crownValue(i) : 0.0) << "crown " << i;

        ASSERT_EQ(pp.seeds.size(), c.seeds);
        if (c.seeds) {
            const Seed& s = pp.seeds[0];
            EXPECT_EQ(s.x, 20.5);
            EXPECT_EQ(s.vy, -0.5);
            EXPECT_EQ(s.water, 0.75);
            EXPECT_EQ(s.speciesSeed, 77u);
            EXPECT_EQ(s.floating, 1);
            EXPECT_EQ(s.age, 5.0);
            EXPECT_EQ(s.drift, 0.0);
        }
    }
}

TEST(PlantStateLayout, FungusCorrections) {
    struct Case {
        const char* name;
        std::uint32_t random;
        std::int32_t kind;
        std::uint32_t id;
        std::uint8_t flags;
        std::uint32_t expectRandom;
        std::int32_t expectKind;
        std::uint32_t expectId;
        std::uint8_t seedTile, dormant;
    };
    // Kind is clamped to 0..3, id 0 becomes 1, and random 0 becomes the starting value of a new
    // population. Of the flags, bit 0 is seedTile and bit 1 is dormant: 3 sets both, while 0xFC
    // contains neither and leaves both at 0.
    const Case cases[] = {
        {"as stored", 0x77u, 2, 5, 1, 0x77u, 2, 5, 1, 0},
        {"state 0, id 0", 0, 3, 0, 2, 0x2545F491u, 3, 1, 0, 1},
        {"kind above", 1, 9, 8, 3, 1, 3, 8, 1, 1},
        {"kind below", 1, -4, 8, 0xFC, 1, 0, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        // Reading fungi must also drop the spores already there.
        w.ca->fungusPopulation.spores.resize(4);
        const std::string bytes = fungusSection(c.random, c.kind, c.id, c.flags);
        StateReader in(bytes);
        ASSERT_TRUE(w.ca->readFungusState(in));
        EXPECT_TRUE(in.atEnd());
        const FungusPopulation& fp = w.ca->fungusPopulation;
        EXPECT_EQ(fp.random, c.expectRandom);
        EXPECT_TRUE(fp.spores.empty());
        ASSERT_EQ(fp.fungi.size(), 1u);
        const Fungus& f = fp.fungi[0];
        EXPECT_EQ(f.x, 6);
        EXPECT_EQ(f.y, 9);
        EXPECT_EQ(f.kind, c.expectKind);
        EXPECT_EQ(f.id, c.expectId);
        EXPECT_EQ(f.size, 0.5);
        EXPECT_EQ(f.age, 1000.0);
        EXPECT_EQ(f.sporeTimer, 40.0);
        EXPECT_EQ(f.seedTile, c.seedTile);
        EXPECT_EQ(f.dormant, c.dormant);
        EXPECT_EQ(f.died, 0);
    }
}

// A refused section leaves the population as it was.
TEST(PlantStateLayout, Refusals) {
    TestWorld w;
    fillStores(*w.ca);
    const std::string before = sections(*w.ca);
    const std::size_t plantsBefore = w.ca->plantPopulation.plants.size();

    const std::string good = plantSection(24, StoredPlant());
    // Tries every cut from nothing up to one byte short, so a missing length check in front of a
    // single field is caught.
    for (std::size_t len = 0; len < good.size(); ++len) {
        StateReader in(good.data(), len);
        ASSERT_FALSE(w.ca->readPlantState(in, 24)) << "plants cut at " << len;
    }
    const std::string goodFungus = fungusSection(1, 1, 1, 0);
    for (std::size_t len = 0; len < goodFungus.size(); ++len) {
        StateReader in(goodFungus.data(), len);
        ASSERT_FALSE(w.ca->readFungusState(in)) << "fungi cut at " << len;
    }

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto patch = [](std::string s, std::size_t at, const void* v, std::size_t n) {
        std::memcpy(s.data() + at, v, n);
        return s;
    };
    const std::int32_t huge = 0x7FFFFFFF, negative = -1;
    // Where the single plant ends and the seed count begins: 12 for the head, 114 and 288 for the
    // crown make 414. The nutrient is the last field, hence plantEnd - 8.
    const std::size_t plantEnd = 12 + 114 + 36 * 8;
    struct Case {
        const char* name;
        std::string bytes;
        bool fungus;
    };
    // Plant water is at 20, behind x and y, and 12 + 50 + 8 is the second crown value. Seed water
    // comes after the 4-byte seed count and four doubles, which gives plantEnd + 36.
    const Case cases[] = {
        {"huge plant count", patch(good, 4, &huge, 4), false},
        {"negative plant count", patch(good, 4, &negative, 4), false},
        {"huge crown count", patch(good, 8, &huge, 4), false},
        {"negative crown count", patch(good, 8, &negative, 4), false},
        {"huge seed count", patch(good, plantEnd, &huge, 4), false},
        {"negative seed count", patch(good, plantEnd, &negative, 4), false},
        {"NaN plant water", patch(good, 20, &nan, 8), false},
        {"infinite crown value", patch(good, 12 + 50 + 8, &inf, 8), false},
        {"NaN nutrient", patch(good, plantEnd - 8, &nan, 8), false},
        {"NaN seed water", patch(good, plantEnd + 4 + 32, &nan, 8), false},
        {"huge fungus count", patch(goodFungus, 4, &huge, 4), true},
        {"negative fungus count", patch(goodFungus, 4, &negative, 4), true},
        {"NaN fungus size", patch(goodFungus, 24, &nan, 8), true},
    };
    for (const Case& c : cases) {
        StateReader in(c.bytes);
        const bool read = c.fungus ? w.ca->readFungusState(in) : w.ca->readPlantState(in, 24);
        EXPECT_FALSE(read) << c.name;
    }
    EXPECT_EQ(sections(*w.ca), before);
    EXPECT_EQ(w.ca->plantPopulation.plants.size(), plantsBefore);
    // Spores are not part of the bytes compared above, so their number is checked apart.
    EXPECT_EQ(w.ca->fungusPopulation.spores.size(), 3u);

    // Through the frame: the whole state is discarded.
    const double marker = 1234.5678;
    w.ca->plantPopulation.plants[0].water = marker;
    std::string blob;
    w.ca->saveState(blob);
    // Finds the water field by searching for the marker's 8 bytes, so no offset within the blob
    // has to be known.
    const std::size_t at = blob.find(std::string(reinterpret_cast<const char*>(&marker), 8));
    ASSERT_NE(at, std::string::npos);
    std::memcpy(blob.data() + at, &nan, 8);
    EXPECT_FALSE(w.ca->loadState(blob));
    EXPECT_TRUE(w.ca->plantPopulation.plants.empty());
    EXPECT_TRUE(w.ca->fungusPopulation.fungi.empty());
}

TEST(PlantStores, StatisticsRootsAndClear) {
    TestWorld w;  // 64 x 64 cells, 8 x 8 tiles
    fillStores(*w.ca);
    Plant outside;
    outside.x = 8;  // root column 68
    outside.water = 1.0;
    Plant below;
    below.x = 0;
    below.y = 0;
    w.ca->plantPopulation.plants.push_back(outside);
    w.ca->plantPopulation.plants.push_back(below);
    w.ca->plantPopulation.counters.thrown = 5;
    w.ca->plantPopulation.counters.notThrown = 7;

    WaterStats s;
    ASSERT_TRUE(w.ca->waterStatistics(&s));
    // The first plant gives its water and its reserve of 2.0, and the floating seed adds 0.5. The
    // dead plant and the one outside the grid count too: 20.75 in all.
    EXPECT_DOUBLE_EQ(s.plantWater, 10.25 + 2.0 + 7.0 + 1.0 + 0.5);
    EXPECT_EQ(s.plantCount, 4);
    EXPECT_EQ(s.deadWoodCount, 1);
    EXPECT_EQ(s.seedCount, 1);
    EXPECT_EQ(s.seedCounters[0], 5);
    EXPECT_EQ(s.seedCounters[15], 7);
    // The sum of the two fungus sizes, 0.25 and 0.5; the one with died set is included.
    EXPECT_DOUBLE_EQ(s.fungusWater, 0.75);
    EXPECT_EQ(s.fungusCount, 2);
    EXPECT_EQ(s.fungiOnDeadWood, 1);
    EXPECT_EQ(s.sporeCount, 3);

    // Roots of tiles (2, 3), (1, 0), (0, 0) in ascending cell order; (8, 0) lies outside.
    const std::vector<std::int32_t> roots = w.ca->plantRootCells();
    // A root cell is (8 * tile y + 7) * 64 + 8 * tile x + 4, so tile (2, 3) gives row 31, column
    // 20 and cell 2004. Column 68 would run past the 64-wide row into the next one, at cell 516,
    // so that plant has to be left out.
    EXPECT_EQ(roots, (std::vector<std::int32_t>{7 * 64 + 4, 7 * 64 + 12, 31 * 64 + 20}));

    w.ca->clear();
    EXPECT_TRUE(w.ca->plantPopulation.plants.empty());
    EXPECT_TRUE(w.ca->plantPopulation.seeds.empty());
    EXPECT_TRUE(w.ca->fungusPopulation.fungi.empty());
    EXPECT_TRUE(w.ca->fungusPopulation.spores.empty());
    EXPECT_TRUE(w.ca->plantRootCells().empty());
    // The counters and the generators run on across a clear.
    EXPECT_EQ(w.ca->plantPopulation.counters.thrown, 5);
    EXPECT_EQ(w.ca->plantPopulation.random, 0xDEADBEEFu);
}

TEST(PlantStores, Generators) {
    PlantPopulation plants;
    FungusPopulation fungi;
    EXPECT_EQ(plants.random, 0x9E3779B9u);
    EXPECT_EQ(fungi.random, 0x2545F491u);
    // Must not be 0, since shifts and exclusive ors keep 0 at 0.
    std::uint32_t x = 1;
    // 1 -> 1 ^ 1<<13 = 0x2001; ^ >>17 keeps it; ^ <<5 = 0x2001 ^ 0x40020 = 0x42021
    EXPECT_EQ(life::drawUnit(x), 0x42021 / 16777216.0);
    // The draw advances the state it is given. This state is below 2^24, so the whole of it over
    // 2^24 is the result, about 0.0161.
    EXPECT_EQ(x, 0x42021u);
    for (int i = 0; i < 1000; ++i) {
        const double u = plants.plantRandom();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}
