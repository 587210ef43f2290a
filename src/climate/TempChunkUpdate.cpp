// One chunk's temperature update, in named stages over an 18 x 18 window, four
// cells at a time. tests/climate/TempReference.cpp holds the same update cell by
// cell; the two agree to the bit.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "climate/TempModel.h"
#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr int WS = TempModel::Window;
constexpr float Unset = TempChunk::Unset;
constexpr float Wet = 0.0001f;  // the water threshold of a wet cell
constexpr int BelowRows = 256;  // how far an overturn reaches below its chunk

// A lane mask picks a or b, all bits as they are.
inline __m128 pick(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128 has(__m128 t) { return _mm_cmpneq_ps(t, _mm_set1_ps(Unset)); }

// A cell joins the layer above it while it is the lighter one (further from 4 degrees).
bool lighter(double t, double mean) { return (t - 4.0) * (t - 4.0) - (mean - 4.0) * (mean - 4.0) > 0.01; }

// Window cell (x, y) of the chunk, x and y from -1 to 16.
inline int at(int x, int y) { return (y + 1) * WS + x + 1; }

class ChunkUpdate {
public:
    ChunkUpdate(const TempGrid& grid, std::int32_t chunk, const TempParams& params)
        : g(grid), p(params), chunk(chunk), cx(chunk % grid.chunkCols), cy(chunk / grid.chunkCols), x0(cx * CS),
          y0(cy * CS), W(static_cast<std::size_t>(grid.stride)) {}

    void gather();
    bool anyWater() const { return wetRows != 0; }
    void fill();
    void depths(TempChunk& own);
    void advect();
    void weigh();
    void exchange();
    void overturn();
    void writeBack(TempChunk& own) const {
        for (int y = 0; y < CS; ++y) std::memcpy(own.temperature + y * CS, t + at(0, y), CS * sizeof(float));
    }

    alignas(16) float t[WS * WS];  // temperature, Unset for none
    TempWeights k;

private:
    std::uint8_t solidAt(std::size_t i) const { return kestle::relaxedLoad(g.mapSolid[i]); }
    TempChunk* storeOf(int x, int y) const {
        return (*g.stores)[static_cast<std::size_t>((y / CS) * g.chunkCols + x / CS)].get();
    }

    const TempGrid& g;
    const TempParams& p;
    const std::int32_t chunk;
    const int cx, cy, x0, y0;
    const std::size_t W;

    alignas(16) float w[WS * WS];  // water; 0 where covered
    alignas(16) float s[WS * WS];  // solidity 0, 1 or 2 as a float; off the map 1
    alignas(16) float G[WS * WS];  // conductivity by depth; the border repeats its neighbour
    alignas(16) float sunAdd[CS * CS];
    std::uint8_t depth[CS * CS];
    std::uint32_t wetRows = 0;      // any wet chunk cell
    std::uint32_t unsetBits[CS];   // per row: wet cells without a temperature
    bool coveredNear[CS];          // per row: a chunk cell there has a covered neighbour
    bool anyLighterBelow() const;
};

// 1. The window: water, temperature and solidity; off the map is covered. A
// cell's temperature counts only where it holds water. With each row, whether a
// chunk cell there has a covered neighbour (the map's edge counts; the window's
// corners are no neighbours), and its wet cells and those of them without a
// temperature.
void ChunkUpdate::gather() {
    const int inner = std::min(CS, g.width - x0);  // chunk columns on the map
    const __m128 wet = _mm_set1_ps(Wet), unset = _mm_set1_ps(Unset), zero = _mm_setzero_ps();
    bool rowCovered[WS], innerCovered[WS];
    auto offMap = [&](int wy) {
        std::fill_n(t + wy * WS, WS, Unset);
        std::fill_n(w + wy * WS, WS, 0.0f);
        std::fill_n(s + wy * WS, WS, 1.0f);
        rowCovered[wy] = innerCovered[wy] = true;
    };
    for (int wy = 0; wy < WS; ++wy) {
        const int y = y0 - 1 + wy;
        if (y < 0 || y >= g.height) {
            offMap(wy);
            if (wy >= 1 && wy <= CS) unsetBits[wy - 1] = 0;
            continue;
        }
        const std::size_t row = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x0);
        const std::size_t chunkRow = static_cast<std::size_t>((y / CS) * g.chunkCols);
        const int slotRow = (y % CS) * CS;
        float* const tr = t + wy * WS;
        float* const wr = w + wy * WS;
        float* const sr = s + wy * WS;

        __m128 solid[4], water[4];
        if (inner == CS) {
            // The sixteen bytes in two reads, widened to floats four at a time.
            __m128i b;
            const std::uint8_t* src = g.mapSolid + row;
            if ((reinterpret_cast<std::uintptr_t>(src) & 7u) == 0) {
                b = _mm_set_epi64x(static_cast<long long>(kestle::relaxedLoadEight(src + 8)),
                                   static_cast<long long>(kestle::relaxedLoadEight(src)));
            } else {
                alignas(16) std::uint8_t bytes[CS];
                kestle::relaxedCopyBytes(bytes, src, CS);
                b = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
            }
            const __m128i z = _mm_setzero_si128();
            const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
            solid[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
            solid[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
            solid[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
            solid[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
            for (int q = 0; q < 4; ++q) water[q] = _mm_loadu_ps(g.newWater + row + 4 * q);
        } else {
            alignas(16) float sv[CS], wv[CS];
            for (int x = 0; x < CS; ++x) {
                sv[x] = x < inner ? static_cast<float>(solidAt(row + static_cast<std::size_t>(x))) : 1.0f;
                wv[x] = x < inner ? g.newWater[row + static_cast<std::size_t>(x)] : 0.0f;
            }
            for (int q = 0; q < 4; ++q) {
                solid[q] = _mm_load_ps(sv + 4 * q);
                water[q] = _mm_load_ps(wv + 4 * q);
            }
        }
        const TempChunk* store = (*g.stores)[chunkRow + static_cast<std::size_t>(cx)].get();
        int coveredBits = 0;
        std::uint32_t wetBits = 0, unsetRow = 0;
        for (int q = 0; q < 4; ++q) {
            const __m128 sv = solid[q];
            const __m128 open = _mm_cmpeq_ps(sv, zero);
            const __m128 wv = _mm_and_ps(open, water[q]);
            const __m128 wetCells = _mm_cmpge_ps(wv, wet);  // open too: a covered cell holds 0
            const __m128 tv = store ? pick(wetCells, _mm_loadu_ps(store->temperature + slotRow + 4 * q), unset) : unset;
            _mm_storeu_ps(sr + 1 + 4 * q, sv);
            _mm_storeu_ps(wr + 1 + 4 * q, wv);
            _mm_storeu_ps(tr + 1 + 4 * q, tv);
            coveredBits |= _mm_movemask_ps(_mm_cmpneq_ps(sv, zero));
            wetBits |= static_cast<std::uint32_t>(_mm_movemask_ps(wetCells)) << (4 * q);
            unsetRow |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_and_ps(wetCells, _mm_cmpeq_ps(tv, unset)))) << (4 * q);
        }
        // The side cells; the window's corners are not used.
        for (int side : {0, WS - 1}) {
            tr[side] = Unset;
            wr[side] = 0.0f;
            sr[side] = 1.0f;
            const int x = x0 - 1 + side;
            if (wy == 0 || wy == WS - 1 || x < 0 || x >= g.width) continue;
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            const std::uint8_t sv = solidAt(i);
            sr[side] = sv;
            if (sv != 0) continue;
            const float wv = g.newWater[i];
            wr[side] = wv;
            const TempChunk* st = (*g.stores)[chunkRow + static_cast<std::size_t>(cx + (side == 0 ? -1 : 1))].get();
            if (st && wv >= Wet) tr[side] = st->temperature[slotRow + (side == 0 ? CS - 1 : 0)];
        }
        innerCovered[wy] = coveredBits != 0;
        rowCovered[wy] = coveredBits != 0 || sr[0] != 0.0f || sr[WS - 1] != 0.0f;
        if (wy >= 1 && wy <= CS) {
            wetRows |= wetBits;
            unsetBits[wy - 1] = unsetRow;
        }
    }
    for (int y = 0; y < CS; ++y) coveredNear[y] = rowCovered[y + 1] || innerCovered[y] || innerCovered[y + 2];
}

// 3. New water takes its set neighbours' mean, else the fill temperature (wet
// cells are open: a covered cell holds no water in the window).
void ChunkUpdate::fill() {
    for (int y = 0; y < CS; ++y)
        for (std::uint32_t bits = unsetBits[y]; bits; bits &= bits - 1) {
            const int i = at(__builtin_ctz(bits), y);
            double sum = 0.0;
            int n = 0;
            for (int nb : {i - WS, i - 1, i + 1, i + WS})
                if (t[nb] != Unset) {
                    sum += static_cast<double>(t[nb]);
                    ++n;
                }
            t[i] = n > 0 ? static_cast<float>(sum / n) : p.fillTemperature;
        }
}

// 4. Depth below the open surface, or below a cover (from 32), carried on from
// the chunk above; with it each cell's conductivity and sun heat.
void ChunkUpdate::depths(TempChunk& own) {
    const float* K = TempModel::conductivity();
    const TempChunk* above = cy > 0 ? (*g.stores)[static_cast<std::size_t>(chunk - g.chunkCols)].get() : nullptr;
    int counter[CS];
    for (int x = 0; x < CS; ++x) {
        if (t[at(x, -1)] != Unset) {
            const std::uint8_t carried = above ? above->bottomDepth[x] : TempChunk::NoDepth;
            counter[x] = carried == TempChunk::NoDepth ? 64 : carried;
        } else {
            counter[x] = s[at(x, -1)] != 0.0f ? 31 : -1;
        }
    }
    // Row by row, the sixteen columns side by side, four at a time.
    __m128i run[CS / 4];
    for (int q = 0; q < CS; q += 4) run[q / 4] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter + q));
    const __m128i one = _mm_set1_epi32(1), most = _mm_set1_epi32(254), none = _mm_set1_epi32(TempChunk::NoDepth);
    const __m128i underCover = _mm_set1_epi32(31), open = _mm_set1_epi32(-1);
    for (int y = 0; y < CS; ++y) {
        alignas(16) std::int32_t d[CS];
        __m128i diff = _mm_setzero_si128();  // lanes whose depth differs from the row's first
        for (int q = 0; q < CS; q += 4) {
            const int i = at(q, y);
            const __m128i known = _mm_castps_si128(has(_mm_loadu_ps(t + i)));
            const __m128i covered = _mm_castps_si128(_mm_cmpneq_ps(_mm_loadu_ps(s + i), _mm_setzero_ps()));
            __m128i next = _mm_add_epi32(run[q / 4], one);
            const __m128i over = _mm_cmpgt_epi32(next, most);
            next = _mm_or_si128(_mm_and_si128(over, most), _mm_andnot_si128(over, next));
            const __m128i reset = _mm_or_si128(_mm_and_si128(covered, underCover), _mm_andnot_si128(covered, open));
            run[q / 4] = _mm_or_si128(_mm_and_si128(known, next), _mm_andnot_si128(known, reset));
            const __m128i dq = _mm_or_si128(_mm_and_si128(known, next), _mm_andnot_si128(known, none));
            _mm_store_si128(reinterpret_cast<__m128i*>(d + q), dq);
            diff = _mm_or_si128(diff, _mm_xor_si128(dq, _mm_set1_epi32(d[0])));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(diff, _mm_setzero_si128())) == 0xFFFF) {
            // One depth across the row (level water): one lookup for the sixteen cells.
            std::memset(depth + y * CS, d[0], CS);
            const __m128 k = _mm_set1_ps(K[d[0]]), sun = _mm_set1_ps(p.sun[d[0]]);
            for (int q = 0; q < CS; q += 4) {
                _mm_storeu_ps(G + at(q, y), k);
                _mm_store_ps(sunAdd + y * CS + q, sun);
            }
            continue;
        }
        for (int x = 0; x < CS; ++x) {
            depth[y * CS + x] = static_cast<std::uint8_t>(d[x]);
            G[at(x, y)] = K[d[x]];
            sunAdd[y * CS + x] = p.sun[d[x]];
        }
    }
    std::memcpy(own.bottomDepth, depth + (CS - 1) * CS, CS);
    for (int i = 0; i < CS; ++i) {
        G[at(i, -1)] = G[at(i, 0)];
        G[at(i, CS)] = G[at(i, CS - 1)];
        G[at(-1, i)] = G[at(0, i)];
        G[at(CS, i)] = G[at(CS - 1, i)];
    }
}

