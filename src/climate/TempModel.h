// The water temperature model: the per-chunk update (fill, advection,
// conduction, sun, air, ice and ground, overturn), the sun tiles, the colour
// view and the console command. It works on the automaton's grids and its
// temperature stores, which it gets through a TempGrid.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Map.h"
#include "climate/TempChunk.h"
#include "kestle/LaneTargets.h"

// What the model reads and writes of the automaton. The stores are the
// automaton's own pointer list, one per chunk.
struct TempGrid {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;  // cells from one grid row to the next
    std::int32_t chunkCols = 0;
    std::int32_t chunkRows = 0;
    const float* water = nullptr;     // published water (the command)
    const float* newWater = nullptr;  // this tick's water (the tick)
    const float* flux = nullptr;      // moved across each cell's right edge
    const float* downFlow = nullptr;  // moved into the cell below
    const std::uint8_t* mapSolid = nullptr;  // 0 open, 1 tile, 2 ice; tools write it
    const std::uint8_t* chunkState = nullptr;
    const std::uint8_t* chunkActive = nullptr;
    std::vector<std::unique_ptr<TempChunk>>* stores = nullptr;
    std::uint8_t* held = nullptr;  // 1 where stores holds one; kept with them
};

// Parameters of one tick, for the time of twenty ticks (D in days, H in hours).
struct TempParams {
    double D = 0.0;
    double H = 0.0;
    float air = 0.0f;
    float kSurf = 0.0f;   // exchange with the air at the surface
    float kIce = 0.0f;    // towards 0 next to ice
    float kGround = 0.0f;  // towards 7 next to ground
    float fillTemperature = 0.0f;  // new water without a set neighbour
    std::int32_t n = 1;   // conduction sub-steps
    double dtSub = 0.0;   // days per sub-step
    float sunTileHeat = 0.0f;  // what a sun tile adds per tick
    float sun[256] = {};  // sun heat by depth
};

// The chunks a tick updates, in the one-thread order, with what each waits for
// when its column is a stripe's edge: the last chunk of the tick before it in
// the column to its left and in the one to its right (-1: none).
struct TempTickList {
    std::size_t count = 0;  // entries in use
    std::vector<std::int32_t> chunks, waitLeft, waitRight;
    std::vector<std::int32_t> columns;       // each chunk's column: the stripes pick theirs by it
    std::vector<std::int32_t> perColumn;     // chunks of the tick per column
    std::vector<std::int32_t> lastInColumn;  // while the list is made
};

// The chunks a tick's temperature pass updates: every 20th, from the tick's
// residue, of those that hold water (a state) or a store (held).
inline std::int32_t tempResidue(std::int64_t tick) { return static_cast<std::int32_t>((tick % 20 + 20) % 20); }
// Calls f(chunk, column) for each of them in [from, to), in order; the column
// steps on without a division per chunk.
template <class F>
void forTempChunks(const std::uint8_t* state, const std::uint8_t* held, std::int32_t chunkCols, std::int32_t residue,
                   std::int32_t from, std::int32_t to, F&& f) {
    std::int32_t b = from + (residue - from % 20 + 20) % 20;
    for (std::int32_t cx = b % chunkCols; b < to; b += 20) {
        if (state[b] != 0 || held[b] != 0) f(b, cx);  // dry without a store: nothing to do
        for (cx += 20; cx >= chunkCols;) cx -= chunkCols;
    }
}

// Conduction weights of the 16 x 16 cells of a chunk, one plane per neighbour:
// up, down, left, right; each already holds 0.5 * dtSub, both presence masks and
// the pair's coefficient.
struct TempWeights {
    alignas(16) float plane[4][256];
};

class TempModel {
public:
    static constexpr int Window = 18;  // a chunk with a border of one cell

    explicit TempModel(const TempGrid& grid) : g(grid) {}

    // K[depth] = 0.5^(depth / 8) * 600 + 48, computed once per process.
    static const float* conductivity();
    static TempParams parameters(double timeLapse, double simTime, double yearFraction, double airTemperature);

    // One chunk's update by the time of twenty ticks. While it works, the lines
    // that the update of chunk `ahead` will read are asked for (none for -1): the
    // chunks of one tick lie far apart, so their rows are not in the cache.
    void blockUpdate(std::int32_t chunk, const TempParams& p, std::int32_t ahead = -1);
    // The update's lane width, 4, 8 or 16: the widest the processor has; tests set narrower ones.
    int lanes = kestle::widestLanes();
    static constexpr int PrefetchParts = 3;
    void prefetch(std::int32_t chunk, int part) const;
    // The chunk columns whose stores this model's thread alone makes and frees
    // during a tick: the only side stores the prefetch looks up.
    void ownColumns(std::int32_t c0, std::int32_t c1) {
        colLo = c0;
        colHi = c1;
    }
    // The first water below every sun tile warms by heat (a tick's worth).
    void heatSunTiles(const std::vector<TilePos>& sunTiles, float heat);
    // Every chunk with a store, ascending, and its 256 view bytes.
    void viewBytes(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values) const;
    static std::uint8_t viewByte(float t);

    // Sub-steps of conduction over the chunk cells of an 18 x 18 window, in place,
    // `lanes` cells at a time (4, 8 or 16, as `lanes` of a model: no wider than the
    // processor has); the border keeps its values.
    static void conduct(float* window, const TempWeights& w, int steps, int lanes);

    // The console command; words[0] is "temp".
    std::string command(const std::vector<std::string>& words, double airTemperature, std::atomic<bool>& viewOn,
                        double tickMs);

private:
    struct Report {
        long cells = 0;
        double mean = 0.0, min = 0.0, max = 0.0;
        double surface = 0.0, bottom = 0.0;
        long surfaceCells = 0, bottomCells = 0;
    };
    Report report(int x0, int y0, int x1, int y1) const;
    std::string probe(long x, long y0, long y1) const;
    long setArea(int x0, int y0, int x1, int y1, float degrees);
    TempChunk& storeAt(int x, int y);
    std::uint8_t solidAt(std::size_t i) const;

    TempGrid g;
    std::int32_t colLo = 0, colHi = 1 << 30;
};
