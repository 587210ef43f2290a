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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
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
    // one of its own jobs the pool runs the parts on the calling thread, in order.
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
    void workerLoop(std::size_t index, std::uint64_t seen);
    // Claims and runs parts of the current batch until none is left.
    void work(const Job& job, std::size_t parts);
    void runHere(std::size_t parts, const Job& job);
    void joinAll();

    std::vector<std::thread> pool;
    std::atomic<int> workerCount{0};
    std::mutex dispatch;  // one batch (or one change of workers) at a time

    // The batch under way; the fields below are guarded by m.
    std::mutex m;
    std::condition_variable wake;  // workers: a batch or the stop
    std::condition_variable idle;  // the caller: the last worker left the batch
    std::uint64_t generation = 0;
    bool stopping = false;
    bool open = false;  // workers may still join the batch
    int inside = 0;     // workers that joined it and have not left
    const Job* job = nullptr;
    std::size_t parts = 0;
    unsigned callerControl = 0;  // the caller's floating-point control word
    std::atomic<std::uint64_t> published{0};  // generation, for the workers' short spin
    std::atomic<std::size_t> publishedParts{0};  // its parts
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> finished{0};

    std::mutex errorMutex;
    std::exception_ptr error;
    std::size_t errorPart = 0;
};

}  // namespace kestle
