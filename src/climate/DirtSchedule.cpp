#include "climate/DirtSchedule.h"

#include "kestle/Spin.h"

#include <algorithm>
#include <thread>

namespace dirt {

namespace {

using kestle::cpuRelax;

// A chunk before this one is a few chunks of work away at most; past this many
// spins its thread has likely lost its core.
constexpr int SpinsBeforeYield = 4000;

}  // namespace

void Schedule::plan(const std::vector<std::int32_t>& list, std::size_t listed, std::int32_t cols,
                    water::Stripes& stripes, int threads) {
    const std::size_t columns = static_cast<std::size_t>(std::max(cols, 1));
    weight.assign(columns, 0);
    for (std::size_t p = 0; p < listed; ++p) ++weight[static_cast<std::size_t>(list[p] % cols)];
    const std::int64_t total = static_cast<std::int64_t>(listed);
    stripes.cut(weight, total,
                static_cast<int>(std::min<std::int64_t>(threads, total / std::max(chunksPerStripe, 1))));
    const std::size_t n = stripes.count();
    moveEdges(stripes, total);

    perStripe.resize(n);
    created.resize(n);
    joined.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        perStripe[k].clear();
        created[k].clear();
        joined[k].clear();
    }
    rounding.assign(listed, {});
    waits.resize(listed);
    if (capacity < listed) {
        finished = std::make_unique<std::atomic<std::uint8_t>[]>(listed);
        capacity = listed;
    }
    for (std::size_t p = 0; p < listed; ++p) finished[p].store(0, std::memory_order_relaxed);

    // The stripe of every column (in weight).
    for (std::size_t k = 0; k < n; ++k)
        for (std::int32_t cx = stripes[k].c0; cx < stripes[k].c1; ++cx)
            weight[static_cast<std::size_t>(cx)] = static_cast<std::int32_t>(k);
    auto stripeOf = [&](std::int32_t cx) {
        return cx < 0 || cx >= cols ? -1 : weight[static_cast<std::size_t>(cx)];
    };
    nearIn.resize(columns);
    for (auto& v : nearIn) v.clear();
    edgeCount = 0;
    for (std::size_t p = 0; p < listed; ++p) {
        const std::int32_t c = list[p], cx = c % cols, cy = c / cols;
        const std::int32_t own = stripeOf(cx);
        perStripe[static_cast<std::size_t>(own)].push_back(static_cast<std::int32_t>(p));
        std::array<std::int32_t, 4>& w = waits[p];
        w.fill(-1);
        bool nearOther = false;
        for (const std::int32_t d : {-2, -1, 1, 2}) nearOther = nearOther || (stripeOf(cx + d) >= 0 && stripeOf(cx + d) != own);
        if (!nearOther) continue;
        // The last earlier chunk of each other stripe it meets; a stripe's chunks run
        // in list order, so that one done means all before it are.
        std::int32_t stripeAt[4] = {-1, -1, -1, -1};
        auto meet = [&](std::int32_t stripe, std::int32_t q) {
            for (int m = 0; m < 4; ++m) {
                if (stripeAt[m] == stripe) {
                    w[static_cast<std::size_t>(m)] = std::max(w[static_cast<std::size_t>(m)], q);
                    return;
                }
                if (stripeAt[m] < 0) {
                    stripeAt[m] = stripe;
                    w[static_cast<std::size_t>(m)] = q;
                    return;
                }
            }
        };
        for (const std::int32_t d : {-2, -1, 1, 2}) {
            const std::int32_t col = cx + d, other = stripeOf(col);
            if (other < 0 || other == own) continue;
            const std::vector<Near>& there = nearIn[static_cast<std::size_t>(col)];
            for (auto e = there.rbegin(); e != there.rend(); ++e) {
                // Two columns apart they share only the chunk between them in one row;
                // side by side the one's column may meet the other's row anywhere.
                if (d == -1 || d == 1 || e->cy == cy) {
                    meet(other, e->p);
                    break;
                }
            }
        }
        nearIn[static_cast<std::size_t>(cx)].push_back({static_cast<std::int32_t>(p), cy});
        edgeCount += w[0] >= 0;
    }
}

// An edge cut through a stretch of columns that all hold chunks makes most of
// them wait for the stripe beside, so that the stripes go at the pace of one.
// Each edge moves to where the fewest chunks lie beside it (those next to it
// may meet one across it in any row, those two columns off only in their own
// row), as far as a quarter of a stripe's chunks either way, keeping every
// stripe at a column or more.
void Schedule::moveEdges(water::Stripes& stripes, std::int64_t total) {
    const std::size_t n = stripes.count();
    if (n < 2) return;
    const std::int32_t columns = static_cast<std::int32_t>(weight.size());
    auto at = [&](std::int32_t cx) { return cx < 0 || cx >= columns ? 0 : weight[static_cast<std::size_t>(cx)]; };
    // Chunks left of column cx.
    std::vector<std::int64_t>& before = chunksBefore;
    before.assign(static_cast<std::size_t>(columns) + 1, 0);
    for (std::int32_t cx = 0; cx < columns; ++cx)
        before[static_cast<std::size_t>(cx) + 1] = before[static_cast<std::size_t>(cx)] + at(cx);
    const std::int64_t slack = total / static_cast<std::int64_t>(n) / 4;
    auto cost = [&](std::int32_t e) { return 4 * (at(e - 1) + at(e)) + at(e - 2) + at(e + 1); };
    for (std::size_t k = 1; k < n; ++k) {
        const std::int32_t e = stripes[k].c0;
        const std::int32_t lo = stripes[k - 1].c0 + 1, hi = stripes[k].c1 - 1;
        if (lo > e || e > hi) continue;  // an empty stripe beside: left as it is
        const std::int64_t here = before[static_cast<std::size_t>(e)];
        std::int32_t best = e;
        for (std::int32_t d = 1; e - d >= lo || e + d <= hi; ++d)
            for (const std::int32_t c : {e - d, e + d}) {
                if (c < lo || c > hi) continue;
                const std::int64_t moved = before[static_cast<std::size_t>(c)] - here;
                if (moved > slack || moved < -slack) continue;
                if (cost(c) < cost(best)) best = c;
            }
        stripes[k - 1].c1 = best;
        stripes[k].c0 = best;
    }
}

void Schedule::awaitTurn(std::int32_t p) const {
    for (const std::int32_t q : waits[static_cast<std::size_t>(p)]) {
        if (q < 0) break;
        const std::atomic<std::uint8_t>& f = finished[static_cast<std::size_t>(q)];
        for (int spins = 0; f.load(std::memory_order_acquire) == 0; ++spins) {
            if (spins < SpinsBeforeYield)
                cpuRelax();
            else
                std::this_thread::yield();
        }
    }
}

void Schedule::inOrder(std::vector<std::vector<Entry>>& logs, std::vector<Entry>& out) {
    out.clear();
    for (std::vector<Entry>& log : logs) out.insert(out.end(), log.begin(), log.end());
    // One chunk's entries all come from one stripe, in the order it made them.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

}  // namespace dirt
