// Vertical settling: the planned downward moves, the upward push of compressed
// water and the merging of traces, all from `water` into `newWater`.
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "WaterCA.h"
#include "WaterSettleRow.h"
#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"
#include "kestle/Lanes.h"
#include "kestle/PairedLanes.h"

namespace {

constexpr int CS = water::ChunkSize;
enum Side { Top = 0, Bottom = 1, Left = 2, Right = 3 };
// A trace's merge targets in the order tried: below, left, right, above.
constexpr int MergeDx[4] = {0, -1, 1, 0};
constexpr int MergeDy[4] = {1, 0, 0, -1};
enum MergeSide { MergeLeft = 1, MergeRight = 2 };

// The dirt transport moves a cell's dirt up in the share of its water pushed up.
inline void addUpwardDirtFlow(DirtChunk* dirt, int cell, float amount) { dirt->upFlux[cell] += amount; }

// True when the eight floats from p are all exactly zero (either sign).
inline bool eightZero(const float* p) {
    std::uint32_t bits[8];
    std::memcpy(bits, p, sizeof bits);
    std::uint32_t any = 0;
    for (std::uint32_t b : bits) any |= b;
    return (any & 0x7fffffffu) == 0;
}

inline void raise(float& slot, float v) {
    if (slot < v) slot = v;
}

inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

using kestle::zeroBytes;

// Four flags (bit k of m) as four bytes of 0 or 1, and as 0 or 0xff.
constexpr std::uint32_t spreadBits(int m, std::uint32_t one) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k)
        if (m & (1 << k)) v |= one << (8 * k);
    return v;
}
constexpr std::uint32_t ByteOnes[16] = {
    spreadBits(0, 1),  spreadBits(1, 1),  spreadBits(2, 1),  spreadBits(3, 1),  spreadBits(4, 1),  spreadBits(5, 1),
    spreadBits(6, 1),  spreadBits(7, 1),  spreadBits(8, 1),  spreadBits(9, 1),  spreadBits(10, 1), spreadBits(11, 1),
    spreadBits(12, 1), spreadBits(13, 1), spreadBits(14, 1), spreadBits(15, 1)};
constexpr std::uint32_t ByteFull[16] = {
    spreadBits(0, 255),  spreadBits(1, 255),  spreadBits(2, 255),  spreadBits(3, 255),
    spreadBits(4, 255),  spreadBits(5, 255),  spreadBits(6, 255),  spreadBits(7, 255),
    spreadBits(8, 255),  spreadBits(9, 255),  spreadBits(10, 255), spreadBits(11, 255),
    spreadBits(12, 255), spreadBits(13, 255), spreadBits(14, 255), spreadBits(15, 255)};

