// Snow on the ground: every 10th tick it melts in warm air, is released as
// flakes where it lost its support or stands in water, slides off steep edges
// and is published; the melt water is poured into the cells later in the tick.
#include "climate/SnowCover.h"

#include <algorithm>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "kestle/Relaxed.h"

// There is no bounds check here; callers keep x and y inside the grid.
bool SnowGround::solidAt(std::int32_t x, std::int32_t y) const {
    return kestle::relaxedLoad(mapSolid[index(x, y)]) != 0;
}

// Gives 0 at or below freezing and no more than the entry holds. Full daylight (d = 1) doubles the
// rate: at 5 degrees it melts about 0.000167 per call.
double SnowCover::melt(double t, double d, double w) {
    if (!(t > 0.0)) return 0.0;
    return std::min(w, t * 1.6666666666666667e-06 * (1.0 + d) * 10.0);
}

double SnowCover::total(const Cover& cover) {
    double sum = 0.0;
    for (const auto& entry : cover) sum += entry.second;
    return sum;
}

void SnowCover::viewItems(const Cover& cover, std::int32_t width, std::vector<SnowViewItem>& out) {
    out.clear();
    out.reserve(cover.size());
    for (const auto& [cell, w] : cover) {
        SnowViewItem item;
        item.x = cell % width;
        item.y = cell / width;
        item.height = static_cast<float>(4.0 * w);
        out.push_back(item);
    }
}

// Finds where snow leaving row y would come to rest in column nx. Heights are row numbers, so
// smaller is higher. False means the neighbour's ground blocks the way; otherwise row is the stop
// row, and landing stays -1 when the snow has no ground to lie on there.
bool SnowCover::besideSurface(const Cover& cover, const SnowGround& g, std::int32_t nx, std::int32_t y, double top,
                              double& surface, std::int32_t& landing, std::int32_t& row) const {
    auto snowOf = [&](std::int32_t x, std::int32_t r) {
        const auto it = cover.find(g.key(x, r));
        return it == cover.end() ? 0.0 : it->second;
    };
    landing = -1;
    std::int32_t r = y;
    if (!g.solidAt(nx, y)) {
        // Down the open neighbour column, at most four cells.
        for (int steps = 0; steps < 4; ++steps) {
            // Stops on the bottom row, on ground or at standing water. After four open cells it
            // stops in mid-air, which leaves landing at -1.
            if (r + 1 >= g.height || g.solidAt(nx, r + 1) || g.waterAt(nx, r) >= StandingWater) break;
            ++r;
        }
    } else {
        if (y == 0) return false;
        // Up through the neighbour's ground: it may reach the snow's surface.
        while (g.solidAt(nx, r)) {
            // Ground that reaches the snow's top, or the top of the grid, leaves nowhere to slide.
            if (static_cast<double>(r) <= top || r == 0) return false;
            --r;
        }
    }
    // The stop row: a landing cell when it lies on ground and is not under water.
    row = r;
    if (r + 1 < g.height && g.solidAt(nx, r + 1) && g.waterAt(nx, r) < StandingWater) {
        landing = g.key(nx, r);
        // Snow already lying there raises the surface: row 20 with 0.5 of water has its surface at
        // 18.
        surface = static_cast<double>(r) - 4.0 * snowOf(nx, r);
    } else {
        surface = static_cast<double>(r) + 1.0;
    }
    return true;
}

// Only records the slides and leaves cover as it is, so the surfaces are measured against the same
// state whatever the order of the entries. slideSnow carries them out.
void SnowCover::collectSlides(const Cover& cover, const SnowGround& g) {
    slides.clear();
    for (const auto& [cell, w] : cover) {
        if (!(4.0 * w > SlideHeight)) continue;
        const std::int32_t x = cell % g.width, y = cell / g.width;
        const double top = static_cast<double>(y) - 4.0 * w;  // smaller is higher
        double cur = w;
        for (const std::int32_t nx : {x - 1, x + 1}) {
            if (nx < 0 || nx >= g.width) continue;
            double surface = 0.0;
            std::int32_t landing = -1, row = 0;
            if (!besideSurface(cover, g, nx, y, top, surface, landing, row)) continue;
            const double drop = surface - top - SlideHeight;
            if (!(drop > 0.0)) continue;
            // A drop of 4 moves 0.25 of water, one cell of height, unless that is more than half
            // of what is left. cur makes the right side share what the left side has not taken,
            // while top stays at the starting height.
            const double amount = std::min(0.0625 * drop, 0.5 * cur);
            cur -= amount;
            slides.push_back({cell, landing, amount, nx, row});
        }
    }
}

// --- the automaton's snow operations ---

