/*
 * Builds the list of earth tiles and of the open cells that touch them, and moves water and
 * nutrient between those tiles. rebuild comes first, because spread and buildView walk its lists.
 * A tile has two addresses: its place in the list, held by index and used for the scratch deltas,
 * and its map position, used for the caller's water and nutrient stores. The free functions in
 * soil keep no state and turn the values of one tile or cell into a drop count, a view level or an
 * amount to soak.
 */
#include "climate/SoilWater.h"

#include <algorithm>
#include <cmath>

#include "Map.h"

namespace {

constexpr std::uint64_t FullMask = ~0ull;

// The four directions in the order the rules visit them.
struct Direction {
    int dx, dy;
    std::uint8_t kind;
};
// spread picks entries by place, 3 for down and 1 and 2 for the sides, so the order must stay.
// Each kind says how the open cell lies to the earth cell: the one above it is SoilTop.
constexpr Direction Directions[4] = {{0, -1, SoilTop}, {-1, 0, SoilSide}, {1, 0, SoilSide}, {0, 1, SoilBottom}};

bool isEarthId(int id) { return id == tile::Earth || id == tile::Passage || id == tile::PassageTop; }

}  // namespace

int soil::drainCount(double s, double u) {
    // The fraction left over is the chance of one more drop: at s = 4.0, r is 0.15, so a draw
    // below 0.15 gives one drop and any other gives none.
    const double r = (s - HoldLevel) * 0.0005 * 10.0 / DropWater;
    const double whole = std::trunc(r);
    const double count = whole + (r - whole > u ? 1.0 : 0.0);
    if (!(count > 0.0)) return 0;
    return count >= MaxDropsPerTile ? MaxDropsPerTile : static_cast<int>(count);
}

std::int32_t soil::moistureLevel(double s) {
    if (s / 4.0 > 1.0) return 8;
    // Below zero only from a damaged state: the view holds levels 1 to 8.
    if (!(s > 0.0)) return 0;
    // Rounds 2 * s: 2.5 gives level 5, and anything under 0.25 gives 0 and stays out of the view.
    return static_cast<std::int32_t>(std::lround(8.0 * s / 4.0));
}

float soil::soakTake(std::uint8_t kind, double s, float w) {
    const double rate = kind == SoilBottom ? 0.0025 : 0.005;
    // The caller asks only while s is below the level used here, so room is positive. A side cell
    // at s = 2.499 gives about 0.001 instead of 0.005, which stops the earth at HoldLevel.
    const double room = (kind == SoilTop ? FullLevel : HoldLevel) - s;
    return std::min(static_cast<float>(std::min(rate, room)), w);
}

void SoilWater::clear() {
    tiles.clear();
    cells.clear();
    surfaceTiles.clear();
    waterDelta.clear();
    nutrientDelta.clear();
    tilesWide = 0;
    tilesHigh = 0;
}

void SoilWater::rebuild(const Map& map, std::int32_t gridWidth, std::int32_t gridHeight,
                        std::vector<std::int32_t>& index) {
    clear();
    // Done before the size check, so a map that does not fit leaves no stale places behind.
    std::fill(index.begin(), index.end(), -1);
    const int w = map.getWidth(), h = map.getHeight();
    const std::size_t positions = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (w <= 0 || h <= 0 || index.size() != positions) return;  // not the map the stores were sized for
    tilesWide = w;
    tilesHigh = h;

    masks.resize(positions);
    for (int ty = 0; ty < h; ++ty)
        for (int tx = 0; tx < w; ++tx) masks[static_cast<std::size_t>(ty) * w + tx] = map.solidMaskAt(tx, ty);
    auto maskAt = [&](int tx, int ty) { return masks[static_cast<std::size_t>(ty) * w + tx]; };
    auto fullOrOutside = [&](int tx, int ty) {
        return tx < 0 || ty < 0 || tx >= w || ty >= h || maskAt(tx, ty) == FullMask;
    };
    const int cellsWide = std::min(8 * w, gridWidth), cellsHigh = std::min(8 * h, gridHeight);

    // Cells around one tile, local -1..8 shifted by one: their place in cells, or -1.
    std::int32_t listed[10][10];
    for (int ty = 0; ty < h; ++ty) {
        for (int tx = 0; tx < w; ++tx) {
            const std::uint64_t mask = maskAt(tx, ty);
            if (mask == 0) continue;
            bool earth = false;
            for (int layer = 0; layer < 4 && !earth; ++layer) earth = isEarthId(map.tileAt(tx, ty, layer));
            if (!earth) continue;

            SoilTile t;
            t.tx = tx;
            t.ty = ty;
            t.solidMask = mask;
            t.first = static_cast<std::int32_t>(cells.size());
            // No open cell can touch an inner tile, so the search over its 64 cells is skipped.
            // The tile still joins the list, with an empty run, so that water can spread through
            // it.
            const bool inner = mask == FullMask && fullOrOutside(tx, ty - 1) && fullOrOutside(tx - 1, ty) &&
                               fullOrOutside(tx + 1, ty) && fullOrOutside(tx, ty + 1);
            if (!inner) {
                // Duplicates are only sought within one tile; a cell between two earth tiles
                // appears in the run of both.
                for (auto& row : listed) std::fill(std::begin(row), std::end(row), -1);
                for (int bit = 0; bit < 64; ++bit) {
                    if (!((mask >> bit) & 1u)) continue;
                    for (const Direction& d : Directions) {
                        const int lx = bit % 8 + d.dx, ly = bit / 8 + d.dy;
                        const int x = 8 * tx + lx, y = 8 * ty + ly;
                        if (x < 0 || y < 0 || x >= cellsWide || y >= cellsHigh) continue;
                        if ((maskAt(x / 8, y / 8) >> ((y % 8) * 8 + x % 8)) & 1u) continue;
                        std::int32_t& slot = listed[ly + 1][lx + 1];
                        if (slot >= 0) {
                            // A cell in a corner of the earth is reached from several sides but
                            // listed once. Lying on earth wins over the kind found first, since it
                            // sets the higher soaking limit and lets the tile evaporate.
                            if (d.kind == SoilTop) cells[static_cast<std::size_t>(slot)].kind = SoilTop;
                            continue;
                        }
                        slot = static_cast<std::int32_t>(cells.size());
                        cells.push_back({x, y, d.kind});
                    }
                }
            }
            t.end = static_cast<std::int32_t>(cells.size());

            const auto k = static_cast<std::int32_t>(tiles.size());
            index[static_cast<std::size_t>(ty) * w + tx] = k;
            const auto begin = cells.begin() + t.first, end = cells.begin() + t.end;
            if (std::any_of(begin, end, [](const SoilCell& c) { return c.kind == SoilTop; }))
                surfaceTiles.push_back(k);
            tiles.push_back(t);
        }
    }
    waterDelta.assign(tiles.size(), 0.0);
    nutrientDelta.assign(tiles.size(), 0.0);
}

