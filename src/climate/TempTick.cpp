// The automaton's temperature operations, handed to the temperature model.
#include <algorithm>
#include <chrono>

#include "WaterCA.h"
#include "climate/TempModel.h"

TempGrid WaterCA::tempGrid() {
    TempGrid g;
    g.stores = &chunkTemp;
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
    if (water.empty() || !mapSolid || chunkTemp.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    const TempParams p = TempModel::parameters(timeLapseFactor.load(std::memory_order_acquire), simulationTime,
                                               timeOfYear.load(std::memory_order_acquire) / water::YearLength,
                                               airTemperature());
    // The chunks of this tick, every 20th (tempBlockUpdate each), in stripes of
    // chunk columns. A chunk reads the stores of its own column and the two beside
    // it, and writes only in its own column (its overturn reaches below): chunks
    // two columns apart never meet. So only a chunk in a stripe's edge column
    // waits, for the neighbour to finish the chunks of the column beside it that
    // come before it in the one-thread order; each stripe marks the last chunk
    // it finished.
    const std::int32_t first = static_cast<std::int32_t>((tickCount % 20 + 20) % 20);
    std::vector<std::int32_t>& weight = tempColumnWeights;
    weight.assign(static_cast<std::size_t>(chunkCols), 0);
    std::int64_t total = 0;
    for (std::size_t b = static_cast<std::size_t>(first); b < chunkTemp.size(); b += 20)
        if (chunkState[b] != 0 || chunkTemp[b]) {
            ++weight[b % static_cast<std::size_t>(chunkCols)];
            ++total;
        }
    climateStripes.cut(weight, total,
                       std::min<std::int64_t>(tickWorkers.threads(),
                                              total / std::min(climateStripes.chunksPerThread,
                                                               water::chunksPerPart(water::cost::TempNs))));
    climateStripes.resetMarks();
    const TempGrid grid = tempGrid();
    // The last chunk of this tick in column col before chunk `before`, -1 for none.
    auto lastBefore = [&](std::int32_t col, std::int32_t before) {
        for (std::int32_t c = before - 1 - ((before - 1 - col) % chunkCols + chunkCols) % chunkCols; c >= 0;
             c -= chunkCols)
            if ((c - first) % 20 == 0) return c;
        return std::int32_t{-1};
    };
    water::runStripes(tickWorkers, climateStripes, [&](water::Stripe& stripe, std::size_t k) {
        water::Stripe* left = climateStripes.left(k);
        water::Stripe* right = climateStripes.right(k);
        TempModel model(grid);
        model.ownColumns(stripe.c0, stripe.c1);
        // This stripe's chunks of the tick in order. The lines a chunk reads lie far
        // from the last one's and most of them are not in the cache: while one chunk
        // is updated, those of the chunk Ahead places on are asked for.
        auto next = [&](std::int32_t from) {
            for (std::int32_t c = from; c < static_cast<std::int32_t>(chunkTemp.size()); c += 20) {
                const std::int32_t cx = c % chunkCols;
                if (cx >= stripe.c0 && cx < stripe.c1) return c;
            }
            return std::int32_t{-1};
        };
        constexpr int Ahead = 3;
        std::int32_t queue[Ahead + 1];  // the chunk being updated and those after it
        queue[0] = next(first);
        for (int k = 1; k <= Ahead; ++k) queue[k] = queue[k - 1] < 0 ? -1 : next(queue[k - 1] + 20);
        for (int k = 0; k < Ahead; ++k)
            for (int part = 0; queue[k] >= 0 && part < TempModel::PrefetchParts; ++part) model.prefetch(queue[k], part);
        for (; queue[0] >= 0;) {
            const std::int32_t c = queue[0], cx = c % chunkCols;
            const bool edge = (left && cx == stripe.c0) || (right && cx == stripe.c1 - 1);
            if (left && cx == stripe.c0)
                if (const std::int32_t wait = lastBefore(cx - 1, c); wait >= 0) left->last.await(wait);
            if (right && cx == stripe.c1 - 1)
                if (const std::int32_t wait = lastBefore(cx + 1, c); wait >= 0) right->last.await(wait);
            model.blockUpdate(c, p, queue[Ahead]);
            if (edge) stripe.last.reach(c);
            for (int k = 0; k < Ahead; ++k) queue[k] = queue[k + 1];
            queue[Ahead] = queue[Ahead - 1] < 0 ? -1 : next(queue[Ahead - 1] + 20);
        }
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
