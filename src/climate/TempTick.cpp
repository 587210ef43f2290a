// The automaton's temperature operations, handed to the temperature model.
#include <chrono>

#include "WaterCA.h"
#include "climate/TempModel.h"

TempGrid WaterCA::tempGrid() {
    TempGrid g;
    g.stores = &chunkTemp;
    if (water.empty() || !mapSolid) return g;  // never attached: no cells
    g.width = gridWidth;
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
    const std::int64_t chunks = static_cast<std::int64_t>(chunkTemp.size());
    // The chunks of this tick (tempBlockUpdate each), each asking ahead for the
    // lines of the next.
    TempModel model(tempGrid());
    const std::int64_t first = (tickCount % 20 + 20) % 20;
    for (int part = 0; part < TempModel::PrefetchParts; ++part) model.prefetch(static_cast<std::int32_t>(first), part);
    for (std::int64_t b = first; b < chunks; b += 20)
        model.blockUpdate(static_cast<std::int32_t>(b), p, b + 20 < chunks ? static_cast<std::int32_t>(b + 20) : -1);
    model.heatSunTiles(sunTiles, p.sunTileHeat);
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
