// Hydraulic head: stacked columns, the pressure from above, the conductance
// and the head of water trapped under a ceiling.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "WaterCA.h"
#include "WaterTunables.h"
#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"
#include "kestle/PairedLanes.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float Wet = water::WetLevel;
constexpr float Full = water::FullLevel;
constexpr float ConfinedMin = water::ConfinedLevel;
// Runs up to this many cells get their next row prefetched.
constexpr int ShortRun = 256;

inline float conductance(float headStab, float depth, float stack) {
    return std::min(headStab / (depth + stack + 1.0f), water::MaxConductance);
}

// Bit k: cell xs - 8 + k of a window around the 16-cell block at xs.
struct PoolWindow {
    std::uint32_t wet;
    std::uint32_t solid;
};

// The pooled rule for the cell at bit pos (8 <= pos < 24) of a window whose
// cells off the map count as dry and open.
inline bool pooledAt(PoolWindow w, int pos) {
    const std::uint32_t six = 0x77u << (pos - 3);  // x - 3 .. x + 3 without x
    if ((w.wet & six) == six) return true;
    // A walk ends at the first solid or dry cell: a wall means pooled, and so
    // does a walk over five wet cells; a cell off the map ends it as dry.
    const std::uint32_t stop = w.solid | ~w.wet;
    const std::uint32_t left = (stop >> (pos - 5)) & 0x1Fu;
    if (left == 0) return true;
    const int xl = pos - 5 + (31 - __builtin_clz(left));
    if ((w.solid >> xl) & 1u) return true;
    const std::uint32_t right = (stop >> (pos + 1)) & 0x1Fu;
    if (right == 0) return true;
    const int xr = pos + 1 + __builtin_ctz(right);
    if ((w.solid >> xr) & 1u) return true;
    return xr - xl > 6;
}

// Four cells at a time, each lane doing exactly the operations of the cell rules.
namespace lanes {

using V = __m128;

inline V ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, V v) { _mm_storeu_ps(p, v); }
inline V splat(float v) { return _mm_set1_ps(v); }
inline V select(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
// The lanes of the four bits of b.
inline V lanesOf(unsigned b) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(b)), bit), bit));
}
inline unsigned bitsGe(V v, V level) { return static_cast<unsigned>(_mm_movemask_ps(_mm_cmpge_ps(v, level))); }
// Bits of the n (8 or 16) bytes from s that are 0.
inline unsigned zeroBytes(const std::uint8_t* s, int n) {
    const __m128i v = n == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                              : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const unsigned all = n == 16 ? 0xFFFFu : 0xFFu;
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) & all;
}
// std::min(conductance, MaxConductance) with the operand order of conductance().
inline V conductance(V headStab, V depth, V stack) {
    const V c = _mm_div_ps(headStab, _mm_add_ps(_mm_add_ps(depth, stack), splat(1.0f)));
    return _mm_min_ps(splat(water::MaxConductance), c);
}
// Stores v where it differs from what p holds.
inline void keep(float* p, V v) {
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_castps_si128(v));
    if (_mm_movemask_epi8(same) != 0xFFFF) st(p, v);
}

}  // namespace lanes

// Sixteen cells at a time, a whole block (WaterHeadWide.inc): with AVX-512, or
// on pairs of AVX2 vectors.
#define FNR_SIXTEEN_LANES "WaterHeadWide.inc"
#include "kestle/SixteenLanes.inc"

}  // namespace

std::uint8_t WaterCA::isSolid(int x, int y) const {
    const std::size_t i = cellIndex(x, y);
    return chunkActive[static_cast<std::size_t>(chunkOf(x, y))] ? solid[i] : mapSolidAt(i);
}

bool WaterCA::isPooled(int x, int y) const {
    const int xs = x - x % CS;
    const std::uint64_t w = poolWindow(xs, y);
    return pooledAt({static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(w >> 32)}, x - xs + 8);
}

