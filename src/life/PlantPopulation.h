// The two containers of the plant side of the living world, each with its own
// generator so that a world replays the same from the same saved state.
#pragma once

#include <cstdint>
#include <vector>

#include "life/Fungus.h"
#include "life/Plant.h"

namespace life {

// xorshift32: advances the state and returns a draw in [0, 1).
inline double drawUnit(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<double>(x & 0xFFFFFFu) * (1.0 / 16777216.0);
}

// A fresh id: the state after one more advance, never 0.
inline std::uint32_t drawId(std::uint32_t& x) {
    drawUnit(x);
    return x == 0 ? 1u : x;
}

constexpr std::uint32_t PlantRandomStart = 0x9E3779B9u;
constexpr std::uint32_t FungusRandomStart = 0x2545F491u;
constexpr int MaxSeededPlants = 750;  // plants plus seeds
constexpr int MaxFungi = 200;
constexpr int MaxSpores = 200;

}  // namespace life

struct PlantPopulation {
    std::vector<Plant> plants;  // removal keeps the order of the rest
    std::vector<Seed> seeds;
    PlantCounters counters;
    std::uint32_t random = life::PlantRandomStart;
    // Look inputs of the plant scene, set by the crown step.
    double seasonPosition = 0.0;
    std::int32_t swayClock = 0;
    double wind = 0.0;

    double plantRandom() { return life::drawUnit(random); }
};

struct FungusPopulation {
    std::vector<Fungus> fungi;
    std::vector<Spore> spores;
    std::uint32_t random = life::FungusRandomStart;

    double fungusRandom() { return life::drawUnit(random); }
};
