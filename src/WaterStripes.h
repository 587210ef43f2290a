// The tick's vertical stripes: contiguous ranges of chunk columns, one per
// thread of the tick, that the passes split their work into.
//
// The results never depend on the cut. A pass that keeps a sum in an order keeps
// it per chunk and adds the chunks in the one-thread order afterwards; a pass
// whose rows run along a row (the flow pass) hands over at a stripe edge through
// the marks below (chunk row by chunk row, with seam records of what the other
// side reads), so that every value a stripe reads from its neighbour is the one
// the one-thread sweep would read. The marks need every stripe of a pass running
// at once: a pass with marks has at most as many stripes as the pool has threads.
// The cells pass has none: it runs the stripes either side of a seam its rows
// couple across as one part.
//
// Each pass cuts its own plan, by its work per active chunk: a part of less
// work than a batch on the pool is worth is not cut off.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kestle/WorkerPool.h"

namespace water {

// Cell columns [x0, x1) of chunk row cy, a run of consecutive active chunks.
struct TickRun {
    std::int32_t cy, x0, x1;
};

// A run cut to a stripe: its cells [x0, x1) of the run [runX0, runX1).
struct StripeRun {
    std::int32_t cy, x0, x1, runX0, runX1;
    bool openLeft() const { return x0 > runX0; }    // the run goes on in the stripe to the left
    bool openRight() const { return x1 < runX1; }   // and to the right
};

// The last row a stripe has finished some step of; its neighbours wait for it.
// A cache line of its own.
//
// The mark counts its own sleepers: the library's notify looks at a waiter count
// shared by every atomic that hashes alike (and all cache-line aligned ones do),
// so with any thread asleep anywhere it would make a system call per row.
class alignas(64) RowMark {
public:
    void reset() { row.store(-1, std::memory_order_relaxed); }
    void reach(std::int32_t y) {
        if (row.load(std::memory_order_relaxed) < y) {
            // Sequentially consistent against a waiter that counts itself and
            // then looks at the row once more.
            row.store(y, std::memory_order_seq_cst);
            if (sleepers.load(std::memory_order_seq_cst) != 0) row.notify_all();
        }
    }
    // Returns once the mark has reached y.
    void await(std::int32_t y) const {
        if (row.load(std::memory_order_acquire) < y) wait(y);
    }

private:
    void wait(std::int32_t y) const;
    std::atomic<std::int32_t> row{-1};
    mutable std::atomic<std::int32_t> sleepers{0};
};

struct Stripe {
    std::int32_t c0 = 0, c1 = 0;  // chunk columns
    std::int32_t chunks = 0;      // active chunks in them
    std::vector<StripeRun> runs;  // chunk rows top to bottom, runs left to right

    // Flow pass, rows: the blocks of the head, its forward and its whole relaxation
    // (the head and conductance final), waited for only across a confined edge.
    RowMark blocks, forward, head;
    // The temperature pass: the last chunk in an edge column the stripe has finished.
    RowMark last;

    // Work lists of the passes.
    std::vector<std::int32_t> confinedList;
    std::vector<std::pair<std::int32_t, std::int32_t>> activeRuns;

    void resetMarks();
    // All rows before y are done.
    void reachRow(std::int32_t y);

