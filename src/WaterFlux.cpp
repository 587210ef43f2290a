// Horizontal flux: the flow pass over every row of the active runs and the
// border probe that keeps a chunk awake while it would spill into a sleeping one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "WaterCA.h"
#include "WaterTunables.h"
#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"
#include "kestle/PairedLanes.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float Wet = water::WetLevel;
constexpr float MaxCond = water::MaxConductance;
// Runs up to this many cells get their next row prefetched.
constexpr int ShortRun = 256;
// Rows of the dirt flow planes asked for ahead of the sweep.
constexpr int PlanesAhead = 1;

// The tuning values, copied once per call so that stores into float rows do not
// force the compiler to reload them.
struct Tuning {
    float visc = tuneVisc;
    float momentum = tuneMomentum;
    float deadBand = tuneDeadBand;
};

inline float dampAndClamp(float f, float a, float cap) {
    f = f > 0.01f ? 0.75f * f : f;
    return std::min(std::max(f, 0.0f), std::min(a, cap));
}

// The one-cell rules. The lane forms below repeat them operation for operation,
// in the same order, so both give the same bits.
inline float downMove(float a, float b, bool open, bool belowActive, bool conf, float cap) {
    const float f = dampAndClamp(water::stableAmount(a + b) - b, a, cap);
    const float move = ((a >= Wet) & open & belowActive) ? f : 0.0f;
    // Confined water splits evenly with the cell below.
    const bool split = conf & open & belowActive & (b >= Wet);
    return split ? dampAndClamp((b + a + 0.02f) / 2.0f - b, a, cap) : move;
}

inline float tentativeFlux(float di, float dj, float hi, float hj, float ci, float cj, float pl, float p, float pr,
                           const Tuning& t) {
    const float wi = di >= Wet ? 1.0f : 0.0f;
    const float wj = dj >= Wet ? 1.0f : 0.0f;
    const float g = std::min(di >= Wet ? ci : MaxCond, dj >= Wet ? cj : MaxCond);
    const float dh = wi * hi - wj * hj;
    const float drive = dh - std::min(std::max(dh, -t.deadBand), t.deadBand);
    return t.visc * (pr + pl - 2.0f * p) + g * drive + 0.2f * (di - dj) + t.momentum * p;
}

inline float limited(float a, float b, float downA, float downB, bool open, float tentative) {
    const float hi = a >= Wet ? (a - downA) * 0.5f : 0.0f;
    const float lo = b >= Wet ? -(b - downB) * 0.5f : 0.0f;
    const float f = std::min(hi, std::max(lo, tentative));
    return open & ((a >= Wet) | (b >= Wet)) ? f : 0.0f;
}

// True when the 16 values from v (and v[16] when withNext) are all +0: a block without any water.
inline bool allZero16(const float* v, bool withNext) {
    __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 4))),
                               _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 8)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 12))));
    if (withNext) any = _mm_or_si128(any, _mm_castps_si128(_mm_load_ss(v + 16)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xffff;
}

// Four lanes at a time. Each lane does exactly the single-precision operations
// of the one-cell rules above, so the 16-wide forms agree with them to the bit.
namespace lanes {

using V = __m128;

inline V ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, V v) { _mm_storeu_ps(p, v); }
inline V splat(float v) { return _mm_set1_ps(v); }
inline V zero() { return _mm_setzero_ps(); }
// m ? a : b per lane.
inline V select(V m, V a, V b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
// std::min(a, b) and std::max(a, b), operand order included.
inline V minOf(V a, V b) { return _mm_min_ps(b, a); }
inline V maxOf(V a, V b) { return _mm_max_ps(b, a); }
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
// Lanes whose bytes in s and in s + 1 are both set: edges between two confined cells.
inline V pairMask(const std::uint8_t* s) {
    return _mm_xor_ps(_mm_or_ps(openMask(s), openMask(s + 1)), _mm_castsi128_ps(_mm_set1_epi32(-1)));
}
// The lanes of the four bits of b.
inline V lanesOf(unsigned b) {
    const __m128i bit = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(static_cast<int>(b)), bit), bit));
}
inline unsigned bitsOf(V mask) { return static_cast<unsigned>(_mm_movemask_ps(mask)); }
// Bits of the 16 bytes from s that are 0.
inline unsigned zeroBits16(const std::uint8_t* s) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}
// {first, v0, v1, v2}
inline V shiftIn(V v, float first) {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(first));
}
// {prev3, v0, v1, v2}
inline V follow(V prev, V v) {
    const V t = _mm_shuffle_ps(prev, v, _MM_SHUFFLE(1, 0, 3, 3));
    return _mm_shuffle_ps(t, v, _MM_SHUFFLE(2, 1, 2, 0));
}
// {v1, v2, v3, 0}
inline V shiftOut(V v) { return _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)); }

inline V dampAndClamp(V f, V a, V cap) {
    f = select(_mm_cmpgt_ps(f, splat(0.01f)), _mm_mul_ps(splat(0.75f), f), f);
    return minOf(maxOf(f, zero()), minOf(a, cap));
}

// Which branches of the stable amount the lanes may take: any, or all the same one.
enum class Rest { Any, Compressed, Deep };

template <Rest R = Rest::Any>
inline V stableAmount(V t) {
    const V mid = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(splat(0.02f), t), splat(1.0f)), splat(water::StableScale));
    const V deep = _mm_mul_ps(_mm_add_ps(t, splat(0.02f)), splat(0.5f));
    if constexpr (R == Rest::Compressed) return mid;
    if constexpr (R == Rest::Deep) return deep;
    const V one = splat(1.0f);
    return select(_mm_cmple_ps(t, one), one, select(_mm_cmplt_ps(t, splat(2.02f)), mid, deep));
}

// The downward move of a over b before the conditions that cancel it.
template <Rest R = Rest::Any>
inline V fall(V a, V b, V cap) {
    return dampAndClamp(_mm_sub_ps(stableAmount<R>(_mm_add_ps(a, b)), b), a, cap);
}

// Confined water splits evenly with the cell below.
inline V split(V a, V b, V cap) {
    const V even = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(b, a), splat(0.02f)), splat(0.5f)), b);
    return dampAndClamp(even, a, cap);
}

struct TuningLanes {
    explicit TuningLanes(const Tuning& t)
        : visc(splat(t.visc)), momentum(splat(t.momentum)), band(splat(t.deadBand)),
          negBand(_mm_xor_ps(band, splat(-0.0f))) {}
    V visc, momentum, band, negBand;
};

