/*
 * Keeps running averages of the drawing times in whole microseconds. Each sample passes through
 * smooth, which blends it with the stored value and has clampMicros make it fit. All accesses are
 * relaxed, so a reader may see fields from different frames.
 */
#include "view/CellLayerStats.h"

#include <cmath>
#include <limits>

CellLayerStats cellLayerStats;

namespace {

// Truncates towards zero and keeps the result inside int32 (a stalled clock
// could hand us anything).
std::int32_t clampMicros(double v) {
    if (!(v == v)) return 0;  // NaN
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Range checks come before the cast, because converting an out-of-range double to an integer
    // is undefined.
    if (v <= lo) return std::numeric_limits<std::int32_t>::min();
    if (v >= hi) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(v));
}

// Load and store are separate steps, which relies on a single writer. Old 1000 and sample 2000
// give 1100.
void smooth(std::atomic<std::int32_t>& field, double sample) {
    const std::int32_t old = field.load(std::memory_order_relaxed);
    const double next = old == 0 ? sample : 0.1 * sample + 0.9 * static_cast<double>(old);
    field.store(clampMicros(next), std::memory_order_relaxed);
}

}  // namespace

void CellLayerStats::recordFrame(double cellsUs, double frameUs, double intervalUs, bool hasInterval) {
    smooth(cellsMicros, cellsUs);
    smooth(frameMicros, frameUs);
    if (hasInterval) smooth(intervalMicros, intervalUs);
    framesDrawn.fetch_add(1, std::memory_order_relaxed);
}

void CellLayerStats::reset() {
    cellsMicros.store(0, std::memory_order_relaxed);
    frameMicros.store(0, std::memory_order_relaxed);
    intervalMicros.store(0, std::memory_order_relaxed);
    framesDrawn.store(0, std::memory_order_relaxed);
}
