// Operations whose stores arrive with the climate, the living world and the
// presentation. Each acts on what exists today: no plants, fungi or animals.
#include <algorithm>

#include "WaterCA.h"

// --- living world ---
void WaterCA::wakePlantRoots() {}
void WaterCA::wakeAnimalCells() {}
void WaterCA::growPlants() {}
void WaterCA::removeDeadPlants() {}
void WaterCA::updateFungi() {}
void WaterCA::growFungi() {}
void WaterCA::moveSpores() {}
void WaterCA::releaseSeeds() {}
void WaterCA::moveSeeds() {}
void WaterCA::animalTick() { changedTilesForAnimals.clear(); }
void WaterCA::updateCrowns() {}
void WaterCA::syncPlantSeedTiles() {}
void WaterCA::syncFungusSeedTiles() {}

int WaterCA::placeAnimals(int, int, int, int, int) {
    Lock lock(*this);
    return 0;
}

int WaterCA::removeAnimals(int, int, int) {
    Lock lock(*this);
    return 0;
}

std::string WaterCA::animalStats(bool) {
    Lock lock(*this);
    return std::string();
}

void WaterCA::setImmigration(bool) { Lock lock(*this); }

// --- queries the climate asks of the living world ---

double WaterCA::grazingAt(int tileX, int tileY, bool mice) const {
    const auto& grazing = mice ? grazingMice : grazingHerbivores;
    const auto it = grazing.find((gridWidth / 8) * tileY + tileX);
    return it == grazing.end() ? 1.0 : it->second;  // no entry: grass fully grown
}

double WaterCA::planktonAt(int x, int y) const {
    if (!insideGrid(x, y)) return 1.0;
    const auto it = planktonMap.find(chunkOf(x, y));
    return it == planktonMap.end() ? 1.0 : it->second;
}

bool WaterCA::isOpenWater(int x, int y) const {
    if (!insideGrid(x, y) || water.empty()) return false;
    const std::size_t i = cellIndex(x, y);
    return mapSolidAt(i) == 0 && kestle::relaxedLoad(water[i]) >= 0.5f;
}

std::vector<std::int32_t> WaterCA::plantRootCells() const {
    std::vector<std::int32_t> cells;
    for (const Plant& p : plantPopulation.plants) {
        // Tile positions are taken as stored: keep the arithmetic wide.
        const std::int64_t x = 8 * static_cast<std::int64_t>(p.x) + 4;
        const std::int64_t y = 8 * static_cast<std::int64_t>(p.y) + 7;
        if (x < 0 || y < 0 || x >= gridWidth || y >= gridHeight) continue;
        cells.push_back(cellKey(static_cast<int>(x), static_cast<int>(y)));
    }
    std::sort(cells.begin(), cells.end());
    return cells;
}

// --- presentation ---

std::uint32_t WaterCA::scenePixelAt(int, int) { return 0; }

int WaterCA::scenePixels(int, int, std::uint32_t out[4]) {
    std::fill_n(out, 4, 0u);
    return 0;
}

// Goes with scenePixels: no scene covers any cell yet.
int WaterCA::scenePixelRow(int, int, int, std::uint32_t*, std::uint32_t*) { return 0; }

bool WaterCA::buildNextPlantImage() { return false; }

void WaterCA::plantImageStats(std::int32_t out[3]) {
    std::lock_guard<std::mutex> lock(plantImageMutex);
    std::fill_n(out, 3, 0);
}

void WaterCA::latchScenes() {}

void WaterCA::drawCreatures(std::uint32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