inline std::uint32_t load4(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store4(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The residue (a - aNew - m) + ((b + m) - bNew) of four moves, in double:
// lanes 0 and 1 in lo, 2 and 3 in hi.
struct Residue4 {
    __m128d lo, hi;
};
inline Residue4 moveResidue4(__m128 a, __m128 aNew, __m128 b, __m128 bNew, __m128 m) {
    auto half = [](__m128d a2, __m128d an2, __m128d b2, __m128d bn2, __m128d m2) {
        return _mm_add_pd(_mm_sub_pd(_mm_sub_pd(a2, an2), m2), _mm_sub_pd(_mm_add_pd(b2, m2), bn2));
    };
    auto hi = [](__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); };
    return {half(_mm_cvtps_pd(a), _mm_cvtps_pd(aNew), _mm_cvtps_pd(b), _mm_cvtps_pd(bNew), _mm_cvtps_pd(m)),
            half(hi(a), hi(aNew), hi(b), hi(bNew), hi(m))};
}

// The residue of four cells, each cell's downward and upward terms already
// added: (c0 + c1) + (c2 + c3). Grouping by four keeps the row's sum from
// waiting on one addition per move.
inline double quadSum(Residue4 c) {
    const __m128d pairs = _mm_add_pd(_mm_unpacklo_pd(c.lo, c.hi), _mm_unpackhi_pd(c.lo, c.hi));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
}

// The moves of a block into the neighbouring chunk: its chunkFlow is raised to
// each, the block's side gains them and the neighbour's facing side loses them.
inline void crossBorder(const float* moves, int n, float& flowSlot, float& ownSide, float& otherSide) {
    float flowMax = flowSlot, own = ownSide, other = otherSide;
    for (int k = 0; k < n; ++k) {
        const float m = moves[k];
        if (m > 0.0f) {
            raise(flowMax, m);
            own += m;
            other -= m;
        }
    }
    flowSlot = flowMax;
    ownSide = own;
    otherSide = other;
}

// Lanes where a or b is infinite or NaN; a move of +0 books a NaN there.
inline int nonFinite(__m128 a, __m128 b) {
    const __m128 d = _mm_or_ps(_mm_sub_ps(a, a), _mm_sub_ps(b, b));
    return _mm_movemask_ps(_mm_cmpunord_ps(d, d));
}

using water::settle::RowCtx;

// Inputs of four neighbouring cells for the plan; rows above are read only
// when the block may push.
struct QuadIn {
    const float* water;
    const std::uint8_t* solid;
    __m128 outRight;  // flux over the right edge, 0 at the segment's end
    __m128 outLeft;   // flux over the left edge, 0 at the segment's start
    const float* down;
    const float* waterAbove;
    const std::uint8_t* solidAbove;
    const std::uint8_t* confinedAbove;  // null when no cell above is confined
    const std::uint8_t* ceiling;        // solid two rows up
};

// Steps 3 to 5 for four cells, as moves: down and up are +0 where nothing
// moves. settleBits: the lanes that settle (open, at least 0.0001);
// traceBits: the open lanes holding a trace (above 0, below 0.0001).
struct QuadPlan {
    __m128 down, up;
    int settleBits, traceBits;
};
__attribute__((always_inline)) inline QuadPlan planQuad(const QuadIn& in, const RowCtx& row, bool canPush) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 a = _mm_loadu_ps(in.water);
    const __m128 open = zeroBytes(in.solid);
    const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
    const __m128 settles = _mm_and_ps(open, _mm_cmpge_ps(a, wetLevel));
    QuadPlan p{zero, zero, _mm_movemask_ps(settles),
               _mm_movemask_ps(_mm_and_ps(_mm_and_ps(open, _mm_cmpgt_ps(a, zero)), _mm_cmplt_ps(a, wetLevel)))};
    if (p.settleBits == 0) return p;
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 r = _mm_sub_ps(a, _mm_max_ps(in.outRight, zero));
    r = _mm_sub_ps(r, _mm_max_ps(_mm_xor_ps(in.outLeft, signBit), zero));

    if (row.hasBelow) {
        const __m128 d = _mm_loadu_ps(in.down);
        p.down = _mm_and_ps(_mm_and_ps(settles, _mm_cmpgt_ps(d, zero)), d);
    }
    r = _mm_sub_ps(r, p.down);
    if (!canPush) return p;

    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 t = _mm_add_ps(_mm_loadu_ps(in.waterAbove), r);
    const __m128 compressed =
        _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.02f), t), one), _mm_set1_ps(water::StableScale));
    // Unless confined above, only a lane with r > 1 and mid > 0 can end above
    // zero; most of a resting body pushes nothing, so test that first. With
    // r > 1, mid > 0 is r > S'(t): the difference of values near 1 is never
    // flushed to zero.
    __m128 candidate = _mm_and_ps(_mm_and_ps(settles, _mm_cmpgt_ps(r, one)),
                                  _mm_or_ps(_mm_cmpngt_ps(t, one), _mm_cmpgt_ps(r, compressed)));
    __m128 pressed = zero;
    if (in.confinedAbove) {
        pressed = _mm_andnot_ps(zeroBytes(in.confinedAbove), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        candidate = _mm_or_ps(candidate, _mm_and_ps(settles, pressed));
    }
    if (_mm_movemask_ps(candidate) == 0) return p;

    const __m128 mid = _mm_sub_ps(r, pick(_mm_cmpgt_ps(t, one), compressed, one));
    const __m128 pushable = _mm_and_ps(settles, zeroBytes(in.solidAbove));

    // Halving is exact, so the product is the quotient.
    const __m128 even = _mm_sub_ps(r, _mm_mul_ps(_mm_add_ps(t, _mm_set1_ps(0.02f)), _mm_set1_ps(0.5f)));
    // Under a ceiling two rows up the pair may only split evenly.
    const __m128 underCeiling = _mm_andnot_ps(zeroBytes(in.ceiling), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 split =
        _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(mid, zero), _mm_cmpgt_ps(t, _mm_set1_ps(2.02f))), underCeiling);
    const __m128 unconfined = pick(split, _mm_min_ps(even, mid), mid);
    __m128 f = pick(pressed, even, _mm_and_ps(_mm_cmpgt_ps(r, one), unconfined));
    f = pick(_mm_cmpgt_ps(f, _mm_set1_ps(0.01f)), _mm_mul_ps(_mm_set1_ps(0.75f), f), f);
    f = _mm_min_ps(_mm_min_ps(_mm_set1_ps(row.cap), r), _mm_max_ps(f, zero));
    p.up = _mm_and_ps(_mm_and_ps(pushable, _mm_cmpgt_ps(f, zero)), f);
    return p;
}

