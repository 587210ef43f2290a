// A CA whose every operation does nothing and answers empty: the base of the
// tests' fakes, which override only what they watch.
#pragma once

#include "CA.h"

// Fakes derive from this and override single calls; the row calls at the end are built on the
// per-cell ones, so a scripted cell shows up in its row as well. If CA gains a pure virtual method
// it needs an entry here, or the fakes become abstract and no longer compile.
class NullCA : public CA {
public:
    void attachMap() override {}
    void releaseGrids() override {}
    void clear() override {}
    void step() override {}
    // Overriding this is enough to script waterRow too, which asks it cell by cell.
    float waterAt(int, int) override { return 0; }
    std::uint32_t cloudPixelAt(int, int) override { return 0; }
    bool sampleCloudPixels(int, int, std::uint32_t*) override { return false; }
    std::uint32_t scenePixelAt(int, int) override { return 0; }
    int scenePixels(int, int, std::uint32_t*) override { return 0; }
    bool buildNextPlantImage() override { return false; }
    void plantImageStats(std::int32_t*) override {}
    void latchScenes() override {}
    void drawCreatures(std::uint32_t*, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
    // The vector is left as it was, not emptied, so entries the caller had in it before the call
    // remain.
    void takeSoundSources(std::vector<SplashSound>&) override {}
    void copyDropView(std::vector<DropViewEntry>&) override {}
    bool copyHoseView(std::vector<HoseViewEntry>&, std::int32_t&) override { return false; }
    bool copySoilView(std::vector<SoilViewItem>&, std::int32_t&) override { return false; }
    bool cellInfo(int, int, std::string&) override { return false; }
    std::string debugDump(std::int32_t, std::int32_t, std::int32_t) override { return {}; }
    void tileChanged(int, int, int) override {}
    int placeAnimals(int, int, int, int, int) override { return 0; }
    int removeAnimals(int, int, int) override { return 0; }
    std::string animalStats(bool) override { return {}; }
    void setImmigration(bool) override {}
    bool copySnowView(std::vector<SnowViewItem>&, std::int32_t&) override { return false; }
    bool copyDirtView(std::vector<DirtViewItem>&, std::int32_t&) override { return false; }
    std::string dirtCommand(const std::vector<std::string>&) override { return {}; }
    bool setTemperatureView(bool) override { return false; }
    bool temperatureView() override { return false; }
    bool copyTempView(std::vector<std::int32_t>&, std::vector<std::uint8_t>&, std::int32_t&) override {
        return false;
    }
    std::string tempCommand(const std::vector<std::string>&) override { return {}; }
    // On false the pointed-to value is not written, so a caller has to test the result before
    // reading it. The other calls here that answer false through an output argument behave the
    // same way.
    bool yearFraction(double*) override { return false; }
    bool yearNumber(std::int32_t*) override { return false; }
    void copyPlantTops(std::vector<PlantTopItem>&) override {}
    void setSeason(double) override {}
    bool simTime(double*) override { return false; }
    void setTimeOfDay(double) override {}
    bool timeLapse(double*) override { return false; }
    void setTimeLapse(double) override {}
    void clearPlants() override {}
    void returnWaterToReservoir(bool) override {}
    void saveState(std::string&) override {}
    bool loadState(const std::string&) override { return false; }
    bool loadMap(const std::string&) override { return false; }
    bool saveMap(const std::string&) override { return false; }
    void takeTileEvents(std::vector<TilePos>&) override {}
    bool waterStatistics(WaterStats*) override { return false; }
    bool phaseTimings(PhaseTimings*) override { return false; }
    void resetWaterBaseline() override {}

    // The rows answer what the cells answer, so that a fake need only script cells.
    void waterRow(int y, int x0, int n, float* out) override {
        // Entry i belongs to column x0 + i, and out needs room for n values; with n at 0 or below
        // nothing is written.
        for (int i = 0; i < n; ++i) out[i] = waterAt(x0 + i, y);
    }
    bool sampleCloudRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) override {
        bool any = false;
        for (int i = 0; i < n; ++i) {
            std::uint32_t q[4] = {0, 0, 0, 0};
            const bool sampled = sampleCloudPixels(x0 + i, y, q);
            // A fake may write pixels and still answer false; they are wiped so that an unsampled
            // cell reads as zero in the row.
            if (!sampled) q[0] = q[1] = q[2] = q[3] = 0;
            // The sampling happens before this line, so a hit in an early cell does not keep later
            // cells from being asked.
            any = any || sampled;
            rowCells(i, q, top, bottom);
        }
        return any;
    }
    int scenePixelRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) override {
        int covered = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t q[4] = {0, 0, 0, 0};
            // Counts cells, not pixels: answers of 4, 0 and 2 add up to 2. Unlike the cloud row,
            // whatever the fake wrote is kept even when it answers 0.
            covered += scenePixels(x0 + i, y, q) > 0;
            rowCells(i, q, top, bottom);
        }
        return covered;
    }

private:
    // The four pixels are ordered top left, top right, bottom left, bottom right. Cell 3 fills
    // entries 6 and 7 of both rows, so top and bottom each need 2 * n entries.
    static void rowCells(int i, const std::uint32_t q[4], std::uint32_t* top, std::uint32_t* bottom) {
        top[2 * i] = q[0];
        top[2 * i + 1] = q[1];
        bottom[2 * i] = q[2];
        bottom[2 * i + 1] = q[3];
    }
};
