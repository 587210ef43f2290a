#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "WaterCA.h"
#include "WaterChunkActivity.h"
#include "WaterTunables.h"
#include "kestle/Lanes.h"

namespace {
constexpr std::size_t SweepParts = WaterCA::ChunkSweepParts;
using namespace water::chunk;
constexpr int CS = water::ChunkSize;
// Calm ticks after which a chunk may fall asleep (the snapshot tick counts).
constexpr int CalmTicks = 100;
constexpr float FlowCalm = 0.0001f;
constexpr float DriftCalm = 0.00005f;

}  // namespace

void WaterCA::wakeChunkAt(int x, int y) {
    if (!insideGrid(x, y)) return;
    const int c = chunkOf(x, y);
    if (chunkState[c] == Dry) ++dryChunksWoken;
    chunkState[c] = Awake;
    chunkWetSides[c] = 15;
    chunkCalm[c] = 0;
}

void WaterCA::wakeIfAsleep(int x, int y) {
    if (!insideGrid(x, y)) return;
    const int c = chunkOf(x, y);
    if (chunkState[c] == Asleep) chunkState[c] = Awake;
}

bool WaterCA::tileBlockEmpty(int tx, int ty) const {
    if (tx < 0 || ty < 0 || 8 * tx + 7 >= gridWidth || 8 * ty + 7 >= gridHeight) return false;
    for (int y = 8 * ty; y < 8 * ty + 8; ++y)
        for (int x = 8 * tx; x < 8 * tx + 8; ++x)
            if (mapSolidAt(cellIndex(x, y)) != 0) return false;
    return true;
}

void WaterCA::wakeSourceChunks() {
    if (!(reservoirAmount() > 0.0) || !(sourceRate > 0.0f)) return;
    for (const TilePos& t : sourceTiles) {
        const int y = 8 * t.y + 7;
        const int x = 8 * t.x + 3;
        if (y >= gridHeight || x + 1 >= gridWidth || y < 0 || x < 0) continue;
        if (water[cellIndex(x, y)] < 1.0f || water[cellIndex(x + 1, y)] < 1.0f) wakeChunkAt(x, y);
    }
}

void WaterCA::takeMapChanges() {
    bool full = false;
    map->takeChangedTiles(changedScratch, full);
    if (full) {
        for (std::size_t c = 0; c < chunkState.size(); ++c) {
            if (chunkState[c] != Asleep) continue;
            chunkState[c] = Awake;
            chunkWetSides[c] = 15;
            chunkCalm[c] = 0;
        }
    }
    for (const TilePos& t : changedScratch) wakeChunkAt(8 * t.x, 8 * t.y);
    if (!full) changedTilesForAnimals.insert(changedTilesForAnimals.end(), changedScratch.begin(), changedScratch.end());
    changedScratch.clear();
}

void WaterCA::wakeSunColumns() {
    for (const TilePos& t : sunTiles) {
        const int xEnd = std::min(8 * t.x + 8, gridWidth);
        const int yEnd = std::min(8 * t.y + 72, gridHeight);
        for (int x = std::max(8 * t.x, 0); x < xEnd; ++x) {
            for (int y = std::max(8 * t.y, 0); y < yEnd; ++y) {
                const std::size_t i = cellIndex(x, y);
                if (mapSolidAt(i) != 0) break;
                if (water[i] >= water::WetLevel) {
                    wakeIfAsleep(x, y);
                    break;
                }
            }
        }
    }
}

