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

    // The stripe of every column (in weight) and the edge that starts at a column.
    edgeAt.assign(columns + 1, -1);
    for (std::size_t k = 0; k < n; ++k) {
        const water::Stripe& s = stripes[k];
        for (std::int32_t cx = s.c0; cx < s.c1; ++cx) weight[static_cast<std::size_t>(cx)] = static_cast<std::int32_t>(k);
        if (k > 0 && s.c0 > 0 && s.c0 < cols && edgeAt[static_cast<std::size_t>(s.c0)] < 0)
            edgeAt[static_cast<std::size_t>(s.c0)] = static_cast<std::int32_t>(k - 1);
    }
    lastAt.assign(n, -1);
    edgeCount = 0;
    for (std::size_t p = 0; p < listed; ++p) {
        const std::int32_t cx = list[p] % cols;
        perStripe[static_cast<std::size_t>(weight[static_cast<std::size_t>(cx)])].push_back(static_cast<std::int32_t>(p));
        // The edges whose two columns either side hold this chunk.
        std::array<std::int32_t, 4>& w = waits[p];
        w.fill(-1);
        int m = 0;
        for (std::int32_t b = std::max(cx - 1, 1); b <= std::min(cx + 2, cols - 1); ++b) {
            const std::int32_t e = edgeAt[static_cast<std::size_t>(b)];
            if (e < 0) continue;
            std::int32_t& last = lastAt[static_cast<std::size_t>(e)];
            if (last >= 0) w[static_cast<std::size_t>(m++)] = last;
            last = static_cast<std::int32_t>(p);
        }
        edgeCount += m > 0;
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
