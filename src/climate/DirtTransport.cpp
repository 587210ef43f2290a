// Dirt moves with the water: once every N ticks a pass moves each cell's dirt
// in the shares its water left by, lets mud settle and stirs it up again, lets
// the dirt of drying cells fall, and releases chunks left empty. Every move is
// computed from the amounts the pass began with; what cells of the pass gain and
// lose goes into double sums, committed to the float planes once per chunk. The
// per-cell rules are here, the 16-wide rows of whole chunks in DirtRows.cpp.
// Also the moves from one cell to another or out of a packet into a cell, with
// the float rounding of every change booked.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "WaterCA.h"
#include "climate/DirtChunk.h"
#include "climate/DirtPass.h"

namespace {

constexpr std::uint32_t DefaultInterval = 2;
// Above this, still water would settle more mud in a pass than the cell holds.
constexpr long MaxInterval = 500;

std::uint32_t intervalFrom(const char* text) {
    if (!text) return DefaultInterval;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || v < 1 || v > MaxInterval) return DefaultInterval;
    return static_cast<std::uint32_t>(v);
}

// Rounding of a float plane changed by a double amount: what was asked less what it took.
inline void addToPlane(float& slot, double amount, double& rounding) {
    const float old = slot;
    slot = old + static_cast<float>(amount);
    rounding += amount - (static_cast<double>(slot) - static_cast<double>(old));
}

}  // namespace