// 5. Advection with this tick's flow, twenty ticks' worth, from the old values;
// flows across the chunk's border count only from chunks computed this tick too.
void ChunkUpdate::advect() {
    const bool leftOn = cx > 0 && g.chunkActive[chunk - 1];
    const bool rightOn = cx + 1 < g.chunkCols && g.chunkActive[chunk + 1];
    const bool upOn = cy > 0 && g.chunkActive[chunk - g.chunkCols];
    const int n = std::min(CS, g.width - x0);
    const __m128 zero = _mm_setzero_ps(), twenty = _mm_set1_ps(20.0f), one = _mm_set1_ps(1.0f);
    const __m128 tiny = _mm_set1_ps(1e-9f), sign = _mm_set1_ps(-0.0f);
    alignas(16) float moved[CS * CS];
    const int rows = std::min(CS, g.height - y0);  // a chunk at the map's foot may be cut short
    for (int y = rows; y < CS; ++y) std::memcpy(moved + y * CS, t + at(0, y), CS * sizeof(float));
    for (int y = 0; y < rows; ++y) {
        // The row's flows over the left and the right edge, and down from above,
        // read in place where the chunk is whole.
        alignas(16) float rowL[CS] = {}, rowR[CS] = {}, rowD[CS] = {};
        const std::size_t gi = static_cast<std::size_t>(y0 + y) * W + static_cast<std::size_t>(x0);
        const bool fromAbove = y > 0 || upOn;
        const float* fl = g.flux + gi - 1;
        const float* fr = g.flux + gi;
        const float* fd = fromAbove ? g.downFlow + gi - W : rowD;
        if (n < CS || !leftOn || !rightOn) {
            for (int x = 0; x < n; ++x) {
                rowR[x] = g.flux[gi + static_cast<std::size_t>(x)];
                if (fromAbove) rowD[x] = g.downFlow[gi + static_cast<std::size_t>(x) - W];
            }
            for (int x = 1; x < CS; ++x) rowL[x] = rowR[x - 1];
            if (leftOn) rowL[0] = g.flux[gi - 1];
            if (!rightOn) rowR[CS - 1] = 0.0f;
            fl = rowL;
            fr = rowR;
            fd = rowD;
        }

        for (int q = 0; q < CS; q += 4) {
            const int i = at(q, y);
            const __m128 T = _mm_loadu_ps(t + i), TL = _mm_loadu_ps(t + i - 1), TR = _mm_loadu_ps(t + i + 1);
            const __m128 TU = _mm_loadu_ps(t + i - WS);
            const __m128 Wc = _mm_loadu_ps(w + i), WU = _mm_loadu_ps(w + i - WS);
            const __m128 inL = _mm_and_ps(has(TL), _mm_mul_ps(twenty, _mm_max_ps(_mm_loadu_ps(fl + q), zero)));
            const __m128 inR =
                _mm_and_ps(has(TR), _mm_mul_ps(twenty, _mm_max_ps(_mm_xor_ps(_mm_loadu_ps(fr + q), sign), zero)));
            // Between two full cells nothing comes down.
            const __m128 full = _mm_and_ps(_mm_cmpge_ps(WU, one), _mm_cmpge_ps(Wc, one));
            const __m128 inUp =
                _mm_and_ps(_mm_andnot_ps(full, has(TU)), _mm_mul_ps(twenty, _mm_max_ps(_mm_loadu_ps(fd + q), zero)));
            const __m128 total = _mm_add_ps(_mm_add_ps(inL, inR), inUp);
            const __m128 keep = _mm_max_ps(_mm_sub_ps(Wc, total), zero);
            const __m128 heat = _mm_add_ps(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(TL, inL), _mm_mul_ps(T, keep)), _mm_mul_ps(TR, inR)),
                _mm_mul_ps(TU, inUp));
            const __m128 mixed = _mm_div_ps(heat, _mm_max_ps(_mm_add_ps(total, keep), tiny));
            _mm_store_ps(moved + y * CS + q, pick(_mm_and_ps(has(T), _mm_cmpgt_ps(total, zero)), mixed, T));
        }
    }
    for (int y = 0; y < CS; ++y) std::memcpy(t + at(0, y), moved + y * CS, CS * sizeof(float));
}

