// Every animal of the world with the population's generator, counters and tables.
#pragma once

#include <cstdint>
#include <vector>

#include "life/Animal.h"

// Indices of AnimalPopulation::events; an animal's cause of end is one of them.
enum AnimalEvent : std::int32_t {
    EventBorn = 0,
    EventImmigrated = 1,
    EventEmigrated = 2,
    EventPlaced = 3,
    EventAge = 4,
    EventThirst = 5,
    EventHunger = 6,
    EventCold = 7,
    EventCrushed = 8,
    EventBerriesEaten = 9,
    EventSeedsEaten = 10,
    EventSeedsDropped = 11,
    EventLandedInAir = 12,
    EventRoamedFar = 13,
    EventFollowedFlock = 14,
    EventLeftEmptyCrown = 15,
    EventNewPerches = 16,
    EventSpawnLaid = 17,
    EventSpawnLost = 18,
    EventStranded = 19,
    EventDrowned = 20,
    EventBurrowsDug = 21,
    EventFledFromWater = 22,
    EventScared = 23,
    EventBrowsingBites = 24,
    EventSeedlingsBrowsed = 25,
    EventPounces = 26,
    EventCaughtByFox = 27,
    EventEaten = 28,
    EventStrikes = 29,
    EventCaughtByFish = 30,
    EventFled = 31,
    EventBroodsIntoFullLand = 32,
    EventTreksToWater = 33,
    EventOxygen = 34,
    EventBirdDrinksAtBank = 35,
    EventInPuddle = 36,
    EventSnow = 37,
    EventSwimsToMate = 38,
    EventHid = 39,
    EventPreyPairsToPikes = 40,
    EventLimitHit = 41,
    AnimalEventCount = 42,
};

enum DeathCategory : std::int32_t {
    DeathAge = 0,
    DeathThirst = 1,
    DeathHunger = 2,
    DeathDrowned = 3,
    DeathEaten = 4,
    DeathOther = 5,
    DeathCategoryCount = 6,
};

inline constexpr std::size_t maxAnimals = 2000;
inline constexpr std::uint32_t AnimalRngSeed = 0x7F4A7C15u;

struct AnimalPopulation {
    std::vector<Animal> animals;  // creation order
    std::int32_t events[AnimalEventCount] = {};  // since program start, never reset
    std::int32_t deathsByKind[AnimalKindCount][DeathCategoryCount] = {};
    std::int32_t deathsByFishSpecies[FishSpeciesCount][DeathCategoryCount] = {};
    std::int32_t fishSpawned[FishSpeciesCount] = {};
    std::int32_t fishHatched[FishSpeciesCount] = {};
    std::int32_t fishNoRoom[FishSpeciesCount] = {};
    std::int32_t fishBrake[FishSpeciesCount] = {};
    std::uint8_t immigrationOn = 1;
    double dayClock = 0.0;  // time towards the next daily immigration
    std::uint32_t animalRng = AnimalRngSeed;
    // The scene mutex is WaterCA::animalMutex; the published scene joins with the scene snapshots.
    std::int32_t sceneGeneration = 0;
};
