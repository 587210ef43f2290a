// The automaton's temperature operations, handed to the temperature model.
#include <algorithm>
#include <chrono>

#include "WaterCA.h"
#include "climate/TempModel.h"

TempGrid WaterCA::tempGrid() {
    TempGrid g;
    g.stores = &chunkTemp;
    g.held = chunkTempHeld.data();
    if (water.empty() || !mapSolid) return g;  // never attached: no cells
    g.width = gridWidth;
    g.stride = gridStride;
    g.height = gridHeight;
    g.chunkCols = chunkCols;
    g.chunkRows = chunkRows;
    g.water = water.data();
    g.newWater = newWater.data();
    g.flux = flux.data();
    g.downFlow = downFlow.data();
    g.mapSolid = mapSolid;
    g.chunkState = chunkState.data();
    g.chunkActive = chunkActive.data();
    return g;
}

void WaterCA::tempTick() {
    // The chunk sweep of this tick found its chunks already, unless a dry chunk
    // has woken since: a sleeping one that wakes is wanted either way, and nothing
    // in a tick makes or drops a store before this. Good for this call only.
    const bool swept = tempFoundTick == tickCount && tempFoundWakes == dryChunksWoken;
    tempFoundTick = -1;
    if (water.empty() || !mapSolid || chunkTemp.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    const TempParams p = TempModel::parameters(timeLapseFactor.load(std::memory_order_acquire), simulationTime,
                                               timeOfYear.load(std::memory_order_acquire) / water::YearLength,
                                               airTemperature());
    // The chunks of this tick, every 20th that holds water or a store
    // (tempBlockUpdate each), in stripes of chunk columns. A chunk reads the stores
    // of its own column and the two beside it, and writes only in its own column
    // (its overturn reaches below): chunks two columns apart never meet. So only a
    // chunk in a stripe's edge column waits, for the neighbour to finish the chunks
    // of the column beside it that come before it in the one-thread order; each
    // stripe marks the last chunk it finished.
    const std::int32_t first = tempResidue(tickCount);
    // One list per residue: the list of a tick is most often the one of twenty ticks
    // before, and an entry is only stored where it changed. The workers read the
    // lists; a line stored to again is taken from all their caches.
    TempTickList& list = tempTickLists[static_cast<std::size_t>(first)];
    const std::size_t most = (chunkTemp.size() + 19) / 20;
    if (list.chunks.size() != most) {
        list.chunks.assign(most, -1);
        list.columns.assign(most, -1);
        list.waitLeft.assign(most, -1);
        list.waitRight.assign(most, -1);
    }
    list.perColumn.assign(static_cast<std::size_t>(chunkCols), 0);
    list.lastInColumn.assign(static_cast<std::size_t>(chunkCols), -1);
    std::int32_t* last = list.lastInColumn.data();
    auto keep = [](std::int32_t& slot, std::int32_t v) {
        if (slot != v) slot = v;
    };
    std::size_t count = 0;
    auto add = [&](std::int32_t b, std::int32_t cx) {
        keep(list.chunks[count], b);
        keep(list.columns[count], cx);
        keep(list.waitLeft[count], cx > 0 ? last[cx - 1] : -1);
        keep(list.waitRight[count], cx + 1 < chunkCols ? last[cx + 1] : -1);
        last[cx] = b;
        ++list.perColumn[static_cast<std::size_t>(cx)];
        ++count;
    };
    if (swept) {
        for (const auto& found : tempFound)
            for (const auto& [b, cx] : found) add(b, cx);
    } else {
        forTempChunks(chunkState.data(), chunkTempHeld.data(), chunkCols, first, 0,
                      static_cast<std::int32_t>(chunkTemp.size()), add);
    }
    if (list.count != count) list.count = count;
    const std::int64_t total = static_cast<std::int64_t>(count);
    const int stripes = static_cast<int>(std::max<std::int64_t>(
        1, std::min<std::int64_t>(tickWorkers.threads(),
                                  total / std::min(climateStripes.chunksPerThread,
                                                   water::chunksPerPart(water::cost::TempNs)))));
    // Cut by each stripe's pace in the last ticks: the pass waits for its slowest
    // stripe, and a core the machine lends to other work is slow for a while.
    climateStripes.cut(list.perColumn, total, stripes, &tempPace.shares(static_cast<std::size_t>(stripes)));
    climateStripes.resetMarks();
    const TempGrid grid = tempGrid();
    water::runStripes(tickWorkers, climateStripes, [&](water::Stripe& stripe, std::size_t k) {
        const auto began = std::chrono::steady_clock::now();
        std::size_t done = 0;
        water::Stripe* left = climateStripes.left(k);
        water::Stripe* right = climateStripes.right(k);
        TempModel model(grid);
        model.ownColumns(stripe.c0, stripe.c1);
        // This stripe's chunks of the list in order. The lines a chunk reads lie far
        // from the last one's and most of them are not in the cache: while one chunk
        // is updated, those of the chunk Ahead places on are asked for.
        const std::size_t n = list.count;
        const std::int32_t* column = list.columns.data();
        auto next = [&](std::size_t from) {
            for (std::size_t i = from; i < n; ++i)
                if (column[i] >= stripe.c0 && column[i] < stripe.c1) return i;
            return n;
        };
        auto chunkAt = [&](std::size_t i) { return i < n ? list.chunks[i] : std::int32_t{-1}; };
        constexpr int Ahead = 3;
        std::size_t queue[Ahead + 1];  // the entry being updated and those after it
        queue[0] = next(0);
        for (int q = 1; q <= Ahead; ++q) queue[q] = queue[q - 1] >= n ? n : next(queue[q - 1] + 1);
        for (int q = 0; q < Ahead; ++q)
            for (int part = 0; queue[q] < n && part < TempModel::PrefetchParts; ++part)
                model.prefetch(chunkAt(queue[q]), part);
        for (; queue[0] < n;) {
            const std::size_t i = queue[0];
            const std::int32_t c = list.chunks[i], cx = column[i];
            const bool atLeft = left && cx == stripe.c0, atRight = right && cx == stripe.c1 - 1;
            if (atLeft && list.waitLeft[i] >= 0) left->last.await(list.waitLeft[i]);
            if (atRight && list.waitRight[i] >= 0) right->last.await(list.waitRight[i]);
            model.blockUpdate(c, p, chunkAt(queue[Ahead]));
            if (atLeft || atRight) stripe.last.reach(c);
            for (int q = 0; q < Ahead; ++q) queue[q] = queue[q + 1];
            queue[Ahead] = queue[Ahead - 1] >= n ? n : next(queue[Ahead - 1] + 1);
            ++done;
        }
        tempPace.note(k, static_cast<double>(done), water::nsSince(began));
    });
    TempModel(grid).heatSunTiles(sunTiles, p.sunTileHeat);
    if (temperatureViewOn.load(std::memory_order_acquire) && tickCount % 25 == 0) buildTempView();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    tempTickMs = 0.99 * tempTickMs + 0.01 * ms;
}

void WaterCA::tempBlockUpdate(std::int32_t chunk, const TempParams& p) { TempModel(tempGrid()).blockUpdate(chunk, p); }

void WaterCA::buildTempView() {
    std::vector<std::int32_t> chunks;
    std::vector<std::uint8_t> values;
    TempModel(tempGrid()).viewBytes(chunks, values);
    std::lock_guard<std::mutex> lock(tempViewMutex);
    ++tempViewRevision;
    tempViewChunks.swap(chunks);
    tempViewValues.swap(values);
}

std::string WaterCA::tempCommand(const std::vector<std::string>& words) {
    Lock lock(*this);
    return TempModel(tempGrid()).command(words, airTemperature(), temperatureViewOn, tempTickMs);
}