// Four edges with left cells di and right cells dj (wet masks mi, mj); p0 their last
// fluxes, pl and pr those of the edges left and right of them. AllWet: every cell of
// both sides is wet, so the masks drop out.
template <bool AllWet>
inline V tentative(V di, V dj, V mi, V mj, V hi, V hj, V ci, V cj, V pl, V p0, V pr, const TuningLanes& t) {
    V g, dh;
    if constexpr (AllWet) {
        g = minOf(ci, cj);
        dh = _mm_sub_ps(hi, hj);
    } else {
        const V maxCond = splat(MaxCond);
        const V one = splat(1.0f);
        g = minOf(select(mi, ci, maxCond), select(mj, cj, maxCond));
        dh = _mm_sub_ps(_mm_mul_ps(_mm_and_ps(mi, one), hi), _mm_mul_ps(_mm_and_ps(mj, one), hj));
    }
    const V drive = _mm_sub_ps(dh, minOf(maxOf(dh, t.negBand), t.band));
    const V visc = _mm_mul_ps(t.visc, _mm_sub_ps(_mm_add_ps(pr, pl), _mm_mul_ps(splat(2.0f), p0)));
    V f = _mm_add_ps(visc, _mm_mul_ps(g, drive));
    f = _mm_add_ps(f, _mm_mul_ps(splat(0.2f), _mm_sub_ps(di, dj)));
    return _mm_add_ps(f, _mm_mul_ps(t.momentum, p0));
}

// The limit of four edges; open: lanes whose two cells are open. AllWet: every cell wet
// and open.
template <bool AllWet>
inline V limit(V a, V b, V ma, V mb, V open, V downA, V downB, V tent) {
    const V half = splat(0.5f);
    const V keepA = _mm_mul_ps(_mm_sub_ps(a, downA), half);
    const V keepB = _mm_mul_ps(_mm_xor_ps(_mm_sub_ps(b, downB), splat(-0.0f)), half);
    if constexpr (AllWet) return minOf(keepA, maxOf(keepB, tent));
    const V f = minOf(_mm_and_ps(ma, keepA), maxOf(_mm_and_ps(mb, keepB), tent));
    return _mm_and_ps(_mm_and_ps(open, _mm_or_ps(ma, mb)), f);
}

// Edges o..o+3 of a span whose left cells start at d; pl is the last flux left of each edge.
inline V tentativeAt(const float* d, const float* h, const float* c, const float* p, V pl, const TuningLanes& t,
                     int o) {
    const V wet = splat(Wet);
    const V di = ld(d + o), dj = ld(d + o + 1);
    return tentative<false>(di, dj, _mm_cmpge_ps(di, wet), _mm_cmpge_ps(dj, wet), ld(h + o), ld(h + o + 1), ld(c + o),
                            ld(c + o + 1), pl, ld(p + o), ld(p + o + 1), t);
}

inline V limitAt(const float* d, const float* down, const std::uint8_t* s, const float* tent, int o) {
    const V wet = splat(Wet);
    const V a = ld(d + o), b = ld(d + o + 1);
    return limit<false>(a, b, _mm_cmpge_ps(a, wet), _mm_cmpge_ps(b, wet), openMask(s + o, s + o + 1), ld(down + o),
                        ld(down + o + 1), ld(tent + o));
}

// Step 7 for four cells whose left and right edges carry lv and rv: the new water in
// double precision, rounded into nw, the rounding into res. Returns the bits of the
// cells that received water and are wet now.
inline unsigned moveFour(float* nw, V lv, V rv, __m128d& resLo, __m128d& resHi) {
    const V moved = _mm_or_ps(_mm_cmpneq_ps(lv, zero()), _mm_cmpneq_ps(rv, zero()));
    const unsigned movedBits = bitsOf(moved);
    if (!movedBits) return 0;
    const V old = ld(nw);
    const __m128d vLo = _mm_add_pd(_mm_sub_pd(_mm_cvtps_pd(lv), _mm_cvtps_pd(rv)), _mm_cvtps_pd(old));
    const __m128d vHi = _mm_add_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(lv, lv)), _mm_cvtps_pd(_mm_movehl_ps(rv, rv))),
                                   _mm_cvtps_pd(_mm_movehl_ps(old, old)));
    const V storedLo = _mm_cvtpd_ps(vLo);
    const V storedHi = _mm_cvtpd_ps(vHi);
    V stored = _mm_movelh_ps(storedLo, storedHi);
    // Only moved cells change.
    if (movedBits != 0xFu) stored = select(moved, stored, old);
    st(nw, stored);
    // Unmoved lanes round back to what they held and add nothing.
    resLo = _mm_add_pd(resLo, _mm_sub_pd(vLo, _mm_cvtps_pd(storedLo)));
    resHi = _mm_add_pd(resHi, _mm_sub_pd(vHi, _mm_cvtps_pd(storedHi)));
    return bitsOf(_mm_and_ps(moved, _mm_cmpgt_ps(stored, splat(Wet))));
}

// Sets the wet flag of the 16 cells from wt whose bit is set; the line is written only when it changes.
inline void markWet16(std::uint8_t* wt, unsigned bits) {
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt));
    bits &= ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(old, _mm_set1_epi8(1))));
    if (!bits) return;
    __m128i spread = _mm_cvtsi32_si128(static_cast<int>(bits));
    spread = _mm_unpacklo_epi16(_mm_unpacklo_epi8(spread, spread), _mm_unpacklo_epi8(spread, spread));
    spread = _mm_shuffle_epi32(spread, _MM_SHUFFLE(1, 1, 0, 0));  // bits 0-7 in bytes 0-7, bits 8-15 in 8-15
    const __m128i bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    const __m128i on = _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(wt), _mm_or_si128(_mm_andnot_si128(on, old), _mm_and_si128(on, _mm_set1_epi8(1))));
}

}  // namespace lanes

// N = 16 or 15 neighbouring edges from the edge whose left cell is d[0]; pl0 is
// the last flux left of d[0]. N = 15 reads nothing beyond cell 15.
template <int N>
inline void fluxSpan(const float* d, const float* h, const float* c, const float* p, float pl0, float* out,
                     const Tuning& tuning) {
    static_assert(N == 16 || N == 15);
    using namespace lanes;
    const lanes::TuningLanes t(tuning);
    st(out, tentativeAt(d, h, c, p, shiftIn(ld(p), pl0), t, 0));
    st(out + 4, tentativeAt(d, h, c, p, ld(p + 3), t, 4));
    st(out + 8, tentativeAt(d, h, c, p, ld(p + 7), t, 8));
    if constexpr (N == 16)
        st(out + 12, tentativeAt(d, h, c, p, ld(p + 11), t, 12));
    else
        st(out + 11, tentativeAt(d, h, c, p, ld(p + 10), t, 11));  // edges 11..14, 11 twice
}

