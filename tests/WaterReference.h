// An independent, plain reference of the water tick (one cell at a time, no
// vector forms): the tests compare the real tick with it bit for bit.
#pragma once
#include <cstdint>
#include <vector>
#include <cmath>
#include <algorithm>
#include <map>

#include "climate/CloudSky.h"
#include "climate/WaterDrop.h"

struct TP { int x, y; };

struct Ref {
    int W = 0, H = 0, CC = 0, CR = 0;
    int stride = 0;  // cells from one grid row to the next
    std::vector<float> water, newWater, flux, downFlow, headAbove, depthAbove, stackBelow, excessHead, calm;
    std::vector<std::uint8_t> wet, mapWet, confined, solid, mapSolid;
    std::vector<std::int32_t> confinedTop;
    std::vector<float> hAR[2], dAR[2], headRow, condRow, fluxRow;
    std::vector<int> confinedList;
    std::vector<std::uint8_t> cState, cSides, cActive;
    std::vector<float> cFlow, cDrift;
    std::vector<std::uint16_t> cCalm;
    double reservoir = 0, comp = 0, residue = 0, roundingTotal = 0;
    float moveCap = 1.0f;
    float sourceRate = 0.25f;
    float HEADSTAB = 0.3f, MOM = 0.99f, MOMCONF = 0.5f, VISC = 0.1f, DEAD = 0.0001f;
    std::vector<TP> sourceTiles, sunTiles;
    int awake = 0, asleep = 0, activeCount = 0;

    std::size_t I(int x, int y) const { return (std::size_t)y * stride + x; }
    int chunk(int x, int y) const { return (y / 16) * CC + x / 16; }
    void addRes(double a) {
        double s = reservoir + a;
        double b = s - reservoir;
        comp += (reservoir - (s - b)) + (a - b);
        reservoir = s;
    }
    double resValue() const { return reservoir + comp; }
    static double mres(float a, float an, float b, float bn, float m) {
        return ((double)a - (double)an - (double)m) + (((double)b + (double)m) - (double)bn);
    }
    static float S(float t) {
        if (t <= 1.0f) return 1.0f;
        if (t < 2.02f) return (0.02f * t + 1.0f) * 0.98039216f;
        return (t + 0.02f) / 2.0f;
    }
    static float S2(float t) { return t > 1.0f ? (0.02f * t + 1.0f) * 0.98039216f : 1.0f; }

    void tick();
    void wakeChunkAt(int x, int y);
    void wakeIfAsleep(int x, int y);
    void wakeSourceChunks();
    void wakeSunColumns();
    void markActive();
    std::vector<std::vector<std::pair<int,int>>> runs;  // per chunk row
    void nozzles();
    std::uint8_t isSolid(int x, int y) const;
    bool isPooled(int x, int y) const;
    void computeHead();
    void stabiliseHead(int y, int x0, int x1);
    void relax(int x, int y, int x0, int x1);
    float downMove(int x, int y, bool edge) const;
    void flowPass();
    void applyFlux();
    void cellRow(int y, int x0, int x1);
    void mergeTrace(int x, int y);
    void copyPhase();
    void sleep();
    void drain(int x, int y);
    void border();

    // The weather steps that touch the grids (WaterReferenceWeather.cpp). The
    // sky itself is the real one, restored from the automaton's section.
    CloudSky* sky = nullptr;
    std::vector<WaterDrop> drops;
    struct Hit { int drop, x, y, second; };
    std::vector<Hit> hits;
    std::map<int, int> resting;
    double simTime = 0, yearTime = 0;
    float heat = 0.05f;
    bool flakeSeen = false;  // snowflakes are not modelled here
    double airT() const;
    void weather();
    void leave(WaterDrop& d);
    void displace();
    void toDrop(int x, int y);
    void emptied(int x, int y, float w);
    void sun();
    void pourHits();
    void falling();

    // Soil water (WaterReferenceSoil.cpp): tables built from the map, soaking,
    // evaporation, spreading and draining of water; no nutrient (no dirt here).
    struct SoilT { int tx, ty, first, end; };
    struct SoilC { int x, y, kind; };
    int tilesWide = 0, tilesHigh = 0;
    std::vector<SoilT> soilTiles;
    std::vector<SoilC> soilCells;
    std::vector<int> soilIndex;
    std::vector<double> soilWater, vapour;
    long long tickCount = 0;
    void buildSoil(const std::vector<std::uint64_t>& masks, const std::vector<std::uint8_t>& earth);
    void soilWake();
    void soilTick();
};
