// The soil water's tables: which tiles are earth, the open cells that touch
// each, and the per-tile rules of the soil tick that need no cell grid. The
// per-tile stores (soil water, earth nutrient, soil index) stay with WaterCA,
// which the water state, the dirt store and the cell text read.
//
// Files: SoilWater.cpp (tables, spreading, levels), SoilTick.cpp (the WaterCA
// operations: waking, soaking, evaporation, draining, the view, the cell queries).
#pragma once

#include <cstdint>
#include <vector>

#include "CA.h"

class Map;

// An earth tile and its run [first, end) in the cell list.
struct SoilTile {
    std::int32_t tx = 0;
    std::int32_t ty = 0;
    std::uint64_t solidMask = 0;  // bit cy * 8 + cx: a covered cell
    std::int32_t first = 0;
    std::int32_t end = 0;
};

enum SoilCellKind : std::uint8_t { SoilTop = 0, SoilSide = 1, SoilBottom = 2 };

// An open cell that touches the earth of its tile.
struct SoilCell {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t kind = SoilTop;
};

namespace soil {
constexpr double HoldLevel = 2.5;    // what the earth keeps before it drains
constexpr double FullLevel = 4.0;
constexpr double SoakLimit = 3.99;   // top cells soak until here
constexpr double DrainLevel = 2.51;  // above this the earth drains and spreads its excess
constexpr double DropWater = 0.05;
constexpr float DropTemperature = 7.0f;
// A reachable soil state expects at most one drop per tile and soil tick; the
// bound keeps a corrupt value from filling the drop list.
constexpr int MaxDropsPerTile = 64;

// Expected drops of a tile holding s, as a whole count for the draw u.
int drainCount(double s, double u);
// Moisture level 0 to 8 of the view (0: not shown).
std::int32_t moistureLevel(double s);
// Water a cell holding w gives to earth holding s this soil tick (0: none).
float soakTake(std::uint8_t kind, double s, float w);
}  // namespace soil

class SoilWater {
public:
    std::vector<SoilTile> tiles;
    std::vector<SoilCell> cells;
    std::vector<std::int32_t> surfaceTiles;  // tiles with a top cell, for the living world
    std::vector<double> waterDelta;          // scratch of the spreading, per tile
    std::vector<double> nutrientDelta;
    std::vector<std::int32_t> outlets;       // scratch of the draining: cells of one tile
    std::int32_t tilesWide = 0;  // the map the tables were built from
    std::int32_t tilesHigh = 0;

    // No tables: nothing is earth.
    void clear();
    // The tables from the map's tiles; index gets every earth tile's place in
    // tiles and -1 elsewhere. The cells lie inside the cell grid.
    void rebuild(const Map& map, std::int32_t gridWidth, std::int32_t gridHeight, std::vector<std::int32_t>& index);

    std::size_t tileIndex(const SoilTile& t) const {
        return static_cast<std::size_t>(t.ty) * static_cast<std::size_t>(tilesWide) + static_cast<std::size_t>(t.tx);
    }

    // Water and nutrient move between neighbouring earth tiles, every move
    // computed from the values as they stand and applied afterwards.
    void spread(std::vector<double>& water, std::vector<double>& nutrient, const std::vector<std::int32_t>& index);

    // The moisture of every earth tile that shows any, in list order.
    void buildView(const std::vector<double>& water, std::vector<SoilViewItem>& out) const;

private:
    std::vector<std::uint64_t> masks;  // scratch of rebuild, one per tile position
};
