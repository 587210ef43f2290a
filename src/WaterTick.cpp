#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

#include "WaterCA.h"
#include "WaterTunables.h"

namespace {

constexpr int CS = water::ChunkSize;

// Flush-to-zero and denormals-are-zero for the length of a tick, restored on
// every way out.
class DenormalsOff {
public:
    DenormalsOff() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~DenormalsOff() { _mm_setcsr(saved); }
    DenormalsOff(const DenormalsOff&) = delete;
    DenormalsOff& operator=(const DenormalsOff&) = delete;

private:
    unsigned saved;
};

// Wall clock at microsecond resolution, in nanoseconds.
std::int64_t nowNs() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<std::int64_t>(us.count()) * 1000;
}

// The timing values are read by other threads without the lock.
void smooth(double& slot, std::int64_t ns) {
    const double sample = static_cast<double>(ns) / 1000000.0;
    const double old = slot;
    kestle::relaxedStore(slot, old == 0.0 ? sample : 0.98 * old + 0.02 * sample);
}

enum Phase { GroundDisplace, SourcesHeatRain, Horizontal, Cells, Copy, Border, DirtTemp };

}  // namespace


void WaterCA::step() {
    DenormalsOff denormals;
    const kestle::WorkerPool::Hot hot(tickWorkers);  // the workers stay awake between the passes
    while (lockWaiters.load(std::memory_order_acquire) > 0) _mm_pause();
    std::lock_guard<std::recursive_mutex> lock(mainLock);

    const std::int64_t t0 = nowNs();
    if (lastTickStart != 0) smooth(tickIntervalMs, t0 - lastTickStart);
    lastTickStart = t0;
    moveCap = moveCapFor(waterSpeedLevel.load(std::memory_order_relaxed));

    syncWithMap();
    advanceClock();

    std::int64_t mark = t0;
    auto endPhase = [&](Phase p) {
        const std::int64_t t = nowNs();
        smooth(phaseMs[p], t - mark);
        mark = t;
    };

    sky.step(&tickWorkers);
    updateWeather();
    ++tickCount;
    tenthTick = tickCount % 10 == 0;
    if (tenthTick) wakeSoilChunks();
    updateSnow();
    updateIce();
    wakeSourceChunks();
    updatePumps();
    takeMapChanges();
    wakeSunColumns();
    wakePlantRoots();
    wakeAnimalCells();
    markActiveChunks();
    displace();
    endPhase(GroundDisplace);

    fillSourceNozzles();
    updateHoses();
    sunEvaporation();
    publishSoilView();
    if (tenthTick) soilTick();
    growPlants();
    removeDeadPlants();
    updateFungi();
    growFungi();
    moveSpores();
    releaseSeeds();
    moveSeeds();
    animalTick();
    updateCrowns();
    applyDropHits();
    pourSnowMelt();
    applyIceChanges();
    endPhase(SourcesHeatRain);

    smooth(computeHeadMs, horizontalPass());
    endPhase(Horizontal);

    cellsPass();
    endPhase(Cells);

    dirtTick();
    litterAndErosionTick();
    dirtEcologyTick();
    tempTick();
    endPhase(DirtTemp);

    copyPhase();
    fallingWater();
    updateChunkSleep();
    endPhase(Copy);

    borderDrain();
    endPhase(Border);

    smooth(tickWorkMs, nowNs() - t0);
}

// Publishes the new state of the active cells. Only cells whose value changed
// are stored: still water costs a compare, not a store. This thread is the only
// writer of both grids, so its plain vector reads race with nothing.
// Each stripe finds its falling cells (fallingWater) as it copies, reading its
// own columns only: one batch on the pool for both.
void WaterCA::copyPhase() {
    if (fallSpotsFound.size() < lightStripes.count()) fallSpotsFound.resize(lightStripes.count());
    water::runStripes(tickWorkers, lightStripes, [this](water::Stripe& stripe, std::size_t k) {
        const auto began = std::chrono::steady_clock::now();
        findFalls(stripe, k, true);
        lightPace.note(k, static_cast<double>(stripe.chunks), water::nsSince(began));
    });
    fallSpotsReady = true;
}

