// The dirt store's operations on single cells and its totals: what falling
// water, drops, hoses and the border drain take out of the cells and book.
#include "WaterCA.h"
#include "climate/DirtChunk.h"

void WaterCA::takeDirt(int x, int y, double rate, DirtPacket& packet) {
    DirtChunk* chunk = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!chunk || !(rate > 0.0)) return;
    const int s = DirtChunk::slot(x, y);
    for (int k = 0; k < DirtKinds; ++k) {
        float& v = chunk->kinds[k][s];
        if (v == 0.0f) continue;
        if (rate >= 1.0) {
            packet.amount[k] += static_cast<double>(v);
            v = 0.0f;
            continue;
        }
        // The exact difference of the two floats goes: nothing to book.
        const float left = v - static_cast<float>(static_cast<double>(v) * rate);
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
    dirtLedger.out[Mud] += static_cast<double>(chunk->deposit[s]);
    chunk->deposit[s] = 0.0f;
}

void WaterCA::dirtTotals(WaterStats& stats) {
    for (int k = 0; k < DirtKinds; ++k) {
        stats.dirtInCells[k] = 0.0;
        stats.dirtInAir[k] = 0.0;
        stats.dirtInHoses[k] = 0.0;
        stats.dirtInEarth[k] = 0.0;
        stats.dirtAdded[k] = dirtLedger.added[k];
        stats.dirtFlowedOut[k] = dirtLedger.out[k];
        stats.dirtRemoved[k] = dirtLedger.removed[k];
        stats.dirtDecayed[k] = dirtLedger.decayed[k];
        stats.dirtToPlants[k] = dirtLedger.plants[k];
        stats.dirtToEarth[k] = dirtLedger.toEarth[k];
        stats.dirtFormed[k] = dirtLedger.formed[k];
        stats.dirtToPlankton[k] = dirtLedger.plankton[k];
        stats.dirtToAlgae[k] = dirtLedger.algae[k];
        stats.dirtRounding[k] = dirtLedger.rounding[k];
    }
    stats.dirtReserved = 0.0;  // the sediment
    stats.dirtDeposits = 0;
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
            stats.dirtInCells[Mud] += deposit;
            stats.dirtReserved += deposit;
            const int x = x0 + s % 16, y = y0 + s / 16;
            if (!insideGrid(x, y)) continue;
            const std::size_t i = cellIndex(x, y);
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