// One row segment. Edge adds the tests the first and last row of a chunk and the
// last map row need; the inner form drops them, the arithmetic is the same.
//
// A block (the part of a chunk in the segment) whose length is a multiple of four
// goes four cells at a time: plan the moves of a quad from grids this phase does
// not write (water, flux, downFlow, solid, confined), then apply them to
// newWater. From the first quad holding a trace on (and for a block with a short
// tail), the rest of the block plans all its cells first and applies cell by
// cell in order with the trace merges in their places. A cell's downward move
// goes before its push; a move of +0 changes no value and books a residue of +0
// (unless a value is not finite), so a quad without moves books nothing; both
// forms book the same terms, grouped by four cells, and agree to the bit. With
// sixteen lanes a whole block without traces goes at once, quad by quad in its
// masks (WaterSettleWide.inc); any other block goes as above.
//
// The segment is the run [x0, x1); the blocks from `from` to `to` are settled, so
// that a stripe can do a run's first and last block on their own. The rounding
// goes into the block's chunk.
template <bool Edge>
void settleRow(WaterCA& ca, int y, int x0, int x1, int from, int to) {
    const std::size_t W = static_cast<std::size_t>(ca.gridStride);
    const std::size_t rowStart = static_cast<std::size_t>(y) * W;
    RowCtx row;
    row.hasBelow = !Edge || y + 1 < ca.gridHeight;
    row.hasAbove = !Edge || y > 0;
    row.firstOfChunk = Edge && y % CS == 0;
    row.lastOfChunk = Edge && row.hasBelow && (y + 1) % CS == 0;
    row.cap = ca.moveCap;

    const float* w = ca.water.data() + rowStart;
    float* nw = ca.newWater.data() + rowStart;
    std::uint8_t* wetRow = ca.wet.data() + rowStart;
    const float* fl = ca.flux.data() + rowStart;
    const float* down = ca.downFlow.data() + rowStart;
    const std::uint8_t* sol = ca.solid.data() + rowStart;

    float* nwBelow = row.hasBelow ? nw + W : nullptr;
    std::uint8_t* wetBelow = row.hasBelow ? wetRow + W : nullptr;
    const float* wAbove = row.hasAbove ? w - W : nullptr;
    float* nwAbove = row.hasAbove ? nw - W : nullptr;
    std::uint8_t* wetAbove = row.hasAbove ? wetRow - W : nullptr;
    const std::uint8_t* solAbove = row.hasAbove ? sol - W : nullptr;
    const std::uint8_t* confAbove = row.hasAbove ? ca.confined.data() + rowStart - W : nullptr;
    // Row 0 and 1 have no row two up: no ceiling there.
    const bool twoUpExists = y >= 2;

    const bool wide = ca.rowLanes == 16;
    const auto settleBlock =
        kestle::widestLanes() >= 16 ? water::settle::settleBlock16 : water::settle::paired::settleBlock16;
    const water::settle::RowGrids grids{w,        nw,     wetRow,  fl,       down,     sol,      nwBelow,
                                        wetBelow, wAbove, nwAbove, wetAbove, solAbove, confAbove};

    const int cols = ca.chunkCols;
    float* drift = ca.chunkDrift.data();

    alignas(16) float moveDown[CS], moveUp[CS];
    alignas(16) std::uint8_t ceilingCopy[CS] = {};

    // The next row's lines, a block ahead of its turn: a stripe's row piece is
    // short and starts on a new page, where the hardware's look-ahead starts
    // again from nothing.
    const bool ahead = y + 2 < ca.gridHeight;
    for (int bs = from; bs < to;) {
        const int be = std::min((bs / CS + 1) * CS, to);
        const int n = be - bs;
        const int whole = n & ~3;
        if (ahead) {
            __builtin_prefetch(w + W + bs);
            __builtin_prefetch(fl + W + bs);
            __builtin_prefetch(down + W + bs);
            __builtin_prefetch(nw + 2 * W + bs, 1);
            if ((bs & 63) == 0 || bs == from) {
                __builtin_prefetch(sol + W + bs);
                __builtin_prefetch(wetRow + 2 * W + bs, 1);
                __builtin_prefetch(ca.confined.data() + rowStart + bs);
            }
        }
        if (n == CS && eightZero(w + bs) && eightZero(w + bs + 8)) {
            bs = be;
            continue;
        }
        const int c = ca.chunkOf(bs, y);
        double& chunkResidue = ca.chunkResidue[static_cast<std::size_t>(c)];
        double residue = 0.0;
        const bool canPush =
            row.hasAbove && (!row.firstOfChunk || ca.chunkActive[static_cast<std::size_t>(c - cols)] != 0);
        DirtChunk* dirt = ca.chunkDirt[static_cast<std::size_t>(c)];
        const int cBelow = c + cols;
        const int cAbove = c - cols;

        // Solid two rows up, as isSolid sees it: the block's cells there share a chunk.
        const std::uint8_t* ceiling = ceilingCopy;
        if (canPush && twoUpExists) {
            const std::size_t i = rowStart - 2 * W + static_cast<std::size_t>(bs);
            if (ca.chunkActive[static_cast<std::size_t>(ca.chunkOf(bs, y - 2))] != 0)
                ceiling = ca.solid.data() + i;
            else
                for (int k = 0; k < n; ++k) ceilingCopy[k] = ca.mapSolidAt(i + static_cast<std::size_t>(k));
        }

        // Most blocks have no confined cell above: their push test skips those bytes.
        bool anyConfined = false;
        if (canPush && n == CS) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(confAbove + bs));
            anyConfined = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) != 0xffff;
        } else if (canPush) {
            for (int k = 0; k < n; ++k) anyConfined |= confAbove[bs + k] != 0;
        }

        // Only water leaving sideways counts, and none across the segment's ends.
        const __m128 keepRight =
            _mm_castsi128_ps(be == x1 ? _mm_setr_epi32(-1, -1, -1, 0) : _mm_set1_epi32(-1));
        auto quadIn = [&](int k) {
            const int x = bs + k;
            const __m128 right = _mm_loadu_ps(fl + x);
            const __m128 left =
                x > x0 ? _mm_loadu_ps(fl + x - 1) : _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(right), 4));
            QuadIn in{w + x, sol + x, k + 4 == n ? _mm_and_ps(right, keepRight) : right, left,
                      down + x, nullptr, nullptr, nullptr, ceiling + k};
            if (canPush) {
                in.waterAbove = wAbove + x;
                in.solidAbove = solAbove + x;
                in.confinedAbove = anyConfined ? confAbove + x : nullptr;
            }
            return in;
        };

        float flowMax = 0.0f;
        int from = 0;  // the cells from here on go cell by cell
        // Sixteen lanes take a whole block without traces at once.
        if (wide && n == CS &&
            settleBlock(row, grids, bs, bs > x0, be == x1, canPush, anyConfined, ceiling, moveDown, moveUp, residue,
                        flowMax))
            from = n;
        if (whole == n && from < n) {
            __m128 flowMax4 = _mm_setzero_ps();
            for (; from < n; from += 4) {
                const int k = from, x = bs + k;
                const QuadPlan p = planQuad(quadIn(k), row, canPush);
                if (p.traceBits != 0) break;
                _mm_store_ps(moveDown + k, p.down);
                _mm_store_ps(moveUp + k, p.up);
                const int lanes = p.settleBits;
                if (lanes == 0) continue;
                const __m128 zero = _mm_setzero_ps();
                const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
                // Loads of the quad before its stores: the three rows of newWater
                // and of wet lie close to a multiple of 4 KiB apart, and a load
                // behind a store to an aliasing address waits for it.
                const __m128 cur = _mm_loadu_ps(nw + x);
                const __m128 b0 = row.hasBelow ? _mm_loadu_ps(nwBelow + x) : zero;
                const __m128 c0 = canPush ? _mm_loadu_ps(nwAbove + x) : zero;
                const std::uint32_t wet0 = load4(wetRow + x);

                const __m128 movedDown = _mm_cmpgt_ps(p.down, zero);
                const __m128 movedUp = _mm_cmpgt_ps(p.up, zero);
                const int downBits = _mm_movemask_ps(movedDown);
                const int upBits = _mm_movemask_ps(movedUp);
                const bool bookDown = row.hasBelow && (downBits != 0 || nonFinite(cur, b0) != 0);
                __m128 afterDown = cur, after = cur;
                Residue4 res{_mm_setzero_pd(), _mm_setzero_pd()};
                if (bookDown) {
                    afterDown = _mm_sub_ps(cur, p.down);
                    const __m128 b1 = _mm_add_ps(b0, p.down);
                    res = moveResidue4(cur, afterDown, b0, b1, p.down);
                    after = afterDown;
                    if (downBits != 0) {
                        const std::uint32_t wetBelow0 = load4(wetBelow + x);
                        _mm_storeu_ps(nwBelow + x, pick(movedDown, b1, b0));
                        const int bits = _mm_movemask_ps(_mm_and_ps(movedDown, _mm_cmpgt_ps(b1, wetLevel)));
                        store4(wetBelow + x, wetBelow0 | ByteOnes[bits]);
                    }
                }
                const bool bookUp = canPush && (upBits != 0 || nonFinite(afterDown, c0) != 0);
                if (bookUp) {
                    after = _mm_sub_ps(afterDown, p.up);
                    const __m128 c1 = _mm_add_ps(c0, p.up);
                    const Residue4 u = moveResidue4(afterDown, after, c0, c1, p.up);
                    res = bookDown ? Residue4{_mm_add_pd(res.lo, u.lo), _mm_add_pd(res.hi, u.hi)} : u;
                    if (upBits != 0) {
                        const std::uint32_t wetAbove0 = load4(wetAbove + x);
                        _mm_storeu_ps(nwAbove + x, pick(movedUp, c1, c0));
                        const int bits = _mm_movemask_ps(_mm_and_ps(movedUp, _mm_cmpgt_ps(c1, wetLevel)));
                        store4(wetAbove + x, wetAbove0 | ByteOnes[bits]);
                    }
                }
                if (bookDown || bookUp) residue += quadSum(res);
                flowMax4 = _mm_max_ps(flowMax4, _mm_max_ps(p.down, p.up));

                // Cells that do not settle keep their value (a +0 move) and flag.
                if (bookDown || bookUp) _mm_storeu_ps(nw + x, after);
                const int bits = _mm_movemask_ps(_mm_cmpgt_ps(after, wetLevel)) & lanes;
                store4(wetRow + x, (wet0 & ~ByteFull[lanes]) | ByteOnes[bits]);
            }
            alignas(16) float m4[4];
            _mm_store_ps(m4, flowMax4);
            flowMax = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
        }
        if (whole == n) {
            // Moves across the chunk's top or bottom, in cell order; the sums
            // run in locals, as the stores could alias for the compiler.
            if (Edge && row.lastOfChunk)
                crossBorder(moveDown, from, ca.chunkFlow[static_cast<std::size_t>(cBelow)], drift[c * 4 + Bottom],
                            drift[cBelow * 4 + Top]);
            if (Edge && row.firstOfChunk && canPush)
                crossBorder(moveUp, from, ca.chunkFlow[static_cast<std::size_t>(cAbove)], drift[c * 4 + Top],
                            drift[cAbove * 4 + Bottom]);
        }
        if (from < n) {
            // Plan.
            int settleBits = 0;
            for (int k = from; k < whole; k += 4) {
                const QuadPlan p = planQuad(quadIn(k), row, canPush);
                _mm_store_ps(moveDown + k, p.down);
                _mm_store_ps(moveUp + k, p.up);
                settleBits |= p.settleBits << k;
            }
            if (whole < n) {
                // A short tail goes through a padded copy; padding cells are dry.
                alignas(16) float tw[4] = {}, tr[4] = {}, tl[4] = {}, td[4] = {}, ta[4] = {};
                alignas(16) std::uint8_t ts[4] = {}, tsa[4] = {}, tca[4] = {}, tce[4] = {};
                const int m = n - whole;
                for (int k = 0; k < m; ++k) {
                    const int x = bs + whole + k;
                    tw[k] = w[x];
                    ts[k] = sol[x];
                    tr[k] = x + 1 < x1 ? fl[x] : 0.0f;
                    tl[k] = x > x0 ? fl[x - 1] : 0.0f;
                    td[k] = down[x];
                    tce[k] = ceiling[whole + k];
                    if (canPush) {
                        ta[k] = wAbove[x];
                        tsa[k] = solAbove[x];
                        tca[k] = confAbove[x];
                    }
                }
                QuadIn in{tw, ts, _mm_load_ps(tr), _mm_load_ps(tl), td, ta, tsa, tca, tce};
                const QuadPlan p = planQuad(in, row, canPush);
                alignas(16) float tDown[4], tUp[4];
                _mm_store_ps(tDown, p.down);
                _mm_store_ps(tUp, p.up);
                settleBits |= (p.settleBits & ((1 << m) - 1)) << whole;
                for (int k = 0; k < m; ++k) {
                    moveDown[whole + k] = tDown[k];
                    moveUp[whole + k] = tUp[k];
                }
            }

            // Apply. Trace merges share drift sides with the moves: keep them in cell order.
            alignas(16) double resDown[CS] = {}, resUp[CS] = {};
            for (int k = from; k < n; ++k) {
                const int x = bs + k;
                if ((x & 7) == 0 && x + 7 < x1 && eightZero(w + x)) {
                    k += 7;
                    continue;
                }
                if (!((settleBits >> k) & 1)) {
                    if (sol[x] == 0 && w[x] > 0.0f) ca.mergeTrace(x, y, chunkResidue);
                    continue;
                }
                const float cur = nw[x];
                const float dm = moveDown[k];
                const float fm = moveUp[k];
                const float afterDown = cur - dm;
                float after = afterDown;
                if (row.hasBelow) {
                    const float b0 = nwBelow[x];
                    const float b1 = b0 + dm;
                    resDown[k] = water::moveResidue(cur, afterDown, b0, b1, dm);
                    if (dm > 0.0f) {
                        nwBelow[x] = b1;
                        if (b1 > water::WetLevel) wetBelow[x] = 1;
                        if (Edge && row.lastOfChunk) {
                            raise(ca.chunkFlow[static_cast<std::size_t>(cBelow)], dm);
                            drift[c * 4 + Bottom] += dm;
                            drift[cBelow * 4 + Top] -= dm;
                        }
                    }
                }
                if (canPush) {
                    const float c0 = nwAbove[x];
                    const float c1 = c0 + fm;
                    after = afterDown - fm;
                    resUp[k] = water::moveResidue(afterDown, after, c0, c1, fm);
                    if (fm > 0.0f) {
                        nwAbove[x] = c1;
                        if (c1 > water::WetLevel) wetAbove[x] = 1;
                        if (Edge && row.firstOfChunk) {
                            raise(ca.chunkFlow[static_cast<std::size_t>(cAbove)], fm);
                            drift[c * 4 + Top] += fm;
                            drift[cAbove * 4 + Bottom] -= fm;
                        }
                    }
                }
                flowMax = std::max(flowMax, std::max(dm, fm));
                nw[x] = after;
                wetRow[x] = after > water::WetLevel ? 1 : 0;
            }
            for (int k = from; k < n; k += 4) {
                const Residue4 d{_mm_load_pd(resDown + k), _mm_load_pd(resDown + k + 2)};
                const Residue4 u{_mm_load_pd(resUp + k), _mm_load_pd(resUp + k + 2)};
                residue += quadSum({_mm_add_pd(d.lo, u.lo), _mm_add_pd(d.hi, u.hi)});
            }
        }

        if (dirt && canPush) {
            for (int k = 0; k < n; ++k)
                if (moveUp[k] > 0.0f) addUpwardDirtFlow(dirt, CS * (y % CS) + (bs + k) % CS, moveUp[k]);
        }
        raise(ca.chunkFlow[static_cast<std::size_t>(c)], flowMax);
        chunkResidue += residue;
        bs = be;
    }
}

}  // namespace

