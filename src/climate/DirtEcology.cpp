// The dirt ecology step of every 10th tick: nutrient spreads, deposits on earth
// become earth, organic matter decays into nutrient, algae grow from nutrient in
// the light and die back into organic matter, and emptied chunks are released;
// then plankton and oxygen. Every change of kind is booked in the dirt ledger.
#include "climate/DirtEcology.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/DirtChunk.h"

namespace ecology {

double decayRate(double t) {
    const double q = std::exp2((t - 20.0) / 10.0) * DecayAt20;
    return t < 0.0 ? 0.1 * q : q;
}

double algaeWarmth(double t) { return t < 4.0 ? 0.0 : std::min((t - 4.0) * 0.0625, 1.3); }

}  // namespace ecology

namespace {

constexpr int CS = water::ChunkSize;

// What a step computes once for all chunks.
struct StepFactors {
    double dt = 0.0;
    double air = 0.0;
    float airDecay = 1.0f;     // dry organic matter over earth
    float depositKeep = 1.0f;  // a deposit on earth
    float algaeKeep = 1.0f;    // algae dying back
    double light = 0.0;        // the sun's arc
    bool depositsSink = false; // no frost
};

// One chunk's bookings, summed before they reach the ledger: every pair of
// ledger entries that must agree gets the same sum.
struct ChunkBooks {
    double toEarth = 0.0;          // mud
    double decayed = 0.0;          // organic matter become nutrient
    double nutrientRounding = 0.0;
    double grown = 0.0;            // nutrient become algae
    double algaeRounding = 0.0;
    double died = 0.0;             // algae become organic matter
    double organicRounding = 0.0;
    double wetDecayed = 0.0;       // what the oxygen pays for
    double algaeLeft = 0.0;
};

// Nutrient a chunk's step hands to an earth tile, kept back when chunks step in
// parts and added in the one-thread order afterwards.
struct EarthGain {
    std::int32_t soil;
    double amount;
};

// Chunks of the list per part when the step runs on the workers (~1 us each).
constexpr std::size_t ChunksPerPart = 16;

float shrunk(float v, float keep) {
    const float left = v * keep;
    return static_cast<double>(left) < ecology::Trace ? 0.0f : left;
}

// The float cell plane gains amount; what the float did not take is rounding.
void gain(float& cell, double amount, double& rounding) {
    const float before = cell;
    cell = before + static_cast<float>(amount);
    rounding += amount - (static_cast<double>(cell) - static_cast<double>(before));
}

// 2^(-k / 4) for k water cells above: k starts at 64 at most and grows by 16 in a chunk.
double lightBelow(int k) {
    static const auto table = [] {
        std::array<double, 64 + CS + 1> t{};
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::exp2(-0.25 * static_cast<double>(i));
        return t;
    }();
    return table[static_cast<std::size_t>(k)];
}

bool empty(const DirtChunk& d) {
    for (const auto& plane : d.kinds)
        for (float v : plane)
            if (v != 0.0f) return false;
    for (float v : d.deposit)
        if (v != 0.0f) return false;
    return true;
}

// One chunk's step. The chunk's water and open flags are copied first, row by
// row: the column walk then reads them from the copy rather than across rows of
// the grids, and so do the others.
class ChunkStep {
public:
    ChunkStep(WaterCA& ca, std::int32_t chunk, DirtChunk& dirt, const StepFactors& f,
              std::vector<EarthGain>* earth = nullptr)
        : ca(ca), d(dirt), f(f), earth(earth), x0((chunk % ca.chunkCols) * CS), y0((chunk / ca.chunkCols) * CS),
          cols(std::min(x0 + CS, ca.gridWidth) - x0), rows(std::min(y0 + CS, ca.gridHeight) - y0), chunk(chunk) {}

    ChunkBooks run() {
        if (f.depositsSink) sinkDeposits();
        // Mud alone neither decays nor feeds algae: nothing else to do.
        if (!living()) return books;
        prepare();
        decayOrganic();
        int k[CS];
        waterAbove(k);
        for (int c = 0; c < cols; ++c) algaeColumn(c, k[c]);
        return books;
    }

private:
    bool wet(int s) const { return water[s] >= water::WetLevel; }

    // Whether any cell holds organic matter to decay, nutrient or algae: the
    // steps after the deposits change nothing and book nothing otherwise.
    bool living() const {
        for (int s = 0; s < 256; ++s)
            if (d.kinds[Organic][s] > 0.0f || d.kinds[Nutrient][s] != 0.0f || d.kinds[Algae][s] != 0.0f) return true;
        return false;
    }

