// The benchmarks' worlds: a full-size map with injected cell shapes, and the
// program's own default world.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "BenchMaps.h"
#include "Map.h"
#include "WaterCA.h"
#include "WaterTunables.h"

// An empty full-size map with the benchmark shapes, in a stone basin if asked
// (laid before the automaton attaches); water is put in by hand.
struct BenchWorld {
    explicit BenchWorld(bool basin = false) {
        map.setShapeMasks(benchMasks());
        map.refreshAll();
        if (basin) stoneBasin(map);
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
    }
    void put(int x, int y, float w) {
        const std::size_t i = ca->cellIndex(x, y);
        ca->water[i] = w;
        ca->newWater[i] = w;
        ca->wet[i] = w > water::WetLevel;
        map.setWetCell(x, y, ca->wet[i]);
        ca->addToReservoir(-static_cast<double>(w));
    }
    // Water with dirt of every kind in it.
    void putDirty(int x, int y, float w) {
        put(x, y, w);
        DirtChunk& d = ca->dirtChunkAt(x, y);
        const int s = DirtChunk::slot(x, y);
        d.kinds[Mud][s] = 0.01f;
        d.kinds[Organic][s] = 0.005f;
        d.kinds[Nutrient][s] = 0.002f;
        d.kinds[Algae][s] = 0.001f;
    }
    void wakeRect(int cx0, int cy0, int cx1, int cy1) {
        for (int cy = cy0; cy < cy1; ++cy)
            for (int cx = cx0; cx < cx1; ++cx) ca->wakeChunkAt(cx * 16, cy * 16);
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
};

// Ticks timed one by one. The targets are medians per tick: on a shared machine
// a tick whose thread lost its core now and then moves the mean, not the median.
class TickTimes {
public:
    template <class Fn>
    void time(Fn&& tick) {
        const auto t0 = std::chrono::steady_clock::now();
        tick();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // The median and the 90th percentile, in microseconds.
    void report(benchmark::State& state) {
        if (us.empty()) return;
        std::sort(us.begin(), us.end());
        state.counters["median_us"] = us[us.size() / 2];
        state.counters["p90_us"] = us[us.size() * 9 / 10];
    }

private:
    std::vector<double> us;
};

// Every chunk that holds water asleep, the air above it dry: the states the
// sleep pass leaves (it never puts a chunk without wet cells to sleep).
inline void sleepAll(WaterCA& ca) {
    for (int cy = 0; cy < ca.chunkRows; ++cy)
        for (int cx = 0; cx < ca.chunkCols; ++cx) {
            bool wet = false;
            for (int y = 16 * cy; y < std::min(16 * cy + 16, ca.gridHeight) && !wet; ++y)
                for (int x = 16 * cx; x < std::min(16 * cx + 16, ca.gridWidth); ++x) wet |= ca.wet[ca.cellIndex(x, y)] != 0;
            ca.chunkState[static_cast<std::size_t>(cy) * ca.chunkCols + cx] = wet ? 2 : 0;
        }
    std::fill(ca.chunkWetSides.begin(), ca.chunkWetSides.end(), std::uint8_t{0});
}

#ifdef FNR_TEST_WORLD_FILE
#include "view/TileAtlas.h"

// The program's default world as the generator makes it, loaded as the program does.
struct ProgramWorld {
    ProgramWorld() {
        std::vector<std::uint64_t> masks;
        computeTileMasks(FNR_TILE_SHEET, masks);
        map.setShapeMasks(masks);
        map.refreshAll();
        ca = std::make_unique<WaterCA>();
        ca->attachTo(map);
        ok = ca->loadMap(FNR_TEST_WORLD_FILE);
    }
    // False, with the benchmark skipped, when the world file could not be loaded.
    bool loaded(benchmark::State& state) const {
        if (!ok) state.SkipWithError("no default world");
        return ok;
    }
    Map map;
    std::unique_ptr<WaterCA> ca;
    bool ok = false;
};
#endif
