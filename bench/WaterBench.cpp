// Tick speed of the water automaton on a full-size map, and the memory
// bandwidth of this machine measured in the same run, so the two can be compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BenchMaps.h"
#include "BenchWorlds.h"
#include "Map.h"
#include "WaterCA.h"
#include "kestle/WorkerPool.h"

namespace {

// The smoothed phase times of the last ticks, as counters.
void reportPhases(benchmark::State& state, WaterCA& ca) {
    PhaseTimings p;
    ca.phaseTimings(&p);
    for (int i = 0; i < 7; ++i) state.counters[p.names[i]] = p.phaseMs[i];
}

// Bytes the ocean tick streams per active cell, counted from the passes:
// head (read water, solid, stack/excess below; write stackBelow, excessHead),
// flow (read water, solid, flux, head rows; write downFlow, flux, newWater, wet),
// cells (read water, solid, flux, downFlow, confined; read-modify-write newWater, wet),
// copy (read newWater, wet; write water, map wet), sleep (read map wet, water).
constexpr double OceanBytesPerCell = (4 + 1 + 8 + 8) + (4 + 1 + 4 + 8 + 4 + 4 + 8 + 1) + (4 + 1 + 4 + 4 + 1 + 8 + 2) +
                                     (4 + 1 + 4 + 1) + (1 + 4) + 1 /* solid refresh */;

// The argument of the tick benchmarks: threads of the tick, the "water" thread
// and its helpers.
void useThreads(WaterCA& ca, const benchmark::State& state) { ca.setTickWorkers(static_cast<int>(state.range(0)) - 1); }

void BM_TickOcean(benchmark::State& state) {
    BenchWorld w;
    stoneBasin(w.map);
    useThreads(*w.ca, state);
    const int half = w.ca->gridHeight / 2;
    for (int y = half; y < w.ca->gridHeight; ++y)
        for (int x = 0; x < w.ca->gridWidth; ++x)
            if (w.map.solidCellAt(x, y) == 0) w.put(x, y, 1.0f);
    const int cy0 = half / 16;
    for (int i = 0; i < 5; ++i) w.ca->step();  // settle the first transients
    long activeCells = 0;
    TickTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        w.wakeRect(0, cy0, w.ca->chunkCols, w.ca->chunkRows);  // a still ocean would fall asleep
        state.ResumeTiming();
        times.time([&] { w.ca->step(); });
        activeCells = static_cast<long>(w.ca->activeChunkCount) * 256;
    }
    times.report(state);
    reportPhases(state, *w.ca);
    state.counters["activeChunks"] = w.ca->activeChunkCount;
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["ns/cell"] = benchmark::Counter(static_cast<double>(state.iterations()) * activeCells,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["modelBytes/cell"] = OceanBytesPerCell;
    state.counters["modelBW"] = benchmark::Counter(static_cast<double>(state.iterations()) * activeCells * OceanBytesPerCell,
                                                   benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_TickOcean)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)->UseRealTime();

void typicalTick(benchmark::State& state, bool dirty) {
    BenchWorld w;
    stoneBasin(w.map);
    useThreads(*w.ca, state);
    // A pool of 8 x 6 chunks in a stone trough.
    for (int tx = 40; tx < 58; ++tx) w.map.setTile(tx, 120, tile::Stone, 0);
    for (int ty = 104; ty < 120; ++ty) {
        w.map.setTile(40, ty, tile::Stone, 0);
        w.map.setTile(57, ty, tile::Stone, 0);
    }
    for (int y = 8 * 108; y < 8 * 120; ++y)
        for (int x = 8 * 41; x < 8 * 57; ++x) {
            w.put(x, y, 1.0f);
            // Dirty: mud in the whole pool, so every chunk of it records its flow for the dirt.
            if (dirty) w.ca->dirtChunkAt(x, y).kinds[Mud][DirtChunk::slot(x, y)] = 0.01f;
        }
    // A spring on a ledge and a falling column into open ground.
    w.map.setTile(300, 40, tile::Spring, 0);
    for (int tx = 296; tx < 306; ++tx) w.map.setTile(tx, 60, tile::Stone, 0);
    for (int y = 100; y < 900; ++y) w.put(3000, y, 0.5f);
    for (int i = 0; i < 20; ++i) w.ca->step();
    TickTimes times;
    for (auto _ : state) {
        state.PauseTiming();
        w.wakeRect(41 / 2, 108 / 2, 57 / 2, 120 / 2);
        state.ResumeTiming();
        times.time([&] { w.ca->step(); });
    }
    times.report(state);
    reportPhases(state, *w.ca);
    state.counters["activeChunks"] = w.ca->activeChunkCount;
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_TickTypical(benchmark::State& state) { typicalTick(state, false); }
BENCHMARK(BM_TickTypical)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The typical tick with mud in the pool: the flow planes written, a dirt pass every second tick.
void BM_TickTypicalDirty(benchmark::State& state) { typicalTick(state, true); }
BENCHMARK(BM_TickTypicalDirty)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_TickIdle(benchmark::State& state) {
    BenchWorld w;
    stoneBasin(w.map);
    useThreads(*w.ca, state);
    for (int y = 900; y < w.ca->gridHeight; ++y)
        for (int x = 0; x < w.ca->gridWidth; ++x)
            if (w.map.solidCellAt(x, y) == 0) w.put(x, y, 1.0f);
    w.ca->step();
    sleepAll(*w.ca);
    TickTimes times;
    for (auto _ : state) times.time([&] { w.ca->step(); });
    times.report(state);
    reportPhases(state, *w.ca);
    state.counters["activeChunks"] = w.ca->activeChunkCount;
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TickIdle)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(9)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The typical tick again, under weather: two sun tiles over the pool feed the
// sky, a row of wide clouds rains on the map, and the cloud image is being rendered.
void BM_TickTypicalWeather(benchmark::State& state) {
    BenchWorld w;
    stoneBasin(w.map);
    useThreads(*w.ca, state);
    for (int tx = 40; tx < 58; ++tx) w.map.setTile(tx, 120, tile::Stone, 0);
    for (int ty = 104; ty < 120; ++ty) {
        w.map.setTile(40, ty, tile::Stone, 0);
        w.map.setTile(57, ty, tile::Stone, 0);
    }
    for (int y = 8 * 108; y < 8 * 120; ++y)
        for (int x = 8 * 41; x < 8 * 57; ++x) w.put(x, y, 1.0f);
    w.map.setTile(300, 40, tile::Spring, 0);
    for (int tx = 296; tx < 306; ++tx) w.map.setTile(tx, 60, tile::Stone, 0);
    for (int y = 100; y < 900; ++y) w.put(3000, y, 0.5f);
    w.map.setTile(45, 90, tile::Sun, 0);
    w.map.setTile(50, 90, tile::Sun, 0);
    for (int k = 0; k < 6; ++k) {
        Cloud c;
        c.x = 30.0 + 6.0 * k;
        c.water = 300.0;
        c.fed = 1;
        c.altitude = 6.0;
        c.target = 9.0;
        w.ca->sky.clouds.push_back(c);
    }
    for (int i = 0; i < 300; ++i) w.ca->step();  // rain in the air, a render pass under way
    std::size_t drops = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.wakeRect(41 / 2, 108 / 2, 57 / 2, 120 / 2);
        state.ResumeTiming();
        w.ca->step();
        drops = w.ca->drops.size();
    }
    reportPhases(state, *w.ca);
    state.counters["activeChunks"] = w.ca->activeChunkCount;
    state.counters["drops"] = static_cast<double>(drops);
    state.counters["clouds"] = static_cast<double>(w.ca->sky.clouds.size());
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TickTypicalWeather)->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

// The weather step with 10,000 drops in the air over a lake: most fly, some land.
void weatherStep10kDrops(benchmark::State& state, int threads) {
    BenchWorld w;
    w.ca->setTickWorkers(threads - 1);
    stoneBasin(w.map);
    for (int y = 900; y < w.ca->gridHeight; ++y)
        for (int x = 0; x < w.ca->gridWidth; ++x)
            if (w.map.solidCellAt(x, y) == 0) w.put(x, y, 1.0f);
    w.ca->step();
    std::vector<WaterDrop> air;
    std::uint32_t r = 12345;
    for (int k = 0; k < 10000; ++k) {
        WaterDrop d;
        d.x = 8.0 + life::drawUnit(r) * 4080.0;
        d.y = 100.0 + life::drawUnit(r) * 800.0;
        d.vx = 0.3;
        d.vy = 3.0 + life::drawUnit(r);
        d.water = 0.25;
        d.falling = k % 10 == 0;
        d.snowflake = k % 10 == 1;
        if (d.snowflake) d.vy = 0.3;
        air.push_back(d);
    }
    const kestle::WorkerPool::Hot hot(w.ca->tickWorkers);  // as inside a tick
    for (auto _ : state) {
        state.PauseTiming();
        w.ca->drops = air;
        state.ResumeTiming();
        w.ca->updateWeather();
        benchmark::DoNotOptimize(w.ca->dropLists.hits.data());
    }
    state.counters["hits"] = static_cast<double>(w.ca->dropLists.hits.size());
}
void BM_WeatherStep10kDrops(benchmark::State& state) { weatherStep10kDrops(state, 1); }
// The same on the tick's workers: the sweeps in parts.
void BM_WeatherStep10kDropsThreads(benchmark::State& state) {
    weatherStep10kDrops(state, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_WeatherStep10kDrops)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WeatherStep10kDropsThreads)->ArgName("threads")->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond);

