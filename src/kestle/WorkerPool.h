// A small fixed pool of helper threads that run the parts of a job together
// with the calling thread.
//
// Which thread runs which part varies from call to call; the parts do not, and
// neither does the split of a range into parts (partRange). A caller that keeps
// its results per part and combines them in part order therefore gets the same
// result for any number of workers. The parts run with the caller's floating-
// point control (flush-to-zero, denormals-are-zero, rounding) on every thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestle {

class WorkerPool {
public:
    using Job = std::function<void(std::size_t part)>;
    // A part of a range: its number and its cells first .. end - 1.
    using RangeJob = std::function<void(std::size_t part, std::size_t first, std::size_t end)>;

    struct Range {
        std::size_t first = 0, end = 0;
    };

    static constexpr int MaxWorkers = 64;

    // While one of these is alive the workers (and the caller waiting for the
    // last part) stay awake longer before they sleep, so the next batch finds
    // them looking: for a burst of batches such as the passes of a tick. Making
    // one wakes sleeping workers.
    class Hot {
    public:
        explicit Hot(WorkerPool& pool);
        ~Hot();
        Hot(const Hot&) = delete;
        Hot& operator=(const Hot&) = delete;

    private:
        WorkerPool& pool;
    };

    // A pool of `workers` helper threads (0: the caller works alone).
    explicit WorkerPool(int workers = 0);
    // Joins the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Joins the current workers and starts n new ones (below 0 counts as 0,
    // above MaxWorkers as MaxWorkers). Waits for a job in progress. Returns the
    // number started, fewer when the system refuses more threads. Throws
    // std::logic_error from inside one of this pool's jobs.
    int setWorkers(int n);
    int workers() const { return workerCount.load(std::memory_order_acquire); }
    // Workers and the caller.
    int threads() const { return workers() + 1; }
    // Joins every worker; the pool stays usable with the caller alone.
    void stop() { setWorkers(0); }

    // Runs job(p) once for every p in [0, parts), spread over the caller and the
    // workers, and returns when all have run. Every part runs even when some
    // throw; then the exception of the lowest such part is rethrown. From inside
    // one of its own jobs the pool runs the parts on the calling thread, in order,
    // and so it does for more than 2^32 - 1 parts.
    void run(std::size_t parts, const Job& job);

    // Part p of [0, count) split into `parts` consecutive ranges whose lengths
    // differ by at most one. parts 0 counts as 1.
    static Range partRange(std::size_t count, std::size_t parts, std::size_t p);
    // body for every non-empty part of [0, count) split by partRange.
    void parallelFor(std::size_t count, std::size_t parts, const RangeJob& body);
    // As many parts as threads.
    void parallelFor(std::size_t count, const RangeJob& body) {
        parallelFor(count, static_cast<std::size_t>(threads()), body);
    }

private:
    // One worker's sleep flag, on a line of its own: set by the worker before it
    // sleeps, cleared by whoever wakes it.
    struct alignas(64) Sleeper {
        std::atomic<std::uint32_t> asleep{0};
    };

    void workerLoop(std::size_t index, std::uint32_t seen);
    // Spins on the generation until it moves past `seen` (or the pool stops),
    // sleeping when no batch comes for a while and no Hot guard is alive.
    std::uint32_t awaitBatch(std::size_t index, std::uint32_t seen);
    // Makes a batch of `count` parts (0: a wake-up only) the current one and
    // wakes the sleeping workers it needs. Under dispatch; returns its tag.
    std::uint32_t publish(std::size_t count, const Job* j);
    // Claims and runs parts of batch `tag` until none is left, from home `self`
    // on; a worker with the caller's float control.
    void work(std::uint32_t tag, const Job* job, std::size_t parts, std::size_t self, const unsigned* control);
    void waitFinished(std::size_t parts);
    void runHere(std::size_t parts, const Job& job);
    void joinAll();

    std::vector<std::thread> pool;
    std::unique_ptr<Sleeper[]> sleepers;
    std::atomic<int> workerCount{0};
    std::mutex dispatch;  // one batch (or one change of workers) at a time

    // The batch under way, read by the spinning workers. A worker may read these
    // late, when the next batch is already being published: it finds the home
    // counters retagged (that is done before these fields change) and leaves.
    struct alignas(64) Batch {
        std::atomic<std::uint32_t> generation{0};
        std::atomic<bool> stopping{false};
        std::atomic<const Job*> job{nullptr};
        std::atomic<std::size_t> parts{0};
        std::atomic<unsigned> control{0};  // the caller's floating-point control word
        std::atomic<std::size_t> threads{1};  // the caller and the workers, for the homes
    } batch;
    // Each thread of a batch first runs the parts of its own home range (the
    // caller the first), then takes what is left of the others', beginning with
    // its right neighbour's. The cut into homes is the same for every batch of the
    // same size, so a pass whose parts are cut alike from tick to tick (and from
    // pass to pass) finds its cells in the cache of the core that had them last.
    // A home's counter holds in its low 32 bits the parts claimed from it, in its
    // high 32 bits the generation of the batch they belong to.
    struct alignas(64) Home {
        std::atomic<std::uint64_t> claim{0};
    };
    // Parts [first, end) of a batch of `count` on `threads` threads are thread t's.
    static Range homeOf(std::size_t count, std::size_t threads, std::size_t t);
    std::unique_ptr<Home[]> homes;  // one per thread, the caller's first
    alignas(64) std::atomic<std::uint32_t> finished{0};
    std::atomic<bool> callerAsleep{false};
    alignas(64) std::atomic<int> hotGuards{0};

    std::mutex errorMutex;
    std::exception_ptr error;
    std::size_t errorPart = 0;
};

}  // namespace kestle
