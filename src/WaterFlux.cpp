// Horizontal flux: the flow pass over every row of the active runs and the
// border probe that keeps a chunk awake while it would spill into a sleeping one.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>

#include "WaterCA.h"
#include "WaterTunables.h"

namespace {

constexpr int CS = water::ChunkSize;
constexpr float Wet = water::WetLevel;
constexpr float MaxCond = water::MaxConductance;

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
    const float move = (a >= Wet) & open & belowActive ? f : 0.0f;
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
// {first, v0, v1, v2}
inline V shiftIn(V v, float first) {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), _mm_set_ss(first));
}

inline V dampAndClamp(V f, V a, V cap) {
    f = select(_mm_cmpgt_ps(f, splat(0.01f)), _mm_mul_ps(splat(0.75f), f), f);
    return minOf(maxOf(f, zero()), minOf(a, cap));
}

inline V stableAmount(V t) {
    const V one = splat(1.0f);
    const V mid = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(splat(0.02f), t), one), splat(water::StableScale));
    const V deep = _mm_mul_ps(_mm_add_ps(t, splat(0.02f)), splat(0.5f));
    return select(_mm_cmple_ps(t, one), one, select(_mm_cmplt_ps(t, splat(2.02f)), mid, deep));
}

// conf: lanes of confined cells, or null when the four hold none.
inline V downMove(V a, V b, V open, V belowActive, const V* conf, V cap) {
    const V wet = splat(Wet);
    const V f = dampAndClamp(_mm_sub_ps(stableAmount(_mm_add_ps(a, b)), b), a, cap);
    const V move = _mm_and_ps(_mm_and_ps(_mm_and_ps(_mm_cmpge_ps(a, wet), open), belowActive), f);
    if (!conf) return move;
    const V split = _mm_and_ps(_mm_and_ps(*conf, _mm_and_ps(open, belowActive)), _mm_cmpge_ps(b, wet));
    const V even = _mm_sub_ps(_mm_mul_ps(_mm_add_ps(_mm_add_ps(b, a), splat(0.02f)), splat(0.5f)), b);
    return select(split, dampAndClamp(even, a, cap), move);
}

// Edges o..o+3 of a span whose left cells start at d; pl is the last flux left of each edge.
inline void tentative(const float* d, const float* h, const float* c, const float* p, V pl, float* out,
                      const Tuning& t, int o) {
    const V wet = splat(Wet);
    const V maxCond = splat(MaxCond);
    const V di = ld(d + o), dj = ld(d + o + 1);
    const V mi = _mm_cmpge_ps(di, wet), mj = _mm_cmpge_ps(dj, wet);
    const V wi = _mm_and_ps(mi, splat(1.0f)), wj = _mm_and_ps(mj, splat(1.0f));
    const V g = minOf(select(mi, ld(c + o), maxCond), select(mj, ld(c + o + 1), maxCond));
    const V dh = _mm_sub_ps(_mm_mul_ps(wi, ld(h + o)), _mm_mul_ps(wj, ld(h + o + 1)));
    const V band = splat(t.deadBand);
    const V drive = _mm_sub_ps(dh, minOf(maxOf(dh, _mm_xor_ps(band, splat(-0.0f))), band));
    const V p0 = ld(p + o), pr = ld(p + o + 1);
    const V visc = _mm_mul_ps(splat(t.visc), _mm_sub_ps(_mm_add_ps(pr, pl), _mm_mul_ps(splat(2.0f), p0)));
    V f = _mm_add_ps(visc, _mm_mul_ps(g, drive));
    f = _mm_add_ps(f, _mm_mul_ps(splat(0.2f), _mm_sub_ps(di, dj)));
    f = _mm_add_ps(f, _mm_mul_ps(splat(t.momentum), p0));
    st(out + o, f);
}

inline void limit(const float* d, const float* down, const std::uint8_t* s, const float* tent, float* out, int o) {
    const V wet = splat(Wet);
    const V half = splat(0.5f);
    const V a = ld(d + o), b = ld(d + o + 1);
    const V ma = _mm_cmpge_ps(a, wet), mb = _mm_cmpge_ps(b, wet);
    const V hi = _mm_and_ps(ma, _mm_mul_ps(_mm_sub_ps(a, ld(down + o)), half));
    const V lo = _mm_and_ps(mb, _mm_mul_ps(_mm_xor_ps(_mm_sub_ps(b, ld(down + o + 1)), splat(-0.0f)), half));
    const V f = minOf(hi, maxOf(lo, ld(tent + o)));
    st(out + o, _mm_and_ps(_mm_and_ps(openMask(s + o, s + o + 1), _mm_or_ps(ma, mb)), f));
}

}  // namespace lanes

