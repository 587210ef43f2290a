// The soil water's operations on the cell grids: the tables rebuilt at a map
// change, the chunks woken for soaking, the soil tick (soak, evaporate, spread,
// drain), the moisture view, and two cell queries of the living world.
#include <algorithm>
#include <utility>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/SoilWater.h"

namespace {
constexpr double Pi = 3.141592653589793;
constexpr std::int32_t DrinkingState = 3;  // "trinkt"
constexpr int ViewInterval = 50;           // ticks between two moisture views
}  // namespace

// The new index decides which tiles keep their stores. When rebuild turns down a map whose size
// does not fit the index, every entry is -1 and the loop below empties every tile.
void WaterCA::rebuildSoilTables() {
    soil.rebuild(*map, gridWidth, gridHeight, soilIndex);
    // A tile that stopped being earth gives back what it held.
    for (std::size_t t = 0; t < soilIndex.size(); ++t) {
        if (soilIndex[t] >= 0) continue;
        if (soilWater[t] != 0.0) {
            addToReservoir(soilWater[t]);
            soilWater[t] = 0.0;
        }
        if (earthNutrient[t] != 0.0) {
            dirtLedger.removed[Nutrient] += earthNutrient[t];
            earthNutrient[t] = 0.0;
        }
    }
}

// soakAndEvaporate passes over cells in chunks that are not active, so water at rest on thirsty
// earth would not soak in unless its chunk is woken. The level tests here mirror the ones there.
void WaterCA::wakeSoilChunks() {
    // The soil cells are read in parts on the workers; the chunks they wake are
    // woken here after (waking only ever sets a chunk awake, so order is free).
    const std::size_t n = soil.tiles.size();
    constexpr std::size_t TilesPerPart = 256;
    const std::size_t parts =
        std::min(static_cast<std::size_t>(tickWorkers.threads()) * 2, (n + TilesPerPart - 1) / TilesPerPart);
    auto scan = [this](std::size_t first, std::size_t end, auto&& wake) {
        for (std::size_t k = first; k < end; ++k) {
            const SoilTile& t = soil.tiles[k];
            const double s = soilWater[soil.tileIndex(t)];
            if (!(s < soil::SoakLimit)) continue;
            for (std::int32_t j = t.first; j < t.end; ++j) {
                const SoilCell& c = soil.cells[static_cast<std::size_t>(j)];
                const std::size_t i = cellIndex(c.x, c.y);
                if (mapSolidAt(i) != Map::CellOpen || !(water[i] >= water::WetLevel)) continue;
                if (c.kind == SoilTop || s < soil::HoldLevel) wake(c);
            }
        }
    };
    if (tickWorkers.workers() == 0 || parts <= 1) {
        scan(0, n, [this](const SoilCell& c) { wakeIfAsleep(c.x, c.y); });
        return;
    }
    // Each part fills its own list, so the workers need no lock. The pointers lead into
    // soil.cells, which must not be rebuilt before the loop below has read them.
    std::vector<std::vector<const SoilCell*>> found(parts);
    tickWorkers.parallelFor(n, parts, [&](std::size_t part, std::size_t first, std::size_t end) {
        scan(first, end, [&found, part](const SoilCell& c) { found[part].push_back(&c); });
    });
    for (const auto& cells : found)
        for (const SoilCell* c : cells) wakeIfAsleep(c->x, c->y);
}

void WaterCA::publishSoilView() {
    if (tickCount % ViewInterval != 0) return;
    std::vector<SoilViewItem> items;
    soil.buildView(soilWater, items);
    {
        // Only the swap and the count happen under the lock, so a reader waits briefly and,
        // holding the same mutex, sees a list together with its revision.
        std::lock_guard<std::mutex> lock(soilViewMutex);
        soilView.swap(items);
        ++soilViewRevision;
    }
    // items, the old list, is freed here, outside the lock.
}

// The order matters: spreading sees what this tick soaked in and dried off, and draining takes its
// drops from what spreading left.
void WaterCA::soilTick() {
    const double year = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    // With daylight and season factor both at 1 a tile can lose about 0.00063 this tick; at
    // daylight 0 it loses nothing.
    const double evap =
        climate::daylight(climate::dayFraction(simulationTime)) * Pi * climate::seasonFactor(year) * 0.0002;
    soakAndEvaporate(evap);
    soil.spread(soilWater, earthNutrient, soilIndex);
    drainSoil();
}

void WaterCA::soakAndEvaporate(double evap) {
    for (const SoilTile& t : soil.tiles) {
        const std::size_t ti = soil.tileIndex(t);
        bool dryTop = false;
        for (std::int32_t k = t.first; k < t.end; ++k) {
            const SoilCell& c = soil.cells[static_cast<std::size_t>(k)];
            if (!insideGrid(c.x, c.y)) continue;  // never: the tables are built for this grid
            // Read again for each cell, since an earlier cell of the same tile may have raised it;
            // a value read once per tile could let the tile pass its limit.
            const double s = soilWater[ti];
            const std::size_t i = cellIndex(c.x, c.y);
            const float w = water[i];
            const bool wetEnough = w >= water::WetLevel;
            const bool mayTry = c.kind == SoilTop ? wetEnough : s < soil::HoldLevel;
            if (mayTry && s < soil::SoakLimit && wetEnough &&
                chunkActive[static_cast<std::size_t>(chunkOf(c.x, c.y))] && solid[i] == 0) {
                const float left = w - soil::soakTake(c.kind, s, w);
                drainCellWater(i, left);
                // Both are floats: their difference is exact, so the books need no residue.
                const double d = static_cast<double>(w) - static_cast<double>(left);
                soilWater[ti] += d;
                // The nutrient follows the water: a cell that gives a tenth of its water gives a
                // tenth of its nutrient.
                earthNutrient[ti] += takeNutrient(c.x, c.y, d / static_cast<double>(w));
            }
            // w is the water from before the soaking, so a cell that was drained just now still
            // counts as wet.
            if (c.kind == SoilTop && w < water::WetLevel && mapSolidAt(i) == Map::CellOpen) dryTop = true;
        }
        const double s = soilWater[ti];
        if (dryTop && s > 0.0) {
            // Taken once per tile, however many dry top cells it has, and never more than the tile
            // holds.
            const double e = std::min(evap, s);
            soilWater[ti] = s - e;
            addVapour(t.tx, e);
        }
    }
}

