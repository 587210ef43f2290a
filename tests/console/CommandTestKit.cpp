/*
 * Runs one console line through ExecuteCommand and cuts the parser's log into lines, while the
 * fake simulation appends the arguments of its recorded requests to lists and hands back the
 * values the test has preset. The clock, statistics and timing readers return false and leave the
 * caller's variable unwritten when their flag is off. The guard puts a simulation and a map into
 * the globals for its lifetime, so it has to outlive the lines that are meant to reach them.
 */
#include "CommandTestKit.h"

#include <algorithm>

#include "FennrowEngine.h"
#include "Map.h"

// The result code is dropped when the pointer is null, so tests that only compare text can leave
// the argument out.
std::vector<std::string> reply(CmdParser& parser, const std::string& line, int* result) {
    const int r = ExecuteCommand(&parser, line.c_str());
    if (result) *result = r;
    return replyLines(parser.log->output());
}

bool FakeCA::sampleCloudPixels(int, int, std::uint32_t out[4]) {
    std::fill_n(out, 4, 0u);
    return false;
}

int FakeCA::scenePixels(int, int, std::uint32_t out[4]) {
    std::fill_n(out, 4, 0u);
    return 0;
}

void FakeCA::plantImageStats(std::int32_t out[3]) { std::copy_n(plantImages, 3, out); }

bool FakeCA::cellInfo(int x, int y, std::string& out) {
    cellCalls.push_back({x, y});
    out = cellText;
    return cellInfoOk;
}

std::string FakeCA::debugDump(std::int32_t a, std::int32_t b, std::int32_t c) {
    dumpCalls.push_back({a, b, c});
    return dumpText;
}

int FakeCA::placeAnimals(int kind, int variant, int x, int y, int mode) {
    placeCalls.push_back({kind, variant, x, y, mode});
    return placeResult;
}

int FakeCA::removeAnimals(int x, int y, int radius) {
    removeCalls.push_back({x, y, radius});
    return removeResult;
}

std::string FakeCA::animalStats(bool list) {
    animalStatsCalls.push_back(list);
    return animalText;
}

std::string FakeCA::dirtCommand(const std::vector<std::string>& words) {
    dirtCalls.push_back(words);
    return dirtText;
}

std::string FakeCA::tempCommand(const std::vector<std::string>& words) {
    tempCalls.push_back(words);
    return tempText;
}

bool FakeCA::yearFraction(double* out) {
    if (!hasClock) return false;
    *out = yearFractionValue;
    return true;
}

bool FakeCA::yearNumber(std::int32_t* out) {
    if (!hasClock) return false;
    *out = yearValue;
    return true;
}

bool FakeCA::simTime(double* out) {
    if (!hasClock) return false;
    *out = simTimeValue;
    return true;
}

bool FakeCA::timeLapse(double* out) {
    if (!hasClock) return false;
    *out = timeLapseValue;
    return true;
}

bool FakeCA::waterStatistics(WaterStats* out) {
    if (!hasStatistics) return false;
    *out = stats;
    return true;
}

bool FakeCA::phaseTimings(PhaseTimings* out) {
    if (!hasTimings) return false;
    *out = timings;
    return true;
}

// The initializer list saves the old globals before the body overwrites them. Nested guards
// restore correctly only if they end in reverse order, as locals do.
GlobalsGuard::GlobalsGuard(CA* ca, Map* map) : savedCA(theCA), savedMap(theMap), savedLayer(currentLayer) {
    theCA = ca;
    theMap = map;
    currentLayer = 0;
}

GlobalsGuard::~GlobalsGuard() {
    theCA = savedCA;
    theMap = savedMap;
    currentLayer = savedLayer;
}