void SoilWater::spread(std::vector<double>& water, std::vector<double>& nutrient,
                       const std::vector<std::int32_t>& index) {
    std::fill(waterDelta.begin(), waterDelta.end(), 0.0);
    std::fill(nutrientDelta.begin(), nutrientDelta.end(), 0.0);

    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const SoilTile& t = tiles[k];
        const std::size_t here = tileIndex(t);
        const double s = water[here];
        if (!(s > 0.0)) continue;
        const double n = nutrient[here];
        double outWater = 0.0, outNutrient = 0.0;
        auto move = [&](std::int32_t to, double f) {
            if (!(f > 0.0)) return;
            waterDelta[static_cast<std::size_t>(to)] += f;
            outWater += f;
            if (n > 0.0) {
                const double m = n * f / s;
                nutrientDelta[static_cast<std::size_t>(to)] += m;
                outNutrient += m;
            }
        };
        // The earth tile at offset d: its list place and soil water.
        auto earthAt = [&](const Direction& d, std::int32_t& to, double& sn) {
            const int x = t.tx + d.dx, y = t.ty + d.dy;
            if (x < 0 || y < 0 || x >= tilesWide || y >= tilesHigh) return false;
            const std::size_t j = static_cast<std::size_t>(y) * tilesWide + x;
            to = index[j];
            sn = water[j];
            return to >= 0;
        };

        std::int32_t to = 0;
        double sn = 0.0;
        // A tile with 3.0 beside one with 1.0 gives it (3 - 1) * 0.001 = 0.002. In this step only
        // the wetter tile of a pair moves water, so the pair is not counted twice.
        for (const Direction& d : Directions)
            if (earthAt(d, to, sn) && sn >= 0.0 && sn < s) move(to, (s - sn) * 0.002 * 0.5);
        if (s > soil::DrainLevel) {
            const double excess = s - soil::HoldLevel;
            // Excess sinks even into a wetter tile, up to FullLevel: s = 3.5 above sn = 3.8 sends
            // 0.02.
            if (earthAt(Directions[3], to, sn) && sn >= 0.0 && sn < soil::FullLevel)
                move(to, std::min(excess * 0.002 * 10.0, soil::FullLevel - sn));
            for (int side = 1; side <= 2; ++side)
                if (earthAt(Directions[side], to, sn) && sn >= 0.0 && sn < s)
                    move(to, std::min((s - sn) * 0.5, excess) * 0.005);
        }
        // Other tiles may have added inflow here already, so the outflow is subtracted, not
        // assigned.
        waterDelta[k] -= outWater;
        nutrientDelta[k] -= outNutrient;
    }

    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const std::size_t i = tileIndex(tiles[k]);
        if (waterDelta[k] != 0.0) water[i] += waterDelta[k];
        if (nutrientDelta[k] != 0.0) nutrient[i] += nutrientDelta[k];
    }
}

void SoilWater::buildView(const std::vector<double>& water, std::vector<SoilViewItem>& out) const {
    out.clear();
    for (const SoilTile& t : tiles) {
        const std::int32_t level = soil::moistureLevel(water[tileIndex(t)]);
        if (level > 0) out.push_back({t.tx, t.ty, t.solidMask, level});
    }
}