void WaterCA::cellRow(int y, int x0, int x1) {
    if (y % CS != 0 && (y + 1) % CS != 0 && y + 1 < gridHeight)
        cellRowInner(y, x0, x1);
    else
        cellRowEdge(y, x0, x1);
    if (x0 >= x1) return;
    for (int c = chunkOf(x0, y); c <= chunkOf(x1 - 1, y); ++c) {
        roundingResidue += chunkResidue[static_cast<std::size_t>(c)];
        chunkResidue[static_cast<std::size_t>(c)] = 0.0;
    }
}

void WaterCA::cellRowInner(int y, int x0, int x1) { settleRow<false>(*this, y, x0, x1, x0, x1); }

void WaterCA::cellRowEdge(int y, int x0, int x1) { settleRow<true>(*this, y, x0, x1, x0, x1); }

void WaterCA::cellsPass() {
    water::Stripes& plan = cellStripes;
    // A seam a trace merges across couples the rows either side in cell order:
    // the stripes there run as one part. An empty stripe between takes its
    // neighbours' seam with it.
    // Each seam's rows are looked at on a thread of their own: the lines lie a grid
    // row apart, written last on the stripes' cores.
    const std::size_t seams = plan.count() - 1;
    cellSeamJoins.assign(seams, 0);
    tickWorkers.parallelFor(seams, seams, [this](std::size_t, std::size_t first, std::size_t end) {
        for (std::size_t k = first; k < end; ++k) cellSeamJoins[k] = tracesCross(k) ? 1 : 0;
    });
    for (std::size_t k = 0; k < seams; ++k) {
        const bool throughEmpty = k > 0 && cellSeamJoins[k - 1] != 0 && plan[k].c0 == plan[k].c1;
        if (throughEmpty) cellSeamJoins[k] = 1;
        cellSeamsJoined += cellSeamJoins[k];
    }
    water::runSpans(tickWorkers, plan.joined(cellSeamJoins), [this](water::StripeSpan span) {
        const auto began = std::chrono::steady_clock::now();
        cellsSpan(span);
        const double ns = water::nsSince(began);
        // Joined stripes went at one pace: each of them is noted with it.
        double chunks = 0.0;
        for (std::uint32_t k = span.first; k < span.end; ++k) chunks += cellStripes[k].chunks;
        for (std::uint32_t k = span.first; k < span.end; ++k) cellPace.note(k, chunks, ns);
    });
    addChunkResidues();
}

