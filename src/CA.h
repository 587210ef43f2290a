// CA: the one interface through which every other part sees the simulation.
//
// Fifty operations in a fixed slot order, then the renderer's row operations.
// Operations that read a single value return it through an out-argument with a
// bool result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Map.h"

// --- records of the published views ---

struct SnowViewItem {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float height = 0.0f;  // cells: 4 x the entry's snow water
};

struct HoseViewEntry {
    HosePiece piece;
    std::uint8_t hasWater = 0;  // the owning pump's hose holds segments
};

struct SoilViewItem {
    std::int32_t x = 0;  // tile
    std::int32_t y = 0;
    std::uint64_t solidMask = 0;
    std::int32_t level = 0;  // moisture 1..8
};

struct DropViewEntry {
    float x = 0.0f, y = 0.0f, vx = 0.0f, vy = 0.0f;
    std::uint8_t splash = 0, falling = 0, resting = 0, snowflake = 0;
    float originY = -1e9f;
};

struct SplashSound {
    std::int32_t x = 0;
    std::int32_t y = 0;
    float amount = 0.0f;
    std::uint8_t falling = 0;
    std::uint8_t intoWater = 0;
};

struct PlantTopItem {
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::int32_t height = 0;  // tiles
    std::uint8_t dead = 0;
};

struct DirtViewItem {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t mud = 0;
    std::uint8_t organic = 0;
    std::uint8_t deposit = 0;
    std::uint8_t dry = 0;
    std::uint8_t algae = 0;
};

// --- statistics ---

struct WaterStats {
    double cellWater = 0.0;
    double groundWater = 0.0;
    std::int32_t wetCellCount = 0;
    float maxCellWater = 0.0f;
    double reservoirValue = 0.0;
    double cloudWater = 0.0;
    double dropWater = 0.0;
    std::int32_t rainDrops = 0;
    std::int32_t fallingDrops = 0;
    double plantWater = 0.0;
    std::int32_t plantCount = 0;
    std::int32_t deadWoodCount = 0;
    std::int32_t backPlantCount = 0;
    std::int32_t seedCount = 0;
    std::int32_t bloomingCount = 0;
    std::int32_t speciesCounts[9] = {};
    std::int32_t seedCounters[16] = {};
    std::int32_t pumpCount = 0;
    std::int32_t pumpsWithOpenEnd = 0;
    double pumpFlow = 0.0;
    double hoseWater = 0.0;
    double soilWater = 0.0;
    std::int32_t earthTiles = 0;
    std::int32_t moistTiles = 0;
    std::int32_t drainingTiles = 0;
    double fungusWater = 0.0;
    double snowWater = 0.0;
    std::int32_t snowCells = 0;
    std::int32_t flakeCount = 0;
    double airTemperature = 0.0;
    double iceWater = 0.0;
    std::int32_t iceCells = 0;
    std::int32_t fungusCount = 0;
    std::int32_t fungiOnDeadWood = 0;
    std::int32_t sporeCount = 0;
    double animalWater = 0.0;
    std::int32_t animalsByKind[8] = {};
    std::int32_t animalCounters[42] = {};
    double baseline = 0.0;
    double roundingTotal = 0.0;
    // Dirt books per kind (mud, organic, nutrient, algae).
    double dirtInCells[4] = {};
    double dirtInAir[4] = {};
    double dirtInHoses[4] = {};
    double dirtAdded[4] = {};
    double dirtFlowedOut[4] = {};
    double dirtRemoved[4] = {};
    double dirtDecayed[4] = {};
    double dirtToPlants[4] = {};
    double dirtToEarth[4] = {};
    double dirtFormed[4] = {};
    double dirtToPlankton[4] = {};
    double dirtToAlgae[4] = {};
    double dirtInEarth[4] = {};
    double dirtRounding[4] = {};
    double dirtReserved = 0.0;
    std::int32_t dirtChunks = 0;
    std::int32_t dirtDeposits = 0;
    std::int32_t awakeChunks = 0;
    std::int32_t asleepChunks = 0;
    std::int32_t activeChunks = 0;
    std::int32_t totalChunks = 0;

    // Dirt of a kind that no book accounts for: what came in less where it is.
    double unexplainedDirt(int kind) const {
        return dirtAdded[kind] + dirtFormed[kind] - dirtInCells[kind] - dirtInAir[kind] - dirtInHoses[kind] -
               dirtInEarth[kind] - dirtFlowedOut[kind] - dirtRemoved[kind] - dirtDecayed[kind] - dirtToPlants[kind] -
               dirtToPlankton[kind] - dirtToAlgae[kind] - dirtToEarth[kind] - dirtRounding[kind];
    }

    // The baseline less the eleven stores, subtracted in this order (the
    // console and the watchdog agree to the bit).
    double unexplainedWater() const {
        double u = baseline;
        u -= cellWater;
        u -= reservoirValue;
        u -= cloudWater;
        u -= dropWater;
        u -= hoseWater;
        u -= plantWater;
        u -= soilWater;
        u -= fungusWater;
        u -= snowWater;
        u -= iceWater;
        u -= animalWater;
        return u;
    }

    // The eleven stores the books balance against the baseline.
    double storeSum() const {
        return cellWater + reservoirValue + cloudWater + dropWater + hoseWater + plantWater + soilWater +
               fungusWater + snowWater + iceWater + animalWater;
    }
};

struct PhaseTimings {
    double tickIntervalMs = 0.0;
    double tickWorkMs = 0.0;
    const char* names[7] = {};
    double phaseMs[7] = {};
};