    void prepare() {
        const double tw = ca.blockMeanTemperature(chunk, f.air);
        waterDecay = std::exp(-ecology::decayRate(tw) * f.dt);
        growth = f.light * 6.0 * ecology::algaeWarmth(tw) * f.dt;
        for (int r = 0; r < rows; ++r) {
            const std::size_t i = ca.cellIndex(x0, y0 + r);
            for (int c = 0; c < cols; ++c) {
                water[r * CS + c] = ca.water[i + static_cast<std::size_t>(c)];
                open[r * CS + c] = ca.mapSolidAt(i + static_cast<std::size_t>(c)) == Map::CellOpen;
            }
        }
    }

    void sinkDeposits() {
        for (int s = 0; s < 256; ++s) {
            float& p = d.deposit[s];
            if (!(p > 0.0f) || s % CS >= cols || s / CS >= rows) continue;
            if (ca.soilTileBelow(x0 + s % CS, y0 + s / CS) < 0) continue;
            const float kept = shrunk(p, f.depositKeep);
            books.toEarth += static_cast<double>(p) - static_cast<double>(kept);
            p = kept;
        }
    }

    void decayOrganic() {
        for (int s = 0; s < 256; ++s) {
            float& o = d.kinds[Organic][s];
            float& n = d.kinds[Nutrient][s];
            if (!(o > 0.0f) && !(n > 0.0f)) continue;
            if (s % CS >= cols || s / CS >= rows || !open[s]) continue;  // covered cells are left alone
            if (!wet(s)) {
                const int soil = ca.soilTileBelow(x0 + s % CS, y0 + s / CS);
                if (soil >= 0) {
                    // Dry ground over earth: rots in the air, into the earth.
                    double gone = 0.0;
                    if (o > 0.0f) {
                        const float left = shrunk(o, f.airDecay);
                        gone = static_cast<double>(o) - static_cast<double>(left);
                        o = left;
                    }
                    books.decayed += gone;
                    const double gain = gone + static_cast<double>(n);
                    if (earth)
                        earth->push_back({soil, gain});
                    else
                        ca.earthNutrient[static_cast<std::size_t>(soil)] += gain;
                    n = 0.0f;
                    continue;
                }
            }
            if (!(o > 0.0f)) continue;
            float left = static_cast<float>(static_cast<double>(o) * waterDecay);
            if (static_cast<double>(left) < ecology::Trace) left = 0.0f;
            const double gone = static_cast<double>(o) - static_cast<double>(left);
            o = left;
            gain(n, gone, books.nutrientRounding);
            books.decayed += gone;
            if (wet(s)) books.wetDecayed += gone;
        }
    }

    // Per column, the open water cells right above the chunk, counted upward to
    // at most 64; the rows are read one after another.
    void waterAbove(int (&k)[CS]) const {
        unsigned counting = (1u << cols) - 1u;
        std::fill(std::begin(k), std::end(k), 0);
        for (int y = y0 - 1; y >= 0 && y >= y0 - 64 && counting; --y) {
            const std::size_t i = ca.cellIndex(x0, y);
            for (int c = 0; c < cols; ++c) {
                if (!((counting >> c) & 1u)) continue;
                const std::size_t j = i + static_cast<std::size_t>(c);
                if (ca.mapSolidAt(j) == Map::CellOpen && ca.water[j] >= water::WetLevel)
                    ++k[c];
                else
                    counting &= ~(1u << c);
            }
        }
    }

    // k counts the water cells above the current one: the light halves with every four.
    void algaeColumn(int c, int k) {
        for (int r = 0; r < rows; ++r) {
            const int s = r * CS + c;
            if (!open[s]) {
                k = 0;
                continue;
            }
            float& a = d.kinds[Algae][s];
            if (!wet(s)) {
                k = 0;
                if (a > 0.0f) dieBack(s, static_cast<double>(a), 0.0f);
                continue;
            }
            float& n = d.kinds[Nutrient][s];
            if (a == 0.0f && n == 0.0f) {
                ++k;
                continue;
            }
            if (growth > 0.0 && n > 0.0f) grow(a, n, static_cast<double>(water[s]), k);
            if (a > 0.0f) {
                const float kept = shrunk(a, f.algaeKeep);
                dieBack(s, static_cast<double>(a) - static_cast<double>(kept), kept);
            }
            books.algaeLeft += static_cast<double>(a);
            ++k;
        }
    }

    void grow(float& a, float& n, double w, int k) {
        const double nd = n;
        const double c = nd / w;
        // A cell without algae seeds itself from its water.
        const double want = (0.001 * w + static_cast<double>(a)) * lightBelow(k) * growth * c / (c + 0.002);
        double used = nd;
        if (want < nd) {
            const float left = static_cast<float>(nd - want);
            used = nd - static_cast<double>(left);
            n = left;
        } else {
            n = 0.0f;
        }
        gain(a, used, books.algaeRounding);
        books.grown += used;
    }

