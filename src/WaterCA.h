// WaterCA: the one cellular automaton behind CA. It owns every simulated
// store; the map is held by reference.
//
// Files: WaterCA.cpp (object, attach, clear, lock, views, stand-ins),
// WaterChunks.cpp (sleep and wake), WaterHead.cpp (hydraulic head),
// WaterFlux.cpp (horizontal flow), WaterSettle.cpp (vertical settling),
// WaterBooks.cpp (reservoir and statistics), WaterTick.cpp (the tick and the map
// sync), WaterClock.cpp (clock and time-lapse), WaterDisplace.cpp (water out of
// cells that became solid); the climate's stores in climate/.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CA.h"
#include "Map.h"
#include "StateStream.h"
#include "WaterStripes.h"
#include "climate/DirtChunk.h"
#include "climate/CloudSky.h"
#include "climate/DirtPacket.h"
#include "climate/DirtSchedule.h"
#include "climate/Drops.h"
#include "climate/IceStore.h"
#include "climate/SnowCover.h"
#include "climate/Oxygen.h"
#include "climate/SnowColumns.h"
#include "climate/SoilWater.h"
#include "climate/TempChunk.h"
#include "climate/TempModel.h"
#include "climate/WaterDrop.h"
#include "kestle/LaneTargets.h"
#include "kestle/Relaxed.h"
#include "kestle/WorkerPool.h"
#include "life/AnimalPopulation.h"
#include "life/PlantPopulation.h"

struct CrownCell;

// A pump with the hose network traced from it.
struct PumpSite {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t hasOpenEnd = 0;
    std::vector<HoseEnd> ends;
    std::vector<HosePiece> pieces;
};

// A packet of water travelling in a hose.
struct HoseSegment {
    double water = 0.0;
    std::int32_t endIndex = 0;
    std::int32_t countdown = 0;
    DirtPacket dirt;
    float temperature = -1000.0f;  // -1000: none
};

// Wet-cell and related thresholds shared by every water step.
namespace water {
constexpr float WetLevel = 0.0001f;  // a cell at or above this is wet
constexpr float FullLevel = 0.99f;
constexpr float ConfinedLevel = 0.5f;
constexpr float MaxConductance = 0.2f;
constexpr float StableScale = 0.98039216f;  // 1 / 1.02 as the flow uses it
constexpr double DefaultReservoir = 500000.0;
constexpr int ChunkSize = 16;
constexpr double StartTime = 40000.0;
constexpr double StartTimeOfYear = 120000.0;
constexpr double DayLength = 120000.0;
constexpr double YearLength = 1200000.0;
// The clock's range: the year counter is an i32, and the simulation time stops
// at the first moment of the last year it can count (a load refuses more).
constexpr std::int32_t LastYear = 2147483647;
constexpr double MaxTime = (static_cast<double>(LastYear) - 1.0) * YearLength;

// The year a simulation time falls in, floor(t / year) + 1; 0 when the counter
// cannot hold it (or t is negative or NaN).
inline std::int32_t yearOfTime(double t) {
    if (!(t >= 0.0 && t <= MaxTime)) return 0;
    return static_cast<std::int32_t>(std::floor(t / YearLength)) + 1;
}

// What the lower cell of a vertical pair holding t keeps at rest.
inline float stableAmount(float t) {
    if (t <= 1.0f) return 1.0f;
    if (t < 2.02f) return (0.02f * t + 1.0f) * StableScale;
    return (t + 0.02f) / 2.0f;
}

// The first two branches only (the upward push and the border probe use this).
inline float stableAmountCompressed(float t) { return t > 1.0f ? (0.02f * t + 1.0f) * StableScale : 1.0f; }

// Rounding of moving m from a cell holding a (now aNew) to one holding b (now bNew).
inline double moveResidue(float a, float aNew, float b, float bNew, float m) {
    return (static_cast<double>(a) - static_cast<double>(aNew) - static_cast<double>(m)) +
           ((static_cast<double>(b) + static_cast<double>(m)) - static_cast<double>(bNew));
}
}  // namespace water

class WaterCA final : public CA {
public:
    WaterCA();
    ~WaterCA();
    WaterCA(const WaterCA&) = delete;
    WaterCA& operator=(const WaterCA&) = delete;

