// Water that hangs over two empty cells leaves the grid as a falling drop; a
// trickle gathers in a resting drop first. Cells that became solid hand their
// water to a drop the same way.
#include <immintrin.h>

#include <algorithm>

#include "WaterCA.h"
#include "climate/Drops.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float TrickleLevel = 0.05f;  // less than this gathers in a collector first

}  // namespace

void WaterCA::fallingWater() {
    for (const ActiveRun& run : tickRuns) {
        const int yEnd = std::min(CS * run.cy + CS, gridHeight);
        for (int y = CS * run.cy; y < yEnd; ++y) fallingWaterRow(y, run.x0, run.x1);
    }
}

void WaterCA::fallingWaterRow(int y, int x0, int x1) {
    if (!(y + 2 < gridHeight)) return;
    const std::size_t row = cellIndex(0, y);
    const std::size_t below = row + static_cast<std::size_t>(gridWidth);
    const std::size_t below2 = below + static_cast<std::size_t>(gridWidth);
    const __m128 zero = _mm_setzero_ps();
    const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
    for (int x = x0; x < x1;) {
        if (x % 16 != 0 || x + 16 > x1) {
            fallingCell(x, y);
            ++x;
            continue;
        }
        // Sixteen cells at once: only those with water over two dry cells go on
        // to the full test (emptying one cell changes nothing the others test).
        unsigned candidates = 0;
        for (int q = 0; q < 4; ++q) {
            const std::size_t o = static_cast<std::size_t>(x + 4 * q);
            const __m128 w = _mm_loadu_ps(&water[row + o]);
            const __m128 b1 = _mm_loadu_ps(&water[below + o]);
            const __m128 b2 = _mm_loadu_ps(&water[below2 + o]);
            const __m128 m = _mm_and_ps(_mm_cmpgt_ps(w, zero), _mm_and_ps(_mm_cmplt_ps(b1, wetLevel), _mm_cmplt_ps(b2, wetLevel)));
            candidates |= static_cast<unsigned>(_mm_movemask_ps(m)) << (4 * q);
        }
        for (; candidates; candidates &= candidates - 1) fallingCell(x + __builtin_ctz(candidates), y);
        x += 16;
    }
}

void WaterCA::fallingCell(int x, int y) {
    const std::size_t i = cellIndex(x, y);
    const float w = water[i];
    if (!(w > 0.0f) || solid[i] != 0) return;
    const std::size_t b1 = i + static_cast<std::size_t>(gridWidth);
    const std::size_t b2 = b1 + static_cast<std::size_t>(gridWidth);
    if (mapSolidAt(b1) != 0 || mapSolidAt(b2) != 0 || !(water[b1] < water::WetLevel) || !(water[b2] < water::WetLevel))
        return;

    const std::int32_t key = y * gridWidth + x;
    std::int32_t collector = -1;
    if (const auto it = dropLists.resting.find(key); it != dropLists.resting.end()) {
        const std::size_t k = static_cast<std::size_t>(it->second);
        if (it->second >= 0 && k < drops.size() && drops[k].resting)
            collector = it->second;
        else
            dropLists.resting.erase(it);
    }

    if (collector < 0 && w >= TrickleLevel) {
        WaterDrop d;
        const float fluxLeft = x > 0 ? flux[i - 1] : 0.0f;
        const double vx = (static_cast<double>(fluxLeft) + static_cast<double>(flux[i])) * 0.25 /
                          std::max(0.5, static_cast<double>(w));
        d.x = x + 0.5;
        d.y = y + 0.5;
        d.vx = std::clamp(vx, -0.4, 0.4);
        d.vy = 1.0;
        d.water = w;
        d.falling = 1;
        d.originY = y;
        d.temperature = cellTemperature(x, y);
        takeDirt(x, y, 1.0, d.dirt);
        drops.push_back(d);
    } else {
        if (collector < 0) {
            // Under a ledge the trickle runs off on the open side.
            const bool lowerRight = x + 1 < gridWidth && mapSolidAt(b1 + 1) != 0;
            const bool lowerLeft = x > 0 && mapSolidAt(b1 - 1) != 0;
            const double offset = lowerRight && !lowerLeft ? 0.75 : lowerLeft && !lowerRight ? 0.25 : 0.5;
            WaterDrop d;
            d.x = x + offset;
            d.y = y + 0.5;
            d.vy = (0.85 + 0.3 * sky.uniform()) * 3.5;
            d.resting = 1;
            d.originY = drops::NoOrigin;
            collector = static_cast<std::int32_t>(drops.size());
            drops.push_back(d);
            dropLists.resting[key] = collector;
        }
        WaterDrop& d = drops[static_cast<std::size_t>(collector)];
        if (const TempChunk* store = chunkTemp[static_cast<std::size_t>(chunkOf(x, y))].get()) {
            const float tc = store->temperature[TempChunk::slot(x, y)];
            if (tc != TempChunk::Unset) {
                d.temperature = d.temperature == TempChunk::Unset || d.water == 0.0
                                    ? tc
                                    : static_cast<float>((static_cast<double>(tc) * w +
                                                          static_cast<double>(d.temperature) * d.water) /
                                                         (w + d.water));
            }
        }
        d.water += w;
        takeDirt(x, y, 1.0, d.dirt);
        if (d.water >= TrickleLevel) {
            d.resting = 0;
            d.counter = 0;
            d.x = x + 0.2 + 0.6 * sky.uniform();
            dropLists.resting.erase(key);
        }
    }
    emptyCell(x, y, w);
}

void WaterCA::emptyCell(int x, int y, float w) {
    const std::size_t i = cellIndex(x, y);
    drainCellWater(i, 0.0f);
    if (x > 0) flux[i - 1] = 0.0f;
    flux[i] = 0.0f;
    float& flow = chunkFlow[static_cast<std::size_t>(chunkOf(x, y))];
    flow = std::max(flow, w);
}

void WaterCA::cellToDrop(int x, int y) {
    const std::size_t i = cellIndex(x, y);
    const float w = water[i];
    WaterDrop d;
    d.x = x + 0.5;
    d.y = y + 0.5;
    d.vy = 0.5;
    d.water = w;
    d.originY = drops::NoOrigin;
    d.temperature = cellTemperature(x, y);
    // Ice keeps the dirt it froze around.
    if (solid[i] != Map::CellIce) {
        takeDirt(x, y, 1.0, d.dirt);
        if (DirtChunk* dirt = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))]) {
            float& deposit = dirt->deposit[DirtChunk::slot(x, y)];
            d.dirt.amount[Mud] += deposit;
            deposit = 0.0f;
        }
    }
    drops.push_back(d);
    emptyCell(x, y, w);
}