// 6. Conduction weights: strong near the surface, weak across stable layers.
void ChunkUpdate::weigh() {
    const __m128 half = _mm_set1_ps(static_cast<float>(0.5 * p.dtSub));
    const __m128 four = _mm_set1_ps(4.0f), margin = _mm_set1_ps(0.01f), stableK = _mm_set1_ps(96.0f);
    // A pair's weight is the same seen from either cell: the row below takes
    // this row's downward weights as its upward ones.
    for (int q = 0; q < CS; q += 4) {
        const int i = at(q, 0);
        const __m128 Tc = _mm_loadu_ps(t + i), Tu = _mm_loadu_ps(t + i - WS);
        const __m128 dc = _mm_sub_ps(Tc, four), du = _mm_sub_ps(Tu, four);
        const __m128 upStable = _mm_cmpgt_ps(_mm_mul_ps(du, du), _mm_add_ps(_mm_mul_ps(dc, dc), margin));
        const __m128 up = pick(upStable, stableK, _mm_add_ps(_mm_loadu_ps(G + i - WS), _mm_loadu_ps(G + i)));
        _mm_store_ps(&k.plane[0][q], _mm_and_ps(_mm_and_ps(has(Tc), has(Tu)), _mm_mul_ps(half, up)));
    }
    for (int y = 0; y < CS; ++y)
        for (int q = 0; q < CS; q += 4) {
            const int i = at(q, y);
            const __m128 Tc = _mm_loadu_ps(t + i), Td = _mm_loadu_ps(t + i + WS);
            const __m128 hc = has(Tc);
            const __m128 Gc = _mm_loadu_ps(G + i);
            const __m128 dc = _mm_sub_ps(Tc, four), dd = _mm_sub_ps(Td, four);
            // The upper water lighter (further from 4 degrees): stable.
            const __m128 downStable = _mm_cmpgt_ps(_mm_mul_ps(dc, dc), _mm_add_ps(_mm_mul_ps(dd, dd), margin));
            const __m128 down = pick(downStable, stableK, _mm_add_ps(Gc, _mm_loadu_ps(G + i + WS)));
            const __m128 left = _mm_add_ps(Gc, _mm_loadu_ps(G + i - 1));
            const __m128 right = _mm_add_ps(Gc, _mm_loadu_ps(G + i + 1));
            const int c = y * CS + q;
            const __m128 downWeight = _mm_and_ps(_mm_and_ps(hc, has(Td)), _mm_mul_ps(half, down));
            _mm_store_ps(&k.plane[1][c], downWeight);
            if (y + 1 < CS) _mm_store_ps(&k.plane[0][c + CS], downWeight);
            _mm_store_ps(&k.plane[2][c], _mm_and_ps(_mm_and_ps(hc, has(_mm_loadu_ps(t + i - 1))), _mm_mul_ps(half, left)));
            _mm_store_ps(&k.plane[3][c], _mm_and_ps(_mm_and_ps(hc, has(_mm_loadu_ps(t + i + 1))), _mm_mul_ps(half, right)));
        }
}

