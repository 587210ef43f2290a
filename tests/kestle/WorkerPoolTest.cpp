// The worker pool: every part once for any number of workers, the fixed split
// of ranges, exceptions, changing the count, and the hand-over of results (the
// ThreadSanitizer job runs these).
#include "kestle/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using kestle::WorkerPool;

TEST(WorkerPool, EveryPartRunsOnce) {
    for (int workers : {0, 1, 2, 3, 7}) {
        WorkerPool pool(workers);
        EXPECT_EQ(pool.workers(), workers);
        EXPECT_EQ(pool.threads(), workers + 1);
        for (std::size_t parts : {0u, 1u, 2u, 5u, 64u, 1000u}) {
            std::vector<std::atomic<int>> runs(parts);
            pool.run(parts, [&](std::size_t p) { runs[p].fetch_add(1); });
            for (std::size_t p = 0; p < parts; ++p)
                ASSERT_EQ(runs[p].load(), 1) << workers << " workers, " << parts << " parts, part " << p;
        }
    }
}

TEST(WorkerPool, RangesSplitTheSameWayForAnyNumberOfWorkers) {
    for (std::size_t count : {1u, 7u, 1000u, 1001u}) {
        for (std::size_t parts : {1u, 3u, 8u, 2000u}) {
            // The split alone: consecutive, covering, lengths within one of each other.
            std::size_t at = 0, shortest = count, longest = 0;
            for (std::size_t p = 0; p < parts; ++p) {
                const WorkerPool::Range r = WorkerPool::partRange(count, parts, p);
                ASSERT_EQ(r.first, at) << count << " / " << parts << " part " << p;
                ASSERT_LE(r.first, r.end);
                shortest = std::min(shortest, r.end - r.first);
                longest = std::max(longest, r.end - r.first);
                at = r.end;
            }
            EXPECT_EQ(at, count);
            EXPECT_LE(longest - shortest, 1u);

            for (int workers : {0, 2, 5}) {
                WorkerPool pool(workers);
                // Plain writes by the workers, plain reads here after the call.
                std::vector<int> owner(count, -1);
                std::vector<int> hits(count, 0);
                pool.parallelFor(count, parts, [&](std::size_t p, std::size_t first, std::size_t end) {
                    const WorkerPool::Range r = WorkerPool::partRange(count, parts, p);
                    EXPECT_EQ(first, r.first);
                    EXPECT_EQ(end, r.end);
                    EXPECT_LT(first, end) << "empty parts are not handed out";
                    for (std::size_t i = first; i < end; ++i) {
                        owner[i] = static_cast<int>(p);
                        ++hits[i];
                    }
                });
                for (std::size_t i = 0; i < count; ++i) {
                    ASSERT_EQ(hits[i], 1) << "index " << i;
                    const WorkerPool::Range r = WorkerPool::partRange(count, parts, static_cast<std::size_t>(owner[i]));
                    ASSERT_TRUE(i >= r.first && i < r.end);
                }
            }
        }
    }
    // No overflow near the top of the range.
    const std::size_t huge = ~std::size_t{0};
    EXPECT_EQ(WorkerPool::partRange(huge, 3, 2).end, huge);
    EXPECT_EQ(WorkerPool::partRange(huge, 3, 1).first, WorkerPool::partRange(huge, 3, 0).end);
    EXPECT_EQ(WorkerPool::partRange(10, 0, 0).end, 10u) << "no parts count as one";
}

TEST(WorkerPool, WorkersRunAlongsideTheCaller) {
    // Four parts that each wait for the other three: only four threads at once finish them.
    WorkerPool pool(3);
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    std::set<std::thread::id> ids;
    bool allMet = true;
    pool.run(4, [&](std::size_t) {
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        ++waiting;
        arrived.notify_all();
        if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 4; })) allMet = false;
    });
    EXPECT_TRUE(allMet);
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_TRUE(ids.count(std::this_thread::get_id())) << "the caller works too";
}