    // Flow pass, chunk rows: the head part of chunk rows up to this one is done
    // (its rows' seam records written); the flux part waits for it at a seam.
    RowMark headDone;
    // The head part runs up to FlowLead chunk rows ahead of the flux part: the head
    // and conductance of FlowLead + 1 chunk rows, slot by slot, rows of `flowStride`
    // by column. A tick whose cells stay in the cache takes the short lead: the
    // flux part then finds the head part's lines still close.
    static constexpr int FlowLead = 4;
    static constexpr int FlowLeadCached = 2;
    std::vector<float> headBuf, condBuf;
    std::size_t flowStride = 0;
    // The stripe's own rows of the pressure from above (this row and the last), so
    // that a stripe ahead of its neighbour does not overwrite what it reads.
    std::vector<float> aboveA[2], aboveB[2];
    // Per run and row of its chunk row: the row holds a confined cell.
    std::vector<std::uint8_t> confinedRows;
};

// What the flow pass hands over a stripe edge at column x, for row y: written
// by the head part of either side before its marks, read after them, so that
// neither side reads a cell the other one overwrites meanwhile.
struct SeamLeft {             // the left stripe's
    float head, cond;         // of cell x - 1
    float flux2, flux1;       // the last tick's flux of the edges left of x - 1 and of x - 1
    float aboveA, aboveB;     // pressure from above of cell x - 1 after the forward relaxation
};
struct SeamRight {            // the right stripe's
    float head, cond;         // of cell x
    float flux0;              // the last tick's flux of the edge right of x
    float firstA, firstB;     // pressure from above of cell x before the relaxation
    float lastA, lastB;       // and after it
};
struct Seam {
    std::vector<SeamLeft> left;
    std::vector<SeamRight> right;
};

// A stripe's neighbours in a pass and the edges it shares with them (null at the ends
// and for a pass step called on its own).
struct StripeSides {
    Stripe* left = nullptr;
    Stripe* right = nullptr;
    Seam* leftSeam = nullptr;
    Seam* rightSeam = nullptr;
};

// Work of a pass per active chunk at one thread (the default world), and the
// work a part should hold at least: a batch on eight threads costs about 2 us.
namespace cost {
constexpr double TargetPerPartNs = 10000.0;
constexpr double HorizontalNs = 3100.0;  // head, flow and flux
constexpr double CellsNs = 1500.0;
constexpr double LightNs = 900.0;  // copy and sleep
constexpr double SolidNs = 200.0;  // the solid refresh
constexpr double TempNs = 5000.0;  // a chunk's temperature update, its lines mostly not in the cache
}  // namespace cost

// A pass without row marks is cut into up to this many parts per thread (with
// more than one thread): the pool hands them out as threads come free, so a
// thread that starts late (its core lent to another process) or a part of
// slower chunks holds up a fraction of the pass, not all of it.
constexpr int PartsPerThread = 4;
// Beyond this many active chunks the passes' cells no longer stay in the cache
// from pass to pass, and a pass streams them from memory: there one wide part
// per thread wins, as a narrow part reads its rows in short pieces a grid width
// apart (an ocean's cells pass 25 % faster on eight threads).
constexpr std::int32_t CachedChunks = 2048;
constexpr int partsFor(int threads, bool streamed = false) {
    return threads > 1 && !streamed ? threads * PartsPerThread : threads;
}

// Active chunks per part for a pass of this much work per chunk.
constexpr std::int32_t chunksPerPart(double nsPerChunk) {
    const double n = cost::TargetPerPartNs / nsPerChunk + 0.5;
    return n < 1.0 ? 1 : static_cast<std::int32_t>(n);
}

// A cell a stripe found, keyed by the order of one sweep over the tick's runs:
// chunk rows top down, their runs left to right (by the run's first cell), in
// each run rows top down and cells left to right.
struct RunSpot {
    std::int32_t cy, runX0, y, x;
};

// The spots of stripes 0 .. parts - 1 gathered into found[0], in the order of one
// sweep (one stripe finds them in that order already).
std::vector<RunSpot>& inSweepOrder(std::vector<std::vector<RunSpot>>& found, std::size_t parts);

// Stripes first .. end - 1 of a plan, run as one part.
struct StripeSpan {
    std::uint32_t first, end;
};

// Nanoseconds since t: a stripe's time for StripePace::note.
inline double nsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count();
}

// How fast each stripe of a pass went in the last ticks, as time per unit of
// work. No bit depends on where the stripes are cut, so a pass may cut by it: a
// stripe stays with its thread from tick to tick, and one whose core is slowed
// by other work gets less of the next tick.
class StripePace {
public:
    // Shares for `stripes` stripes, each the inverse of its pace, within a factor
    // of four of the others; equal until measured. Sizes the records that note
    // writes: call it before the batch.
    const std::vector<double>& shares(std::size_t stripes);
    // Stripe k did `work` units in `ns` (each stripe from its own thread).
    void note(std::size_t k, double work, double ns);

private:
    // A line each: the stripes note their paces as they end, at about the same
    // time, and one shared line would go from core to core.
    struct alignas(64) Pace {
        double ns = 0.0;  // per unit, smoothed; 0 until measured
    };
    std::vector<Pace> pace;
    std::vector<double> share;
};

