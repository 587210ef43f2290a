// The plain reference of the weather steps that touch the cell grids: drops in
// motion, displacement, sun evaporation, drop hits and falling water. One cell,
// one drop at a time; no dirt or temperature (the reference worlds hold none).
#include <cmath>

#include "WaterReference.h"

// Moves water between the cells, the drops, the sky and the reservoir. weather moves the drops and
// notes in hits where they strike; pourHits later pours those drops into the cells. A hit names
// its drop by index, so until then drops may be appended to the list but not removed, and a
// finished drop is only marked with a negative counter. pourHits finally drops the marked ones and
// rebuilds resting, the table through which falling finds the drop collecting at a cell. displace
// and falling visit only the cells in runs.
static const float WETL = 0.0001f;

// The yearly part swings by 13 around 7 and the daily part by 4, so the result stays between -10
// and 24. The peaks are at y = 0.375 and d = 0.625.
double Ref::airT() const {
    const double d = std::fmod(simTime / 120000.0, 1.0);
    const double y = yearTime / 1200000.0;
    return 13.0 * std::cos((y - 0.375) * 6.283185307179586) + 7.0 + 4.0 * std::cos((d - 0.625) * 6.283185307179586);
}

// The drop's water returns to the reservoir, while the drop itself stays in the list until
// pourHits sorts it out.
void Ref::leave(WaterDrop& d) {
    addRes(d.water);
    d.water = 0;
    d.counter = -1;
}

void Ref::weather() {
    // Rain comes first, so drops it adds are moved by the loop below in the same tick.
    sky->releaseRain(airT(), drops);
    sky->removeSpentClouds([&](double w) { addRes(w); });
    hits.clear();
    for (std::size_t k = 0; k < drops.size(); ++k) {
        WaterDrop& d = drops[k];
        // A splash flies without meeting anything and lives until its counter has run down.
        if (d.splash) {
            d.counter -= 1;
            d.x += d.vx;
            d.y += d.vy;
            d.vy += 0.12;
            continue;
        }
        if (d.resting) {
            d.counter += 1;
            int cx = (int)std::floor(d.x), cy = (int)std::floor(d.y);
            bool covered = cx >= 0 && cy >= 0 && cx < W && cy < H && mapSolid[I(cx, cy)] != 0;
            // A collecting drop lets go after 200 ticks, or at once when its cell has become
            // solid, and moves from the next tick on.
            if (d.counter > 200 || covered) { d.resting = 0; d.counter = 0; }
            continue;
        }
        if (d.snowflake) { flakeSeen = true; continue; }
        if (d.falling) d.vy = std::min(4.0, d.vy + 0.15);
        // Enough steps that a falling drop enters at most one new row and column in each: vx 0.4
        // and vy 3.5 make 4 steps.
        int steps = std::max(1, (int)std::ceil(std::max(std::fabs(d.vx), d.vy)));
        int cx = (int)std::floor(d.x), cy = (int)std::floor(d.y);
        if (cx < 0 || cx >= W || cy >= H) { leave(d); continue; }
        // A drop caught inside solid rises one cell per tick until it is out.
        if (cy >= 0 && mapSolid[I(cx, cy)] != 0) { d.y -= 1; continue; }
        // Falling water passes through cells less than half full; other drops stop at the first
        // wet cell.
        float thr = d.falling ? 0.5f : 0.0001f;
        int lx = cx, ly = cy;
        bool stopped = false;
        for (int j = 1; j <= steps; ++j) {
            int sx = (int)std::floor(d.x + d.vx * j / steps), sy = (int)std::floor(d.y + d.vy * j / steps);
            if (sx < 0 || sx >= W || sy >= H) { leave(d); stopped = true; break; }
            if (sx == lx && sy == ly) continue;
            bool open = sy < 0 || mapSolid[I(sx, sy)] == 0;
            float w = sy < 0 ? 0.0f : water[I(sx, sy)];
            if (open && w < thr) { lx = sx; ly = sy; continue; }
            // If the drop stops right above a partly filled cell, that cell is noted too. A drop
            // in row 9 over 0.6 in row 10 can first add 0.4 there, and the rest goes into row 9.
            int second = (open && sx == lx && sy == ly + 1 && w < 1.0f) ? sy : -1;
            if (ly < 0 || mapSolid[I(lx, ly)] == 0) {
                hits.push_back({(int)k, lx, ly, second});
                wakeChunkAt(lx, ly);
                if (second >= 0) wakeChunkAt(lx, second);
            }
            d.x = lx + 0.5;
            d.y = ly + 0.5;
            stopped = true;
            break;
        }
        if (!stopped) { d.x += d.vx; d.y += d.vy; }
    }
}