// Each thread starts on parts of its own; a thread held up in one of them does
// not hold up the rest of its share: the others take it. Here the caller's
// first part waits until every other part has run.
TEST(WorkerPool, PartsOfAThreadHeldUpAreTakenByTheOthers) {
    for (std::size_t parts : {8u, 13u, 40u}) {
        WorkerPool pool(3);
        std::mutex mutex;
        std::condition_variable done;
        std::size_t others = 0;
        bool allMet = true;
        std::vector<std::atomic<int>> runs(parts);
        pool.run(parts, [&](std::size_t p) {
            runs[p].fetch_add(1);
            std::unique_lock<std::mutex> lock(mutex);
            if (p != 0) {
                ++others;
                done.notify_all();
                return;
            }
            if (!done.wait_for(lock, std::chrono::seconds(20), [&] { return others == parts - 1; })) allMet = false;
        });
        EXPECT_TRUE(allMet) << parts << " parts";
        for (std::size_t p = 0; p < parts; ++p) ASSERT_EQ(runs[p].load(), 1) << parts << " parts, part " << p;
    }
}

TEST(WorkerPool, SmallBatchesMeetOnTheFirstWorkers) {
    // Batches of k parts that each wait for the other k - 1, one after another on
    // a pool of seven: each needs k threads at once, and gets no more than k.
    WorkerPool pool(7);
    for (int round = 0; round < 3; ++round)
        for (std::size_t k : {2u, 5u, 3u, 8u, 2u}) {
            std::mutex mutex;
            std::condition_variable arrived;
            std::size_t waiting = 0;
            std::set<std::thread::id> ids;
            bool allMet = true;
            pool.run(k, [&](std::size_t) {
                std::unique_lock<std::mutex> lock(mutex);
                ids.insert(std::this_thread::get_id());
                ++waiting;
                arrived.notify_all();
                if (!arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= k; })) allMet = false;
            });
            ASSERT_TRUE(allMet) << k << " parts";
            EXPECT_EQ(ids.size(), k);
        }
    // A batch after a long pause, with the workers asleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::atomic<int> runs{0};
    pool.run(3, [&](std::size_t) { runs.fetch_add(1); });
    EXPECT_EQ(runs.load(), 3);
}

#if defined(__x86_64__) || defined(__i386__)
TEST(WorkerPool, PartsComputeWithTheCallersFloatControl) {
    // Flush-to-zero and denormals-are-zero set by the caller hold on every
    // thread of the batch, and each worker's own setting comes back afterwards.
    WorkerPool pool(3);
    const unsigned before = _mm_getcsr();
    _mm_setcsr(before | 0x8040u);
    std::mutex mutex;
    std::condition_variable arrived;
    int waiting = 0;
    std::set<std::thread::id> ids;
    std::vector<float> results(4, -1.0f);
    std::vector<unsigned> controls(4, 0);
    volatile float tiny = 1e-39f, half = 0.5f;  // a denormal, and its half: zero under the flags
    pool.run(4, [&](std::size_t p) {
        controls[p] = _mm_getcsr();
        results[p] = tiny * half;
        std::unique_lock<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
        ++waiting;
        arrived.notify_all();
        arrived.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= 4; });
    });
    _mm_setcsr(before);
    EXPECT_EQ(ids.size(), 4u);
    for (std::size_t p = 0; p < 4; ++p) {
        EXPECT_EQ(controls[p] & 0x8040u, 0x8040u) << "part " << p;
        EXPECT_EQ(results[p], 0.0f) << "part " << p;
    }
    std::vector<unsigned> after(4, 0);
    pool.run(4, [&](std::size_t p) { after[p] = _mm_getcsr() & 0x8040u; });
    for (std::size_t p = 0; p < 4; ++p) EXPECT_EQ(after[p], before & 0x8040u) << "part " << p;
}
#endif

