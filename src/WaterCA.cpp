/*
 * Sets up, empties and exposes the water automaton. attachTo binds a map, sizes the grids from its
 * dimensions and ends in clear, which puts stores, books and clock at their start values;
 * releaseGrids gives the grid memory back. Jobs, clears and tile changes run under the recursive
 * main lock. Readers avoid that lock: they load single water values relaxed, or copy a published
 * view under a small mutex of its own.
 */
#include "WaterCA.h"

#include <algorithm>
#include <functional>

#include "kestle/LargePages.h"

CA* theCA = nullptr;

// The base form runs the job with no lock; WaterCA overrides it to hold the main lock meanwhile.
void CA::run(const Job& job) { job(); }

// Entry i names phaseMs[i]; phaseTimings pairs the two by index, so the order must stay in step
// with the timings.
const char* const WaterCA::phaseNames[7] = {"ground+displace", "sources+heat+rain", "horizontal", "cells",
                                            "copy",            "border",            "dirt+temp"};

WaterCA::WaterCA() = default;

WaterCA::~WaterCA() = default;

// --- lock ---

WaterCA::Lock::Lock(WaterCA& owner) : ca(owner) {
    // Raised before blocking and lowered once the lock is held, so lockWaiters counts the threads
    // still waiting and the holder can tell that someone wants its turn.
    ca.lockWaiters.fetch_add(1, std::memory_order_acq_rel);
    ca.mainLock.lock();
    ca.lockWaiters.fetch_sub(1, std::memory_order_acq_rel);
}

WaterCA::Lock::~Lock() { ca.mainLock.unlock(); }

void WaterCA::run(const Job& job) {
    {
        // The lock is recursive, so a job may call methods that lock again. If the job throws, the
        // destructor still releases it.
        Lock lock(*this);
        if (job) {
            job();
            return;
        }
    }
    // An empty job fails only after the lock is free again.
    throw std::bad_function_call();
}

// --- attach, release, clear ---

void WaterCA::attachMap() {
    // With no map loaded, nothing happens and an earlier binding stays.
    if (theMap) attachTo(*theMap);
}

void WaterCA::attachTo(Map& m) {
    filledKnown = false;  // new grids: the clear below is whole
    map = &m;
    mapSolid = m.solidCellData();
    mapWet = m.wetCellData();
    gridWidth = m.getCellWidth();
    gridHeight = m.getCellHeight();
    gridStride = m.getCellStride();

    // Counted by stride, not width, so the padding at the end of each row has cells too and
    // cellIndex stays in range for them.
    const std::size_t cells = static_cast<std::size_t>(gridStride) * gridHeight;
    const std::size_t w = static_cast<std::size_t>(gridWidth);
    // The state grids are cleared below; the work grids start at zero.
    // The grids walked by every pass prefer large pages.
    kestle::assignGrid(wet, cells, std::uint8_t{0});
    for (std::vector<float>* g : {&water, &newWater, &flux, &downFlow, &headAbove, &depthAbove, &stackBelow, &excessHead})
        kestle::assignGrid(*g, cells, 0.0f);
    kestle::assignGrid(confined, cells, std::uint8_t{0});

    confinedTop.assign(w, 0);
    headRow.assign(w + 1, 0.0f);
    for (auto& row : headAboveRow) row.assign(w, 0.0f);
    for (auto& row : depthAboveRow) row.assign(w, 0.0f);
    condRow.assign(w + 1, 0.0f);
    fluxRow.assign(w, 0.0f);

    kestle::assignGrid(solid, cells, std::uint8_t{0});
    // Pad cells past each row's end are covered, as in the map's layer (the refresh copies world cells only).
    for (int y = 0; y < gridHeight; ++y)
        std::fill(solid.begin() + static_cast<std::ptrdiff_t>(cellIndex(gridWidth, y)),
                  solid.begin() + static_cast<std::ptrdiff_t>(cellIndex(0, y + 1)), Map::CellCovered);
    kestle::assignGrid(calmSnapshot, cells, 0.0f);

    // Rounded up, so a partial chunk at the edge counts: 4100 cells give (4100 + 15) / 16 = 257
    // columns, the last one only 4 cells wide.
    chunkCols = (gridWidth + water::ChunkSize - 1) / water::ChunkSize;
    chunkRows = (gridHeight + water::ChunkSize - 1) / water::ChunkSize;
    // Revision 0 means never copied, so no chunk passes for up to date with the new map.
    solidCopied.assign(static_cast<std::size_t>(chunkCols) * static_cast<std::size_t>(chunkRows), 0);
    const std::size_t chunks = static_cast<std::size_t>(chunkCols) * chunkRows;
    chunkState.assign(chunks, 0);
    chunkWetSides.assign(chunks, 0);
    chunkActive.assign(chunks, 0);
    chunkFlow.assign(chunks, 0.0f);
    chunkCalm.assign(chunks, 0);
    chunkDrift.assign(chunks * 4, 0.0f);
    chunkResidue.assign(chunks, 0.0);
    // Two edges of 16 rows per chunk, the layout edgeSlot computes: chunk 3, right edge, row 5 is
    // slot (3 * 2 + 1) * 16 + 5 = 117.
    edgeHeadAbove.assign(chunks * 2 * water::ChunkSize, 0.0f);
    edgeDepthAbove.assign(chunks * 2 * water::ChunkSize, 0.0f);
    // Cleared first, since resize alone would keep the old map's chunk stores in the slots that
    // remain.
    chunkDirt.clear();
    chunkDirt.resize(chunks);
    dirtChunkList.clear();
    chunkTemp.clear();
    chunkTemp.resize(chunks);
    // Must agree with chunkTemp, whose pointers are all null at this point.
    chunkTempHeld.assign(chunks, 0);
    tickRuns.clear();
    activeColumns.assign(static_cast<std::size_t>(chunkCols), 0);
    planStripes();
    // One offset more than rows, so that the runs of row cy end where those of row cy + 1 begin,
    // for the last row too.
    tickRunRowStart.assign(static_cast<std::size_t>(chunkRows) + 1, 0);

    const std::size_t tiles = static_cast<std::size_t>(m.getWidth()) * m.getHeight();
    soilWater.assign(tiles, 0.0);
    soilIndex.assign(tiles, -1);  // no earth until the first map sync
    soil.clear();
    earthNutrient.assign(tiles, 0.0);
    vapour.assign(static_cast<std::size_t>(m.getWidth()), 0.0);
    sky.reset(m.getWidth(), 8);

    // Comes last because it fills the arrays sized above; it also resets the reservoir and the
    // clock.
    clear();
}

