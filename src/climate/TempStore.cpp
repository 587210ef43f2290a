/*
 * Keeps the temperature stores of the water grid and answers questions about them. Stores are made
 * on the first write to a chunk, and chunkTempHeld must change along with chunkTemp. Incoming
 * water is blended into a cell by amount, and queries never make a store: where no temperature is
 * set they fall back on the air, the season or the caller's value.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/TempChunk.h"
#include "climate/WaterDrop.h"

namespace {
float clampWaterTemperature(double t) { return static_cast<float>(t < 0.0 ? 0.0 : t > 40.0 ? 40.0 : t); }
}  // namespace

TempChunk& WaterCA::tempChunkAt(int x, int y) {
    const std::size_t c = static_cast<std::size_t>(chunkOf(x, y));
    std::unique_ptr<TempChunk>& store = chunkTemp[c];
    if (!store) {
        store = std::make_unique<TempChunk>();
        chunkTempHeld[c] = 1;
    }
    store->columnsFresh = false;  // the caller may write any cell
    return *store;
}

void WaterCA::freeTempChunks() {
    // Only the stores go; the list keeps its length, so chunk indices stay good and later writes
    // can make new ones.
    for (auto& store : chunkTemp) store.reset();
    std::fill(chunkTempHeld.begin(), chunkTempHeld.end(), std::uint8_t{0});
}

void WaterCA::mixTemperature(int x, int y, float oldWater, double added, float temperature) {
    // Checked before tempChunkAt, which would index the list and make a store even for water that
    // brings no temperature.
    if (added <= 0.0 || !insideGrid(x, y) || chunkTemp.empty() || temperature == TempChunk::Unset) return;
    float& t = tempChunkAt(x, y).temperature[TempChunk::slot(x, y)];
    // A cell with next to no water has no heat worth weighing.
    if (t == TempChunk::Unset || oldWater < water::WetLevel) {
        t = temperature;
        return;
    }
    const double old = static_cast<double>(oldWater);
    // A mean weighted by amount: 1.0 of water at 10 degrees and 0.5 at 40 give (20 + 10) / 1.5 =
    // 20. The divisor is above zero because added is.
    t = static_cast<float>((static_cast<double>(temperature) * added + static_cast<double>(t) * old) / (old + added));
}

float WaterCA::inflowTemperature(const WaterDrop& drop) const {
    // Comes first, so a snowflake brings 0 degrees even if it carries a temperature of its own.
    if (drop.snowflake) return 0.0f;
    if (drop.temperature != TempChunk::Unset) return drop.temperature;
    return clampWaterTemperature(airTemperature());
}

float WaterCA::airWaterTemperature() const { return clampWaterTemperature(airTemperature()); }

double WaterCA::blockMeanTemperature(int block, double fallback) const {
    if (block < 0 || static_cast<std::size_t>(block) >= chunkTemp.size()) return fallback;
    const TempChunk* store = chunkTemp[static_cast<std::size_t>(block)].get();
    if (!store) return fallback;
    double sum = 0.0;
    int count = 0;
    for (float t : store->temperature) {
        // Unset cells are left out of both sum and count, so a chunk with one set cell gives that
        // cell's value. Each set cell counts alike, however much water it holds.
        if (t == TempChunk::Unset) continue;
        sum += static_cast<double>(t);
        ++count;
    }
    return count > 0 ? sum / count : fallback;
}

bool WaterCA::isColdWater(int x, int y) const {
    // The growing-season test on the clamped value answers as on the raw one.
    const double yf = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const bool fallback = climate::growingSeason(yf) < 0.1 || airTemperature() < 2.0;
    // Stone, air or anything else that isn't open water gets the answer by season and air.
    if (!isOpenWater(x, y)) return fallback;

    // The surface, looked for no more than 256 rows up.
    int top = y;
    // Stops at row 0 or the first cell above that isn't open water. From y = 500 in deeper water
    // it ends at row 244 and judges that cell instead of the true surface.
    for (int rows = 0; rows < 256 && top > 0 && isOpenWater(x, top - 1); ++rows) --top;
    const TempChunk* store = chunkTemp[static_cast<std::size_t>(chunkOf(x, top))].get();
    if (store) {
        const float t = store->temperature[TempChunk::slot(x, top)];
        // Strict, so water at exactly 4 degrees isn't cold. A set surface temperature overrules
        // season and air.
        if (t != TempChunk::Unset) return t < 4.0f;
    }
    return fallback;
}