template <int N>
inline void limitSpan(const float* d, const float* down, const std::uint8_t* s, const float* tentative,
                      float* out) {
    static_assert(N == 16 || N == 15);
    if (allZero16(d, N == 16)) {
        std::fill(out, out + N, 0.0f);
        return;
    }
    using namespace lanes;
    st(out, limitAt(d, down, s, tentative, 0));
    st(out + 4, limitAt(d, down, s, tentative, 4));
    st(out + 8, limitAt(d, down, s, tentative, 8));
    const int o = N == 16 ? 12 : 11;
    st(out + o, limitAt(d, down, s, tentative, o));
}

// Downward moves of the 16 cells from a over the cells from b; active: bits of the
// lanes over an active chunk.
[[gnu::always_inline]] inline void downBlock(const float* a, const float* b, const std::uint8_t* s,
                                             const std::uint8_t* sb, const std::uint8_t* conf, unsigned active,
                                             float moveCap, float* out) {
    using namespace lanes;
    const V wet = splat(Wet);
    const V cap = splat(moveCap);
    const V ones = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const unsigned open = zeroBits16(s) & zeroBits16(sb) & active;
    const unsigned splits = ~zeroBits16(conf) & open;
    V av[4], bv[4];
    V allWet = ones;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        av[g] = ld(a + 4 * g);
        allWet = _mm_and_ps(allWet, _mm_cmpge_ps(av[g], wet));
    }
    if (bitsOf(allWet) == 0xFu && open == 0xFFFFu && !splits) {
        // Every cell falls; when all pairs take the same branch of the stable amount, only that one.
        V deep = ones, compressed = ones;
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) {
            bv[g] = ld(b + 4 * g);
            const V t = _mm_add_ps(av[g], bv[g]);
            deep = _mm_and_ps(deep, _mm_cmpge_ps(t, splat(2.02f)));
            compressed = _mm_and_ps(compressed, _mm_and_ps(_mm_cmpgt_ps(t, splat(1.0f)), _mm_cmplt_ps(t, splat(2.02f))));
        }
        if (bitsOf(deep) == 0xFu) {
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) st(out + 4 * g, fall<Rest::Deep>(av[g], bv[g], cap));
        } else if (bitsOf(compressed) == 0xFu) {
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) st(out + 4 * g, fall<Rest::Compressed>(av[g], bv[g], cap));
        } else {
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) st(out + 4 * g, fall(av[g], bv[g], cap));
        }
        return;
    }
    unsigned wetBits = 0;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) wetBits |= bitsOf(_mm_cmpge_ps(av[g], wet)) << (4 * g);
    const unsigned falls = wetBits & open;
    if (!falls && !splits) {
        // Nothing can move: dry, walled in or over a sleeping chunk.
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) st(out + 4 * g, zero());
        return;
    }
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        bv[g] = ld(b + 4 * g);
        V move = _mm_and_ps(lanesOf((falls >> (4 * g)) & 0xFu), fall(av[g], bv[g], cap));
        if (const unsigned sp = (splits >> (4 * g)) & 0xFu) {
            const V m = _mm_and_ps(lanesOf(sp), _mm_cmpge_ps(bv[g], wet));
            move = select(m, split(av[g], bv[g], cap), move);
        }
        st(out + 4 * g, move);
    }
}

// One row of an active run as steps 4 to 8 see it; pointers are indexed by column.
struct RunRow {
    const float* d;              // water
    const float* h;              // head
    const float* c;              // conductance
    const float* down;           // downward moves
    const std::uint8_t* s;       // solidity
    const std::uint8_t* conf;    // confined flags; null when the row holds no confined cell
    float* p;                    // flux: last tick's, overwritten block by block
    float* nw;                   // next water
    std::uint8_t* wt;            // wet flags
    float* flowOf;               // chunkFlow of the chunk row
    float* driftOf;              // chunkDrift of the chunk row
    lanes::TuningLanes t;
    lanes::V keepLess;           // momentum lost between two confined cells
    float pOld;                  // last tick's flux of the edge left of the block
    lanes::V left;               // lane 3: the new flux of the edge left of the block
    float pNext;                 // at a stripe's right edge: the last tick's flux of the edge beyond it
    __m128d resLo, resHi;        // rounding of the moves
};

// Offset of the group g of four edges of a block; a closing block's last group starts one
// edge early, so that it ends at the run's last edge.
template <int Cells, bool Closing>
constexpr int groupAt(int g) {
    return Closing && g == Cells / 4 - 1 ? 4 * g - 1 : 4 * g;
}

// Steps 4 to 6 for the edges of the block at xs into f (stored by the caller: the
// tentative fluxes read the last tick's). Fast: every cell touching the edges is wet and open.
// AtSeam: the block's last edge is a stripe edge, whose right neighbour's last flux the
// stripe beside may have overwritten; it comes from row.pNext.
template <int Cells, bool Closing, bool Fast, bool AtSeam>
[[gnu::always_inline]] inline void blockFluxes(const RunRow& row, int xs, lanes::V* f) {
    using namespace lanes;
    constexpr int G = Cells / 4;
    const float* d = row.d + xs;
    const float* h = row.h + xs;
    const float* c = row.c + xs;
    const float* p = row.p + xs;
    const V wet = splat(Wet);
    const float* down = row.down + xs;
    const std::uint8_t* s = row.s + xs;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        const int o = groupAt<Cells, Closing>(g);
        const V di = ld(d + o), dj = ld(d + o + 1);
        const V p0 = ld(p + o);
        // The edge left of the block has its new flux already.
        const V pl = o == 0 ? shiftIn(p0, row.pOld) : ld(p + o - 1);
        const V ma = _mm_cmpge_ps(di, wet), mb = _mm_cmpge_ps(dj, wet);
        V pr;
        if (AtSeam && g == G - 1) {
            // {p0[1], p0[2], p0[3], next}: nothing read beyond the stripe's own cells.
            const V t = _mm_shuffle_ps(p0, splat(row.pNext), _MM_SHUFFLE(0, 0, 3, 3));  // {p0[3], p0[3], next, next}
            pr = _mm_shuffle_ps(p0, t, _MM_SHUFFLE(2, 0, 2, 1));
        } else {
            pr = ld(p + o + 1);
        }
        V tent = tentative<Fast>(di, dj, ma, mb, ld(h + o), ld(h + o + 1), ld(c + o), ld(c + o + 1), pl, p0, pr, row.t);
        // Between two confined cells only the confined share of the last flux carries over.
        if (row.conf) tent = select(pairMask(row.conf + xs + o), _mm_sub_ps(tent, _mm_mul_ps(row.keepLess, p0)), tent);
        const V open = Fast ? zero() : openMask(s + o, s + o + 1);
        f[g] = limit<Fast>(di, dj, ma, mb, open, ld(down + o), ld(down + o + 1), tent);
    }
}

