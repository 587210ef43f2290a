// Hydraulic head: stacked columns, the pressure from above, the conductance
// and the head of water trapped under a ceiling.
#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "WaterCA.h"
#include "WaterTunables.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float Wet = water::WetLevel;
constexpr float Full = water::FullLevel;
constexpr float ConfinedMin = water::ConfinedLevel;

inline float conductance(float headStab, float depth, float stack) {
    return std::min(headStab / (depth + stack + 1.0f), water::MaxConductance);
}

// Four cells at a time, each lane doing exactly the operations of the cell rules.
namespace lanes {

using V = __m128;

inline V ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, V v) { _mm_storeu_ps(p, v); }
inline V splat(float v) { return _mm_set1_ps(v); }
inline V select(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
inline V notMask(V m) { return _mm_xor_ps(m, _mm_castsi128_ps(_mm_set1_epi32(-1))); }
// Lanes whose byte in s (or in s and t) is 0.
inline V zeroBytes(std::int32_t packed) {
    const __m128i z = _mm_setzero_si128();
    __m128i x = _mm_cvtsi32_si128(packed);
    x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, z), z);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(x, z));
}
inline std::int32_t bytes4(const std::uint8_t* s) {
    std::int32_t v;
    std::memcpy(&v, s, sizeof v);
    return v;
}
inline V openMask(const std::uint8_t* s) { return zeroBytes(bytes4(s)); }
inline V openMask(const std::uint8_t* s, const std::uint8_t* t) { return zeroBytes(bytes4(s) | bytes4(t)); }
// std::min(conductance, MaxConductance) with the operand order of conductance().
inline V conductance(V headStab, V depth, V stack) {
    const V c = _mm_div_ps(headStab, _mm_add_ps(_mm_add_ps(depth, stack), splat(1.0f)));
    return _mm_min_ps(splat(water::MaxConductance), c);
}

}  // namespace lanes

}  // namespace

std::uint8_t WaterCA::isSolid(int x, int y) const {
    const std::size_t i = cellIndex(x, y);
    return chunkActive[static_cast<std::size_t>(chunkOf(x, y))] ? solid[i] : mapSolidAt(i);
}

bool WaterCA::isPooled(int x, int y) const {
    const float* row = &water[cellIndex(0, y)];
    if (x >= 3 && x + 3 < gridWidth && row[x - 3] >= Wet && row[x - 2] >= Wet && row[x - 1] >= Wet &&
        row[x + 1] >= Wet && row[x + 2] >= Wet && row[x + 3] >= Wet)
        return true;

    // A walk ends at a dry cell, at a wall (pooled) or after five wet cells (pooled);
    // the map edge is no wall.
    int xl = x - 1;
    for (; xl >= 0 && xl >= x - 5; --xl) {
        if (isSolid(xl, y)) return true;
        if (row[xl] < Wet) break;
    }
    if (xl == x - 6) return true;

    int xr = x + 1;
    for (; xr < gridWidth && xr <= x + 5; ++xr) {
        if (isSolid(xr, y)) return true;
        if (row[xr] < Wet) break;
    }
    if (xr == x + 6) return true;
    return xr - xl > 6;
}

void WaterCA::collectActiveRuns(int cy) {
    activeRuns.clear();
    for (std::int32_t k = tickRunRowStart[cy]; k < tickRunRowStart[cy + 1]; ++k)
        activeRuns.emplace_back(tickRuns[k].x0, tickRuns[k].x1);
}

void WaterCA::computeHead() {
    for (int cy = chunkRows - 1; cy >= 0; --cy) {
        if (tickRunRowStart[cy] == tickRunRowStart[cy + 1]) continue;
        collectActiveRuns(cy);
        if (activeRuns.empty()) continue;
        const int y0 = CS * cy;
        const int yEnd = std::min(y0 + CS, gridHeight);
        for (int y = yEnd - 1; y >= y0; --y)
            for (const auto& [x0, x1] : activeRuns) stackRow(y, x0, x1);
    }
}