void WaterCA::releaseGrids() {
    // Swapping with an empty temporary frees the memory; clear() would keep the capacity.
    for (auto* v : {&wet, &confined, &solid}) std::vector<std::uint8_t>().swap(*v);
    for (auto* v : {&water, &newWater, &flux, &downFlow, &headAbove, &depthAbove, &stackBelow, &excessHead,
                    &calmSnapshot})
        std::vector<float>().swap(*v);
    freeDirtChunks();
    freeTempChunks();
    sky.release();
    soil.clear();
    std::fill(soilIndex.begin(), soilIndex.end(), -1);
    // These point into the map's own layers, so they are dropped and not freed. The grid's width
    // and height keep their values, which is why waterAt and waterRow also test for an empty grid.
    mapSolid = nullptr;
    mapWet = nullptr;
    filledKnown = false;
}

void WaterCA::setLoadsOnly(bool on) {
    Lock lock(*this);
    loadsOnly = on;
    // Switching either way forgets what was filled, so the next clear is whole.
    filledKnown = false;
    filledChunks.clear();
}

void WaterCA::zeroCellGrids() {
    const std::size_t cells = water.size();
    // The short way needs both flags: the mode is on, and an earlier whole clear has made the
    // cells outside filledChunks zero.
    if (!(loadsOnly && filledKnown)) {
        // Under the lock no one else writes these: only what holds something is written.
        if (mapWet) kestle::relaxedZero(mapWet, cells);
        kestle::relaxedZero(wet.data(), wet.size());
        kestle::relaxedZero(water.data(), cells);
        kestle::relaxedZero(newWater.data(), newWater.size());
        kestle::relaxedZero(flux.data(), flux.size());
    } else {
        const int cs = water::ChunkSize;
        for (std::int32_t c : filledChunks) {
            // With 257 columns, chunk 260 is column 3, row 1: cells 48 to 63 across and 16 to 31
            // down. Chunk 256 starts at 4096 and is cut to 4 cells by the width.
            const int cx = c % chunkCols, cy = c / chunkCols;
            const int x0 = cs * cx, x1 = std::min(x0 + cs, gridWidth);
            for (int y = cs * cy; y < std::min(cs * cy + cs, gridHeight); ++y) {
                const std::size_t i = cellIndex(x0, y), n = static_cast<std::size_t>(x1 - x0);
                if (mapWet) kestle::relaxedFill(mapWet + i, n, std::uint8_t{0});
                std::fill_n(wet.begin() + static_cast<std::ptrdiff_t>(i), n, std::uint8_t{0});
                kestle::relaxedFill(water.data() + i, n, 0.0f);
                std::fill_n(newWater.begin() + static_cast<std::ptrdiff_t>(i), n, 0.0f);
                std::fill_n(flux.begin() + static_cast<std::ptrdiff_t>(i), n, 0.0f);
            }
        }
    }
    filledChunks.clear();
    // Either branch leaves the grids all zero with an empty list, so the next clear may take the
    // short way if the mode is on.
    filledKnown = loadsOnly;
}

