// A small attached world for water tests: a map of a few tiles with injected
// cell shapes (stone, ice block and earth fully solid) and an automaton on it.
#pragma once

#include <memory>
#include <vector>

#include "Map.h"
#include "WaterCA.h"

// The widths of WaterCA::rowLanes this processor runs: four, and sixteen with AVX2
// (in AVX-512 vectors or pairs of AVX2 ones).
inline std::vector<int> rowLaneWidths() {
    std::vector<int> widths{4};
    if (kestle::widestLanes() >= 8) widths.push_back(16);
    return widths;
}

struct TestWorld {
    explicit TestWorld(int tilesWide = 8, int tilesHigh = 8);

    Map map;
    std::unique_ptr<WaterCA> ca;

    // Puts w into cell (x, y) as settled state (water and next state), taking it
    // from the reservoir so the books stay balanced.
    void put(int x, int y, float w);
    float at(int x, int y) const { return ca->water[ca->cellIndex(x, y)]; }
    float next(int x, int y) const { return ca->newWater[ca->cellIndex(x, y)]; }
    // Makes one cell solid for the automaton and the map alike (no tile).
    void solidCell(int x, int y);
    // A stone tile through the map, as a player would place it.
    void stone(int tx, int ty) { map.setTile(tx, ty, tile::Stone, 0); }
    // Marks every chunk awake and active for this tick, with every side open.
    void activateAll();
    // Copies next state into water for all cells (what a copy phase does).
    void commit();
    // The eleven stores; equals the baseline while the books balance.
    double storeSum();
};

// The mask table the tests inject: ids 6, 23, 24, 25, 26, 41 solid, the rest open.
std::vector<std::uint64_t> testShapeMasks();
