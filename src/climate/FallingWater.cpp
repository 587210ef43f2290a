// Water that hangs over two empty cells leaves the grid as a falling drop; a
// trickle gathers in a resting drop first. Cells that became solid hand their
// water to a drop the same way.
#include <algorithm>
#include <cstdint>

#include "WaterCA.h"
#include "climate/Drops.h"
#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"
#include "kestle/PairedLanes.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float TrickleLevel = 0.05f;  // less than this gathers in a collector first

#define FNR_SIXTEEN_LANES "climate/FallBitsWide.inc"
#include "kestle/SixteenLanes.inc"

// Calls found(x) for every cell of row y in [x0, x1) with water over two cells
// below it that are short of wet, left to right; `row` indexes (0, y), rows `stride` apart.
// In sixteen lanes the tests run up to 64 blocks ahead of the calls.
template <class Found>
void scanFalls(const float* water, std::size_t row, std::size_t stride, int x0, int x1, int lanes, Found&& found) {
    const float* w0 = water + row;
    const float* w1 = w0 + stride;
    const float* w2 = w1 + stride;
    const __m128 zero = _mm_setzero_ps();
    const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
    int x = x0;
    if (lanes == 16) {
        // Up to the first whole block one by one, then the blocks a row piece at a time.
        for (; x < x1 && x % 16 != 0; ++x)
            if (w0[x] > 0.0f && w1[x] < water::WetLevel && w2[x] < water::WetLevel) found(x);
        std::uint16_t bits[64];
        while (x + 16 <= x1) {
            const int blocks = std::min((x1 - x) / 16, 64);
            (withAvx512() ? wide::fallBits16 : paired::fallBits16)(w0, w1, w2, x, blocks, bits);
            for (int b = 0; b < blocks; ++b, x += 16)
                for (unsigned c = bits[b]; c; c &= c - 1) found(x + __builtin_ctz(c));
        }
    }
    while (x < x1) {
        if (x % 16 != 0 || x + 16 > x1) {
            if (w0[x] > 0.0f && w1[x] < water::WetLevel && w2[x] < water::WetLevel) found(x);
            ++x;
            continue;
        }
        unsigned candidates = 0;
        for (int q = 0; q < 4; ++q) {
            const int o = x + 4 * q;
            const __m128 w = _mm_loadu_ps(w0 + o);
            const __m128 b1 = _mm_loadu_ps(w1 + o);
            const __m128 b2 = _mm_loadu_ps(w2 + o);
            const __m128 m = _mm_and_ps(_mm_cmpgt_ps(w, zero), _mm_and_ps(_mm_cmplt_ps(b1, wetLevel), _mm_cmplt_ps(b2, wetLevel)));
            candidates |= static_cast<unsigned>(_mm_movemask_ps(m)) << (4 * q);
        }
        for (; candidates; candidates &= candidates - 1) found(x + __builtin_ctz(candidates));
        x += 16;
    }
}

}  // namespace

// Whether a cell falls depends on it and the two cells below it only, and a fall
// empties nothing but its own cell, which every cell that tests it (the two
// above) has passed already. So the stripes find the cells at once; the falls
// then take drops and the sky's numbers one by one in the one-thread order.
// In the tick the copy phase has found them already, each stripe right after its
// copy (the scan reads its own columns only).
void WaterCA::fallingWater() {
    if (!fallSpotsReady) {
        if (fallSpotsFound.size() < lightStripes.count()) fallSpotsFound.resize(lightStripes.count());
        water::runStripes(tickWorkers, lightStripes,
                          [this](water::Stripe& stripe, std::size_t k) { findFalls(stripe, k); });
    }
    fallSpotsReady = false;
    const std::vector<water::RunSpot>& spots = water::inSweepOrder(fallSpotsFound, lightStripes.count());
    // The stripes wrote the spots' lines on their own cores: the lines of the
    // spots a few ahead are asked for while one falls.
    constexpr std::size_t Ahead = 8;
    const std::size_t W = static_cast<std::size_t>(gridStride);
    auto ask = [&](std::size_t k) {
        if (k >= spots.size()) return;
        const std::size_t i = cellIndex(spots[k].x, spots[k].y);
        for (const std::size_t j : {i, i + W, i + 2 * W}) {
            __builtin_prefetch(&water[j]);
            __builtin_prefetch(mapSolid + j);
        }
        __builtin_prefetch(&solid[i]);
        __builtin_prefetch(&flux[i > 0 ? i - 1 : i]);
    };
    for (std::size_t k = 0; k < Ahead; ++k) ask(k);
    for (std::size_t k = 0; k < spots.size(); ++k) {
        ask(k + Ahead);
        fallingCell(spots[k].x, spots[k].y);
    }
}

void WaterCA::findFalls(const water::Stripe& stripe, std::size_t k, bool copyFirst) {
    std::vector<water::RunSpot>& found = fallSpotsFound[k];
    found.clear();
    auto scan = [&](const water::StripeRun& run) {
        const int yEnd = std::min(CS * run.cy + CS, gridHeight - 2);
        for (int y = CS * run.cy; y < yEnd; ++y)
            scanFalls(water.data(), cellIndex(0, y), static_cast<std::size_t>(gridStride), run.x0, run.x1, rowLanes,
                      [&](int x) { found.push_back({run.cy, run.runX0, y, x}); });
    };
    const std::vector<water::StripeRun>& runs = stripe.runs;
    if (!copyFirst) {
        for (const water::StripeRun& run : runs) scan(run);
        return;
    }
    // A run's scan reads two rows past its chunk row: it follows the copy of the
    // chunk row below, while its rows are still in the cache, not a second sweep.
    std::size_t scanned = 0;
    for (const water::StripeRun& run : runs) {
        for (; scanned < runs.size() && runs[scanned].cy + 2 <= run.cy; ++scanned) scan(runs[scanned]);
        copyRun(run.cy, run.x0, run.x1);
    }
    for (; scanned < runs.size(); ++scanned) scan(runs[scanned]);
}

void WaterCA::fallingWaterRow(int y, int x0, int x1) {
    if (!(y + 2 < gridHeight)) return;
    // A fall here can change the water of the next cells before their test: the
    // scan goes block by block, not a row piece ahead.
    scanFalls(water.data(), cellIndex(0, y), static_cast<std::size_t>(gridStride), x0, x1, 4,
              [&](int x) { fallingCell(x, y); });
}

void WaterCA::fallingCell(int x, int y) {
    const std::size_t i = cellIndex(x, y);
    const float w = water[i];
    if (!(w > 0.0f) || solid[i] != 0) return;
    const std::size_t b1 = i + static_cast<std::size_t>(gridStride);
    const std::size_t b2 = b1 + static_cast<std::size_t>(gridStride);
    if (mapSolidAt(b1) != 0 || mapSolidAt(b2) != 0 || !(water[b1] < water::WetLevel) || !(water[b2] < water::WetLevel))
        return;

    const std::int32_t key = cellKey(x, y);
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