namespace dirt {

Pass::Pass(WaterCA& ca)
    : ca(ca),
      water(ca.water.data()),
      solid(ca.solid.data()),
      mapSolid(ca.mapSolid),
      active(ca.chunkActive.data()),
      width(ca.gridWidth),
      height(ca.gridHeight),
      cols(ca.chunkCols),
      n(static_cast<double>(WaterCA::dirtPassInterval())) {}

bool Pass::solidIn(bool chunkActive, std::size_t i) const {
    return (chunkActive ? solid[i] : kestle::relaxedLoad(mapSolid[i])) != 0;
}

bool Pass::solidAt(int x, int y) const { return solidIn(activeAt(x, y), ca.cellIndex(x, y)); }

void Pass::receive(int x, int y, int kind, double amount) {
    const int c = ca.chunkOf(x, y);
    DirtChunk* to = ca.chunkDirt[static_cast<std::size_t>(c)];
    const int s = DirtChunk::slot(x, y);
    if (to && to->inPass == InPass) {
        sum(*to, kind, s) += amount;
        return;
    }
    if (to && to->inPass != 0) {
        addToPlane(to->kinds[kind][s], amount, rounding[kind]);
        if (to->kinds[kind][s] == 0.0f) to->inPass = CommittedRecheck;
        return;
    }
    if (!to) {
        DirtChunkSlot& slot = ca.chunkDirt[static_cast<std::size_t>(c)];
        slot = std::make_unique<DirtChunk>();
        to = slot.get();
        created->emplace_back(task, c);
    }
    if (active[c]) {
        to->inPass = InPass;
        joined->emplace_back(task, c);
        sum(*to, kind, s) += amount;
        return;
    }
    addToPlane(to->kinds[kind][s], amount, rounding[kind]);
}

void Pass::settleHere(DirtChunk& d, int s, double amount) {
    addToPlane(d.deposit[s], amount, rounding[Mud]);
    sum(d, Mud, s) -= amount;
}

namespace {
enum class Under { Nothing, Floor, Water };
}

void Pass::wetCell(DirtChunk& d, int x, int y, bool settles) {
    const int s = DirtChunk::slot(x, y);
    const int row = y % CS, col = x % CS;
    double a[DirtKinds];
    for (int k = 0; k < DirtKinds; ++k) a[k] = static_cast<double>(d.kinds[k][s]);

    const double right = x + 1 < width ? std::max(0.0f, d.edgeFlux[row][col + 1]) : 0.0;
    const double left = x > 0 ? std::max(0.0f, -d.edgeFlux[row][col]) : 0.0;
    const double down = std::max(0.0f, d.downFlux[s]);
    const double up = d.upFlux[s];
    const double out = right + left + down + up;
    const double q = std::max(out, static_cast<double>(water[ca.cellIndex(x, y)]));
    if (out > 0.0) {
        const struct {
            double flow;
            int x, y;
        } ways[4] = {{right, x + 1, y}, {left, x - 1, y}, {down, x, y + 1}, {up, x, y - 1}};
        for (const auto& w : ways) {
            if (!(w.flow > 0.0) || !ca.insideGrid(w.x, w.y)) continue;
            const double share = w.flow / q;
            for (int k = 0; k < DirtKinds; ++k)
                if (a[k] > 0.0) moveOut(d, s, w.x, w.y, k, share * a[k]);
        }
    }

    if (!settles || !(a[Mud] > 0.0)) return;
    const double part = out > 0.0 ? out / q : 0.0;
    const double settled =
        a[Mud] * (SettleRate * n) * (1.0 - part) * std::max(0.0, 1.0 - part / (SettleStop * n));
    if (!(settled > 0.0)) return;

    // The cell below, by the chunk's grid; under the chunk's bottom row only an active chunk counts.
    Under under = Under::Nothing;
    if (y + 1 < height) {
        const std::size_t j = ca.cellIndex(x, y + 1);
        const bool lastRow = row == CS - 1;
        if (lastRow && !activeAt(x, y + 1))
            under = Under::Nothing;
        else if (solidIn(lastRow || activeAt(x, y), j))
            under = Under::Floor;
        else if (water[j] >= Wet)
            under = Under::Water;
    }
    if (under == Under::Floor)
        settleHere(d, s, settled);
    else if (under == Under::Water)
        moveOut(d, s, x, y + 1, Mud, settled);
}

void Pass::resuspend(DirtChunk& d, int x, int y) {
    const int s = DirtChunk::slot(x, y);
    float& deposit = d.deposit[s];
    const float v = deposit;
    if (!(v > 0.0f)) return;
    // Its floor is gone: all of it is stirred up.
    if (y + 1 < height && !solidAt(x, y + 1)) {
        sum(d, Mud, s) += static_cast<double>(v);
        deposit = 0.0f;
        return;
    }
    if (water[ca.cellIndex(x, y)] < Wet) return;
    const int row = y % CS, col = x % CS;
    const double speed =
        (std::fabs(static_cast<double>(d.edgeFlux[row][col])) + std::fabs(static_cast<double>(d.edgeFlux[row][col + 1]))) *
        0.5 / n;
    if (!(speed > StirFlow)) return;
    const double f = n * StirRate * (speed - StirFlow) / StirFlow;
    if (f >= 1.0) {
        sum(d, Mud, s) += static_cast<double>(v);
        deposit = 0.0f;
        return;
    }
    const float kept = v - static_cast<float>(static_cast<double>(v) * f);
    sum(d, Mud, s) += static_cast<double>(v) - static_cast<double>(kept);
    deposit = kept;
}

void Pass::dryCell(DirtChunk& d, int x, int y) {
    const int s = DirtChunk::slot(x, y);
    double a[DirtKinds];
    for (int k = 0; k < DirtKinds; ++k) a[k] = static_cast<double>(d.kinds[k][s]);
    auto giveAll = [&](int tx, int ty) {
        for (int k = 0; k < DirtKinds; ++k)
            if (a[k] > 0.0) moveOut(d, s, tx, ty, k, a[k]);
    };

    // A trace of water goes to a wet neighbour as the cells phase merges it; the dirt goes along.
    if (water[ca.cellIndex(x, y)] > 0.0f) {
        static constexpr int dx[4] = {0, -1, 1, 0};
        static constexpr int dy[4] = {1, 0, 0, -1};
        for (int k = 0; k < 4; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            if (!ca.insideGrid(nx, ny) || !activeAt(nx, ny)) continue;
            const std::size_t j = ca.cellIndex(nx, ny);
            if (solid[j] != 0 || !(water[j] > Wet)) continue;
            giveAll(nx, ny);
            return;
        }
    }

    // Otherwise it falls to the next water or floor.
    if (y + 1 >= height) return;
    int landing = y;
    bool floor = false;
    for (int yy = y + 1;; ++yy) {
        if (solidAt(x, yy)) {
            landing = yy - 1;
            floor = true;
            break;
        }
        if (water[ca.cellIndex(x, yy)] >= Wet || yy == height - 1) {
            landing = yy;
            break;
        }
    }
    if (landing != y) giveAll(x, landing);
    if (!floor || !(a[Mud] > 0.0)) return;
    // On a floor its mud lies down, except in a chunk that reaches past the grid.
    const int c = ca.chunkOf(x, landing);
    if ((c % cols + 1) * CS > width || (c / cols + 1) * CS > height) return;
    DirtChunk& to = *ca.chunkDirt[static_cast<std::size_t>(c)];
    const int t = DirtChunk::slot(x, landing);
    addToPlane(to.deposit[t], a[Mud], rounding[Mud]);
    if (to.inPass == InPass)
        sum(to, Mud, t) -= a[Mud];
    else
        addToPlane(to.kinds[Mud][t], -a[Mud], rounding[Mud]);  // a deposit lies there now: never empty
}

void Pass::cellsOf(int chunk) {
    DirtChunk& d = *ca.chunkDirt[static_cast<std::size_t>(chunk)];
    const int x0 = (chunk % cols) * CS, y0 = (chunk / cols) * CS;
    const int x1 = std::min(x0 + CS, width), y1 = std::min(y0 + CS, height);
    // Cells of a chunk that reaches past the grid neither settle nor form deposits.
    const bool settles = x1 - x0 == CS && y1 - y0 == CS;
    const bool own = active[chunk] != 0;
    auto holds = [&](int s) {
        for (int k = 0; k < DirtKinds; ++k)
            if (d.kinds[k][s] > 0.0f) return true;
        return false;
    };
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = ca.cellIndex(x, y);
            if (!solidIn(own, i) && water[i] >= Wet && holds(DirtChunk::slot(x, y))) wetCell(d, x, y, settles);
        }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!solidIn(own, ca.cellIndex(x, y))) resuspend(d, x, y);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = ca.cellIndex(x, y);
            if (!solidIn(own, i) && water[i] < Wet && holds(DirtChunk::slot(x, y))) dryCell(d, x, y);
        }
}

