/*
 * Derives one tick's heat and conduction parameters from the clock and the season, warms the first
 * water under sun tiles, asks for a chunk's memory ahead of its update, and turns stored
 * temperatures into view bytes. The grids and the store list are reached through g. Writers get a
 * cell through storeAt, which makes a missing store, marks it in held and declares its edge
 * columns stale. The prefetch and the view only read the stores and skip chunks without one.
 */
#include "climate/TempModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "climate/DayCycle.h"
#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr float Unset = TempChunk::Unset;
constexpr float Wet = 0.0001f;  // the water threshold of a wet cell

}  // namespace

const float* TempModel::conductivity() {
    static const struct Table {
        float k[256];
        Table() {
            // Depth 0 gives 600 + 48 = 648 and depth 8 gives 348. The 648 is the largest entry,
            // and parameters uses it for its stability limit, so the two must change together.
            for (int i = 0; i < 256; ++i) k[i] = static_cast<float>(std::pow(0.5, i / 8.0) * 600.0 + 48.0);
        }
    } table;
    return table.k;
}

TempParams TempModel::parameters(double timeLapse, double simTime, double yearFraction, double airTemperature) {
    TempParams p;
    // A time-lapse of 60 gives 60 * 20 / 120000 = 0.01 days, hence H = 0.24 hours.
    p.D = timeLapse * 20.0 / 120000.0;
    p.H = 24.0 * p.D;
    p.air = static_cast<float>(airTemperature);
    // The exponential form keeps each share below 1 however long the step, so a blend towards the
    // air can't overshoot. With H = 0.24 the surface share is 1 - exp(-0.6), about 0.45.
    p.kSurf = static_cast<float>(1.0 - std::exp(-p.H / 0.4));
    p.kIce = static_cast<float>(1.0 - std::exp(-p.H / 6.0));
    p.kGround = static_cast<float>(1.0 - std::exp(-p.D / 10.0));
    p.fillTemperature = std::clamp(static_cast<float>(climate::seasonalAirTemperature(yearFraction)), 1.0f, 40.0f);

    // At most 16 sub-steps, each small enough to be stable: at high time-lapse
    // conduction covers less time than the tick simulates.
    const double steps = std::ceil(p.D * 648.0 / 0.2);
    // D = 0.001 gives 3.24, rounded up to 4 sub-steps; D = 0.01 asks for 33 and gets 16. The lower
    // bound of 1 keeps the division below from dividing by zero when D is 0.
    p.n = steps < 1.0 ? 1 : steps > 16.0 ? 16 : static_cast<std::int32_t>(steps);
    p.dtSub = p.D / p.n;
    // Takes effect once the count is capped: for D = 0.01 a sixteenth would be 0.000625 days, so
    // it is cut to about 0.000309.
    if (p.dtSub > 0.2 / 648.0) p.dtSub = static_cast<double>(static_cast<float>(0.2 / 648.0));

    const double light = climate::daylight(climate::dayFraction(simTime));
    const double season = climate::seasonFactor(yearFraction);
    const float s0 = static_cast<float>(season * light * 0.3 * p.H);
    static const struct Falloff {
        double f[64];
        Falloff() {
            for (int i = 0; i < 64; ++i) f[i] = std::exp(-0.25 * i);
        }
    } falloff;  // once: a tick would spend a microsecond on these
    // Only the first 64 depths are filled; the others keep the zero they start with. By then
    // exp(-0.25 * depth) is down to about a ten-millionth.
    for (int i = 0; i < 64; ++i) p.sun[i] = static_cast<float>(falloff.f[i] * s0);
    p.sunTileHeat = static_cast<float>(season * light * p.H / 10.0);
    return p;
}

std::uint8_t TempModel::solidAt(std::size_t i) const { return kestle::relaxedLoad(g.mapSolid[i]); }

TempChunk& TempModel::storeAt(int x, int y) {
    const std::size_t c = static_cast<std::size_t>((y / CS) * g.chunkCols + x / CS);
    auto& store = (*g.stores)[c];
    if (!store) {
        store = std::make_unique<TempChunk>();
        // Set together with the store, since forTempChunks goes by held to find dry chunks that
        // still have one.
        g.held[c] = 1;
    }
    store->columnsFresh = false;  // the caller may write any cell
    return *store;
}

namespace {
void prefetchSpan(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t o = 0; o < bytes; o += 64) __builtin_prefetch(c + o);
    // A span that starts inside a cache line can reach one line more than the loop touches. 72
    // bytes from offset 60 of a line end in the third line, but the loop asks only for the first
    // two.
    __builtin_prefetch(c + bytes - 1);
}
}  // namespace