// 8. Sun by depth, air at the surface, ice and ground at the sides; then 0 to 40.
void ChunkUpdate::exchange() {
    const __m128 zero = _mm_setzero_ps(), air = _mm_set1_ps(p.air), kSurf = _mm_set1_ps(p.kSurf);
    const __m128 kIce = _mm_set1_ps(p.kIce), kGround = _mm_set1_ps(p.kGround), seven = _mm_set1_ps(7.0f);
    const __m128 forty = _mm_set1_ps(40.0f), wet = _mm_set1_ps(Wet), halfFull = _mm_set1_ps(0.5f);
    const __m128 ice = _mm_set1_ps(2.0f);
    // Covered by anything but ice (the map's edge included).
    auto ground = [&](__m128 v) { return _mm_andnot_ps(_mm_cmpeq_ps(v, ice), _mm_cmpneq_ps(v, zero)); };
    __m128 surfaceAbove[CS / 4] = {zero, zero, zero, zero};
    for (int y = 0; y < CS; ++y)
        for (int q = 0; q < CS; q += 4) {
            const int i = at(q, y);
            const __m128 T = _mm_loadu_ps(t + i);
            const __m128 h = has(T);
            // At the surface: under open air, or under a thin surface cell (the
            // border above: open and holding under half a cell).
            const __m128 su = _mm_loadu_ps(s + i - WS), wu = _mm_loadu_ps(w + i - WS);
            const __m128 openUp = _mm_cmpeq_ps(su, zero);
            __m128 surface = _mm_and_ps(openUp, _mm_cmplt_ps(wu, halfFull));
            if (y > 0)
                surface = _mm_or_ps(_mm_and_ps(openUp, _mm_cmplt_ps(wu, wet)),
                                    _mm_and_ps(surfaceAbove[q / 4], _mm_cmplt_ps(wu, halfFull)));
            surface = _mm_and_ps(h, surface);
            surfaceAbove[q / 4] = surface;

            __m128 v = _mm_add_ps(T, _mm_load_ps(sunAdd + y * CS + q));
            v = pick(surface, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(air, v), kSurf)), v);
            if (coveredNear[y]) {
                const __m128 sl = _mm_loadu_ps(s + i - 1), sr = _mm_loadu_ps(s + i + 1), sd = _mm_loadu_ps(s + i + WS);
                const __m128 iceNear = _mm_or_ps(_mm_or_ps(_mm_cmpeq_ps(su, ice), _mm_cmpeq_ps(sl, ice)),
                                                 _mm_or_ps(_mm_cmpeq_ps(sr, ice), _mm_cmpeq_ps(sd, ice)));
                const __m128 groundNear =
                    _mm_or_ps(_mm_or_ps(ground(su), ground(sl)), _mm_or_ps(ground(sr), ground(sd)));
                v = pick(iceNear, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(zero, v), kIce)), v);
                v = pick(groundNear, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(seven, v), kGround)), v);
            }
            v = _mm_min_ps(_mm_max_ps(v, zero), forty);
            _mm_storeu_ps(t + i, pick(h, v, T));
        }
}

