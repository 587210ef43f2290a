// The plain reference of the soil water: its tables from the tile masks, the
// chunks woken for soaking, and the soil tick's soaking, evaporation, spreading
// and draining, one tile and one cell at a time. Water only: the reference
// worlds hold no dirt.
#include <cmath>
#include <map>
#include <utility>

#include "WaterReference.h"

// Lets earth tiles take up and give off water, with soilWater holding one amount per map tile.
// buildSoil must run first: it lists the earth tiles and the open cells that touch them, and both
// other methods walk those lists. soilWake wakes chunks where a tile could soak, since soilTick
// takes water from active chunks only. soilTick then works in three passes over the tiles:
// exchange with cells and air, spreading between tiles, and draining into drops. Random draws come
// from sky, so tile order and draw order are part of the result.
static const float WETL = 0.0001f;

// Each listed tile owns the range first to end of soilCells, filled without gaps while that tile
// is visited. soilIndex leads from a map tile to its place in soilTiles, or is -1 where there is
// no earth.
void Ref::buildSoil(const std::vector<std::uint64_t>& masks, const std::vector<std::uint8_t>& earth) {
    soilTiles.clear();
    soilCells.clear();
    soilIndex.assign(masks.size(), -1);
    // Beyond the map counts as full, so a tile on the border can still be an inner one.
    auto full = [&](int x, int y) {
        return x < 0 || y < 0 || x >= tilesWide || y >= tilesHigh || masks[(std::size_t)y * tilesWide + x] == ~0ull;
    };
    // The caller must have checked the range. Cell (10, 3) is in tile 1, bit 3 * 8 + 2 = 26.
    auto covered = [&](int x, int y) {
        return (masks[(std::size_t)(y / 8) * tilesWide + x / 8] >> ((y % 8) * 8 + x % 8)) & 1u;
    };
    // The kind tells where the open cell lies: 0 on top of the earth, 1 beside it, 2 beneath it.
    const int dx[4] = {0, -1, 1, 0}, dy[4] = {-1, 0, 0, 1}, kinds[4] = {0, 1, 1, 2};
    for (int ty = 0; ty < tilesHigh; ++ty)
        for (int tx = 0; tx < tilesWide; ++tx) {
            const std::size_t p = (std::size_t)ty * tilesWide + tx;
            const std::uint64_t m = masks[p];
            if (m == 0 || !earth[p]) continue;
            SoilT t{tx, ty, (int)soilCells.size(), 0};
            // An inner tile has no open face, so its range stays empty, but it is still listed
            // because it takes part in spreading.
            const bool inner = m == ~0ull && full(tx, ty - 1) && full(tx - 1, ty) && full(tx + 1, ty) && full(tx, ty + 1);
            std::map<std::pair<int, int>, std::size_t> listed;
            for (int b = 0; b < 64 && !inner; ++b) {
                if (!((m >> b) & 1u)) continue;
                for (int d = 0; d < 4; ++d) {
                    const int x = 8 * tx + b % 8 + dx[d], y = 8 * ty + b / 8 + dy[d];
                    if (x < 0 || y < 0 || x >= W || y >= H || x >= 8 * tilesWide || y >= 8 * tilesHigh) continue;
                    if (covered(x, y)) continue;
                    auto it = listed.find({x, y});
                    if (it != listed.end()) {
                        // A cell touching several solid cells is listed once. Lying on top wins
                        // over the other kinds; otherwise the first kind found stays.
                        if (kinds[d] == 0) soilCells[it->second].kind = 0;
                        continue;
                    }
                    listed[{x, y}] = soilCells.size();
                    soilCells.push_back({x, y, kinds[d]});
                }
            }
            t.end = (int)soilCells.size();
            soilIndex[p] = (int)soilTiles.size();
            soilTiles.push_back(t);
        }
}

void Ref::soilWake() {
    for (const SoilT& t : soilTiles) {
        const double s = soilWater[(std::size_t)t.ty * tilesWide + t.tx];
        if (s >= 3.99) continue;
        for (int k = t.first; k < t.end; ++k) {
            const SoilC& c = soilCells[k];
            const std::size_t i = I(c.x, c.y);
            // Water on top can soak in until 3.99, water beside or beneath only while the tile is
            // below 2.5.
            if (mapSolid[i] == 0 && water[i] >= WETL && (c.kind == 0 || s < 2.5)) wakeIfAsleep(c.x, c.y);
        }
    }
}