    // Algae of slot s that died (amount) become organic matter; kept is what stays.
    void dieBack(int s, double amount, float kept) {
        d.kinds[Algae][s] = kept;
        gain(d.kinds[Organic][s], amount, books.organicRounding);
        books.died += amount;
    }

    WaterCA& ca;
    DirtChunk& d;
    const StepFactors& f;
    std::vector<EarthGain>* const earth;  // null: straight into the earth
    const int x0, y0;
    const int cols, rows;  // inside the grid
    const std::int32_t chunk;
    double waterDecay = 1.0;
    double growth = 0.0;  // G
    float water[256] = {};
    bool open[256] = {};
    ChunkBooks books;
};

void book(DirtLedger& ledger, const ChunkBooks& b) {
    ledger.toEarth[Mud] += b.toEarth;
    ledger.decayed[Organic] += b.decayed;
    ledger.formed[Nutrient] += b.decayed;
    ledger.rounding[Nutrient] += b.nutrientRounding;
    ledger.algae[Nutrient] += b.grown;
    ledger.formed[Algae] += b.grown;
    ledger.rounding[Algae] += b.algaeRounding;
    ledger.decayed[Algae] += b.died;
    ledger.formed[Organic] += b.died;
    ledger.rounding[Organic] += b.organicRounding;
}

}  // namespace

void WaterCA::dirtEcologyTick() {
    if (!tenthTick || water.empty() || !mapSolid) return;
    const double dt = ecology::stepDays(timeLapseFactor.load(std::memory_order_acquire));
    if (dirtChunkList.empty()) {
        oxygenTick(dt);
        return;
    }

    StepFactors f;
    f.dt = dt;
    f.air = airTemperature();
    f.airDecay = static_cast<float>(std::exp(-3.0 * ecology::decayRate(f.air) * dt));
    f.depositKeep = static_cast<float>(std::exp(-std::log(2.0) * dt));
    f.algaeKeep = static_cast<float>(std::exp(-0.5 * dt));
    f.light = climate::daylight(climate::dayFraction(simulationTime));
    const double yearFraction = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    f.depositsSink = climate::seasonalAirTemperature(yearFraction) >= 0.0;

    diffuseNutrient(std::min(1000.0 * dt, 0.25));

    // The chunks step on their own cells; only the earth under them is shared, so
    // with workers its gains wait and are added in list order, as one thread adds them.
    const std::size_t n = dirtChunkList.size();
    const std::size_t parts =
        tickWorkers.workers() == 0 ? 1 : std::min(static_cast<std::size_t>(tickWorkers.threads()) * 2, n / ChunksPerPart);
    std::vector<ChunkBooks> stepped;
    if (parts > 1) {
        stepped.resize(n);
        std::vector<std::vector<EarthGain>> earth(parts);
        tickWorkers.parallelFor(n, parts, [&](std::size_t part, std::size_t first, std::size_t end) {
            for (std::size_t k = first; k < end; ++k) {
                const std::int32_t c = dirtChunkList[k];
                stepped[k] = ChunkStep(*this, c, *chunkDirt[static_cast<std::size_t>(c)], f, &earth[part]).run();
            }
        });
        for (const std::vector<EarthGain>& gains : earth)
            for (const EarthGain& g : gains) earthNutrient[static_cast<std::size_t>(g.soil)] += g.amount;
    }

    bool released = false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int32_t c = dirtChunkList[k];
        DirtChunkSlot& slot = chunkDirt[static_cast<std::size_t>(c)];
        const ChunkBooks b = parts > 1 ? stepped[k] : ChunkStep(*this, c, *slot, f).run();
        book(dirtLedger, b);
        if (b.wetDecayed > 0.0 || b.grown > 0.0 || b.algaeLeft > 0.0) {
            OxygenBudget& budget = oxygenBudget[c];
            budget.decayed += b.wetDecayed;
            budget.grown += b.grown;
            budget.algae += b.algaeLeft;
        }
        if (!slot->inPass && empty(*slot)) {
            slot.reset();
            released = true;
        }
    }
    if (released)
        dirtChunkList.erase(std::remove_if(dirtChunkList.begin(), dirtChunkList.end(),
                                           [this](std::int32_t c) { return !chunkDirt[static_cast<std::size_t>(c)]; }),
                            dirtChunkList.end());

    if (!planktonMap.empty()) planktonTick();
    oxygenTick(dt);
}
