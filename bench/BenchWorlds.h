// The benchmarks' worlds: a full-size map with injected cell shapes, and the
// program's own default world.
#pragma once

#include <benchmark/benchmark.h>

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
