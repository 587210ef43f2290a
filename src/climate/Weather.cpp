// The weather step: clouds release rain and snow, spent clouds go, and every
// drop in the air moves; what reaches water or ground is recorded as a hit.
#include <algorithm>
#include <cmath>

#include "WaterCA.h"
#include "climate/Drops.h"
#include "climate/Rounding.h"

namespace {

constexpr double SpentWater = 1e-9;
constexpr float RainThreshold = water::WetLevel;
constexpr float FallingThreshold = 0.5f;
constexpr float FlakeWater = 0.5f;  // a flake stops at water this deep

}  // namespace

std::int64_t drops::cellCoord(double v) {
    constexpr double Far = 1099511627776.0;  // 2^40
    const double f = climate::floorOf(v);
    if (!(f >= -Far)) return -static_cast<std::int64_t>(Far);
    if (!(f <= Far)) return static_cast<std::int64_t>(Far);
    return static_cast<std::int64_t>(f);
}

void drops::spawnFlakes(std::vector<WaterDrop>& list, CloudSky& sky, std::int32_t x, double y, double amount) {
    const double whole = std::ceil(amount);
    const int n = whole >= 1.0 ? static_cast<int>(std::min(whole, static_cast<double>(MaxFlakes))) : 1;
    for (int i = 0; i < n; ++i) {
        const double vy = (0.8 + 0.4 * sky.uniform()) * 0.3;
        WaterDrop d = drops::makeDrop(static_cast<double>(x) + (i + 0.5) / n, y - 0.5 * i, 0.0, vy, amount / n);
        d.snowflake = 1;
        list.push_back(d);
    }
}

void CloudSky::releaseRain(double airT, std::vector<WaterDrop>& list) {
    const double w8 = 8.0 * wind(skyTick);
    const double t = (static_cast<double>(skyTick) / 2500.0) * TwoPi;
    const double n = static_cast<double>(N);
    const bool snow = airT <= 0.0;
    for (Cloud& c : clouds) {
        const double W = c.water;
        const double s97 = 97.0 * c.speed;
        const double rate = (1.0 + 0.8 * (0.6 * std::sin(s97 + t) + 0.4 * std::sin(2.3 * t + 1.7 * s97))) *
                            (0.0002 * W + std::max(0.0, (W - 250.0) * 0.01));
        const double size = snow ? std::max(0.1, 0.25 * rate) : 0.25;
        c.charge = std::min(6.5, c.charge + std::min(6.0, rate));
        const double spread = 0.8 * width(W);
        // A cloud that is large or got vapour rains by its charge; a small one
        // left alone gives all it holds at once. The charge cap bounds the count.
        double count = 1.0;
        const bool byCharge = W >= 0.5 || c.fed;
        if (byCharge) {
            c.fed = 0;
            count = std::trunc(c.charge / size);
        }
        for (int i = 0; i < count && c.water > SpentWater; ++i) {
            const double take = byCharge ? std::min(c.water, size) : c.water;
            const double u1 = uniform(), u2 = uniform(), u3 = uniform();
            double xc = std::fmod(2.0 * (u1 + u2 + u3 - 1.5) * spread + c.x, n);
            if (xc < 0.0) xc += n;
            const double y = 2.0 * uniform() + 8.0 * c.altitude - 1.0;
            double vy = (0.85 + 0.3 * uniform()) * 3.5;
            double vx = (0.8 + 0.4 * uniform()) * 8.0 * w8;
            if (snow) {
                vx = 0.0;
                vy = (0.8 + 0.4 * uniform()) * 0.3;
            }
            WaterDrop d = drops::makeDrop(8.0 * xc, y, vx, vy, take);
            d.snowflake = snow ? 1 : 0;
            list.push_back(d);
            c.water -= take;
            c.charge = std::max(0.0, c.charge - take);
        }
    }
}

void WaterCA::spawnFlakes(int x, double y, double amount) { drops::spawnFlakes(drops, sky, x, y, amount); }

double WaterCA::dropWater() const {
    double total = 0.0;
    for (const WaterDrop& d : drops) total += d.water;
    return total;
}

void WaterCA::dropLeavesMap(WaterDrop& d) {
    addToReservoir(d.water);
    for (int k = 0; k < DirtKinds; ++k) {
        dirtLedger.out[k] += d.dirt.amount[k];
        d.dirt.amount[k] = 0.0;
    }
    d.water = 0.0;
    d.counter = -1;
}

