// Time of one world frame of the "refresh" thread for the view sizes of common
// windows, over open air, a lake, a lake frozen through and air under clouds,
// drawn by 1 to 8 threads; beside it the time to only write a frame's pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "kestle/WorkerPool.h"

#include "BenchMaps.h"
#include "Map.h"
#include "WaterCA.h"
#include "view/CellLayerStats.h"
#include "view/PixelImage.h"
#include "view/WorldRenderer.h"

namespace {

enum World { Air = 0, Lake = 1, FrozenLake = 2, CloudyAir = 3 };

// A full-size map (512 x 150 tiles, 4096 x 1200 cells) with a real automaton.
struct BenchWorld {
    explicit BenchWorld(World kind) {
        map.setShapeMasks(benchMasks());
        map.resize(Map::DefaultWidth, Map::DefaultHeight);
        map.refreshAll();
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
        const int cols = map.getCellWidth(), rows = map.getCellHeight();
        if (kind == Lake) {
            // Air over the upper half of the map, water below, deeper towards the bottom.
            for (int y = rows / 2; y < rows; ++y)
                for (int x = 0; x < cols; ++x) put(x, y, 0.2f + 2.8f * static_cast<float>(y - rows / 2) / (rows / 2));
        } else if (kind == FrozenLake) {
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) map.setSolidCell(x, y, Map::CellIce);
        } else if (kind == CloudyAir) {
            // Clouds over the whole band, rendered and published by one full pass.
            for (int k = 0; k < 40; ++k) {
                Cloud c;
                c.x = 12.8 * k;
                c.water = 200.0 + 40.0 * (k % 7);
                c.altitude = c.target = 6.0 + 0.1 * (k % 30);
                ca->sky.clouds.push_back(c);
            }
            for (int t = 0; t < 180; ++t) ca->sky.step();
        }
    }
    void put(int x, int y, float w) {
        const std::size_t i = ca->cellIndex(x, y);
        ca->water[i] = w;
        ca->newWater[i] = w;
        ca->wet[i] = 1;
        map.setWetCell(x, y, 1);
    }

    Map map;
    std::unique_ptr<WaterCA> ca;
};

BenchWorld& world(World kind) {
    static std::unique_ptr<BenchWorld> worlds[4];
    if (!worlds[kind]) {
        for (auto& w : worlds) w.reset();  // one full-size world in memory at a time
        worlds[kind] = std::make_unique<BenchWorld>(kind);
    }
    return *worlds[kind];
}

// Threads that draw a frame: the "refresh" thread and its helpers.
int threadsArg(const benchmark::State& state, int index) { return static_cast<int>(state.range(index)); }

void BM_WorldFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const World kind = static_cast<World>(state.range(2));
    BenchWorld& w = world(kind);
    PixelImage* image = createPixelImage(width, height);
    CellLayerStats stats;
    WorldRenderer renderer(*w.ca, w.map, sdlRefreshClock(), stats, threadsArg(state, 3) - 1);
    RenderView view;
    view.width = width;
    view.height = height;
    // Centred on the map: the lake's surface runs through the middle of the view;
    // under clouds the view stands at the top, where the band is sampled.
    view.scrollX = (w.map.getCellWidth() - width / 2) & ~1;
    view.scrollY = kind == CloudyAir ? 0 : (w.map.getCellHeight() - height / 2) & ~1;
    for (auto _ : state) {
        renderer.drawFrame(*image, view);
        benchmark::DoNotOptimize(image->pixels()[0]);
    }
    state.counters["cells_ms"] = stats.cellsMicros.load() / 1000.0;
    if (kind == CloudyAir) {
        // Every cell of the band is sampled from the published cloud image.
        long cloudy = 0;
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < w.map.getCellWidth(); ++x) cloudy += w.ca->cloudPixelAt(x, y) != 0;
        state.counters["cloudPixels"] = static_cast<double>(cloudy);
    }
    destroyPixelImage(image);
}

// A renderer's first frame over ice it has not drawn before: the ice texture's
// position shares are worked out then, once per block.
void BM_FirstIceFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    BenchWorld& w = world(FrozenLake);
    PixelImage* image = createPixelImage(width, height);
    CellLayerStats stats;
    RenderView view;
    view.width = width;
    view.height = height;
    view.scrollX = (w.map.getCellWidth() - width / 2) & ~1;
    view.scrollY = (w.map.getCellHeight() - height / 2) & ~1;
    for (auto _ : state) {
        state.PauseTiming();
        auto renderer = std::make_unique<WorldRenderer>(*w.ca, w.map, sdlRefreshClock(), stats);
        state.ResumeTiming();
        renderer->drawFrame(*image, view);
        benchmark::DoNotOptimize(image->pixels()[0]);
    }
    destroyPixelImage(image);
}
BENCHMARK(BM_FirstIceFrame)->Args({1026, 770})->Args({1922, 1082})->Unit(benchmark::kMillisecond);

// The program's renderer on this machine draws with refreshWorkersFor(cores) + 1 threads.
int programThreads() { return refreshWorkersFor(std::thread::hardware_concurrency()) + 1; }

void viewSizes(benchmark::internal::Benchmark* b) {
    for (int kind : {Air, Lake, FrozenLake, CloudyAir})
        for (auto [w, h] : {std::pair{1026, 770}, {2050, 1538}, {1922, 1082}, {3842, 2162}})
            for (int threads : {1, programThreads()}) b->Args({w, h, kind, threads});
    b->ArgNames({"w", "h", "world", "threads"});
}

BENCHMARK(BM_WorldFrame)->Apply(viewSizes)->Unit(benchmark::kMillisecond);

void threadCounts(benchmark::internal::Benchmark* b) {
    for (int kind : {Air, Lake, FrozenLake, CloudyAir})
        for (int threads : {2, 4, 8}) b->Args({3842, 2162, kind, threads});
    b->ArgNames({"w", "h", "world", "threads"});
}

BENCHMARK(BM_WorldFrame)->Name("BM_WorldFrameThreads")->Apply(threadCounts)->Unit(benchmark::kMillisecond);

// The floor of a frame: its pixels written once, by as many threads in the
// same bands, and nothing else.
void BM_FrameWriteBound(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int threads = threadsArg(state, 2);
    PixelImage* image = createPixelImage(width, height);
    kestle::WorkerPool pool(threads - 1);
    const std::size_t rows = static_cast<std::size_t>(height) / 2;
    const std::size_t bands = threads == 1 ? 1 : std::min<std::size_t>(4 * static_cast<std::size_t>(threads), rows);
    std::uint32_t colour = 0x0032CDFFu;
    for (auto _ : state) {
        ++colour;
        pool.parallelFor(rows, bands, [&](std::size_t, std::size_t first, std::size_t end) {
            std::uint32_t* p = image->pixels() + 2 * first * static_cast<std::size_t>(width);
            std::fill(p, p + 2 * (end - first) * static_cast<std::size_t>(width), colour);
        });
        benchmark::DoNotOptimize(image->pixels()[0]);
    }
    destroyPixelImage(image);
}
void writeSizes(benchmark::internal::Benchmark* b) {
    for (auto [w, h] : {std::pair{1026, 770}, {1922, 1082}, {3842, 2162}})
        for (int threads : {1, 2, 4, 8}) b->Args({w, h, threads});
    b->ArgNames({"w", "h", "threads"});
}
BENCHMARK(BM_FrameWriteBound)->Apply(writeSizes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
