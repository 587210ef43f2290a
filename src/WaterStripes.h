// The tick's vertical stripes: contiguous ranges of chunk columns, one per
// thread of the tick, that the passes split their work into.
//
// The results never depend on the cut. A pass that keeps a sum in an order keeps
// it per chunk and adds the chunks in the one-thread order afterwards; a pass
// whose rows run along a row (the flow and the cells passes) hands over at a
// stripe edge through the marks below (the flow pass chunk row by chunk row, with
// seam records of what the other side reads), so that every value a stripe reads
// from its neighbour is the one the one-thread sweep would read.
// The marks need every stripe of a pass running at once: a pass has at most as
// many stripes as the pool has threads.
#pragma once

#include <atomic>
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
class alignas(64) RowMark {
public:
    void reset() { row.store(-1, std::memory_order_relaxed); }
    void reach(std::int32_t y) {
        if (row.load(std::memory_order_relaxed) < y) {
            row.store(y, std::memory_order_release);
            row.notify_all();  // a load when no one sleeps on the mark
        }
    }
    // Returns once the mark has reached y.
    void await(std::int32_t y) const {
        if (row.load(std::memory_order_acquire) < y) wait(y);
    }

private:
    void wait(std::int32_t y) const;
    std::atomic<std::int32_t> row{-1};
};

struct Stripe {
    std::int32_t c0 = 0, c1 = 0;  // chunk columns
    std::int32_t chunks = 0;      // active chunks in them
    std::vector<StripeRun> runs;  // chunk rows top to bottom, runs left to right

    // Flow pass, rows: the blocks of the head, its forward and its whole relaxation
    // (the head and conductance final), waited for only across a confined edge.
    RowMark blocks, forward, head;
    // Cells pass: the stripe's first and last chunk of a row.
    RowMark first, last;

    // Work lists of the passes.
    std::vector<std::int32_t> confinedList;
    std::vector<std::pair<std::int32_t, std::int32_t>> activeRuns;

    void resetMarks();
    // All rows before y are done.
    void reachRow(std::int32_t y);

    // Flow pass, chunk rows: the head part of chunk rows up to this one is done
    // (its rows' seam records written); the flux part waits for it at a seam.
    RowMark headDone;
    // The head part runs a chunk row ahead of the flux part: the head and
    // conductance of two chunk rows, slot by slot, rows of `flowStride` by column.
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

class Stripes {
public:
    explicit Stripes(std::int32_t perThread = 24) : chunksPerThread(perThread) {
        all.push_back(std::make_unique<Stripe>());
        used = 1;
    }
    // Cuts the chunk columns into at most `threads` stripes of about equal numbers
    // of active chunks (one stripe for a small tick) and the runs into them.
    void plan(const std::vector<TickRun>& runs, std::int32_t chunkCols, std::int32_t activeChunks, int threads);
    // Cuts the columns into at most `stripes` stripes of about equal weight; no runs.
    void cut(const std::vector<std::int32_t>& perColumn, std::int64_t total, int stripes);
    std::size_t count() const { return used; }
    Stripe& operator[](std::size_t k) { return *all[k]; }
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

private:
    std::vector<std::unique_ptr<Stripe>> all;
    std::size_t used = 0;
    std::vector<std::int32_t> perColumn;
    std::vector<Seam> seams;
};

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