void WaterCA::markSnowChanged() {
    std::lock_guard<std::mutex> view(snowViewMutex);
    snowViewDirty = true;
}

namespace {

// The sweep of a rain drop or falling water along its path. It reads the grids
// and changes the drop alone; leaving the map and hits go to the sink, done at
// once or later in drop order.
template <class Sink>
[[gnu::always_inline]] inline void sweepDrop(const WaterCA& ca, WaterDrop& d, std::int32_t k, Sink& sink) {
    if (d.falling) d.vy = std::min(4.0, d.vy + 0.15);
    const std::int64_t cx = drops::cellCoord(d.x), cy = drops::cellCoord(d.y);
    // Beyond the grid (only a loaded drop can be): it has left the map.
    if (cx < 0 || cx >= ca.gridWidth || cy >= ca.gridHeight) {
        sink.leaves(k);
        return;
    }
    // A sweep longer than the map is wide and high has crossed it (only a loaded
    // drop is that fast): its steps stay bounded by the map's size.
    const double reach = climate::ceilOf(std::max(std::fabs(d.vx), d.vy));
    const double steps = reach >= 1.0 ? std::min(reach, static_cast<double>(ca.gridWidth + ca.gridHeight)) : 1.0;
    if (cy >= 0 && ca.mapSolidAt(ca.cellIndex(static_cast<int>(cx), static_cast<int>(cy))) != 0) {
        d.y -= 1.0;  // buried by a new tile: up and out, a cell per tick
        return;
    }

    const float threshold = d.falling ? FallingThreshold : RainThreshold;
    // Held in locals: the sweep reads the grids many times over.
    const double x = d.x, y = d.y, vx = d.vx, vy = d.vy;
    const std::int64_t width = ca.gridWidth, height = ca.gridHeight, stride = ca.gridStride;
    const std::uint8_t* const cover = ca.mapSolid;
    const float* const cells = ca.water.data();
    std::int64_t lx = cx, ly = cy;  // the last open cell
    for (double j = 1.0; j <= steps; j += 1.0) {
        const std::int64_t sx = drops::cellCoord(x + vx * j / steps);
        const std::int64_t sy = drops::cellCoord(y + vy * j / steps);
        if (sx < 0 || sx >= width || sy >= height) {
            sink.leaves(k);
            return;
        }
        if (sx == lx && sy == ly) continue;
        // Rows above the map are open air.
        const std::size_t i = sy >= 0 ? static_cast<std::size_t>(sy * stride + sx) : 0;
        const bool open = sy < 0 || kestle::relaxedLoad(cover[i]) == 0;
        const float w = sy < 0 ? 0.0f : cells[i];
        if (open && w < threshold) {
            lx = sx;
            ly = sy;
            continue;
        }
        const std::int32_t second = open && sx == lx && sy == ly + 1 && w < 1.0f ? static_cast<std::int32_t>(sy) : -1;
        // Far above the map any row is as good as -1: such a hit is skipped.
        const int hx = static_cast<int>(lx), hy = ly < 0 ? -1 : static_cast<int>(ly);
        if (hy < 0 || ca.mapSolidAt(ca.cellIndex(hx, hy)) == 0) sink.hit(k, hx, hy, second);
        d.x = static_cast<double>(lx) + 0.5;
        d.y = static_cast<double>(ly) + 0.5;
        return;
    }
    d.x += d.vx;
    d.y += d.vy;
}

// A splash or a resting drop: its tick changes the drop alone.
[[gnu::always_inline]] inline void quietDrop(const WaterCA& ca, WaterDrop& d) {
    if (d.splash) {
        d.counter -= 1;
        d.x += d.vx;
        d.y += d.vy;
        d.vy += 0.12;
        return;
    }
    d.counter += 1;
    const std::int64_t cx = drops::cellCoord(d.x), cy = drops::cellCoord(d.y);
    const bool covered = cx >= 0 && cy >= 0 && cx < ca.gridWidth && cy < ca.gridHeight &&
                         ca.mapSolidAt(ca.cellIndex(static_cast<int>(cx), static_cast<int>(cy))) != 0;
    if (d.counter > 200 || covered) {
        d.resting = 0;
        d.counter = 0;
    }
}

// Drops lie all over the map: ask early for the rows a later one sweeps.
[[gnu::always_inline]] inline void prefetchSweep(const WaterCA& ca, const WaterDrop& a) {
    if (a.x >= 0.0 && a.x < ca.gridWidth && a.y >= 0.0 && a.y + 4.0 < ca.gridHeight) {
        const std::size_t i = ca.cellIndex(static_cast<int>(a.x), static_cast<int>(a.y));
        const std::size_t w = static_cast<std::size_t>(ca.gridStride);
        for (std::size_t r = 0; r <= 4; ++r) {
            __builtin_prefetch(&ca.water[i + r * w]);
            __builtin_prefetch(&ca.mapSolid[i + r * w]);
        }
    }
}

// A drop's hit: listed for the hit pass, and the chunks it lands in wake.
void recordHit(WaterCA& ca, std::int32_t k, int hx, int hy, std::int32_t second) {
    ca.dropLists.hits.push_back({k, hx, hy, second});
    ca.wakeChunkAt(hx, hy);
    if (second >= 0) ca.wakeChunkAt(hx, second);
}

// Fewer drops than this are swept on the tick's thread alone.
constexpr std::size_t DropsInParts = 256;
constexpr std::size_t DropsPerPart = 128;

}  // namespace