// Step 7 for the 16 cells of a block whose right edges all carry water: every cell moves.
// The double values of the right edges serve as the left edges of the next cells.
inline unsigned moveAll16(float* nw, const lanes::V* f, lanes::V left, __m128d& resLo, __m128d& resHi) {
    using namespace lanes;
    __m128d prevHi = _mm_cvtps_pd(_mm_movehl_ps(left, left));  // lane 1: the edge left of the block
    unsigned wetNow = 0;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        const __m128d rLo = _mm_cvtps_pd(f[g]);
        const __m128d rHi = _mm_cvtps_pd(_mm_movehl_ps(f[g], f[g]));
        const __m128d lLo = _mm_shuffle_pd(prevHi, rLo, 1);
        const __m128d lHi = _mm_shuffle_pd(rLo, rHi, 1);
        prevHi = rHi;
        const V old = ld(nw + 4 * g);
        const __m128d vLo = _mm_add_pd(_mm_sub_pd(lLo, rLo), _mm_cvtps_pd(old));
        const __m128d vHi = _mm_add_pd(_mm_sub_pd(lHi, rHi), _mm_cvtps_pd(_mm_movehl_ps(old, old)));
        const V storedLo = _mm_cvtpd_ps(vLo);
        const V storedHi = _mm_cvtpd_ps(vHi);
        const V stored = _mm_movelh_ps(storedLo, storedHi);
        st(nw + 4 * g, stored);
        resLo = _mm_add_pd(resLo, _mm_sub_pd(vLo, _mm_cvtps_pd(storedLo)));
        resHi = _mm_add_pd(resHi, _mm_sub_pd(vHi, _mm_cvtps_pd(storedHi)));
        wetNow |= bitsOf(_mm_cmpgt_ps(stored, splat(Wet))) << (4 * g);
    }
    return wetNow;
}

// Steps 4 to 8 for the block of Cells cells at xs. Closing: the block ends the run, so
// it has one edge less, and the flux across its right end is 0. AtSeam: the block ends
// the stripe's part of the run; the stripe to the right books the flux across its end
// for its own chunk.
template <int Cells, bool Closing, bool AtSeam = false>
[[gnu::always_inline]] inline void flowBlock(RunRow& row, int xs) {
    static_assert(Cells == 16 || (Cells == 8 && Closing));
    static_assert(!(Closing && AtSeam));
    using namespace lanes;
    constexpr int G = Cells / 4;
    const float* d = row.d + xs;
    const std::uint8_t* s = row.s + xs;
    float* p = row.p + xs;
    float* nw = row.nw + xs;

    // Wet and open cells among those touching the block's edges (one more unless closing).
    V anyWet = zero(), allWet = _mm_castsi128_ps(_mm_set1_epi32(-1));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
        const V m = _mm_cmpge_ps(ld(d + 4 * g), splat(Wet));
        anyWet = _mm_or_ps(anyWet, m);
        allWet = _mm_and_ps(allWet, m);
    }
    bool wetAny = bitsOf(anyWet) != 0, wetAll = bitsOf(allWet) == 0xFu;
    bool openAll = true;
    float pOldNext = 0.0f;  // the last tick's flux of the block's last edge, before it is overwritten
    if constexpr (Cells == 16) {
        openAll = zeroBits16(s) == 0xFFFFu;
    } else {
        for (int i = 0; i < Cells; ++i) openAll &= s[i] == 0;
    }
    if constexpr (!Closing) {
        const bool nextWet = d[Cells] >= Wet;
        wetAny |= nextWet;
        wetAll &= nextWet;
        openAll &= s[Cells] == 0;
        pOldNext = p[Cells - 1];
    }

    if (!wetAny) {
        // No wet cell on either side of any edge: nothing flows, and only water coming in
        // from the left moves; the largest flux and the border flux are 0.
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) st(p + groupAt<Cells, Closing>(g), zero());
        if (moveFour(nw, follow(row.left, zero()), zero(), row.resLo, row.resHi)) row.wt[xs] = 1;
        row.pOld = pOldNext;
        row.left = zero();
        return;
    }

    V f[G];
    if (wetAll && openAll)
        blockFluxes<Cells, Closing, true, AtSeam>(row, xs, f);
    else
        blockFluxes<Cells, Closing, false, AtSeam>(row, xs, f);
    row.pOld = pOldNext;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) st(p + groupAt<Cells, Closing>(g), f[g]);

    // 7. Move the water; the left edge of the first group is the last of the block before.
    unsigned wetNow = 0;
    V allMoved = _mm_castsi128_ps(_mm_set1_epi32(-1));
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) allMoved = _mm_and_ps(allMoved, _mm_cmpneq_ps(f[g], zero()));
    if (!Closing && bitsOf(allMoved) == 0xFu) {
        wetNow = moveAll16(nw, f, row.left, row.resLo, row.resHi);
    } else {
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g) {
            const bool shifted = Closing && g == G - 1;
            const V lv = shifted ? f[g] : follow(g ? f[g - 1] : row.left, f[g]);
            const V rv = shifted ? shiftOut(f[g]) : f[g];
            wetNow |= moveFour(nw + 4 * g, lv, rv, row.resLo, row.resHi) << (4 * g);
        }
    }
    if constexpr (Cells == 16) {
        markWet16(row.wt + xs, wetNow);
    } else {
        for (; wetNow; wetNow &= wetNow - 1) row.wt[xs + __builtin_ctz(wetNow)] = 1;
    }

    // 8. Statistics: the largest flux inside the block, then the flux across its right border.
    float* flow = row.flowOf + xs / CS;
    float largest = 0.0f;
    if constexpr (Cells == 16) {
        const V magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        V m = _mm_and_ps(f[0], magnitude);
        m = _mm_max_ps(m, _mm_and_ps(f[1], magnitude));
        m = _mm_max_ps(m, _mm_and_ps(f[2], magnitude));
        m = _mm_max_ps(m, _mm_and_ps(Closing ? f[3] : follow(f[2], f[3]), magnitude));  // edges 11..14
        m = _mm_max_ps(m, _mm_movehl_ps(m, m));
        m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
        largest = _mm_cvtss_f32(m);
    } else {
        for (int x = 0; x < Cells - 1; ++x) largest = std::max(largest, std::fabs(p[x]));
    }
    *flow = std::max(*flow, largest);
    if constexpr (!Closing) {
        const float border = p[Cells - 1];
        if (border != 0.0f) {
            const float magnitude = std::fabs(border);
            flow[0] = std::max(flow[0], magnitude);
            float* drift = row.driftOf + 4 * (xs / CS);
            drift[3] += border;
            if constexpr (!AtSeam) {
                flow[1] = std::max(flow[1], magnitude);
                drift[4 + 2] -= border;
            }
        }
        row.left = f[G - 1];
    }
}

#define FNR_SIXTEEN_LANES "WaterFluxWide.inc"
#include "kestle/SixteenLanes.inc"

}  // namespace

