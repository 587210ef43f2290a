// The soil water on a full-size map with an earth landscape: the table rebuild
// that every map change costs, and one soil tick over all its tiles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "BenchMaps.h"
#include "Map.h"
#include "WaterCA.h"

namespace {

// Earth below a rolling surface, a pond in a dip, soaked ground under it.
struct EarthWorld {
    EarthWorld() {
        map.setShapeMasks(benchMasks());
        map.refreshAll();
        for (int tx = 0; tx < Map::DefaultWidth; ++tx) {
            const int top = 90 + static_cast<int>(8.0 * std::sin(tx * 0.05));
            for (int ty = top; ty < Map::DefaultHeight; ++ty) map.setTile(tx, ty, tile::Earth, 0);
        }
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
        ca->step();
        for (const SoilTile& t : ca->soil.tiles) ca->soilWater[ca->soil.tileIndex(t)] = 1.0 + (t.tx % 7) * 0.4;
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
};

void BM_SoilRebuild(benchmark::State& state) {
    EarthWorld w;
    for (auto _ : state) w.ca->rebuildSoilTables();
    state.counters["earthTiles"] = static_cast<double>(w.ca->soil.tiles.size());
    state.counters["cells"] = static_cast<double>(w.ca->soil.cells.size());
}
BENCHMARK(BM_SoilRebuild)->Unit(benchmark::kMicrosecond);

void BM_SoilTick(benchmark::State& state) {
    EarthWorld w;
    for (auto _ : state) {
        w.ca->soilTick();
        w.ca->drops.clear();
    }
}
BENCHMARK(BM_SoilTick)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
