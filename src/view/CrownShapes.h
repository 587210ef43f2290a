// Crown shapes: the fixed list of blocks a plant grows into, by species and
// size class.
#pragma once

#include <cstdint>

struct Plant;

struct CrownCell {
    std::int32_t dx = 0;      // block columns from the root, negative = left
    std::int32_t dy = 0;      // block rows from the root, negative = up
    std::int32_t kind = 0;    // 0 trunk cell, 1 crown cell
    double threshold = 0.0;   // growth value at which the cell may fill
};

// The plant's crown list (at most 36 cells); count receives its length.
const CrownCell* crownCells(const Plant& plant, int& count);
