// The oxygen step of every 10th tick: decay, breathing algae and fish use
// oxygen, growing algae make it, the surface takes it from the air, and
// neighbouring chunks mix. Only chunks with a reason and their neighbours are
// visited; a level near saturation is dropped.
#include "climate/Oxygen.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "WaterCA.h"
#include "life/Animal.h"

namespace oxygen {

// Interpolates linearly between table entries ten degrees apart and divides by the entry for 20
// degrees, so 20 gives 1.0; outside 0 to 40 the end values hold. At 25 degrees i is 2 and at is
// 0.5: (9.1 - 0.75) / 9.1, about 0.918.
double saturation(double t) {
    // Solubility at 0, 10, 20, 30 and 40 degrees C.
    static constexpr double solubility[5] = {14.6, 11.3, 9.1, 7.6, 6.4};
    if (t < 0.0) return solubility[0] / 9.1;
    if (t > 40.0) return solubility[4] / 9.1;
    // At exactly 40 degrees the quotient is 4 and i + 1 would run past the table; held at 3, at
    // becomes 1.0 and yields the last entry.
    const int i = std::min(3, static_cast<int>(t / 10.0));
    const double at = t / 10.0 - i;
    return (solubility[i] + (solubility[i + 1] - solubility[i]) * at) / 9.1;
}

double fishDemand(const Animal& a) {
    if (a.kind != 1) return 0.0;
    const double size = 0.3 * fishSpeciesTable[std::clamp(a.species, 0, FishSpeciesCount - 1)].size;
    constexpr double adult = 240000.0;
    // Demand rises linearly from a tenth of the adult value at age 0; at age 120000 it is 0.55 of
    // size.
    return a.age < adult ? size * (0.1 + 0.9 * a.age / adult) : size;
}

}  // namespace oxygen

namespace {

constexpr int CS = water::ChunkSize;

// The water of one chunk as the oxygen sees it.
struct ChunkWater {
    double water = 0.0;  // W
    int wet = 0;
    // Wet cells in row 0 or under an open cell that is not wet; a cell under solid ground does not
    // count.
    int surface = 0;
};

class OxygenStep {
public:
    explicit OxygenStep(WaterCA& ca) : ca(ca) {}

    // A chunk without an entry counts as saturated, which is what lets store drop entries.
    double level(std::int32_t b) const {
        const auto it = ca.oxygenMap.find(b);
        return it == ca.oxygenMap.end() ? 1.0 : it->second;
    }

    void store(std::int32_t b, double v) {
        if (oxygen::nearSaturation(v))
            ca.oxygenMap.erase(b);
        else
            ca.oxygenMap[b] = v;
    }

    // The grid test comes first because connected can ask for cells past the right or bottom edge
    // where the last chunk is cut off.
    bool wetOpen(int x, int y) const {
        if (!ca.insideGrid(x, y)) return false;
        const std::size_t i = ca.cellIndex(x, y);
        return ca.mapSolidAt(i) == Map::CellOpen && ca.water[i] >= water::WetLevel;
    }

    ChunkWater measure(std::int32_t b) const {
        ChunkWater m;
        const int x0 = (b % ca.chunkCols) * CS, y0 = (b / ca.chunkCols) * CS;
        const int xEnd = std::min(x0 + CS, ca.gridWidth), yEnd = std::min(y0 + CS, ca.gridHeight);
        for (int y = y0; y < yEnd; ++y)
            for (int x = x0; x < xEnd; ++x) {
                const std::size_t i = ca.cellIndex(x, y);
                if (ca.mapSolidAt(i) != Map::CellOpen || !(ca.water[i] >= water::WetLevel)) continue;
                m.water += static_cast<double>(ca.water[i]);
                ++m.wet;
                if (y == 0) {
                    ++m.surface;
                } else {
                    const std::size_t above = i - static_cast<std::size_t>(ca.gridStride);
                    if (ca.mapSolidAt(above) == Map::CellOpen && ca.water[above] < water::WetLevel) ++m.surface;
                }
            }
        return m;
    }

    // Wet pairs across the border of chunk b and its neighbour below or to the right.
    int connected(std::int32_t b, bool below) const {
        const int x0 = (b % ca.chunkCols) * CS, y0 = (b / ca.chunkCols) * CS;
        int count = 0;
        for (int k = 0; k < CS; ++k) {
            if (below)
                count += wetOpen(x0 + k, y0 + CS - 1) && wetOpen(x0 + k, y0 + CS) ? 1 : 0;
            else
                count += wetOpen(x0 + CS - 1, y0 + k) && wetOpen(x0 + CS, y0 + k) ? 1 : 0;
        }
        return count;
    }

    WaterCA& ca;
};

}  // namespace

