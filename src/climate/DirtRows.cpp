// The transport of a chunk that lies wholly inside the grid, 16 cells of a row at
// a time: the shares of the outflows, the moves between cells of the chunk and
// the settling in single precision, the sums in double. Moves out of the chunk,
// stirring up and dry cells go through the per-cell rules.
#include <emmintrin.h>

#include <cstring>

#include "climate/DirtPass.h"
#include "kestle/Lanes.h"

namespace dirt {

namespace {

using V = __m128;

inline V ld(const float* p) { return _mm_loadu_ps(p); }
inline V splat(float v) { return _mm_set1_ps(v); }
inline int bitsOf(V m) { return _mm_movemask_ps(m); }
inline V allOnes() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }

using kestle::zeroBytes;

// dst[0..3] += v, in double.
inline void addTo(double* dst, V v) {
    _mm_storeu_pd(dst, _mm_add_pd(_mm_loadu_pd(dst), _mm_cvtps_pd(v)));
    _mm_storeu_pd(dst + 2, _mm_add_pd(_mm_loadu_pd(dst + 2), _mm_cvtps_pd(_mm_movehl_ps(v, v))));
}

}  // namespace

void Pass::rowsOf(int chunk) {
    DirtChunk& d = *ca.chunkDirt[static_cast<std::size_t>(chunk)];
    const int x0 = (chunk % cols) * CS, y0 = (chunk / cols) * CS;
    const bool own = active[chunk] != 0;
    const std::size_t W = static_cast<std::size_t>(ca.gridStride);  // from one grid row to the next

    // The chunk's grid, and one row more under it where the chunk below is active.
    alignas(16) std::uint8_t grid[CS + 1][CS];
    for (int r = 0; r < CS; ++r) {
        const std::size_t i = ca.cellIndex(x0, y0 + r);
        if (own)
            std::memcpy(grid[r], solid + i, CS);
        else
            for (int k = 0; k < CS; ++k) grid[r][k] = kestle::relaxedLoad(mapSolid[i + static_cast<std::size_t>(k)]);
    }
    const bool floorKnown = y0 + CS < height && active[chunk + cols] != 0;
    if (floorKnown) std::memcpy(grid[CS], solid + ca.cellIndex(x0, y0 + CS), CS);

    const V wetLevel = splat(Wet);
    const V zero = _mm_setzero_ps();
    const V signBit = splat(-0.0f);
    const V settleRate = splat(static_cast<float>(SettleRate * n));
    const V settleStop = splat(static_cast<float>(SettleStop * n));
    const V one = splat(1.0f);
    // Nothing leaves over the grid's sides.
    const V firstLane = x0 == 0 ? _mm_castsi128_ps(_mm_setr_epi32(0, -1, -1, -1)) : allOnes();
    const V lastLane = x0 + CS == width ? _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)) : allOnes();

    // Neighbouring chunks already in the pass take moves straight into their sums.
    DirtChunk* next[4] = {};  // right, left, below, above
    const int nextChunk[4] = {x0 + CS < width ? chunk + 1 : -1, x0 > 0 ? chunk - 1 : -1,
                              y0 + CS < height ? chunk + cols : -1, y0 > 0 ? chunk - cols : -1};
    auto look = [&](int way) {
        DirtChunk* c = nextChunk[way] < 0 ? nullptr : ca.chunkDirt[static_cast<std::size_t>(nextChunk[way])].get();
        next[way] = c && c->inPass == InPass ? c : nullptr;
    };
    for (int way = 0; way < 4; ++way) look(way);
    // Into cell (x, y), slot s of the neighbour on that side.
    auto send = [&](int way, int x, int y, int s, int kind, double amount) {
        if (next[way]) {
            sum(*next[way], kind, s) += amount;
            return;
        }
        receive(x, y, kind, amount);
        look(way);  // it may have joined the pass
    };

    // The chunk after this one comes from memory row by row while this one is computed.
    const DirtChunk* later = ahead < 0 ? nullptr : ca.chunkDirt[static_cast<std::size_t>(ahead)].get();
    const std::size_t laterCell = later ? ca.cellIndex((ahead % cols) * CS, (ahead / cols) * CS) : 0;
    auto prefetchRow = [&](int r) {
        const int s = CS * r;
        for (int k = 0; k < DirtKinds; ++k) __builtin_prefetch(later->kinds[k] + s);
        __builtin_prefetch(later->edgeFlux[r]);
        __builtin_prefetch(later->edgeFlux[r] + 16);
        __builtin_prefetch(later->downFlux + s);
        __builtin_prefetch(later->upFlux + s);
        __builtin_prefetch(later->deposit + s);
        if (laterCell + W * static_cast<std::size_t>(r) + CS <= ca.water.size()) {
            __builtin_prefetch(water + laterCell + W * static_cast<std::size_t>(r));
            __builtin_prefetch(solid + laterCell + W * static_cast<std::size_t>(r));
        }
    };

    // The sums of the neighbours' cells along this chunk's sides.
    for (int k = 0; k < DirtKinds; ++k) {
        if (next[2]) {
            __builtin_prefetch(next[2]->pending[k]);
            __builtin_prefetch(next[2]->pending[k] + 8);
        }
        if (next[3]) {
            __builtin_prefetch(next[3]->pending[k] + CS * (CS - 1));
            __builtin_prefetch(next[3]->pending[k] + CS * (CS - 1) + 8);
        }
    }

    std::uint16_t dryRows[CS] = {};
    for (int r = 0; r < CS; ++r) {
        if (later) prefetchRow(r);
        for (int k = 0; k < DirtKinds; ++k) {
            if (next[0]) __builtin_prefetch(next[0]->pending[k] + CS * r);
            if (next[1]) __builtin_prefetch(next[1]->pending[k] + CS * r + 8);
        }
        const int y = y0 + r;
        const int base = CS * r;
        const float* w = water + ca.cellIndex(x0, y);

        V wetCells[4];
        int wetBits = 0;
        for (int g = 0; g < 4; ++g) {
            const int s = base + 4 * g;
            V holds = zero;
            for (int k = 0; k < DirtKinds; ++k) holds = _mm_or_ps(holds, _mm_cmpgt_ps(ld(d.kinds[k] + s), zero));
            const V open = zeroBytes(grid[r] + 4 * g);
            const V wet = _mm_cmpge_ps(ld(w + 4 * g), wetLevel);
            wetCells[g] = _mm_and_ps(_mm_and_ps(open, holds), wet);
            wetBits |= bitsOf(wetCells[g]) << (4 * g);
            dryRows[r] |= static_cast<std::uint16_t>(bitsOf(_mm_andnot_ps(wet, _mm_and_ps(open, holds))) << (4 * g));
        }

        if (wetBits != 0) {
            // Outflows and their shares (right, left, down, up).
            alignas(16) float shareOf[4][CS];
            V part[4];
            int wayBits[4] = {};
            for (int g = 0; g < 4; ++g) {
                const int s = base + 4 * g;
                V right = _mm_max_ps(zero, ld(d.edgeFlux[r] + 1 + 4 * g));
                V left = _mm_max_ps(zero, _mm_xor_ps(ld(d.edgeFlux[r] + 4 * g), signBit));
                if (g == 3) right = _mm_and_ps(right, lastLane);
                if (g == 0) left = _mm_and_ps(left, firstLane);
                const V down = _mm_max_ps(zero, ld(d.downFlux + s));
                const V up = ld(d.upFlux + s);
                const V out = _mm_add_ps(_mm_add_ps(_mm_add_ps(right, left), down), up);
                const V q = _mm_max_ps(out, ld(w + 4 * g));
                const V moving = _mm_and_ps(wetCells[g], _mm_cmpgt_ps(out, zero));
                if (bitsOf(moving) == 0) {
                    part[g] = zero;
                    for (auto& share : shareOf) _mm_store_ps(share + 4 * g, zero);
                    continue;
                }
                part[g] = _mm_and_ps(moving, _mm_div_ps(out, q));
                const V flows[4] = {right, left, down, up};
                for (int way = 0; way < 4; ++way) {
                    // A quotient, not a product with 1 / q: all the water leaving one way takes all the dirt.
                    const V on = _mm_and_ps(moving, _mm_cmpgt_ps(flows[way], zero));
                    const int bits = bitsOf(on);
                    _mm_store_ps(shareOf[way] + 4 * g, bits ? _mm_and_ps(on, _mm_div_ps(flows[way], q)) : zero);
                    wayBits[way] |= bits << (4 * g);
                }
            }

            // The moves of each kind, as floats for the moves out of the chunk and as eight
            // pairs of doubles: a cell's sum gains its neighbours' moves and loses its own,
            // collected per pair and added once.
            const int anyWay = wayBits[0] | wayBits[1] | wayBits[2] | wayBits[3];
            alignas(16) float moved[DirtKinds][4][CS];
            int kindBits[DirtKinds] = {};
            for (int k = 0; anyWay && k < DirtKinds; ++k) {
                for (int g = 0; g < 4; ++g)
                    kindBits[k] |= bitsOf(_mm_cmpgt_ps(ld(d.kinds[k] + base + 4 * g), zero)) << (4 * g);
                if ((kindBits[k] & anyWay) == 0) continue;
                sumKinds |= 1u << k;
                double* pend = sums[k] + base;
                __m128d net[CS / 2];
#pragma GCC unroll 8
                for (int p = 0; p < CS / 2; ++p) net[p] = _mm_load_pd(pend + 2 * p);
                for (int way = 0; way < 4; ++way) {
                    if ((kindBits[k] & wayBits[way]) == 0) continue;
                    __m128d m[CS / 2];
                    for (int g = 0; g < 4; ++g) {
                        const V a = ld(d.kinds[k] + base + 4 * g);
                        const V f = _mm_and_ps(_mm_cmpgt_ps(a, zero), _mm_mul_ps(_mm_load_ps(shareOf[way] + 4 * g), a));
                        _mm_store_ps(moved[k][way] + 4 * g, f);
                        m[2 * g] = _mm_cvtps_pd(f);
                        m[2 * g + 1] = _mm_cvtps_pd(_mm_movehl_ps(f, f));
                    }
                    const __m128d none = _mm_setzero_pd();
#pragma GCC unroll 8
                    for (int p = 0; p < CS / 2; ++p) {
                        __m128d in = none;
                        if (way == 0) in = _mm_shuffle_pd(p > 0 ? m[p - 1] : none, m[p], 1);           // from the left
                        if (way == 1) in = _mm_shuffle_pd(m[p], p + 1 < CS / 2 ? m[p + 1] : none, 1);  // from the right
                        net[p] = _mm_add_pd(net[p], _mm_sub_pd(in, m[p]));
                    }
                    // Down and up inside the chunk land in the row below or above; over the
                    // chunk's top and bottom they go cell by cell, below.
                    double* other = way == 2 && r + 1 < CS ? pend + CS : way == 3 && r > 0 ? pend - CS : nullptr;
                    if (other) {
#pragma GCC unroll 8
                        for (int p = 0; p < CS / 2; ++p)
                            _mm_store_pd(other + 2 * p, _mm_add_pd(_mm_load_pd(other + 2 * p), m[p]));
                    }
                }
#pragma GCC unroll 8
                for (int p = 0; p < CS / 2; ++p) _mm_store_pd(pend + 2 * p, net[p]);
            }
            // Lanes with a move out of the chunk, by direction: right, left, down, up.
            const int outBits[4] = {wayBits[0] & 0x8000, wayBits[1] & 1, r == CS - 1 ? wayBits[2] : 0,
                                    r == 0 ? wayBits[3] : 0};
            const int crossing = outBits[0] | outBits[1] | outBits[2] | outBits[3];

            // Settling: onto a floor at once, into water below by the receiving rule.
            alignas(16) float sink[CS];
            int sinkBits = 0;
            const bool under = r + 1 < CS || floorKnown;
            if (under) {
                const float* wBelow = w + W;
                double* pend = sums[Mud] + base;
                __m128d lost = _mm_setzero_pd();
                for (int g = 0; g < 4; ++g) {
                    const int o = 4 * g;
                    const V mud = ld(d.kinds[Mud] + base + o);
                    const V settling = _mm_and_ps(wetCells[g], _mm_cmpgt_ps(mud, zero));
                    if (bitsOf(settling) == 0) continue;
                    const V p = part[g];
                    const V slowed = _mm_max_ps(zero, _mm_sub_ps(one, _mm_div_ps(p, settleStop)));
                    const V amount = _mm_and_ps(
                        settling, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(mud, settleRate), _mm_sub_ps(one, p)), slowed));
                    const V floor = _mm_xor_ps(zeroBytes(grid[r + 1] + o), allOnes());
                    const V sinks = _mm_andnot_ps(floor, _mm_cmpge_ps(ld(wBelow + o), wetLevel));
                    const V onFloor = _mm_and_ps(floor, amount);
                    const V intoWater = _mm_and_ps(sinks, amount);
                    const V taken = _mm_or_ps(onFloor, intoWater);
                    if (bitsOf(_mm_cmpgt_ps(taken, zero)) == 0) continue;
                    sumKinds |= 1u << Mud;
                    const V old = ld(d.deposit + base + o);
                    const V fresh = _mm_add_ps(old, onFloor);
                    _mm_storeu_ps(d.deposit + base + o, fresh);
                    auto booked = [](__m128d req, __m128d was, __m128d now) { return _mm_sub_pd(req, _mm_sub_pd(now, was)); };
                    lost = _mm_add_pd(lost, booked(_mm_cvtps_pd(onFloor), _mm_cvtps_pd(old), _mm_cvtps_pd(fresh)));
                    lost = _mm_add_pd(lost, booked(_mm_cvtps_pd(_mm_movehl_ps(onFloor, onFloor)),
                                                   _mm_cvtps_pd(_mm_movehl_ps(old, old)),
                                                   _mm_cvtps_pd(_mm_movehl_ps(fresh, fresh))));
                    addTo(pend + o, _mm_xor_ps(taken, signBit));
                    if (r + 1 < CS)
                        addTo(pend + o + CS, intoWater);
                    else
                        _mm_store_ps(sink + o, intoWater);
                    sinkBits |= bitsOf(_mm_cmpgt_ps(intoWater, zero)) << o;
                }
                alignas(16) double two[2];
                _mm_store_pd(two, lost);
                rounding[Mud] += two[0] + two[1];
            }

            // Into the neighbouring chunks, cell by cell as the per-cell rules go, so that
            // chunks are made in the same order.
            const int sinking = r == CS - 1 ? sinkBits : 0;
            for (int bits = crossing | sinking; bits; bits &= bits - 1) {
                const int lane = __builtin_ctz(static_cast<unsigned>(bits));
                const int x = x0 + lane;
                const int tx[4] = {x + 1, x - 1, x, x};
                const int ty[4] = {y, y, y + 1, y - 1};
                const int ts[4] = {base, base + CS - 1, lane, CS * (CS - 1) + lane};
                for (int way = 0; way < 4; ++way) {
                    if (!((outBits[way] >> lane) & 1)) continue;
                    const bool inside = ca.insideGrid(tx[way], ty[way]);
                    for (int k = 0; k < DirtKinds; ++k) {
                        if (!((kindBits[k] >> lane) & 1)) continue;
                        const float v = moved[k][way][lane];
                        if (!(v > 0.0f)) continue;
                        if (inside)
                            send(way, tx[way], ty[way], ts[way], k, static_cast<double>(v));
                        else
                            sum(d, k, base + lane) += static_cast<double>(v);  // nowhere to go: it stays
                    }
                }
                if ((sinking >> lane) & 1) send(2, x, y + 1, lane, Mud, static_cast<double>(sink[lane]));
            }
        }

        // Deposits, the new ones included: what fast water or a lost floor stirs up.
        int stirBits = 0;
        for (int g = 0; g < 4; ++g)
            stirBits |= bitsOf(_mm_and_ps(zeroBytes(grid[r] + 4 * g), _mm_cmpgt_ps(ld(d.deposit + base + 4 * g), zero)))
                        << (4 * g);
        for (int bits = stirBits; bits; bits &= bits - 1) resuspend(d, x0 + __builtin_ctz(static_cast<unsigned>(bits)), y);
    }

    // Dry cells, once the chunk's wet cells and deposits are done.
    for (int r = 0; r < CS; ++r)
        for (int bits = dryRows[r]; bits; bits &= bits - 1) dryCell(d, x0 + __builtin_ctz(static_cast<unsigned>(bits)), y0 + r);
}

}  // namespace dirt