// The flux on both sides of the cell must go with its water. Raising cFlow records in the chunk
// that this much has moved.
void Ref::emptied(int x, int y, float w) {
    std::size_t i = I(x, y);
    water[i] = 0; newWater[i] = 0; wet[i] = 0; mapWet[i] = 0;
    if (x > 0) flux[i - 1] = 0;
    flux[i] = 0;
    int c = chunk(x, y);
    if (cFlow[c] < w) cFlow[c] = w;
}

void Ref::toDrop(int x, int y) {
    WaterDrop d;
    d.x = x + 0.5; d.y = y + 0.5; d.vx = 0; d.vy = 0.5; d.water = water[I(x, y)];
    drops.push_back(d);
    emptied(x, y, water[I(x, y)]);
}

void Ref::displace() {
    // Open means open in solid here, and the chunk must be active.
    auto target = [&](int x, int y) { return x >= 0 && y >= 0 && x < W && y < H && cActive[chunk(x, y)] && solid[I(x, y)] == 0; };
    for (int cy = 0; cy < CR; ++cy)
        for (auto [x0, x1] : runs[cy])
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y)
                for (int x = x0; x < x1; ++x) {
                    std::size_t i = I(x, y);
                    if (solid[i] == 0 || !(water[i] > 0)) continue;
                    std::vector<TP> t;
                    const int nx[4] = {x, x - 1, x + 1, x}, ny[4] = {y - 1, y, y, y + 1};
                    for (int k = 0; k < 4; ++k) if (target(nx[k], ny[k])) t.push_back({nx[k], ny[k]});
                    // If no direct neighbour can take the water, square rings of growing radius
                    // are searched, and the first ring with a place supplies up to four. With none
                    // within 12 cells the water becomes a drop.
                    for (int r = 2; r <= 12 && t.empty(); ++r)
                        for (int yy = y - r; yy <= y + r; ++yy)
                            for (int xx = x - r; xx <= x + r; ++xx)
                                if (t.size() < 4 && std::max(std::abs(xx - x), std::abs(yy - y)) == r && target(xx, yy))
                                    t.push_back({xx, yy});
                    float w = water[i];
                    if (t.empty()) { toDrop(x, y); continue; }
                    int n = (int)t.size();
                    float share = (float)((double)w / n), rest = w;
                    double given = 0;
                    for (int k = 0; k < n; ++k) {
                        // The last target takes what is left instead of a share, so the parts add
                        // up to w even when, as with three targets, the share is rounded.
                        float a = k < n - 1 ? share : rest;
                        rest -= a;
                        std::size_t j = I(t[k].x, t[k].y);
                        float old = water[j];
                        water[j] = old + a; newWater[j] = water[j];
                        // Adding to a float cell rounds, so the gain is measured afterwards. What
                        // is lost or won that way ends up in residue.
                        given += (double)water[j] - (double)old;
                        int c = chunk(x, y), nc = chunk(t[k].x, t[k].y);
                        if (cFlow[c] < std::fabs(a)) cFlow[c] = std::fabs(a);
                        if (nc != c) {
                            if (cFlow[nc] < std::fabs(a)) cFlow[nc] = std::fabs(a);
                            int side, back;  // top 0, bottom 1, left 2, right 3
                            // Ring targets can lie in a diagonal chunk. The row decides first, so
                            // such a move is booked on the top or bottom side, positive for the
                            // giver and negative for the receiver.
                            if (nc / CC < c / CC) { side = 0; back = 1; }
                            else if (nc / CC > c / CC) { side = 1; back = 0; }
                            else if (nc < c) { side = 2; back = 3; }
                            else { side = 3; back = 2; }
                            cDrift[c * 4 + side] += a;
                            cDrift[nc * 4 + back] -= a;
                        }
                        if (water[j] > WETL) { wet[j] = 1; mapWet[j] = 1; }
                    }
                    water[i] = 0; newWater[i] = 0; wet[i] = 0; mapWet[i] = 0;
                    residue += (double)w - given;
                }
}

