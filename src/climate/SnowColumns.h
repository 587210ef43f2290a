// Per grid column, the chain of snow entries from the lowest up: lets a falling
// flake find the snow of its column without searching the whole cover.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct SnowColumnIndex {
    std::vector<std::int32_t> snowColumnHead;      // per column, the lowest entry's index, -1: none
    std::vector<std::int32_t> snowEntryNext;       // per entry, the next one up its column, -1: end
    std::vector<std::int32_t> snowEntryCell;       // per entry, its cell index
    std::vector<std::int32_t> snowTouchedColumns;  // columns whose head the last rebuild set

    // Indexes cover (cell index -> snow water) for a grid width cells wide; only
    // the columns touched before are reset, so the cost follows the entries.
    void rebuild(const std::map<std::int32_t, double>& cover, std::int32_t width);
    // The cell of the entry of column x whose snow reaches row y, or -1; snow
    // lower than half a cell is not found.
    std::int32_t find(const std::map<std::int32_t, double>& cover, std::int32_t width, std::int32_t x,
                      std::int32_t y) const;
};
