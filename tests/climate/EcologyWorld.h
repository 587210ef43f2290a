// A small world for the dirt ecology, oxygen and plankton: summer noon at
// time-lapse 1 on a 10th tick, dirt put in as added, water temperatures per chunk.
#pragma once

#include <algorithm>
#include <cmath>

#include "WaterTestWorld.h"
#include "climate/DirtChunk.h"

namespace ecotest {
constexpr double Summer = 0.375 * water::YearLength;
constexpr double MidWinter = 0.875 * water::YearLength;
constexpr double Noon = 0.5 * water::DayLength;
constexpr double Midnight = water::DayLength;
constexpr double DecayAt20 = 0.34657359027997264;
}  // namespace ecotest

struct EcologyWorld : TestWorld {
    EcologyWorld() {
        ca->timeOfYear.store(ecotest::Summer);
        ca->simulationTime = ecotest::Noon;
        ca->tenthTick = true;
    }
    double dt() const { return ca->timeLapseFactor.load() * 10.0 / 120000.0; }
    void lapse(double factor) { ca->timeLapseFactor.store(factor); }
    float dirtAt(int x, int y, int kind) const {
        const DirtChunk* d = ca->chunkDirt[static_cast<std::size_t>(ca->chunkOf(x, y))];
        return d ? d->kinds[kind][DirtChunk::slot(x, y)] : 0.0f;
    }
    // New dirt as the books see it.
    void dirt(int x, int y, int kind, float v) {
        float& cell = ca->dirtChunkAt(x, y).kinds[kind][DirtChunk::slot(x, y)];
        ca->dirtLedger.added[kind] += static_cast<double>(v) - static_cast<double>(cell);
        cell = v;
    }
    void deposit(int x, int y, float v) {
        float& cell = ca->dirtChunkAt(x, y).deposit[DirtChunk::slot(x, y)];
        ca->dirtLedger.added[Mud] += static_cast<double>(v) - static_cast<double>(cell);
        cell = v;
    }
    // Every cell of chunk c at t degrees C.
    void waterTemperature(int c, float t) {
        TempChunk& store = ca->tempChunkAt((c % ca->chunkCols) * 16, (c / ca->chunkCols) * 16);
        std::fill(std::begin(store.temperature), std::end(store.temperature), t);
    }
    void earth(int tx, int ty) {
        map.setTile(tx, ty, tile::Earth, 0);
        ca->rebuildSoilTables();
    }
    WaterStats stats() {
        WaterStats s;
        ca->waterStatistics(&s);
        return s;
    }
    void ecologyTick() {
        ca->tenthTick = true;
        ca->dirtEcologyTick();
    }
};