std::uint64_t WaterCA::poolWindow(int xs, int y) const {
    const int b = xs - 8;
    const std::size_t r = cellIndex(0, y);
    std::uint32_t wetBits = 0, solidBits = 0;
    if (b >= 0 && b + 32 <= gridWidth && xs % CS == 0) {
        const float* w = &water[r + static_cast<std::size_t>(b)];
        const lanes::V wet = lanes::splat(Wet);
        for (int k = 0; k < 32; k += 16) {
            auto mask = [&](int o) { return _mm_castps_si128(_mm_cmpge_ps(lanes::ld(w + k + o), wet)); };
            const __m128i m = _mm_packs_epi16(_mm_packs_epi32(mask(0), mask(4)), _mm_packs_epi32(mask(8), mask(12)));
            wetBits |= static_cast<std::uint32_t>(_mm_movemask_epi8(m)) << k;
        }
        // The window spans the block's chunk and eight cells of each neighbour: the own
        // copy of active chunks, the map's of the others.
        const std::size_t c = static_cast<std::size_t>(chunkOf(xs, y));
        std::uint8_t bytes[32];
        const std::uint8_t* cells = &solid[r + static_cast<std::size_t>(b)];
        if (!chunkActive[c - 1] || !chunkActive[c] || !chunkActive[c + 1]) {
            for (int k = 0; k < 32; k += 8) {
                if (chunkActive[c - 1 + static_cast<std::size_t>((k + 8) / CS)])
                    std::memcpy(bytes + k, cells + k, 8);
                else
                    kestle::relaxedCopyBytes(bytes + k, mapSolid + r + static_cast<std::size_t>(b + k), 8);
            }
            cells = bytes;
        }
        solidBits = ~(lanes::zeroBytes(cells, 16) | lanes::zeroBytes(cells + 16, 16) << 16);
    } else {
        for (int k = 0; k < 32; ++k) {
            const int x = b + k;
            if (x < 0 || x >= gridWidth) continue;
            if (water[r + x] >= Wet) wetBits |= 1u << k;
            if (isSolid(x, y)) solidBits |= 1u << k;
        }
    }
    return wetBits | static_cast<std::uint64_t>(solidBits) << 32;
}

std::uint32_t WaterCA::pooledBits(int xs, int y, std::uint32_t cells) const {
    const std::uint64_t w = poolWindow(xs, y);
    const PoolWindow win{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(w >> 32)};
    std::uint32_t pooled = 0;
    for (; cells; cells &= cells - 1) {
        const int i = __builtin_ctz(cells);
        if (pooledAt(win, i + 8)) pooled |= 1u << i;
    }
    return pooled;
}

void WaterCA::computeHead() {
    water::runStripes(tickWorkers, stripes, [this](water::Stripe& s, std::size_t) { stackStripe(s); });
}

void WaterCA::stackStripe(water::Stripe& stripe) {
    // Chunk rows from the bottom up; each row reads the one below it, in its own columns.
    for (std::size_t end = stripe.runs.size(); end > 0;) {
        const int cy = stripe.runs[end - 1].cy;
        std::size_t begin = end;
        while (begin > 0 && stripe.runs[begin - 1].cy == cy) --begin;
        auto& activeRuns = stripe.activeRuns;
        activeRuns.clear();
        for (std::size_t k = begin; k < end; ++k) activeRuns.emplace_back(stripe.runs[k].x0, stripe.runs[k].x1);
        end = begin;
        const int y0 = CS * cy;
        const int yEnd = std::min(y0 + CS, gridHeight);
        // Rows of short runs are prefetched two rows ahead: the hardware does not foresee
        // rows a grid width apart.
        auto prefetch = [&](int y) {
            if (y < y0) return;
            for (const auto& [x0, x1] : activeRuns)
                if (x1 - x0 <= ShortRun) prefetchStackRow(y, x0, x1);
        };
        prefetch(yEnd - 1);
        prefetch(yEnd - 2);
        for (int y = yEnd - 1; y >= y0; --y) {
            prefetch(y - 2);
            for (const auto& [x0, x1] : activeRuns) stackRow(y, x0, x1);
        }
    }
}