float WaterCA::downwardMove(int x, int y, bool edge) const {
    if (y + 1 >= gridHeight) return 0.0f;
    const std::size_t i = cellIndex(x, y);
    const std::size_t ib = i + static_cast<std::size_t>(gridStride);
    const bool belowActive = !edge || chunkActive[static_cast<std::size_t>(chunkOf(x, y + 1))];
    return downMove(water[i], water[ib], (solid[i] | solid[ib]) == 0, belowActive, confined[i] != 0, moveCap);
}

void WaterCA::downwardMove16(int x, int y, bool edge, float* out) const {
    if (y + 1 >= gridHeight) {
        std::fill(out, out + 16, 0.0f);
        return;
    }
    const std::size_t i = cellIndex(x, y);
    const std::size_t W = static_cast<std::size_t>(gridStride);
    if (rowLanes == 16) {
        (withAvx512() ? wide::downRow : paired::downRow)(*this, y, x, x + 16, out, edge);
        return;
    }
    downBlock(&water[i], &water[i + W], &solid[i], &solid[i + W], &confined[i], edge ? belowActiveBits(x, y) : 0xFFFFu,
              moveCap, out);
}

unsigned WaterCA::belowActiveBits(int x, int y) const {
    // The 16 cells touch two chunks at most.
    const int first = CS - x % CS;  // lanes in the chunk of x
    const std::size_t c = static_cast<std::size_t>(chunkOf(x, y + 1));
    return (chunkActive[c] ? (1u << first) - 1 : 0u) |
           (first < CS && chunkActive[c + 1] ? (0xFFFFu << first) & 0xFFFFu : 0u);
}

// The lines the head part of the next row will want first, a block ahead of its
// turn: a stripe's row piece starts on a new page, where the hardware's
// look-ahead starts again from nothing.
void WaterCA::askNextHeadRow(std::size_t i, int y, int x) const {
    if (y + 2 >= gridHeight) return;
    const std::size_t W = static_cast<std::size_t>(gridStride);
    const std::size_t j = i + W + static_cast<std::size_t>(x);
    __builtin_prefetch(&water[j + W]);
    __builtin_prefetch(&stackBelow[j]);
    __builtin_prefetch(&excessHead[j]);
    __builtin_prefetch(&downFlow[j], 1);
    __builtin_prefetch(&flux[j], 1);
    if ((x & 63) == 0) {
        __builtin_prefetch(&solid[j + W]);
        __builtin_prefetch(&confined[j], 1);
    }
}

void WaterCA::flowRowInner(int y, int x0, int x1, float* out) {
    const std::size_t i = cellIndex(0, y);
    const std::size_t W = static_cast<std::size_t>(gridStride);
    int x = x0;
    if (rowLanes == 16) x = (withAvx512() ? wide::downRow : paired::downRow)(*this, y, x0, x1, out + x0, false);
    for (; x + 16 <= x1; x += 16) {
        askNextHeadRow(i, y, x);
        downBlock(&water[i + x], &water[i + W + x], &solid[i + x], &solid[i + W + x], &confined[i + x], 0xFFFFu, moveCap,
                  out + x);
    }
    for (; x < x1; ++x) out[x] = downwardMove(x, y, false);
}

void WaterCA::flowRowEdge(int y, int x0, int x1, float* out) {
    if (y + 1 >= gridHeight) {
        std::fill(out + x0, out + x1, 0.0f);
        return;
    }
    const std::size_t i = cellIndex(0, y);
    const std::size_t W = static_cast<std::size_t>(gridStride);
    int x = x0;
    if (rowLanes == 16) x = (withAvx512() ? wide::downRow : paired::downRow)(*this, y, x0, x1, out + x0, true);
    for (; x + 16 <= x1; x += 16) {
        askNextHeadRow(i, y, x);
        downBlock(&water[i + x], &water[i + W + x], &solid[i + x], &solid[i + W + x], &confined[i + x],
                  belowActiveBits(x, y), moveCap, out + x);
    }
    for (; x < x1; ++x) out[x] = downwardMove(x, y, true);
}

void WaterCA::flowRow(int y, int x0, int x1, float* out) {
    if (y + 1 < gridHeight && (y + 1) % CS != 0)
        flowRowInner(y, x0, x1, out);
    else
        flowRowEdge(y, x0, x1, out);
}

float WaterCA::edgeFlux(int x, int y) const {
    const std::size_t i = cellIndex(x, y);
    const float* p = &flux[i];
    const float pl = x > 0 ? p[-1] : 0.0f;
    const Tuning t;
    return tentativeFlux(water[i], water[i + 1], headRow[static_cast<std::size_t>(x)],
                         headRow[static_cast<std::size_t>(x) + 1], condRow[static_cast<std::size_t>(x)],
                         condRow[static_cast<std::size_t>(x) + 1], pl, p[0], p[1], t);
}

void WaterCA::edgeFlux16(int x, int y, float* out) const {
    const std::size_t i = cellIndex(x, y);
    const float* p = &flux[i];
    const Tuning t;
    if (rowLanes == 16) {
        const auto span = withAvx512() ? wide::fluxSpan : paired::fluxSpan;
        span(16, &water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
             x > 0 ? p[-1] : 0.0f, out, t);
        return;
    }
    fluxSpan<16>(&water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
                 x > 0 ? p[-1] : 0.0f, out, t);
}

void WaterCA::edgeFlux15(int x, int y, float* out) const {
    const std::size_t i = cellIndex(x, y);
    const float* p = &flux[i];
    const Tuning t;
    if (rowLanes == 16) {
        const auto span = withAvx512() ? wide::fluxSpan : paired::fluxSpan;
        span(15, &water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
             x > 0 ? p[-1] : 0.0f, out, t);
        return;
    }
    fluxSpan<15>(&water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
                 x > 0 ? p[-1] : 0.0f, out, t);
}

float WaterCA::limitFlux(int x, int y, float tentative) const {
    const std::size_t i = cellIndex(x, y);
    return limited(water[i], water[i + 1], downFlow[i], downFlow[i + 1], (solid[i] | solid[i + 1]) == 0, tentative);
}

void WaterCA::limitFlux16(int x, int y, const float* tentative, float* out) const {
    const std::size_t i = cellIndex(x, y);
    if (rowLanes == 16) {
        (withAvx512() ? wide::limitSpan : paired::limitSpan)(16, &water[i], &downFlow[i], &solid[i], tentative, out);
        return;
    }
    limitSpan<16>(&water[i], &downFlow[i], &solid[i], tentative, out);
}

void WaterCA::limitFlux15(int x, int y, const float* tentative, float* out) const {
    const std::size_t i = cellIndex(x, y);
    if (rowLanes == 16) {
        (withAvx512() ? wide::limitSpan : paired::limitSpan)(15, &water[i], &downFlow[i], &solid[i], tentative, out);
        return;
    }
    limitSpan<15>(&water[i], &downFlow[i], &solid[i], tentative, out);
}

