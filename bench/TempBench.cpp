// The water temperature tick on the ocean of the tick benchmark: rows 600 to
// 1191 wet over a stone floor, a store in every wet chunk, a twentieth of them
// updated per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BenchMaps.h"
#include "Map.h"
#include "WaterCA.h"
#include "kestle/LaneTargets.h"

namespace {

struct Ocean {
    Ocean() {
        map.setShapeMasks(benchMasks());
        map.refreshAll();
        stoneBasin(map);
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
        WaterCA& c = *ca;
        for (int y = c.gridHeight / 2; y < c.gridHeight; ++y)
            for (int x = 0; x < c.gridWidth; ++x) {
                if (map.solidCellAt(x, y) != 0) continue;
                const std::size_t i = c.cellIndex(x, y);
                c.water[i] = c.newWater[i] = 1.0f;
                // Warm at the top, near 4 degrees deep down, with some ripple across.
                const float t = 4.0f + 14.0f * std::exp(-(y - 600) / 60.0f) + 0.5f * std::sin(x * 0.01f);
                c.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = t;
            }
        for (std::size_t b = 0; b < c.chunkTemp.size(); ++b) {
            const bool wet = c.chunkTemp[b] != nullptr;
            c.chunkState[b] = wet ? 1 : 0;
            c.chunkActive[b] = wet ? 1 : 0;  // advection runs too
        }
        c.simulationTime = 60000.0;  // noon in midsummer: the sun is on
        c.timeOfYear.store(450000.0);
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
};

void BM_TempTickOcean(benchmark::State& state) {
    Ocean o;
    WaterCA& ca = *o.ca;
    ca.setTimeLapse(static_cast<double>(state.range(0)));
    for (int i = 0; i < 40; ++i) {  // every chunk updated twice before timing
        ++ca.tickCount;
        ca.tempTick();
    }
    for (auto _ : state) {
        ++ca.tickCount;
        ca.tempTick();
    }
    long stores = 0;
    for (const auto& s : ca.chunkTemp) stores += s ? 1 : 0;
    const TempParams p = TempModel::parameters(ca.timeLapseFactor.load(), ca.simulationTime, 0.375, 20.0);
    state.counters["stores"] = static_cast<double>(stores);
    state.counters["updated/tick"] = static_cast<double>(stores) / 20.0;
    state.counters["subSteps"] = p.n;
    state.counters["conductedDays/update"] = p.n * p.dtSub;
    state.counters["days/update"] = p.D;
}
BENCHMARK(BM_TempTickOcean)->Arg(1000)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One chunk again and again, its data in the cache: the work without the waits for memory.
void BM_TempBlockInCache(benchmark::State& state) {
    Ocean o;
    WaterCA& ca = *o.ca;
    ca.setTimeLapse(static_cast<double>(state.range(0)));
    const TempParams p = TempModel::parameters(ca.timeLapseFactor.load(), ca.simulationTime, 0.375, 20.0);
    const int b = 40 * ca.chunkCols + 100;
    for (auto _ : state) ca.tempBlockUpdate(b, p);
}
BENCHMARK(BM_TempBlockInCache)->Arg(1000)->Arg(1)->Unit(benchmark::kMicrosecond);

// Sixteen conduction sub-steps of one chunk, in each lane width.
void BM_TempConduct(benchmark::State& state) {
    alignas(64) float t[TempModel::Window * TempModel::Window];
    for (int i = 0; i < TempModel::Window * TempModel::Window; ++i) t[i] = 4.0f + static_cast<float>(i % 7);
    TempWeights k;
    for (auto& plane : k.plane)
        for (float& v : plane) v = 0.01f;
    const int lanes = static_cast<int>(state.range(0));
    if (lanes > kestle::widestLanes()) {
        state.SkipWithError("the processor lacks these lanes");
        return;
    }
    for (auto _ : state) {
        TempModel::conduct(t, k, 16, lanes);
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_TempConduct)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kNanosecond);

}  // namespace