void WaterCA::updateSnow() {
    // Cleared before the 10th-tick test, so that no order from an earlier tick is left for
    // pourSnowMelt.
    snow.meltOrders.clear();
    if (!tenthTick) return;
    if (!snowCover.empty()) {
        const double t = airTemperature();
        const double d = climate::daylight(climate::dayFraction(simulationTime));
        bool changed = false;
        for (auto it = snowCover.begin(); it != snowCover.end();) {
            const std::int32_t cell = it->first;
            const int x = cell % gridWidth, y = cell / gridWidth;
            double& w = it->second;
            const std::size_t i = cellIndex(x, y);
            // Support is lost when the snow's own cell has turned solid, when it lies in the
            // bottom row or when the cell below is open.
            if (mapSolidAt(i) != 0 || y + 1 >= gridHeight || mapSolidAt(i + static_cast<std::size_t>(gridStride)) == 0) {
                // Nothing holds it up: all of it falls as flakes.
                spawnFlakes(x, y + 0.5, w);
                // w refers into this entry, so the flakes must be spawned before the erase.
                it = snowCover.erase(it);
                changed = true;
                continue;
            }
            const double melt = SnowCover::melt(t, d, w);
            if (!(melt > 0.0)) {
                ++it;
                continue;
            }
            if (water[i] < SnowCover::StandingWater) {
                // Just an order: the entry keeps its water until pourSnowMelt moves it, so changed
                // is not set here. That pass skips inactive chunks, hence the wake call.
                snow.meltOrders.push_back({cell, melt});
                wakeChunkAt(x, y);
                ++it;
                continue;
            }
            // Standing in water: released from its top as flakes.
            const double amount = std::max(std::min(0.001 * w, w), melt);
            // The height comes from w before the subtraction and is held inside the top row: 0.5
            // of water in row 10 releases at 8.5.
            spawnFlakes(x, std::max(0.5, y + 0.5 - 4.0 * w), amount);
            w -= amount;
            changed = true;
            if (w <= SnowCover::Spent) {
                // The remnant goes to the reservoir instead of vanishing with the entry, which
                // keeps the water total.
                addToReservoir(w);
                it = snowCover.erase(it);
                continue;
            }
            ++it;
        }
        if (changed) markSnowChanged();
        // Runs after the melt loop, so entries that lost their support are already gone when
        // slides are collected.
        slideSnow();
    }

    std::vector<SnowViewItem> items;
    {
        std::lock_guard<std::mutex> view(snowViewMutex);
        if (!snowViewDirty) return;
        snowViewDirty = false;
    }
    // Built outside the lock; only the swap keeps the renderer waiting.
    SnowCover::viewItems(snowCover, gridWidth, items);
    // The lock is released before items is destroyed, so the old list is freed without holding up
    // the renderer. The revision changes under the same lock as the list.
    std::lock_guard<std::mutex> view(snowViewMutex);
    snowView.swap(items);
    ++snowViewRevision;
}

void WaterCA::slideSnow() {
    snow.collectSlides(snowCover, SnowGround{mapSolid, water.data(), gridWidth, gridHeight, gridStride});
    if (snow.slides.empty()) return;
    for (const SnowSlide& s : snow.slides) {
        const auto source = snowCover.find(s.source);
        double ws = source == snowCover.end() ? 0.0 : source->second;
        // The amounts were fixed before any slide was carried out, so each is limited to what the
        // source holds now.
        const double take = std::min(ws, s.amount);
        ws -= take;
        if (s.target >= 0)
            snowCover[s.target] += take;
        else
            spawnFlakes(s.column, s.row + 0.5, take);
        if (source == snowCover.end()) {
            addToReservoir(ws);
        } else if (ws <= 0.0) {
            addToReservoir(ws);
            snowCover.erase(source);
        } else {
            source->second = ws;
        }
    }
    snow.slides.clear();
    markSnowChanged();
}

void WaterCA::pourSnowMelt() {
    if (snow.meltOrders.empty()) return;
    // Widened so that the product of width and height cannot overflow 32 bits.
    const std::int64_t cells = static_cast<std::int64_t>(gridWidth) * gridHeight;
    bool changed = false;
    for (const SnowMeltOrder& order : snow.meltOrders) {
        if (order.cell < 0 || order.cell >= cells) continue;
        const auto it = snowCover.find(order.cell);
        const int x = order.cell % gridWidth, y = order.cell / gridWidth;
        const std::size_t i = cellIndex(x, y);
        // The entry may have slid away or been used up since the order was given. A skipped order
        // is dropped and its snow stays on the ground.
        if (it == snowCover.end() || solid[i] != 0 || !chunkActive[static_cast<std::size_t>(chunkOf(x, y))]) continue;
        // Two orders for one entry (air and sun) pour no more than it still holds.
        const double amount = std::min(order.amount, it->second);
        const float old = water[i];
        // A cell takes water up to 1.0: with 0.95 in it, an order of 0.1 pours 0.05 and the rest
        // stays snow. A cell already full gives no positive add and is skipped.
        const float add = std::min(1.0f - old, static_cast<float>(amount));
        if (!(add > 0.0f)) continue;
        const float fresh = old + add;
        pourCellWater(i, fresh);
        mixTemperature(x, y, old, static_cast<double>(add), 0.0f);
        // Subtracts the gain the float cell really shows, not the amount ordered, so rounding
        // neither makes nor loses water.
        it->second -= static_cast<double>(fresh) - static_cast<double>(old);
        if (it->second <= SnowCover::Spent) {
            addToReservoir(it->second);
            snowCover.erase(it);
        }
        changed = true;
    }
    snow.meltOrders.clear();
    if (changed) markSnowChanged();
}

double WaterCA::snowWater() const { return SnowCover::total(snowCover); }