void WaterCA::markActiveChunks() {
    // The sweeps are split over the threads, whose misses overlap, in parts of 64
    // chunks, a line of flags each: the last tick's passes have taken these arrays
    // out of the cache. A chunk's activity reads only its own and its neighbours'
    // states, so each part marks its own chunks, and notes the rows that hold an
    // awake one: the rest reads only those rows and the ones beside them.
    const std::size_t blocks = (chunkState.size() + 63) / 64;
    const std::size_t parts = std::min<std::size_t>({static_cast<std::size_t>(tickWorkers.threads()), SweepParts,
                                                     std::max<std::size_t>(blocks / 16, 1)});
    std::size_t asleep[SweepParts] = {}, awake[SweepParts] = {};
    // The residue of this tick's temperature chunks (the tick is counted already).
    const bool temps = chunkTemp.size() == chunkState.size() && chunkTempHeld.size() == chunkState.size() &&
                       !chunkTemp.empty() && chunkCols > 0;
    const std::int32_t residue = tempResidue(tickCount);
    const water::ChunkGrid grid{chunkState.data(), chunkWetSides.data(), chunkCols, chunkRows};
    auto sweep = [&](std::size_t part, std::size_t first, std::size_t end) {
        const std::size_t c0 = first * 64, c1 = std::min(end * 64, chunkState.size());
        // Cleared where set: a sleeping world has none set, and writes cost twice what reads do.
        kestle::zeroWhereSet(chunkFlow.data() + c0, (c1 - c0) * sizeof(float));
        water::markActiveRange(grid, c0, c1, chunkActive.data(), awakeRows[part]);
        const std::uint8_t* states = chunkState.data() + c0;
        asleep[part] = kestle::countBytes(states, c1 - c0, Asleep);
        awake[part] = kestle::countBytes(states, c1 - c0, Awake);
        if (!temps) return;
        // Their states are in the cache now.
        auto& found = tempFound[part];
        forTempChunks(chunkState.data(), chunkTempHeld.data(), chunkCols, residue, static_cast<std::int32_t>(c0),
                      static_cast<std::int32_t>(c1),
                      [&](std::int32_t b, std::int32_t cx) { found.emplace_back(b, cx); });
    };
    for (std::vector<std::int32_t>& rows : awakeRows) rows.clear();
    for (auto& found : tempFound) found.clear();
    if (parts > 1)
        tickWorkers.parallelFor(blocks, parts, sweep);
    else
        sweep(0, 0, blocks);
    tempFoundTick = temps ? tickCount : -1;
    tempFoundWakes = dryChunksWoken;
    // The temperature pass lists these chunks on this thread, from lines the
    // sweep's threads wrote: asked for now, they come over while the passes
    // before it run.
    for (const auto& found : tempFound)
        if (!found.empty()) prefetchSpan(found.data(), found.size() * sizeof(found[0]));
    std::size_t asleepCount = 0, awakeCount = 0;
    for (std::size_t part = 0; part < SweepParts; ++part) {
        asleepCount += asleep[part];
        awakeCount += awake[part];
    }
    asleepChunks = static_cast<std::int32_t>(asleepCount);
    awakeChunks = static_cast<std::int32_t>(awakeCount);
    // An awake chunk pulls in chunks of its own row and the two beside it only.
    rowsActive.assign(static_cast<std::size_t>(chunkRows), 0);
    for (const std::vector<std::int32_t>& rows : awakeRows)
        for (const std::int32_t cy : rows)
            for (int r = std::max(cy - 1, 0); r <= std::min(cy + 1, chunkRows - 1); ++r)
                rowsActive[static_cast<std::size_t>(r)] = 1;

    buildActiveRuns(rowsActive.data());

    // Tile and ice changes reach the computed chunks here; inactive ones keep their
    // copy. A chunk copied since the map's layer last moved has its cells already.
    const std::uint64_t revision = map ? map->solidRevision() : 0;
    water::runStripes(tickWorkers, refreshStripes, [this, revision](water::Stripe& stripe, std::size_t) {
        for (const water::StripeRun& run : stripe.runs) {
            std::uint64_t* copied = &solidCopied[static_cast<std::size_t>(run.cy) * static_cast<std::size_t>(chunkCols)];
            const int yEnd = std::min(CS * run.cy + CS, gridHeight);
            // The stale chunks of the run, a stretch of them at a time.
            for (int x0 = run.x0; x0 < run.x1;) {
                if (copied[x0 / CS] == revision) {
                    x0 = std::min(x0 / CS * CS + CS, run.x1);
                    continue;
                }
                int x1 = x0;
                while (x1 < run.x1 && copied[x1 / CS] != revision) {
                    copied[x1 / CS] = revision;
                    x1 = std::min(x1 / CS * CS + CS, run.x1);
                }
                for (int y = CS * run.cy; y < yEnd; ++y) {
                    const std::size_t i = cellIndex(x0, y);
                    kestle::relaxedCopyBytes(&solid[i], mapSolid + i, static_cast<std::size_t>(x1 - x0));
                }
                x0 = x1;
            }
        }
    });
}