void WaterCA::updateWeather() {
    const double w8 = 8.0 * CloudSky::wind(sky.skyTick);
    indexSnowColumns();
    sky.releaseRain(airTemperature(), drops);
    sky.removeSpentClouds([this](double w) { addToReservoir(w); });

    dropLists.hits.clear();
    if (tickWorkers.workers() > 0 && drops.size() >= DropsInParts) {
        moveDropsInParts(3.0 * w8);
        return;
    }
    for (std::size_t k = 0; k < drops.size(); ++k) {
        if (k + 16 < drops.size()) prefetchSweep(*this, drops[k + 16]);
        WaterDrop& d = drops[k];
        if (d.splash || d.resting) {
            quietDrop(*this, d);
        } else if (d.snowflake) {
            moveFlake(static_cast<int>(k), 3.0 * w8);
        } else {
            moveDrop(static_cast<int>(k));
        }
    }
}

// The drops in parts on the workers: splashes, resting drops and the sweeps of
// rain and falling water change their own drop alone; snowflakes (they draw and
// build snow), drops leaving the map and hits are done after, in drop order.
void WaterCA::moveDropsInParts(double flakeShift) {
    using Later = DropLists::Later;
    struct Defer {
        std::vector<Later>& out;
        void leaves(std::int32_t k) { out.push_back({k, Later::Leaves, 0, 0, -1}); }
        void hit(std::int32_t k, int hx, int hy, std::int32_t second) { out.push_back({k, Later::Hit, hx, hy, second}); }
    };
    const std::size_t n = drops.size();
    const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(tickWorkers.threads()) * 4,
                                                    (n + DropsPerPart - 1) / DropsPerPart);
    dropLists.later.resize(parts);
    tickWorkers.parallelFor(n, parts, [this](std::size_t part, std::size_t first, std::size_t end) {
        std::vector<Later>& out = dropLists.later[part];
        out.clear();
        Defer defer{out};
        for (std::size_t k = first; k < end; ++k) {
            if (k + 16 < end) prefetchSweep(*this, drops[k + 16]);
            WaterDrop& d = drops[k];
            if (d.splash || d.resting) {
                quietDrop(*this, d);
            } else if (d.snowflake) {
                out.push_back({static_cast<std::int32_t>(k), Later::Flake, 0, 0, -1});
            } else {
                sweepDrop(*this, d, static_cast<std::int32_t>(k), defer);
            }
        }
    });
    for (std::size_t p = 0; p < parts; ++p)
        for (const Later& e : dropLists.later[p]) {
            if (e.what == Later::Flake) {
                moveFlake(e.drop, flakeShift);
            } else if (e.what == Later::Leaves) {
                dropLeavesMap(drops[static_cast<std::size_t>(e.drop)]);
            } else {
                recordHit(*this, e.drop, e.x, e.y, e.second);
            }
        }
}

void WaterCA::moveDrop(int k) {
    struct Now {
        WaterCA& ca;
        void leaves(std::int32_t k) { ca.dropLeavesMap(ca.drops[static_cast<std::size_t>(k)]); }
        void hit(std::int32_t k, int hx, int hy, std::int32_t second) { recordHit(ca, k, hx, hy, second); }
    } now{*this};
    sweepDrop(*this, drops[static_cast<std::size_t>(k)], k, now);
}