void WaterCA::stackRow(int y, int x0, int x1) {
    const std::size_t r = cellIndex(0, y);
    float* stack = &stackBelow[r];
    float* excess = &excessHead[r];
    if (y + 1 == gridHeight) {
        // Below the map counts as solid and dry.
        std::fill(stack + x0, stack + x1, 0.0f);
        std::fill(excess + x0, excess + x1, 0.0f);
        return;
    }
    const std::size_t rb = r + static_cast<std::size_t>(gridWidth);
    const float* w = &water[r];
    const float* wb = &water[rb];
    const std::uint8_t* s = &solid[r];
    const float* stackB = &stackBelow[rb];
    const float* excessB = &excessHead[rb];
    const bool belowInNextChunkRow = (y + 1) % CS == 0;
    std::uint8_t mapBelow[CS];

    for (int xs = x0; xs < x1; xs += CS) {
        const int n = std::min(CS, x1 - xs);
        const std::uint8_t* sb = &solid[rb + xs];
        if (belowInNextChunkRow && !chunkActive[static_cast<std::size_t>(chunkOf(xs, y + 1))]) {
            for (int i = 0; i < n; ++i) mapBelow[i] = mapSolidAt(rb + xs + i);
            sb = mapBelow;
        }
        if (n % 4 == 0) {
            using namespace lanes;
            const V wet = splat(Wet), full = splat(Full), one = splat(1.0f);
            int partial = 0;
            for (int i = 0; i < n; i += 4) {
                const V v = ld(w + xs + i);
                partial |= _mm_movemask_ps(_mm_and_ps(_mm_cmpge_ps(v, wet), _mm_cmplt_ps(v, full)));
            }
            if (!partial) {
                for (int i = 0; i < n; i += 4) {
                    const int x = xs + i;
                    const V v = ld(w + x), below = ld(wb + x);
                    const V filled = _mm_and_ps(_mm_cmpge_ps(below, wet), _mm_cmpge_ps(v, full));
                    const V stacked = _mm_and_ps(openMask(s + x, sb + i), filled);
                    st(stack + x, _mm_and_ps(stacked, _mm_add_ps(ld(stackB + x), one)));
                    const V rest = _mm_add_ps(one, _mm_mul_ps(splat(0.02f), v));
                    st(excess + x, _mm_and_ps(stacked, _mm_sub_ps(_mm_add_ps(ld(excessB + x), below), rest)));
                }
                continue;
            }
        }
        for (int i = 0; i < n; ++i) {
            const int x = xs + i;
            const float v = w[x];
            bool stacked = (s[x] | sb[i]) == 0 && wb[x] >= Wet;
            if (stacked && v < Full) stacked = v >= Wet && isPooled(x, y);
            stack[x] = stacked ? stackB[x] + 1.0f : 0.0f;
            excess[x] = stacked ? (excessB[x] + wb[x]) - (1.0f + 0.02f * v) : 0.0f;
        }
    }
}

