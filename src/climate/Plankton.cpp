// Plankton grows back where fish ate it, paid for with the dissolved nutrient of
// the chunk's deeper water; a chunk that is full again leaves the map.
#include <algorithm>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/DirtChunk.h"
#include "climate/DirtEcology.h"

// For each chunk in the map, a first pass sums the nutrient and water of its deep cells, the
// growth is fixed from those sums, and a second pass takes the cost from the same cells. Chunks
// that cannot pay keep their entry and wait.
void WaterCA::planktonTick() {
    if (water.empty() || !mapSolid) return;
    const double yearFraction = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const double rate = ecology::stepDays(timeLapseFactor.load(std::memory_order_acquire)) / 1.5 *
                        (0.1 + 0.9 * climate::growingSeason(yearFraction));
    const std::int32_t chunks = chunkCols * chunkRows;
    constexpr int CS = water::ChunkSize;

    double eaten = 0.0;
    for (auto it = planktonMap.begin(); it != planktonMap.end();) {
        const std::int32_t b = it->first;
        DirtChunk* d = b >= 0 && b < chunks ? chunkDirt[static_cast<std::size_t>(b)].get() : nullptr;
        if (!d) {
            ++it;
            continue;
        }
        const int x0 = (b % chunkCols) * CS, y0 = (b / chunkCols) * CS;
        const int xEnd = std::min(x0 + CS, gridWidth), yEnd = std::min(y0 + CS, gridHeight);
        auto deep = [&](int x, int y) {
            const std::size_t i = cellIndex(x, y);
            return mapSolidAt(i) == Map::CellOpen && water[i] >= water::ConfinedLevel;
        };
        int count = 0;
        double nutrient = 0.0, waterSum = 0.0;
        for (int y = y0; y < yEnd; ++y)
            for (int x = x0; x < xEnd; ++x) {
                if (!deep(x, y)) continue;
                ++count;
                const float n = d->kinds[Nutrient][DirtChunk::slot(x, y)];
                if (n > 0.0f) nutrient += static_cast<double>(n);
                waterSum += static_cast<double>(water[cellIndex(x, y)]);
            }
        // Also keeps waterSum and nutrient, both divisors below, from being zero.
        if (!(nutrient > 0.0) || count == 0) {
            ++it;
            continue;
        }

        // Full again in 0.75 days at the height of the season, slower in thin water.
        double g = 2.0 * rate;
        // Nutrient per unit of water relative to 0.01: 0.5 in 100 of water gives 0.5, which halves
        // the growth.
        const double richness = nutrient / waterSum / 0.01;
        if (richness < 1.0) g *= richness;
        g = std::min(g, 1.0 - it->second);
        double need = g * 0.004 * count * 0.5;
        // Growth shrinks to what the nutrient can pay for: g 0.1 over 200 cells needs 0.04, so
        // with 0.03 present g becomes 0.075. g must be scaled before need is overwritten.
        if (nutrient < need) {
            g = g * nutrient / need;
            need = nutrient;
        }
        if (need > 0.0) {
            const double share = need / nutrient;
            for (int y = y0; y < yEnd; ++y)
                for (int x = x0; x < xEnd; ++x) {
                    if (!deep(x, y)) continue;
                    float& n = d->kinds[Nutrient][DirtChunk::slot(x, y)];
                    if (!(n > 0.0f)) continue;
                    const double v = n;
                    // Cells pay the same fraction of what they hold; a full share sets an exact
                    // zero so that no rounding remnant stays.
                    const float left = share >= 1.0 ? 0.0f : static_cast<float>(v - share * v);
                    // Measured from the stored float, so the ledger matches what really left the
                    // cells, rounding included.
                    eaten += v - static_cast<double>(left);
                    n = left;
                }
        }

        it->second += g;
        if (it->second >= 1.0)
            it = planktonMap.erase(it);
        else
            ++it;
    }
    dirtLedger.plankton[Nutrient] += eaten;
}
