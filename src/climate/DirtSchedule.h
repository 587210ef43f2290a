// The order of a dirt transport pass on several threads. The pass takes its
// chunks in list order; a chunk's steps touch the chunk above it, its own column
// down as far as its dirt can fall, and the chunks left and right of it in its
// row: chunks in columns side by side may always touch a common chunk, two
// columns apart only in one row, further apart never. The chunk columns are cut
// into stripes, each stripe takes its own chunks in list order, and a chunk waits,
// in each other stripe, for the last chunk before it in list order that may touch
// a chunk it touches: every two such chunks then run in list order, so the pass
// does what it does on one thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "WaterStripes.h"

namespace dirt {

class Schedule {
public:
    // A list entry a chunk's steps made: (its place in the list, the chunk).
    using Entry = std::pair<std::int32_t, std::int32_t>;

    // Chunks a stripe should have at least: a chunk's steps take a few
    // microseconds, a hand-over at an edge about as long (tests lower it).
    std::int32_t chunksPerStripe = 24;

    // Cuts the columns of the first `listed` chunks of `list` into at most
    // `threads` stripes and notes whom each of them waits for.
    void plan(const std::vector<std::int32_t>& list, std::size_t listed, std::int32_t cols, water::Stripes& stripes,
              int threads);

    std::size_t stripes() const { return perStripe.size(); }
    // Chunks of the last plan that wait for an earlier one in another stripe.
    std::size_t edgeChunks() const { return edgeCount; }
    // Places in the list of the chunks of stripe k, in list order.
    const std::vector<std::int32_t>& tasks(std::size_t k) const { return perStripe[k]; }
    // Returns once the chunks that place p waits for are done.
    void awaitTurn(std::int32_t p) const;
    void finish(std::int32_t p) { finished[static_cast<std::size_t>(p)].store(1, std::memory_order_release); }

    // What the chunks' steps add to the chunk list and the work list, and their
    // rounding, kept per chunk and added in list order when the stripes are done.
    std::vector<std::vector<Entry>> created, joined;
    std::vector<std::array<double, 4>> rounding;
    // All entries of the logs in list order.
    static void inOrder(std::vector<std::vector<Entry>>& logs, std::vector<Entry>& out);
    std::vector<Entry> merged;

private:
    std::vector<std::vector<std::int32_t>> perStripe;
    std::vector<std::array<std::int32_t, 4>> waits;  // -1: none
    std::unique_ptr<std::atomic<std::uint8_t>[]> finished;
    std::size_t capacity = 0;
    std::size_t edgeCount = 0;
    // A chunk of the list near another stripe: its place and chunk row.
    struct Near {
        std::int32_t p, cy;
    };
    std::vector<std::vector<Near>> nearIn;  // per column
    std::vector<std::int32_t> weight;
    std::vector<std::int64_t> chunksBefore;  // moveEdges' scratch
    void moveEdges(water::Stripes& stripes, std::int64_t total);
};

}  // namespace dirt
