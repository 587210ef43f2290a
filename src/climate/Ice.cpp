// Ice decisions, every 10th tick in the first phase: the sun melts what its
// light reaches, ice melts in warm air, beside warm or moving water and at plant
// roots, falls where nothing holds it, settles into shallow water, floats up or
// sinks, and calm water freezes in frost. What would disturb the grids while
// they are read becomes an order, carried out in the second phase; only
// falling ice moves at once.
#include <algorithm>
#include <cmath>

#include "WaterCA.h"
#include "WaterTunables.h"
#include "climate/DayCycle.h"
#include "climate/IceStore.h"

namespace {

constexpr float Wet = water::WetLevel;
constexpr float Deep = 0.5f;      // water that carries ice and may freeze
constexpr float Full = 0.99f;     // water below a rising stack
constexpr float Calm = 0.005f;    // flow below this leaves a surface calm
constexpr float Moving = 0.02f;   // flow from this on melts ice beside it
constexpr int SunReach = 72;      // cells below a sun tile's top that its light reaches
constexpr int MaxCover = 4;       // ice cells above or below that stop freezing

// The grids as the ice tests read them, at the moment of each test.
struct IceGrid {
    WaterCA& ca;
    const std::vector<std::int32_t>& roots;

    bool inside(int x, int y) const { return ca.insideGrid(x, y); }
    std::size_t at(int x, int y) const { return ca.cellIndex(x, y); }
    std::uint8_t mark(int x, int y) const { return ca.mapSolidAt(at(x, y)); }
    bool open(int x, int y) const { return mark(x, y) == Map::CellOpen; }
    bool ice(int x, int y) const { return mark(x, y) == Map::CellIce; }
    float water(int x, int y) const { return ca.water[at(x, y)]; }
    bool root(int x, int y) const { return IceStore::isRoot(roots, ca.cellKey(x, y)); }
    float temperature(int x, int y) const { return ca.cellTemperature(x, y); }

