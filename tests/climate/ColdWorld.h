// A small world for snow and ice: the clock set to a chosen air temperature,
// snow and ice placed with their water taken from the reservoir.
#pragma once

#include <cmath>

#include "WaterTestWorld.h"
#include "climate/DayCycle.h"

struct ColdWorld : TestWorld {
    ColdWorld() : TestWorld(8, 8) {}

    WaterCA& ca() { return *TestWorld::ca; }
    // The key of cell (x, y) in the snow and ice maps and the orders.
    std::int32_t cell(int x, int y) { return ca().cellKey(x, y); }

    // Air at t degrees C (-10 to 16 at night, -3 to 22 at noon), at 03:00 (no
    // daylight) or at noon (full daylight).
    void air(double t, bool noon) {
        const double d = noon ? 0.5 : 0.125;
        const double a = (t - 7.0 - 4.0 * std::cos((d - 0.625) * climate::TwoPi)) / 13.0;
        ca().simulationTime = (10.0 + d) * water::DayLength;
        ca().timeOfYear.store((0.375 + std::acos(a) / climate::TwoPi) * water::YearLength);
    }
    void snow(int x, int y, double w) {
        ca().snowCover[cell(x, y)] += w;
        ca().addToReservoir(-w);
    }
    void ice(int x, int y, double w) {
        ca().iceMap[cell(x, y)] += w;
        ca().markCell(ca().cellIndex(x, y), Map::CellIce);
        ca().addToReservoir(-w);
    }
    std::uint8_t mark(int x, int y) { return map.solidCellAt(x, y); }
    std::uint8_t own(int x, int y) { return ca().solid[ca().cellIndex(x, y)]; }
    double snowOf(int x, int y) {
        const auto it = ca().snowCover.find(cell(x, y));
        return it == ca().snowCover.end() ? -1.0 : it->second;
    }
    double iceOf(int x, int y) {
        const auto it = ca().iceMap.find(cell(x, y));
        return it == ca().iceMap.end() ? -1.0 : it->second;
    }
    // A stone floor under row y across the map.
    void floor(int y) {
        for (int x = 0; x < ca().gridWidth; ++x) solidCell(x, y + 1);
    }
    void tenth() { ca().tenthTick = true; }
};