void Ref::soilTick() {
    const double d = std::fmod(simTime / 120000.0, 1.0);
    // Light is zero for half of each cycle and peaks at 1 when d is 0.5. Season swings between 0.4
    // and 1.6.
    const double light = (d > 0.25 && d < 0.75) ? std::sin((d - 0.25) * 6.283185307179586) : 0.0;
    const double season = 1.0 + 0.6 * std::cos((yearTime / 1200000.0 - 0.375) * 6.283185307179586);
    const double evap = light * 3.141592653589793 * season * 0.0002;

    for (const SoilT& t : soilTiles) {
        double& s = soilWater[(std::size_t)t.ty * tilesWide + t.tx];
        bool dry = false;
        for (int k = t.first; k < t.end; ++k) {
            const SoilC& c = soilCells[k];
            const std::size_t i = I(c.x, c.y);
            const float w = water[i];
            // s grows inside this loop, so a later cell meets the tile as the earlier ones left
            // it.
            const bool tries = c.kind == 0 ? w >= WETL : s < 2.5;
            if (tries && s < 3.99 && w >= WETL && cActive[chunk(c.x, c.y)] && solid[i] == 0) {
                const double rate = c.kind == 2 ? 0.0025 : 0.005;
                const double room = (c.kind == 0 ? 4.0 : 2.5) - s;
                // The limit 2.5 also caps a single step: at s = 2.498 a side cell gives 0.002, not
                // 0.005. The soil is then credited with the rounded change of the float cell, so
                // no water appears or vanishes.
                const float nv = w - std::min((float)std::min(rate, room), w);
                water[i] = nv;
                newWater[i] = nv;
                if (nv <= WETL) { wet[i] = 0; mapWet[i] = 0; }
                s += (double)w - (double)nv;
            }
            // w is the level before soaking, so a cell emptied just now does not yet count as dry.
            if (c.kind == 0 && w < WETL && mapSolid[i] == 0) dry = true;
        }
        if (dry && s > 0) {
            const double e = std::min(evap, s);
            s -= e;
            // Vapour gathers per tile column and goes to the sky in portions of at least 0.25.
            vapour[t.tx] += e;
            if (vapour[t.tx] >= 0.25) { sky->addVapour(t.tx, vapour[t.tx]); vapour[t.tx] = 0; }
        }
    }

    // Flows are summed here and applied together afterwards, so each tile is judged by its water
    // before any spreading.
    std::vector<double> delta(soilTiles.size(), 0.0);
    for (std::size_t k = 0; k < soilTiles.size(); ++k) {
        const SoilT& t = soilTiles[k];
        const double s = soilWater[(std::size_t)t.ty * tilesWide + t.tx];
        if (!(s > 0)) continue;
        double out = 0;
        auto to = [&](int x, int y, double& sn) {
            if (x < 0 || y < 0 || x >= tilesWide || y >= tilesHigh) return -1;
            sn = soilWater[(std::size_t)y * tilesWide + x];
            return soilIndex[(std::size_t)y * tilesWide + x];
        };
        auto give = [&](int j, double f) { if (f > 0) { delta[j] += f; out += f; } };
        const int nx[4] = {t.tx, t.tx - 1, t.tx + 1, t.tx}, ny[4] = {t.ty - 1, t.ty, t.ty, t.ty + 1};
        double sn = 0;
        for (int n = 0; n < 4; ++n) {
            const int j = to(nx[n], ny[n], sn);
            // With s = 3 and a neighbour at 1, that neighbour gets 2 * 0.002 * 0.5 = 0.002.
            if (j >= 0 && sn >= 0 && sn < s) give(j, (s - sn) * 0.002 * 0.5);
        }
        if (s > 2.51) {
            const double excess = s - 2.5;
            int j = to(t.tx, t.ty + 1, sn);
            // Downward flow needs no drier tile below, only room up to 4. At s = 3.5 the excess of
            // 1 sends 0.02 down.
            if (j >= 0 && sn >= 0 && sn < 4.0) give(j, std::min(excess * 0.002 * 10, 4.0 - sn));
            for (int n = 1; n <= 2; ++n) {
                j = to(nx[n], ny[n], sn);
                if (j >= 0 && sn >= 0 && sn < s) give(j, std::min((s - sn) * 0.5, excess) * 0.005);
            }
        }
        delta[k] -= out;
    }
    for (std::size_t k = 0; k < soilTiles.size(); ++k)
        if (delta[k] != 0) soilWater[(std::size_t)soilTiles[k].ty * tilesWide + soilTiles[k].tx] += delta[k];

    for (const SoilT& t : soilTiles) {
        double& s = soilWater[(std::size_t)t.ty * tilesWide + t.tx];
        if (!(s > 2.51)) continue;
        const double r = (s - 2.5) * 0.0005 * 10.0 / 0.05;
        // This number is drawn before outlets are looked for; moving it would shift all later
        // draws. At s = 3, r is 0.05, so about one tick in twenty yields a drop.
        const double u = sky->uniform();
        int count = (int)std::trunc(r) + (r - std::trunc(r) > u ? 1 : 0);
        if (count > 64) count = 64;
        std::vector<int> outlets;
        for (int k = t.first; k < t.end; ++k) {
            const SoilC& c = soilCells[k];
            if (c.kind != 0 && mapSolid[I(c.x, c.y)] == 0 && water[I(c.x, c.y)] < 0.1f) outlets.push_back(k);
        }
        const int m = (int)outlets.size();
        if (count <= 0 || m == 0) continue;
        // Each drop lowers s, so the limit is tested again. At s = 2.53 one drop takes 0.03 and
        // the tile stops at 2.5.
        for (int n = 0; n < count && s > 2.51; ++n) {
            const int rank = std::min((int)(sky->uniform() * m), m - 1);
            const SoilC& c = soilCells[outlets[rank]];
            const double u1 = sky->uniform(), u2 = sky->uniform();
            WaterDrop d;
            d.x = c.x + 0.2 + 0.6 * u1;
            d.y = c.y + 0.5;
            d.vy = (0.85 + 0.3 * u2) * 3.5;
            d.water = std::min(s - 2.5, 0.05);
            d.originY = -1e9;
            d.temperature = 7.0f;
            s -= d.water;
            drops.push_back(d);
        }
    }
}