void Ref::sun() {
    const double d = std::fmod(simTime / 120000.0, 1.0);
    const double light = (d > 0.25 && d < 0.75) ? std::sin((d - 0.25) * 6.283185307179586) : 0.0;
    const double season = 1.0 + 0.6 * std::cos((yearTime / 1200000.0 - 0.375) * 6.283185307179586);
    const float amount = (float)(season * (double)heat * 3.141592653589793 * light);
    for (auto t : sunTiles)
        for (int x = 8 * t.x; x < std::min(8 * t.x + 8, W); ++x)
            for (int y = 8 * t.y; y < std::min(8 * t.y + 72, H); ++y) {
                std::size_t i = I(x, y);
                if (!cActive[chunk(x, y)]) {
                    if (mapSolid[i]) break;
                    continue;
                }
                if (solid[i]) break;
                if (water[i] < WETL) continue;
                float old = water[i];
                float nv = old - std::min(amount, old);
                water[i] = nv; newWater[i] = nv;
                if (nv <= WETL) { wet[i] = 0; mapWet[i] = 0; }
                // The sky receives the cell's actual change after rounding, not the amount asked
                // for.
                sky->addVapour(x / 8, (double)old - (double)nv);
                break;
            }
}

void Ref::pourHits() {
    for (const Hit& h : hits) {
        if (h.x < 0 || h.y < 0 || h.x >= W || h.y >= H) continue;
        if (solid[I(h.x, h.y)] != 0 || !cActive[chunk(h.x, h.y)]) continue;
        WaterDrop& d0 = drops[h.drop];
        double w0 = d0.water;
        bool snowflake = d0.snowflake;
        int last = h.y;
        // The lower cell is filled before the one the drop stopped in, so water does not hang
        // above a gap.
        int rows[2] = {h.second, h.y};
        for (int r : rows) {
            WaterDrop& d = drops[h.drop];
            if (r < 0 || !(d.water > 1e-6) || r >= H) continue;
            std::size_t i = I(h.x, r);
            if (solid[i] != 0 || !cActive[chunk(h.x, r)]) continue;
            float old = water[i];
            // A cell is filled up to 1 at most. If it already holds more, add is negative and the
            // cell is skipped.
            float add = std::min((float)d.water, 1.0f - old);
            if (!(add > 0)) continue;
            water[i] = old + add; newWater[i] = water[i];
            if (water[i] > WETL) { wet[i] = 1; mapWet[i] = 1; }
            d.water -= (double)water[i] - (double)old;
            last = r;
        }
        (void)w0;
        (void)last;
        WaterDrop& d = drops[h.drop];
        // A remainder too small to pour goes to the reservoir and the drop is marked. Otherwise it
        // waits in the row above and comes down again slowly.
        if (d.water <= 1e-6) {
            addRes(d.water);
            d.water = 0;
            d.counter = -1;
        } else {
            d.y = h.y - 0.5;
            d.vy = 0.5;
        }
        if (snowflake) continue;
        // Gives 0 to 3 splashes. The draws per splash must keep this order, speed across, speed
        // up, then lifetime, because the comparison needs the same random sequence.
        int m = (int)(4.0 * sky->uniform());
        for (int s = 0; s < m; ++s) {
            WaterDrop p;
            p.vx = (sky->uniform() - 0.5) * 0.9;
            p.vy = -0.4 - 0.6 * sky->uniform();
            p.counter = (int)(8.0 * sky->uniform()) + 6;
            p.x = h.x + 0.5; p.y = h.y + 0.5;
            p.splash = 1;
            drops.push_back(p);
        }
    }
    std::vector<WaterDrop> kept;
    // From here the indices in hits no longer hold, and those in resting are made anew from the
    // kept list.
    for (const WaterDrop& d : drops)
        if (d.splash ? d.counter > 0 : d.counter >= 0) kept.push_back(d);
    drops = kept;
    resting.clear();
    for (std::size_t k = 0; k < drops.size(); ++k)
        if (drops[k].resting) resting[(int)std::floor(drops[k].y) * W + (int)std::floor(drops[k].x)] = (int)k;
}