void WaterCA::flow() { flowPass(); }

void WaterCA::flowPass() {
    stripes.resetMarks();
    stripes.prepareFlow(gridWidth, gridHeight);
    water::runStripes(tickWorkers, stripes,
                      [this](water::Stripe& stripe, std::size_t k) { flowStripe(stripe, stripes.sides(k)); });
    addChunkResidues();
}

std::int64_t WaterCA::horizontalPass() {
    stripes.resetMarks();
    stripes.prepareFlow(gridWidth, gridHeight);
    std::int64_t stackNs = 0;
    // The border probe reads only its own chunks and sleeping ones beside them, and
    // writes its own chunks' slots of sleeping sides, which the flow pass leaves alone.
    water::runStripes(tickWorkers, stripes, [&](water::Stripe& stripe, std::size_t k) {
        const auto t0 = std::chrono::steady_clock::now();
        stackStripe(stripe);
        if (k == 0)
            stackNs = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
        flowStripe(stripe, stripes.sides(k));
        for (const water::StripeRun& run : stripe.runs) probeRun(run.cy, run.x0, run.x1);
        flowPace.note(k, static_cast<double>(stripe.chunks), water::nsSince(t0));
    });
    addChunkResidues();
    return stackNs;
}

// Alone, a stripe runs the head and the flux part of each row in turn. Beside
// others, its head part runs FlowLead chunk rows ahead, H(g0), H(g1), H(g2), F(g0),
// H(g3), F(g1), ..., so that a neighbour held up now and then (its core lent out,
// its memory slower) does not hold this stripe up at once; the flux part of a chunk
// row whose runs go on across a seam waits until the stripe beside has finished the
// head part of that chunk row; its seam records then hold all the flux part reads
// of the other side. No wait can close a circle: the flux part of chunk row c waits
// only for the head part of c, which a neighbour reaches after nothing but its flux
// parts of earlier chunk rows (whose waits were met when this stripe finished their
// head parts) and the row marks of the relaxation, which wait within the head part
// of one row, left to right and back, as alone.
void WaterCA::flowStripe(water::Stripe& stripe, const water::StripeSides& sides) {
    const std::vector<water::StripeRun>& runs = stripe.runs;
    const bool alone = !sides.left && !sides.right;
    auto groupEnd = [&](std::size_t begin) {
        std::size_t end = begin;
        while (end < runs.size() && runs[end].cy == runs[begin].cy) ++end;
        return end;
    };
    // Rows of short runs are prefetched two rows ahead: the hardware does not foresee
    // rows a grid width apart, and the steps of a row would wait for them one by one.
    auto prefetch = [&](std::size_t begin, std::size_t end, int y, int yEnd) {
        if (y >= yEnd) return;
        for (std::size_t k = begin; k < end; ++k)
            if (runs[k].x1 - runs[k].x0 <= ShortRun) prefetchFlowRow(y, runs[k].x0, runs[k].x1);
    };
    const std::size_t stride = stripe.flowStride;
    auto headRows = [&](std::size_t begin, std::size_t end, int slot) {
        const int cy = runs[begin].cy;
        const int y0 = CS * cy;
        const int yEnd = std::min(y0 + CS, gridHeight);
        prefetch(begin, end, y0, yEnd);
        prefetch(begin, end, y0 + 1, yEnd);
        for (int y = y0; y < yEnd; ++y) {
            stripe.reachRow(y);
            prefetch(begin, end, y + 2, yEnd);
            if (alone) {
                for (std::size_t k = begin; k < end; ++k) {
                    headRunRow(stripe, sides, runs[k], y, headRow.data(), condRow.data());
                    fluxRunRow(sides, runs[k], y, headRow.data(), condRow.data(), !stripe.confinedList.empty());
                }
                continue;
            }
            const std::size_t at = (static_cast<std::size_t>(slot) * CS + static_cast<std::size_t>(y - y0)) * stride;
            for (std::size_t k = begin; k < end; ++k) {
                headRunRow(stripe, sides, runs[k], y, &stripe.headBuf[at], &stripe.condBuf[at]);
                stripe.confinedRows[k * CS + static_cast<std::size_t>(y - y0)] = !stripe.confinedList.empty();
            }
        }
        stripe.headDone.reach(cy);
    };
    auto fluxRows = [&](std::size_t begin, std::size_t end, int slot) {
        const int cy = runs[begin].cy;
        if (runs[begin].openLeft()) sides.left->headDone.await(cy);
        if (runs[end - 1].openRight()) sides.right->headDone.await(cy);
        const int y0 = CS * cy;
        const int yEnd = std::min(y0 + CS, gridHeight);
        for (int y = y0; y < yEnd; ++y) {
            const std::size_t at = (static_cast<std::size_t>(slot) * CS + static_cast<std::size_t>(y - y0)) * stride;
            for (std::size_t k = begin; k < end; ++k)
                fluxRunRow(sides, runs[k], y, &stripe.headBuf[at], &stripe.condBuf[at],
                           stripe.confinedRows[k * CS + static_cast<std::size_t>(y - y0)] != 0);
        }
    };
    // The chunk rows whose head part is done and flux part due, oldest first; chunk
    // row k of the stripe uses slot k mod Slots, free again once its flux part ran.
    constexpr int Slots = water::Stripe::FlowLead + 1;
    struct Due {
        std::size_t begin, end;
    } due[Slots];
    int dueFirst = 0, dueCount = 0, slot = 0;
    const int lead = activeChunkCount > cachedChunks ? water::Stripe::FlowLead : water::Stripe::FlowLeadCached;
    auto fluxOldest = [&] {
        fluxRows(due[dueFirst].begin, due[dueFirst].end, dueFirst);
        dueFirst = (dueFirst + 1) % Slots;
        --dueCount;
    };
    for (std::size_t begin = 0; begin < runs.size();) {
        const std::size_t end = groupEnd(begin);
        headRows(begin, end, slot);
        if (!alone) {
            due[slot] = {begin, end};
            ++dueCount;
            if (dueCount > lead) fluxOldest();
        }
        slot = (slot + 1) % Slots;
        begin = end;
    }
    while (dueCount > 0) fluxOldest();
    stripe.reachRow(std::numeric_limits<std::int32_t>::max());
    stripe.headDone.reach(std::numeric_limits<std::int32_t>::max());
}