    // An open cell with less than half a cell of water.
    bool air(int x, int y) const { return inside(x, y) && open(x, y) && water(x, y) < Deep; }
    // No flow worth the name down or across either side.
    bool calm(int x, int y) const {
        const std::size_t i = at(x, y);
        return ca.downFlow[i] < Calm && std::fabs(ca.flux[i]) < Calm && (x == 0 || std::fabs(ca.flux[i - 1]) < Calm);
    }
    bool moving(int x, int y) const {
        const std::size_t i = at(x, y);
        return ca.downFlow[i] >= Moving || std::fabs(ca.flux[i]) >= Moving ||
               (x > 0 && std::fabs(ca.flux[i - 1]) >= Moving);
    }
    // The top row of the run of ice cells in column x from row y upward.
    int stackTop(int x, int y) const {
        int t = y;
        while (t > 0 && ice(x, t - 1)) --t;
        return t;
    }
    // Ice cells in a row directly above (dy -1) or below (dy 1), counted up to MaxCover.
    int iceRun(int x, int y, int dy) const {
        int k = 0;
        for (int r = y + dy; k < MaxCover && inside(x, r) && ice(x, r); r += dy) ++k;
        return k;
    }
};

// A: marks restored, tiles over ice, melting.
void meltPass(WaterCA& ca, const IceGrid& g, double t, double d) {
    for (auto it = ca.iceMap.begin(); it != ca.iceMap.end();) {
        const std::int32_t cell = it->first;
        const int x = cell % ca.gridWidth, y = cell / ca.gridWidth;
        const std::size_t i = ca.cellIndexOfKey(cell);
        const std::uint8_t mark = ca.mapSolidAt(i);
        if (mark == Map::CellCovered) {
            // A tile was placed over the ice: its water leaves as a drop.
            WaterDrop drop;
            drop.x = x + 0.5;
            drop.y = y + 0.5;
            drop.vy = 0.5;
            drop.water = it->second;
            drop.temperature = 0.0f;
            ca.drops.push_back(drop);
            it = ca.iceMap.erase(it);
            continue;
        }
        if (mark != Map::CellIce) {
            ca.markCell(i, Map::CellIce);
            ca.wakeChunkAt(x, y);
        }
        float maxT = 0.0f;
        static constexpr int dx[4] = {-1, 1, 0, 0};
        static constexpr int dy[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            if (!g.inside(nx, ny) || !g.open(nx, ny) || g.water(nx, ny) < Wet) continue;
            maxT = std::max(maxT, g.temperature(nx, ny));
        }
        // Each test draws only when it is reached.
        bool melts = g.root(x, y);
        if (!melts && t > 0.0) melts = ca.sky.uniform() < (1.0 + d) * t * 10.0 / 50000.0;
        if (!melts && maxT > 0.5f) melts = ca.sky.uniform() < maxT * 10.0f / 25000.0f;
        if (!melts) {
            // One draw, for the first moving neighbour to the left, right or above.
            for (int k = 0; k < 3; ++k) {
                const int nx = x + dx[k], ny = y + dy[k];
                if (!g.inside(nx, ny) || !g.open(nx, ny) || g.water(nx, ny) < Wet || !g.moving(nx, ny)) continue;
                melts = ca.sky.uniform() < 0.01;
                break;
            }
        }
        if (melts) {
            ca.ice.meltOrders.push_back(cell);
            ca.wakeChunkAt(x, y);
        }
        ++it;
    }
}

// The cell below (x, y) lies inside, is open and no root: ice may move into it.
bool belowFree(const IceGrid& g, int x, int y) {
    return g.inside(x, y + 1) && g.open(x, y + 1) && !g.root(x, y + 1);
}

// B: ice over an empty cell falls a row, at once; a stack goes from its bottom.
void fallPass(WaterCA& ca, const IceGrid& g) {
    std::vector<std::int32_t>& falling = ca.ice.falling;
    falling.clear();
    for (auto it = ca.iceMap.rbegin(); it != ca.iceMap.rend(); ++it) {
        const int x = it->first % ca.gridWidth, y = it->first / ca.gridWidth;
        if (belowFree(g, x, y) && g.water(x, y + 1) < Wet) falling.push_back(it->first);
    }
    for (const std::int32_t cell : falling) {
        const int x = cell % ca.gridWidth, y = cell / ca.gridWidth;
        if (!g.open(x, y + 1) || !(g.water(x, y + 1) < Wet)) continue;
        const auto it = ca.iceMap.find(cell);
        if (it == ca.iceMap.end()) continue;
        const double w = it->second;
        ca.iceMap.erase(it);
        ca.iceMap[cell + ca.gridWidth] += w;
        ca.markCell(ca.cellIndexOfKey(cell), Map::CellOpen);
        ca.markCell(ca.cellIndexOfKey(cell + ca.gridWidth), Map::CellIce);
        ca.wakeChunkAt(x, y);
        ca.wakeChunkAt(x, y + 1);
    }
    falling.clear();
}

// C: ice over shallow water settles into it.
void settlePass(WaterCA& ca, const IceGrid& g) {
    for (auto it = ca.iceMap.rbegin(); it != ca.iceMap.rend(); ++it) {
        const int x = it->first % ca.gridWidth, y = it->first / ca.gridWidth;
        if (!belowFree(g, x, y) || !(g.water(x, y + 1) >= Wet && g.water(x, y + 1) < Deep)) continue;
        ca.ice.settleOrders.push_back(it->first);
        ca.wakeChunkAt(x, y);
        ca.wakeChunkAt(x, y + 1);
    }
}

// The side column c carries the stack up: open and deep from the row above the
// stack down to the row below it, and calm at the stack's top.
bool sideCarries(const IceGrid& g, int c, int t, int y) {
    if (!g.inside(c, t - 1)) return false;
    for (int r = t - 1; r <= y + 1; ++r)
        if (!g.inside(c, r) || !g.open(c, r) || !(g.water(c, r) >= Deep)) return false;
    return g.calm(c, t - 1) && g.calm(c, t);
}

// D: stacks over deep water float up when water covers them, or sink when
// they stick out into the air.
void floatPass(WaterCA& ca, const IceGrid& g) {
    for (const auto& [cell, w] : ca.iceMap) {
        const int x = cell % ca.gridWidth, y = cell / ca.gridWidth;
        if (!g.inside(x, y + 1) || !g.open(x, y + 1)) continue;
        const float wb = g.water(x, y + 1);
        if (!(wb >= Deep)) continue;
        const int t = g.stackTop(x, y);
        if (t <= 0 || !g.open(x, t - 1) || g.root(x, t - 1)) continue;
        bool rises = false, sinks = false;
        if (!g.air(x - 1, t - 1) && !g.air(x + 1, t - 1) && wb >= Full) {
            const std::size_t below = g.at(x, y + 1);
            rises = g.water(x, t - 1) >= Deep || sideCarries(g, x - 1, t, y) || sideCarries(g, x + 1, t, y) ||
                    (ca.confined[below] && static_cast<double>(ca.headAbove[below]) > (y - t + 1) + 1);
        }
        if (!rises) sinks = (g.air(x - 1, t) && g.air(x - 1, t + 1)) || (g.air(x + 1, t) && g.air(x + 1, t + 1));
        if (!rises && !sinks) continue;
        (rises ? ca.ice.riseOrders : ca.ice.sinkOrders).push_back(cell);
        ca.wakeChunkAt(x, t - 1);
        ca.wakeChunkAt(x, y + 1);
    }
}

// E: calm water freezes in frost, faster beside ice, slower under it. The tests
// of a cell draw nothing and change nothing: the chunks are tested in stripes of
// chunk columns, each stripe keeping the cells that draw with their chances, and
// the draws follow in chunk order.
void freezeChunk(const WaterCA& ca, const IceGrid& g, double f, int c, std::vector<IceStore::FreezeTry>& tries) {
    const int cs = water::ChunkSize;
    const int x0 = (c % ca.chunkCols) * cs, y0 = (c / ca.chunkCols) * cs;
    const int x1 = std::min(x0 + cs, ca.gridWidth), y1 = std::min(y0 + cs, ca.gridHeight);
    for (int y = std::max(1, y0); y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (!(g.water(x, y) >= Deep) || !g.open(x, y)) continue;
            const float temperature = g.temperature(x, y);
            if (temperature != TempChunk::Unset && temperature > 0.5f) continue;
            if (ca.ice.inSunShaft(x, y)) continue;
            const int above = g.iceRun(x, y, -1);
            if (above >= MaxCover) continue;
            int divisor = 2 * above + 1;
            if (above == 0) {
                // Only a calm surface away from the shore starts to freeze.
                if (!g.open(x, y - 1) || !(g.water(x, y - 1) < Deep)) continue;
                if (!g.calm(x, y) || !g.calm(x, y - 1)) continue;
                if (g.air(x - 1, y) || g.air(x + 1, y)) continue;
                if (g.iceRun(x, y, 1) >= MaxCover) continue;
                divisor = 1;
            }
            if (g.root(x, y)) continue;  // last of the tests: a search
            const int n = (g.inside(x - 1, y) && g.ice(x - 1, y)) + (g.inside(x + 1, y) && g.ice(x + 1, y));
            tries.push_back({ca.cellKey(x, y), x, y, f * (1 + 20 * n) / divisor});
        }
    }
}