// The runs of active chunks, once for every phase of this tick.
void WaterCA::buildActiveRuns(const std::uint8_t* rows) {
    tickRuns.clear();
    tickRunRowStart.assign(static_cast<std::size_t>(chunkRows) + 1, 0);
    // The active chunks per column, for the stripes' cuts: +1 where a run starts,
    // -1 past its end, summed up below.
    activeColumns.assign(static_cast<std::size_t>(chunkCols) + 1, 0);
    activeChunkCount = 0;
    for (int cy = 0; cy < chunkRows; ++cy) {
        tickRunRowStart[cy] = static_cast<std::int32_t>(tickRuns.size());
        if (rows && rows[cy] == 0) continue;
        const std::uint8_t* active = &chunkActive[static_cast<std::size_t>(cy) * chunkCols];
        const std::uint8_t* rowEnd = active + chunkCols;
        for (int cx = 0; cx < chunkCols;) {
            const void* next = std::memchr(active + cx, 1, static_cast<std::size_t>(chunkCols - cx));
            if (!next) break;
            cx = static_cast<int>(static_cast<const std::uint8_t*>(next) - active);
            const void* gap = std::memchr(active + cx, 0, static_cast<std::size_t>(chunkCols - cx));
            const int end = static_cast<int>((gap ? static_cast<const std::uint8_t*>(gap) : rowEnd) - active);
            tickRuns.push_back({cy, CS * cx, std::min(CS * end, gridWidth)});
            activeChunkCount += end - cx;
            ++activeColumns[static_cast<std::size_t>(cx)];
            --activeColumns[static_cast<std::size_t>(end)];
            cx = end;
        }
    }
    tickRunRowStart[chunkRows] = static_cast<std::int32_t>(tickRuns.size());
    for (int cx = 1; cx < chunkCols; ++cx)
        activeColumns[static_cast<std::size_t>(cx)] += activeColumns[static_cast<std::size_t>(cx) - 1];
    activeColumns.pop_back();
    planStripes();
}

void WaterCA::planStripes() {
    const int threads = tickWorkers.threads();
    // The flow pass's stripes wait for each other: one per thread at most. They
    // are cut by their pace as well, though a stripe's time holds its waits at the seams.
    stripes.plan(tickRuns, activeColumns, activeChunkCount, threads, &flowPace);
    // The cell pass, the light passes and the refresh with the displacement cost
    // more where a stripe holds walls, falls or surfaces: they are cut by their
    // stripes' pace.
    const int parts = water::partsFor(threads, activeChunkCount > cachedChunks);
    cellStripes.plan(tickRuns, activeColumns, activeChunkCount, parts, &cellPace);
    lightStripes.plan(tickRuns, activeColumns, activeChunkCount, parts, &lightPace);
    refreshStripes.plan(tickRuns, activeColumns, activeChunkCount, parts, &refreshPace);
}

// The stripe passes' rounding, chunk by chunk in the one-thread order.
void WaterCA::addChunkResidues() {
    // The sum in a register: a store to a chunk's residue could be the sum's for
    // all the compiler knows, and would keep it in memory.
    double sum = roundingResidue;
    for (const ActiveRun& run : tickRuns) {
        double* r = &chunkResidue[static_cast<std::size_t>(run.cy) * static_cast<std::size_t>(chunkCols)];
        for (int cx = run.x0 / CS; cx * CS < run.x1; ++cx) {
            sum += r[cx];
            r[cx] = 0.0;
        }
    }
    roundingResidue = sum;
}