void WaterCA::drainSoil() {
    std::vector<std::int32_t>& outlets = soil.outlets;
    for (const SoilTile& t : soil.tiles) {
        const std::size_t ti = soil.tileIndex(t);
        if (!(soilWater[ti] > soil::DrainLevel)) continue;
        const int count = soil::drainCount(soilWater[ti], sky.uniform());

        outlets.clear();
        for (std::int32_t k = t.first; k < t.end; ++k) {
            const SoilCell& c = soil.cells[static_cast<std::size_t>(k)];
            const std::size_t i = cellIndex(c.x, c.y);
            // A drop can only leave through an open side or bottom cell with little water in it. A
            // tile without such a cell sheds no drops this tick.
            if (c.kind != SoilTop && mapSolidAt(i) == Map::CellOpen && water[i] < 0.1f) outlets.push_back(k);
        }
        const auto m = static_cast<std::int32_t>(outlets.size());
        if (count <= 0 || m <= 0) continue;
        for (int n = 0; n < count && soilWater[ti] > soil::DrainLevel; ++n) {
            // A draw of 1 would give m, one past the list; the minimum keeps the rank inside.
            const auto rank = std::min(static_cast<std::int32_t>(static_cast<double>(m) * sky.uniform()), m - 1);
            const SoilCell& c = soil.cells[static_cast<std::size_t>(outlets[static_cast<std::size_t>(rank)])];
            const double u1 = sky.uniform();
            const double u2 = sky.uniform();
            const double s = soilWater[ti];
            WaterDrop d;
            d.x = c.x + 0.2 + 0.6 * u1;
            d.y = c.y + 0.5;
            d.vx = 0.0;
            d.vy = (0.85 + 0.3 * u2) * 3.5;
            // The drop never takes the tile below HoldLevel: at s = 2.53 it holds 0.03 instead of
            // the full 0.05.
            d.water = std::min(s - soil::HoldLevel, soil::DropWater);
            d.counter = 0;
            d.originY = drops::NoOrigin;
            d.temperature = soil::DropTemperature;
            const double n0 = earthNutrient[ti];
            if (n0 > 0.0) {
                d.dirt.amount[Nutrient] = n0 * d.water / s;
                earthNutrient[ti] = n0 - d.dirt.amount[Nutrient];
            }
            soilWater[ti] = s - d.water;
            drops.push_back(d);
        }
    }
}

// Returns what really left the store, after rounding to float, so the caller can add the same
// amount to the earth. With 0.5 in the cell and a rate of 0.25, 0.375 stays and 0.125 is returned.
double WaterCA::takeNutrient(int x, int y, double rate) {
    if (!insideGrid(x, y) || !(rate > 0.0)) return 0.0;
    DirtChunk* chunk = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!chunk) return 0.0;
    float& v = chunk->kinds[Nutrient][DirtChunk::slot(x, y)];
    if (!(v > 0.0f)) return 0.0;
    const double before = static_cast<double>(v);
    if (rate >= 1.0) {
        v = 0.0f;
        return before;
    }
    v = v - static_cast<float>(before * rate);
    return before - static_cast<double>(v);  // exact: both are floats
}

bool WaterCA::isTileOpen(int tx, int ty) const {
    if (tx < 0 || ty < 0 || tx >= gridWidth / 8 || ty >= gridHeight / 8) return false;
    return tileBlockEmpty(tx, ty);
}

bool WaterCA::drinkCell(const Animal& animal, int& x, int& y) const {
    if (water.empty()) return false;
    // A drinking animal keeps its chosen cell while that is wet; once it has dried up, the search
    // by position follows.
    if (animal.state == DrinkingState && !animal.drinksSnow && insideGrid(animal.drinkX, animal.drinkY) &&
        water[cellIndex(animal.drinkX, animal.drinkY)] >= water::WetLevel) {
        x = animal.drinkX;
        y = animal.drinkY;
        return true;
    }
    // Positions are taken as stored: far ones stay far, a position that is no number is outside.
    const std::int64_t ax = drops::cellCoord(animal.x), ay = drops::cellCoord(animal.y);
    // The animal's own cell is tried first, then the one above it: from row 5, rows 5 and 4. The
    // bounds test runs on 64-bit values, so a far position is dropped before the narrowing to int.
    for (std::int64_t cy = ay; cy >= ay - 1; --cy) {
        if (ax < 0 || cy < 0 || ax >= gridWidth || cy >= gridHeight) continue;
        const std::size_t i = cellIndex(static_cast<int>(ax), static_cast<int>(cy));
        if (mapSolidAt(i) != Map::CellOpen || !(water[i] >= water::WetLevel)) continue;
        x = static_cast<int>(ax);
        y = static_cast<int>(cy);
        return true;
    }
    return false;
}
