#include "kestle/WorkerPool.h"

#include "kestle/Spin.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestle {

namespace {

// The pool whose part this thread is running, if any: a job that calls run on
// its own pool would otherwise wait for itself.
thread_local const WorkerPool* runningPool = nullptr;

struct RunningIn {
    const WorkerPool* previous;
    explicit RunningIn(const WorkerPool* pool) : previous(runningPool) { runningPool = pool; }
    ~RunningIn() { runningPool = previous; }
    RunningIn(const RunningIn&) = delete;
    RunningIn& operator=(const RunningIn&) = delete;
};


#if defined(__x86_64__) || defined(__i386__)
unsigned floatControl() { return _mm_getcsr(); }
void setFloatControl(unsigned c) { _mm_setcsr(c); }
#else
unsigned floatControl() { return 0; }
void setFloatControl(unsigned) {}
#endif

// A worker computes with the caller's control word for the length of a batch:
// a part gives the same bits whichever thread runs it.
struct CallerControl {
    unsigned saved;
    explicit CallerControl(unsigned c) : saved(floatControl()) { setFloatControl(c); }
    ~CallerControl() { setFloatControl(saved); }
    CallerControl(const CallerControl&) = delete;
    CallerControl& operator=(const CallerControl&) = delete;
};

using Clock = std::chrono::steady_clock;

// How long a worker with no Hot guard, or a caller waiting for the last part,
// spins before it sleeps: the batches of one tick or frame come closer together
// than this, and an idle pool costs no more than this after its last batch.
constexpr auto SpinLimit = std::chrono::microseconds(200);
// With a Hot guard they stay awake longer, giving the core away now and then, but
// not through a long uneven batch: spinners crowd out the threads still at work
// and the wake-ups of their row hand-offs.
constexpr auto HotSpinLimit = std::chrono::microseconds(1000);
// Pauses between two looks at the clock.
constexpr int PausesPerLook = 64;
// A home counter keeps a part number in 32 bits.
constexpr std::size_t MaxBatchParts = 0xFFFFFFFFu;
constexpr std::uint64_t PartMask = 0xFFFFFFFFu;

}  // namespace

WorkerPool::Hot::Hot(WorkerPool& p) : pool(p) {
    pool.hotGuards.fetch_add(1, std::memory_order_relaxed);
    // Wake the sleepers now, so they are up by the first batch. From inside a
    // part, or while a batch is under way, they are awake already.
    if (runningPool == &pool) return;
    std::unique_lock<std::mutex> d(pool.dispatch, std::try_to_lock);
    if (!d.owns_lock()) return;
    for (std::size_t i = 0; i < pool.pool.size(); ++i)
        if (pool.sleepers[i].asleep.load(std::memory_order_relaxed) != 0) {
            pool.publish(0, nullptr);
            return;
        }
}

WorkerPool::Hot::~Hot() { pool.hotGuards.fetch_sub(1, std::memory_order_relaxed); }

WorkerPool::WorkerPool(int n) { setWorkers(n); }

WorkerPool::~WorkerPool() {
    std::lock_guard<std::mutex> d(dispatch);
    joinAll();
}

namespace {

void wake(std::atomic<std::uint32_t>& asleep) {
    if (asleep.load(std::memory_order_seq_cst) != 0 && asleep.exchange(0, std::memory_order_seq_cst) != 0)
        asleep.notify_one();
}

}  // namespace

int WorkerPool::setWorkers(int n) {
    if (runningPool == this) throw std::logic_error("WorkerPool::setWorkers from inside its own job");
    n = std::clamp(n, 0, MaxWorkers);
    int started = 0;
    {
        std::lock_guard<std::mutex> d(dispatch);
        joinAll();
        batch.stopping.store(false, std::memory_order_relaxed);
        const std::uint32_t start = batch.generation.load(std::memory_order_relaxed);
        sleepers = std::make_unique<Sleeper[]>(static_cast<std::size_t>(n));
        homes = std::make_unique<Home[]>(static_cast<std::size_t>(n) + 1);
        for (int t = 0; t <= n; ++t) homes[static_cast<std::size_t>(t)].claim.store(std::uint64_t{start} << 32, std::memory_order_relaxed);
        pool.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            try {
                pool.emplace_back([this, i, start] { workerLoop(static_cast<std::size_t>(i), start); });
            } catch (const std::system_error&) {
                break;  // the system gives no more threads: work with those we have
            }
        }
        started = static_cast<int>(pool.size());
        workerCount.store(started, std::memory_order_release);
    }
    return started;
}

