/*
 * Sets up a map with a water automaton attached, then lets tests write cell and chunk state
 * directly. Edits go to both the automaton's arrays and the map's cell flags, so the two agree.
 */
#include "WaterTestWorld.h"

std::vector<std::uint64_t> testShapeMasks() {
    std::vector<std::uint64_t> masks(42, 0);
    for (int id : {6, 23, 24, 25, 26, 41}) masks[static_cast<std::size_t>(id)] = ~0ull;
    return masks;
}

TestWorld::TestWorld(int tilesWide, int tilesHigh) {
    map.setShapeMasks(testShapeMasks());
    map.resize(tilesWide, tilesHigh);
    map.refreshAll();
    ca = std::make_unique<WaterCA>();
    ca->attachTo(map);
}

void TestWorld::put(int x, int y, float w) {
    const std::size_t i = ca->cellIndex(x, y);
    const double before = ca->water[i];
    ca->water[i] = w;
    ca->newWater[i] = w;
    // A cell holding exactly WetLevel counts as dry.
    const std::uint8_t isWet = w > water::WetLevel ? 1 : 0;
    ca->wet[i] = isWet;
    map.setWetCell(x, y, isWet);
    // Only the difference is booked: raising a cell from 0.25 to 1.0 adds -0.75 to the reservoir.
    ca->addToReservoir(before - static_cast<double>(w));
}

void TestWorld::solidCell(int x, int y) {
    ca->solid[ca->cellIndex(x, y)] = 1;
    map.setSolidCell(x, y, Map::CellCovered);
}

void TestWorld::activateAll() {
    for (std::size_t c = 0; c < ca->chunkState.size(); ++c) {
        ca->chunkState[c] = 1;
        ca->chunkWetSides[c] = 15;
        ca->chunkActive[c] = 1;
    }
    ca->buildActiveRuns();
}

void TestWorld::commit() {
    // Wet flags and the reservoir stay as they were.
    for (std::size_t i = 0; i < ca->water.size(); ++i) ca->water[i] = ca->newWater[i];
}

double TestWorld::storeSum() {
    WaterStats s;
    ca->waterStatistics(&s);
    return s.storeSum();
}