// N = 16 or 15 neighbouring edges from the edge whose left cell is d[0]; pl0 is
// the last flux left of d[0]. N = 15 reads nothing beyond cell 15.
template <int N>
inline void fluxSpan(const float* d, const float* h, const float* c, const float* p, float pl0, float* out,
                     const Tuning& t) {
    static_assert(N == 16 || N == 15);
    lanes::tentative(d, h, c, p, lanes::shiftIn(lanes::ld(p), pl0), out, t, 0);
    lanes::tentative(d, h, c, p, lanes::ld(p + 3), out, t, 4);
    lanes::tentative(d, h, c, p, lanes::ld(p + 7), out, t, 8);
    if constexpr (N == 16)
        lanes::tentative(d, h, c, p, lanes::ld(p + 11), out, t, 12);
    else
        lanes::tentative(d, h, c, p, lanes::ld(p + 10), out, t, 11);  // edges 11..14, 11 twice
}

template <int N>
inline void limitSpan(const float* d, const float* down, const std::uint8_t* s, const float* tentative,
                      float* out) {
    static_assert(N == 16 || N == 15);
    if (allZero16(d, N == 16)) {
        std::fill(out, out + N, 0.0f);
        return;
    }
    lanes::limit(d, down, s, tentative, out, 0);
    lanes::limit(d, down, s, tentative, out, 4);
    lanes::limit(d, down, s, tentative, out, 8);
    lanes::limit(d, down, s, tentative, out, N == 16 ? 12 : 11);
}

}  // namespace

float WaterCA::downwardMove(int x, int y, bool edge) const {
    if (y + 1 >= gridHeight) return 0.0f;
    const std::size_t i = cellIndex(x, y);
    const std::size_t ib = i + static_cast<std::size_t>(gridWidth);
    const bool belowActive = !edge || chunkActive[static_cast<std::size_t>(chunkOf(x, y + 1))];
    return downMove(water[i], water[ib], (solid[i] | solid[ib]) == 0, belowActive, confined[i] != 0, moveCap);
}

