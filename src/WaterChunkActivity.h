// Which chunks a tick computes: the awake ones, and those an awake neighbour
// pulls in (water may cross towards them, or they sleep with water at the side
// they share). A chunk's answer reads only its own and its neighbours' states and
// wet sides, so parts of the chunk array can be marked side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace water {

namespace chunk {
constexpr std::uint8_t Dry = 0, Awake = 1, Asleep = 2;
constexpr std::uint8_t SideTop = 1, SideBottom = 2, SideLeft = 4, SideRight = 8;
}  // namespace chunk

struct ChunkGrid {
    const std::uint8_t* state = nullptr;
    const std::uint8_t* wetSides = nullptr;
    std::int32_t cols = 0, rows = 0;
};

// Whether chunk c is computed this tick.
bool chunkActiveAt(const ChunkGrid& g, std::size_t c);

// Sets active[c] for c0 <= c < c1, storing only where it changes, and appends
// the chunk rows that hold an awake chunk, in order, each once.
void markActiveRange(const ChunkGrid& g, std::size_t c0, std::size_t c1, std::uint8_t* active,
                     std::vector<std::int32_t>& awakeRows);

}  // namespace water