bool WaterCA::tracesCross(std::size_t k) const {
    const water::Stripe& stripe = cellStripes[k];
    const int x = CS * stripe.c1;
    auto trace = [&](int cx, int y) {
        const std::size_t i = cellIndex(cx, y);
        return solid[i] == 0 && water[i] > 0.0f && !(water[i] >= water::WetLevel);
    };
    for (const water::StripeRun& run : stripe.runs) {
        if (!run.openRight()) continue;
        const int yEnd = std::min(CS * run.cy + CS, gridHeight);
        for (int y = CS * run.cy; y < yEnd; ++y) {
            if (trace(x - 1, y) && mergeTarget(x - 1, y) == MergeRight) return true;
            if (trace(x, y) && mergeTarget(x, y) == MergeLeft) return true;
        }
    }
    return false;
}

// The chunk rows of the span's stripes top to bottom, each row through the
// stripes left to right: the one-thread order.
void WaterCA::cellsSpan(water::StripeSpan span) {
    const std::size_t n = span.end - span.first;
    std::vector<std::size_t> at(n, 0);
    auto runsOf = [&](std::size_t j) -> const std::vector<water::StripeRun>& {
        return cellStripes[span.first + j].runs;
    };
    for (;;) {
        int cy = chunkRows;
        for (std::size_t j = 0; j < n; ++j)
            if (at[j] < runsOf(j).size()) cy = std::min(cy, static_cast<int>(runsOf(j)[at[j]].cy));
        if (cy == chunkRows) break;
        const int yEnd = std::min(CS * cy + CS, gridHeight);
        for (int y = CS * cy; y < yEnd; ++y) {
            const bool edge = !(y % CS != 0 && (y + 1) % CS != 0 && y + 1 < gridHeight);
            for (std::size_t j = 0; j < n; ++j) {
                const std::vector<water::StripeRun>& runs = runsOf(j);
                for (std::size_t q = at[j]; q < runs.size() && runs[q].cy == cy; ++q) {
                    const water::StripeRun& run = runs[q];
                    if (edge)
                        settleRow<true>(*this, y, run.runX0, run.runX1, run.x0, run.x1);
                    else
                        settleRow<false>(*this, y, run.runX0, run.runX1, run.x0, run.x1);
                }
            }
        }
        for (std::size_t j = 0; j < n; ++j)
            while (at[j] < runsOf(j).size() && runsOf(j)[at[j]].cy == cy) ++at[j];
    }
}