void WaterCA::stabiliseHead(int y, int x0, int x1, float* headRowOut, float* condRowOut) {
    const std::size_t W = static_cast<std::size_t>(gridWidth);
    const std::size_t r = cellIndex(0, y);
    const float* w = &water[r];
    const std::uint8_t* s = &solid[r];
    const float* excess = &excessHead[r];
    const float* stack = &stackBelow[r];
    float* A = headAboveRow[y & 1].data();
    float* B = depthAboveRow[y & 1].data();
    const float headStab = tuneHeadStab;
    std::uint8_t* conf = &confined[r];
    confinedList.clear();

    if (y == 0) {
        // Open and dry above the map; nothing can be confined.
        for (int x = x0; x < x1; ++x) {
            A[x] = 0.0f;
            B[x] = 0.0f;
            headRowOut[x] = excess[x];
            condRowOut[x] = conductance(headStab, 0.0f, stack[x]);
        }
        std::memset(conf + x0, 0, static_cast<std::size_t>(x1 - x0));
    } else {
        const std::size_t ru = r - W;
        const float* wu = &water[ru];
        const std::uint8_t* confU = &confined[ru];
        const bool firstRow = y % CS == 0;
        const float* Aup = firstRow ? &headAbove[ru] : headAboveRow[(y - 1) & 1].data();
        const float* Bup = firstRow ? &depthAbove[ru] : depthAboveRow[(y - 1) & 1].data();
        std::uint8_t mapAbove[CS];
        bool touchesCeiling = false;

        for (int xs = x0; xs < x1; xs += CS) {
            const int n = std::min(CS, x1 - xs);
            const std::uint8_t* su = &solid[ru + xs];
            if (firstRow && !chunkActive[static_cast<std::size_t>(chunkOf(xs, y - 1))]) {
                for (int i = 0; i < n; ++i) mapAbove[i] = mapSolidAt(ru + xs + i);
                su = mapAbove;
            }
            bool pooledCheck = false;
            bool ceiling = false;
            if (n % 4 == 0) {
                using namespace lanes;
                const V wet = splat(Wet), full = splat(Full), one = splat(1.0f);
                for (int i = 0; i < n; i += 4) {
                    const int x = xs + i;
                    const V u = ld(wu + x), aUp = ld(Aup + x), v = ld(w + x);
                    const V openAbove = openMask(su + i), openHere = openMask(s + x);
                    const V wetAbove = _mm_and_ps(openAbove, _mm_cmpge_ps(u, wet));
                    const V fullAbove = _mm_cmpge_ps(u, full);
                    st(A + x, _mm_and_ps(wetAbove, select(fullAbove, _mm_add_ps(u, aUp), u)));
                    st(B + x, _mm_and_ps(wetAbove, select(fullAbove, _mm_add_ps(one, ld(Bup + x)), one)));
                    const V partlyPressed = _mm_andnot_ps(fullAbove, _mm_cmpneq_ps(aUp, _mm_setzero_ps()));
                    pooledCheck |= _mm_movemask_ps(_mm_and_ps(_mm_and_ps(wetAbove, partlyPressed),
                                                              _mm_and_ps(openHere, _mm_cmpge_ps(v, wet)))) != 0;
                    const V underCeiling =
                        _mm_and_ps(_mm_andnot_ps(openAbove, openHere), _mm_cmpge_ps(v, splat(ConfinedMin)));
                    ceiling |= _mm_movemask_ps(_mm_or_ps(notMask(openMask(confU + x)), underCeiling)) != 0;
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const int x = xs + i;
                    const float u = wu[x];
                    const bool wetAbove = su[i] == 0 && u >= Wet;
                    const bool fullAbove = u >= Full;
                    A[x] = wetAbove ? (fullAbove ? u + Aup[x] : u) : 0.0f;
                    B[x] = wetAbove ? (fullAbove ? 1.0f + Bup[x] : 1.0f) : 0.0f;
                    pooledCheck |= wetAbove & !fullAbove & (Aup[x] != 0.0f) & (s[x] == 0) & (w[x] >= Wet);
                    ceiling |= (confU[x] != 0) | ((su[i] != 0) & (s[x] == 0) & (w[x] >= ConfinedMin));
                }
            }
            if (pooledCheck) {
                // A partly filled cell above that belongs to a pool presses like a full one.
                for (int i = 0; i < n; ++i) {
                    const int x = xs + i;
                    const float u = wu[x];
                    if (su[i] == 0 && u >= Wet && u < Full && Aup[x] != 0.0f && s[x] == 0 && w[x] >= Wet &&
                        isPooled(x, y - 1)) {
                        A[x] = u + Aup[x];
                        B[x] = 1.0f + Bup[x];
                    }
                }
            }
            touchesCeiling |= ceiling;
            if (n % 4 == 0) {
                const lanes::V hs = lanes::splat(headStab);
                for (int i = 0; i < n; i += 4) {
                    const int x = xs + i;
                    lanes::st(headRowOut + x, _mm_add_ps(lanes::ld(A + x), lanes::ld(excess + x)));
                    lanes::st(condRowOut + x, lanes::conductance(hs, lanes::ld(B + x), lanes::ld(stack + x)));
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const int x = xs + i;
                    headRowOut[x] = A[x] + excess[x];
                    condRowOut[x] = conductance(headStab, B[x], stack[x]);
                }
            }
        }

        if (!touchesCeiling) {
            std::memset(conf + x0, 0, static_cast<std::size_t>(x1 - x0));
        } else {
            for (int x = x0; x < x1; ++x) {
                const bool c = s[x] == 0 && w[x] >= ConfinedMin && (isSolid(x, y - 1) || confU[x]);
                conf[x] = c ? 1 : 0;
                if (!c) continue;
                if (!confU[x]) confinedTop[static_cast<std::size_t>(x)] = y;
                confinedList.push_back(x);
                A[x] = headAbove[r + x];
                B[x] = depthAbove[r + x];
            }
        }
    }

    if (!confinedList.empty()) {
        for (const std::int32_t x : confinedList) relaxConfinedHead(x, y, x0, x1, headRowOut, condRowOut);
        for (auto it = confinedList.rbegin(); it != confinedList.rend(); ++it)
            relaxConfinedHead(*it, y, x0, x1, headRowOut, condRowOut);

        for (const std::int32_t x : confinedList) {
            const std::size_t i = r + x;
            headAbove[i] = A[x];
            depthAbove[i] = B[x];
            const bool bottom = y + 1 == gridHeight || isSolid(x, y + 1) || water[i + W] < ConfinedMin;
            if (!bottom) continue;
            const int ys = confinedTop[static_cast<std::size_t>(x)];
            const std::size_t top = cellIndex(x, ys);
            if (ys < y && confined[top]) {
                // Carry the bottom's pressure to the top of the column for the next tick.
                const float rise = static_cast<float>(y - ys);
                headAbove[top] =
                    std::max(w[x] + A[x] + excess[x] - 1.02f * rise - water[top] - excessHead[top], 0.0f);
                depthAbove[top] = std::max(B[x] - rise, 0.0f);
            }
        }
    }

    if (y % CS == CS - 1) {
        std::memcpy(&headAbove[r + x0], A + x0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
        std::memcpy(&depthAbove[r + x0], B + x0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
    } else {
        // Neighbouring chunks and the border probe read only the block edges.
        for (int xs = x0; xs < x1; xs += CS) {
            const int xl = std::min(xs + CS, x1) - 1;
            headAbove[r + xs] = A[xs];
            depthAbove[r + xs] = B[xs];
            headAbove[r + xl] = A[xl];
            depthAbove[r + xl] = B[xl];
        }
    }
}

void WaterCA::relaxConfinedHead(int x, int y, int x0, int x1, float* headRowOut, float* condRowOut) {
    const std::size_t W = static_cast<std::size_t>(gridWidth);
    const std::size_t i = cellIndex(x, y);
    float* A = headAboveRow[y & 1].data();
    float* B = depthAboveRow[y & 1].data();
    int n = 0;
    float s = 0.0f;
    float sb = 0.0f;

    auto side = [&](int c) {
        const std::size_t j = cellIndex(c, y);
        if (isSolid(c, y) || water[j] < Wet) return;
        const bool inRun = c >= x0 && c < x1;
        const float a = inRun ? A[c] : headAbove[j];
        const float b = inRun ? B[c] : depthAbove[j];
        s += a + water[j] + excessHead[j];
        sb += b;
        ++n;
    };
    if (x >= 1) side(x - 1);
    if (x + 1 < gridWidth) side(x + 1);

    const std::size_t iu = i - W;
    if (confined[iu]) {
        const bool firstRow = y % CS == 0;
        const float aUp = firstRow ? headAbove[iu] : headAboveRow[(y - 1) & 1][static_cast<std::size_t>(x)];
        const float bUp = firstRow ? depthAbove[iu] : depthAboveRow[(y - 1) & 1][static_cast<std::size_t>(x)];
        s += water[iu] + aUp + excessHead[iu] + 1.02f;
        sb += bUp + 1.0f;
    } else {
        s += headAbove[i] + water[i] + excessHead[i];
        sb += depthAbove[i];
    }
    ++n;

    const float count = static_cast<float>(n);
    const float a = std::max(s / count - water[i] - excessHead[i], 0.0f);
    const float b = sb / count;
    A[x] = a;
    B[x] = b;
    headRowOut[x] = a + excessHead[i];
    condRowOut[x] = conductance(tuneHeadStab, b, stackBelow[i]);
}