void WaterCA::prefetchFlowRow(int y, int x0, int x1) const {
    const std::size_t W = static_cast<std::size_t>(gridStride);
    const std::size_t i = cellIndex(x0, y);
    const std::size_t n = static_cast<std::size_t>(x1 - x0);
    for (const std::vector<float>* grid : {&newWater, &downFlow, &stackBelow, &excessHead})
        prefetchSpan(&(*grid)[i], n * sizeof(float));
    prefetchSpan(&flux[i - (x0 > 0 ? 1 : 0)], (n + 1) * sizeof(float));
    prefetchSpan(&water[i], n * sizeof(float));
    prefetchSpan(&wet[i], n);
    prefetchSpan(&confined[i], n);
    prefetchSpan(&solid[i], n);
    if (y + 1 < gridHeight) {
        prefetchSpan(&water[i + W], n * sizeof(float));
        prefetchSpan(&solid[i + W], n);
    }
}

void WaterCA::headRunRow(water::Stripe& stripe, const water::StripeSides& sides, const water::StripeRun& run, int y,
                         float* headOut, float* condOut) {
    const int x0 = run.x0, x1 = run.x1;
    const std::size_t r = cellIndex(0, y);
    float* fl = &flux[r];

    // 1. Nothing crosses the ends of the run.
    if (!run.openLeft() && x0 > 0) fl[x0 - 1] = 0.0f;
    if (!run.openRight()) fl[x1 - 1] = 0.0f;

    // 2, 3. Downward moves, then head and conductance.
    flowRow(y, x0, x1, &downFlow[r]);
    stabiliseRun(stripe, sides, run, y, headOut, condOut);

    // What the flux part beside reads of this side, the last fluxes before this
    // side's flux part overwrites them.
    const std::size_t row = static_cast<std::size_t>(y);
    if (run.openLeft()) {
        water::SeamRight& s = sides.leftSeam->right[row];
        s.head = headOut[x0];
        s.cond = condOut[x0];
        s.flux0 = fl[x0];
    }
    if (run.openRight()) {
        water::SeamLeft& s = sides.rightSeam->left[row];
        s.head = headOut[x1 - 1];
        s.cond = condOut[x1 - 1];
        s.flux2 = fl[x1 - 2];
        s.flux1 = fl[x1 - 1];
    }
    if (run.openLeft() || run.openRight()) stripe.head.reach(y);
}

float WaterCA::seamFlux(int x, int y, const water::SeamLeft& left, const water::SeamRight& right) const {
    using namespace lanes;
    const std::size_t i = cellIndex(x, y);
    const V wet = splat(Wet);
    const V di = splat(water[i - 1]), dj = splat(water[i]);
    const V ma = _mm_cmpge_ps(di, wet), mb = _mm_cmpge_ps(dj, wet);
    const V p0 = splat(left.flux1);
    V tent = tentative<false>(di, dj, ma, mb, splat(left.head), splat(right.head), splat(left.cond), splat(right.cond),
                              splat(left.flux2), p0, splat(right.flux0), lanes::TuningLanes(Tuning()));
    if (confined[i - 1] && confined[i]) tent = _mm_sub_ps(tent, _mm_mul_ps(splat(tuneMomentum - tuneMomConf), p0));
    const V open = (solid[i - 1] | solid[i]) == 0 ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : zero();
    return _mm_cvtss_f32(limit<false>(di, dj, ma, mb, open, splat(downFlow[i - 1]), splat(downFlow[i]), tent));
}

void WaterCA::fluxRunRow(const water::StripeSides& sides, const water::StripeRun& run, int y, float* headIn,
                         float* condIn, bool confinedRow) {
    const int x0 = run.x0, x1 = run.x1;
    const std::size_t r = cellIndex(0, y);
    float* fl = &flux[r];
    const std::size_t yi = static_cast<std::size_t>(y);

    // 4 to 8, block by block (the map width is a multiple of 8, runs start at a chunk).
    const std::size_t chunkRow = static_cast<std::size_t>(y / CS) * static_cast<std::size_t>(chunkCols);
    RunRow row{&water[r],
               headIn,
               condIn,
               &downFlow[r],
               &solid[r],
               confinedRow ? &confined[r] : nullptr,
               fl,
               &newWater[r],
               &wet[r],
               &chunkFlow[chunkRow],
               &chunkDrift[chunkRow * 4],
               lanes::TuningLanes(Tuning()),
               lanes::splat(tuneMomentum - tuneMomConf),
               0.0f,
               lanes::zero(),
               0.0f,
               _mm_setzero_pd(),
               _mm_setzero_pd()};
    // The sweep comes in over the left edge with the flux of the edge, which this side
    // computes as the left side does, and books for its own chunk.
    float leftEdge = 0.0f;
    if (run.openLeft()) {
        const water::SeamLeft& l = sides.leftSeam->left[yi];
        leftEdge = seamFlux(x0, y, l, sides.leftSeam->right[yi]);
        row.left = lanes::splat(leftEdge);
        row.pOld = l.flux1;
        if (leftEdge != 0.0f) {
            const std::size_t c = chunkRow + static_cast<std::size_t>(x0 / CS);
            chunkFlow[c] = std::max(chunkFlow[c], std::fabs(leftEdge));
            chunkDrift[c * 4 + 2] -= leftEdge;
        }
    }
    if (run.openRight()) {
        // The last block's last edge reads the first cell of the stripe to the right.
        const water::SeamRight& s = sides.rightSeam->right[yi];
        headIn[x1] = s.head;
        condIn[x1] = s.cond;
        row.pNext = s.flux0;
    }
    const int planeRow = y % CS;
    const bool nextRow = y + 1 < gridHeight;
    // Closing blocks are rare enough for the four-lane form.
    const bool wideBlocks = rowLanes == 16;
    const auto blockAtSeam = withAvx512() ? wide::flowBlockAtSeam : paired::flowBlockAtSeam;
    const auto blockInside = withAvx512() ? wide::flowBlockInside : paired::flowBlockInside;
    for (int xs = x0; xs < x1; xs += CS) {
        // The next row's lines, a block ahead: those only this part touches come
        // from memory, the others from where the head part left them rows ago.
        if (nextRow) {
            const std::size_t j = r + static_cast<std::size_t>(gridStride + xs);
            __builtin_prefetch(&newWater[j], 1);
            __builtin_prefetch(&water[j]);
            __builtin_prefetch(&downFlow[j]);
            __builtin_prefetch(&flux[j], 1);
            if (((xs - x0) & 63) == 0) {
                __builtin_prefetch(&wet[j], 1);
                __builtin_prefetch(&solid[j]);
            }
        }
        const float edge = xs == x0 ? leftEdge : fl[xs - 1];
        const std::size_t c = chunkRow + static_cast<std::size_t>(xs / CS);
        DirtChunk* dirtChunk = chunkDirt[c].get();
        if (dirtChunk) {
            // The planes lie far from everything else the sweep touches and are rarely
            // still in cache: ask for their lines a few rows ahead.
            if (planeRow == 0)
                for (int k = 0; k < PlanesAhead; ++k) prefetchFlowPlanes(*dirtChunk, k);
            if (planeRow + PlanesAhead < CS) prefetchFlowPlanes(*dirtChunk, planeRow + PlanesAhead);
        }
        if (xs + CS < run.runX1) {
            if (xs + CS == x1) {
                if (wideBlocks)
                    blockAtSeam(row, xs);
                else
                    flowBlock<16, false, true>(row, xs);
            } else if (wideBlocks) {
                blockInside(row, xs);
            } else {
                flowBlock<16, false>(row, xs);
            }
        } else if (xs + CS == run.runX1) {
            flowBlock<16, true>(row, xs);
        } else {
            flowBlock<8, true>(row, xs);
        }
        if (dirtChunk) addFlowPlanes(static_cast<int>(c), y, xs, std::min(CS, x1 - xs), edge);
        // The rounding of the moves, chunk by chunk.
        const __m128d res = _mm_add_pd(row.resLo, row.resHi);
        chunkResidue[c] += _mm_cvtsd_f64(res) + _mm_cvtsd_f64(_mm_unpackhi_pd(res, res));
        row.resLo = row.resHi = _mm_setzero_pd();
    }
}