class Stripes {
public:
    explicit Stripes(std::int32_t perThread = 24) : chunksPerThread(perThread) {
        all.push_back(std::make_unique<Stripe>());
        used = 1;
    }
    // Cuts the chunk columns into at most `threads` stripes of about equal numbers
    // of active chunks (one stripe for a small tick), or of numbers by the stripes'
    // pace where given, and the runs into them; perColumn holds the runs' chunks in
    // each chunk column.
    void plan(const std::vector<TickRun>& runs, const std::vector<std::int32_t>& perColumn, std::int32_t activeChunks,
              int threads, StripePace* pace = nullptr);
    // The stripes as parts, joined across every seam s (between stripes s and
    // s + 1) with join[s] set; join holds count() - 1 flags.
    const std::vector<StripeSpan>& joined(const std::vector<std::uint8_t>& join);
    // Cuts the columns into at most `stripes` stripes of about equal weight, or of
    // weights in these shares (one per stripe) where given; no runs.
    void cut(const std::vector<std::int32_t>& perColumn, std::int64_t total, int stripes,
             const std::vector<double>* shares = nullptr);
    std::size_t count() const { return used; }
    Stripe& operator[](std::size_t k) { return *all[k]; }
    const Stripe& operator[](std::size_t k) const { return *all[k]; }
    Stripe* left(std::size_t k) { return k > 0 ? all[k - 1].get() : nullptr; }
    Stripe* right(std::size_t k) { return k + 1 < used ? all[k + 1].get() : nullptr; }
    void resetMarks();
    // The first stripe's work lists, for a pass step called on its own (tests).
    Stripe& scratch() { return *all[0]; }
    // The edge between stripes k and k + 1.
    Seam& seam(std::size_t k) { return seams[k]; }
    // Stripe k's neighbours and seams (after prepareFlow).
    StripeSides sides(std::size_t k) {
        StripeSides s{left(k), right(k), nullptr, nullptr};
        if (s.left) s.leftSeam = &seams[k - 1];
        if (s.right) s.rightSeam = &seams[k];
        return s;
    }
    // Sizes the flow pass's seam records and, when there is more than one stripe,
    // the stripes' buffers for a grid of the given size.
    void prepareFlow(std::int32_t gridWidth, std::int32_t gridHeight);

    // Active chunks a stripe should have at least: a smaller tick takes fewer
    // threads (tests lower it to cut small worlds into many stripes).
    std::int32_t chunksPerThread;
    // Tests: cut into up to this many stripes whatever the threads (0: the
    // threads). Only for a pass without row marks.
    std::int32_t partLimit = 0;
    // Tests that need a seam where the count puts it clear this: the pace,
    // timed by the clock, would move it from run to run.
    bool paced = true;

private:
    std::vector<StripeSpan> spans;
    std::vector<std::unique_ptr<Stripe>> all;
    std::size_t used = 0;
    std::vector<Seam> seams;
};

// fn(span) for every span, spread over the pool.
template <class Fn>
void runSpans(kestle::WorkerPool& pool, const std::vector<StripeSpan>& spans, Fn&& fn) {
    if (spans.size() <= 1) {
        if (!spans.empty()) fn(spans[0]);
        return;
    }
    pool.run(spans.size(), [&](std::size_t k) { fn(spans[k]); });
}

// fn(stripe, k) for every stripe of the plan, each on a thread of its own.
template <class Fn>
void runStripes(kestle::WorkerPool& pool, Stripes& stripes, Fn&& fn) {
    if (stripes.count() <= 1) {
        fn(stripes[0], 0);
        return;
    }
    pool.run(stripes.count(), [&](std::size_t k) { fn(stripes[k], k); });
}

}  // namespace water