// 9. Overturn: water lighter than the layer above it mixes into it, down each
// column and on below the chunk. A layer of one cell keeps its value as it is
// (T * m / m is T exactly in double).
// Whether any cell lies under a set cell and is lighter than it, the cell
// below the chunk included: without one every layer is a single cell and the
// overturn changes nothing. The same test as the overturn's, in double.
bool ChunkUpdate::anyLighterBelow() const {
    const __m128d four = _mm_set1_pd(4.0), margin = _mm_set1_pd(0.01);
    auto lighterPairs = [&](__m128 upper, __m128 lower) {
        const __m128d du = _mm_sub_pd(_mm_cvtps_pd(upper), four), dl = _mm_sub_pd(_mm_cvtps_pd(lower), four);
        return _mm_movemask_pd(_mm_cmpgt_pd(_mm_sub_pd(_mm_mul_pd(dl, dl), _mm_mul_pd(du, du)), margin));
    };
    for (int y = 1; y <= CS; ++y)
        for (int q = 0; q < CS; q += 4) {
            const __m128 a = _mm_loadu_ps(t + at(q, y - 1)), b = _mm_loadu_ps(t + at(q, y));
            const int both = _mm_movemask_ps(_mm_and_ps(has(a), has(b)));
            if (both == 0) continue;
            const int bits = lighterPairs(a, b) | lighterPairs(_mm_movehl_ps(a, a), _mm_movehl_ps(b, b)) << 2;
            if (bits & both) return true;
        }
    return false;
}

