// A small world for dirt tests: dirt put straight into cells and booked as
// added so the books balance, read back without making a store, and the dirt
// books checked.
#pragma once

#include <gtest/gtest.h>

#include "WaterTestWorld.h"

// Sets the kind's dirt in cell (x, y) to v, booking the change as added.
inline void seedDirt(WaterCA& ca, int x, int y, int kind, float v) {
    float& cell = ca.dirtChunkAt(x, y).kinds[kind][DirtChunk::slot(x, y)];
    ca.dirtLedger.added[kind] += static_cast<double>(v) - static_cast<double>(cell);
    cell = v;
}

struct DirtTestWorld : TestWorld {
    using TestWorld::TestWorld;
    using TestWorld::at;

    void dirt(int x, int y, int kind, float v) { seedDirt(*ca, x, y, kind, v); }
    // Sets the cell's deposit to v, booking the change as added mud.
    void setDeposit(int x, int y, float v) {
        float& cell = ca->dirtChunkAt(x, y).deposit[DirtChunk::slot(x, y)];
        ca->dirtLedger.added[Mud] += static_cast<double>(v) - static_cast<double>(cell);
        cell = v;
    }
    // Reads without making a chunk.
    float at(int x, int y, int kind) const {
        const DirtChunk* d = ca->chunkDirt[static_cast<std::size_t>(ca->chunkOf(x, y))];
        return d ? d->kinds[kind][DirtChunk::slot(x, y)] : 0.0f;
    }
    float deposit(int x, int y) const {
        const DirtChunk* d = ca->chunkDirt[static_cast<std::size_t>(ca->chunkOf(x, y))];
        return d ? d->deposit[DirtChunk::slot(x, y)] : 0.0f;
    }
    WaterStats stats() {
        WaterStats s;
        ca->waterStatistics(&s);
        return s;
    }
    // Every kind's unexplained dirt lies within booksWithin of zero.
    void expectBooked(const char* where) {
        const WaterStats s = stats();
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(s.unexplainedDirt(k), 0.0, booksWithin) << where << " kind " << k;
    }
    double booksWithin = 0.0;  // exact unless a test allows for rounding
};
