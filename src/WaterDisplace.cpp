// Cells that became solid while holding water or dirt hand it to the nearest
// open cells, or, with none near, turn their water into a falling drop.
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "WaterCA.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr int MaxTargets = 4;
constexpr int MaxRing = 12;
enum Side { Top = 0, Bottom = 1, Left = 2, Right = 3 };

}  // namespace

bool WaterCA::cellHasDirt(int x, int y) const {
    const DirtChunk* d = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!d) return false;
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k)
        if (d->kinds[k][s] != 0.0f) return true;
    return d->deposit[s] != 0.0f;
}

namespace {

// A bit per cell of chunk row r that holds dirt of any kind or a deposit, as
// cellHasDirt tells it: one pass over the row's planes instead of five loads per cell.
std::uint32_t dirtBits(const DirtChunk* d, int r) {
    if (!d) return 0;
    const __m128 zero = _mm_setzero_ps();
    std::uint32_t bits = 0;
    for (int g = 0; g < 4; ++g) {
        const int s = CS * r + 4 * g;
        __m128 any = _mm_cmpneq_ps(_mm_loadu_ps(d->deposit + s), zero);
        for (int k = 0; k < DirtKinds; ++k) any = _mm_or_ps(any, _mm_cmpneq_ps(_mm_loadu_ps(d->kinds[k] + s), zero));
        bits |= static_cast<std::uint32_t>(_mm_movemask_ps(any)) << (4 * g);
    }
    return bits;
}

// The cells of [x0, x1) in row y that are covered and hold water, or dirt they
// may give away (ice keeps its dirt): x0 is the first cell of a chunk.
template <class Found>
void coveredSpots(const std::uint8_t* solidRow, const float* waterRow, const DirtChunkSlot* dirtRow, int y, int x0,
                  int x1, Found&& found) {
    const __m128i zero8 = _mm_setzero_si128(), ice8 = _mm_set1_epi8(static_cast<char>(Map::CellIce));
    const __m128 zero = _mm_setzero_ps();
    for (int x = x0; x < x1; x += CS) {
        std::uint32_t covered = 0, ice = 0, wet = 0;
        if (x + CS <= x1) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(solidRow + x));
            covered = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero8))) & 0xFFFFu;
            if (covered == 0) continue;
            ice = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(s, ice8)));
            for (int g = 0; g < 4; ++g)
                wet |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_cmpgt_ps(_mm_loadu_ps(waterRow + x + 4 * g), zero)))
                       << (4 * g);
        } else {
            for (int k = 0; k < x1 - x; ++k) {
                covered |= static_cast<std::uint32_t>(solidRow[x + k] != 0) << k;
                ice |= static_cast<std::uint32_t>(solidRow[x + k] == Map::CellIce) << k;
                wet |= static_cast<std::uint32_t>(waterRow[x + k] > 0.0f) << k;
            }
            if (covered == 0) continue;
        }
        std::uint32_t spots = covered & wet;
        if ((covered & ~ice & ~wet) != 0) spots |= covered & ~ice & dirtBits(dirtRow[x / CS], y % CS);
        for (; spots; spots &= spots - 1) found(x + __builtin_ctz(spots));
    }
}

}  // namespace

// The covered cells are found in stripes and handed on here in run order: a
// cell hands on only to open cells, so no covered cell gains or loses water or
// dirt by another one's turn and the cells found are those of a plain sweep.
void WaterCA::displace() {
    displaceSpots.resize(refreshStripes.count());
    water::runStripes(tickWorkers, refreshStripes, [this](water::Stripe& stripe, std::size_t k) {
        const auto began = std::chrono::steady_clock::now();
        std::vector<water::RunSpot>& found = displaceSpots[k];
        found.clear();
        for (const water::StripeRun& run : stripe.runs) {
            const int yEnd = std::min(CS * run.cy + CS, gridHeight);
            const DirtChunkSlot* dirtRow = &chunkDirt[static_cast<std::size_t>(run.cy) * chunkCols];
            for (int y = CS * run.cy; y < yEnd; ++y) {
                // The next row's bytes: a row piece is a few lines on a page of its own,
                // too short for the hardware's look-ahead to start.
                if (y + 1 < gridHeight)
                    for (int x = run.x0; x < run.x1; x += 64) __builtin_prefetch(&solid[cellIndex(x, y + 1)]);
                coveredSpots(&solid[cellIndex(0, y)], &water[cellIndex(0, y)], dirtRow, y, run.x0, run.x1,
                             [&](int x) { found.push_back({run.cy, run.runX0, y, x}); });
            }
        }
        refreshPace.note(k, static_cast<double>(stripe.chunks), water::nsSince(began));
    });
    for (const water::RunSpot& s : water::inSweepOrder(displaceSpots, displaceSpots.size())) displaceCell(s.x, s.y);
}