void ChunkUpdate::overturn() {
    if (!anyLighterBelow()) return;
    for (int x = 0; x < CS; ++x) {
        int first = -1;  // the open layer's top row, -1 for none
        double heat = 0.0, mass = 0.0, mean = 0.0;
        auto close = [&](int end) {
            if (end - first > 1) {
                const float m = static_cast<float>(mean);
                for (int y = first; y < end; ++y) t[at(x, y)] = m;
            }
            first = -1;
        };
        for (int y = 0; y < CS; ++y) {
            const int i = at(x, y);
            if (t[i] == Unset) {
                if (first >= 0) close(y);
                continue;
            }
            const double T = t[i], m = w[i];
            if (first >= 0 && lighter(T, mean)) {
                heat += T * m;
                mass += m;
                mean = heat / mass;
                continue;
            }
            if (first >= 0) close(y);
            first = y;
            heat = T * m;
            mass = m;
            mean = T;
        }
        if (first < 0) continue;

        // Open at the last row: lighter cells below join it, in their own stores.
        float* joined[BelowRows];
        int count = 0;
        const int gx = x0 + x;
        for (int gy = y0 + CS; gy < g.height && count < BelowRows; ++gy) {
            const std::size_t gi = static_cast<std::size_t>(gy) * W + static_cast<std::size_t>(gx);
            const float m = g.newWater[gi];
            if (solidAt(gi) != 0 || m < Wet) break;
            TempChunk* store = storeOf(gx, gy);
            if (!store) break;
            float& T = store->temperature[TempChunk::slot(gx, gy)];
            if (T == Unset || !lighter(T, mean)) break;
            heat += static_cast<double>(T) * m;
            mass += m;
            mean = heat / mass;
            joined[count++] = &T;
        }
        if (count == 0) {
            close(CS);
            continue;
        }
        const float m = static_cast<float>(mean);
        for (int j = 0; j < count; ++j) *joined[j] = m;
        for (int y = first; y < CS; ++y) t[at(x, y)] = m;
    }
}

}  // namespace