// --- the interface ---

class CA {
public:
    using Job = std::function<void()>;

    /* 0 */ virtual void run(const Job& job);
    /* 1 */ virtual void attachMap() = 0;
    /* 2 */ virtual void releaseGrids() = 0;
    /* 3 */ virtual void clear() = 0;
    /* 4 */ virtual void step() = 0;
    /* 5 */ virtual float waterAt(int x, int y) = 0;
    /* 6 */ virtual std::uint32_t cloudPixelAt(int x, int y) = 0;
    /* 7 */ virtual bool sampleCloudPixels(int x, int y, std::uint32_t out[4]) = 0;
    /* 8 */ virtual std::uint32_t scenePixelAt(int x, int y) = 0;
    /* 9 */ virtual int scenePixels(int x, int y, std::uint32_t out[4]) = 0;
    /* 10 */ virtual bool buildNextPlantImage() = 0;
    /* 11 */ virtual void plantImageStats(std::int32_t out[3]) = 0;
    /* 12 */ virtual void latchScenes() = 0;
    /* 13 */ virtual void drawCreatures(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                                        std::int32_t originX, std::int32_t originY) = 0;
    /* 14 */ virtual void takeSoundSources(std::vector<SplashSound>& out) = 0;
    /* 15 */ virtual void copyDropView(std::vector<DropViewEntry>& out) = 0;
    /* 16 */ virtual bool copyHoseView(std::vector<HoseViewEntry>& out, std::int32_t& revision) = 0;
    /* 17 */ virtual bool copySoilView(std::vector<SoilViewItem>& out, std::int32_t& revision) = 0;
    /* 18 */ virtual bool cellInfo(int x, int y, std::string& out) = 0;
    /* 19 */ virtual std::string debugDump(std::int32_t x, std::int32_t y0, std::int32_t y1) = 0;
    /* 20 */ virtual void tileChanged(int tileX, int tileY, int kind) = 0;
    /* 21 */ virtual int placeAnimals(int kind, int species, int x, int y, int count) = 0;
    /* 22 */ virtual int removeAnimals(int x, int y, int radius) = 0;
    /* 23 */ virtual std::string animalStats(bool list) = 0;
    /* 24 */ virtual void setImmigration(bool on) = 0;
    /* 25 */ virtual bool copySnowView(std::vector<SnowViewItem>& out, std::int32_t& revision) = 0;
    /* 26 */ virtual bool copyDirtView(std::vector<DirtViewItem>& out, std::int32_t& revision) = 0;
    /* 27 */ virtual std::string dirtCommand(const std::vector<std::string>& words) = 0;
    /* 28 */ virtual bool setTemperatureView(bool on) = 0;
    /* 29 */ virtual bool temperatureView() = 0;
    /* 30 */ virtual bool copyTempView(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values,
                                       std::int32_t& revision) = 0;
    /* 31 */ virtual std::string tempCommand(const std::vector<std::string>& words) = 0;
    /* 32 */ virtual bool yearFraction(double* out) = 0;
    /* 33 */ virtual bool yearNumber(std::int32_t* out) = 0;
    /* 34 */ virtual void copyPlantTops(std::vector<PlantTopItem>& out) = 0;
    /* 35 */ virtual void setSeason(double fraction) = 0;
    /* 36 */ virtual bool simTime(double* out) = 0;
    /* 37 */ virtual void setTimeOfDay(double fraction) = 0;
    /* 38 */ virtual bool timeLapse(double* out) = 0;
    /* 39 */ virtual void setTimeLapse(double factor) = 0;
    /* 40 */ virtual void clearPlants() = 0;
    /* 41 */ virtual void returnWaterToReservoir(bool everything) = 0;
    /* 42 */ virtual void saveState(std::string& blob) = 0;
    /* 43 */ virtual bool loadState(const std::string& blob) = 0;
    /* 44 */ virtual bool loadMap(const std::string& name) = 0;
    /* 45 */ virtual bool saveMap(const std::string& name) = 0;
    /* 46 */ virtual void takeTileEvents(std::vector<TilePos>& out) = 0;
    /* 47 */ virtual bool waterStatistics(WaterStats* out) = 0;
    /* 48 */ virtual bool phaseTimings(PhaseTimings* out) = 0;
    /* 49 */ virtual void resetWaterBaseline() = 0;

    // --- rows for the renderer ---
    // The answers of waterAt, sampleCloudPixels and scenePixels for the n cells
    // x0 .. x0 + n - 1 of row y, one call per row of a frame. Lock-free like
    // those; the renderer's band threads call them at once for different rows,
    // so whatever they cache belongs to the call.
    // waterAt of each cell into out[0 .. n - 1].
    /* 50 */ virtual void waterRow(int y, int x0, int n, float* out) = 0;
    // Cell i's four cloud words at top[2i], top[2i + 1], bottom[2i], bottom[2i + 1]
    // where sampleCloudPixels answers true, zeros where it answers false. Returns
    // whether any cell answered true; when none did, nothing need be written.
    /* 51 */ virtual bool sampleCloudRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) = 0;
    // The scenePixels words laid out the same way. Returns the number of cells
    // with a covered pixel; when that is 0, nothing need be written.
    /* 52 */ virtual int scenePixelRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) = 0;

protected:
    // Never deleted through the interface.
    ~CA() = default;
};

// The one automaton, seen through its interface.
extern CA* theCA;