// The cloud image's render pass over a map of heavy clouds: each tick renders
// three columns; the worst tick of a whole pass is what the tick must absorb.
void BM_CloudRenderStep(benchmark::State& state) {
    CloudSky sky;
    sky.reset(512, 8);
    for (int c = 0; c < 512; ++c) {
        const double w = 40.0 + 260.0 * (0.5 + 0.5 * std::sin(c * 0.07));
        sky.columnWater[static_cast<std::size_t>(c)] = w;
        sky.altitudeSum[static_cast<std::size_t>(c)] = w * (6.0 + 4.0 * (c % 5) / 4.0);
        sky.speedSum[static_cast<std::size_t>(c)] = w;
    }
    sky.clouds = {Cloud{}};
    // Each tick of the pass does the same work in every pass: its fastest run is
    // its cost without the machine's interruptions, and the worst of those counts.
    std::vector<double> fastest(171, 1e9);
    std::size_t tick = 0;
    long passes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sky.renderStep();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        fastest[tick] = std::min(fastest[tick], ms);
        tick = (tick + 1) % fastest.size();
        if (!sky.rendering) ++passes;
    }
    state.counters["worst_ms"] = *std::max_element(fastest.begin(), fastest.end());
    state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_CloudRenderStep)->Unit(benchmark::kMicrosecond)->Iterations(171 * 20);

