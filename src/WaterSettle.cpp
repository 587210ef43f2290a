// Vertical settling: the planned downward moves, the upward push of compressed
// water and the merging of traces, all from `water` into `newWater`.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "WaterCA.h"

namespace {

constexpr int CS = water::ChunkSize;
enum Side { Top = 0, Bottom = 1, Left = 2, Right = 3 };

// Where the dirt store will take the upward flow of a chunk cell; there is no
// store yet, so a chunk never carries one.
inline void addUpwardDirtFlow(void* /*dirtChunk*/, int /*cell*/, float /*amount*/) {}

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

// Lanes whose byte of the four from p is zero.
inline __m128 zeroBytes(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    const __m128i z = _mm_setzero_si128();
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(v));
    b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(b, z));
}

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

// The residue of four cells with their downward (d) and upward (u) terms:
// ((d0 + u0) + (d1 + u1)) + ((d2 + u2) + (d3 + u3)). Grouping by four keeps the
// row's sum from waiting on one addition per move.
inline double quadResidue(Residue4 d, Residue4 u) {
    const __m128d lo = _mm_add_pd(d.lo, u.lo), hi = _mm_add_pd(d.hi, u.hi);
    const __m128d pairs = _mm_add_pd(_mm_unpacklo_pd(lo, hi), _mm_unpackhi_pd(lo, hi));
    return _mm_cvtsd_f64(_mm_add_sd(pairs, _mm_unpackhi_pd(pairs, pairs)));
}

// What one row segment needs to know, fixed for the row.
struct RowCtx {
    bool hasBelow;
    bool hasAbove;
    bool firstOfChunk;
    bool lastOfChunk;
    float cap;
};

// Inputs of four neighbouring cells for the plan; rows above are read only
// when the block may push.
struct QuadIn {
    const float* water;
    const std::uint8_t* solid;
    const float* outRight;  // flux over the right edge, 0 at the segment's end
    const float* outLeft;   // flux over the left edge, 0 at the segment's start
    const float* down;
    const float* waterAbove;
    const std::uint8_t* solidAbove;
    const std::uint8_t* confinedAbove;
    const std::uint8_t* ceiling;  // solid two rows up
};

// Steps 3 to 5 for four cells, as moves: down and up are +0 where nothing
// moves. Returns the lanes that settle (open, at least 0.0001) as bits, and
// the open lanes holding a trace (above 0, below 0.0001) in traceBits.
__attribute__((always_inline)) inline int planQuad(const QuadIn& in, const RowCtx& row, bool canPush, float* downOut,
                                                   float* upOut, int& traceBits) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 a = _mm_loadu_ps(in.water);
    const __m128 open = zeroBytes(in.solid);
    const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
    const __m128 settles = _mm_and_ps(open, _mm_cmpge_ps(a, wetLevel));
    traceBits = _mm_movemask_ps(_mm_and_ps(_mm_and_ps(open, _mm_cmpgt_ps(a, zero)), _mm_cmplt_ps(a, wetLevel)));
    const __m128 signBit = _mm_set1_ps(-0.0f);
    __m128 r = _mm_sub_ps(a, _mm_max_ps(_mm_loadu_ps(in.outRight), zero));
    r = _mm_sub_ps(r, _mm_max_ps(_mm_xor_ps(_mm_loadu_ps(in.outLeft), signBit), zero));

    __m128 dm = zero;
    if (row.hasBelow) {
        const __m128 d = _mm_loadu_ps(in.down);
        dm = _mm_and_ps(_mm_and_ps(settles, _mm_cmpgt_ps(d, zero)), d);
    }
    r = _mm_sub_ps(r, dm);
    _mm_storeu_ps(downOut, dm);

    __m128 fm = zero;
    if (canPush) {
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 t = _mm_add_ps(_mm_loadu_ps(in.waterAbove), r);
        const __m128 pressed = _mm_andnot_ps(zeroBytes(in.confinedAbove), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        // Halving is exact, so the product is the quotient.
        const __m128 even = _mm_sub_ps(r, _mm_mul_ps(_mm_add_ps(t, _mm_set1_ps(0.02f)), _mm_set1_ps(0.5f)));
        const __m128 compressed =
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(0.02f), t), one), _mm_set1_ps(water::StableScale));
        const __m128 mid = _mm_sub_ps(r, pick(_mm_cmpgt_ps(t, one), compressed, one));
        // Under a ceiling two rows up the pair may only split evenly.
        const __m128 underCeiling = _mm_andnot_ps(zeroBytes(in.ceiling), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        const __m128 split =
            _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(mid, zero), _mm_cmpgt_ps(t, _mm_set1_ps(2.02f))), underCeiling);
        const __m128 unconfined = pick(split, _mm_min_ps(even, mid), mid);
        __m128 f = pick(pressed, even, _mm_and_ps(_mm_cmpgt_ps(r, one), unconfined));
        f = pick(_mm_cmpgt_ps(f, _mm_set1_ps(0.01f)), _mm_mul_ps(_mm_set1_ps(0.75f), f), f);
        f = _mm_min_ps(_mm_min_ps(_mm_set1_ps(row.cap), r), _mm_max_ps(f, zero));
        const __m128 pushes = _mm_and_ps(_mm_and_ps(settles, zeroBytes(in.solidAbove)), _mm_cmpgt_ps(f, zero));
        fm = _mm_and_ps(pushes, f);
    }
    _mm_storeu_ps(upOut, fm);
    return _mm_movemask_ps(settles);
}

