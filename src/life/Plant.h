// Plants (living, dormant seeds in the soil, dead wood) and flying seeds.
#pragma once

#include <cstdint>

// One plant on its tile (x, y); it roots at cell (8x + 4, 8y + 7).
// The defaults are those of a plant read from a saved world.
struct Plant {
    static constexpr int CrownCells = 36;
    static constexpr int MaskRows = 13;  // block offsets -11 .. +1
    static constexpr int MaskCols = 9;   // block offsets -4 .. +4

    std::int32_t x = 0;
    std::int32_t y = 0;
    double water = 0.0;  // built into the plant
    double health = 0.0;
    double dryTime = 0.0;
    double reserve = 0.0;  // transpiration reserve
    std::uint8_t refilling = 1;
    double floodTime = 0.0;
    std::uint8_t died = 0;
    std::uint8_t seedTile = 0;  // from a seed tile, not yet sprouted
    double seedTimer = 0.0;
    std::uint32_t speciesSeed = 0;  // look id; 0: the position hash
    std::uint8_t dormant = 0;
    double dormantTime = 0.0;
    double age = 0.0;
    std::uint8_t deadWood = 0;
    double growthAtDeath = 0.0;
    double decay = 0.0;
    double crown[CrownCells] = {};  // 0 not grown, else how far past the threshold
    std::uint8_t crownMask[MaskRows][MaskCols] = {};  // 2 root or grown, 1 open next to one
    std::uint8_t crownChanged = 1;                    // the mask must be rebuilt
    std::int32_t layer = 0;                           // 0 front, 1 back
    double light = 1.0;                               // reaching a back-layer plant
    double insects = 1.0;
    double nutrient = 0.0;
};

// A seed in flight, falling or floating (cell units, y downwards).
struct Seed {
    double x = 0.0;
    double y = 0.0;
    double vx = 0.0;
    double vy = 0.0;
    double water = 0.0;  // at most 1
    std::uint32_t speciesSeed = 0;
    std::uint8_t floating = 0;
    double age = 0.0;
    double drift = 0.0;  // its own sideways drift
};

// What became of seeds; never saved, never reset by a load or a clear.
struct PlantCounters {
    std::int32_t thrown = 0;
    std::int32_t lostAtEdge = 0;
    std::int32_t lostFloated = 0;
    std::int32_t landed = 0;
    std::int32_t rejectedRow = 0;
    std::int32_t rejectedNoEarth = 0;
    std::int32_t rejectedNeighbour = 0;
    std::int32_t rejectedNotOpen = 0;
    std::int32_t rejectedShade = 0;
    std::int32_t rejectedFull = 0;
    std::int32_t lying = 0;
    std::int32_t sprouted = 0;
    std::int32_t expired = 0;
    std::int32_t youngDrowned = 0;
    std::int32_t youngDried = 0;
    std::int32_t notThrown = 0;

    // In the order the statistics list them.
    void copyTo(std::int32_t out[16]) const {
        const std::int32_t v[16] = {thrown,         lostAtEdge,        lostFloated,     landed,
                                    rejectedRow,    rejectedNoEarth,   rejectedNeighbour, rejectedNotOpen,
                                    rejectedShade,  rejectedFull,      lying,           sprouted,
                                    expired,        youngDrowned,      youngDried,      notThrown};
        for (int i = 0; i < 16; ++i) out[i] = v[i];
    }
};
