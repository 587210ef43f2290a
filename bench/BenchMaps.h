// Pieces of the benchmarks' full-size worlds.
#pragma once

#include <cstdint>
#include <vector>

#include "Map.h"

// The cell shapes the benchmarks inject: ids 6, 23, 24, 25, 26, 41 fully solid, the rest open.
inline std::vector<std::uint64_t> benchMasks() {
    std::vector<std::uint64_t> masks(42, 0);
    for (int id : {6, 23, 24, 25, 26, 41}) masks[static_cast<std::size_t>(id)] = ~0ull;
    return masks;
}

// Stone floor and side walls so the border drain takes nothing.
inline void stoneBasin(Map& map) {
    for (int x = 0; x < Map::DefaultWidth; ++x) map.setTile(x, Map::DefaultHeight - 1, tile::Stone, 0);
    for (int y = 0; y < Map::DefaultHeight; ++y) {
        map.setTile(0, y, tile::Stone, 0);
        map.setTile(Map::DefaultWidth - 1, y, tile::Stone, 0);
    }
}