TEST(WorkerPool, ExceptionsReachTheCallerAfterEveryPartRan) {
    for (int workers : {0, 1, 4}) {
        WorkerPool pool(workers);
        std::vector<std::atomic<int>> runs(40);
        try {
            pool.run(40, [&](std::size_t p) {
                runs[p].fetch_add(1);
                if (p == 31) throw std::runtime_error("part 31");
                if (p == 7) throw std::runtime_error("part 7");
                if (p == 12) throw 12;
            });
            ADD_FAILURE() << "no exception with " << workers << " workers";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "part 7") << "the lowest failing part, " << workers << " workers";
        }
        for (std::size_t p = 0; p < runs.size(); ++p) EXPECT_EQ(runs[p].load(), 1) << p;

        // The pool goes on working, with no trace of the old failure.
        std::atomic<int> sum{0};
        pool.run(10, [&](std::size_t p) { sum += static_cast<int>(p); });
        EXPECT_EQ(sum.load(), 45);
    }
}

TEST(WorkerPool, CountChanges) {
    WorkerPool pool;
    EXPECT_EQ(pool.workers(), 0);
    const auto check = [&](const char* what) {
        std::vector<int> seen(100, 0);
        pool.run(100, [&](std::size_t p) { seen[p] += 1; });
        for (std::size_t p = 0; p < seen.size(); ++p) ASSERT_EQ(seen[p], 1) << what << ", part " << p;
    };
    check("no workers");
    EXPECT_EQ(pool.setWorkers(1), 1);
    check("one worker");
    EXPECT_EQ(pool.setWorkers(6), 6);
    EXPECT_EQ(pool.workers(), 6);
    check("six workers");
    EXPECT_EQ(pool.setWorkers(2), 2);
    check("down to two");
    pool.stop();
    EXPECT_EQ(pool.workers(), 0);
    check("stopped");
    EXPECT_EQ(pool.setWorkers(-3), 0);
    EXPECT_EQ(pool.setWorkers(WorkerPool::MaxWorkers + 10), WorkerPool::MaxWorkers);
    check("the most workers");
    pool.setWorkers(3);
}  // joined by the destructor

TEST(WorkerPool, JobsThatUseTheirOwnPool) {
    WorkerPool pool(3);
    // A nested run goes through its parts on the calling thread.
    std::vector<std::atomic<int>> inner(4 * 5);
    pool.run(4, [&](std::size_t p) {
        const std::thread::id here = std::this_thread::get_id();
        pool.run(5, [&](std::size_t q) {
            EXPECT_EQ(std::this_thread::get_id(), here);
            inner[p * 5 + q].fetch_add(1);
        });
    });
    for (std::size_t i = 0; i < inner.size(); ++i) EXPECT_EQ(inner[i].load(), 1) << i;

    // Changing the workers from inside a job would wait for itself.
    EXPECT_THROW(pool.run(2, [&](std::size_t) { pool.setWorkers(1); }), std::logic_error);
    EXPECT_EQ(pool.workers(), 3);
}

TEST(WorkerPool, ManyBatchesFromTwoCallers) {
    // Short batches back to back, from two threads at once: every batch whole,
    // results handed over through plain memory.
    WorkerPool pool(3);
    const auto caller = [&](long long& total) {
        std::vector<long long> partial(8);
        for (int batch = 0; batch < 500; ++batch) {
            pool.parallelFor(1000, 8, [&](std::size_t p, std::size_t first, std::size_t end) {
                long long s = 0;
                for (std::size_t i = first; i < end; ++i) s += static_cast<long long>(i);
                partial[p] = s;
            });
            for (long long s : partial) total += s;
        }
    };
    long long a = 0, b = 0;
    std::thread other([&] { caller(b); });
    caller(a);
    other.join();
    EXPECT_EQ(a, 500LL * 999 * 1000 / 2);
    EXPECT_EQ(b, a);
}

// A short wait the compiler keeps.
void cpuWait() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