void freezePass(WaterCA& ca, const IceGrid& g, double t) {
    const double f = -t * 10.0 / 25000.0;
    const int cols = ca.chunkCols, chunks = ca.chunkCols * ca.chunkRows;
    IceStore& ice = ca.ice;
    std::vector<std::int32_t>& weight = ice.freezeColumnWeights;
    weight.assign(static_cast<std::size_t>(cols), 0);
    std::int64_t total = 0;
    for (int c = 0; c < chunks; ++c)
        if (ca.chunkState[static_cast<std::size_t>(c)] != 0) {
            ++weight[static_cast<std::size_t>(c % cols)];
            ++total;
        }
    water::Stripes& stripes = ca.climateStripes;
    stripes.cut(weight, total, static_cast<int>(std::min<std::int64_t>(ca.tickWorkers.threads(),
                                                                       total / std::max(stripes.chunksPerThread, 1))));
    for (std::size_t k = 0; k < stripes.count(); ++k)
        for (std::int32_t cx = stripes[k].c0; cx < stripes[k].c1; ++cx)
            weight[static_cast<std::size_t>(cx)] = static_cast<std::int32_t>(k);  // now the stripe of each column
    ice.freezeStripes = stripes.count();
    ice.freezeTries.resize(stripes.count());
    ice.freezeFirst.resize(static_cast<std::size_t>(chunks));
    ice.freezeEnd.resize(static_cast<std::size_t>(chunks));
    water::runStripes(ca.tickWorkers, stripes, [&](water::Stripe& stripe, std::size_t k) {
        std::vector<IceStore::FreezeTry>& tries = ice.freezeTries[k];
        tries.clear();
        for (int cy = 0; cy < ca.chunkRows; ++cy)
            for (int cx = stripe.c0; cx < stripe.c1; ++cx) {
                const int c = cy * cols + cx;
                if (ca.chunkState[static_cast<std::size_t>(c)] == 0) continue;
                ice.freezeFirst[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(tries.size());
                freezeChunk(ca, g, f, c, tries);
                ice.freezeEnd[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(tries.size());
            }
    });
    // A wake changes only the woken chunk's state, from asleep to awake: the
    // chunks scanned stay those the stripes scanned.
    ice.freezeDraws = 0;
    for (int c = 0; c < chunks; ++c) {
        if (ca.chunkState[static_cast<std::size_t>(c)] == 0) continue;
        const std::vector<IceStore::FreezeTry>& tries =
            ice.freezeTries[static_cast<std::size_t>(weight[static_cast<std::size_t>(c % cols)])];
        for (std::int32_t j = ice.freezeFirst[static_cast<std::size_t>(c)]; j < ice.freezeEnd[static_cast<std::size_t>(c)];
             ++j) {
            const IceStore::FreezeTry& attempt = tries[static_cast<std::size_t>(j)];
            ++ice.freezeDraws;
            if (ca.sky.uniform() < attempt.chance) {
                ice.freezeOrders.push_back(attempt.cell);
                ca.wakeIfAsleep(attempt.x, attempt.y);
            }
        }
    }
}

}  // namespace

void WaterCA::sunOnIce() {
    ice.sunShaftTop.clear();
    ice.sunShaftBottom.clear();
    if (sunTiles.empty()) return;
    const double year = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const double light = climate::daylight(climate::dayFraction(simulationTime));
    const double power = climate::seasonFactor(year) * static_cast<double>(heatRate) * 3.141592653589793 * light * 10.0 * 6.8;
    if (!(power > 0.0)) return;
    const std::size_t columns = static_cast<std::size_t>(gridWidth);
    ice.sunShaftTop.assign(columns, gridHeight);
    ice.sunShaftBottom.assign(columns, -1);
    for (const TilePos& tile : sunTiles) {
        const int top = 8 * tile.y;
        const int yEnd = std::min(top + SunReach, gridHeight);
        const int xEnd = std::min(8 * tile.x + 8, gridWidth);
        for (int x = std::max(0, 8 * tile.x); x < xEnd; ++x) {
            int s = yEnd;
            for (int y = std::max(0, top); y < yEnd; ++y) {
                const std::size_t i = cellIndex(x, y);
                const std::uint8_t mark = mapSolidAt(i);
                if (mark == Map::CellIce) {
                    const auto it = iceMap.find(cellKey(x, y));
                    if (it != iceMap.end() && sky.uniform() * it->second < power) {
                        ice.meltOrders.push_back(cellKey(x, y));
                        wakeChunkAt(x, y);
                    }
                    s = y;
                    break;
                }
                if (mark != Map::CellOpen) {
                    s = y;
                    break;
                }
                const auto snowy = snowCover.find(cellKey(x, y));
                if (snowy != snowCover.end()) {
                    snow.meltOrders.push_back({cellKey(x, y), std::min(snowy->second, power)});
                    wakeChunkAt(x, y);
                    s = y;
                    break;
                }
                if (water[i] >= Wet) {
                    s = y;
                    break;
                }
            }
            const std::size_t c = static_cast<std::size_t>(x);
            ice.sunShaftTop[c] = std::min(ice.sunShaftTop[c], top);
            ice.sunShaftBottom[c] = std::max(ice.sunShaftBottom[c], std::min(s, yEnd - 1));
        }
    }
}

void WaterCA::updateIce() {
    ice.clearOrders();
    if (!tenthTick) return;
    sunOnIce();
    const double t = airTemperature();
    const double d = climate::daylight(climate::dayFraction(simulationTime));
    const std::vector<std::int32_t> roots = plantRootCells();
    const IceGrid grid{*this, roots};
    if (!iceMap.empty()) {
        meltPass(*this, grid, t, d);
        fallPass(*this, grid);
        settlePass(*this, grid);
        floatPass(*this, grid);
    }
    if (t < 0.0) freezePass(*this, grid, t);
}

double WaterCA::iceWater() const { return IceStore::total(iceMap); }