namespace {

// The sums of 8 cells (4 pairs) into their floats; returns the rounding booked.
inline __m128d commitLine(float* f, const __m128d add[4]) {
    __m128d r = _mm_setzero_pd();
    for (int q = 0; q < 4; ++q) {
        const __m128d v =
            _mm_add_pd(_mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + 2 * q)))), add[q]);
        const __m128 rounded = _mm_cvtpd_ps(v);
        r = _mm_add_pd(r, _mm_sub_pd(v, _mm_cvtps_pd(rounded)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(f + 2 * q), _mm_castps_si128(rounded));
    }
    return r;
}

}  // namespace

void commitChunk(DirtChunk& d, double rounding[DirtKinds], double (*beside)[256], unsigned besideKinds) {
    const __m128d zero = _mm_setzero_pd();
    for (int k = 0; k < DirtKinds; ++k) {
        const std::uint32_t lines = d.pendingLines[k];
        const bool near = (besideKinds >> k) & 1;
        if (!near && !lines) continue;
        __m128d r = zero;
        for (int l = 0; l < 32; ++l) {
            const bool held = (lines >> l) & 1;
            if (!near && !held) continue;
            __m128d add[4] = {zero, zero, zero, zero};
            if (held) {
                double* p = d.pending[k] + 8 * l;
                for (int q = 0; q < 4; ++q) {
                    add[q] = _mm_load_pd(p + 2 * q);
                    _mm_store_pd(p + 2 * q, zero);
                }
            }
            if (near) {
                double* b = beside[k] + 8 * l;
                for (int q = 0; q < 4; ++q) {
                    add[q] = _mm_add_pd(add[q], _mm_load_pd(b + 2 * q));
                    _mm_store_pd(b + 2 * q, zero);
                }
            }
            // A line with nothing to add keeps its bits, -0 included.
            const __m128d any = _mm_or_pd(_mm_or_pd(add[0], add[1]), _mm_or_pd(add[2], add[3]));
            if (_mm_movemask_pd(_mm_cmpneq_pd(any, zero)) == 0) continue;
            r = _mm_add_pd(r, commitLine(d.kinds[k] + 8 * l, add));
        }
        alignas(16) double two[2];
        _mm_store_pd(two, r);
        rounding[k] += two[0] + two[1];
        d.pendingLines[k] = 0;
    }
    std::fill(&d.edgeFlux[0][0], &d.edgeFlux[0][0] + 16 * 17, 0.0f);
    std::fill(std::begin(d.downFlux), std::end(d.downFlux), 0.0f);
    std::fill(std::begin(d.upFlux), std::end(d.upFlux), 0.0f);
    d.inPass = 0;
    d.keep = 0;
}

