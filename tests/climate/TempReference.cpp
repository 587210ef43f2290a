/*
 * Recomputes the temperatures of one 16 x 16 chunk in an 18 x 18 window whose one-cell border
 * comes from the neighbouring chunks. Wet cells without a value are filled first, then depths are
 * counted, flows carry heat if the chunk is active, heat is conducted in p.n sub-steps, and sun,
 * air, ice and ground act on each cell. Unstable layers are mixed last, and the window is copied
 * back into the chunk's store. Each stage reads what the one before left, so their order decides
 * the result. Border cells are only read; the mixing alone can write into stores of chunks further
 * down.
 */
#include "climate/TempReference.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr int WS = 18;
constexpr float Unset = TempChunk::Unset;
// The least water that carries a temperature. The tests compare with >=, so a cell holding exactly
// this much is wet.
constexpr float Wet = 0.0001f;

float maxf(float a, float b) { return a > b ? a : b; }  // as the vector max: NaN and -0 give b
float minf(float a, float b) { return a < b ? a : b; }

// Water is densest at 4 degrees, so the squared distance from 4 ranks lightness on both sides of
// it. 10 under a mean of 5 gives 36 - 1 = 35 and is lighter; 4 under 10 gives 0 - 36 and is not.
bool lighter(double t, double mean) { return (t - 4.0) * (t - 4.0) - (mean - 4.0) * (mean - 4.0) > 0.01; }

}  // namespace

