// The tick on the program's own world: the default world as the generator
// makes it, with the climate running, and the same world flooded by 128 springs
// at the full source rate. The argument is the number of threads of the tick
// (the "water" thread and its helpers).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchWorlds.h"
#include "Map.h"
#include "WaterCA.h"
#include "WaterTunables.h"
#include "view/TileAtlas.h"

namespace {

void countTicks(benchmark::State& state, WaterCA& ca) {
    PhaseTimings p;
    ca.phaseTimings(&p);
    for (int i = 0; i < 7; ++i) state.counters[p.names[i]] = p.phaseMs[i];
    state.counters["activeChunks"] = ca.activeChunkCount;
    state.counters["ticks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// 128 springs high in the sky, one every four tile columns: their water falls
// onto the land, runs off and spreads.
void placeSprings(Map& map) {
    for (int k = 0; k < 128; ++k)
        if (map.solidMaskAt(4 * k + 2, 2) == 0) map.setTile(4 * k + 2, 2, tile::Spring, 0);
}

// The state of the flooded world after 1,200 ticks (some 2,000 chunks awake),
// made once per process.
const std::string& floodedState() {
    static const std::string blob = [] {
        ProgramWorld w;
        w.ca->setTickWorkers(8);
        placeSprings(w.map);
        const float savedRate = sourceRate;
        sourceRate = 1.0f;
        for (int i = 0; i < 1200; ++i) w.ca->step();
        sourceRate = savedRate;
        std::string out;
        w.ca->saveState(out);
        return out;
    }();
    return blob;
}

void BM_TickDefaultWorld(benchmark::State& state) {
    ProgramWorld w;
    if (!w.loaded(state)) return;
    w.ca->setTickWorkers(static_cast<int>(state.range(0)) - 1);
    for (int i = 0; i < 50; ++i) w.ca->step();  // past the transients of the load
    TickTimes times;
    for (auto _ : state) times.time([&] { w.ca->step(); });
    times.report(state);
    countTicks(state, *w.ca);
    state.counters["drops"] = static_cast<double>(w.ca->drops.size());
}
BENCHMARK(BM_TickDefaultWorld)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(9)
    ->Iterations(500)
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_TickFlooded(benchmark::State& state) {
    const std::string& blob = floodedState();
    ProgramWorld w;
    if (!w.loaded(state)) return;
    placeSprings(w.map);
    w.ca->loadState(blob);
    w.ca->setTickWorkers(static_cast<int>(state.range(0)) - 1);
    const float savedRate = sourceRate;
    sourceRate = 1.0f;
    for (int i = 0; i < 10; ++i) w.ca->step();
    TickTimes times;
    for (auto _ : state) times.time([&] { w.ca->step(); });
    times.report(state);
    sourceRate = savedRate;
    countTicks(state, *w.ca);
}
BENCHMARK(BM_TickFlooded)
    ->ArgName("threads")
    ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(9)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
