// The dirt ecology step of a 10th tick (diffusion, deposits, decay, algae,
// plankton and oxygen) over a lake of 500 chunks of dirty water on the full-size
// map: 100 chunks wide and 5 deep, every cell full, water temperatures set, dry
// all around so that the nutrient spreads into no further chunks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Map.h"
#include "WaterCA.h"

namespace {

struct DirtyOcean {
    static constexpr int FirstRow = 37, Rows = 5, FirstCol = 10, Cols = 100;

    DirtyOcean() {
        std::vector<std::uint64_t> masks(42, 0);
        for (int id : {6, 23, 24, 25, 26, 41}) masks[static_cast<std::size_t>(id)] = ~0ull;
        map.setShapeMasks(masks);
        map.refreshAll();
        for (int x = 0; x < Map::DefaultWidth; ++x) map.setTile(x, Map::DefaultHeight - 1, tile::Stone, 0);
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
        WaterCA& c = *ca;
        for (int cy = FirstRow; cy < FirstRow + Rows; ++cy)
            for (int cx = FirstCol; cx < FirstCol + Cols; ++cx)
                for (int s = 0; s < 256; ++s) {
                    const int x = cx * 16 + s % 16, y = cy * 16 + s / 16;
                    const std::size_t i = c.cellIndex(x, y);
                    c.water[i] = c.newWater[i] = 1.0f;
                    c.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = 18.0f;
                    c.addDirt(x, y, Organic, 0.01 + 0.0001 * (x % 7), DirtFromConsole);
                    c.addDirt(x, y, Nutrient, 0.005, DirtFromConsole);
                    c.addDirt(x, y, Algae, 0.001, DirtFromConsole);
                    c.addDirt(x, y, Mud, 0.002, DirtFromConsole);
                }
        c.simulationTime = 60000.0;  // noon in midsummer: the algae grow
        c.timeOfYear.store(450000.0);
        c.setTimeLapse(100.0);
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
};

void BM_DirtEcologyStep(benchmark::State& state) {
    DirtyOcean o;
    WaterCA& ca = *o.ca;
    for (auto _ : state) {
        ca.tenthTick = true;
        ca.dirtEcologyTick();
    }
    state.counters["dirtChunks"] = static_cast<double>(ca.dirtChunkList.size());
    state.counters["oxygenEntries"] = static_cast<double>(ca.oxygenMap.size());
}
BENCHMARK(BM_DirtEcologyStep)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Two of its parts: the nutrient exchange between the cells, and the oxygen step
// with a budget in every dirty chunk.
void BM_DirtEcologyDiffusion(benchmark::State& state) {
    DirtyOcean o;
    o.ca->setTickWorkers(static_cast<int>(state.range(0)) - 1);
    const double rate = std::min(1000.0 * 10.0 * 100.0 / 120000.0, 0.25);
    for (auto _ : state) o.ca->diffuseNutrient(rate);
}
BENCHMARK(BM_DirtEcologyDiffusion)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirtEcologyOxygen(benchmark::State& state) {
    DirtyOcean o;
    const double dt = 10.0 * 100.0 / 120000.0;
    for (auto _ : state) {
        for (std::int32_t c : o.ca->dirtChunkList) o.ca->oxygenBudget[c] = OxygenBudget{0.01, 0.001, 0.1};
        o.ca->oxygenTick(dt);
    }
}
BENCHMARK(BM_DirtEcologyOxygen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