void TempModel::blockUpdate(std::int32_t chunk, const TempParams& p, std::int32_t ahead) {
    std::unique_ptr<TempChunk>& own = (*g.stores)[static_cast<std::size_t>(chunk)];
    if (g.chunkState[chunk] == 0 && !own) return;

    ChunkUpdate u(g, chunk, p);
    prefetch(ahead, 0);
    u.gather();
    prefetch(ahead, 1);
    // 2. A chunk without water loses its store.
    if (!u.anyWater()) {
        own.reset();
        return;
    }
    if (!own) own = std::make_unique<TempChunk>();
    u.fill();
    u.depths(*own);
    prefetch(ahead, 2);
    if (g.chunkActive[chunk]) u.advect();
    u.weigh();
    // 7. Conduction.
    conduct(u.t, u.k, p.n);
    u.exchange();
    u.overturn();
    // 10. Back into the store; cells without water lose their values.
    u.writeBack(*own);
}

void TempModel::conductFour(float* window, const TempWeights& w, int steps) {
    alignas(16) float other[WS * WS];
    std::memcpy(other, window, sizeof other);
    float* src = window;
    float* dst = other;
    for (int s = 0; s < steps; ++s) {
        for (int y = 0; y < CS; ++y) {
            const float* c = src + (y + 1) * WS + 1;
            float* out = dst + (y + 1) * WS + 1;
            for (int q = 0; q < CS; q += 4) {
                // Four cells at a time, in the order the plain sum takes.
                const __m128 t = _mm_loadu_ps(c + q);
                __m128 sum = _mm_mul_ps(_mm_load_ps(&w.plane[0][y * CS + q]), _mm_sub_ps(_mm_loadu_ps(c + q - WS), t));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[1][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + WS), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[2][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q - 1), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[3][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + 1), t)));
                _mm_storeu_ps(out + q, _mm_add_ps(t, sum));
            }
        }
        std::swap(src, dst);
    }
    if (src != window)
        for (int y = 1; y <= CS; ++y) std::memcpy(window + y * WS + 1, src + y * WS + 1, CS * sizeof(float));
}

// The same with eight lanes, where the processor has them: the same operations
// in the same order, so the same bits.
__attribute__((target("avx"))) void TempModel::conductEight(float* window, const TempWeights& w, int steps) {
    alignas(32) float other[WS * WS];
    std::memcpy(other, window, sizeof other);
    float* src = window;
    float* dst = other;
    for (int s = 0; s < steps; ++s) {
        // The rows above and at the cell stay in registers as the row moves down.
        __m256 up[2], mid[2];
        for (int h = 0; h < 2; ++h) {
            up[h] = _mm256_loadu_ps(src + 1 + 8 * h);
            mid[h] = _mm256_loadu_ps(src + WS + 1 + 8 * h);
        }
        for (int y = 0; y < CS; ++y) {
            const float* c = src + (y + 1) * WS + 1;
            float* out = dst + (y + 1) * WS + 1;
            for (int h = 0; h < 2; ++h) {
                const int q = 8 * h;
                const __m256 t = mid[h];
                const __m256 down = _mm256_loadu_ps(c + q + WS);
                __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(&w.plane[0][y * CS + q]), _mm256_sub_ps(up[h], t));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[1][y * CS + q]), _mm256_sub_ps(down, t)));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[2][y * CS + q]),
                                                       _mm256_sub_ps(_mm256_loadu_ps(c + q - 1), t)));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[3][y * CS + q]),
                                                       _mm256_sub_ps(_mm256_loadu_ps(c + q + 1), t)));
                _mm256_storeu_ps(out + q, _mm256_add_ps(t, sum));
                up[h] = t;
                mid[h] = down;
            }
        }
        std::swap(src, dst);
    }
    if (src != window)
        for (int y = 1; y <= CS; ++y) std::memcpy(window + y * WS + 1, src + y * WS + 1, CS * sizeof(float));
}

void TempModel::conduct(float* window, const TempWeights& w, int steps) {
    static const bool eight = __builtin_cpu_supports("avx");
    if (eight)
        conductEight(window, w, steps);
    else
        conductFour(window, w, steps);
}