// One dirt transport pass over 500 awake chunks of sloshing water with dirt of
// every kind in every cell (a pass runs every second tick). Every pass starts from
// the same state, reached by the ticks before it, so its data is where a tick leaves it.
void BM_DirtPass500(benchmark::State& state) {
    BenchWorld w;
    stoneBasin(w.map);
    // 25 x 19 chunks of water, and the row of chunks under them down to the floor.
    const int x0 = 160, x1 = x0 + 25 * 16, y1 = 1184, y0 = y1 - 19 * 16;
    for (int y = y0 - 64; y < 1192; ++y) {
        w.map.setTile(x0 / 8 - 1, y / 8, tile::Stone, 0);
        w.map.setTile(x1 / 8, y / 8, tile::Stone, 0);
    }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            w.putDirty(x, y, x < (x0 + x1) / 2 ? 1.0f : 0.7f);
        }
    const std::uint32_t n = WaterCA::dirtPassInterval();
    w.wakeRect(x0 / 16, y0 / 16, x1 / 16, y1 / 16);
    for (int i = 0; i < 20; ++i) w.ca->step();  // flowing, with deposits on the floor
    std::string start;
    w.ca->saveState(start);
    std::size_t inPass = 0;
    double fastest = 1e9;
    for (auto _ : state) {
        state.PauseTiming();
        w.ca->loadState(start);
        w.wakeRect(x0 / 16, y0 / 16, x1 / 16, y1 / 16);
        for (std::uint32_t t = 0; t < n; ++t) {
            w.ca->dirtPassCounter = 0;  // the tick's own dirt step runs no pass (from N = 2 on)
            w.ca->step();
        }
        inPass = 0;
        for (std::int32_t c : w.ca->dirtChunkList)
            inPass += w.ca->chunkActive[static_cast<std::size_t>(c)] || w.ca->chunkDirt[static_cast<std::size_t>(c)]->keep;
        w.ca->dirtPassCounter = n - 1;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        w.ca->dirtTick();
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["chunksInPass"] = static_cast<double>(inPass);
    // The same pass every time: its fastest run is its cost without the machine's interruptions.
    state.counters["fastest_ms"] = fastest;
}
BENCHMARK(BM_DirtPass500)->Unit(benchmark::kMillisecond)->Iterations(100);

