#include "kestle/WorkerPool.h"

#include <algorithm>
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

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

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

// Batches come in bursts (the parts of one frame or tick); a worker looks for
// the next one this many times before it sleeps.
constexpr int SpinRounds = 2000;

}  // namespace

WorkerPool::WorkerPool(int n) { setWorkers(n); }

WorkerPool::~WorkerPool() {
    std::lock_guard<std::mutex> d(dispatch);
    joinAll();
}

int WorkerPool::setWorkers(int n) {
    if (runningPool == this) throw std::logic_error("WorkerPool::setWorkers from inside its own job");
    n = std::clamp(n, 0, MaxWorkers);
    std::lock_guard<std::mutex> d(dispatch);
    joinAll();
    std::uint64_t start;
    {
        std::lock_guard<std::mutex> lock(m);
        stopping = false;
        start = generation;
    }
    pool.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        try {
            pool.emplace_back([this, i, start] { workerLoop(static_cast<std::size_t>(i), start); });
        } catch (const std::system_error&) {
            break;  // the system gives no more threads: work with those we have
        }
    }
    workerCount.store(static_cast<int>(pool.size()), std::memory_order_release);
    return static_cast<int>(pool.size());
}

void WorkerPool::joinAll() {
    {
        std::lock_guard<std::mutex> lock(m);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& t : pool) t.join();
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
    if (runningPool == this || count == 1 || workers() == 0) {
        runHere(count, j);
        return;
    }
    std::lock_guard<std::mutex> d(dispatch);
    if (pool.empty()) {
        runHere(count, j);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m);
        job = &j;
        parts = count;
        callerControl = floatControl();
        next.store(0, std::memory_order_relaxed);
        finished.store(0, std::memory_order_relaxed);
        error = nullptr;
        errorPart = 0;
        open = true;
        ++generation;
        publishedParts.store(count, std::memory_order_relaxed);
        published.store(generation, std::memory_order_release);
    }
    wake.notify_all();
    {
        RunningIn here(this);
        work(j, count);
    }
    std::exception_ptr failed;
    {
        std::unique_lock<std::mutex> lock(m);
        idle.wait(lock, [&] { return inside == 0 && finished.load(std::memory_order_acquire) == count; });
        open = false;
        job = nullptr;
        failed = error;
        error = nullptr;
    }
    if (failed) std::rethrow_exception(failed);
}

void WorkerPool::work(const Job& j, std::size_t count) {
    for (;;) {
        const std::size_t p = next.fetch_add(1, std::memory_order_relaxed);
        if (p >= count) return;
        try {
            j(p);
        } catch (...) {
            std::lock_guard<std::mutex> lock(errorMutex);
            if (!error || p < errorPart) {
                error = std::current_exception();
                errorPart = p;
            }
        }
        finished.fetch_add(1, std::memory_order_release);
    }
}

void WorkerPool::workerLoop(std::size_t index, std::uint64_t seen) {
    for (;;) {
        for (int k = 0; k < SpinRounds && published.load(std::memory_order_acquire) == seen; ++k) cpuRelax();
        // A batch of few parts is left to the caller and the first workers, which
        // join every batch they are needed for: the others stay off the lock. (The
        // parts read may be a later batch's; then this one has ended already.)
        const std::uint64_t g = published.load(std::memory_order_acquire);
        if (g != seen && index + 1 >= publishedParts.load(std::memory_order_relaxed)) {
            seen = g;
            continue;
        }
        std::unique_lock<std::mutex> lock(m);
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        if (!open) continue;  // that batch ended before this worker came
        if (index + 1 >= parts) continue;
        ++inside;
        const Job* j = job;
        const std::size_t count = parts;
        const unsigned control = callerControl;
        lock.unlock();
        {
            RunningIn here(this);
            CallerControl fp(control);
            work(*j, count);
        }
        lock.lock();
        if (--inside == 0) idle.notify_one();
    }
}

}  // namespace kestle