void WaterCA::prefetchStackRow(int y, int x0, int x1) const {
    const std::size_t i = cellIndex(x0, y);
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    prefetchSpan(&water[i], n * sizeof(float));
    prefetchSpan(&solid[i], n);
    prefetchSpan(&stackBelow[i], n * sizeof(float));
    prefetchSpan(&excessHead[i], n * sizeof(float));
}

void WaterCA::stackRow(int y, int x0, int x1) {
    using namespace lanes;
    const std::size_t W = static_cast<std::size_t>(gridStride);
    const std::size_t r = cellIndex(0, y);
    float* stack = &stackBelow[r];
    float* excess = &excessHead[r];
    if (y + 1 == gridHeight) {
        // Below the map counts as solid and dry.
        std::fill(stack + x0, stack + x1, 0.0f);
        std::fill(excess + x0, excess + x1, 0.0f);
        return;
    }
    const std::size_t rb = r + W;
    const float* w = &water[r];
    const float* wb = &water[rb];
    const std::uint8_t* s = &solid[r];
    const float* stackB = &stackBelow[rb];
    const float* excessB = &excessHead[rb];
    const bool belowInNextChunkRow = (y + 1) % CS == 0;
    const V wet = splat(Wet), fullLevel = splat(Full), one = splat(1.0f), zero = _mm_setzero_ps();
    const V ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::uint8_t mapBelow[CS];

    // One block of n cells (16, or 8 at the right end of the map), fully unrolled.
    auto block = [&](int xs, auto width) {
        constexpr int n = decltype(width)::value;
        const std::uint8_t* sb = &solid[rb + xs];
        if (belowInNextChunkRow && !chunkActive[static_cast<std::size_t>(chunkOf(xs, y + 1))]) {
            kestle::relaxedCopyBytes(mapBelow, mapSolid + rb + xs, n);
            sb = mapBelow;
        }
        constexpr int G = n / 4;
        constexpr unsigned all = (1u << n) - 1;
        const unsigned open = zeroBytes(s + xs, n) & zeroBytes(sb, n);
        V v[G], full[G], filled[G];  // filled: the lanes that stack on a wet cell
        V allFull = ones, anyWet = zero;
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            v[g] = ld(w + xs + 4 * g);
            full[g] = _mm_cmpge_ps(v[g], fullLevel);
            allFull = _mm_and_ps(allFull, full[g]);
            anyWet = _mm_or_ps(anyWet, _mm_cmpge_ps(v[g], wet));
        }
        if (!_mm_movemask_ps(anyWet)) {
            // Nothing to stack on; usually the block was dry before too.
            __m128i old = _mm_setzero_si128();
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g)
                old = _mm_or_si128(old, _mm_castps_si128(_mm_or_ps(ld(stack + xs + 4 * g), ld(excess + xs + 4 * g))));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(old, _mm_setzero_si128())) != 0xFFFF) {
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    st(stack + xs + 4 * g, zero);
                    st(excess + xs + 4 * g, zero);
                }
            }
            return;
        }
        if (_mm_movemask_ps(allFull) == 0xF && open == all) {
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) filled[g] = full[g];
        } else {
            unsigned wetBits = 0, fullBits = 0;
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                wetBits |= bitsGe(v[g], wet) << (4 * g);
                fullBits |= static_cast<unsigned>(_mm_movemask_ps(full[g])) << (4 * g);
            }
            // A partly filled cell stacks only when it belongs to a pool.
            const unsigned partial = wetBits & ~fullBits & open;
            const unsigned stacks = (fullBits | (partial ? pooledBits(xs, y, partial) : 0u)) & open;
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) filled[g] = lanesOf((stacks >> (4 * g)) & 0xFu);
        }
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const int x = xs + 4 * g;
            const V below = ld(wb + x);
            const V stacked = _mm_and_ps(filled[g], _mm_cmpge_ps(below, wet));
            keep(stack + x, _mm_and_ps(stacked, _mm_add_ps(ld(stackB + x), one)));
            const V rest = _mm_add_ps(one, _mm_mul_ps(splat(0.02f), v[g]));
            st(excess + x, _mm_and_ps(stacked, _mm_sub_ps(_mm_add_ps(ld(excessB + x), below), rest)));
        }
    };
    const auto stackBlocks = withAvx512() ? wide::stackBlocks : paired::stackBlocks;
    for (int xs = rowLanes == 16 ? stackBlocks(*this, y, x0, x1) : x0; xs < x1; xs += CS) {
        if (x1 - xs >= CS)
            block(xs, std::integral_constant<int, CS>{});
        else
            block(xs, std::integral_constant<int, CS / 2>{});
    }
}

