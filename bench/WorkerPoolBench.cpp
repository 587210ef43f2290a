// The cost of one batch of the worker pool: an empty part per thread, with
// `gap` µs of serial work on the caller before each batch (as between the
// passes of a tick), with a Hot guard held (hot:1) or without (hot:0). Only the
// run call is timed; p50 and p90 are per-batch figures in µs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "kestle/WorkerPool.h"

namespace {

using Clock = std::chrono::steady_clock;

void busy(std::chrono::nanoseconds length) {
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
    }
}

void BM_PoolBatch(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const std::chrono::microseconds gap(state.range(1));
    kestle::WorkerPool pool(threads - 1);
    std::optional<kestle::WorkerPool::Hot> hot;
    if (state.range(2) != 0) hot.emplace(pool);
    const auto parts = static_cast<std::size_t>(threads);
    const kestle::WorkerPool::Job noop = [](std::size_t) {};
    for (int i = 0; i < 20; ++i) pool.run(parts, noop);  // the workers up and running

    std::vector<double> us;
    us.reserve(1 << 16);
    for (auto _ : state) {
        busy(gap);
        const Clock::time_point a = Clock::now();
        pool.run(parts, noop);
        const std::chrono::duration<double> took = Clock::now() - a;
        state.SetIterationTime(took.count());
        if (us.size() < us.capacity()) us.push_back(took.count() * 1e6);
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        state.counters["p50"] = us[us.size() / 2];
        state.counters["p90"] = us[us.size() * 9 / 10];
    }
}

void poolArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "gap", "hot"});
    for (int hot : {1, 0})
        for (int gap : {0, 20, 200})
            for (int threads : {1, 2, 4, 8}) b->Args({threads, gap, hot});
}

// A fixed count of batches: with manual time a one-thread batch would otherwise
// take millions of gaps to fill the minimum time.
BENCHMARK(BM_PoolBatch)->Apply(poolArgs)->UseManualTime()->Iterations(3000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
