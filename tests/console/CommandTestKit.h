// Shared pieces of the command tests: a simulation double that records what the
// commands ask of it, and a helper that runs one console line and returns its
// reply as lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "NullCA.h"
#include "CA.h"
#include "console/CmdParser.h"

// A reply cut into lines; a final line feed adds no empty line.
inline std::vector<std::string> replyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs a line the way every console does and cuts the reply into lines.
std::vector<std::string> reply(CmdParser& parser, const std::string& line, int* result = nullptr);

struct PlaceCall {
    int kind, variant, x, y, mode;
    bool operator==(const PlaceCall&) const = default;
};

struct RemoveCall {
    int x, y, radius;
    bool operator==(const RemoveCall&) const = default;
};

struct CellCall {
    int x, y;
    bool operator==(const CellCall&) const = default;
};

struct DumpCall {
    int a, b, c;
    bool operator==(const DumpCall&) const = default;
};

// Answers with whatever the test presets; runs jobs without a lock.
class FakeCA final : public NullCA {
public:
    // What the clock readers answer; false makes them report "no such data".
    bool hasClock = true;
    double yearFractionValue = 0.1;
    std::int32_t yearValue = 1;
    double simTimeValue = 40000.0;
    double timeLapseValue = 1.0;

    bool hasStatistics = true;
    WaterStats stats{};
    bool hasTimings = true;
    PhaseTimings timings{};
    std::int32_t plantImages[3] = {0, 0, 0};

    bool cellInfoOk = true;
    std::string cellText;
    std::string dumpText;
    std::string animalText;
    std::string dirtText;
    std::string tempText;
    int placeResult = 0;
    int removeResult = 0;

    // What the commands asked for.
    std::vector<double> seasonCalls;
    std::vector<double> timeOfDayCalls;
    std::vector<double> timeLapseCalls;
    std::vector<PlaceCall> placeCalls;
    std::vector<RemoveCall> removeCalls;
    std::vector<CellCall> cellCalls;
    std::vector<DumpCall> dumpCalls;
    std::vector<bool> immigrationCalls;
    std::vector<bool> animalStatsCalls;
    std::vector<std::vector<std::string>> dirtCalls;
    std::vector<std::vector<std::string>> tempCalls;
    int resetCalls = 0;

    float waterAt(int, int) override { return 0.0f; }
    bool sampleCloudPixels(int, int, std::uint32_t out[4]) override;
    int scenePixels(int, int, std::uint32_t out[4]) override;
    void plantImageStats(std::int32_t out[3]) override;
    void takeSoundSources(std::vector<SplashSound>& out) override { out.clear(); }
    void copyDropView(std::vector<DropViewEntry>& out) override { out.clear(); }
    bool cellInfo(int x, int y, std::string& out) override;
    std::string debugDump(std::int32_t a, std::int32_t b, std::int32_t c) override;
    int placeAnimals(int kind, int variant, int x, int y, int mode) override;
    int removeAnimals(int x, int y, int radius) override;
    std::string animalStats(bool list) override;
    void setImmigration(bool on) override { immigrationCalls.push_back(on); }
    std::string dirtCommand(const std::vector<std::string>& words) override;
    bool copyTempView(std::vector<std::int32_t>&, std::vector<std::uint8_t>&, std::int32_t&) override { return false; }
    std::string tempCommand(const std::vector<std::string>& words) override;
    bool yearFraction(double* out) override;
    bool yearNumber(std::int32_t* out) override;
    void copyPlantTops(std::vector<PlantTopItem>& out) override { out.clear(); }
    void setSeason(double fraction) override { seasonCalls.push_back(fraction); }
    bool simTime(double* out) override;
    void setTimeOfDay(double fraction) override { timeOfDayCalls.push_back(fraction); }
    bool timeLapse(double* out) override;
    void setTimeLapse(double factor) override { timeLapseCalls.push_back(factor); }
    void saveState(std::string& blob) override { blob.clear(); }
    void takeTileEvents(std::vector<TilePos>& out) override { out.clear(); }
    bool waterStatistics(WaterStats* out) override;
    bool phaseTimings(PhaseTimings* out) override;
    void resetWaterBaseline() override { ++resetCalls; }
};

// Installs a simulation and a map for one test and puts the old ones back.
class GlobalsGuard {
public:
    GlobalsGuard(CA* ca, Map* map);
    ~GlobalsGuard();
    GlobalsGuard(const GlobalsGuard&) = delete;
    GlobalsGuard& operator=(const GlobalsGuard&) = delete;

private:
    CA* savedCA;
    Map* savedMap;
    int savedLayer;
};
