// One animal and the constant tables of the six kinds and the fish species.
#pragma once

#include <cstdint>
#include <vector>

struct Animal {
    std::int32_t kind = 0;  // 0 bird, 1 fish, 2 mouse, 3 hare or rabbit, 4 deer, 5 fox
    std::int32_t species = 0;
    std::uint8_t female = 0;
    std::uint32_t id = 1;  // never 0
    double x = 0.0;        // middle of the feet, in cells
    double y = 0.0;
    double vx = 0.0;
    double vy = 0.0;
    double water = 0.0;
    double seedWater = 0.0;  // 0: carries no seed
    std::uint32_t seedSpecies = 0;
    double seedTimer = 0.0;
    double energy = 1.0;
    double age = 0.0;
    double thirstTime = 0.0;  // fish: time out of water
    double hungerTime = 0.0;
    std::int32_t state = 0;
    double stateTime = 0.0;
    double goalX = 0.0;
    double goalY = 0.0;
    std::int32_t foodPlant = -1;
    std::int32_t homeX = -1;
    std::int32_t homeY = -1;
    double broodTime = 0.0;  // fish: age of the roe
    std::int32_t broodYear = 0;
    double berryTime = 0.0;
    std::int32_t thinkTimer = 0;
    std::int32_t nextState = 0;
    std::int32_t foodRootX = 0;
    std::int32_t foodRootY = 0;
    std::int32_t crownPlant = -1;
    std::int32_t crownRootX = 0;
    std::int32_t crownRootY = 0;
    std::int32_t perchRetries = 0;
    std::uint8_t spawnColours = 0;
    double oxygenDebt = 0.0;
    std::int32_t openWaterNearby = 0;
    double submergedTime = 0.0;
    std::uint8_t fleeing = 0;
    std::uint8_t courting = 0;
    std::uint8_t browsing = 0;
    std::int32_t scareX = -1;
    std::int32_t scareY = -1;
    std::int32_t targetIndex = -1;
    std::uint32_t targetId = 0;
    float wadeLimit = 0.3f;
    std::int32_t drinkX = -1;  // a bird drinking snow: the snow cell's key
    std::int32_t drinkY = -1;
    std::uint8_t drinksSnow = 0;
    std::int32_t moveTicks = 0;
    std::vector<std::int32_t> path;  // x, y pairs: the goal first, the next step last
    double bestDistance = 1e30;
    std::int32_t stallTicks = 0;
    std::uint8_t facesLeft = 0;
    std::uint8_t dead = 0;
    std::int32_t cause = -1;  // an AnimalEvent once ended
};

struct AnimalKind {
    const char* name;
    std::uint8_t placeable;
    double bodyWater;
    double lifeDays;
    double adultDays;
    double thirstDays;
    double waterUseDays;
    double hungerDays;
    double energyDays;
    double breedFrom;  // year fractions, [from, to)
    double breedTo;
    double broodDays;
    std::int32_t clutchMin;
    std::int32_t clutchMax;
    double perTree;
};

inline constexpr int AnimalKindCount = 6;

inline constexpr AnimalKind animalKinds[AnimalKindCount] = {
    {"Vogel", 1, 0.2, 40, 1.5, 0.5, 1.5, 1, 1.2, 0.04, 0.22, 2, 2, 4, 1.5},
    {"Fisch", 1, 0.3, 30, 2, 0.05, 1, 3, 3, 0.05, 0.25, 1, 3, 6, 0},
    {"Maus", 1, 0.1, 15, 1, 0.5, 1, 1, 1, 0.05, 0.6, 1, 3, 6, 0},
    {"Hase", 1, 1.0, 40, 2, 1, 2, 2, 2, 0.02, 0.55, 1, 2, 4, 0},
    {"Reh", 1, 6.0, 90, 6, 1.5, 2, 4, 3, 0.08, 0.18, 1, 1, 2, 0},
    {"Fuchs", 1, 2.0, 60, 4, 1.5, 2, 4, 2.5, 0.04, 0.2, 1.5, 3, 5, 0},
};

// Species names per kind, indexed by Animal::species; deer and foxes have none.
struct SpeciesList {
    const char* const* names;
    std::int32_t count;
};

inline constexpr const char* birdSpeciesNames[] = {"Amsel", "Blaumeise", "Rotkehlchen", "Spatz"};
inline constexpr const char* fishSpeciesNames[] = {"Rotauge", "Barsch", "Karpfen", "Stichling", "Hecht"};
inline constexpr const char* mouseSpeciesNames[] = {"Waldmaus", "Feldmaus", "Rötelmaus"};
inline constexpr const char* hareSpeciesNames[] = {"Feldhase", "Wildkaninchen"};

inline constexpr SpeciesList speciesNames[AnimalKindCount] = {
    {birdSpeciesNames, 4}, {fishSpeciesNames, 5}, {mouseSpeciesNames, 3}, {hareSpeciesNames, 2},
    {nullptr, 0},          {nullptr, 0},
};

inline constexpr const char* animalStateNames[12] = {
    "rastet",  "fliegt", "sucht Futter", "trinkt",   "schläft", "brütet", "pickt", "zieht fort", "schwimmt",
    "liegt auf dem Trockenen", "läuft", "springt",
};

struct FishSpecies {
    const char* name;
    double size;  // grown body water = 0.3 * size
    double spawnFrom;
    double spawnTo;
    double swimSpeed;
    double depth;  // 0 top, 1 bottom of the water column
    std::uint8_t schools;
    double preyRatio;
    double planktonShare;
    std::int32_t cellsPerFish;
};

inline constexpr int FishSpeciesCount = 5;

inline constexpr FishSpecies fishSpeciesTable[FishSpeciesCount] = {
    {"Rotauge", 1.0, 0.10, 0.20, 0.14, 0.50, 1, 0, 1, 0},
    {"Barsch", 1.2, 0.08, 0.18, 0.16, 0.55, 0, 0.35, 1, 0},
    {"Karpfen", 2.5, 0.16, 0.28, 0.10, 0.90, 0, 0, 1, 0},
    {"Stichling", 0.35, 0.10, 0.24, 0.12, 0.20, 0, 0, 1, 0},
    {"Hecht", 3.0, 0.06, 0.24, 0.12, 0.35, 0, 0.5, 0, 2400},
};
