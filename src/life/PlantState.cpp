// The plants-and-seeds and the fungi sections of the water state.
//
// Plants and seeds (every version; the inner layout grows with the version):
//   u32 random, i32 n, i32 k, n plants, then (version >= 2) i32 m, m seeds.
// Fungi (version >= 7, one layout): u32 random, i32 n, n fungi.
#include <algorithm>
#include <cmath>
#include <utility>

#include "WaterCA.h"

namespace {

// Written ahead of the plants as k, so a reader can step over crowns of another length.
constexpr std::int32_t WrittenCrownValues = Plant::CrownCells;
// x, y, vx, vy and water, then speciesSeed, floating and age: 53 bytes. The drift is not saved and
// is 0 after a load.
constexpr std::size_t SeedBytes = 5 * 8 + 4 + 1 + 8;
// x, y, kind and id, five doubles and one flag byte: 57 bytes.
constexpr std::size_t FungusBytes = 4 * 4 + 5 * 8 + 1;

// Bytes of one plant entry of this version without its crown values.
std::size_t plantBytes(std::uint32_t version) {
    // Each step adds what readPlant reads from that version on, so the two must change together.
    // Version 1 gives 50 bytes, version 2 gives 88, version 6 gives 97, version 12 gives 98,
    // version 14 gives 106 and version 21 gives 114.
    std::size_t n = 2 * 4 + 5 * 8 + 2;
    if (version >= 2) n += 4 + 1 + 2 * 8 + 1 + 2 * 8;
    if (version >= 6) n += 8 + 1;
    if (version >= 12) n += 1;
    if (version >= 14) n += 8;
    if (version >= 21) n += 8;
    return n;
}

// No store may hold a value that is not finite.
bool getFinite(StateReader& in, double& v) { return in.get(v) && std::isfinite(v); }

// Any byte other than 0 becomes 1, so a stored 7 can't get into a field that code compares with 1.
bool getFlag(StateReader& in, std::uint8_t& flag) {
    std::uint8_t b = 0;
    if (!in.get(b)) return false;
    flag = b != 0 ? 1 : 0;
    return true;
}

// Fields that a version lacks keep the defaults of Plant, such as refilling 1 and insects 1.0. On
// false the plant is half filled, and the caller drops the whole list.
bool readPlant(StateReader& in, std::uint32_t version, std::int32_t k, Plant& p) {
    if (!in.get(p.x) || !in.get(p.y) || !getFinite(in, p.water) || !getFinite(in, p.health) ||
        !getFinite(in, p.dryTime) || !getFinite(in, p.floodTime) || !getFinite(in, p.seedTimer) ||
        !getFlag(in, p.died) || !getFlag(in, p.seedTile))
        return false;
    // All k values are read even where they are not kept, or the fields behind them would be read
    // from the wrong place. With k = 40 the last four are dropped; with k = 30 the last six crown
    // cells stay 0.
    for (std::int32_t c = 0; c < k; ++c) {
        double v = 0.0;
        if (!getFinite(in, v)) return false;
        // The first version's crowns belong to an older crown list.
        if (version >= 2 && c < Plant::CrownCells) p.crown[c] = v;
    }
    // Version 1 ends here and has no dormant flag: a plant from a seed tile that has not sprouted
    // counts as dormant.
    if (version < 2) {
        p.dormant = p.seedTile;
        return true;
    }
    if (!in.get(p.speciesSeed) || !getFlag(in, p.dormant) || !getFinite(in, p.dormantTime) ||
        !getFinite(in, p.age) || !getFlag(in, p.deadWood) || !getFinite(in, p.growthAtDeath) ||
        !getFinite(in, p.decay))
        return false;
    if (version >= 6 && (!getFinite(in, p.reserve) || !getFlag(in, p.refilling))) return false;
    // The layer is saved as one byte; whatever is not 1 goes to the front layer, 0.
    if (version >= 12) {
        std::uint8_t layer = 0;
        if (!in.get(layer)) return false;
        p.layer = layer == 1 ? 1 : 0;
    }
    if (version >= 14 && !getFinite(in, p.insects)) return false;
    if (version >= 21 && !getFinite(in, p.nutrient)) return false;
    return true;
}

bool readSeed(StateReader& in, Seed& s) {
    return getFinite(in, s.x) && getFinite(in, s.y) && getFinite(in, s.vx) && getFinite(in, s.vy) &&
           getFinite(in, s.water) && in.get(s.speciesSeed) && getFlag(in, s.floating) && getFinite(in, s.age);
}

}  // namespace

