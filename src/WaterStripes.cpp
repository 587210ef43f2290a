#include "WaterStripes.h"

#include "kestle/Spin.h"

#include <algorithm>
#include <thread>
#include <tuple>

namespace water {

namespace {

using kestle::cpuRelax;

// A neighbour is usually a few rows of work away; past this many spins (some
// 150 us) it has likely lost its core (the machine is busy), and this thread
// sleeps until the mark moves, leaving its core to the threads it waits for.
// Fewer spins help only a machine with more threads than cores; with cores to
// spare the sleeps cost more than they give.
constexpr int SpinsBeforeSleep = 4000;

}  // namespace

void RowMark::wait(std::int32_t y) const {
    for (int spins = 0; spins < SpinsBeforeSleep; ++spins) {
        if (row.load(std::memory_order_acquire) >= y) return;
        cpuRelax();
    }
    sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (std::int32_t seen = row.load(std::memory_order_seq_cst); seen < y; seen = row.load(std::memory_order_seq_cst))
        row.wait(seen, std::memory_order_acquire);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void Stripe::resetMarks() {
    for (RowMark* m : {&blocks, &forward, &head, &last}) m->reset();
    headDone.reset();
}

void Stripe::reachRow(std::int32_t y) {
    for (RowMark* m : {&blocks, &forward, &head, &last}) m->reach(y - 1);
}

void Stripes::resetMarks() {
    for (std::size_t k = 0; k < used; ++k) all[k]->resetMarks();
}

void Stripes::prepareFlow(std::int32_t gridWidth, std::int32_t gridHeight) {
    constexpr std::size_t CS = 16;
    if (used <= 1) return;
    const std::size_t W = static_cast<std::size_t>(std::max(gridWidth, 0));
    const std::size_t H = static_cast<std::size_t>(std::max(gridHeight, 0));
    if (seams.size() < used - 1) seams.resize(used - 1);
    for (std::size_t k = 0; k + 1 < used; ++k) {
        seams[k].left.resize(H);
        seams[k].right.resize(H);
    }
    for (std::size_t k = 0; k < used; ++k) {
        Stripe& s = *all[k];
        s.flowStride = W;
        s.headBuf.resize((Stripe::FlowLead + 1) * CS * W);
        s.condBuf.resize((Stripe::FlowLead + 1) * CS * W);
        for (int r = 0; r < 2; ++r) {
            s.aboveA[r].resize(W);
            s.aboveB[r].resize(W);
        }
        s.confinedRows.resize(s.runs.size() * CS);
    }
}

void Stripes::cut(const std::vector<std::int32_t>& perColumn, std::int64_t total, int stripes,
                  const std::vector<double>* shares) {
    const std::int32_t columns = static_cast<std::int32_t>(perColumn.size());
    stripes = std::clamp(stripes, 1, std::max(columns, 1));
    while (all.size() < static_cast<std::size_t>(stripes)) all.push_back(std::make_unique<Stripe>());
    used = static_cast<std::size_t>(stripes);
    if (shares && shares->size() < used) shares = nullptr;
    double sum = 0.0;
    for (std::size_t j = 0; shares && j < used; ++j) sum += (*shares)[j];
    if (!(sum > 0.0)) shares = nullptr;
    all[0]->c0 = 0;
    // Cut where the running count passes each share.
    std::int64_t seen = 0;
    double upTo = shares ? (*shares)[0] / sum * static_cast<double>(total) : 0.0;
    std::size_t k = 0;
    for (std::int32_t cx = 0; cx < columns && k + 1 < used; ++cx) {
        seen += perColumn[static_cast<std::size_t>(cx)];
        const bool past = shares ? static_cast<double>(seen) >= upTo
                                 : seen * static_cast<std::int64_t>(used) >= static_cast<std::int64_t>(k + 1) * total;
        if (past) {
            all[k]->c1 = cx + 1;
            all[++k]->c0 = cx + 1;
            if (shares) upTo += (*shares)[k] / sum * static_cast<double>(total);
        }
    }
    for (; k + 1 < used; ++k) {
        all[k]->c1 = all[k]->c0;
        all[k + 1]->c0 = all[k]->c0;
    }
    all[used - 1]->c1 = columns;
    for (std::size_t j = 0; j < used; ++j) {
        all[j]->runs.clear();
        all[j]->chunks = 0;
    }
}

const std::vector<double>& StripePace::shares(std::size_t stripes) {
    if (pace.size() != stripes) pace.assign(stripes, Pace{});  // other threads: measured anew
    share.assign(stripes, 1.0);
    double mean = 0.0;
    for (const Pace& p : pace) {
        if (!(p.ns > 0.0)) return share;  // equal until every stripe has a pace
        mean += p.ns;
    }
    mean /= static_cast<double>(stripes);
    for (std::size_t k = 0; k < stripes; ++k) share[k] = std::clamp(mean / pace[k].ns, 0.5, 2.0);
    return share;
}

void StripePace::note(std::size_t k, double work, double ns) {
    if (k >= pace.size() || !(work > 0.0) || !(ns >= 0.0)) return;
    double p = ns / work;
    double& kept = pace[k].ns;
    if (kept > 0.0) {
        // One tick that lost its core moves the pace a little, not all the way.
        p = std::min(p, 4.0 * kept);
        p = 0.8 * kept + 0.2 * p;
    }
    kept = p;
}

void Stripes::plan(const std::vector<TickRun>& runs, const std::vector<std::int32_t>& perColumn,
                   std::int32_t activeChunks, int threads, StripePace* pace) {
    constexpr int CS = 16;
    const int wanted = std::min(partLimit > 0 ? partLimit : threads, activeChunks / std::max(chunksPerThread, 1));
    cut(perColumn, activeChunks, wanted,
        pace && paced && wanted > 1 ? &pace->shares(static_cast<std::size_t>(wanted)) : nullptr);

    std::size_t k = 0;
    for (const TickRun& r : runs) {
        // Stripes in order: the first that holds the run's start, then on to its end.
        const int first = r.x0 / CS;
        while (k > 0 && all[k]->c0 > first) --k;
        while (all[k]->c1 <= first) ++k;
        for (std::size_t j = k; j < used && all[j]->c0 * CS < r.x1; ++j) {
            Stripe& s = *all[j];
            const std::int32_t x0 = std::max(r.x0, s.c0 * CS);
            const std::int32_t x1 = std::min(r.x1, s.c1 * CS);
            if (x0 >= x1) continue;
            s.runs.push_back({r.cy, x0, x1, r.x0, r.x1});
            s.chunks += (x1 - x0 + CS - 1) / CS;
        }
    }
}

std::vector<RunSpot>& inSweepOrder(std::vector<std::vector<RunSpot>>& found, std::size_t parts) {
    std::vector<RunSpot>& all = found[0];
    if (parts <= 1) return all;
    // Each stripe finds its spots in sweep order (its runs top down and left to
    // right, each row by row): the lists only need merging, pairwise.
    // A list that goes on where the one before it ends (a single row of spots
    // across the stripes, say) needs no merge: it joins that block.
    auto before = [](const RunSpot& a, const RunSpot& b) {
        return std::tie(a.cy, a.runX0, a.y, a.x) < std::tie(b.cy, b.runX0, b.y, b.x);
    };
    std::vector<std::size_t> bounds{0, all.size()};
    for (std::size_t k = 1; k < parts; ++k) {
        if (found[k].empty()) continue;
        if (all.empty()) {
            // The first list with spots is taken as it is, not copied.
            all.swap(found[k]);
            bounds.back() = all.size();
            continue;
        }
        const bool goesOn = !before(found[k].front(), all.back());
        all.insert(all.end(), found[k].begin(), found[k].end());
        if (goesOn)
            bounds.back() = all.size();
        else
            bounds.push_back(all.size());
    }
    while (bounds.size() > 2) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i + 1 < bounds.size(); i += 2) {
            if (i + 2 < bounds.size())
                std::inplace_merge(all.begin() + static_cast<std::ptrdiff_t>(bounds[i]),
                                   all.begin() + static_cast<std::ptrdiff_t>(bounds[i + 1]),
                                   all.begin() + static_cast<std::ptrdiff_t>(bounds[i + 2]), before);
            bounds[kept++] = bounds[i];
        }
        bounds[kept++] = bounds.back();
        bounds.resize(kept);
    }
    return all;
}

const std::vector<StripeSpan>& Stripes::joined(const std::vector<std::uint8_t>& join) {
    spans.clear();
    std::uint32_t first = 0;
    for (std::uint32_t k = 0; k < used; ++k) {
        if (k + 1 < used && join[k] != 0) continue;
        spans.push_back({first, k + 1});
        first = k + 1;
    }
    return spans;
}

}  // namespace water
