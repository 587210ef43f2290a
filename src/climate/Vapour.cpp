// Vapour on its way to the sky: the per-column collector that living things and
// the soil hand theirs to, and the sun tiles' evaporation.
#include <algorithm>

#include "WaterCA.h"
#include "WaterTunables.h"
#include "climate/DayCycle.h"

namespace {
constexpr double VapourPortion = 0.25;  // the collector passes vapour on in portions of this
constexpr int SunReach = 72;            // cells below a sun tile's top that it warms
}  // namespace

void WaterCA::addVapour(int column, double amount) {
    if (column < 0 || static_cast<std::size_t>(column) >= vapour.size()) {
        addToReservoir(amount);
        return;
    }
    double& pending = vapour[static_cast<std::size_t>(column)];
    pending += amount;
    if (pending >= VapourPortion) {
        sky.addVapour(column, pending);
        pending = 0.0;
    }
}

void WaterCA::sunEvaporation() {
    if (sunTiles.empty()) return;
    const double year = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const double light = climate::daylight(climate::dayFraction(simulationTime));
    const float amount = static_cast<float>(climate::seasonFactor(year) * static_cast<double>(heatRate) *
                                            3.141592653589793 * light);
    for (const TilePos& t : sunTiles) {
        const int xEnd = std::min(8 * t.x + 8, gridWidth);
        const int yEnd = std::min(8 * t.y + SunReach, gridHeight);
        for (int x = std::max(8 * t.x, 0); x < xEnd; ++x) {
            for (int y = std::max(8 * t.y, 0); y < yEnd; ++y) {
                const std::size_t i = cellIndex(x, y);
                if (!chunkActive[static_cast<std::size_t>(chunkOf(x, y))]) {
                    if (mapSolidAt(i) != 0) break;
                    continue;
                }
                if (solid[i] != 0) break;
                const float w = water[i];
                if (w < water::WetLevel) continue;
                const float left = w - std::min(amount, w);
                drainCellWater(i, left);
                // Also at night, when nothing rises: the nearest cloud counts as fed.
                sky.addVapour(x / 8, static_cast<double>(w) - static_cast<double>(left));
                break;
            }
        }
    }
}