// One row segment. Edge adds the tests the first and last row of a chunk and the
// last map row need; the inner form drops them, the arithmetic is the same.
//
// Each block of a chunk is done in two passes. The plan reads only grids this
// phase does not write (water, flux, downFlow, solid, confined), four cells at a
// time and without branches. The apply pass updates newWater: four cells at a
// time when the block has no trace, else cell by cell in order with the trace
// merges in their places. A cell's downward move goes before its push; a move of
// +0 changes no value and no sum; both apply forms book the same residue terms,
// grouped by four cells, so they agree to the bit.
template <bool Edge>
void settleRow(WaterCA& ca, int y, int x0, int x1) {
    const std::size_t W = static_cast<std::size_t>(ca.gridWidth);
    const std::size_t rowStart = static_cast<std::size_t>(y) * W;
    RowCtx row;
    row.hasBelow = !Edge || y + 1 < ca.gridHeight;
    row.hasAbove = !Edge || y > 0;
    row.firstOfChunk = Edge && y % CS == 0;
    row.lastOfChunk = Edge && row.hasBelow && (y + 1) % CS == 0;
    row.cap = ca.moveCap;
    // Rows 0 and 1 have no row two up; from row 2 of a chunk on it is the same chunk.
    const bool twoUpExists = y >= 2;
    const bool twoUpOwnChunk = y % CS >= 2;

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
    const std::uint8_t* solTwoUp = twoUpOwnChunk ? sol - 2 * W : nullptr;

    const int cols = ca.chunkCols;
    float* drift = ca.chunkDrift.data();
    double residue = 0.0;

    alignas(16) float outRight[CS], outLeft[CS], moveDown[CS], moveUp[CS];
    alignas(16) std::uint8_t ceiling[CS] = {};

    for (int bs = x0; bs < x1;) {
        const int be = std::min((bs / CS + 1) * CS, x1);
        const int n = be - bs;
        if (n == CS && (bs & 7) == 0 && eightZero(w + bs) && eightZero(w + bs + 8)) {
            bs = be;
            continue;
        }
        const int c = ca.chunkOf(bs, y);
        const bool canPush =
            row.hasAbove && (!row.firstOfChunk || ca.chunkActive[static_cast<std::size_t>(c - cols)] != 0);
        void* dirt = ca.chunkDirt[static_cast<std::size_t>(c)];
        const int cBelow = c + cols;
        const int cAbove = c - cols;

        // Only water leaving sideways counts, and none across the segment's ends.
        std::memcpy(outRight, fl + bs, sizeof(float) * static_cast<std::size_t>(n));
        if (be == x1) outRight[n - 1] = 0.0f;
        if (bs > x0) {
            std::memcpy(outLeft, fl + bs - 1, sizeof(float) * static_cast<std::size_t>(n));
        } else {
            outLeft[0] = 0.0f;
            std::memcpy(outLeft + 1, fl + bs, sizeof(float) * static_cast<std::size_t>(n - 1));
        }
        if (canPush) {
            if (twoUpOwnChunk && ca.chunkActive[static_cast<std::size_t>(c)] != 0)
                std::memcpy(ceiling, solTwoUp + bs, static_cast<std::size_t>(n));
            else
                for (int k = 0; k < n; ++k) ceiling[k] = twoUpExists ? ca.isSolid(bs + k, y - 2) : 0;
        }

        // Plan.
        int settleBits = 0, traceBits = 0, quadTraces = 0;
        const int whole = n & ~3;
        for (int k = 0; k < whole; k += 4) {
            const int x = bs + k;
            QuadIn in{w + x, sol + x, outRight + k, outLeft + k, down + x, nullptr, nullptr, nullptr, ceiling + k};
            if (canPush) {
                in.waterAbove = wAbove + x;
                in.solidAbove = solAbove + x;
                in.confinedAbove = confAbove + x;
            }
            settleBits |= planQuad(in, row, canPush, moveDown + k, moveUp + k, quadTraces) << k;
            traceBits |= quadTraces;
        }
        if (whole < n) {
            // A short tail goes through a padded copy; padding cells are dry.
            alignas(16) float tw[4] = {}, tr[4] = {}, tl[4] = {}, td[4] = {}, ta[4] = {}, tDown[4], tUp[4];
            alignas(16) std::uint8_t ts[4] = {}, tsa[4] = {}, tca[4] = {}, tce[4] = {};
            const int m = n - whole;
            for (int k = 0; k < m; ++k) {
                const int x = bs + whole + k;
                tw[k] = w[x];
                ts[k] = sol[x];
                tr[k] = outRight[whole + k];
                tl[k] = outLeft[whole + k];
                td[k] = down[x];
                tce[k] = ceiling[whole + k];
                if (canPush) {
                    ta[k] = wAbove[x];
                    tsa[k] = solAbove[x];
                    tca[k] = confAbove[x];
                }
            }
            QuadIn in{tw, ts, tr, tl, td, ta, tsa, tca, tce};
            settleBits |= (planQuad(in, row, canPush, tDown, tUp, quadTraces) & ((1 << m) - 1)) << whole;
            traceBits |= quadTraces & ((1 << m) - 1);
            for (int k = 0; k < m; ++k) {
                moveDown[whole + k] = tDown[k];
                moveUp[whole + k] = tUp[k];
            }
        }

        // Apply.
        float flowMax = 0.0f;
        if (traceBits == 0 && whole == n) {
            __m128 flowMax4 = _mm_setzero_ps();
            const Residue4 none{_mm_setzero_pd(), _mm_setzero_pd()};
            for (int k = 0; k < n; k += 4) {
                const int x = bs + k;
                const int lanes = (settleBits >> k) & 15;
                if (lanes == 0) continue;
                const __m128 dm = _mm_load_ps(moveDown + k);
                const __m128 fm = _mm_load_ps(moveUp + k);
                const __m128 zero = _mm_setzero_ps();
                const __m128 wetLevel = _mm_set1_ps(water::WetLevel);
                // Loads of the quad before its stores: the three rows of newWater
                // and of wet lie a multiple of 4 KiB apart, and a load behind a
                // store to an aliasing address waits for it.
                const __m128 cur = _mm_loadu_ps(nw + x);
                const __m128 b0 = row.hasBelow ? _mm_loadu_ps(nwBelow + x) : zero;
                const __m128 c0 = canPush ? _mm_loadu_ps(nwAbove + x) : zero;
                const std::uint32_t wetBelow0 = row.hasBelow ? load4(wetBelow + x) : 0;
                const std::uint32_t wetAbove0 = canPush ? load4(wetAbove + x) : 0;
                const std::uint32_t wet0 = load4(wetRow + x);

                const __m128 afterDown = _mm_sub_ps(cur, dm);
                const __m128 b1 = _mm_add_ps(b0, dm);
                const __m128 after = _mm_sub_ps(afterDown, fm);
                const __m128 c1 = _mm_add_ps(c0, fm);
                const __m128 movedDown = _mm_cmpgt_ps(dm, zero);
                const __m128 movedUp = _mm_cmpgt_ps(fm, zero);
                const Residue4 resDown = row.hasBelow ? moveResidue4(cur, afterDown, b0, b1, dm) : none;
                const Residue4 resUp = canPush ? moveResidue4(afterDown, after, c0, c1, fm) : none;
                residue += quadResidue(resDown, resUp);
                flowMax4 = _mm_max_ps(flowMax4, _mm_max_ps(dm, fm));

                if (row.hasBelow) {
                    _mm_storeu_ps(nwBelow + x, pick(movedDown, b1, b0));
                    const int bits = _mm_movemask_ps(_mm_and_ps(movedDown, _mm_cmpgt_ps(b1, wetLevel)));
                    store4(wetBelow + x, wetBelow0 | ByteOnes[bits]);
                }
                if (canPush) {
                    _mm_storeu_ps(nwAbove + x, pick(movedUp, c1, c0));
                    const int bits = _mm_movemask_ps(_mm_and_ps(movedUp, _mm_cmpgt_ps(c1, wetLevel)));
                    store4(wetAbove + x, wetAbove0 | ByteOnes[bits]);
                }
                // Cells that do not settle keep their value (a +0 move) and flag.
                _mm_storeu_ps(nw + x, after);
                const int bits = _mm_movemask_ps(_mm_cmpgt_ps(after, wetLevel)) & lanes;
                store4(wetRow + x, (wet0 & ~ByteFull[lanes]) | ByteOnes[bits]);
            }
            alignas(16) float m4[4];
            _mm_store_ps(m4, flowMax4);
            flowMax = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
            // Moves across the chunk's top or bottom, in cell order.
            if (Edge && row.lastOfChunk) {
                for (int k = 0; k < n; ++k) {
                    const float d = moveDown[k];
                    if (d > 0.0f) {
                        raise(ca.chunkFlow[static_cast<std::size_t>(cBelow)], d);
                        drift[c * 4 + Bottom] += d;
                        drift[cBelow * 4 + Top] -= d;
                    }
                }
            }
            if (Edge && row.firstOfChunk && canPush) {
                for (int k = 0; k < n; ++k) {
                    const float f = moveUp[k];
                    if (f > 0.0f) {
                        raise(ca.chunkFlow[static_cast<std::size_t>(cAbove)], f);
                        drift[c * 4 + Top] += f;
                        drift[cAbove * 4 + Bottom] -= f;
                    }
                }
            }
        } else {
            // Trace merges share drift sides with the moves: keep them in cell order.
            alignas(16) double resDown[CS] = {}, resUp[CS] = {};
            for (int k = 0; k < n; ++k) {
                const int x = bs + k;
                if ((x & 7) == 0 && x + 7 < x1 && eightZero(w + x)) {
                    k += 7;
                    continue;
                }
                if (!((settleBits >> k) & 1)) {
                    if (sol[x] == 0 && w[x] > 0.0f) ca.mergeTrace(x, y);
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
            for (int k = 0; k < n; k += 4) {
                const Residue4 d{_mm_load_pd(resDown + k), _mm_load_pd(resDown + k + 2)};
                const Residue4 u{_mm_load_pd(resUp + k), _mm_load_pd(resUp + k + 2)};
                residue += quadResidue(d, u);
            }
        }

        if (dirt && canPush) {
            for (int k = 0; k < n; ++k)
                if (moveUp[k] > 0.0f) addUpwardDirtFlow(dirt, CS * (y % CS) + (bs + k) % CS, moveUp[k]);
        }
        raise(ca.chunkFlow[static_cast<std::size_t>(c)], flowMax);
        bs = be;
    }
    ca.roundingResidue += residue;
}

}  // namespace

void WaterCA::cellRow(int y, int x0, int x1) {
    if (y % CS != 0 && (y + 1) % CS != 0 && y + 1 < gridHeight)
        cellRowInner(y, x0, x1);
    else
        cellRowEdge(y, x0, x1);
}

void WaterCA::cellRowInner(int y, int x0, int x1) { settleRow<false>(*this, y, x0, x1); }

void WaterCA::cellRowEdge(int y, int x0, int x1) { settleRow<true>(*this, y, x0, x1); }

void WaterCA::mergeTrace(int x, int y) {
    // Below first, then left, right, above.
    static constexpr int dx[4] = {0, -1, 1, 0};
    static constexpr int dy[4] = {1, 0, 0, -1};
    static constexpr int side[4] = {Bottom, Left, Right, Top};
    static constexpr int facing[4] = {Top, Right, Left, Bottom};

    const std::size_t i = cellIndex(x, y);
    const float w = water[i];
    for (int k = 0; k < 4; ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        if (!insideGrid(nx, ny)) continue;
        const int nc = chunkOf(nx, ny);
        if (!chunkActive[static_cast<std::size_t>(nc)]) continue;
        const std::size_t j = cellIndex(nx, ny);
        if (solid[j] != 0 || !(water[j] > water::WetLevel)) continue;

        const float a0 = newWater[i], b0 = newWater[j];
        const float a1 = a0 - w, b1 = b0 + w;
        newWater[i] = a1;
        newWater[j] = b1;
        roundingResidue += water::moveResidue(a0, a1, b0, b1, w);
        const int c = chunkOf(x, y);
        raise(chunkFlow[static_cast<std::size_t>(c)], w);
        if (nc != c) {
            raise(chunkFlow[static_cast<std::size_t>(nc)], w);
            chunkDrift[static_cast<std::size_t>(c) * 4 + side[k]] += w;
            chunkDrift[static_cast<std::size_t>(nc) * 4 + facing[k]] -= w;
        }
        break;
    }
    wet[i] = newWater[i] > water::WetLevel ? 1 : 0;
}
