// New dirt from the living world and the ground, dirt plant roots take, and the
// exchange of dissolved nutrient between neighbouring water cells.
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "WaterCA.h"
#include "climate/DayCycle.h"
#include "climate/DirtChunk.h"
#include "climate/DirtSchedule.h"
#include "life/Animal.h"

namespace {

// Body size: the mass of a grown animal, less while it is young.
double animalSize(const Animal& a) {
    double mass = 0.2, adult = 180000.0, floor = 0.25;
    if (a.kind == 1) {
        mass = 0.3 * fishSpeciesTable[std::clamp(a.species, 0, FishSpeciesCount - 1)].size;
        adult = 240000.0;
        floor = 0.1;
    } else if (a.kind >= 0) {
        const AnimalKind& k = animalKinds[std::min(a.kind, AnimalKindCount - 1)];
        mass = k.bodyWater;
        adult = k.adultDays * water::DayLength;
    }
    return a.age < adult ? mass * (floor + (1.0 - floor) * a.age / adult) : mass;
}

// What a plane takes for a fraction of v: the float left and the exact amount gone.
struct Taken {
    float left;
    double amount;
};
Taken takeShare(float v, double rate) {
    if (rate >= 1.0) return {0.0f, static_cast<double>(v)};
    const float left = v - static_cast<float>(static_cast<double>(v) * rate);
    return {left, static_cast<double>(v) - static_cast<double>(left)};
}

}  // namespace

double WaterCA::coverFactor(int tileX, int tileY) const {
    const double year = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    if (climate::seasonalAirTemperature(year) < 0.0) return 0.0;  // frozen ground does not wash away
    return 1.0 - 0.8 * grazingAt(tileX, tileY, false);
}

void WaterCA::erodeSoil(int x, int y, double amount, bool falling, double speed) {
    if (!insideGrid(x, y)) return;
    if (soilTileBelow(x, y) < 0) return;
    if (snowCover.count(cellKey(x, y)) != 0) return;
    const double cover = coverFactor(x / 8, (y + 1) / 8);
    if (!(cover > 0.0)) return;
    const double mud = amount * 0.02 * (falling ? speed : 1.0) * cover;
    addDirt(x, y, Mud, mud, falling ? DirtFromErosion : DirtFromSplash);
}

double WaterCA::rootTakeDirt(int x, int y, double rate) {
    DirtChunk* chunk = chunkDirt[static_cast<std::size_t>(chunkOf(x, y))];
    if (!chunk || !(rate > 0.0)) return 0.0;
    const int s = DirtChunk::slot(x, y);
    double nutrient = 0.0;
    for (const DirtKind k : {Organic, Nutrient}) {
        float& v = chunk->kinds[k][s];
        if (!(v > 0.0f)) continue;
        const Taken t = takeShare(v, rate);
        v = t.left;
        dirtLedger.plants[k] += t.amount;
        if (k == Nutrient) nutrient = t.amount;
    }
    return nutrient;
}

void WaterCA::animalDroppings(const Animal& animal, double dt) {
    int x = 0, y = 0;
    if (!drinkCell(animal, x, y)) return;
    addDirt(x, y, Organic, animalSize(animal) * 0.2 * dt / water::DayLength, DirtFromDung);
}

void WaterCA::animalCarcass(const Animal& animal, int cause) {
    if (cause == EventEmigrated || cause == EventEaten) return;  // no body stays behind
    int x = 0, y = 0;
    if (!drinkCell(animal, x, y)) return;
    addDirt(x, y, Organic, animalSize(animal) * 0.4, DirtFromCarcasses);
}

