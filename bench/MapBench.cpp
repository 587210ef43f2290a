#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Map.h"

namespace {

// A full-size map whose sheet gives ground tiles a ragged top row, as drawn ones have.
void prepare(Map& map) {
    map.resize(Map::DefaultWidth, Map::DefaultHeight);
    std::vector<std::uint64_t> masks(42, ~std::uint64_t{0});
    masks[tile::PassageTop] = 0xFFFFFFFFFFFF0000ull;
    masks[tile::Stone] = ~std::uint64_t{0x18};
    map.setShapeMasks(masks);
}

// One earth tile laid and taken away per iteration, walking the map; the change
// list is taken now and then as the automaton would.
void BM_SetTile(benchmark::State& state) {
    Map map;
    prepare(map);
    map.refreshAll();
    std::vector<TilePos> taken;
    bool flag = false;
    int x = 0, y = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        map.setTile(x, y, tile::Earth, 0);
        map.setTile(x, y, tile::Empty, 0);
        if (++x == Map::DefaultWidth) {
            x = 0;
            if (++y == Map::DefaultHeight) y = 0;
        }
        if ((++n & 1023) == 0) map.takeChangedTiles(taken, flag);
    }
    benchmark::DoNotOptimize(taken.data());
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SetTile);

// The whole map recomputed: the lower half ground, stone below that, a passage row.
// New shapes before each refresh make it a whole one.
void BM_RefreshAll(benchmark::State& state) {
    Map map;
    prepare(map);
    std::vector<std::uint64_t> masks(42, ~std::uint64_t{0});
    masks[tile::PassageTop] = 0xFFFFFFFFFFFF0000ull;
    masks[tile::Stone] = ~std::uint64_t{0x18};
    for (int y = Map::DefaultHeight / 2; y < Map::DefaultHeight; ++y)
        for (int x = 0; x < Map::DefaultWidth; ++x)
            map.setTile(x, y, y < Map::DefaultHeight * 3 / 4 ? tile::Earth : tile::Stone, 0);
    for (int x = 0; x < Map::DefaultWidth; x += 3) map.setTile(x, Map::DefaultHeight / 2, tile::PassageTop, 1);
    for (auto _ : state) {
        map.setShapeMasks(masks);
        map.refreshAll();
        benchmark::DoNotOptimize(map.solidCellData());
    }
    state.SetItemsProcessed(state.iterations() * Map::DefaultWidth * Map::DefaultHeight);
}
BENCHMARK(BM_RefreshAll)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
