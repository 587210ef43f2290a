// Litter and flow erosion of every 10th tick: dead wood lying in water rots into
// it, deciduous crowns drop leaves into the water below them in autumn, and fast
// water washes mud out of the earth it flows over.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/DirtChunk.h"
#include "view/CrownShapes.h"

namespace {

// The plants' integer hash and the species rule of the crown shapes: only the
// group is needed here, and of it only whether the plant is a conifer.
std::uint32_t mixHash(std::uint32_t z) {
    z ^= z >> 13;
    z *= 0x4BF19F61u;
    z ^= z >> 16;
    return z;
}

double hashUnit(std::uint32_t h, std::uint32_t salt) {
    return static_cast<double>(mixHash(h * 0x165667B1u + salt) & 0xFFFFu) / 65535.0;
}

bool isConifer(const Plant& p) {
    std::uint32_t look = p.speciesSeed;
    if (look == 0)
        look = mixHash(static_cast<std::uint32_t>(p.x) * 0x165667B1u + static_cast<std::uint32_t>(p.y) * 0x27D4EB2Fu);
    if ((look & 0xFFF00000u) == 0xF1A00000u) return false;  // a flower
    return static_cast<int>(std::floor(3.0 * hashUnit(look, 0x78A9832Fu))) % 3 == 1;
}

// Dead wood in water gives organic matter, more while much of it is left.
void shedDeadWood(WaterCA& ca, const Plant& p, double span) {
    const std::int64_t x = 8 * static_cast<std::int64_t>(p.x) + 4;
    const std::int64_t y = 8 * static_cast<std::int64_t>(p.y) + 7;
    if (x < 0 || y < 0 || x >= ca.gridWidth || y >= ca.gridHeight) return;
    const std::size_t i = ca.cellIndex(static_cast<int>(x), static_cast<int>(y));
    if (ca.mapSolidAt(i) != Map::CellOpen || !(ca.water[i] >= water::WetLevel)) return;
    const double left = std::max(0.2, (1.0 - p.decay) * p.growthAtDeath);
    ca.addDirt(static_cast<int>(x), static_cast<int>(y), Organic, 0.05 * left * span / 120000.0, DirtFromDeadWood);
}

// Fast water over the top and side cells of earth tiles washes out mud; snow on
// a cell protects it, and so does grass on a tile's top.
void erodeByFlow(WaterCA& ca) {
    for (const SoilTile& t : ca.soil.tiles) {
        double cover = -1.0;  // fixed by the tile's first cell that erodes
        for (std::int32_t c = t.first; c < t.end; ++c) {
            const SoilCell& cell = ca.soil.cells[static_cast<std::size_t>(c)];
            if (cell.kind == SoilBottom || !ca.insideGrid(cell.x, cell.y)) continue;
            if (!ca.chunkActive[static_cast<std::size_t>(ca.chunkOf(cell.x, cell.y))]) continue;
            const std::size_t i = ca.cellIndex(cell.x, cell.y);
            if (ca.solid[i] != Map::CellOpen || !(ca.water[i] >= water::WetLevel)) continue;
            const double sideways =
                (cell.x > 0 ? std::fabs(static_cast<double>(ca.flux[i - 1])) : 0.0) + std::fabs(static_cast<double>(ca.flux[i]));
            const double f = std::max(static_cast<double>(ca.downFlow[i]), sideways / 2.0);
            if (!(f > 0.02) || ca.snowCover.count(ca.cellKey(cell.x, cell.y)) != 0) continue;
            if (cover < 0.0) cover = cell.kind == SoilTop ? 1.0 - 0.8 * ca.grazingAt(t.tx, t.ty, false) : 1.0;
            const double share = cell.kind == SoilSide ? 1.0 : cover;
            ca.addDirt(cell.x, cell.y, Mud, (f - 0.02) * 0.002 * 10.0 * share, DirtFromErosion);
        }
    }
}

}  // namespace

void WaterCA::dropLeaves(const Plant& plant, const CrownCell* cells, int count, double span) {
    count = std::min(count, Plant::CrownCells);
    auto leafy = [&](int k) { return cells[k].kind == 1 && plant.crown[k] > 0.0; };
    int n = 0;
    for (int k = 0; k < count; ++k) n += leafy(k) ? 1 : 0;
    if (n == 0) return;

    int rank = static_cast<int>(sky.uniform() * n);
    const CrownCell* pick = nullptr;
    for (int k = 0; k < count && !pick; ++k)
        if (leafy(k) && rank-- == 0) pick = &cells[k];
    const double across = sky.uniform();

    const std::int64_t tileX = static_cast<std::int64_t>(plant.x) + pick->dx;
    const std::int64_t tileY = static_cast<std::int64_t>(plant.y) + pick->dy;
    const std::int64_t x = 8 * tileX + static_cast<std::int64_t>(8.0 * across);
    if (tileY < 0 || x < 0 || x >= gridWidth) return;
    const std::int64_t top = 8 * (tileY + 1);  // just below the crown cell's tile
    for (std::int64_t y = top; y < top + 64 && y < gridHeight; ++y) {
        const std::size_t i = cellIndex(static_cast<int>(x), static_cast<int>(y));
        if (mapSolidAt(i) != Map::CellOpen) return;
        if (water[i] >= water::WetLevel) {
            addDirt(static_cast<int>(x), static_cast<int>(y), Organic, n * 0.05 * span / 96000.0, DirtFromLeaves);
            return;
        }
    }
}

void WaterCA::litterAndErosionTick() {
    if (!tenthTick || water.empty() || !mapSolid) return;
    const double span = timeLapseFactor.load(std::memory_order_acquire) * 10.0;  // time units of ten ticks
    const double yearFraction = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const bool leafFall = yearFraction >= 0.6 && yearFraction < 0.68;

    for (const Plant& p : plantPopulation.plants) {
        if (p.dormant) continue;
        if (p.deadWood) {
            shedDeadWood(*this, p, span);
            continue;
        }
        if (p.died || !leafFall || isConifer(p)) continue;
        int count = 0;
        const CrownCell* cells = crownCells(p, count);
        dropLeaves(p, cells, count, span);
    }

    if (climate::seasonalAirTemperature(yearFraction) >= 0.0) erodeByFlow(*this);
}