namespace {

// Where the exchanges of a chunk leave their float rounding and the chunks they
// make. Alone: the rounding summed as it comes, a chunk made put on the list at
// once. Beside other stripes: each exchange's rounding and each chunk made
// logged, to be booked in list order once the stripes are done.
struct TradeBooks {
    double* total = nullptr;
    std::vector<double>* terms = nullptr;
    std::vector<dirt::Schedule::Entry>* made = nullptr;
    std::int32_t place = 0;  // the list place of the chunk trading
    void add(double r) {
        if (terms)
            terms->push_back(r);
        else
            *total += r;
    }
};

void trade(WaterCA& ca, int ax, int ay, int bx, int by, double rate, TradeBooks& books) {
    if (!ca.insideGrid(bx, by)) return;
    const std::size_t ib = ca.cellIndex(bx, by);
    if (ca.mapSolidAt(ib) != Map::CellOpen || !(ca.water[ib] >= water::WetLevel)) return;
    float& a = ca.chunkDirt[static_cast<std::size_t>(ca.chunkOf(ax, ay))]->kinds[Nutrient][DirtChunk::slot(ax, ay)];
    const std::int32_t cb = ca.chunkOf(bx, by);
    DirtChunkSlot& slotB = ca.chunkDirt[static_cast<std::size_t>(cb)];
    if (!slotB) {
        if (!(a > 0.0f)) return;
        if (books.made) {
            slotB = std::make_unique<DirtChunk>();
            books.made->emplace_back(books.place, cb);
        } else {
            ca.dirtChunkAt(bx, by);
        }
    }
    float& b = slotB->kinds[Nutrient][DirtChunk::slot(bx, by)];
    if (!(a > 0.0f) && !(b > 0.0f)) return;
    const double wA = ca.water[ca.cellIndex(ax, ay)], wB = ca.water[ib];
    const double flow = (static_cast<double>(a) / wA - static_cast<double>(b) / wB) * rate * std::min(wA, wB) * 0.25;
    auto give = [&books](float& from, float& to, float m) {
        const float f0 = from, t0 = to;
        from = f0 - m;
        to = t0 + m;
        books.add(((static_cast<double>(f0) - static_cast<double>(from)) - static_cast<double>(m)) +
                  ((static_cast<double>(t0) + static_cast<double>(m)) - static_cast<double>(to)));
    };
    if (flow > 0.0)
        give(a, b, std::min(static_cast<float>(flow), a));
    else if (flow < 0.0)
        give(b, a, std::min(static_cast<float>(-flow), b));
}

// Whether any of the 32 floats from p (two chunk rows) is above zero.
bool anyPositive(const float* p) {
    const __m128 zero = _mm_setzero_ps();
    __m128 any = zero;
    for (int k = 0; k < 32; k += 4) any = _mm_or_ps(any, _mm_cmpgt_ps(_mm_loadu_ps(p + k), zero));
    return _mm_movemask_ps(any) != 0;
}

// The exchanges of chunk c with its right and lower neighbours, and with the left
// and upper ones where those held no chunk at the call (`existed`, sorted).
void diffuseChunk(WaterCA& ca, std::int32_t c, const std::vector<std::int32_t>& existed, double rate,
                  TradeBooks& books) {
    auto hadChunk = [&](std::int32_t k) { return std::binary_search(existed.begin(), existed.end(), k); };
    const int cx = c % ca.chunkCols, cy = c / ca.chunkCols;
    const int x0 = cx * water::ChunkSize, y0 = cy * water::ChunkSize;
    const bool leftMissing = cx > 0 && !hadChunk(c - 1);
    const bool aboveMissing = cy > 0 && !hadChunk(c - ca.chunkCols);
    // A pair of cells of this chunk of which neither holds nutrient exchanges
    // nothing: such pairs are passed over before the grids are read.
    const float* held = ca.chunkDirt[static_cast<std::size_t>(c)]->kinds[Nutrient];
    auto mayGive = [held](int s, int t) { return held[s] > 0.0f || held[t] > 0.0f; };
    bool quiet = false;
    for (int s = 0; s < 256; ++s) {
        const int col = s % 16, row = s / 16;
        const bool left = col == 0 && leftMissing, above = row == 0 && aboveMissing;
        // A row that begins with none in it and the row below: its inner cells get
        // none before their turn (what its ends take comes after their pairs), so
        // only its first and last cells are looked at.
        if (col == 0) quiet = row < 15 && !above && !anyPositive(held + s);
        if (quiet && col > 0 && col < 15) continue;
        if (col < 15 && row < 15 && !left && !above && !mayGive(s, s + 1) && !mayGive(s, s + 16)) continue;
        const int x = x0 + col, y = y0 + row;
        if (!ca.insideGrid(x, y)) continue;
        const std::size_t i = ca.cellIndex(x, y);
        if (ca.mapSolidAt(i) != Map::CellOpen || !(ca.water[i] >= water::WetLevel)) continue;
        if (col == 15 || mayGive(s, s + 1)) trade(ca, x, y, x + 1, y, rate, books);
        // The exchange to the right may have brought this cell nutrient.
        if (row == 15 || mayGive(s, s + 16)) trade(ca, x, y, x, y + 1, rate, books);
        if (left) trade(ca, x, y, x - 1, y, rate, books);
        if (above) trade(ca, x, y, x, y - 1, rate, books);
    }
}

}  // namespace

void WaterCA::exchangeNutrient(int ax, int ay, int bx, int by, double rate, double& rounding) {
    TradeBooks books;
    books.total = &rounding;
    trade(*this, ax, ay, bx, by, rate, books);
}

void WaterCA::diffuseNutrient(double rate) {
    if (!(rate > 0.0)) return;
    // Chunks an exchange creates are neither visited nor taken for existing
    // neighbours: each border pair is judged by the chunks there were at the call.
    const std::size_t listed = dirtChunkList.size();
    std::vector<std::int32_t> existed(dirtChunkList.begin(), dirtChunkList.end());
    std::sort(existed.begin(), existed.end());

    double rounding = 0.0;
    // A chunk trades with the chunks beside and below it, and makes the ones left
    // of and above it: what the dirt transport's order keeps apart (DirtSchedule.h),
    // so on its stripes the trades come out as on one thread.
    dirt::Schedule& plan = dirtSchedule;
    if (tickWorkers.workers() > 0) plan.plan(dirtChunkList, listed, chunkCols, climateStripes, tickWorkers.threads());
    if (tickWorkers.workers() == 0 || climateStripes.count() <= 1) {
        TradeBooks books;
        books.total = &rounding;
        for (std::size_t n = 0; n < listed; ++n) diffuseChunk(*this, dirtChunkList[n], existed, rate, books);
    } else {
        struct Logged {
            std::uint32_t stripe, first, end;  // the chunk's terms in its stripe's log
        };
        std::vector<std::vector<double>> terms(plan.stripes());
        std::vector<Logged> logged(listed);
        water::runStripes(tickWorkers, climateStripes, [&](water::Stripe&, std::size_t k) {
            TradeBooks books;
            books.terms = &terms[k];
            books.made = &plan.created[k];
            for (const std::int32_t p : plan.tasks(k)) {
                plan.awaitTurn(p);
                books.place = p;
                const std::size_t first = terms[k].size();
                diffuseChunk(*this, dirtChunkList[static_cast<std::size_t>(p)], existed, rate, books);
                logged[static_cast<std::size_t>(p)] = {static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(first),
                                                       static_cast<std::uint32_t>(terms[k].size())};
                plan.finish(p);
            }
        });
        for (const Logged& l : logged)
            for (std::uint32_t j = l.first; j < l.end; ++j) rounding += terms[l.stripe][j];
        dirt::Schedule::inOrder(plan.created, plan.merged);
        for (const dirt::Schedule::Entry& e : plan.merged) dirtChunkList.push_back(e.second);
    }
    dirtLedger.rounding[Nutrient] += rounding;
}