void WaterCA::copyRun(int cy, int x0, int x1) {
    const int yEnd = std::min(CS * cy + CS, gridHeight);
    const std::size_t W = static_cast<std::size_t>(gridStride);
    for (int y = CS * cy; y < yEnd; ++y) {
        const std::size_t row = cellIndex(x0, y);
        const int n = x1 - x0;
        // The next row's lines a block ahead: each row piece starts on a new page.
        const bool ahead = y + 1 < gridHeight;
        int k = 0;
        for (; k + 16 <= n; k += 16) {
            const std::size_t i = row + static_cast<std::size_t>(k);
            if (ahead) {
                __builtin_prefetch(&newWater[i + W]);
                __builtin_prefetch(&water[i + W], 1);
                if ((k & 63) == 0) {
                    __builtin_prefetch(&wet[i + W]);
                    __builtin_prefetch(&mapWet[i + W]);
                }
            }
            // Bits set in a nibble: counted here, as the build has no popcount
            // instruction and the builtin calls a library function per line.
            constexpr std::uint8_t NibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
            unsigned changed = 0;
            int changedCount = 0;
            for (int q = 0; q < 4; ++q) {
                const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&newWater[i + 4 * q]));
                const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&water[i + 4 * q]));
                const unsigned same = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, was))));
                changed |= (~same & 0xFu) << (4 * q);
                changedCount += NibbleBits[~same & 0xFu];
            }
            if (changedCount > 4) {
                // Moving water changes most cells of a line, and the line is
                // written either way: all sixteen in a row, without a branch each.
                for (int q = 0; q < 16; ++q) publishWater(i + static_cast<std::size_t>(q), newWater[i + static_cast<std::size_t>(q)]);
            } else {
                for (; changed; changed &= changed - 1) {
                    const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(changed));
                    publishWater(j, newWater[j]);
                }
            }
            const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&wet[i]));
            const __m128i shown = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&mapWet[i]));
            unsigned flips = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(flags, shown))) ^ 0xFFFFu;
            for (; flips; flips &= flips - 1) {
                const std::size_t j = i + static_cast<std::size_t>(__builtin_ctz(flips));
                publishWet(j, wet[j]);
            }
        }
        for (; k < n; ++k) {
            const std::size_t j = row + static_cast<std::size_t>(k);
            publishWater(j, newWater[j]);
            publishWet(j, wet[j]);
        }
    }
}

void WaterCA::borderDrain() {
    // Without an active chunk nothing drains, and the flags of the map's edge need
    // not come back into the cache.
    if (activeChunkCount > 0) {
        // The cells in the one-thread order: the top and the bottom row chunk by
        // chunk, then the side columns row by row. A cell listed again (a top
        // corner, or a row or column of a map one cell high or wide) drains the
        // zero the first drain left.
        borderCells.clear();
        auto add = [&](int x, int y, bool repeat) { borderCells.push_back({x, y, static_cast<std::uint8_t>(repeat)}); };
        const int lastRow = gridHeight - 1;
        const int bottomChunkRow = chunkRows - 1;
        for (int cx = 0; cx < chunkCols; ++cx) {
            const int xEnd = std::min(CS * cx + CS, gridWidth);
            if (chunkActive[cx])
                for (int x = CS * cx; x < xEnd; ++x) add(x, 0, false);
            if (chunkActive[static_cast<std::size_t>(bottomChunkRow) * chunkCols + cx])
                for (int x = CS * cx; x < xEnd; ++x) add(x, lastRow, lastRow == 0 && chunkActive[cx]);
        }
        const std::size_t rowsEnd = borderCells.size();
        for (int cy = 0; cy < chunkRows; ++cy) {
            const int yEnd = std::min(CS * cy + CS, gridHeight - 1);
            const bool leftActive = chunkActive[static_cast<std::size_t>(cy) * chunkCols] != 0;
            const bool rightActive = chunkActive[static_cast<std::size_t>(cy) * chunkCols + chunkCols - 1] != 0;
            for (int y = CS * cy; y < yEnd; ++y) {
                // Row 0 of these chunks drained with the top row.
                if (leftActive) add(0, y, y == 0);
                if (rightActive) add(gridWidth - 1, y, y == 0 || gridWidth == 1);
            }
        }
        // The cells are emptied side by side, their lines on the cores that copied
        // them last; each part takes a share of the rows and one of the columns,
        // whose cells cost a line each. The amounts reach the books in the list's order.
        const std::size_t n = borderCells.size();
        borderAmounts.resize(n);
        constexpr std::size_t MostParts = 16;
        const std::size_t parts = std::clamp<std::size_t>(
            n / 1024, 1, std::min<std::size_t>(MostParts, static_cast<std::size_t>(tickWorkers.threads())));
        std::uint8_t dirtAt[MostParts] = {};
        auto drainPart = [&](std::size_t p) {
            for (const auto& [from, to] : {std::pair{std::size_t{0}, rowsEnd}, std::pair{rowsEnd, n}}) {
                const kestle::WorkerPool::Range r = kestle::WorkerPool::partRange(to - from, parts, p);
                for (std::size_t k = from + r.first; k < from + r.end; ++k) {
                    const BorderCell& cell = borderCells[k];
                    if (chunkDirt[chunkOf(cell.x, cell.y)]) dirtAt[p] = 1;
                    if (cell.repeat) {
                        borderAmounts[k] = 0.0f;
                        continue;
                    }
                    const std::size_t i = cellIndex(cell.x, cell.y);
                    borderAmounts[k] = water[i];
                    publishWater(i, 0.0f);
                    newWater[i] = 0.0f;
                }
            }
        };
        tickWorkers.run(parts, drainPart);
        // The dirt books and the reservoir are kept apart: each in the list's order.
        if (std::any_of(dirtAt, dirtAt + parts, [](std::uint8_t d) { return d != 0; }))
            for (const BorderCell& cell : borderCells)
                if (chunkDirt[chunkOf(cell.x, cell.y)]) clearCellDirt(cell.x, cell.y);
        addAllToReservoir(borderAmounts.data(), n);
    }

    addToReservoir(roundingResidue);
    roundingTotal += roundingResidue;
    roundingResidue = 0.0;

    ++borderCount;
    if (borderCount % 10 == 0) buildDirtView();
}