void WaterCA::stabiliseHead(int y, int x0, int x1, float* headRowOut, float* condRowOut) {
    stabiliseRun(stripes.scratch(), {}, {y / CS, x0, x1, x0, x1}, y, headRowOut, condRowOut);
}

void WaterCA::stabiliseRun(water::Stripe& stripe, const water::StripeSides& sides, const water::StripeRun& run, int y,
                           float* headRowOut, float* condRowOut) {
    using namespace lanes;
    const int x0 = run.x0, x1 = run.x1;
    std::vector<std::int32_t>& confinedList = stripe.confinedList;
    const std::size_t W = static_cast<std::size_t>(gridStride);
    const std::size_t r = cellIndex(0, y);
    const float* w = &water[r];
    const std::uint8_t* s = &solid[r];
    const float* excess = &excessHead[r];
    const float* stack = &stackBelow[r];
    // Beside other stripes, the rows of the pressure from above are the stripe's own.
    const bool ownRows = sides.left || sides.right;
    std::vector<float>* rowsA = ownRows ? stripe.aboveA : headAboveRow;
    std::vector<float>* rowsB = ownRows ? stripe.aboveB : depthAboveRow;
    float* A = rowsA[y & 1].data();
    float* B = rowsB[y & 1].data();
    float* savedA = &headAbove[r];
    float* savedB = &depthAbove[r];
    const float headStab = tuneHeadStab;
    std::uint8_t* conf = &confined[r];
    const bool lastRow = y % CS == CS - 1;
    confinedList.clear();

    // Neighbouring chunks and the border probe read the block edges of every row
    // but the last (which is saved whole), from the chunk's edge arrays.
    float* edgeA = edgeHeadAbove.data();
    float* edgeB = edgeDepthAbove.data();
    const std::size_t edgeRow = static_cast<std::size_t>(y % CS);
    auto saveEdges = [&](int xs) {
        const int xl = std::min(xs + CS, x1) - 1;
        const std::size_t e = static_cast<std::size_t>(chunkOf(xs, y)) * 2 * CS + edgeRow;
        edgeA[e] = A[xs];
        edgeB[e] = B[xs];
        edgeA[e + CS] = A[xl];
        edgeB[e + CS] = B[xl];
    };

    if (y == 0) {
        // Open and dry above the map; nothing can be confined.
        for (int x = x0; x < x1; ++x) {
            A[x] = 0.0f;
            B[x] = 0.0f;
            headRowOut[x] = excess[x];
            condRowOut[x] = conductance(headStab, 0.0f, stack[x]);
        }
        std::memset(conf + x0, 0, static_cast<std::size_t>(x1 - x0));
        for (int xs = x0; xs < x1; xs += CS) saveEdges(xs);
        stripe.blocks.reach(y);
        stripe.forward.reach(y);
        return;
    }

    const std::size_t ru = r - W;
    const float* wu = &water[ru];
    const std::uint8_t* confU = &confined[ru];
    const bool firstRow = y % CS == 0;
    const float* Aup = firstRow ? &headAbove[ru] : rowsA[(y - 1) & 1].data();
    const float* Bup = firstRow ? &depthAbove[ru] : rowsB[(y - 1) & 1].data();
    const V wet = splat(Wet), full = splat(Full), one = splat(1.0f), zero = _mm_setzero_ps();
    const V half = splat(ConfinedMin), hs = splat(headStab);
    const V ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    std::uint8_t mapAbove[CS];
    bool touchesCeiling = false;

    // One block of n cells (16, or 8 at the right end of the map), fully unrolled.
    auto block = [&](int xs, auto width) {
        constexpr int n = decltype(width)::value;
        constexpr int groups = n / 4;
        constexpr unsigned all = (1u << n) - 1;
        const std::uint8_t* su = &solid[ru + xs];
        if (firstRow && !chunkActive[static_cast<std::size_t>(chunkOf(xs, y - 1))]) {
            kestle::relaxedCopyBytes(mapAbove, mapSolid + ru + xs, n);
            su = mapAbove;
        }
        const unsigned openAbove = zeroBytes(su, n), openHere = zeroBytes(s + xs, n);
        V u[groups], Av[groups], Bv[groups];
        V allFull = ones, anyWet = zero;
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            u[g] = ld(wu + xs + 4 * g);
            allFull = _mm_and_ps(allFull, _mm_cmpge_ps(u[g], full));
            anyWet = _mm_or_ps(anyWet, _mm_cmpge_ps(u[g], wet));
        }

        unsigned pooledCheck = 0;
        if (!_mm_movemask_ps(anyWet) || !openAbove) {
            // Dry or solid above: nothing presses.
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) Av[g] = Bv[g] = zero;
        } else if (_mm_movemask_ps(allFull) == 0xF && openAbove == all) {
            // Under a full open column: the pressure of the column above plus one cell.
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) {
                const int x = xs + 4 * g;
                Av[g] = _mm_add_ps(u[g], ld(Aup + x));
                Bv[g] = _mm_add_ps(one, ld(Bup + x));
            }
        } else {
            unsigned wetAbove = 0, fullAbove = 0;
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) {
                wetAbove |= bitsGe(u[g], wet) << (4 * g);
                fullAbove |= bitsGe(u[g], full) << (4 * g);
            }
            wetAbove &= openAbove;
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) Av[g] = Bv[g] = zero;
#pragma GCC unroll 4
            for (int g = 0; g < groups && wetAbove; ++g) {
                const int x = xs + 4 * g;
                const V aUp = ld(Aup + x);
                const V wetU = lanesOf((wetAbove >> (4 * g)) & 0xFu);
                const V fullU = lanesOf((fullAbove >> (4 * g)) & 0xFu);
                Av[g] = _mm_and_ps(wetU, select(fullU, _mm_add_ps(u[g], aUp), u[g]));
                Bv[g] = _mm_and_ps(wetU, select(fullU, _mm_add_ps(one, ld(Bup + x)), one));
                // A partly filled cell above that presses on an open wet cell.
                const V pressed = _mm_andnot_ps(fullU, _mm_and_ps(wetU, _mm_cmpneq_ps(aUp, zero)));
                pooledCheck |= static_cast<unsigned>(_mm_movemask_ps(_mm_and_ps(pressed, _mm_cmpge_ps(ld(w + x), wet))))
                               << (4 * g);
            }
            pooledCheck &= openHere;
        }
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            st(A + xs + 4 * g, Av[g]);
            st(B + xs + 4 * g, Bv[g]);
        }
        if (pooledCheck) {
            // A partly filled cell above that belongs to a pool presses like a full one.
            for (unsigned p = pooledBits(xs, y - 1, pooledCheck); p; p &= p - 1) {
                const int x = xs + __builtin_ctz(p);
                A[x] = wu[x] + Aup[x];
                B[x] = 1.0f + Bup[x];
            }
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) {
                Av[g] = ld(A + xs + 4 * g);
                Bv[g] = ld(B + xs + 4 * g);
            }
        }