    // --- CA, in slot order ---
    void run(const Job& job) override;
    void attachMap() override;
    void releaseGrids() override;
    void clear() override;
    void step() override;
    float waterAt(int x, int y) override;
    std::uint32_t cloudPixelAt(int x, int y) override;
    bool sampleCloudPixels(int x, int y, std::uint32_t out[4]) override;
    std::uint32_t scenePixelAt(int x, int y) override;
    int scenePixels(int x, int y, std::uint32_t out[4]) override;
    bool buildNextPlantImage() override;
    void plantImageStats(std::int32_t out[3]) override;
    void latchScenes() override;
    void drawCreatures(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t originX,
                       std::int32_t originY) override;
    void takeSoundSources(std::vector<SplashSound>& out) override;
    void copyDropView(std::vector<DropViewEntry>& out) override;
    bool copyHoseView(std::vector<HoseViewEntry>& out, std::int32_t& revision) override;
    bool copySoilView(std::vector<SoilViewItem>& out, std::int32_t& revision) override;
    bool cellInfo(int x, int y, std::string& out) override;
    std::string debugDump(std::int32_t x, std::int32_t y0, std::int32_t y1) override;
    void tileChanged(int tileX, int tileY, int kind) override;
    int placeAnimals(int kind, int species, int x, int y, int count) override;
    int removeAnimals(int x, int y, int radius) override;
    std::string animalStats(bool list) override;
    void setImmigration(bool on) override;
    bool copySnowView(std::vector<SnowViewItem>& out, std::int32_t& revision) override;
    bool copyDirtView(std::vector<DirtViewItem>& out, std::int32_t& revision) override;
    std::string dirtCommand(const std::vector<std::string>& words) override;
    bool setTemperatureView(bool on) override;
    bool temperatureView() override;
    bool copyTempView(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values,
                      std::int32_t& revision) override;
    std::string tempCommand(const std::vector<std::string>& words) override;
    bool yearFraction(double* out) override;
    bool yearNumber(std::int32_t* out) override;
    void copyPlantTops(std::vector<PlantTopItem>& out) override;
    void setSeason(double fraction) override;
    bool simTime(double* out) override;
    void setTimeOfDay(double fraction) override;
    bool timeLapse(double* out) override;
    void setTimeLapse(double factor) override;
    void clearPlants() override;
    void returnWaterToReservoir(bool everything) override;
    void saveState(std::string& blob) override;
    bool loadState(const std::string& blob) override;
    bool loadMap(const std::string& name) override;
    bool saveMap(const std::string& name) override;
    void takeTileEvents(std::vector<TilePos>& out) override;
    bool waterStatistics(WaterStats* out) override;
    bool phaseTimings(PhaseTimings* out) override;
    void resetWaterBaseline() override;
    void waterRow(int y, int x0, int n, float* out) override;
    bool sampleCloudRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) override;
    int scenePixelRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) override;

    // Binds to a map other than theMap (tests, benchmarks); attachMap() uses theMap.
    void attachTo(Map& map);

    // Helper threads of the tick: its passes split their work over them and the
    // "water" thread. Results do not depend on the count (0: the tick runs alone).
    // Not while a tick runs.
    int setTickWorkers(int n) { return tickWorkers.setWorkers(n); }
    int tickWorkerCount() const { return tickWorkers.workers(); }
    kestle::WorkerPool tickWorkers;
    // Cells the row passes take at once: 16 where the processor has AVX2 (in
    // AVX-512 vectors or pairs of AVX2 ones), else 4. Every width gives the same
    // bits; tests set it to run the narrow form.
    int rowLanes = kestle::widestLanes() >= 8 ? 16 : 4;
    // For a caller that does nothing but load (the fuzz targets): each clear then
    // zeroes only the chunks the loads since the last whole clear filled. The
    // caller vouches that nothing else writes the cell grids meanwhile. Off by
    // default: every clear is whole.
    void setLoadsOnly(bool on);

    // --- lock ---
    // Takes the main lock by the waiter protocol; releases it when destroyed.
    class Lock {
    public:
        explicit Lock(WaterCA& ca);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        WaterCA& ca;
    };
    void clearLocked();

    // --- books (WaterBooks.cpp) ---
    void addToReservoir(double amount);
    void addAllToReservoir(const float* amounts, std::size_t n);  // each in turn
    double reservoirAmount() const { return reservoir + reservoirCompensation; }
    void fillWaterStatisticsLocked(WaterStats& out);
    double hoseWater() const;

    // --- chunks (WaterChunks.cpp) ---
    void wakeChunkAt(int x, int y);
    void wakeIfAsleep(int x, int y);
    bool tileBlockEmpty(int tx, int ty) const;
    void wakeSourceChunks();
    void takeMapChanges();
    void wakeSunColumns();
    void markActiveChunks();
    // From every chunk row, or only where rows[cy] is set (no other row has an active chunk).
    void buildActiveRuns(const std::uint8_t* rows = nullptr);
    void updateChunkSleep();
    void sleepRun(int cy, int x0, int x1);  // the sleep rule for the chunks of a run

    // --- hydraulic head (WaterHead.cpp) ---
    std::uint8_t isSolid(int x, int y) const;
    bool isPooled(int x, int y) const;
    void computeHead();
    void stabiliseHead(int y, int x0, int x1, float* headRowOut, float* condRowOut);
    void relaxConfinedHead(int x, int y, int x0, int x1, float* headRowOut, float* condRowOut);
    // --- WaterHead.cpp helpers ---
    // stackRow over the stripe's runs, chunk rows from the bottom up.
    void stackStripe(water::Stripe& stripe);
    // stabiliseHead for the stripe's part of a run, handing over to the stripes beside it.
    void stabiliseRun(water::Stripe& stripe, const water::StripeSides& sides, const water::StripeRun& run, int y,
                      float* headRowOut, float* condRowOut);
    // relaxConfinedHead on the given rows of the pressure from above: A, B of row y and
    // Aup, Bup of the row above (null at a chunk row's top, which reads the saved values).
    void relaxConfined(int x, int y, int x0, int x1, float* A, float* B, const float* Aup, const float* Bup,
                       float* headRowOut, float* condRowOut);
    // stackBelow and excessHead of row y for x0 <= x < x1.
    void stackRow(int y, int x0, int x1);
    // Wet (low half) and solid (high half) bits of cells xs - 8 .. xs + 23 of row y, as
    // isPooled sees them (off the map: dry and open).
    std::uint64_t poolWindow(int xs, int y) const;
    // isPooled for the cells xs + i of row y whose bit i is set in cells (i < 16).
    std::uint32_t pooledBits(int xs, int y, std::uint32_t cells) const;
    // Asks for the cache lines that stackRow(y, x0, x1) reads and writes.
    void prefetchStackRow(int y, int x0, int x1) const;
    // Asks for the cache lines of bytes from p: rows of short runs, which the hardware does not foresee.
    static void prefetchSpan(const void* p, std::size_t bytes) {
        const char* c = static_cast<const char*>(p);
        for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o);
        __builtin_prefetch(c + bytes - 1);
    }

    // --- horizontal flux (WaterFlux.cpp) ---
    void flowPass();
    void flowRowInner(int y, int x0, int x1, float* out);
    void askNextHeadRow(std::size_t rowStart, int y, int x) const;
    void flowRowEdge(int y, int x0, int x1, float* out);
    void flowRow(int y, int x0, int x1, float* out);
    float downwardMove(int x, int y, bool edge) const;
    void downwardMove16(int x, int y, bool edge, float* out) const;
    float edgeFlux(int x, int y) const;
    void edgeFlux16(int x, int y, float* out) const;
    float limitFlux(int x, int y, float tentative) const;
    void limitFlux16(int x, int y, const float* tentative, float* out) const;
    void limitFlux15(int x, int y, const float* tentative, float* out) const;
    void applyFlux();
    void probeRun(int cy, int x0, int x1);  // applyFlux for the chunks of a run
    void probeHorizontalBorder(int chunk, bool rightSide, int cx0, int cx1, int cy0, int cy1);
    void probeVerticalBorder(int chunk, bool bottomSide, int cx0, int cx1, int cy0, int cy1);
    void flow();
    // --- WaterFlux.cpp helpers ---
    // The 15 inner edges of the 16-cell block at x (the last block of a run).
    void edgeFlux15(int x, int y, float* out) const;
    // Bits of the cells x .. x + 15 of row y whose chunk below is active.
    unsigned belowActiveBits(int x, int y) const;
    // Asks for the cache lines that flowRunRow reads and writes in row y, cells [x0, x1).
    void prefetchFlowRow(int y, int x0, int x1) const;
    // Stack, flow pass and border probe in one batch of stripes; returns the first
    // stripe's time of stacking in ns.
    std::int64_t horizontalPass();
    // The flow pass over the stripe's runs: row by row when alone, else the head part
    // a chunk row ahead of the flux part.
    void flowStripe(water::Stripe& stripe, const water::StripeSides& sides);
    // Steps 1 to 3 of the flow pass (the head part) for row y of the stripe's part of a
    // run, the head and conductance into the rows given; its seam records.
    void headRunRow(water::Stripe& stripe, const water::StripeSides& sides, const water::StripeRun& run, int y,
                    float* headOut, float* condOut);
    // Steps 4 to 9 (the flux part) on the head and conductance rows of headRunRow;
    // confinedRow: the row of the run holds a confined cell.
    void fluxRunRow(const water::StripeSides& sides, const water::StripeRun& run, int y, float* headIn, float* condIn,
                    bool confinedRow);
    // The new flux of the edge left of cell x of row y from the two sides' seam
    // records, by the same operations as the left stripe's block.
    float seamFlux(int x, int y, const water::SeamLeft& left, const water::SeamRight& right) const;
    // Dirt flow planes of the 16-cell block at xs (n cells) of row y, whose left edge
    // carries leftEdge; the dirt store adds to them.
    void addFlowPlanes(int chunk, int y, int xs, int n, float leftEdge);
    // Asks for the cache lines of row `row` of a dirt chunk's flow planes.
    static void prefetchFlowPlanes(const DirtChunk& d, int row);

    // --- vertical settling (WaterSettle.cpp) ---
    void cellRow(int y, int x0, int x1);
    void cellRowInner(int y, int x0, int x1);
    void cellRowEdge(int y, int x0, int x1);
    void mergeTrace(int x, int y);
    void mergeTrace(int x, int y, double& residue);  // the rounding into residue
    // Where a trace at (x, y) merges, from the last tick's state: 0 below, 1 left,
    // 2 right, 3 above, -1 nowhere.
    int mergeTarget(int x, int y) const;
    // The cells phase over the tick's runs, in parts of whole stripes.
    void cellsPass();
    // Whether a trace merge crosses the seam at the right of cellStripes[k].
    bool tracesCross(std::size_t k) const;
    // Stripes first .. end - 1 of cellStripes, row by row, left to right.
    void cellsSpan(water::StripeSpan span);

    // --- the tick (WaterTick.cpp) ---
    void syncWithMap();
    void fillSourceNozzles();
    void feedNozzles();
    void copyPhase();
    void copyRun(int cy, int x0, int x1);  // the copy of chunk row cy, cells [x0, x1)
    void borderDrain();
    // borderDrain's scratch: the cells it empties, in order, and their water.
    struct BorderCell {
        std::int32_t x, y;
        std::uint8_t repeat;  // listed before: holds the zero of that drain
    };
    std::vector<BorderCell> borderCells;
    std::vector<float> borderAmounts;

    // --- sources, pumps and hoses (WaterPumps.cpp) ---
    void updatePumps();
    void updateHoses();
    // The two outlet cells of an open end: the middle of the tile side facing the hose.
    static void hoseEndCell(const HoseEnd& end, int xs[2], int ys[2]);
    // 1 at or below the pump's level, falling to 0 for an end 16 tiles above it.
    static double liftFactor(const PumpSite& site, const HoseEnd& end);
    // --- WaterPumps.cpp helpers ---
    bool hoseCellUsable(int x, int y) const;
    // Pours one arrived packet into its end's outlets; returns what left the hose.
    double pourSegment(const PumpSite& site, HoseSegment& s);
    // Draws from the pump's tile into new packets, one per lifted end.
    void pumpSite(const PumpSite& site, std::deque<HoseSegment>& queue);
    void publishHoseView();
    // Temperature of a cell, -1000 where it has none; never creates a store.
    float cellTemperature(int x, int y) const;
    // Dirt of a spent packet goes to the rounding entry of the dirt ledger.
    void hoseDirtToRounding(const DirtPacket& dirt);

    // --- water state (WaterState.cpp) ---
    enum class StateOutcome { NoState, Loaded, Unreadable };
    void saveStateLocked(std::string& out);
    // Nothing on success; an empty text for an empty blob; else the failure text.
    std::optional<std::string> parseState(const std::string& blob, bool legacy);
    // The cells of chunk (cx, cy) from the stream; false when cut short or a value no cell may hold.
    bool readCellChunk(StateReader& in, int cx, int cy);
    bool loadStateLocked(const std::string& blob);
    // Sections owned by the sky, the living world, the dirt and the temperature
    // stores: each writes and reads its part at the stream's position.
    void saveSky(StateWriter& out);
    bool loadSky(StateReader& in, std::uint32_t version);
    void writePlantState(StateWriter& out);
    bool readPlantState(StateReader& in, std::uint32_t version);
    void writeFungusState(StateWriter& out);
    bool readFungusState(StateReader& in);
    void writeAnimalState(StateWriter& out);
    bool readAnimalState(StateReader& in);
    void saveDirt(StateWriter& out);
    bool loadDirt(StateReader& in, std::uint32_t version);
    void saveTemperature(StateWriter& out);
    bool loadTemperature(StateReader& in);

    // --- clock (WaterClock.cpp) ---
    void advanceClock();

    // --- climate/DayCycle.cpp ---
    double airTemperature() const;

    // --- climate/TempStore.cpp ---
    TempChunk& tempChunkAt(int x, int y);  // created unset when missing; (x, y) inside the map
    void freeTempChunks();                 // the pointer list keeps its length
    float inflowTemperature(const WaterDrop& drop) const;
    float airWaterTemperature() const;
    double blockMeanTemperature(int block, double fallback) const;
    bool isColdWater(int x, int y) const;
    // --- climate/TempTick.cpp: the temperature model over this automaton ---
    TempGrid tempGrid();
    void tempBlockUpdate(std::int32_t chunk, const TempParams& p);
    // The tick's chunks, and the stripes the tick cuts by them.
    TempTickList tempTickLists[20];  // by tick residue
    water::StripePace tempPace;      // the temperature stripes' pace, for their cut
    water::StripePace lightPace;     // the copy's, for the cut of the light stripes
    water::StripePace refreshPace;   // the displacement's, for the refresh stripes
    water::StripePace cellPace;      // the cell pass's, for the cut of its stripes
    water::StripePace flowPace;      // the horizontal pass's, for the flow stripes
    water::Stripes climateStripes{8};
    void buildTempView();

    // --- living world and climate steps called by the tick; they act on what exists ---
    void wakePlantRoots();
    void wakeAnimalCells();
    void growPlants();
    void removeDeadPlants();
    void updateFungi();
    void growFungi();
    void moveSpores();
    void releaseSeeds();
    void moveSeeds();
    void animalTick();
    void updateCrowns();
    void syncPlantSeedTiles();
    void syncFungusSeedTiles();
    void pushTileEvent(int tileX, int tileY);
    double grazingAt(int tileX, int tileY, bool mice) const;
    double planktonAt(int x, int y) const;
    bool isOpenWater(int x, int y) const;
    std::vector<std::int32_t> plantRootCells() const;
    void updateWeather();
    void wakeSoilChunks();
    void updateSnow();
    void updateIce();
    void displace();
    void sunEvaporation();
    void publishSoilView();
    void soilTick();
    void applyDropHits();
    void pourSnowMelt();
    void applyIceChanges();
    void dirtTick();
    void litterAndErosionTick();
    void dirtEcologyTick();
    void tempTick();
    void fallingWater();
    void buildDirtView();
    void collectDirtView(std::size_t first, std::size_t end, std::vector<DirtViewItem>& items) const;
    void clearCellDirt(int x, int y);
    void rebuildSoilTables();
    void mixTemperature(int x, int y, float oldWater, double added, float temperature);
    void addDirtPacket(int x, int y, double share, DirtPacket& packet);
    void takeDirt(int x, int y, double rate, DirtPacket& packet);
    void erodeSoil(int x, int y, double amount, bool falling, double speed);

    // --- climate/Vapour.cpp: the per-column collector and the sun tiles ---
    void addVapour(int column, double amount);
    // --- climate/Weather.cpp, DropHits.cpp: rain, snowflakes and drops ---
    void moveFlake(int k, double shift);
    void moveDrop(int k);
    void moveDropsInParts(double flakeShift);
    void spawnFlakes(int x, double y, double amount);
    double dropWater() const;
    void dropLeavesMap(WaterDrop& d);   // water to the reservoir, dirt to out, used up
    void dropLeavesSnow(WaterDrop& d);  // its water is in the snow now; dirt to out
    void markSnowChanged();
    // --- climate/FallingWater.cpp, WaterDisplace.cpp ---
    void fallingWaterRow(int y, int x0, int x1);
    // Per stripe of lightStripes, the cells with water over two dry cells.
    std::vector<std::vector<water::RunSpot>> fallSpotsFound;
    bool fallSpotsReady = false;  // the copy phase found them this tick
    // Finds stripe k's falling cells; with copyFirst it publishes each run
    // (copyRun) as it goes, the copy phase's way, and scans behind the copy.
    void findFalls(const water::Stripe& stripe, std::size_t k, bool copyFirst = false);
    void fallingCell(int x, int y);
    void cellToDrop(int x, int y);
    void emptyCell(int x, int y, float w);  // a cell whose water w left as a drop
    void displaceCell(int x, int y);
    bool cellHasDirt(int x, int y) const;
    // --- climate/DirtStore.cpp, DirtTransport.cpp ---
    void moveDirt(int x0, int y0, int x1, int y1, double rate);
    void dirtPass();                          // steps of one transport pass; dirtTick runs it every N ticks
    static std::uint32_t dirtPassInterval();  // N: FNR_DIRTTICKS read once, 1 to 500, else 2
    bool dirtWideRows = true;                 // off: every chunk by the per-cell rules (the tests compare)
    void dirtTotals(WaterStats& stats);
    // --- climate/SnowColumns.cpp ---
    void indexSnowColumns();
    int snowAt(int x, int y) const;
    // --- climate/SoilTick.cpp ---
    void soakAndEvaporate(double evap);
    void drainSoil();
    // The fraction rate of the cell's dissolved nutrient, taken and returned unbooked.
    double takeNutrient(int x, int y, double rate);
    bool isTileOpen(int tx, int ty) const;
    // The water cell an animal drinks from or stands in.
    bool drinkCell(const Animal& animal, int& x, int& y) const;

    // --- cell information (WaterCellInfo.cpp) ---
    // Foliage over the year fraction (its fractional part): kind 1 the conifers, else the leaf curve.
    static double seasonCurve(int kind, double yearFraction);
    // The leaf curve without its early ramp.
    static double leafOnly(double yearFraction);
    // --- climate/SnowCover.cpp, Ice.cpp, IceChanges.cpp ---
    void slideSnow();
    double snowWater() const;
    void sunOnIce();
    void clearIce();  // ice cells open again, the ice and its orders gone
    double iceWater() const;
    void freezeDirt(int x, int y);

    // --- cell access ---
    std::size_t cellIndex(int x, int y) const { return static_cast<std::size_t>(y) * gridStride + x; }
    // Keys of the sparse stores (snow, ice, roots, resting drops) and the saved state count
    // world cells only, without the rows' padding.
    std::int32_t cellKey(int x, int y) const { return y * gridWidth + x; }
    std::int32_t cellKeyOf(std::size_t i) const {
        return cellKey(static_cast<int>(i % static_cast<std::size_t>(gridStride)),
                       static_cast<int>(i / static_cast<std::size_t>(gridStride)));
    }
    std::size_t cellIndexOfKey(std::int32_t key) const { return cellIndex(key % gridWidth, key / gridWidth); }
    int chunkOf(int x, int y) const { return (y / water::ChunkSize) * chunkCols + x / water::ChunkSize; }
    bool insideGrid(int x, int y) const { return x >= 0 && y >= 0 && x < gridWidth && y < gridHeight; }
    // Writes of the water other threads read: relaxed, like their reads.
    void publishWater(std::size_t i, float v) { kestle::relaxedStore(water[i], v); }
    void publishWet(std::size_t i, std::uint8_t v) { kestle::relaxedStore(mapWet[i], v); }
    // A cell's water set outside the passes, in both grids: pouring raises the wet
    // flags once it is wet, draining clears them once it is dry.
    void pourCellWater(std::size_t i, float v) {
        publishWater(i, v);
        newWater[i] = v;
        if (v > water::WetLevel) {
            wet[i] = 1;
            publishWet(i, 1);
        }
    }
    void drainCellWater(std::size_t i, float v) {
        publishWater(i, v);
        newWater[i] = v;
        if (v <= water::WetLevel) {
            wet[i] = 0;
            publishWet(i, 0);
        }
    }
    std::uint8_t mapSolidAt(std::size_t i) const { return kestle::relaxedLoad(mapSolid[i]); }
    // The ice marks: the map's layer for the renderer and the map, `solid` for this tick.
    void markCell(std::size_t i, std::uint8_t v) {
        map->setSolidCell(static_cast<int>(i % static_cast<std::size_t>(gridStride)),
                          static_cast<int>(i / static_cast<std::size_t>(gridStride)), v);
        solid[i] = v;
    }
    Map* attachedMap() const { return map; }

    // 1. geometry and map binding
    std::int32_t gridWidth = 4100;
    std::int32_t gridHeight = 1200;
    // Cells from one row of the cell grids to the next (the map's cell layers too):
    // more than gridWidth, the cells past it pad the rows (covered, dry).
    std::int32_t gridStride = 4100;
    Map* map = nullptr;
    const std::uint8_t* mapSolid = nullptr;  // Map::solidCells (read only here; ice marks go through the map)
    std::uint8_t* mapWet = nullptr;    // Map::wetCells

    // 2. cell grids, row-major
    std::vector<std::uint8_t> wet;
    std::vector<float> water;
    std::vector<float> newWater;
    std::vector<float> flux;
    std::vector<float> downFlow;
    std::vector<float> headAbove;
    std::vector<float> depthAbove;
    // The saved head and depth of the chunks' edge columns (but their last rows),
    // which the neighbours and the border probe read: per chunk, left then right
    // edge, 16 rows each, so that a row does not store into every line of the grids.
    std::vector<float> edgeHeadAbove;
    std::vector<float> edgeDepthAbove;
    // Where the saved value of cell (x, y) lives: an edge slot, or -1 for the grid.
    std::ptrdiff_t edgeSlot(int x, int y) const {
        const int cx = x % water::ChunkSize, cy = y % water::ChunkSize;
        if (cy == water::ChunkSize - 1) return -1;
        int side;
        if (cx == 0)
            side = 0;
        else if (cx == water::ChunkSize - 1 || x == gridWidth - 1)
            side = 1;
        else
            return -1;
        return (static_cast<std::ptrdiff_t>(chunkOf(x, y)) * 2 + side) * water::ChunkSize + cy;
    }
    float savedHeadAbove(int x, int y) const {
        const std::ptrdiff_t e = edgeSlot(x, y);
        return e < 0 ? headAbove[cellIndex(x, y)] : edgeHeadAbove[static_cast<std::size_t>(e)];
    }
    float savedDepthAbove(int x, int y) const {
        const std::ptrdiff_t e = edgeSlot(x, y);
        return e < 0 ? depthAbove[cellIndex(x, y)] : edgeDepthAbove[static_cast<std::size_t>(e)];
    }
    // The grids keep every cell's value as well (the ice reads them for confined cells).
    void saveHeadAbove(int x, int y, float a, float b) {
        const std::size_t i = cellIndex(x, y);
        headAbove[i] = a;
        depthAbove[i] = b;
        const std::ptrdiff_t e = edgeSlot(x, y);
        if (e >= 0) {
            edgeHeadAbove[static_cast<std::size_t>(e)] = a;
            edgeDepthAbove[static_cast<std::size_t>(e)] = b;
        }
    }
    std::vector<float> stackBelow;
    std::vector<float> excessHead;
    std::vector<std::uint8_t> confined;
    std::vector<std::uint8_t> solid;
    std::vector<std::uint64_t> solidCopied;  // per chunk: the map's solid revision its cells were copied at (0: never)
    std::vector<float> calmSnapshot;

    // 3. per-column work arrays of the flow step
    std::vector<std::int32_t> confinedTop;
    std::vector<float> headRow;
    std::vector<float> condRow;
    std::vector<float> headAboveRow[2];
    std::vector<float> depthAboveRow[2];
    std::vector<float> fluxRow;
    // Every run of this tick's active chunks, built once by markActiveChunks:
    // cell columns [x0, x1) of chunk row cy, rows top to bottom, runs left to right.
    using ActiveRun = water::TickRun;
    std::vector<ActiveRun> tickRuns;
    std::vector<std::int32_t> tickRunRowStart;  // chunkRows + 1 offsets into tickRuns
    std::vector<std::int32_t> activeColumns;    // the runs' chunks per chunk column
    // The runs cut into the tick's stripes (buildActiveRuns plans them); the
    // rounding of the stripe passes per chunk, added to the residue in chunk order.
    water::Stripes stripes{water::chunksPerPart(water::cost::HorizontalNs)};
    std::vector<double> chunkResidue;
    // The plans of the other passes, each cut by the pass's own work per chunk;
    // the cells pass joins its stripes where a trace merges across a seam.
    water::Stripes cellStripes{water::chunksPerPart(water::cost::CellsNs)};
    water::Stripes lightStripes{water::chunksPerPart(water::cost::LightNs)};    // copy and sleep
    water::Stripes refreshStripes{water::chunksPerPart(water::cost::SolidNs)};  // the solid refresh
    // Per stripe of the solid refresh: the covered cells displace() hands on.
    std::vector<std::vector<water::RunSpot>> displaceSpots;
    std::vector<std::uint8_t> cellSeamJoins;
    std::int64_t cellSeamsJoined = 0;  // seams joined since the start, for tests
    void planStripes();
    void addChunkResidues();

    // 4. chunks
    std::int32_t chunkCols = 0;
    std::int32_t chunkRows = 0;
    std::vector<std::uint8_t> chunkState;  // 0 dry, 1 awake, 2 asleep
    std::vector<std::uint8_t> chunkWetSides;
    std::vector<std::uint8_t> chunkActive;
    std::vector<float> chunkFlow;
    std::vector<std::uint16_t> chunkCalm;
    std::vector<float> chunkDrift;  // four per chunk: top, bottom, left, right
    std::vector<DirtChunkSlot> chunkDirt;  // DirtChunk per chunk, null until first use
    std::vector<std::unique_ptr<TempChunk>> chunkTemp;  // per chunk, null until first use
    // 1 where chunkTemp holds a store: the tick's chunk list reads these bytes, a
    // line for 64 chunks, not the scattered pointers.
    std::vector<std::uint8_t> chunkTempHeld;
    std::int32_t awakeChunks = 0;
    std::int32_t activeChunkCount = 0;
    // Beyond this many active chunks the tick's cells stream from memory, and the
    // passes are cut for that (tests lower it to try those cuts on small worlds).
    std::int32_t cachedChunks = water::CachedChunks;
    std::int32_t asleepChunks = 0;
    // markActiveChunks' scratch: the chunk rows with an awake chunk each part of its
    // sweep found, and the chunk rows that may hold an active chunk.
    static constexpr std::size_t ChunkSweepParts = 8;
    std::vector<std::int32_t> awakeRows[ChunkSweepParts];
    std::vector<std::uint8_t> rowsActive;
    // The same sweep's look at the tick's temperature chunks (every 20th, from the
    // tick's residue): per part, each that holds water or a store, with its column.
    // Good for the temperature pass of the tick it was made in, while no dry chunk
    // has woken since (wakeChunkAt counts those).
    std::vector<std::pair<std::int32_t, std::int32_t>> tempFound[ChunkSweepParts];
    std::int64_t tempFoundTick = -1;
    std::uint64_t tempFoundWakes = 0;
    std::uint64_t dryChunksWoken = 0;

    // 5. lock
    std::recursive_mutex mainLock;
    std::atomic<std::int32_t> lockWaiters{0};

    // 6. water books
    double reservoir = 0.0;
    double reservoirCompensation = 0.0;
    double waterBaseline = 0.0;
    double roundingResidue = 0.0;
    double roundingTotal = 0.0;

    // 7. clock
    double simulationTime = water::StartTime;
    std::atomic<double> publishedTime{water::StartTime};
    std::atomic<double> timeLapseFactor{1.0};
    std::atomic<double> timeOfYear{water::StartTimeOfYear};
    std::int32_t yearCounter = 1;
    std::atomic<std::int32_t> publishedYear{1};
    std::int64_t tickCount = 0;
    bool tenthTick = false;
    std::int64_t borderCount = 0;

    // 8. timing
    std::int64_t lastTickStart = 0;
    double tickIntervalMs = 0.0;
    double tickWorkMs = 0.0;
    double phaseMs[7] = {};
    double computeHeadMs = 0.0;
    // This tick's vertical move cap, from waterSpeedLevel.
    float moveCap = 1.0f;

    // 9. map-derived lists
    std::int32_t mapChangeSeen = -1;
    std::vector<TilePos> sourceTiles;
    std::vector<float> nozzleLevels;
    std::vector<TilePos> sunTiles;
    std::vector<TilePos> seedTiles;
    std::vector<TileId> seedTileIds;
    std::vector<TilePos> fungusSeedTiles;
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> seedTileKinds;
    std::vector<PumpSite> pumpList;
    std::vector<TilePos> changedScratch;
    std::vector<TilePos> changedTilesForAnimals;

    // 10. stores of the climate and the living world (filled in by their steps)
    std::vector<double> vapour;         // per tile column
    // --- climate/SkyState.cpp stores ---
    CloudSky sky;  // clouds, cloud image and the weather random state
    // --- end climate/SkyState.cpp stores ---
    std::vector<double> soilWater;      // per tile
    std::vector<double> earthNutrient;  // per tile
    std::vector<std::int32_t> soilIndex;  // place in soil.tiles, -1: no earth
    SoilWater soil;                       // the tables, rebuilt at every map change
    std::map<std::pair<std::int32_t, std::int32_t>, std::deque<HoseSegment>> pumpMap;
    double hoseTransport = 0.0;
    double pumpFlow = 0.0;
    std::vector<TilePos> tileEvents;
    std::vector<WaterDrop> drops;
    DropLists dropLists;           // hits, splash sounds and resting drops beside the list
    SnowColumnIndex snowColumns;   // the snow of each column, rebuilt by every weather step
    // Sparse stores, ordered by key so that saving them is deterministic.
    std::map<std::int32_t, double> snowCover;  // cell index -> snow water
    std::map<std::int32_t, double> iceMap;     // cell index -> ice water
    SnowCover snow;  // the snow's melt and slide orders of this tick
    IceStore ice;    // the ice orders of this tick and the sun shafts
    std::map<std::int32_t, double> planktonMap;        // chunk index -> level (default 1)
    std::map<std::int32_t, double> grazingHerbivores;  // tile index -> level (default 1)
    std::map<std::int32_t, double> grazingMice;
    // --- life/PlantState.cpp stores ---
    PlantPopulation plantPopulation;
    FungusPopulation fungusPopulation;
    void clearPlantStores();  // plants, seeds, fungi, spores; generators and counters kept
    // --- end life/PlantState.cpp stores ---
    // --- life/AnimalState.cpp stores ---
    AnimalPopulation animalPopulation;
    void clearAnimalStore();  // empties the animals and the day clock; the rest stays
    // --- end life/AnimalState.cpp stores ---
    // What the last load found in the map's water state.
    StateOutcome lastStateOutcome = StateOutcome::NoState;
    // setLoadsOnly: the cell grids (water, newWater, flux, wet, the map's wet
    // layer) are zero outside filledChunks while filledKnown is set.
    bool loadsOnly = false;
    bool filledKnown = false;
    std::vector<std::int32_t> filledChunks;
    void zeroCellGrids();
    // The current map file holds something this program could not read whole
    // (its tiles or its water): saving over it would lose what the file holds.
    bool mapFileDamaged() const {
        return (map && map->lastLoadOutcome() == MapLoadOutcome::Damaged) ||
               lastStateOutcome == StateOutcome::Unreadable;
    }

    // --- climate/DirtState.cpp stores ---
    std::vector<std::int32_t> dirtChunkList;  // chunks with a DirtChunk, in order of creation
    std::vector<std::int32_t> dirtWorkList;   // chunks of the current transport pass
    std::uint32_t dirtPassCounter = 0;
    dirt::Schedule dirtSchedule;              // the pass's (and the nutrient diffusion's) stripes and who waits for whom
    DirtLedger dirtLedger;
    double dirtSourceTotals[DirtSources] = {};  // kept across clears
    std::map<std::int32_t, double> oxygenMap;   // chunk index -> level (default 1)
    // The oxygen level of the cell's chunk, for the cell text, the statistics and the fish.
    double oxygenAt(int x, int y) const {
        const auto it = oxygenMap.find((y >> 4) * chunkCols + (x >> 4));
        return it == oxygenMap.end() ? 1.0 : it->second;
    }
    // --- climate/DirtEcology.cpp, LitterErosion.cpp, Oxygen.cpp, Plankton.cpp ---
    std::map<std::int32_t, OxygenBudget> oxygenBudget;  // from the ecology step to the oxygen step
    void oxygenTick(double dt);  // dt: the days of ten ticks
    void planktonTick();
    // One plant's leaf fall from its crown list (span: time units of ten ticks).
    void dropLeaves(const Plant& plant, const CrownCell* cells, int count, double span);
    DirtChunk& dirtChunkAt(int x, int y);       // created empty when missing; (x, y) inside the grid
    void freeDirtChunks();                      // no booking: callers book first
    // What a clear does to the dirt: chunks freed, ledger zeroed, oxygen emptied.
    void clearDirtStore();
    // --- end climate/DirtState.cpp stores ---
    // --- climate/DirtStore.cpp, DirtInputs.cpp: new dirt, roots, erosion, diffusion ---
    void addDirt(int x, int y, DirtKind kind, double amount, DirtSource source);
    int soilTileBelow(int x, int y) const;        // tile index of the soil under the cell, or -1
    void removeAllDirt();                         // everything to removed
    void resetDirtBaseline();                     // the ledger starts over from the dirt present
    void returnDirtToReservoir(bool everything);  // the dirt's part of returning the water
    double coverFactor(int tileX, int tileY) const;
    double rootTakeDirt(int x, int y, double rate);
    void animalDroppings(const Animal& animal, double dt);
    void animalCarcass(const Animal& animal, int cause);
    void diffuseNutrient(double rate);
    // Nutrient between wet cell A and neighbour B; the float rounding is summed into rounding.
    void exchangeNutrient(int ax, int ay, int bx, int by, double rate, double& rounding);

    // 11. published views
    std::vector<SnowViewItem> snowView;
    std::int32_t snowViewRevision = 1;
    bool snowViewDirty = true;
    std::vector<HoseViewEntry> hoseView;
    std::int32_t hoseViewRevision = 1;
    bool hoseViewDirty = true;
    std::vector<std::uint8_t> hoseSiteFlags;
    std::vector<SoilViewItem> soilView;
    std::int32_t soilViewRevision = 1;
    std::vector<DropViewEntry> dropView;
    std::vector<SplashSound> soundSources;
    std::vector<PlantTopItem> plantTops;
    std::vector<DirtViewItem> dirtView;
    std::vector<DirtViewItem> dirtViewSpare;  // the view before, its room reused by the next
    std::vector<std::vector<DirtViewItem>> dirtViewParts;  // a part each when built on the workers
    std::int32_t dirtViewRevision = 1;
    bool dirtViewEmpty = true;
    std::vector<std::int32_t> tempViewChunks;
    std::vector<std::uint8_t> tempViewValues;
    std::int32_t tempViewRevision = 1;
    std::atomic<bool> temperatureViewOn{false};
    double tempTickMs = 0.0;  // smoothed duration of the temperature tick
    std::atomic<bool> soundWanted{false};

    // The twelve mutexes besides mainLock.
    std::mutex plantMutex;
    std::mutex plantImageMutex;
    std::mutex fungusMutex;
    std::mutex animalMutex;
    std::mutex tileEventMutex;
    std::mutex hoseViewMutex;
    std::mutex soilViewMutex;
    std::mutex snowViewMutex;
    std::mutex plantTopMutex;
    std::mutex dropViewMutex;
    std::mutex dirtViewMutex;
    std::mutex tempViewMutex;

    static const char* const phaseNames[7];
};
