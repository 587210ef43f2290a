// The dirt store's operations on single cells and its totals: new dirt, what
// falling water, drops, hoses and the border drain take out of the cells, and
// what a clear, a reset of the books or the return of the water do to it.
#include <algorithm>

#include "WaterCA.h"
#include "climate/DirtChunk.h"
#include "climate/DirtLedgerOrder.h"

// Moves dirt into and out of single cells and keeps the books that go with it. addDirt,
// clearCellDirt, removeAllDirt and returnDirtToReservoir change the ledger because dirt enters or
// leaves the simulation, while takeDirt only shifts it into a packet and books nothing. dirtTotals
// sums what cells, drops, hoses and earth hold; the operations on the whole store call it first
// and book from its result, so it has to run before they free or zero anything.
void WaterCA::addDirt(int x, int y, DirtKind kind, double amount, DirtSource source) {
    // Written as a negation so that a NaN amount is turned away along with zero and negative ones.
    if (!(amount > 0.0) || !mapSolid || !insideGrid(x, y) || mapSolidAt(cellIndex(x, y)) != Map::CellOpen) return;
    float& v = dirtChunkAt(x, y).kinds[kind][DirtChunk::slot(x, y)];
    const float old = v;
    v = old + static_cast<float>(amount);
    // Booked as what the cell received, so no rounding arises here.
    const double gained = static_cast<double>(v) - static_cast<double>(old);
    dirtLedger.added[kind] += gained;
    dirtSourceTotals[source] += gained;
}

int WaterCA::soilTileBelow(int x, int y) const {
    if (!mapSolid || !insideGrid(x, y + 1) || mapSolidAt(cellIndex(x, y + 1)) != Map::CellCovered) return -1;
    // Tiles are 8 cells wide and high: for x = 17, y = 23 the cell below is in row 24, giving tile
    // row 3, column 2 and index 3 * width + 2.
    const std::size_t tile = static_cast<std::size_t>((y + 1) / 8) * static_cast<std::size_t>(map->getWidth()) +
                             static_cast<std::size_t>(x / 8);
    if (tile >= soilIndex.size() || soilIndex[tile] < 0) return -1;
    return static_cast<int>(tile);
}

void WaterCA::takeDirt(int x, int y, double rate, DirtPacket& packet) {
    // The cell must lie inside the grid, as the chunk index is used unchecked. A cell without a
    // chunk has no dirt, and none is allocated for it.
    DirtChunk* chunk = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!chunk || !(rate > 0.0)) return;
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k) {
        float& v = chunk->kinds[k][s];
        if (v == 0.0f) continue;
        // A full take sets the cell to exactly zero, leaving no rounding remainder behind.
        if (rate >= 1.0) {
            packet.amount[k] += static_cast<double>(v);
            v = 0.0f;
            continue;
        }
        // The exact difference of the two floats goes: nothing to book.
        const float left = v - static_cast<float>(static_cast<double>(v) * rate);
        // With v = 1 and rate 0.25 the cell keeps 0.75 and the packet gains 0.25. The deposit is
        // not touched.
        packet.amount[k] += static_cast<double>(v) - static_cast<double>(left);
        v = left;
    }
}

void WaterCA::clearCellDirt(int x, int y) {
    DirtChunk* chunk = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!chunk) return;
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k) {
        dirtLedger.out[k] += static_cast<double>(chunk->kinds[k][s]);
        chunk->kinds[k][s] = 0.0f;
    }
    // The deposit is booked as Mud, matching dirtTotals, which counts it under Mud too.
    dirtLedger.out[Mud] += static_cast<double>(chunk->deposit[s]);
    chunk->deposit[s] = 0.0f;
}