void WaterCA::displaceCell(int x, int y) {
    const std::size_t i = cellIndex(x, y);
    auto isTarget = [this](int tx, int ty) {
        return insideGrid(tx, ty) && chunkActive[static_cast<std::size_t>(chunkOf(tx, ty))] != 0 &&
               solid[cellIndex(tx, ty)] == 0;
    };
    int tx[MaxTargets], ty[MaxTargets];
    int n = 0;
    static constexpr int dx[4] = {0, -1, 1, 0};
    static constexpr int dy[4] = {-1, 0, 0, 1};
    for (int k = 0; k < 4; ++k)
        if (isTarget(x + dx[k], y + dy[k])) {
            tx[n] = x + dx[k];
            ty[n] = y + dy[k];
            ++n;
        }
    for (int r = 2; n == 0 && r <= MaxRing; ++r) {
        for (int yy = y - r; yy <= y + r && n < MaxTargets; ++yy)
            for (int xx = x - r; xx <= x + r && n < MaxTargets; ++xx) {
                if (std::max(std::abs(xx - x), std::abs(yy - y)) != r || !isTarget(xx, yy)) continue;
                tx[n] = xx;
                ty[n] = yy;
                ++n;
            }
    }

    const float w = water[i];
    if (n == 0) {
        if (w > 0.0f) cellToDrop(x, y);
        return;
    }

    if (solid[i] != Map::CellIce && cellHasDirt(x, y))
        for (int t = 0; t < n; ++t) moveDirt(x, y, tx[t], ty[t], 1.0 / (n - t));

    if (!(w > 0.0f)) return;
    const float t = cellTemperature(x, y);
    const int c = chunkOf(x, y);
    const float share = static_cast<float>(static_cast<double>(w) / n);
    float rest = w;
    double given = 0.0;
    for (int k = 0; k < n; ++k) {
        const float a = k + 1 < n ? share : rest;
        rest -= a;
        const std::size_t j = cellIndex(tx[k], ty[k]);
        const float old = water[j];
        const float fresh = old + a;
        publishWater(j, fresh);
        newWater[j] = fresh;
        given += static_cast<double>(fresh) - static_cast<double>(old);
        mixTemperature(tx[k], ty[k], old, a, t);
        const float flow = std::fabs(a);
        float& mine = chunkFlow[static_cast<std::size_t>(c)];
        mine = std::max(mine, flow);
        const int nc = chunkOf(tx[k], ty[k]);
        if (nc != c) {
            float& theirs = chunkFlow[static_cast<std::size_t>(nc)];
            theirs = std::max(theirs, flow);
            // The side of this chunk that faces the target's, and the one facing back.
            const int cx = c % chunkCols, cy = c / chunkCols, ncx = nc % chunkCols, ncy = nc / chunkCols;
            const int side = ncy < cy ? Top : ncy > cy ? Bottom : ncx < cx ? Left : Right;
            static constexpr int facing[4] = {Bottom, Top, Right, Left};
            chunkDrift[static_cast<std::size_t>(c) * 4 + side] += a;
            chunkDrift[static_cast<std::size_t>(nc) * 4 + facing[side]] -= a;
        }
        if (fresh > water::WetLevel) {
            wet[j] = 1;
            publishWet(j, 1);
        }
    }
    drainCellWater(i, 0.0f);
    roundingResidue += static_cast<double>(w) - given;
}
