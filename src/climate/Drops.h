// The drop list's companions: this tick's hits and splash sounds, the index of
// resting drops by cell, and the flakes snow turns into.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "CA.h"
#include "climate/CloudSky.h"
#include "climate/WaterDrop.h"

// A drop that reached water or ground this tick.
struct DropHit {
    std::int32_t drop = 0;       // index in the drop list
    std::int32_t x = 0;          // the last open cell the drop passed
    std::int32_t y = 0;
    std::int32_t secondRow = -1;  // the water cell below it that the drop also pours into
};

struct DropLists {
    static constexpr std::size_t MaxSplashes = 4096;  // splash sounds kept per tick

    std::vector<DropHit> hits;          // emptied by every weather step
    std::vector<SplashSound> splashes;  // this tick's, published with the drop view
    std::unordered_map<std::int32_t, std::int32_t> resting;  // cell y * width + x -> drop index

    // A drop's turn left for the tick's own thread when the drops move in parts.
    struct Later {
        enum What : std::int32_t { Flake, Leaves, Hit };
        std::int32_t drop;
        What what;
        std::int32_t x, y, second;  // a hit's cell and second row
    };
    std::vector<std::vector<Later>> later;  // per part, in drop order

    void clear() {
        hits.clear();
        splashes.clear();
        resting.clear();
    }
};

namespace drops {

constexpr double NoOrigin = -1e9;
constexpr int MaxFlakes = 1024;  // flakes one amount of snow turns into at most

// A drop in flight, of no falling water (its origin is NoOrigin), with no dirt.
inline WaterDrop makeDrop(double x, double y, double vx, double vy, double water) {
    WaterDrop d;
    d.x = x;
    d.y = y;
    d.vx = vx;
    d.vy = vy;
    d.water = water;
    return d;
}

// amount of snow at cell column x, row y as n flakes stacked half a cell apart,
// one weather draw each.
void spawnFlakes(std::vector<WaterDrop>& drops, CloudSky& sky, std::int32_t x, double y, double amount);

// floor(v) as a cell coordinate, held within +-2^40 so any value beyond the grid
// stays beyond it (a position that is no number counts as far above the map).
std::int64_t cellCoord(double v);

}  // namespace drops