void WaterCA::dirtTotals(WaterStats& stats) {
    for (int k = 0; k < DirtKinds; ++k) {
        stats.dirtInCells[k] = 0.0;
        stats.dirtInAir[k] = 0.0;
        stats.dirtInHoses[k] = 0.0;
        stats.dirtInEarth[k] = 0.0;
        // Copies each ledger array to its field in the stats through the member pointers of the
        // table.
        for (const LedgerArray& a : LedgerArrays) (stats.*a.stats)[k] = (dirtLedger.*a.ledger)[k];
    }
    stats.dirtReserved = 0.0;  // the sediment
    stats.dirtDeposits = 0;
    // The earth holds nutrient only; the other kinds stay at the zero set above.
    for (double v : earthNutrient) stats.dirtInEarth[Nutrient] += v;
    stats.dirtChunks = static_cast<std::int32_t>(dirtChunkList.size());

    for (std::int32_t c : dirtChunkList) {
        const DirtChunk& chunk = *chunkDirt[static_cast<std::size_t>(c)];
        const int x0 = (c % chunkCols) * water::ChunkSize, y0 = (c / chunkCols) * water::ChunkSize;
        for (int s = 0; s < 256; ++s) {
            bool any = chunk.deposit[s] != 0.0f;
            for (int k = 0; k < DirtKinds; ++k) {
                stats.dirtInCells[k] += static_cast<double>(chunk.kinds[k][s]);
                any = any || chunk.kinds[k][s] != 0.0f;
            }
            if (!any) continue;
            const double deposit = static_cast<double>(chunk.deposit[s]);
            // The deposit is part of the mud in cells and is also reported alone as dirtReserved,
            // so adding the two would count it twice.
            stats.dirtInCells[Mud] += deposit;
            stats.dirtReserved += deposit;
            const int x = x0 + s % 16, y = y0 + s / 16;
            // A chunk may reach past the grid's edge. Its amounts are already summed by now; only
            // the test of water and map needs a real cell.
            if (!insideGrid(x, y)) continue;
            const std::size_t i = cellIndex(x, y);
            // Counts open cells that hold dirt but have less water than WetLevel.
            if (kestle::relaxedLoad(water[i]) < water::WetLevel && mapSolidAt(i) == Map::CellOpen)
                ++stats.dirtDeposits;
        }
    }
    for (const WaterDrop& d : drops)
        for (int k = 0; k < DirtKinds; ++k) stats.dirtInAir[k] += d.dirt.amount[k];
    for (const auto& [pos, queue] : pumpMap)
        for (const HoseSegment& s : queue)
            for (int k = 0; k < DirtKinds; ++k) stats.dirtInHoses[k] += s.dirt.amount[k];
}

void WaterCA::removeAllDirt() {
    WaterStats t;
    // Taken before anything is emptied, since the ledger is booked from these sums.
    dirtTotals(t);
    for (int k = 0; k < DirtKinds; ++k) dirtLedger.removed[k] += t.dirtInCells[k] + t.dirtInAir[k] + t.dirtInHoses[k];
    freeDirtChunks();
    for (WaterDrop& d : drops) d.dirt = DirtPacket{};
    for (auto& [pos, queue] : pumpMap)
        for (HoseSegment& s : queue) s.dirt = DirtPacket{};
    dirtLedger.removed[Nutrient] += t.dirtInEarth[Nutrient];
    std::fill(earthNutrient.begin(), earthNutrient.end(), 0.0);
}

void WaterCA::resetDirtBaseline() {
    WaterStats t;
    dirtTotals(t);
    // The totals are read first, then the ledger starts over with all dirt now held entered as
    // added, so later bookings build on the present contents.
    dirtLedger = DirtLedger{};
    for (int k = 0; k < DirtKinds; ++k)
        dirtLedger.added[k] = t.dirtInCells[k] + t.dirtInAir[k] + t.dirtInHoses[k] + t.dirtInEarth[k];
}

void WaterCA::returnDirtToReservoir(bool everything) {
    // The dirt goes with the water it was in; it leaves the books as removed.
    WaterStats t;
    dirtTotals(t);
    for (int k = 0; k < DirtKinds; ++k) {
        double gone = t.dirtInCells[k] + t.dirtInAir[k];
        // Without everything, dirt in hoses and earth stays where it is and so is not booked as
        // removed.
        if (everything) gone += t.dirtInHoses[k] + t.dirtInEarth[k];
        dirtLedger.removed[k] += gone;
    }
    freeDirtChunks();
    if (everything) std::fill(earthNutrient.begin(), earthNutrient.end(), 0.0);
    // No water is left for the oxygen levels to describe.
    oxygenMap.clear();
}