// Always writes the newest layout, so the version stored with it must be at least 21 for readPlant
// to take every field. crownMask and light are not written; crownChanged is 1 in a loaded plant,
// which asks for a new mask.
void WaterCA::writePlantState(StateWriter& out) {
    const PlantPopulation& pop = plantPopulation;
    out.put(pop.random);
    out.put(static_cast<std::uint32_t>(pop.plants.size()));
    out.put(static_cast<std::uint32_t>(WrittenCrownValues));
    for (const Plant& p : pop.plants) {
        out.put(p.x);
        out.put(p.y);
        out.put(p.water);
        out.put(p.health);
        out.put(p.dryTime);
        out.put(p.floodTime);
        out.put(p.seedTimer);
        out.put(p.died);
        out.put(p.seedTile);
        for (double c : p.crown) out.put(c);
        out.put(p.speciesSeed);
        out.put(p.dormant);
        out.put(p.dormantTime);
        out.put(p.age);
        out.put(p.deadWood);
        out.put(p.growthAtDeath);
        out.put(p.decay);
        out.put(p.reserve);
        out.put(p.refilling);
        out.put(static_cast<std::uint8_t>(p.layer & 0xFF));
        out.put(p.insects);
        out.put(p.nutrient);
    }
    out.put(static_cast<std::uint32_t>(pop.seeds.size()));
    for (const Seed& s : pop.seeds) {
        out.put(s.x);
        out.put(s.y);
        out.put(s.vx);
        out.put(s.vy);
        out.put(s.water);
        out.put(s.speciesSeed);
        out.put(s.floating);
        out.put(s.age);
    }
}

// Plants and seeds are read into local lists and moved into the population at the end, so a
// failure anywhere leaves the living world as it was.
bool WaterCA::readPlantState(StateReader& in, std::uint32_t version) {
    std::uint32_t random = 0;
    std::int32_t n = 0, k = 0;
    const std::size_t fixed = plantBytes(version);
    if (!in.get(random) || !in.getCount(n, fixed) || !in.get(k) || k < 0) return false;
    // Every plant carries k crown values: check the whole list before reserving it.
    const std::size_t entry = fixed + 8 * static_cast<std::size_t>(k);
    // Dividing avoids the overflow that n * entry could run into. At version 21 with k = 36 an
    // entry takes 114 + 288 = 402 bytes; with 1000 bytes left, 1000 / 402 = 2, so n = 3 is refused
    // before memory is taken for it.
    if (n > 0 && static_cast<std::size_t>(n) > in.remaining() / entry) return false;

    std::vector<Plant> plants(static_cast<std::size_t>(n));
    for (Plant& p : plants)
        if (!readPlant(in, version, k, p)) return false;

    std::vector<Seed> seeds;
    // Version 1 has no seed list; the population then ends up without flying seeds.
    if (version >= 2) {
        std::int32_t m = 0;
        if (!in.getCount(m, SeedBytes)) return false;
        seeds.resize(static_cast<std::size_t>(m));
        for (Seed& s : seeds)
            if (!readSeed(in, s)) return false;
    }

    plantPopulation.plants = std::move(plants);
    plantPopulation.seeds = std::move(seeds);
    plantPopulation.random = random;
    return true;
}

void WaterCA::writeFungusState(StateWriter& out) {
    const FungusPopulation& pop = fungusPopulation;
    out.put(pop.random);
    out.put(static_cast<std::uint32_t>(pop.fungi.size()));
    for (const Fungus& f : pop.fungi) {
        out.put(static_cast<std::uint32_t>(f.x));
        out.put(static_cast<std::uint32_t>(f.y));
        out.put(static_cast<std::uint32_t>(f.kind));
        out.put(f.id);
        out.put(f.size);
        out.put(f.age);
        out.put(f.dryTime);
        out.put(f.wetTime);
        out.put(f.sporeTimer);
        out.put(static_cast<std::uint8_t>((f.seedTile ? 1 : 0) | (f.dormant ? 2 : 0)));
    }
}

// As with the plants, the population changes only after the last record has been read.
bool WaterCA::readFungusState(StateReader& in) {
    std::uint32_t random = 0;
    std::int32_t n = 0;
    if (!in.get(random) || !in.getCount(n, FungusBytes)) return false;
    std::vector<Fungus> fungi(static_cast<std::size_t>(n));
    for (Fungus& f : fungi) {
        std::uint8_t flags = 0;
        if (!in.get(f.x) || !in.get(f.y) || !in.get(f.kind) || !in.get(f.id) || !getFinite(in, f.size) ||
            !getFinite(in, f.age) || !getFinite(in, f.dryTime) || !getFinite(in, f.wetTime) ||
            !getFinite(in, f.sporeTimer) || !in.get(flags))
            return false;
        // The kinds run from 0 to TreeFungus, 3; a value outside is moved to the nearer end.
        f.kind = std::clamp(f.kind, 0, 3);
        if (f.id == 0) f.id = 1;
        f.seedTile = flags & 1;
        f.dormant = (flags >> 1) & 1;
        f.died = 0;
    }
    fungusPopulation.fungi = std::move(fungi);
    // Spores are not saved, so those still in the air belong to the world being replaced.
    fungusPopulation.spores.clear();
    // xorshift32 never leaves the state 0: each draw would be 0.0 from then on.
    fungusPopulation.random = random != 0 ? random : life::FungusRandomStart;
    return true;
}

// Both generators and the seed counters keep their values.
void WaterCA::clearPlantStores() {
    plantPopulation.plants.clear();
    plantPopulation.seeds.clear();
    fungusPopulation.fungi.clear();
    fungusPopulation.spores.clear();
}