// Read two arrays, write one: what one core can stream.
void BM_StreamBandwidth(benchmark::State& state) {
    const std::size_t n = 32u << 20;  // 128 MiB per float array, well beyond the caches
    std::vector<float> a(n, 1.0f), b(n, 2.0f), c(n, 0.0f);
    for (auto _ : state) {
        const float* pa = a.data();
        const float* pb = b.data();
        float* pc = c.data();
        for (std::size_t i = 0; i < n; ++i) pc[i] = pa[i] + pb[i];
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n * 12));
}
BENCHMARK(BM_StreamBandwidth)->Unit(benchmark::kMillisecond);

// The same stream split over threads (the caller and threads - 1 helpers of a
// worker pool, as the tick splits its passes): what the cores can stream together.
void BM_StreamBandwidthThreads(benchmark::State& state) {
    const std::size_t n = 32u << 20;
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    kestle::WorkerPool pool(static_cast<int>(threads) - 1);
    std::vector<float> a(n), b(n), c(n);
    // Each thread first touches its own part, as the tick's grids are touched by every thread.
    pool.parallelFor(n, threads, [&](std::size_t, std::size_t first, std::size_t end) {
        std::fill(a.begin() + first, a.begin() + end, 1.0f);
        std::fill(b.begin() + first, b.begin() + end, 2.0f);
        std::fill(c.begin() + first, c.begin() + end, 0.0f);
    });
    for (auto _ : state) {
        pool.parallelFor(n, threads, [&](std::size_t, std::size_t first, std::size_t end) {
            const float* pa = a.data();
            const float* pb = b.data();
            float* pc = c.data();
            for (std::size_t i = first; i < end; ++i) pc[i] = pa[i] + pb[i];
        });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n * 12));
}
BENCHMARK(BM_StreamBandwidthThreads)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A map file with ground and a lake loaded again and again into the same
// world, with every other load a world whose ground differs in a band of tiles:
// arg 0 a plain automaton, arg 1 one in load-only mode (as the map fuzz target).
void BM_LoadMapOverWorld(benchmark::State& state) {
    const std::string dir = "/tmp/fennrow-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string paths[2] = {dir + "/a.map", dir + "/b.map"};
    {
        BenchWorld w;
        stoneBasin(w.map);
        for (int x = 1; x < Map::DefaultWidth - 1; ++x)
            for (int y = 120; y < 149; ++y) w.map.setTile(x, y, tile::Earth, 0);
        for (int y = 800; y < 950; ++y)
            for (int x = 1000; x < 2000; ++x) w.put(x, y, 1.0f);
        w.ca->saveMap(paths[0]);
        for (int x = 100; x < 300; ++x) w.map.setTile(x, 119, tile::Stone, 1);
        w.ca->saveMap(paths[1]);
    }
    BenchWorld w;
    w.ca->setLoadsOnly(state.range(0) == 1);
    int k = 0;
    for (auto _ : state) w.ca->loadMap(paths[k++ & 1]);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadMapOverWorld)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