#pragma GCC unroll 4
        for (int g = 0; g < groups; ++g) {
            const int x = xs + 4 * g;
            st(headRowOut + x, _mm_add_ps(Av[g], ld(excess + x)));
            st(condRowOut + x, conductance(hs, Bv[g], ld(stack + x)));
        }

        // Confined water needs a ceiling: a confined cell above, or a solid one over half a cell or more.
        bool ceiling = zeroBytes(confU + xs, n) != all;
        if (!ceiling && (~openAbove & openHere & all)) {
            unsigned halfBits = 0;
#pragma GCC unroll 4
            for (int g = 0; g < groups; ++g) halfBits |= bitsGe(ld(w + xs + 4 * g), half) << (4 * g);
            ceiling = (~openAbove & openHere & halfBits) != 0;
        }
        touchesCeiling |= ceiling;
        if (!ceiling) {
            // No cell of the block can be confined; save its edges now, while they are in cache.
            if (zeroBytes(conf + xs, n) != all) std::memset(conf + xs, 0, static_cast<std::size_t>(n));
            if (!lastRow) saveEdges(xs);
        }
    };
    const auto stabiliseBlocks = withAvx512() ? wide::stabiliseBlocks : paired::stabiliseBlocks;
    const int xsRest = rowLanes == 16 ? stabiliseBlocks(*this, y, x0, x1, A, B, Aup, Bup, headRowOut, condRowOut,
                                                        touchesCeiling)
                                      : x0;
    for (int xs = xsRest; xs < x1; xs += CS) {
        if (x1 - xs >= CS)
            block(xs, std::integral_constant<int, CS>{});
        else
            block(xs, std::integral_constant<int, CS / 2>{});
    }

    if (touchesCeiling) {
        for (int x = x0; x < x1; ++x) {
            const bool c = s[x] == 0 && w[x] >= ConfinedMin && (isSolid(x, y - 1) || confU[x]);
            conf[x] = c ? 1 : 0;
            if (!c) continue;
            if (!confU[x]) confinedTop[static_cast<std::size_t>(x)] = y;
            confinedList.push_back(x);
            A[x] = savedHeadAbove(x, y);
            B[x] = savedDepthAbove(x, y);
        }
    }

    // The relaxation runs forward over the confined cells of the whole run, then back.
    // A confined cell at a stripe edge reads its neighbour across: the forward sweep
    // comes in from the left, the backward one from the right. The neighbour's values
    // come through the seam records into this stripe's rows.
    const bool fromLeft = run.openLeft() && !confinedList.empty() && confinedList.front() == x0;
    const bool fromRight = run.openRight() && !confinedList.empty() && confinedList.back() == x1 - 1;
    water::SeamRight* toLeft = run.openLeft() ? &sides.leftSeam->right[static_cast<std::size_t>(y)] : nullptr;
    water::SeamLeft* toRight = run.openRight() ? &sides.rightSeam->left[static_cast<std::size_t>(y)] : nullptr;
    if (toLeft) {
        toLeft->firstA = A[x0];
        toLeft->firstB = B[x0];
    }
    if (run.openLeft() || run.openRight()) stripe.blocks.reach(y);
    if (fromLeft) {
        sides.left->forward.await(y);
        const water::SeamLeft& l = sides.leftSeam->left[static_cast<std::size_t>(y)];
        A[x0 - 1] = l.aboveA;
        B[x0 - 1] = l.aboveB;
    }
    if (fromRight) {
        sides.right->blocks.await(y);
        const water::SeamRight& rr = sides.rightSeam->right[static_cast<std::size_t>(y)];
        A[x1] = rr.firstA;
        B[x1] = rr.firstB;
    }
    const float* Aup2 = firstRow ? nullptr : Aup;
    const float* Bup2 = firstRow ? nullptr : Bup;
    for (const std::int32_t x : confinedList)
        relaxConfined(x, y, run.runX0, run.runX1, A, B, Aup2, Bup2, headRowOut, condRowOut);
    if (toRight) {
        toRight->aboveA = A[x1 - 1];
        toRight->aboveB = B[x1 - 1];
    }
    if (run.openLeft() || run.openRight()) stripe.forward.reach(y);
    if (fromRight) {
        sides.right->head.await(y);
        const water::SeamRight& rr = sides.rightSeam->right[static_cast<std::size_t>(y)];
        A[x1] = rr.lastA;
        B[x1] = rr.lastB;
    }
    if (!confinedList.empty()) {
        for (auto it = confinedList.rbegin(); it != confinedList.rend(); ++it)
            relaxConfined(*it, y, run.runX0, run.runX1, A, B, Aup2, Bup2, headRowOut, condRowOut);

        for (const std::int32_t x : confinedList) {
            const std::size_t i = r + x;
            saveHeadAbove(x, y, A[x], B[x]);
            const bool bottom = y + 1 == gridHeight || isSolid(x, y + 1) || water[i + W] < ConfinedMin;
            if (!bottom) continue;
            const int ys = confinedTop[static_cast<std::size_t>(x)];
            const std::size_t top = cellIndex(x, ys);
            if (ys < y && confined[top]) {
                // Carry the bottom's pressure to the top of the column for the next tick.
                const float rise = static_cast<float>(y - ys);
                saveHeadAbove(x, ys, std::max(w[x] + A[x] + excess[x] - 1.02f * rise - water[top] - excessHead[top], 0.0f),
                              std::max(B[x] - rise, 0.0f));
            }
        }
    }

    if (toLeft) {
        toLeft->lastA = A[x0];
        toLeft->lastB = B[x0];
    }

    if (lastRow) {
        std::memcpy(savedA + x0, A + x0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
        std::memcpy(savedB + x0, B + x0, sizeof(float) * static_cast<std::size_t>(x1 - x0));
    } else if (touchesCeiling) {
        // The blocks under a ceiling were left for now: their confined cells read the saved values.
        for (int xs = x0; xs < x1; xs += CS) saveEdges(xs);
    }
}