TEST(WorkerPool, ThousandsOfTinyBatches) {
    // Batches of 1 to 24 parts back to back, now and then after a pause long
    // enough for the workers to fall asleep or with a part that outlasts the
    // caller's spin: every part of every batch once, and
    // nothing of a batch runs after it returned (a late worker claiming a part of
    // the next batch would run it twice, or run the old job).
    enum class Hot { Never, Always, Toggled };
    struct Case {
        int workers;
        Hot hot;
    };
    for (const Case c : {Case{1, Hot::Never}, Case{3, Hot::Always}, Case{7, Hot::Never}, Case{7, Hot::Always},
                         Case{7, Hot::Toggled}, Case{12, Hot::Toggled}}) {
        WorkerPool pool(c.workers);
        std::optional<WorkerPool::Hot> hot;
        if (c.hot == Hot::Always) hot.emplace(pool);
        constexpr std::size_t MaxParts = 24;
        std::vector<std::atomic<int>> runs(MaxParts);
        std::vector<int> stamp(MaxParts, -1);  // plain: handed over by the pool
        std::uint32_t mix = 12345;
        const std::thread::id caller = std::this_thread::get_id();
        for (int b = 0; b < 4000; ++b) {
            mix = mix * 1103515245u + 12345u;
            const std::size_t parts = 1 + (mix >> 16) % MaxParts;
            if (c.hot == Hot::Toggled && b % 50 == 0) {
                if (hot) {
                    hot.reset();
                } else {
                    hot.emplace(pool);
                }
            }
            if (b % 800 == 799) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            const int spin = static_cast<int>((mix >> 8) % 200);
            // Now and then a slow part on a worker: the caller waits for it asleep.
            const bool slow = b % 400 == 3;
            pool.run(parts, [&, b](std::size_t p) {
                for (int k = 0; k < spin; ++k) cpuWait();
                if (slow && std::this_thread::get_id() != caller) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                runs[p].fetch_add(1, std::memory_order_relaxed);
                stamp[p] = b;
            });
            for (std::size_t p = 0; p < MaxParts; ++p) {
                const int expected = p < parts ? 1 : 0;
                ASSERT_EQ(runs[p].exchange(0, std::memory_order_relaxed), expected)
                    << c.workers << " workers, batch " << b << " of " << parts << " parts, part " << p;
                if (p < parts) {
                    ASSERT_EQ(stamp[p], b) << "batch " << b << ", part " << p;
                }
            }
        }
        // The last batch's parts are all done: nothing comes in late.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (std::size_t p = 0; p < MaxParts; ++p) EXPECT_EQ(runs[p].load(), 0) << p;
    }
}

TEST(WorkerPool, HotGuardsFromAnywhere) {
    // A guard made inside a part, one made on another thread while batches run,
    // and one made while the workers sleep: none waits for a batch, all batches whole.
    WorkerPool pool(4);
    std::atomic<int> runs{0};
    pool.run(5, [&](std::size_t) {
        const WorkerPool::Hot inside(pool);
        runs.fetch_add(1);
    });
    EXPECT_EQ(runs.exchange(0), 5);

    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done.load()) {
            const WorkerPool::Hot hot(pool);
            std::this_thread::yield();
        }
    });
    for (int b = 0; b < 300; ++b) pool.run(6, [&](std::size_t) { runs.fetch_add(1); });
    done = true;
    other.join();
    EXPECT_EQ(runs.exchange(0), 1800);

    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        const WorkerPool::Hot hot(pool);
        for (int b = 0; b < 100; ++b) pool.run(5, [&](std::size_t) { runs.fetch_add(1); });
    }
    EXPECT_EQ(runs.load(), 500);
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

TEST(WorkerPool, IdleWorkersSleep) {
    // After a batch, and after a Hot guard ended, the workers spin only briefly:
    // over a quarter of a second seven spinning workers would use ~1.75 s of CPU.
    WorkerPool pool(7);
    for (bool hot : {false, true}) {
        {
            std::optional<WorkerPool::Hot> guard;
            if (hot) guard.emplace(pool);
            pool.run(8, [](std::size_t) {});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_LT(processCpuSeconds() - before, 0.1) << (hot ? "after a Hot guard" : "after a batch");
    }
}

}  // namespace