void WaterCA::clear() {
    Lock lock(*this);
    clearLocked();
}

// The caller holds the main lock. The small mutexes are taken here only for data that other
// threads touch without it.
void WaterCA::clearLocked() {
    zeroCellGrids();

    std::fill(chunkState.begin(), chunkState.end(), std::uint8_t{0});
    std::fill(chunkWetSides.begin(), chunkWetSides.end(), std::uint8_t{0});
    std::fill(chunkActive.begin(), chunkActive.end(), std::uint8_t{0});
    std::fill(chunkFlow.begin(), chunkFlow.end(), 0.0f);
    std::fill(chunkCalm.begin(), chunkCalm.end(), std::uint16_t{0});
    std::fill(chunkDrift.begin(), chunkDrift.end(), 0.0f);
    mapChangeSeen = -1;
    roundingResidue = 0.0;
    roundingTotal = 0.0;
    hoseTransport = 0.0;

    // The sky, dirt, plants, fungi and animals are emptied here as their stores arrive.
    sky.clear();
    clearPlantStores();
    clearDirtStore();
    clearAnimalStore();
    drops.clear();
    dropLists.clear();
    pumpMap.clear();
    freeTempChunks();
    pumpFlow = 0.0;
    planktonMap.clear();
    grazingHerbivores.clear();
    grazingMice.clear();
    seedTiles.clear();
    seedTileIds.clear();
    fungusSeedTiles.clear();
    {
        // pushTileEvent and takeTileEvents take this mutex and not the main lock.
        std::lock_guard<std::mutex> events(tileEventMutex);
        tileEvents.clear();
    }
    std::fill(soilWater.begin(), soilWater.end(), 0.0);
    std::fill(earthNutrient.begin(), earthNutrient.end(), 0.0);
    std::fill(vapour.begin(), vapour.end(), 0.0);
    {
        std::lock_guard<std::mutex> view(snowViewMutex);
        snowViewDirty = true;
    }
    snowCover.clear();
    snow.clear();
    clearIce();
    seedTileKinds.clear();
    tickCount = 0;

    // The plain members are the simulation's own; the atomics beside them are copies for readers
    // without the lock and must be set with them. Year 1 fits the start time: yearOfTime(40000) is
    // floor(40000 / 1200000) + 1 = 1.
    simulationTime = water::StartTime;
    publishedTime.store(water::StartTime, std::memory_order_release);
    timeOfYear.store(water::StartTimeOfYear, std::memory_order_release);
    yearCounter = 1;
    publishedYear.store(1, std::memory_order_release);

    reservoir = water::DefaultReservoir;
    reservoirCompensation = 0.0;
    // The stores are empty now, so the reservoir is all the water there is and the baseline equals
    // it.
    waterBaseline = water::DefaultReservoir;
}

// --- published views and lock-free reads ---

float WaterCA::waterAt(int x, int y) {
    // Takes no lock, so during a tick neighbouring cells may come from different moments. The
    // empty test covers released grids.
    if (!insideGrid(x, y) || water.empty()) return 0.0f;
    return kestle::relaxedLoad(water[cellIndex(x, y)]);
}