void referenceBlockUpdate(const TempGrid& g, int chunk, const TempParams& p) {
    auto& stores = *g.stores;
    auto& own = stores[static_cast<std::size_t>(chunk)];
    // A chunk in state 0 that still has a store goes on, so that the store can be dropped below
    // once its water is gone.
    if (g.chunkState[chunk] == 0 && !own) return;
    const int cx = chunk % g.chunkCols, cy = chunk / g.chunkCols;
    const int x0 = cx * CS, y0 = cy * CS;
    const std::size_t W = static_cast<std::size_t>(g.stride);
    auto inside = [&](int x, int y) { return x >= 0 && y >= 0 && x < g.width && y < g.height; };
    auto solidAt = [&](int x, int y) { return kestle::relaxedLoad(g.mapSolid[static_cast<std::size_t>(y) * W + x]); };
    auto storeOf = [&](int x, int y) { return stores[static_cast<std::size_t>((y / CS) * g.chunkCols + x / CS)].get(); };

    // Window cell (wx, wy) is map cell (x0 - 1 + wx, y0 - 1 + wy).
    float t[WS][WS], w[WS][WS];
    std::uint8_t s[WS][WS];
    for (int wy = 0; wy < WS; ++wy)
        for (int wx = 0; wx < WS; ++wx) {
            const int x = x0 - 1 + wx, y = y0 - 1 + wy;
            const bool corner = (wx == 0 || wx == WS - 1) && (wy == 0 || wy == WS - 1);
            t[wy][wx] = Unset;
            w[wy][wx] = 0.0f;
            // Cells outside the map keep solidity 1, so the map's edge acts as cover for the depth
            // and as ground for the heat exchange. Corners stay at these defaults because no stage
            // looks diagonally.
            s[wy][wx] = 1;
            if (corner || !inside(x, y)) continue;
            s[wy][wx] = solidAt(x, y);
            if (s[wy][wx] != 0) continue;
            w[wy][wx] = g.newWater[static_cast<std::size_t>(y) * W + x];
            const TempChunk* st = storeOf(x, y);
            // A value stored for a cell that has since dried is not loaded, so the copy at the end
            // overwrites it with Unset.
            if (st && w[wy][wx] >= Wet) t[wy][wx] = st->temperature[TempChunk::slot(x, y)];
        }

    bool anyWater = false;
    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) anyWater = anyWater || w[y][x] >= Wet;
    if (!anyWater) {
        own.reset();
        return;
    }
    if (!own) own = std::make_unique<TempChunk>();

    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) {
            // Filling happens in place, so a new value serves the cells to the right and below.
            // With 10, unset, 14, unset in a row, the gaps become 12 and 14.
            if (s[y][x] != 0 || w[y][x] < Wet || t[y][x] != Unset) continue;
            double sum = 0.0;
            int n = 0;
            const float nb[4] = {t[y - 1][x], t[y][x - 1], t[y][x + 1], t[y + 1][x]};
            for (float v : nb)
                if (v != Unset) {
                    sum += v;
                    ++n;
                }
            t[y][x] = n > 0 ? static_cast<float>(sum / n) : p.fillTemperature;
        }

    // Depth of chunk cell (x, y) in window coordinates.
    int depth[WS][WS];
    const TempChunk* above = cy > 0 ? stores[static_cast<std::size_t>(chunk - g.chunkCols)].get() : nullptr;
    for (int x = 1; x <= CS; ++x) {
        // The counter holds the depth of the cell just above, so -1 gives the first wet cell under
        // open air depth 0. Under a solid cell counting starts at 32, and under water whose chunk
        // carried no depth at 65.
        int counter = -1;
        if (t[0][x] != Unset)
            counter = !above || above->bottomDepth[x - 1] == 255 ? 64 : above->bottomDepth[x - 1];
        else if (s[0][x] != 0)
            counter = 31;
        for (int y = 1; y <= CS; ++y) {
            if (t[y][x] != Unset) {
                // Capped at 254 because 255 marks a cell without a temperature.
                counter = std::min(counter + 1, 254);
                depth[y][x] = counter;
            } else {
                depth[y][x] = 255;
                counter = s[y][x] != 0 ? 31 : -1;
            }
        }
        // The chunk below continues its count from this row, taking whatever the last update of
        // this chunk left here.
        own->bottomDepth[x - 1] = static_cast<std::uint8_t>(depth[CS][x]);
    }

    if (g.chunkActive[chunk]) {
        const bool leftOn = cx > 0 && g.chunkActive[chunk - 1];
        const bool rightOn = cx + 1 < g.chunkCols && g.chunkActive[chunk + 1];
        const bool upOn = cy > 0 && g.chunkActive[chunk - g.chunkCols];
        float moved[WS][WS];
        // Results go to a copy so that every inflow carries the temperature from before the move,
        // whatever the cell order.
        std::memcpy(moved, t, sizeof t);
        for (int y = 1; y <= CS; ++y)
            for (int x = 1; x <= CS; ++x) {
                if (t[y][x] == Unset) continue;
                const std::size_t gi = static_cast<std::size_t>(y0 + y - 1) * W + static_cast<std::size_t>(x0 + x - 1);
                float inL = 0.0f, inR = 0.0f, inUp = 0.0f;
                // flux[gi] runs from a cell to its right neighbour when positive, so the left
                // inflow is read at gi - 1 and the right one with its sign turned. A flux of 0.01
                // brings 0.2: 20 degrees flowing into a full cell at 10 gives 0.2 * 20 + 0.8 * 10
                // = 12.
                if (t[y][x - 1] != Unset && (x > 1 || leftOn)) inL = 20.0f * maxf(g.flux[gi - 1], 0.0f);
                if (t[y][x + 1] != Unset && (x < CS || rightOn)) inR = 20.0f * maxf(-g.flux[gi], 0.0f);
                if (t[y - 1][x] != Unset && (y > 1 || upOn) && !(w[y - 1][x] >= 1.0f && w[y][x] >= 1.0f))
                    inUp = 20.0f * maxf(g.downFlow[gi - W], 0.0f);
                const float total = inL + inR + inUp;
                if (!(total > 0.0f)) continue;
                const float keep = maxf(w[y][x] - total, 0.0f);
                // A neighbour that is Unset has an inflow of 0 here, so its marker value adds
                // nothing. If the inflow exceeds the cell's water, keep is 0 and the inflows alone
                // set the result.
                const float heat = t[y][x - 1] * inL + t[y][x] * keep + t[y][x + 1] * inR + t[y - 1][x] * inUp;
                moved[y][x] = heat / maxf(total + keep, 1e-9f);
            }
        std::memcpy(t, moved, sizeof t);
    }

    const float* K = TempModel::conductivity();
    const float half = static_cast<float>(0.5 * p.dtSub);
    // Depths exist only for the chunk's own cells, so the clamp makes a border neighbour conduct
    // like the edge cell beside it.
    auto G = [&](int x, int y) { return K[depth[std::clamp(y, 1, CS)][std::clamp(x, 1, CS)]]; };
    auto stable = [](float upper, float lower) {
        const float du = upper - 4.0f, dl = lower - 4.0f;
        return du * du > dl * dl + 0.01f;
    };
    // Weights stay 0 towards cells without a value. The marker therefore never mixes into water,
    // and a cell that is itself Unset comes through the sub-steps unchanged.
    float k[4][WS][WS] = {};
    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) {
            if (t[y][x] == Unset) continue;
            if (t[y - 1][x] != Unset)
                k[0][y][x] = half * (stable(t[y - 1][x], t[y][x]) ? 96.0f : G(x, y - 1) + G(x, y));
            if (t[y + 1][x] != Unset)
                k[1][y][x] = half * (stable(t[y][x], t[y + 1][x]) ? 96.0f : G(x, y) + G(x, y + 1));
            if (t[y][x - 1] != Unset) k[2][y][x] = half * (G(x, y) + G(x - 1, y));
            if (t[y][x + 1] != Unset) k[3][y][x] = half * (G(x, y) + G(x + 1, y));
        }
    // Each sub-step reads only the state before it, and the border stays fixed throughout. The
    // four terms must be added in this order, since float sums depend on it and results are
    // compared bit for bit.
    for (int step = 0; step < p.n; ++step) {
        float before[WS][WS];
        std::memcpy(before, t, sizeof t);
        for (int y = 1; y <= CS; ++y)
            for (int x = 1; x <= CS; ++x) {
                const float T = before[y][x];
                float sum = k[0][y][x] * (before[y - 1][x] - T);
                sum = sum + k[1][y][x] * (before[y + 1][x] - T);
                sum = sum + k[2][y][x] * (before[y][x - 1] - T);
                sum = sum + k[3][y][x] * (before[y][x + 1] - T);
                t[y][x] = T + sum;
            }
    }

    // Air reaches a cell under open air, and also one below a surface cell holding less than 0.5.
    // In the first row the flag of the cell above is not known, so only its solidity and water
    // decide.
    bool surface[WS][WS] = {};
    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) {
            if (t[y][x] == Unset) continue;
            if (y == 1)
                surface[y][x] = s[0][x] == 0 && w[0][x] < 0.5f;
            else
                surface[y][x] = (s[y - 1][x] == 0 && w[y - 1][x] < Wet) || (surface[y - 1][x] && w[y - 1][x] < 0.5f);
            float T = t[y][x] + p.sun[depth[y][x]];
            if (surface[y][x]) T = T + (p.air - T) * p.kSurf;
            const std::uint8_t nb[4] = {s[y - 1][x], s[y][x - 1], s[y][x + 1], s[y + 1][x]};
            bool ice = false, ground = false;
            // Ice and ground each act once, however many sides touch them. The pulls follow one
            // another, so swapping them would change the result.
            for (std::uint8_t v : nb) {
                ice = ice || v == 2;
                ground = ground || (v != 0 && v != 2);
            }
            if (ice) T = T + (0.0f - T) * p.kIce;
            if (ground) T = T + (7.0f - T) * p.kGround;
            // maxf yields its second argument for NaN, so a NaN ends as 0 here.
            t[y][x] = minf(maxf(T, 0.0f), 40.0f);
        }

    // Walks each column downwards and joins a cell to the layer above while it is lighter than the
    // layer's running mean. Equal cells of 5, 10 and 15 have means 5, 7.5 and 10, so all three
    // become 10; a 4 below them ends the layer.
    for (int x = 1; x <= CS; ++x) {
        std::vector<float*> layer;
        double heat = 0.0, mass = 0.0;
        auto close = [&] {
            const float mean = static_cast<float>(heat / mass);
            for (float* c : layer) *c = mean;
            layer.clear();
        };
        for (int y = 1; y <= CS; ++y) {
            if (t[y][x] == Unset) {
                if (!layer.empty()) close();
                continue;
            }
            if (!layer.empty() && lighter(t[y][x], heat / mass)) {
                heat += static_cast<double>(t[y][x]) * w[y][x];
                mass += w[y][x];
                layer.push_back(&t[y][x]);
                continue;
            }
            if (!layer.empty()) close();
            heat = static_cast<double>(t[y][x]) * w[y][x];
            mass = w[y][x];
            layer.push_back(&t[y][x]);
        }
        // Only a layer that includes the chunk's last row can go on into the chunks below.
        if (layer.empty() || layer.back() != &t[CS][x]) {
            if (!layer.empty()) close();
            continue;
        }
        const int gx = x0 + x - 1;
        // Continues through at most 256 rows, reading and writing the stores below directly. A
        // solid or dry cell, a missing store, an unset value or water that is not lighter ends it.
        for (int gy = y0 + CS, rows = 0; gy < g.height && rows < 256; ++gy, ++rows) {
            const std::size_t gi = static_cast<std::size_t>(gy) * W + gx;
            TempChunk* st = storeOf(gx, gy);
            if (solidAt(gx, gy) != 0 || g.newWater[gi] < Wet || !st) break;
            float& T = st->temperature[TempChunk::slot(gx, gy)];
            if (T == Unset || !lighter(T, heat / mass)) break;
            heat += static_cast<double>(T) * g.newWater[gi];
            mass += g.newWater[gi];
            layer.push_back(&T);
        }
        close();
    }

    for (int y = 1; y <= CS; ++y)
        for (int x = 1; x <= CS; ++x) own->temperature[(y - 1) * CS + x - 1] = t[y][x];
}
