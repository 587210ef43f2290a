#include "climate/TempModel.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "climate/DayCycle.h"
#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr int WS = TempModel::Window;
constexpr float Unset = TempChunk::Unset;
constexpr float Wet = 0.0001f;  // the water threshold of a wet cell
constexpr std::uint8_t Covered = 1;
constexpr std::uint8_t Ice = 2;
constexpr int BelowRows = 256;  // how far an overturn reaches below its chunk

float clampWater(float t) { return t < 0.0f ? 0.0f : t > 40.0f ? 40.0f : t; }

// Stable (the upper water is lighter: further from 4 degrees) pairs barely mix.
float verticalCoefficient(float upper, float lower, float gUpper, float gLower) {
    const double du = static_cast<double>(upper) - 4.0, dl = static_cast<double>(lower) - 4.0;
    return du * du > dl * dl + 0.01 ? 96.0f : gUpper + gLower;
}

// A cell joins the layer above it while it is the lighter one.
bool lighter(double t, double mean) { return (t - 4.0) * (t - 4.0) - (mean - 4.0) * (mean - 4.0) > 0.01; }

}  // namespace

const float* TempModel::conductivity() {
    static const struct Table {
        float k[256];
        Table() {
            for (int i = 0; i < 256; ++i) k[i] = static_cast<float>(std::pow(0.5, i / 8.0) * 600.0 + 48.0);
        }
    } table;
    return table.k;
}

TempParams TempModel::parameters(double timeLapse, double simTime, double yearFraction, double airTemperature) {
    TempParams p;
    p.D = timeLapse * 20.0 / 120000.0;
    p.H = 24.0 * p.D;
    p.air = static_cast<float>(airTemperature);
    p.kSurf = static_cast<float>(1.0 - std::exp(-p.H / 0.4));
    p.kIce = static_cast<float>(1.0 - std::exp(-p.H / 6.0));
    p.kGround = static_cast<float>(1.0 - std::exp(-p.D / 10.0));
    p.fillTemperature = std::clamp(static_cast<float>(climate::seasonalAirTemperature(yearFraction)), 1.0f, 40.0f);

    // At most 16 sub-steps, each small enough to be stable: at high time-lapse
    // conduction covers less time than the tick simulates.
    const double steps = std::ceil(p.D * 648.0 / 0.2);
    p.n = steps < 1.0 ? 1 : steps > 16.0 ? 16 : static_cast<std::int32_t>(steps);
    p.dtSub = p.D / p.n;
    if (p.dtSub > 0.2 / 648.0) p.dtSub = static_cast<double>(static_cast<float>(0.2 / 648.0));

    const double light = climate::daylight(climate::dayFraction(simTime));
    const double season = climate::seasonFactor(yearFraction);
    const float s0 = static_cast<float>(season * light * 0.3 * p.H);
    for (int i = 0; i < 64; ++i) p.sun[i] = static_cast<float>(std::exp(-0.25 * i) * s0);
    p.sunTileHeat = static_cast<float>(season * light * p.H / 10.0);
    return p;
}

std::uint8_t TempModel::solidAt(std::size_t i) const { return kestle::relaxedLoad(g.mapSolid[i]); }

TempChunk& TempModel::storeAt(int x, int y) {
    auto& store = (*g.stores)[static_cast<std::size_t>((y / CS) * g.chunkCols + x / CS)];
    if (!store) store = std::make_unique<TempChunk>();
    return *store;
}