void WaterCA::prefetchFlowPlanes(const DirtChunk& d, int row) {
    prefetchSpan(d.edgeFlux[row], sizeof d.edgeFlux[row]);
    prefetchSpan(&d.downFlux[CS * row], CS * sizeof(float));
}

// The dirt transport moves each cell's dirt as the water moved since its last pass.
void WaterCA::addFlowPlanes(int chunk, int y, int xs, int n, float leftEdge) {
    DirtChunk& d = *chunkDirt[static_cast<std::size_t>(chunk)];
    d.keep = 1;
    const std::size_t i = cellIndex(xs, y);
    const float* fl = &flux[i];
    const float* down = &downFlow[i];
    float* edge = d.edgeFlux[y % CS];
    float* below = &d.downFlux[CS * (y % CS)];
    edge[0] += leftEdge;
    if (n == CS) {
        for (int k = 0; k < CS; k += 4) {
            _mm_storeu_ps(edge + 1 + k, _mm_add_ps(_mm_loadu_ps(edge + 1 + k), _mm_loadu_ps(fl + k)));
            _mm_storeu_ps(below + k, _mm_add_ps(_mm_loadu_ps(below + k), _mm_loadu_ps(down + k)));
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        edge[1 + k] += fl[k];
        below[k] += down[k];
    }
}

void WaterCA::applyFlux() {
    water::runStripes(tickWorkers, stripes, [this](water::Stripe& stripe, std::size_t) {
        for (const water::StripeRun& run : stripe.runs) probeRun(run.cy, run.x0, run.x1);
    });
}

void WaterCA::probeRun(int cy, int runX0, int runX1) {
    for (int cx = runX0 / CS; cx * CS < runX1; ++cx) {
        const int c = cy * chunkCols + cx;
        const int cx0 = CS * cx;
        const int cx1 = std::min(cx0 + CS, gridWidth);
        const int cy0 = CS * cy;
        const int cy1 = std::min(cy0 + CS, gridHeight);
        if (cx > 0 && !chunkActive[static_cast<std::size_t>(c - 1)])
            probeHorizontalBorder(c, false, cx0, cx1, cy0, cy1);
        if (cx + 1 < chunkCols && !chunkActive[static_cast<std::size_t>(c + 1)])
            probeHorizontalBorder(c, true, cx0, cx1, cy0, cy1);
        if (cy + 1 < chunkRows && !chunkActive[static_cast<std::size_t>(c + chunkCols)])
            probeVerticalBorder(c, true, cx0, cx1, cy0, cy1);
        if (cy > 0 && !chunkActive[static_cast<std::size_t>(c - chunkCols)])
            probeVerticalBorder(c, false, cx0, cx1, cy0, cy1);
    }
}

void WaterCA::probeHorizontalBorder(int chunk, bool rightSide, int cx0, int cx1, int cy0, int cy1) {
    const int a = rightSide ? cx1 - 1 : cx0;
    const int b = rightSide ? cx1 : cx0 - 1;
    const std::size_t slot = static_cast<std::size_t>(chunk) * 4 + (rightSide ? 3 : 2);
    const float headStab = tuneHeadStab;
    const float deadBand = tuneDeadBand;
    for (int y = cy0; y < cy1; ++y) {
        const std::size_t ia = cellIndex(a, y);
        const std::size_t ib = cellIndex(b, y);
        const float wa = water[ia];
        const float wb = water[ib];
        if (!(wa >= Wet || wb >= Wet) || solid[ia] != 0 || mapSolidAt(ib) != 0) continue;
        const bool wetA = wa >= Wet;
        const bool wetB = wb >= Wet;
        const float ga = wetA ? std::min(headStab / (savedDepthAbove(a, y) + stackBelow[ia] + 1.0f), MaxCond) : MaxCond;
        const float gb = wetB ? std::min(headStab / (savedDepthAbove(b, y) + stackBelow[ib] + 1.0f), MaxCond) : MaxCond;
        const float ha = wetA ? savedHeadAbove(a, y) + excessHead[ia] : 0.0f;
        const float hb = wetB ? savedHeadAbove(b, y) + excessHead[ib] : 0.0f;
        const float dh = ha - hb;
        const float drive = dh - std::min(std::max(dh, -deadBand), deadBand);
        const float f = 0.2f * (wa - wb) + std::min(ga, gb) * drive;
        if (f != 0.0f) {
            float& largest = chunkFlow[static_cast<std::size_t>(chunk)];
            largest = std::max(largest, std::fabs(f));
            chunkDrift[slot] += f;
        }
    }
}

void WaterCA::probeVerticalBorder(int chunk, bool bottomSide, int cx0, int cx1, int cy0, int cy1) {
    const int ya = bottomSide ? cy1 - 1 : cy0 - 1;
    const int yb = bottomSide ? cy1 : cy0;
    const std::size_t slot = static_cast<std::size_t>(chunk) * 4 + (bottomSide ? 1 : 0);
    const float cap = moveCap;
    for (int x = cx0; x < cx1; ++x) {
        const std::size_t ia = cellIndex(x, ya);
        const std::size_t ib = cellIndex(x, yb);
        const float wa = water[ia];
        if (wa < Wet) continue;
        // The own cell by the automaton's solidity, the neighbour's by the map.
        const bool open = bottomSide ? solid[ia] == 0 && mapSolidAt(ib) == 0 : mapSolidAt(ia) == 0 && solid[ib] == 0;
        if (!open) continue;
        const float wb = water[ib];
        float f = dampAndClamp(water::stableAmountCompressed(wa + wb) - wb, wa, cap);
        if (!bottomSide) f = -f;
        if (f != 0.0f) {
            float& largest = chunkFlow[static_cast<std::size_t>(chunk)];
            largest = std::max(largest, std::fabs(f));
            chunkDrift[slot] += f;
        }
    }
}