void WaterCA::moveFlake(int k, double shift) {
    WaterDrop& d = drops[static_cast<std::size_t>(k)];
    const std::int64_t cx0 = drops::cellCoord(d.x), cy0 = drops::cellCoord(d.y);
    if (cx0 < 0 || cx0 >= gridWidth || cy0 >= gridHeight) {
        dropLeavesMap(d);
        return;
    }
    const int x0 = static_cast<int>(cx0);
    if (cy0 >= 0) {
        const int y0 = static_cast<int>(cy0);
        const std::size_t i = cellIndex(x0, y0);
        if (mapSolidAt(i) != 0) {
            d.y -= 1.0;
            return;
        }
        if (water[i] >= FlakeWater) {
            dropLists.hits.push_back({k, x0, y0, -1});
            wakeChunkAt(x0, y0);
            d.x = x0 + 0.5;
            d.y = y0 + 0.5;
            return;
        }
    }

    double nx = d.x + shift + 0.12 * std::sin(0.15 * d.y + 97.0 * d.vy);
    std::int64_t cx = drops::cellCoord(nx);
    if (cx < 0 || cx >= gridWidth) {
        dropLeavesMap(d);
        return;
    }
    const double ny = d.y + d.vy;
    const std::int64_t cy = drops::cellCoord(ny);
    if (cy >= gridHeight) {
        dropLeavesMap(d);
        return;
    }

    if (cy >= 0) {
        const int row = static_cast<int>(cy);
        std::int32_t s = snowAt(static_cast<int>(cx), row);
        if (s >= 0 && cx != cx0) {
            // Moving sideways into a deeper pile's flank: it keeps its column.
            const std::int32_t sr = s / gridWidth;
            if (static_cast<double>(sr) + 1.5 - 4.0 * snowCover[s] < static_cast<double>(cy)) {
                nx = d.x;
                cx = cx0;
                s = snowAt(x0, row);
            }
        }
        if (s >= 0) {
            snowCover[s] += d.water;
            markSnowChanged();
            dropLeavesSnow(d);
            return;
        }
    }

    auto blocked = [this](std::int64_t x, std::int64_t y) {
        const std::size_t i = cellIndex(static_cast<int>(x), static_cast<int>(y));
        return mapSolidAt(i) != 0 || water[i] >= FlakeWater;
    };
    if (cx != cx0 && cy0 >= 0 && blocked(cx, cy0)) {
        const std::int64_t dir = cx > cx0 ? 1 : -1;
        const int m = static_cast<int>(4.0 * sky.uniform());
        std::int64_t reached = cx0;
        std::int64_t c = cx0 - dir;
        for (int t = 0; t <= m; ++t) {
            if (c < 0 || c >= gridWidth || blocked(c, cy0)) break;
            reached = c;
            c -= dir;
        }
        cx = reached;
        nx = static_cast<double>(cx) + 0.5;
    }

    if (cy == cy0 || cy0 < 0 || cy < 0) {  // above the map is open air
        d.x = nx;
        d.y = ny;
        return;
    }
    const int tx = static_cast<int>(cx), ty = static_cast<int>(cy), y0 = static_cast<int>(cy0);
    const std::size_t target = cellIndex(tx, ty);
    if (mapSolidAt(target) != 0) {
        snowCover[cellKey(tx, y0)] += d.water;  // settles on the cell above the ground
        markSnowChanged();
        dropLeavesSnow(d);
        return;
    }
    const float w = water[target];
    if (w < FlakeWater) {
        d.x = nx;
        d.y = ny;
        return;
    }
    dropLists.hits.push_back({k, tx, y0, w < 1.0f ? ty : -1});
    wakeChunkAt(tx, y0);
    wakeChunkAt(tx, ty);
    d.x = tx + 0.5;
    d.y = y0 + 0.5;
}

void WaterCA::dropLeavesSnow(WaterDrop& d) {
    // The snow holds no dirt: what a loaded flake carried leaves the books as out.
    for (int k = 0; k < DirtKinds; ++k) {
        dirtLedger.out[k] += d.dirt.amount[k];
        d.dirt.amount[k] = 0.0;
    }
    d.water = 0.0;
    d.counter = -1;
}