void WorkerPool::joinAll() {
    if (!pool.empty()) {
        batch.stopping.store(true, std::memory_order_relaxed);
        batch.generation.fetch_add(1, std::memory_order_seq_cst);
        for (std::size_t i = 0; i < pool.size(); ++i) wake(sleepers[i].asleep);
        for (std::thread& t : pool) t.join();
    }
    pool.clear();
    workerCount.store(0, std::memory_order_release);
}

WorkerPool::Range WorkerPool::partRange(std::size_t count, std::size_t parts, std::size_t p) {
    if (parts == 0) parts = 1;
    if (p >= parts) return {count, count};
    // count * p / parts without overflow for any count.
    const auto boundary = [&](std::size_t k) {
        return count / parts * k + count % parts * k / parts;
    };
    return {boundary(p), boundary(p + 1)};
}

void WorkerPool::parallelFor(std::size_t count, std::size_t parts, const RangeJob& body) {
    if (count == 0) return;
    if (parts == 0) parts = 1;
    run(parts, [&](std::size_t p) {
        const Range r = partRange(count, parts, p);
        if (r.first < r.end) body(p, r.first, r.end);
    });
}

void WorkerPool::runHere(std::size_t count, const Job& j) {
    RunningIn here(this);
    std::exception_ptr first;
    for (std::size_t p = 0; p < count; ++p) {
        try {
            j(p);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

void WorkerPool::run(std::size_t count, const Job& j) {
    if (count == 0) return;
    if (runningPool == this || count == 1 || count > MaxBatchParts || workers() == 0) {
        runHere(count, j);
        return;
    }
    std::lock_guard<std::mutex> d(dispatch);
    if (pool.empty()) {
        runHere(count, j);
        return;
    }
    // Every writer of the last batch's error had finished its part before that
    // batch ended.
    error = nullptr;
    errorPart = 0;
    const std::uint32_t tag = publish(count, &j);
    {
        RunningIn here(this);
        work(tag, &j, count, 0, nullptr);
    }
    waitFinished(count);
    if (error) {
        std::exception_ptr failed = std::move(error);
        error = nullptr;
        std::rethrow_exception(failed);
    }
}

std::uint32_t WorkerPool::publish(std::size_t count, const Job* j) {
    const std::uint32_t g = batch.generation.load(std::memory_order_relaxed) + 1;
    // The home counters are retagged before any field changes: a late worker of
    // the last batch that reads one of the new fields then fails to claim.
    const std::size_t threads = pool.size() + 1;
    for (std::size_t t = 0; t < threads; ++t) homes[t].claim.store(std::uint64_t{g} << 32, std::memory_order_relaxed);
    finished.store(0, std::memory_order_relaxed);
    callerAsleep.store(false, std::memory_order_relaxed);
    batch.job.store(j, std::memory_order_release);
    batch.parts.store(count, std::memory_order_release);
    batch.control.store(floatControl(), std::memory_order_release);
    batch.threads.store(threads, std::memory_order_release);
    // Sequentially consistent against a worker going to sleep, which sets its
    // flag and then looks at the generation once more.
    batch.generation.store(g, std::memory_order_seq_cst);
    // Of a batch of few parts only the first workers take part: the others sleep on.
    const std::size_t needed = count == 0 ? pool.size() : std::min(pool.size(), count - 1);
    for (std::size_t i = 0; i < needed; ++i) wake(sleepers[i].asleep);
    return g;
}

WorkerPool::Range WorkerPool::homeOf(std::size_t count, std::size_t threads, std::size_t t) {
    // Fewer parts than threads: one each for the caller and the first workers.
    if (count < threads) return t < count ? Range{t, t + 1} : Range{count, count};
    return partRange(count, threads, t);
}

void WorkerPool::work(std::uint32_t tag, const Job* j, std::size_t count, std::size_t self, const unsigned* control) {
    std::optional<CallerControl> fp;
    const std::size_t threads = batch.threads.load(std::memory_order_acquire);
    for (std::size_t k = 0; k < threads; ++k) {
        const std::size_t h = (self + k) % threads;
        const Range home = homeOf(count, threads, h);
        const std::uint64_t size = home.end - home.first;
        std::atomic<std::uint64_t>& counter = homes[h].claim;
        std::uint64_t c = counter.load(std::memory_order_relaxed);
        for (;;) {
            if ((c >> 32) != tag || (c & PartMask) >= size) break;
            if (!counter.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) continue;
            // A part claimed under this batch's tag keeps the batch, and so the job, alive.
            const std::size_t p = home.first + static_cast<std::size_t>(c & PartMask);
            if (control != nullptr && !fp) fp.emplace(*control);
            try {
                (*j)(p);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error || p < errorPart) {
                    error = std::current_exception();
                    errorPart = p;
                }
            }
            const std::uint32_t done = finished.fetch_add(1, std::memory_order_seq_cst) + 1;
            if (done == count && callerAsleep.load(std::memory_order_seq_cst)) finished.notify_one();
            c = counter.load(std::memory_order_relaxed);
        }
    }
}

void WorkerPool::waitFinished(std::size_t count) {
    const auto all = static_cast<std::uint32_t>(count);
    if (finished.load(std::memory_order_acquire) == all) return;
    const Clock::time_point start = Clock::now();
    for (int k = 1;; ++k) {
        cpuRelax();
        if (finished.load(std::memory_order_acquire) == all) return;
        if (k % PausesPerLook != 0) continue;
        const auto spun = Clock::now() - start;
        if (spun < SpinLimit) continue;
        // Inside a hot burst a wake-up from sleep costs more than staying awake.
        if (hotGuards.load(std::memory_order_relaxed) == 0 || spun > HotSpinLimit) break;
        std::this_thread::yield();
    }
    callerAsleep.store(true, std::memory_order_seq_cst);
    for (std::uint32_t f; (f = finished.load(std::memory_order_seq_cst)) != all;)
        finished.wait(f, std::memory_order_acquire);
}

std::uint32_t WorkerPool::awaitBatch(std::size_t index, std::uint32_t seen) {
    Clock::time_point start = Clock::now();
    for (int k = 1;; ++k) {
        const std::uint32_t g = batch.generation.load(std::memory_order_acquire);
        if (g != seen) return g;
        cpuRelax();
        if (k % PausesPerLook != 0) continue;
        const auto spun = Clock::now() - start;
        if (spun < SpinLimit) continue;
        if (hotGuards.load(std::memory_order_relaxed) > 0 && spun < HotSpinLimit) {
            std::this_thread::yield();  // awake for the burst, but giving way to others
            continue;
        }
        std::atomic<std::uint32_t>& asleep = sleepers[index].asleep;
        asleep.store(1, std::memory_order_seq_cst);
        if (batch.generation.load(std::memory_order_seq_cst) == seen) {
            while (asleep.load(std::memory_order_acquire) != 0) asleep.wait(1, std::memory_order_acquire);
        } else {
            asleep.store(0, std::memory_order_relaxed);
        }
        start = Clock::now();
    }
}

void WorkerPool::workerLoop(std::size_t index, std::uint32_t seen) {
    for (;;) {
        seen = awaitBatch(index, seen);
        if (batch.stopping.load(std::memory_order_acquire)) return;
        // The fields may already be a later batch's; then no part is claimed.
        const std::size_t count = batch.parts.load(std::memory_order_acquire);
        if (index + 1 >= count) continue;  // left to the caller and the first workers
        const Job* j = batch.job.load(std::memory_order_acquire);
        const unsigned control = batch.control.load(std::memory_order_acquire);
        RunningIn here(this);
        work(seen, j, count, index + 1, &control);
    }
}

}  // namespace kestle
