// Ice orders carried out in the second phase of the tick: freezing, settling,
// rising, sinking and melting, each tested again first, with every float
// change of a cell booked; and the clearing of all ice.
#include <algorithm>

#include "WaterCA.h"
#include "climate/IceStore.h"

namespace {

constexpr float Wet = water::WetLevel;
constexpr float Deep = 0.5f;
constexpr float Freezing = 0.25f;  // water a cell needs to freeze

// The state of the cells the orders touch, read and written as the rules say.
struct IceCells {
    WaterCA& ca;

    bool inside(int x, int y) const { return ca.insideGrid(x, y); }
    std::size_t at(int x, int y) const { return ca.cellIndex(x, y); }
    bool active(int x, int y) const { return ca.chunkActive[static_cast<std::size_t>(ca.chunkOf(x, y))] != 0; }
    bool mapOpen(int x, int y) const { return ca.mapSolidAt(at(x, y)) == Map::CellOpen; }
    bool marked(int x, int y) const { return ca.mapSolidAt(at(x, y)) == Map::CellIce; }
    // Open for the automaton and the map alike.
    bool open(int x, int y) const { return ca.solid[at(x, y)] == Map::CellOpen && mapOpen(x, y); }
    // Inside, computed this tick and open in both grids.
    bool usable(int x, int y) const { return inside(x, y) && active(x, y) && open(x, y); }
    float water(int x, int y) const { return ca.water[at(x, y)]; }

