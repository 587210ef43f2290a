// Sparse water temperatures: one store per 16 x 16-cell chunk that holds water.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

struct TempChunk {
    static constexpr float Unset = -1000.0f;      // no temperature yet
    static constexpr std::uint8_t NoDepth = 255;  // nothing carried down

    // Degrees C, index (y mod 16) * 16 + (x mod 16).
    float temperature[256];
    // Per column, the water depth carried from the bottom row into the chunk below.
    std::uint8_t bottomDepth[16];

    TempChunk() {
        std::fill(std::begin(temperature), std::end(temperature), Unset);
        std::fill(std::begin(bottomDepth), std::end(bottomDepth), NoDepth);
    }

    static int slot(int x, int y) { return (y % 16) * 16 + x % 16; }
};
