// The climate passes of the tick on a full-size map: the dirt transport by the
// number of threads of the tick, the dirt passes of the default world on one, and the passes that stay on the "water" thread
// (ice in frost over an ocean, snow on a wide field) for what they cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchWorlds.h"
#include "Map.h"
#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "view/TileAtlas.h"

namespace {

struct ClimateWorld : BenchWorld {
    ClimateWorld() : BenchWorld(true) {}
    // Air at t degrees C at 03:00.
    void setAir(double t) {
        const double d = 0.125;
        const double a = std::clamp((t - 7.0 - 4.0 * std::cos((d - 0.625) * climate::TwoPi)) / 13.0, -1.0, 1.0);
        ca->simulationTime = (10.0 + d) * water::DayLength;
        ca->timeOfYear.store((0.375 + std::acos(a) / climate::TwoPi) * water::YearLength);
    }
};

// The program's default world past the transients of its load, with the dirt its
// lakes hold: what one thread spends on the dirt passes of its tick.
struct DefaultWorld : ProgramWorld {
    DefaultWorld() {
        if (ok)
            for (int i = 0; i < 60; ++i) ca->step();
    }
};

// Ticks the world up to its next dirt pass, without running that pass.
void tickToDirtPass(WaterCA& ca) {
    const std::uint32_t n = WaterCA::dirtPassInterval();
    for (std::uint32_t t = 0; t < n; ++t) {
        ca.dirtPassCounter = 0;
        ca.step();
    }
    ca.dirtPassCounter = n - 1;
}

void countStripes(benchmark::State& state, WaterCA& ca) {
    state.counters["stripes"] = static_cast<double>(ca.dirtSchedule.stripes());
    state.counters["edgeChunks"] = static_cast<double>(ca.dirtSchedule.edgeChunks());
}

// One transport pass of the default world per iteration; the world ticks on
// between passes. helpers: the tick's workers besides its own thread.
void dirtPassesOfDefaultWorld(benchmark::State& state, int helpers) {
    DefaultWorld w;
    if (!w.loaded(state)) return;
    w.ca->setTickWorkers(helpers);
    for (auto _ : state) {
        state.PauseTiming();
        tickToDirtPass(*w.ca);
        state.ResumeTiming();
        w.ca->dirtTick();
    }
    state.counters["chunks"] = static_cast<double>(w.ca->dirtChunkList.size());
    countStripes(state, *w.ca);
}

void BM_DirtPassDefaultWorld(benchmark::State& state) { dirtPassesOfDefaultWorld(state, 0); }
BENCHMARK(BM_DirtPassDefaultWorld)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The same pass on several threads; the argument is the number of threads of the tick.
void BM_DirtPassDefaultWorldThreads(benchmark::State& state) {
    dirtPassesOfDefaultWorld(state, static_cast<int>(state.range(0)) - 1);
}
BENCHMARK(BM_DirtPassDefaultWorldThreads)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

// The displacement scan of the default world's active chunks, most of whose
// covered cells lie in chunks that hold dirt.
void BM_DisplaceDefaultWorld(benchmark::State& state) {
    DefaultWorld w;
    if (!w.loaded(state)) return;
    for (auto _ : state) w.ca->displace();
}
BENCHMARK(BM_DisplaceDefaultWorld)->Unit(benchmark::kMicrosecond);

// The dirt view of the default world.
void BM_DirtViewDefaultWorld(benchmark::State& state) {
    DefaultWorld w;
    if (!w.loaded(state)) return;
    for (auto _ : state) w.ca->buildDirtView();
}
BENCHMARK(BM_DirtViewDefaultWorld)->Unit(benchmark::kMicrosecond);

// The dirt ecology step of every 10th tick on the default world (nutrient
// spreading, decay, algae, then plankton and oxygen), whose lakes hold mud alone.
void BM_DirtEcologyDefaultWorld(benchmark::State& state) {
    DefaultWorld w;
    if (!w.loaded(state)) return;
    for (auto _ : state) {
        w.ca->tenthTick = true;
        w.ca->dirtEcologyTick();
    }
}
BENCHMARK(BM_DirtEcologyDefaultWorld)->Unit(benchmark::kMicrosecond);

// One dirt transport pass over sloshing water with dirt of every kind in every
// cell of 64 x 19 chunks, its chunks listed in random order; every pass starts
// from the same state. The argument is the number of threads of the tick.
void BM_DirtPassThreads(benchmark::State& state) {
    ClimateWorld w;
    w.ca->setTickWorkers(static_cast<int>(state.range(0)) - 1);
    const int x0 = 160, x1 = x0 + 64 * 16, y1 = 1184, y0 = y1 - 19 * 16;
    for (int y = y0 - 64; y < 1192; ++y) {
        w.map.setTile(x0 / 8 - 1, y / 8, tile::Stone, 0);
        w.map.setTile(x1 / 8, y / 8, tile::Stone, 0);
    }
    std::uint32_t r = 12345;
    auto next = [&] {
        r ^= r << 13;
        r ^= r >> 17;
        r ^= r << 5;
        return r;
    };
    std::vector<int> chunks;
    for (int cy = y0 / 16; cy < y1 / 16; ++cy)
        for (int cx = x0 / 16; cx < x1 / 16; ++cx) chunks.push_back(cy * w.ca->chunkCols + cx);
    for (std::size_t k = chunks.size(); k > 1; --k) std::swap(chunks[k - 1], chunks[next() % k]);
    for (int c : chunks) w.ca->dirtChunkAt(c % w.ca->chunkCols * 16, c / w.ca->chunkCols * 16);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            w.putDirty(x, y, x < (x0 + x1) / 2 ? 1.0f : 0.7f);
        }
    w.wakeRect(x0 / 16, y0 / 16, x1 / 16, y1 / 16);
    for (int i = 0; i < 20; ++i) w.ca->step();
    std::string start;
    w.ca->saveState(start);
    for (auto _ : state) {
        state.PauseTiming();
        w.ca->loadState(start);
        w.wakeRect(x0 / 16, y0 / 16, x1 / 16, y1 / 16);
        tickToDirtPass(*w.ca);
        state.ResumeTiming();
        w.ca->dirtTick();
    }
    countStripes(state, *w.ca);
}
BENCHMARK(BM_DirtPassThreads)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)
    ->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// The ice decisions of a 10th tick in frost over the lower half of the map, all of