    void zero(int x, int y) const {
        const std::size_t i = at(x, y);
        ca.drainCellWater(i, 0.0f);
        ca.flux[i] = 0.0f;
    }
    // Sets the cell to v in both water grids and its wet flags to whether v > wetAbove.
    void fill(int x, int y, float v, float wetAbove) const {
        const std::size_t i = at(x, y);
        ca.publishWater(i, v);
        ca.newWater[i] = v;
        const std::uint8_t isWet = v > wetAbove ? 1 : 0;
        ca.wet[i] = isWet;
        ca.publishWet(i, isWet);
    }
    // Pours w into the cell; what the float did not take goes to the reservoir.
    void pour(int x, int y, double w, float temperature) const {
        const float old = water(x, y);
        ca.mixTemperature(x, y, old, w, temperature);
        const float fresh = old + static_cast<float>(w);
        fill(x, y, fresh, Wet);
        ca.addToReservoir(w - (static_cast<double>(fresh) - static_cast<double>(old)));
    }
    // Ice water of a cell, taken out of the map (0 when it has none).
    double take(int x, int y) const {
        const auto it = ca.iceMap.find(ca.cellKey(x, y));
        if (it == ca.iceMap.end()) return 0.0;
        const double w = it->second;
        ca.iceMap.erase(it);
        return w;
    }
    void mark(int x, int y, std::uint8_t v) const { ca.markCell(at(x, y), v); }
};

void freeze(WaterCA& ca, const IceCells& c, int x, int y) {
    if (!c.usable(x, y) || !(c.water(x, y) >= Freezing)) return;
    ca.freezeDirt(x, y);
    const std::int32_t cell = ca.cellKey(x, y);
    double& frozen = ca.iceMap[cell];
    frozen += static_cast<double>(c.water(x, y));
    c.zero(x, y);
    c.mark(x, y, Map::CellIce);
    // A film of water on top freezes into it.
    if (c.usable(x, y - 1)) {
        const float above = c.water(x, y - 1);
        if (above > 0.0f && above < Deep) {
            frozen += static_cast<double>(above);
            c.zero(x, y - 1);
        }
    }
}

void settle(WaterCA& ca, const IceCells& c, int x, int y) {
    const auto it = ca.iceMap.find(ca.cellKey(x, y));
    if (it == ca.iceMap.end() || !c.inside(x, y + 1) || !c.active(x, y) || !c.active(x, y + 1)) return;
    if (!c.marked(x, y) || !c.mapOpen(x, y + 1)) return;
    double w = static_cast<double>(c.water(x, y + 1));
    if (!(w < Deep)) return;
    if (c.usable(x, y + 2)) {
        // The shallow water goes on down; what cannot freezes into the ice.
        c.pour(x, y + 2, w, ca.cellTemperature(x, y + 1));
        ca.moveDirt(x, y + 1, x, y + 2, 1.0);
        w = 0.0;
    }
    const double frozen = it->second + w;
    ca.iceMap.erase(it);
    c.zero(x, y + 1);
    ca.iceMap[ca.cellKey(x, y + 1)] = frozen;
    c.mark(x, y, Map::CellOpen);
    c.mark(x, y + 1, Map::CellIce);
}

void rise(WaterCA& ca, const IceCells& c, int x, int y) {
    if (!c.marked(x, y) || !ca.iceMap.count(ca.cellKey(x, y))) return;
    int t = y;
    while (t > 0 && c.marked(x, t - 1)) --t;
    if (t <= 0 || !c.open(x, t - 1) || !c.active(x, t - 1) || !c.active(x, y)) return;
    // The water above the stack takes the place of its bottom cell.
    const float w = c.water(x, t - 1);
    c.fill(x, y, w, 0.0f);
    ca.mixTemperature(x, y, 0.0f, static_cast<double>(w), ca.cellTemperature(x, t - 1));
    ca.moveDirt(x, t - 1, x, y, 1.0);
    ca.flux[c.at(x, y)] = 0.0f;
    c.zero(x, t - 1);
    for (int r = t; r <= y; ++r) {
        const double frozen = c.take(x, r);
        ca.iceMap[ca.cellKey(x, r - 1)] = frozen;
    }
    c.mark(x, y, Map::CellOpen);
    c.mark(x, t - 1, Map::CellIce);
}

void sink(WaterCA& ca, const IceCells& c, int x, int y) {
    if (!c.inside(x, y + 1) || !c.marked(x, y) || !ca.iceMap.count(ca.cellKey(x, y))) return;
    int t = y;
    while (t > 0 && c.marked(x, t - 1)) --t;
    if (t <= 0 || !c.usable(x, t - 1) || !c.usable(x, y + 1)) return;
    const float w = c.water(x, y + 1);
    if (!(w >= Deep)) return;
    // The water below the stack goes over it.
    c.pour(x, t - 1, static_cast<double>(w), ca.cellTemperature(x, y + 1));
    ca.moveDirt(x, y + 1, x, t - 1, 1.0);
    c.zero(x, y + 1);
    for (int r = y; r >= t; --r) {
        const double frozen = c.take(x, r);
        ca.iceMap[ca.cellKey(x, r + 1)] = frozen;
    }
    c.mark(x, t, Map::CellOpen);
    c.mark(x, y + 1, Map::CellIce);
}

void melt(WaterCA& ca, const IceCells& c, int x, int y) {
    const auto it = ca.iceMap.find(ca.cellKey(x, y));
    if (it == ca.iceMap.end() || !c.active(x, y) || !c.marked(x, y)) return;
    // Melt water enters at 0 degrees and is never capped.
    c.pour(x, y, it->second, 0.0f);
    c.mark(x, y, Map::CellOpen);
    ca.iceMap.erase(it);
}

template <class Apply>
void each(WaterCA& ca, const std::vector<std::int32_t>& orders, Apply&& apply) {
    const std::int64_t cells = static_cast<std::int64_t>(ca.gridWidth) * ca.gridHeight;
    for (const std::int32_t cell : orders)
        if (cell >= 0 && cell < cells) apply(cell % ca.gridWidth, cell / ca.gridWidth);
}

}  // namespace

void WaterCA::applyIceChanges() {
    const IceCells c{*this};
    each(*this, ice.freezeOrders, [&](int x, int y) { freeze(*this, c, x, y); });
    each(*this, ice.settleOrders, [&](int x, int y) { settle(*this, c, x, y); });
    each(*this, ice.riseOrders, [&](int x, int y) { rise(*this, c, x, y); });
    each(*this, ice.sinkOrders, [&](int x, int y) { sink(*this, c, x, y); });
    each(*this, ice.meltOrders, [&](int x, int y) { melt(*this, c, x, y); });
    ice.clearOrders();
}

void WaterCA::clearIce() {
    for (const auto& entry : iceMap) {
        if (entry.first < 0 || entry.first >= gridWidth * gridHeight) continue;
        const std::size_t i = cellIndexOfKey(entry.first);
        if (i >= solid.size() || mapSolidAt(i) != Map::CellIce) continue;
        markCell(i, Map::CellOpen);
    }
    iceMap.clear();
    ice.clearOrders();
}

void WaterCA::freezeDirt(int x, int y) {
    // Dirt sinks out of the freezing cell when the cell below can take it.
    if (!insideGrid(x, y + 1) || !chunkActive[static_cast<std::size_t>(chunkOf(x, y + 1))] ||
        solid[cellIndex(x, y + 1)] != Map::CellOpen)
        return;
    moveDirt(x, y, x, y + 1, 1.0);
}
