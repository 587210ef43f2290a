// Sparse water temperatures: one store per 16 x 16-cell chunk that holds water.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

struct TempChunk {
    static constexpr float Unset = -1000.0f;      // no temperature yet
    static constexpr std::uint8_t NoDepth = 255;  // nothing carried down

    // Degrees C, index (y mod 16) * 16 + (x mod 16); a row to a cache line.
    alignas(64) float temperature[256];
    // Per column, the water depth carried from the bottom row into the chunk below.
    std::uint8_t bottomDepth[16];
    // The first and the last column again, for the chunks beside this one, which
    // would read a line of the temperatures for each value. Set by this chunk's
    // update; a store handed out for writing (tempChunkAt, storeAt) is not fresh
    // until its next update.
    bool columnsFresh = false;
    alignas(64) float leftColumn[16];
    float rightColumn[16];

    TempChunk() {
        std::fill(std::begin(temperature), std::end(temperature), Unset);
        std::fill(std::begin(bottomDepth), std::end(bottomDepth), NoDepth);
        std::fill(std::begin(leftColumn), std::end(leftColumn), Unset);
        std::fill(std::begin(rightColumn), std::end(rightColumn), Unset);
    }

    static int slot(int x, int y) { return (y % 16) * 16 + x % 16; }
};