bool chunkEmpty(const DirtChunk& d) {
    for (int k = 0; k < DirtKinds; ++k)
        for (float v : d.kinds[k])
            if (v != 0.0f) return false;
    for (float v : d.deposit)
        if (v != 0.0f) return false;
    return true;
}

void Pass::rowsAndCommit(int chunk) {
    DirtChunk& d = *ca.chunkDirt[static_cast<std::size_t>(chunk)];
    current = &d;
    sumKinds = 0;
    rowsOf(chunk);
    current = nullptr;
    commitChunk(d, rounding, sums, sumKinds);
    d.inPass = chunkEmpty(d) ? CommittedRecheck : Committed;
}

}  // namespace dirt

std::uint32_t WaterCA::dirtPassInterval() {
    static const std::uint32_t interval = intervalFrom(std::getenv("FNR_DIRTTICKS"));
    return interval;
}

void WaterCA::dirtTick() {
    if (dirtChunkList.empty()) return;
    if (++dirtPassCounter < dirtPassInterval()) return;
    dirtPassCounter = 0;
    dirtPass();
}

namespace {

// The first lines of each plane the commit reads; the rest follow in sequence.
void prefetchChunk(const DirtChunk& d) {
    for (int k = 0; k < DirtKinds; ++k) {
        __builtin_prefetch(d.kinds[k]);
        __builtin_prefetch(d.pending[k]);
        __builtin_prefetch(d.pending[k] + 8);
    }
    __builtin_prefetch(d.deposit);
}

}  // namespace

void WaterCA::dirtPass() {
    dirtWorkList.clear();
    for (std::int32_t c : dirtChunkList) {
        DirtChunk& d = *chunkDirt[static_cast<std::size_t>(c)];
        if (!chunkActive[static_cast<std::size_t>(c)] && !d.keep) continue;
        d.inPass = dirt::InPass;
        dirtWorkList.push_back(c);
    }
    if (dirtWorkList.empty()) return;

    // Chunks that join during the pass only receive.
    const std::size_t listed = dirtWorkList.size();
    dirt::Schedule& plan = dirtSchedule;
    plan.plan(dirtWorkList, listed, chunkCols, climateStripes, tickWorkers.threads());
    water::runStripes(tickWorkers, climateStripes, [&](water::Stripe&, std::size_t k) {
        dirt::Pass pass(*this);
        pass.created = &plan.created[k];
        pass.joined = &plan.joined[k];
        const std::vector<std::int32_t>& mine = plan.tasks(k);
        for (std::size_t j = 0; j < mine.size(); ++j) {
            const std::int32_t p = mine[j];
            const int c = dirtWorkList[static_cast<std::size_t>(p)];
            plan.awaitTurn(p);
            pass.task = p;
            pass.ahead = j + 1 < mine.size() ? dirtWorkList[static_cast<std::size_t>(mine[j + 1])] : -1;
            std::fill(std::begin(pass.rounding), std::end(pass.rounding), 0.0);
            const bool whole =
                (c % chunkCols + 1) * dirt::CS <= gridWidth && (c / chunkCols + 1) * dirt::CS <= gridHeight;
            // The 16-wide rows commit each chunk as soon as its own steps are done, while
            // its lines are at hand; what reaches it later goes straight into its floats.
            if (whole && dirtWideRows) {
                pass.rowsAndCommit(c);
            } else {
                pass.cellsOf(c);
            }
            std::copy(std::begin(pass.rounding), std::end(pass.rounding), plan.rounding[static_cast<std::size_t>(p)].begin());
            plan.finish(p);
        }
    });

    // The rounding of every chunk's steps, the chunks made and the chunks that
    // joined, in list order.
    double rounding[DirtKinds] = {};
    for (std::size_t p = 0; p < listed; ++p)
        for (int k = 0; k < DirtKinds; ++k) rounding[k] += plan.rounding[p][static_cast<std::size_t>(k)];
    std::vector<dirt::Schedule::Entry>& entries = plan.merged;
    dirt::Schedule::inOrder(plan.created, entries);
    for (const dirt::Schedule::Entry& e : entries) dirtChunkList.push_back(e.second);
    dirt::Schedule::inOrder(plan.joined, entries);
    for (const dirt::Schedule::Entry& e : entries) dirtWorkList.push_back(e.second);

    bool released = false;
    for (std::size_t k = 0; k < dirtWorkList.size(); ++k) {
        DirtChunkSlot& slot = chunkDirt[static_cast<std::size_t>(dirtWorkList[k])];
        bool empty = false;
        if (slot->inPass == dirt::InPass) {
            if (k + 1 < dirtWorkList.size()) prefetchChunk(*chunkDirt[static_cast<std::size_t>(dirtWorkList[k + 1])]);
            dirt::commitChunk(*slot, rounding);
            empty = dirt::chunkEmpty(*slot);
        } else {
            empty = slot->inPass == dirt::CommittedRecheck && dirt::chunkEmpty(*slot);
            slot->inPass = 0;
        }
        if (empty) {
            slot.reset();
            released = true;
        }
    }
    for (int k = 0; k < DirtKinds; ++k) dirtLedger.rounding[k] += rounding[k];
    dirtWorkList.clear();
    if (released)
        std::erase_if(dirtChunkList, [this](std::int32_t c) { return !chunkDirt[static_cast<std::size_t>(c)]; });
}