void TempModel::prefetch(std::int32_t chunk, int part) const {
    if (chunk < 0 || static_cast<std::size_t>(chunk) >= g.stores->size()) return;
    const auto& stores = *g.stores;
    const TempChunk* own = stores[static_cast<std::size_t>(chunk)].get();
    if (g.chunkState[chunk] == 0 && !own) return;
    const int cx = chunk % g.chunkCols, cy = chunk / g.chunkCols;
    const int xa = std::max(cx * CS - 1, 0), xb = std::min(cx * CS + CS + 1, g.width);
    // Six window rows per part, the stores around with the last.
    const int ya = std::max(cy * CS - 1 + 6 * part, 0), yb = std::min({cy * CS - 1 + 6 * part + 6, cy * CS + CS + 1, g.height});
    const bool active = g.chunkActive[chunk] != 0;
    const std::size_t n = static_cast<std::size_t>(xb - xa);
    // For chunk row 1 the parts cover rows 15 to 20, 21 to 26 and 27 to 32: the 18 rows of the
    // window, clipped at the grid's edges.
    for (int y = ya; y < yb; ++y) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.stride) + static_cast<std::size_t>(xa);
        prefetchSpan(g.newWater + i, n * sizeof(float));
        prefetchSpan(g.mapSolid + i, n);
        if (active) {
            prefetchSpan(g.flux + i, n * sizeof(float));
            prefetchSpan(g.downFlow + i, n * sizeof(float));
        }
    }
    if (part != PrefetchParts - 1) return;
    if (own) prefetchSpan(own, sizeof(TempChunk));
    for (int k : {-1, 1}) {
        const int c = cx + k;
        // Outside the owned columns another thread may be making or freeing the store, so even
        // reading its pointer would be a race.
        if (c < 0 || c >= g.chunkCols || c < colLo || c >= colHi) continue;
        if (const TempChunk* side = stores[static_cast<std::size_t>(cy * g.chunkCols + c)].get()) {
            __builtin_prefetch(&side->columnsFresh);
            __builtin_prefetch(k < 0 ? side->rightColumn : side->leftColumn);
        }
    }
    if (cy > 0)
        if (const TempChunk* up = stores[static_cast<std::size_t>(chunk - g.chunkCols)].get()) {
            __builtin_prefetch(&up->temperature[(CS - 1) * CS]);
            __builtin_prefetch(up->bottomDepth);
        }
    if (cy + 1 < g.chunkRows)
        if (const TempChunk* down = stores[static_cast<std::size_t>(chunk + g.chunkCols)].get())
            __builtin_prefetch(down->temperature);
}

void TempModel::heatSunTiles(const std::vector<TilePos>& sunTiles, float heat) {
    // Negated so that NaN is turned away along with zero and negative heat.
    if (!(heat > 0.0f)) return;
    for (const TilePos& tile : sunTiles) {
        // Covers the tile's eight columns, and its own eight rows plus 64 below: a tile at y = 1
        // looks through rows 8 to 79.
        const int xEnd = std::min(8 * tile.x + 8, g.width), yEnd = std::min(8 * tile.y + 72, g.height);
        for (int x = std::max(8 * tile.x, 0); x < xEnd; ++x)
            for (int y = std::max(8 * tile.y, 0); y < yEnd; ++y) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.stride) + x;
                // Solid ends the search down this column, while a dry cell lets it go on. The
                // first wet cell also ends it, even if its temperature is unset and takes no heat.
                if (solidAt(i) != 0) break;
                if (g.newWater[i] < Wet) continue;
                float& t = storeAt(x, y).temperature[TempChunk::slot(x, y)];
                if (t != Unset) t = std::min(40.0f, t + heat);
                break;
            }
    }
}

std::uint8_t TempModel::viewByte(float t) {
    if (t == Unset) return 255;
    // Written as a test that is false for NaN, which shows as 0.
    const float c = t > 0.0f ? std::min(t, 40.0f) : 0.0f;
    // At most 6 * 40 = 240, so no temperature can be mistaken for the 255 of an unset cell. 20.5
    // degrees gives 123.
    return static_cast<std::uint8_t>(6.0f * c);
}

// The two lists run in parallel: the bytes of chunks[k] start at values[256 * k].
void TempModel::viewBytes(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values) const {
    chunks.clear();
    values.clear();
    const auto& stores = *g.stores;
    for (std::size_t c = 0; c < stores.size(); ++c) {
        if (!stores[c]) continue;
        chunks.push_back(static_cast<std::int32_t>(c));
        for (float t : stores[c]->temperature) values.push_back(viewByte(t));
    }
}