// Empties oxygenBudget at the end, so a budget is applied once. The budget stage finishes the
// whole list before mixing starts, so mixing works on updated levels.
void WaterCA::oxygenTick(double dt) {
    if (water.empty() || !mapSolid) {
        oxygenBudget.clear();
        return;
    }
    const std::int32_t chunks = chunkCols * chunkRows;

    // 1. What the fish breathe, per chunk.
    std::map<std::int32_t, double> fish;
    for (const Animal& a : animalPopulation.animals) {
        if (a.kind != 1 || a.dead) continue;
        if (!(a.x >= 0.0 && a.y >= 0.0 && a.x < gridWidth && a.y < gridHeight)) continue;
        fish[chunkOf(static_cast<int>(a.x), static_cast<int>(a.y))] += oxygen::fishDemand(a);
    }
    if (oxygenMap.empty() && oxygenBudget.empty() && fish.empty()) return;

    // 2. The chunks with a reason and their neighbours, ascending.
    std::vector<std::int32_t> list;
    // Mixing skips chunks outside the list, so without the neighbours a saturated chunk, which has
    // no entry, could not feed a depleted one beside it.
    auto withNeighbours = [&](std::int32_t b) {
        list.push_back(b);
        if (b >= chunkCols) list.push_back(b - chunkCols);
        if (b + chunkCols < chunks) list.push_back(b + chunkCols);
        if (b % chunkCols > 0) list.push_back(b - 1);
        if (b % chunkCols < chunkCols - 1) list.push_back(b + 1);
    };
    for (const auto& [b, budget] : oxygenBudget) withNeighbours(b);
    for (const auto& [b, level] : oxygenMap) withNeighbours(b);
    for (const auto& [b, demand] : fish) withNeighbours(b);
    // A duplicate would apply a chunk's budget and breathing twice, and indexOf's binary search
    // relies on the ascending order.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());

    // 3. Each chunk's budget against its water, and the air through its surface.
    OxygenStep step(*this);
    const double air = airTemperature();
    std::vector<double> waterOf(list.size(), 0.0);
    for (std::size_t k = 0; k < list.size(); ++k) {
        const std::int32_t b = list[k];
        const ChunkWater m = step.measure(b);
        waterOf[k] = m.water;
        // A dry chunk loses its level and counts as saturated when water returns; going on would
        // divide by a zero capacity.
        if (m.wet == 0) {
            oxygenMap.erase(b);
            continue;
        }
        OxygenBudget budget;
        if (const auto it = oxygenBudget.find(b); it != oxygenBudget.end()) budget = it->second;
        const double tw = blockMeanTemperature(b, air);
        const auto f = fish.find(b);
        const double breathed = (f == fish.end() ? 0.0 : f->second) * 0.05 * std::exp2((tw - 20.0) / 10.0) * dt;
        const double capacity = m.water * 0.01 * oxygen::saturation(tw);
        double o = step.level(b);
        // Dividing by capacity makes the same load move the level further in a chunk with little
        // water.
        o += (1.5 * budget.grown - 0.2 * budget.algae * dt - budget.decayed - breathed) / capacity;
        // The share of the gap to saturation that the air closes, from above as well as below; the
        // cap at 1 prevents overshoot. Surface 32, water 160 and dt 0.01 give 0.02.
        const double r = std::min(1.0, m.surface * dt * 10.0 / std::max(m.water, 0.0001));
        o = std::clamp(o + r * (1.0 - o), 0.0, 2.0);
        step.store(b, o);
    }

    // 4. Mixing with the neighbours below and to the right.
    const double mix = std::min(20.0 * dt, 0.5);
    auto indexOf = [&](std::int32_t b) -> std::ptrdiff_t {
        const auto it = std::lower_bound(list.begin(), list.end(), b);
        return it != list.end() && *it == b ? it - list.begin() : -1;
    };
    // A pair comes up once, from its upper or left chunk. Levels are read afresh from the map, so
    // later pairs build on earlier ones.
    auto mixPair = [&](std::size_t ka, std::int32_t nb, bool below) {
        const std::ptrdiff_t kb = indexOf(nb);
        if (kb < 0 || !(waterOf[static_cast<std::size_t>(kb)] > 0.0)) return;
        const std::int32_t b = list[ka];
        const int count = step.connected(b, below);
        if (count == 0) return;
        const double oa = step.level(b), ob = step.level(nb);
        if (oa == ob) return;
        const double wa = waterOf[ka], wb = waterOf[static_cast<std::size_t>(kb)];
        // The flow is divided by each side's own water, so wa * oa + wb * ob is kept, apart from
        // what store rounds to saturation. With count 8, mix 0.5, levels 1.0 and 0.6 and waters
        // 100 and 50, flow is 2.5 and the levels become 0.975 and 0.65.
        const double flow = count * mix * 0.0625 * (oa - ob) * 0.5 * std::min(wa, wb);
        step.store(b, oa - flow / wa);
        step.store(nb, ob + flow / wb);
    };
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (!(waterOf[k] > 0.0)) continue;
        const std::int32_t b = list[k];
        if (b + chunkCols < chunks) mixPair(k, b + chunkCols, true);
        if (b % chunkCols + 1 < chunkCols) mixPair(k, b + 1, false);
    }

    oxygenBudget.clear();
}