void WaterCA::moveDirt(int x0, int y0, int x1, int y1, double rate) {
    DirtChunk* from = chunkDirt[static_cast<std::size_t>(chunkOf(x0, y0))];
    if (!from || !(rate > 0.0)) return;
    const int s = DirtChunk::slot(x0, y0);
    bool any = from->deposit[s] != 0.0f;
    for (int k = 0; k < DirtKinds; ++k) any = any || from->kinds[k][s] != 0.0f;
    if (!any) return;
    DirtChunk& to = dirtChunkAt(x1, y1);
    const int t = DirtChunk::slot(x1, y1);

    auto move = [&](float& source, float& target, int kind) {
        const float v = source;
        if (v == 0.0f) return;
        const float m = rate < 1.0 ? static_cast<float>(rate * static_cast<double>(v)) : v;
        const float left = v - m;
        const float old = target;
        const float fresh = old + m;
        source = left;
        target = fresh;
        dirtLedger.rounding[kind] +=
            ((static_cast<double>(v) - static_cast<double>(left)) - static_cast<double>(m)) +
            ((static_cast<double>(old) + static_cast<double>(m)) - static_cast<double>(fresh));
    };
    for (int k = 0; k < DirtKinds; ++k) move(from->kinds[k][s], to.kinds[k][t], k);
    move(from->deposit[s], to.kinds[Mud][t], Mud);  // a deposit arrives stirred up, as mud
}

void WaterCA::addDirtPacket(int x, int y, double rate, DirtPacket& packet) {
    if (!(rate > 0.0)) return;
    bool any = false;
    for (double a : packet.amount) any = any || a != 0.0;
    if (!any) return;
    DirtChunk& chunk = dirtChunkAt(x, y);
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k) {
        const double d = packet.amount[k];
        if (d == 0.0) continue;
        float& v = chunk.kinds[k][s];
        const float old = v;
        if (rate >= 1.0) {
            v = old + static_cast<float>(d);
            dirtLedger.rounding[k] += d - (static_cast<double>(v) - static_cast<double>(old));
            packet.amount[k] = 0.0;
        } else {
            v = old + static_cast<float>(d * rate);
            packet.amount[k] = d - (static_cast<double>(v) - static_cast<double>(old));
        }
    }
}