void WaterCA::mergeTrace(int x, int y) { mergeTrace(x, y, roundingResidue); }

void WaterCA::mergeTrace(int x, int y, double& residue) {
    static constexpr int side[4] = {Bottom, Left, Right, Top};
    static constexpr int facing[4] = {Top, Right, Left, Bottom};

    const std::size_t i = cellIndex(x, y);
    const float w = water[i];
    const int k = mergeTarget(x, y);
    if (k >= 0) {
        const int nx = x + MergeDx[k], ny = y + MergeDy[k];
        const int nc = chunkOf(nx, ny);
        const std::size_t j = cellIndex(nx, ny);
        const float a0 = newWater[i], b0 = newWater[j];
        const float a1 = a0 - w, b1 = b0 + w;
        newWater[i] = a1;
        newWater[j] = b1;
        residue += water::moveResidue(a0, a1, b0, b1, w);
        const int c = chunkOf(x, y);
        raise(chunkFlow[static_cast<std::size_t>(c)], w);
        if (nc != c) {
            raise(chunkFlow[static_cast<std::size_t>(nc)], w);
            chunkDrift[static_cast<std::size_t>(c) * 4 + side[k]] += w;
            chunkDrift[static_cast<std::size_t>(nc) * 4 + facing[k]] -= w;
        }
    }
    wet[i] = newWater[i] > water::WetLevel ? 1 : 0;
}