void WaterCA::updateChunkSleep() {
    water::runStripes(tickWorkers, lightStripes, [this](water::Stripe& stripe, std::size_t) {
        for (const water::StripeRun& run : stripe.runs) sleepRun(run.cy, run.x0, run.x1);
    });
}

void WaterCA::sleepRun(int cy, int runX0, int runX1) {
    for (int cx = runX0 / CS; cx * CS < runX1; ++cx) {
        const int c = cy * chunkCols + cx;
        const int x0 = CS * cx, y0 = CS * cy;
        const int x1 = std::min(x0 + CS, gridWidth), y1 = std::min(y0 + CS, gridHeight);

        // The copy phase has just made the map's wet layer equal to `wet` for every
        // active cell (and whatever empties a cell clears both), so the automaton's
        // own flags are read here: no atomic loads, and the scan vectorises.
        bool any = false, top = false, bottom = false, left = false, right = false;
        if (x1 - x0 == CS) {
            // A whole chunk: its rows' sixteen flags at once, folded into one row.
            auto rowAt = [&](int y) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&wet[cellIndex(x0, y)]));
            };
            auto anySet = [](__m128i v) {
                return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
            };
            const __m128i first = rowAt(y0), last = rowAt(y1 - 1);
            __m128i all = _mm_or_si128(first, last);
            for (int y = y0 + 1; y < y1 - 1; ++y) all = _mm_or_si128(all, rowAt(y));
            any = anySet(all);
            top = anySet(first);
            bottom = anySet(last);
            left = (_mm_cvtsi128_si32(all) & 0xFF) != 0;
            right = _mm_extract_epi16(all, 7) >> 8 != 0;
        } else {
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = &wet[cellIndex(0, y)];
                std::uint8_t rowWet = 0;
                for (int x = x0; x < x1; ++x) rowWet |= row[x];
                if (!rowWet) continue;
                any = true;
                if (y == y0) top = true;
                if (y == y1 - 1) bottom = true;
                left |= row[x0] != 0;
                right |= row[x1 - 1] != 0;
            }
        }
        chunkWetSides[c] = static_cast<std::uint8_t>((top ? SideTop : 0) | (bottom ? SideBottom : 0) |
                                                     (left ? SideLeft : 0) | (right ? SideRight : 0));

        if (!any) {
            if (chunkState[c] != Dry)
                for (int y = y0; y < y1; ++y) std::fill_n(&flux[cellIndex(x0, y)], x1 - x0, 0.0f);
            chunkState[c] = Dry;
            chunkCalm[c] = 0;
            continue;
        }
        if (chunkFlow[c] >= FlowCalm) {
            chunkState[c] = Awake;
            chunkCalm[c] = 0;
            continue;
        }
        if (chunkState[c] == Dry) chunkState[c] = Awake;
        float* drift = &chunkDrift[static_cast<std::size_t>(c) * 4];
        if (chunkCalm[c] == 0) {
            for (int y = y0; y < y1; ++y)
                std::memcpy(&calmSnapshot[cellIndex(x0, y)], &water[cellIndex(x0, y)],
                            sizeof(float) * static_cast<std::size_t>(x1 - x0));
            std::fill_n(drift, 4, 0.0f);
        }
        ++chunkCalm[c];
        if (chunkCalm[c] <= CalmTicks - 1) continue;

        bool stir = false;
        for (int s = 0; s < 4; ++s) stir |= std::fabs(drift[s]) > DriftCalm;
        if (!stir) {
            for (int y = y0; y < y1 && !stir; ++y) {
                for (int x = x0; x < x1; ++x) {
                    const std::size_t i = cellIndex(x, y);
                    const float now = water[i], then = calmSnapshot[i];
                    if (now < water::WetLevel && then < water::WetLevel) continue;
                    if (std::fabs(now - then) > 0.001f * now + 0.00002f) stir = true;
                }
            }
        }
        chunkState[c] = stir ? Awake : Asleep;
        chunkCalm[c] = 0;
    }
}