void WaterCA::waterRow(int y, int x0, int n, float* out) {
    if (n <= 0) return;
    if (y < 0 || y >= gridHeight || water.empty()) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    // Cells outside the grid answer 0, as waterAt does.
    const long long x1 = static_cast<long long>(x0) + n;
    // Both ends are clamped into the asked range. With width 4100, x0 = 4096 and n = 8, first is
    // 4096 and end 4100: four cells are read, four are 0. A range wholly outside gives first ==
    // end, and the two fills cover it. The sums are 64-bit, so x0 + n cannot overflow.
    const long long first = std::clamp<long long>(0, x0, x1), end = std::clamp<long long>(gridWidth, first, x1);
    std::fill(out, out + (first - x0), 0.0f);
    std::fill(out + (end - x0), out + n, 0.0f);
    const float* row = water.data() + cellIndex(0, y);
    for (long long x = first; x < end; ++x) out[x - x0] = kestle::relaxedLoad(row[x]);
}

namespace {
template <class T>
// The view's revision is read under its lock, like its items.
bool copyRevisioned(std::mutex& m, const std::vector<T>& view, const std::int32_t& viewRevision, std::vector<T>& out,
                    std::int32_t& revision) {
    std::lock_guard<std::mutex> lock(m);
    // Tested for equality, not order: any other number gets a copy. The views' revisions start at
    // 1, so a caller starting from 0 receives the first one. When nothing changed, out is left as
    // it was.
    if (revision == viewRevision) return false;
    out = view;
    revision = viewRevision;
    return true;
}
}  // namespace

void WaterCA::takeSoundSources(std::vector<SplashSound>& out) {
    // Calling this also records that somebody listens. The flag is set before the list is taken.
    soundWanted.exchange(true, std::memory_order_acq_rel);
    out.clear();
    std::lock_guard<std::mutex> lock(dropViewMutex);
    // out was emptied above, so the swap hands over the sounds and leaves an empty list; each
    // sound is delivered once.
    out.swap(soundSources);
}

void WaterCA::copyDropView(std::vector<DropViewEntry>& out) {
    std::lock_guard<std::mutex> lock(dropViewMutex);
    out = dropView;
}

bool WaterCA::copyHoseView(std::vector<HoseViewEntry>& out, std::int32_t& revision) {
    return copyRevisioned(hoseViewMutex, hoseView, hoseViewRevision, out, revision);
}

bool WaterCA::copySoilView(std::vector<SoilViewItem>& out, std::int32_t& revision) {
    return copyRevisioned(soilViewMutex, soilView, soilViewRevision, out, revision);
}

bool WaterCA::copySnowView(std::vector<SnowViewItem>& out, std::int32_t& revision) {
    return copyRevisioned(snowViewMutex, snowView, snowViewRevision, out, revision);
}

bool WaterCA::copyDirtView(std::vector<DirtViewItem>& out, std::int32_t& revision) {
    return copyRevisioned(dirtViewMutex, dirtView, dirtViewRevision, out, revision);
}

bool WaterCA::copyTempView(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values,
                           std::int32_t& revision) {
    std::lock_guard<std::mutex> lock(tempViewMutex);
    if (revision == tempViewRevision) return false;
    // Both lists are copied under one lock, so the values always belong to the chunks beside them.
    chunks = tempViewChunks;
    values = tempViewValues;
    revision = tempViewRevision;
    return true;
}

// Returns the setting before the call.
bool WaterCA::setTemperatureView(bool on) { return temperatureViewOn.exchange(on, std::memory_order_acq_rel); }

bool WaterCA::temperatureView() { return temperatureViewOn.load(std::memory_order_acquire); }

void WaterCA::copyPlantTops(std::vector<PlantTopItem>& out) {
    std::lock_guard<std::mutex> lock(plantTopMutex);
    out = plantTops;
}

void WaterCA::takeTileEvents(std::vector<TilePos>& out) {
    std::lock_guard<std::mutex> lock(tileEventMutex);
    // The swap keeps the locked time short. What the caller had in out lands in tileEvents and is
    // then thrown away.
    out.swap(tileEvents);
    tileEvents.clear();
}

void WaterCA::pushTileEvent(int tileX, int tileY) {
    std::lock_guard<std::mutex> lock(tileEventMutex);
    tileEvents.push_back({tileX, tileY});
}

void WaterCA::tileChanged(int tileX, int tileY, int kind) {
    Lock lock(*this);
    const auto key = std::make_pair(tileX, tileY);
    // Kinds below 1 remove the tile's entry; a second call for the same tile replaces its kind.
    if (kind < 1)
        seedTileKinds.erase(key);
    else
        seedTileKinds[key] = kind;
    // Back to the start value, as after a clear, so the map does not count as already seen.
    mapChangeSeen = -1;
}