// Below first, then left, right, above: the first open, active neighbour that is wet.
int WaterCA::mergeTarget(int x, int y) const {
    for (int k = 0; k < 4; ++k) {
        const int nx = x + MergeDx[k], ny = y + MergeDy[k];
        if (!insideGrid(nx, ny)) continue;
        if (!chunkActive[static_cast<std::size_t>(chunkOf(nx, ny))]) continue;
        const std::size_t j = cellIndex(nx, ny);
        if (solid[j] != 0 || !(water[j] > water::WetLevel)) continue;
        return k;
    }
    return -1;
}

FNR_LANES_AVX512_BEGIN
namespace water::settle {
namespace {
// Per quad of the sixteen lanes (lo: 0 to 7, hi: 8 to 15) (c0 + c1) + (c2 + c3),
// in lanes 0 to 3.
inline __m512d quadSums(__m512d lo, __m512d hi) {
    const __m512i evens = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odds = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
    const __m512d pairs = _mm512_add_pd(_mm512_permutex2var_pd(lo, evens, hi), _mm512_permutex2var_pd(lo, odds, hi));
    return _mm512_add_pd(_mm512_permutexvar_pd(evens, pairs), _mm512_permutexvar_pd(odds, pairs));
}
}  // namespace
#include "WaterSettleWide.inc"
}  // namespace water::settle
FNR_LANES_END

FNR_LANES_AVX2_BEGIN
namespace water::settle::paired {
namespace {
// quadSums above, on pairs of AVX2 vectors: each quad is one vector.
inline kestle::paired::D8 quadSums(kestle::paired::D8 lo, kestle::paired::D8 hi) {
    auto two = [](__m256d q0, __m256d q1) {
        // {q0 c0 + c1, q1 c0 + c1, q0 c2 + c3, q1 c2 + c3}
        const __m256d p = _mm256_hadd_pd(q0, q1);
        return _mm_add_pd(_mm256_castpd256_pd128(p), _mm256_extractf128_pd(p, 1));
    };
    const __m256d quads = _mm256_insertf128_pd(_mm256_castpd128_pd256(two(lo.lo, lo.hi)), two(hi.lo, hi.hi), 1);
    return {quads, _mm256_setzero_pd()};
}
}  // namespace
#include "kestle/PairedLanesNames.inc"
#include "WaterSettleWide.inc"
#include "kestle/PairedLanesNamesEnd.inc"
}  // namespace water::settle::paired
FNR_LANES_END