void TempModel::conduct(float* window, const TempWeights& w, int steps) {
    alignas(16) float other[WS * WS];
    std::memcpy(other, window, sizeof other);
    float* src = window;
    float* dst = other;
    for (int s = 0; s < steps; ++s) {
        for (int y = 0; y < CS; ++y) {
            const float* c = src + (y + 1) * WS + 1;
            float* out = dst + (y + 1) * WS + 1;
            for (int q = 0; q < CS; q += 4) {
                // Four cells at a time, in the order the plain sum takes.
                const __m128 t = _mm_loadu_ps(c + q);
                __m128 sum = _mm_mul_ps(_mm_load_ps(&w.plane[0][y * CS + q]), _mm_sub_ps(_mm_loadu_ps(c + q - WS), t));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[1][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + WS), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[2][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q - 1), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[3][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + 1), t)));
                _mm_storeu_ps(out + q, _mm_add_ps(t, sum));
            }
        }
        std::swap(src, dst);
    }
    if (src != window)
        for (int y = 1; y <= CS; ++y) std::memcpy(window + y * WS + 1, src + y * WS + 1, CS * sizeof(float));
}

void TempModel::blockUpdate(std::int32_t chunk, const TempParams& p) {
    auto& stores = *g.stores;
    std::unique_ptr<TempChunk>& own = stores[static_cast<std::size_t>(chunk)];
    if (g.chunkState[chunk] == 0 && !own) return;

    const int cx = chunk % g.chunkCols, cy = chunk / g.chunkCols;
    const int x0 = cx * CS, y0 = cy * CS;
    const std::size_t W = static_cast<std::size_t>(g.width);

    // 1. The window: water, temperature and solidity; off the map is covered.
    alignas(16) float t[WS * WS];
    float w[WS * WS];
    std::uint8_t s[WS * WS];
    for (int wy = 0; wy < WS; ++wy) {
        const int y = y0 - 1 + wy;
        float* tr = t + wy * WS;
        float* wr = w + wy * WS;
        std::uint8_t* sr = s + wy * WS;
        std::fill_n(tr, WS, Unset);
        std::fill_n(wr, WS, 0.0f);
        std::fill_n(sr, WS, Covered);
        if (y < 0 || y >= g.height) continue;
        const TempChunk* rowStores[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int c = cx - 1 + k;
            if (c >= 0 && c < g.chunkCols) rowStores[k] = stores[static_cast<std::size_t>((y / CS) * g.chunkCols + c)].get();
        }
        const bool edgeRow = wy == 0 || wy == WS - 1;  // its corners are not used
        const int wxEnd = std::min(WS - (edgeRow ? 1 : 0), g.width - x0 + 1);
        for (int wx = std::max(edgeRow ? 1 : 0, 1 - x0); wx < wxEnd; ++wx) {
            const int x = x0 - 1 + wx;
            const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
            const std::uint8_t solid = solidAt(i);
            sr[wx] = solid;
            if (solid != 0) continue;
            const float water = g.newWater[i];
            wr[wx] = water;
            const TempChunk* store = rowStores[wx == 0 ? 0 : wx == WS - 1 ? 2 : 1];
            if (store && water >= Wet) tr[wx] = store->temperature[(y % CS) * CS + x % CS];
        }
    }

    // 2. A chunk without water loses its store.
    bool anyWater = false;
    for (int y = 1; y <= CS && !anyWater; ++y)
        for (int x = 1; x <= CS; ++x) anyWater |= w[y * WS + x] >= Wet;
    if (!anyWater) {
        own.reset();
        return;
    }
    if (!own) own = std::make_unique<TempChunk>();

    // 3. New water takes its set neighbours' mean, else the fill temperature.
    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) {
            const int i = y * WS + x;
            if (s[i] != 0 || w[i] < Wet || t[i] != Unset) continue;
            double sum = 0.0;
            int n = 0;
            for (int nb : {i - WS, i - 1, i + 1, i + WS})
                if (t[nb] != Unset) {
                    sum += static_cast<double>(t[nb]);
                    ++n;
                }
            t[i] = n > 0 ? static_cast<float>(sum / n) : p.fillTemperature;
        }

    // 4. Depth below the open surface, or below a cover (from 32).
    std::uint8_t depth[CS * CS];
    const TempChunk* above = cy > 0 ? stores[static_cast<std::size_t>(chunk - g.chunkCols)].get() : nullptr;
    for (int x = 0; x < CS; ++x) {
        const int top = x + 1;
        int counter;
        if (t[top] != Unset) {
            const std::uint8_t carried = above ? above->bottomDepth[x] : TempChunk::NoDepth;
            counter = carried == TempChunk::NoDepth ? 64 : carried;
        } else {
            counter = s[top] != 0 ? 31 : -1;
        }
        for (int y = 0; y < CS; ++y) {
            const int i = (y + 1) * WS + x + 1;
            if (t[i] != Unset) {
                counter = std::min(counter + 1, 254);
                depth[y * CS + x] = static_cast<std::uint8_t>(counter);
            } else {
                depth[y * CS + x] = TempChunk::NoDepth;
                counter = s[i] != 0 ? 31 : -1;
            }
        }
        own->bottomDepth[x] = depth[(CS - 1) * CS + x];
    }

    // 5. Advection with this tick's flow, twenty ticks' worth, from the old values.
    if (g.chunkActive[chunk]) {
        const bool leftOn = cx > 0 && g.chunkActive[chunk - 1];
        const bool rightOn = cx + 1 < g.chunkCols && g.chunkActive[chunk + 1];
        const bool upOn = cy > 0 && g.chunkActive[chunk - g.chunkCols];
        float moved[CS * CS];
        for (int y = 0; y < CS; ++y)
            for (int x = 0; x < CS; ++x) {
                const int i = (y + 1) * WS + x + 1;
                moved[y * CS + x] = t[i];
                if (t[i] == Unset) continue;
                const std::size_t gi = static_cast<std::size_t>(y0 + y) * W + static_cast<std::size_t>(x0 + x);
                double inL = 0.0, inR = 0.0, inUp = 0.0;
                if (t[i - 1] != Unset && (x > 0 || leftOn)) inL = 20.0 * std::max(0.0f, g.flux[gi - 1]);
                if (t[i + 1] != Unset && (x < CS - 1 || rightOn)) inR = 20.0 * std::max(0.0f, -g.flux[gi]);
                if (t[i - WS] != Unset && (y > 0 || upOn) && !(w[i - WS] >= 1.0f && w[i] >= 1.0f))
                    inUp = 20.0 * std::max(0.0f, g.downFlow[gi - W]);
                const double total = inL + inR + inUp;
                if (total <= 0.0) continue;
                const double keep = std::max(0.0, static_cast<double>(w[i]) - total);
                const double heat = static_cast<double>(t[i - 1]) * inL + static_cast<double>(t[i]) * keep +
                                    static_cast<double>(t[i + 1]) * inR + static_cast<double>(t[i - WS]) * inUp;
                moved[y * CS + x] = static_cast<float>(heat / std::max(1e-9, total + keep));
            }
        for (int y = 0; y < CS; ++y) std::memcpy(t + (y + 1) * WS + 1, moved + y * CS, CS * sizeof(float));
    }

    // 6. Conduction weights: strong near the surface, weak across stable layers.
    const float* K = conductivity();
    const float half = static_cast<float>(0.5 * p.dtSub);
    TempWeights k;
    for (int y = 0; y < CS; ++y)
        for (int x = 0; x < CS; ++x) {
            const int c = y * CS + x, i = (y + 1) * WS + x + 1;
            const float G = K[depth[c]];
            const float gUp = y > 0 ? K[depth[c - CS]] : G;
            const float gDown = y < CS - 1 ? K[depth[c + CS]] : G;
            const float gLeft = x > 0 ? K[depth[c - 1]] : G;
            const float gRight = x < CS - 1 ? K[depth[c + 1]] : G;
            const bool here = t[i] != Unset;
            k.plane[0][c] = here && t[i - WS] != Unset ? half * verticalCoefficient(t[i - WS], t[i], gUp, G) : 0.0f;
            k.plane[1][c] = here && t[i + WS] != Unset ? half * verticalCoefficient(t[i], t[i + WS], G, gDown) : 0.0f;
            k.plane[2][c] = here && t[i - 1] != Unset ? half * (G + gLeft) : 0.0f;
            k.plane[3][c] = here && t[i + 1] != Unset ? half * (G + gRight) : 0.0f;
        }

    // 7. Conduction.
    conduct(t, k, p.n);

    // 8. Sun by depth, air at the surface, ice and ground at the sides.
    bool surface[CS * CS];
    for (int y = 0; y < CS; ++y)
        for (int x = 0; x < CS; ++x) {
            const int c = y * CS + x, i = (y + 1) * WS + x + 1;
            surface[c] = false;
            if (t[i] == Unset) continue;
            const int up = i - WS;
            if (y == 0)
                surface[c] = s[up] == 0 && w[up] < 0.5f;
            else
                surface[c] = (s[up] == 0 && w[up] < Wet) || (surface[c - CS] && w[up] < 0.5f);
            float T = t[i] + p.sun[depth[c]];
            if (surface[c]) T += (p.air - T) * p.kSurf;
            bool ice = false, ground = false;
            for (int nb : {up, i - 1, i + 1, i + WS}) {
                ice |= s[nb] == Ice;
                ground |= s[nb] != 0 && s[nb] != Ice;
            }
            if (ice) T += (0.0f - T) * p.kIce;
            if (ground) T += (7.0f - T) * p.kGround;
            t[i] = clampWater(T);
        }

    // 9. Overturn: water lighter than the layer above it mixes into it.
    for (int x = 0; x < CS; ++x) {
        int first = -1;  // the open layer's top row, -1 for none
        double heat = 0.0, mass = 0.0;
        auto close = [&](int end) {
            const float mean = static_cast<float>(heat / mass);
            for (int y = first; y < end; ++y) t[(y + 1) * WS + x + 1] = mean;
            first = -1;
        };
        for (int y = 0; y < CS; ++y) {
            const int i = (y + 1) * WS + x + 1;
            if (t[i] == Unset) {
                if (first >= 0) close(y);
                continue;
            }
            const double T = t[i], m = w[i];
            if (first >= 0 && lighter(T, heat / mass)) {
                heat += T * m;
                mass += m;
                continue;
            }
            if (first >= 0) close(y);
            first = y;
            heat = T * m;
            mass = m;
        }
        if (first < 0) continue;
        // Still open at the last row: it goes on below the chunk.
        float* joined[BelowRows];
        int count = 0;
        const int gx = x0 + x;
        for (int gy = y0 + CS; gy < g.height && count < BelowRows && gx < g.width; ++gy) {
            const std::size_t gi = static_cast<std::size_t>(gy) * W + static_cast<std::size_t>(gx);
            const float m = g.newWater[gi];
            if (solidAt(gi) != 0 || m < Wet) break;
            TempChunk* store = stores[static_cast<std::size_t>((gy / CS) * g.chunkCols + gx / CS)].get();
            if (!store) break;
            float& T = store->temperature[(gy % CS) * CS + gx % CS];
            if (T == Unset || !lighter(T, heat / mass)) break;
            heat += static_cast<double>(T) * m;
            mass += m;
            joined[count++] = &T;
        }
        const float mean = static_cast<float>(heat / mass);
        for (int k2 = 0; k2 < count; ++k2) *joined[k2] = mean;
        close(CS);
    }

    // 10. Back into the store; cells without water lose their values.
    for (int y = 0; y < CS; ++y) std::memcpy(own->temperature + y * CS, t + (y + 1) * WS + 1, CS * sizeof(float));
}

void TempModel::heatSunTiles(const std::vector<TilePos>& sunTiles, float heat) {
    if (!(heat > 0.0f)) return;
    for (const TilePos& tile : sunTiles) {
        const int xEnd = std::min(8 * tile.x + 8, g.width), yEnd = std::min(8 * tile.y + 72, g.height);
        for (int x = std::max(8 * tile.x, 0); x < xEnd; ++x)
            for (int y = std::max(8 * tile.y, 0); y < yEnd; ++y) {
                const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) + x;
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
    return static_cast<std::uint8_t>(6.0f * c);
}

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