void WaterCA::downwardMove16(int x, int y, bool edge, float* out) const {
    const std::size_t i = cellIndex(x, y);
    const float* a = &water[i];
    if (y + 1 >= gridHeight || allZero16(a, false)) {
        std::fill(out, out + 16, 0.0f);
        return;
    }
    const std::size_t W = static_cast<std::size_t>(gridWidth);
    const float* b = a + W;
    const std::uint8_t* s = &solid[i];
    const std::uint8_t* sb = s + W;
    const std::uint8_t* conf = &confined[i];
    const lanes::V cap = lanes::splat(moveCap);

    // Lanes over an active chunk (all of them in the inner form).
    std::uint8_t belowInactive[16] = {};
    if (edge) {
        for (int k = 0; k < 16; ++k)
            belowInactive[k] = chunkActive[static_cast<std::size_t>(chunkOf(x + k, y + 1))] ? 0 : 1;
    }
    std::uint32_t anyConfined = 0;
    for (int k = 0; k < 16; k += 4) anyConfined |= static_cast<std::uint32_t>(lanes::bytes4(conf + k));

    for (int k = 0; k < 16; k += 4) {
        const lanes::V open = lanes::openMask(s + k, sb + k);
        const lanes::V belowActive = lanes::openMask(belowInactive + k);
        lanes::V confMask = lanes::zero();
        if (anyConfined) confMask = _mm_xor_ps(lanes::openMask(conf + k), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        lanes::st(out + k, lanes::downMove(lanes::ld(a + k), lanes::ld(b + k), open, belowActive,
                                           anyConfined ? &confMask : nullptr, cap));
    }
}

void WaterCA::flowRowInner(int y, int x0, int x1, float* out) {
    int x = x0;
    for (; x + 16 <= x1; x += 16) downwardMove16(x, y, false, out + x);
    for (; x < x1; ++x) out[x] = downwardMove(x, y, false);
}

void WaterCA::flowRowEdge(int y, int x0, int x1, float* out) {
    if (y + 1 >= gridHeight) {
        std::fill(out + x0, out + x1, 0.0f);
        return;
    }
    int x = x0;
    for (; x + 16 <= x1; x += 16) downwardMove16(x, y, true, out + x);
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
    fluxSpan<16>(&water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
                 x > 0 ? p[-1] : 0.0f, out, t);
}

void WaterCA::edgeFlux15(int x, int y, float* out) const {
    const std::size_t i = cellIndex(x, y);
    const float* p = &flux[i];
    const Tuning t;
    fluxSpan<15>(&water[i], &headRow[static_cast<std::size_t>(x)], &condRow[static_cast<std::size_t>(x)], p,
                 x > 0 ? p[-1] : 0.0f, out, t);
}

float WaterCA::limitFlux(int x, int y, float tentative) const {
    const std::size_t i = cellIndex(x, y);
    return limited(water[i], water[i + 1], downFlow[i], downFlow[i + 1], (solid[i] | solid[i + 1]) == 0, tentative);
}

void WaterCA::limitFlux16(int x, int y, const float* tentative, float* out) const {
    const std::size_t i = cellIndex(x, y);
    limitSpan<16>(&water[i], &downFlow[i], &solid[i], tentative, out);
}

void WaterCA::limitFlux15(int x, int y, const float* tentative, float* out) const {
    const std::size_t i = cellIndex(x, y);
    limitSpan<15>(&water[i], &downFlow[i], &solid[i], tentative, out);
}

void WaterCA::flow() { flowPass(); }

void WaterCA::flowPass() {
    for (const ActiveRun& run : tickRuns) {
        const int y0 = CS * run.cy;
        const int yEnd = std::min(y0 + CS, gridHeight);
        for (int y = y0; y < yEnd; ++y) flowRunRow(y, run.x0, run.x1);
    }
}

void WaterCA::flowRunRow(int y, int x0, int x1) {
    const std::size_t r = cellIndex(0, y);
    float* fl = &flux[r];

    // 1. Nothing crosses the ends of the run.
    if (x0 > 0) fl[x0 - 1] = 0.0f;
    fl[x1 - 1] = 0.0f;

    // 2, 3. Downward moves, then head and conductance.
    flowRow(y, x0, x1, &downFlow[r]);
    stabiliseHead(y, x0, x1, headRow.data(), condRow.data());

    // 4. Tentative fluxes of the edges x0 <= x < x1 - 1.
    float* tent = fluxRow.data();
    {
        int x = x0;
        for (; x + 16 < x1; x += 16) edgeFlux16(x, y, tent + x);
        if (x1 - x == 16) {
            edgeFlux15(x, y, tent + x);
        } else {
            for (; x < x1 - 1; ++x) tent[x] = edgeFlux(x, y);
        }
    }

    // 5. Between two confined cells only the confined share of the last flux carries over.
    if (!confinedList.empty()) {
        const float keepLess = tuneMomentum - tuneMomConf;
        const std::uint8_t* conf = &confined[r];
        for (const std::int32_t x : confinedList)
            if (x + 1 < x1 && conf[x + 1]) tent[x] -= keepLess * fl[x];
    }

    // 6. Limits.
    {
        int x = x0;
        for (; x + 16 < x1; x += 16) limitFlux16(x, y, tent + x, fl + x);
        if (x1 - x == 16) {
            limitFlux15(x, y, tent + x, fl + x);
        } else {
            for (; x < x1 - 1; ++x) fl[x] = limitFlux(x, y, tent[x]);
        }
    }

    // 7. Move the water; the rounding goes to the books.
    {
        float* nw = &newWater[r];
        std::uint8_t* wt = &wet[r];
        double residue = 0.0;
        int x = x0;
        float left = x0 > 0 ? fl[x0 - 1] : 0.0f;
        if ((x1 - x0) % 4 == 0) {
            // Two lanes of double each; only moved cells change.
            __m128d resLo = _mm_setzero_pd(), resHi = _mm_setzero_pd();
            const lanes::V wetLevel = lanes::splat(Wet);
            for (; x < x1; x += 4) {
                const lanes::V rv = lanes::ld(fl + x);
                const lanes::V lv = lanes::shiftIn(rv, left);
                left = fl[x + 3];
                const lanes::V moved = _mm_or_ps(_mm_cmpneq_ps(lv, lanes::zero()), _mm_cmpneq_ps(rv, lanes::zero()));
                if (_mm_movemask_ps(moved) == 0) continue;
                const lanes::V old = lanes::ld(nw + x);
                const __m128d vLo =
                    _mm_add_pd(_mm_sub_pd(_mm_cvtps_pd(lv), _mm_cvtps_pd(rv)), _mm_cvtps_pd(old));
                const __m128d vHi = _mm_add_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(lv, lv)),
                                                          _mm_cvtps_pd(_mm_movehl_ps(rv, rv))),
                                               _mm_cvtps_pd(_mm_movehl_ps(old, old)));
                const lanes::V storedLo = _mm_cvtpd_ps(vLo);
                const lanes::V storedHi = _mm_cvtpd_ps(vHi);
                const lanes::V stored = lanes::select(moved, _mm_movelh_ps(storedLo, storedHi), old);
                lanes::st(nw + x, stored);
                // Unmoved lanes round back to what they held and add nothing.
                resLo = _mm_add_pd(resLo, _mm_sub_pd(vLo, _mm_cvtps_pd(storedLo)));
                resHi = _mm_add_pd(resHi, _mm_sub_pd(vHi, _mm_cvtps_pd(storedHi)));
                const int wetBits = _mm_movemask_ps(_mm_and_ps(moved, _mm_cmpgt_ps(stored, wetLevel)));
                for (int k = 0; k < 4; ++k)
                    if (wetBits & (1 << k)) wt[x + k] = 1;
            }
            const __m128d res = _mm_add_pd(resLo, resHi);
            residue = _mm_cvtsd_f64(res) + _mm_cvtsd_f64(_mm_unpackhi_pd(res, res));
        }
        for (; x < x1; ++x) {
            const float right = fl[x];
            if (left != 0.0f || right != 0.0f) {
                const double v = static_cast<double>(left) - static_cast<double>(right) + static_cast<double>(nw[x]);
                const float stored = static_cast<float>(v);
                nw[x] = stored;
                if (stored > Wet) wt[x] = 1;
                residue += v - static_cast<double>(stored);
            }
            left = right;
        }
        roundingResidue += residue;
    }

    // 8. Chunk statistics; 9. dirt flow planes.
    for (int xs = x0; xs < x1; xs += CS) {
        const int xe = std::min(xs + CS, x1);
        const std::size_t c = static_cast<std::size_t>(chunkOf(xs, y));
        float largest = 0.0f;
        if (xe - xs == CS) {
            // Edges xs..xs+14; the block border is counted below.
            const lanes::V magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            lanes::V m = _mm_and_ps(lanes::ld(fl + xs), magnitude);
            m = _mm_max_ps(m, _mm_and_ps(lanes::ld(fl + xs + 4), magnitude));
            m = _mm_max_ps(m, _mm_and_ps(lanes::ld(fl + xs + 8), magnitude));
            m = _mm_max_ps(m, _mm_and_ps(lanes::ld(fl + xs + 11), magnitude));
            m = _mm_max_ps(m, _mm_movehl_ps(m, m));
            m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
            largest = _mm_cvtss_f32(m);
        } else {
            for (int x = xs; x < xe - 1; ++x) largest = std::max(largest, std::fabs(fl[x]));
        }
        chunkFlow[c] = std::max(chunkFlow[c], largest);
        if (xe < x1) {
            const float f = fl[xe - 1];
            if (f != 0.0f) {
                const float af = std::fabs(f);
                chunkFlow[c] = std::max(chunkFlow[c], af);
                chunkFlow[c + 1] = std::max(chunkFlow[c + 1], af);
                chunkDrift[c * 4 + 3] += f;
                chunkDrift[(c + 1) * 4 + 2] -= f;
            }
        }
        if (chunkDirt[c]) addFlowPlanes(static_cast<int>(c), y, xs, xe - xs);
    }
}

void WaterCA::addFlowPlanes(int, int, int, int) {}

void WaterCA::applyFlux() {
    for (const ActiveRun& run : tickRuns) {
        const int cy = run.cy;
        for (int cx = run.x0 / CS; cx * CS < run.x1; ++cx) {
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
        const float ga = wetA ? std::min(headStab / (depthAbove[ia] + stackBelow[ia] + 1.0f), MaxCond) : MaxCond;
        const float gb = wetB ? std::min(headStab / (depthAbove[ib] + stackBelow[ib] + 1.0f), MaxCond) : MaxCond;
        const float ha = wetA ? headAbove[ia] + excessHead[ia] : 0.0f;
        const float hb = wetB ? headAbove[ib] + excessHead[ib] : 0.0f;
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