// it awake water: the freezing scan tests every cell and draws for the calm ones.
// The argument is the number of threads of the tick.
void BM_IceFrostOcean(benchmark::State& state) {
    ClimateWorld w;
    w.ca->setTickWorkers(static_cast<int>(state.range(0)) - 1);
    const int half = w.ca->gridHeight / 2;
    for (int y = half; y < w.ca->gridHeight; ++y)
        for (int x = 0; x < w.ca->gridWidth; ++x)
            if (w.map.solidCellAt(x, y) == 0) w.put(x, y, 1.0f);
    w.setAir(-5.0);
    for (int i = 0; i < 5; ++i) w.ca->step();
    std::size_t orders = 0;
    for (auto _ : state) {
        w.ca->tenthTick = true;
        w.ca->updateIce();
        orders = w.ca->ice.freezeOrders.size();
    }
    state.counters["freezeOrders"] = static_cast<double>(orders);
    state.counters["draws"] = static_cast<double>(w.ca->ice.freezeDraws);
}
BENCHMARK(BM_IceFrostOcean)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The snow of a 10th tick over a field of snow on stone in thawing air: melting,
// the slide pass and the view.
void BM_SnowField(benchmark::State& state) {
    ClimateWorld w;
    for (int x = 8; x < Map::DefaultWidth - 8; ++x) w.map.setTile(x, 100, tile::Stone, 0);
    const int row = 8 * 100 - 1;
    for (int x = 64; x < w.ca->gridWidth - 64; ++x) {
        const double s = 0.3 + 0.2 * std::sin(x * 0.01);
        w.ca->snowCover[w.ca->cellKey(x, row)] = s;
        w.ca->addToReservoir(-s);
    }
    w.setAir(2.0);
    w.ca->step();
    for (auto _ : state) {
        w.ca->tenthTick = true;
        w.ca->updateSnow();
        w.ca->snow.meltOrders.clear();
    }
    state.counters["entries"] = static_cast<double>(w.ca->snowCover.size());
}
BENCHMARK(BM_SnowField)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