// Fills the nozzle cells from the reservoir until it runs dry.
void WaterCA::feedNozzles() {
    for (const TilePos& t : sourceTiles) {
        for (int k = 0; k < 2; ++k) {
            const int x = 8 * t.x + 3 + k, y = 8 * t.y + 7;
            if (!insideGrid(x, y) || !chunkActive[chunkOf(x, y)]) continue;
            const std::size_t i = cellIndex(x, y);
            const float w = water[i];
            if (solid[i] != 0 || w >= 1.0f) continue;
            const double r = reservoirAmount();
            if (r <= 0.0) return;
            const double a = std::min(1.0 - static_cast<double>(w), static_cast<double>(sourceRate));
            float fresh = a == static_cast<double>(sourceRate) ? sourceRate + w : 1.0f;
            if (a > r) fresh = static_cast<float>(r) + w;
            pourCellWater(i, fresh);
            addToReservoir(-(static_cast<double>(fresh) - static_cast<double>(w)));
        }
    }
}

void WaterCA::fillSourceNozzles() {
    nozzleLevels.resize(sourceTiles.size() * 2);
    for (std::size_t s = 0; s < sourceTiles.size(); ++s) {
        const TilePos& t = sourceTiles[s];
        for (int k = 0; k < 2; ++k) {
            const int x = 8 * t.x + 3 + k, y = 8 * t.y + 7;
            nozzleLevels[2 * s + k] = insideGrid(x, y) ? water[cellIndex(x, y)] : 0.0f;
        }
    }
    if (reservoirAmount() > 0.0 && sourceRate > 0.0f) feedNozzles();

    for (std::size_t s = 0; s < sourceTiles.size(); ++s) {
        const TilePos& t = sourceTiles[s];
        for (int k = 0; k < 2; ++k) {
            const int x = 8 * t.x + 3 + k, y = 8 * t.y + 7;
            if (!insideGrid(x, y)) continue;
            const float old = nozzleLevels[2 * s + k];
            const float now = water[cellIndex(x, y)];
            if (now > old)
                mixTemperature(x, y, old, static_cast<double>(now) - static_cast<double>(old), 8.0f);
        }
    }
}

void WaterCA::syncWithMap() {
    const std::int32_t counter = map->getChangeCounter();
    if (counter == mapChangeSeen) return;
    mapChangeSeen = counter;

    // One pass over the layers finds every tile kind the simulation follows.
    static constexpr TileId kinds[] = {tile::Spring, tile::Sun, tile::Seed, 2, 3, 4, 5, 1, tile::Pump};
    std::vector<TilePos> found[std::size(kinds)];
    map->findTileSets(kinds, static_cast<int>(std::size(kinds)), found);
    sourceTiles = std::move(found[0]);
    sunTiles = std::move(found[1]);
    seedTiles.clear();
    seedTileIds.clear();
    for (int k = 2; k <= 6; ++k) {
        seedTiles.insert(seedTiles.end(), found[k].begin(), found[k].end());
        seedTileIds.resize(seedTiles.size(), kinds[k]);
    }
    syncPlantSeedTiles();

    fungusSeedTiles = std::move(found[7]);
    syncFungusSeedTiles();

    const std::vector<TilePos>& pumps = found[8];
    pumpList.clear();
    for (const TilePos& p : pumps) {
        PumpSite site;
        site.x = p.x;
        site.y = p.y;
        map->traceHoseNetwork(p.x, p.y, site.ends, site.pieces);
        site.hasOpenEnd = site.ends.empty() ? 0 : 1;
        pumpList.push_back(std::move(site));
    }
    {
        std::lock_guard<std::mutex> view(hoseViewMutex);
        hoseViewDirty = true;
    }

    for (auto it = pumpMap.begin(); it != pumpMap.end();) {
        const PumpSite* site = nullptr;
        for (const PumpSite& p : pumpList)
            if (p.x == it->first.first && p.y == it->first.second) site = &p;
        if (!site) {
            // The pump is gone: its hose water goes back, segment by segment, and
            // the dirt it carried leaves the books as removed.
            for (const HoseSegment& s : it->second) {
                addToReservoir(s.water);
                for (int k = 0; k < 4; ++k) dirtLedger.removed[k] += s.dirt.amount[k];
            }
            it = pumpMap.erase(it);
            continue;
        }
        for (HoseSegment& s : it->second)
            if (s.endIndex >= static_cast<std::int32_t>(site->ends.size())) s.endIndex = 0;
        ++it;
    }

    rebuildSoilTables();
}
