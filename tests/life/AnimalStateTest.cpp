/*
 * Pins down the byte layout of the saved animal population and what loading makes of it. Fixtures
 * come from two sides: populate() fills a live world that is then saved, while section() builds
 * the bytes by hand, so writer and reader are each held against a layout spelled out here. The
 * offsets patched into damaged fixtures rest on a 16-byte head followed by 109-byte records. A
 * change of the layout therefore has to go through section(), the size checks and those offsets
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "WaterTestWorld.h"

namespace {

// The stored fields of one animal, written as the section lays them out.
struct StoredAnimal {
    std::int32_t kind = 0, species = 0;
    // An id of 0 would be replaced by 1 on reading, so the default is a value that survives
    // unchanged.
    std::uint32_t id = 7;
    std::uint8_t flags = 0;
    double x = 10.5, y = 20.25, water = 0.2, seedWater = 0.0;
    std::uint32_t seedSpecies = 0;
    double seedTimer = 0.0, energy = 0.75, age = 5000.0, thirstTime = 1.0, hungerTime = 2.0;
    std::int32_t homeX = -1, homeY = -1;
    double broodTime = 0.0;
    std::int32_t broodYear = 0;
};

// Puts the fields one at a time, so no struct padding gets in; the order of the calls is the
// layout. A record takes 13 bytes up to and including the flags, 32 for four doubles, 4 for the
// seed species, 40 for five doubles, 8 for the home cell, 8 for the brood time and 4 for the brood
// year: 109.
std::string section(std::uint32_t rng, double dayClock, const std::vector<StoredAnimal>& animals) {
    std::string bytes;
    StateWriter o(bytes);
    o.put(rng);
    o.put(dayClock);
    o.put(static_cast<std::uint32_t>(animals.size()));
    for (const StoredAnimal& a : animals) {
        o.put(a.kind);
        o.put(a.species);
        o.put(a.id);
        o.put(a.flags);
        for (double v : {a.x, a.y, a.water, a.seedWater}) o.put(v);
        o.put(a.seedSpecies);
        for (double v : {a.seedTimer, a.energy, a.age, a.thirstTime, a.hungerTime}) o.put(v);
        o.put(a.homeX);
        o.put(a.homeY);
        o.put(a.broodTime);
        o.put(a.broodYear);
    }
    return bytes;
}

// A bird carrying a seed, a fish at its spawn cell and a fox, with fields the
// section does not keep set as a running step would leave them.
void populate(WaterCA& ca) {
    AnimalPopulation& pop = ca.animalPopulation;
    pop.animalRng = 0x12345678u;
    pop.dayClock = 61234.5;
    Animal bird;
    bird.id = 0xDEADBEEFu;
    bird.species = 2;
    bird.female = 1;
    bird.facesLeft = 1;
    bird.x = 12.125;
    // The next double above 3.0; any rounding on the way through the state would lose its last
    // bit.
    bird.y = 3.0000000000000004;
    bird.water = 0.1999;
    bird.seedWater = 0.05;
    bird.seedSpecies = 0xF1A00012u;
    bird.seedTimer = 333.25;
    bird.energy = 0.5;
    bird.age = 180000.0;
    bird.homeX = 4;
    bird.homeY = 9;
    bird.broodTime = 1.5;
    bird.broodYear = 3;
    bird.state = 1;
    bird.vx = 0.25;
    bird.goalX = 50.0;
    bird.path = {1, 2, 3, 4};
    bird.thinkTimer = 17;
    Animal fish;
    fish.kind = 1;
    fish.species = 4;
    fish.id = 2;
    fish.x = 30.5;
    fish.y = 40.5;
    fish.water = 0.9;
    fish.thirstTime = 12.0;
    // Negative zero compares equal to 0.0, so the round trip has to look at the sign bit.
    fish.hungerTime = -0.0;
    fish.dead = 1;
    Animal fox;
    fox.kind = 5;
    fox.id = 3;
    fox.facesLeft = 1;
    fox.water = 2.0;
    pop.animals = {bird, fish, fox};
}

TEST(AnimalStateLayout, EmptySectionAndRecordSize) {
    TestWorld w;
    std::string empty, one;
    StateWriter e(empty);
    w.ca->writeAnimalState(e);
    EXPECT_EQ(empty.size(), 16u);  // generator, day clock, count
    // A new population starts with the same generator value that the reader puts in place of a
    // stored 0.
    EXPECT_EQ(empty, section(0x7F4A7C15u, 0.0, {}));

    w.ca->animalPopulation.animals.emplace_back();
    StateWriter o(one);
    w.ca->writeAnimalState(o);
    EXPECT_EQ(one.size(), 16u + 109);
}

TEST(AnimalStateRoundTrip, SavedFieldsComeBackByteForByteAndTheRestStartsFresh) {
    TestWorld w;
    populate(*w.ca);
    const std::vector<Animal> before = w.ca->animalPopulation.animals;
    w.ca->animalPopulation.events[0] = 5;

    std::string first, second;
    w.ca->saveState(first);
    TestWorld fresh;
    fresh.ca->animalPopulation.animals.resize(4);  // replaced, not appended to
    ASSERT_TRUE(fresh.ca->loadState(first));
    fresh.ca->saveState(second);
    EXPECT_EQ(first, second);

    const AnimalPopulation& pop = fresh.ca->animalPopulation;
    EXPECT_EQ(pop.animalRng, 0x12345678u);
    EXPECT_EQ(pop.dayClock, 61234.5);
    EXPECT_EQ(pop.events[0], 0);  // counters are not part of the state
    ASSERT_EQ(pop.animals.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const Animal& a = pop.animals[k];
        const Animal& b = before[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.species, b.species);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.female, b.female);
        EXPECT_EQ(a.facesLeft, b.facesLeft);
        EXPECT_EQ(0, std::memcmp(&a.y, &b.y, sizeof a.y));
        EXPECT_EQ(std::signbit(a.hungerTime), std::signbit(b.hungerTime));
        EXPECT_EQ(a.seedSpecies, b.seedSpecies);
        EXPECT_EQ(a.homeY, b.homeY);
        EXPECT_EQ(a.broodYear, b.broodYear);
        // The goal is not stored and restarts at the animal's own position: the bird's goal of
        // 50.0 comes back as 12.125.
        EXPECT_EQ(a.goalX, b.x);
        EXPECT_EQ(a.goalY, b.y);
        // Derived from the index, which is below 25 here and so equals k; the bird's 17 is gone.
        EXPECT_EQ(a.thinkTimer, static_cast<std::int32_t>(k));
        EXPECT_EQ(a.state, 0);
        EXPECT_EQ(a.dead, 0);
        EXPECT_EQ(a.vx, 0.0);
        EXPECT_TRUE(a.path.empty());
        EXPECT_EQ(a.foodPlant, -1);
        EXPECT_EQ(a.wadeLimit, 0.3f);
    }
}

TEST(AnimalStateRead, StoredValuesAreCorrectedAsTheLoaderDoes) {
    std::vector<StoredAnimal> stored(30);
    stored[0].kind = 9;  // a fox
    stored[1].kind = -4;
    stored[2].id = 0;
    stored[3].flags = 0xFF;  // only the two known bits count
    // Bit 0 is female and bit 1 is facesLeft, so 2 sets the second alone.
    stored[4].flags = 2;
    stored[5].species = 77;  // kept: the tables clamp where they are read
    stored[6].energy = 3.5;
    TestWorld w;
    const std::string bytes = section(0, 17.0, stored);
    StateReader in(bytes);
    ASSERT_TRUE(w.ca->readAnimalState(in));
    EXPECT_TRUE(in.atEnd());

    const AnimalPopulation& pop = w.ca->animalPopulation;
    EXPECT_EQ(pop.animalRng, 0x7F4A7C15u);
    EXPECT_EQ(pop.dayClock, 17.0);
    ASSERT_EQ(pop.animals.size(), 30u);
    EXPECT_EQ(pop.animals[0].kind, 5);
    EXPECT_EQ(pop.animals[1].kind, 0);
    EXPECT_EQ(pop.animals[2].id, 1u);
    EXPECT_EQ(pop.animals[3].female, 1);
    EXPECT_EQ(pop.animals[3].facesLeft, 1);
    EXPECT_EQ(pop.animals[4].female, 0);
    EXPECT_EQ(pop.animals[4].facesLeft, 1);
    EXPECT_EQ(pop.animals[5].species, 77);
    EXPECT_EQ(pop.animals[6].energy, 3.5);
    EXPECT_EQ(pop.animals[26].thinkTimer, 1);  // index mod 25
    EXPECT_EQ(pop.animals[29].goalY, 20.25);
}

TEST(AnimalStateRead, BrokenSectionsAreRefusedAndLeaveThePopulation) {
    std::vector<StoredAnimal> two(2);
    const std::string good = section(5, 1.0, two);
    // The count sits at byte 12, after the 4-byte generator and the 8-byte day clock.
    auto withCount = [&](std::int32_t n) {
        std::string s = good;
        std::memcpy(&s[12], &n, 4);
        return s;
    };
    // Offsets are built from 16 for the head, 109 for a record passed over, and the place within
    // the record: x at 13, water at 29, brood time at 97.
    auto withDouble = [&](std::size_t offset, double v) {
        std::string s = good;
        std::memcpy(&s[offset], &v, 8);
        return s;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut in the head", good.substr(0, 10)},
        {"cut in the last record", good.substr(0, good.size() - 1)},
        {"negative count", withCount(-1)},
        {"huge count", withCount(0x7FFFFFFF)},
        {"one record more than stored", withCount(3)},
        {"NaN day clock", withDouble(4, nan)},
        {"NaN position", withDouble(16 + 13, nan)},
        {"infinite brood time of the second", withDouble(16 + 109 + 97, -inf)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWorld w;
        // One animal and generator 99 differ from the fixture's two animals and generator 5, so a
        // reader that stored anything before refusing the section would show here.
        w.ca->animalPopulation.animals.resize(1);
        w.ca->animalPopulation.animalRng = 99;
        StateReader in(c.bytes);
        EXPECT_FALSE(w.ca->readAnimalState(in));
        EXPECT_EQ(w.ca->animalPopulation.animals.size(), 1u);
        EXPECT_EQ(w.ca->animalPopulation.animalRng, 99u);
    }
}

TEST(AnimalStateRead, ABrokenRecordInABlobDiscardsTheWholeState) {
    TestWorld w;
    populate(*w.ca);
    // Gives the world something outside the animal population, so finding it empty afterwards
    // shows that the discard reaches beyond the animals.
    w.ca->grazingMice[3] = 0.5;
    std::string sectionBytes, blob;
    StateWriter s(sectionBytes);
    w.ca->writeAnimalState(s);
    w.ca->saveState(blob);
    // Locates the section by its own bytes, so the test does not depend on the size of what the
    // blob holds before it.
    const std::size_t at = blob.find(sectionBytes);
    ASSERT_NE(at, std::string::npos);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(&blob[at + 16 + 109 + 29], &nan, 8);  // water of the fish

    EXPECT_FALSE(w.ca->loadState(blob));
    EXPECT_EQ(w.ca->lastStateOutcome, WaterCA::StateOutcome::Unreadable);
    EXPECT_TRUE(w.ca->animalPopulation.animals.empty());
    EXPECT_TRUE(w.ca->grazingMice.empty());
}

TEST(AnimalStore, ClearingKeepsGeneratorAndCountersAndStatisticsSeeEveryAnimal) {
    TestWorld w;
    populate(*w.ca);
    w.ca->animalPopulation.animals[2].kind = 12;  // counted in the last slot
    w.ca->animalPopulation.events[41] = 3;
    WaterStats st;
    w.ca->fillWaterStatisticsLocked(st);
    // The carried seed's 0.05 counts as animal water, and so does the water of the fish although
    // it is marked dead.
    EXPECT_DOUBLE_EQ(st.animalWater, 0.1999 + 0.05 + 0.9 + 2.0);
    // Kind 12 lies past the eight slots and lands in slot 7. Reading a section would have clamped
    // it to 5, which is why it is set in memory.
    const std::int32_t byKind[8] = {1, 1, 0, 0, 0, 0, 0, 1};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(st.animalsByKind[k], byKind[k]) << k;
    EXPECT_EQ(st.animalCounters[41], 3);

    w.ca->clear();
    EXPECT_TRUE(w.ca->animalPopulation.animals.empty());
    EXPECT_EQ(w.ca->animalPopulation.dayClock, 0.0);
    EXPECT_EQ(w.ca->animalPopulation.animalRng, 0x12345678u);
    EXPECT_EQ(w.ca->animalPopulation.events[41], 3);
}

}  // namespace