void WaterCA::relaxConfinedHead(int x, int y, int x0, int x1, float* headRowOut, float* condRowOut) {
    const bool firstRow = y % CS == 0;
    relaxConfined(x, y, x0, x1, headAboveRow[y & 1].data(), depthAboveRow[y & 1].data(),
                  firstRow ? nullptr : headAboveRow[(y - 1) & 1].data(),
                  firstRow ? nullptr : depthAboveRow[(y - 1) & 1].data(), headRowOut, condRowOut);
}

void WaterCA::relaxConfined(int x, int y, int x0, int x1, float* A, float* B, const float* Aup, const float* Bup,
                            float* headRowOut, float* condRowOut) {
    const std::size_t W = static_cast<std::size_t>(gridStride);
    const std::size_t i = cellIndex(x, y);
    int n = 0;
    float s = 0.0f;
    float sb = 0.0f;

    auto side = [&](int c) {
        const std::size_t j = cellIndex(c, y);
        if (isSolid(c, y) || water[j] < Wet) return;
        const bool inRun = c >= x0 && c < x1;
        const float a = inRun ? A[c] : savedHeadAbove(c, y);
        const float b = inRun ? B[c] : savedDepthAbove(c, y);
        s += a + water[j] + excessHead[j];
        sb += b;
        ++n;
    };
    if (x >= 1) side(x - 1);
    if (x + 1 < gridWidth) side(x + 1);

    const std::size_t iu = i - W;
    if (confined[iu]) {
        const float aUp = Aup ? Aup[x] : savedHeadAbove(x, y - 1);
        const float bUp = Bup ? Bup[x] : savedDepthAbove(x, y - 1);
        s += water[iu] + aUp + excessHead[iu] + 1.02f;
        sb += bUp + 1.0f;
    } else {
        s += savedHeadAbove(x, y) + water[i] + excessHead[i];
        sb += savedDepthAbove(x, y);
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