void Ref::falling() {
    for (int cy = 0; cy < CR; ++cy)
        for (auto [x0, x1] : runs[cy])
            for (int y = 16 * cy; y < std::min(16 * cy + 16, H); ++y) {
                // Water falls only if two rows beneath it exist, are open and are dry. Rows run
                // from top to bottom, so a cell resting on water that falls in this tick has to
                // wait for a later one.
                if (y + 2 >= H) continue;
                for (int x = x0; x < x1; ++x) {
                    std::size_t i = I(x, y);
                    float w = water[i];
                    if (!(w > 0) || solid[i]) continue;
                    if (mapSolid[I(x, y + 1)] || mapSolid[I(x, y + 2)]) continue;
                    if (!(water[I(x, y + 1)] < WETL) || !(water[I(x, y + 2)] < WETL)) continue;
                    int key = y * W + x;
                    int have = -1;
                    auto it = resting.find(key);
                    if (it != resting.end()) {
                        // An entry may point to a drop that has since let go; it is erased so that
                        // a new collector can take its place.
                        if (it->second < (int)drops.size() && drops[it->second].resting) have = it->second;
                        else resting.erase(it);
                    }
                    if (have < 0 && w >= 0.05f) {
                        WaterDrop d;
                        float fl = x > 0 ? flux[i - 1] : 0.0f;
                        // The speed comes from the flux on both sides. Dividing by at least 0.5
                        // keeps thin water from shooting off: fluxes of 0.2 and 0.2 with 0.5 water
                        // give 0.2.
                        double vx = ((double)fl + (double)flux[i]) * 0.25 / std::max(0.5, (double)w);
                        d.x = x + 0.5; d.y = y + 0.5;
                        d.vx = vx < -0.4 ? -0.4 : vx > 0.4 ? 0.4 : vx;
                        d.vy = 1.0; d.water = w; d.falling = 1; d.originY = y;
                        drops.push_back(d);
                    } else {
                        if (have < 0) {
                            bool lr = x + 1 < W && mapSolid[I(x + 1, y + 1)];
                            bool ll = x > 0 && mapSolid[I(x - 1, y + 1)];
                            // The new collector hangs nearer to the side where the cell diagonally
                            // below is solid, and in the middle if both or neither are.
                            double off = (lr && !ll) ? 0.75 : (ll && !lr) ? 0.25 : 0.5;
                            WaterDrop d;
                            d.x = x + off; d.y = y + 0.5;
                            // A resting drop does not move, so this speed takes effect only once
                            // it lets go.
                            d.vy = (0.85 + 0.3 * sky->uniform()) * 3.5;
                            d.resting = 1;
                            have = (int)drops.size();
                            drops.push_back(d);
                            resting[key] = have;
                        }
                        WaterDrop& d = drops[have];
                        d.water += w;
                        // Small amounts gather until 0.05 is reached: with 0.02 arriving each
                        // time, the third one releases the drop.
                        if (d.water >= 0.05) {
                            d.resting = 0; d.counter = 0;
                            d.x = x + 0.2 + 0.6 * sky->uniform();
                            resting.erase(key);
                        }
                    }
                    // This comes last because the flux is read above. It also clears the flux that
                    // the next cell to the right would read as its left one.
                    emptied(x, y, w);
                }
            }
}
