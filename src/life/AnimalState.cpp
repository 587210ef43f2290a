// The animals section of the water state: generator, day clock and the saved
// fields of every animal. One layout since the section first appeared.
#include <algorithm>
#include <cmath>

#include "WaterCA.h"

namespace {

// Seven 4-byte integers, ten doubles and one flag byte: 28 + 80 + 1 = 109. A change to the record
// must be made here, in the writer and in the reader alike.
constexpr std::size_t AnimalRecordBytes = 109;

// A NaN or an infinity counts as a failed read, so neither gets into a loaded animal.
bool getFiniteValue(StateReader& in, double& v) { return in.get(v) && std::isfinite(v); }

}  // namespace

// The generator state and the event and death counters stay as they are, so clearing does not
// restart the random sequence.
void WaterCA::clearAnimalStore() {
    animalPopulation.animals.clear();
    animalPopulation.dayClock = 0.0;
}

// The order of the puts is the layout. Nothing in the stream marks a field, so readAnimalState
// must take them in the same order and widths.
void WaterCA::writeAnimalState(StateWriter& out) {
    const AnimalPopulation& pop = animalPopulation;
    out.put(pop.animalRng);
    out.put(pop.dayClock);
    out.put(static_cast<std::uint32_t>(pop.animals.size()));
    for (const Animal& a : pop.animals) {
        out.put(a.kind);
        out.put(a.species);
        out.put(a.id);
        // Two flags share a byte: a female that faces left gives 1 | 2 = 3.
        out.put(static_cast<std::uint8_t>((a.female ? 1 : 0) | (a.facesLeft ? 2 : 0)));
        out.put(a.x);
        out.put(a.y);
        out.put(a.water);
        out.put(a.seedWater);
        out.put(a.seedSpecies);
        out.put(a.seedTimer);
        out.put(a.energy);
        out.put(a.age);
        out.put(a.thirstTime);
        out.put(a.hungerTime);
        out.put(a.homeX);
        out.put(a.homeY);
        out.put(a.broodTime);
        out.put(a.broodYear);
    }
}

bool WaterCA::readAnimalState(StateReader& in) {
    std::uint32_t rng = 0;
    double dayClock = 0.0;
    std::int32_t n = 0;
    if (!in.get(rng) || !getFiniteValue(in, dayClock) || !in.getCount(n, AnimalRecordBytes)) return false;

    // The population changes only once every record has been read.
    std::vector<Animal> loaded(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) {
        Animal& a = loaded[static_cast<std::size_t>(k)];
        std::uint8_t flags = 0;
        if (!in.get(a.kind) || !in.get(a.species) || !in.get(a.id) || !in.get(flags) ||
            !getFiniteValue(in, a.x) || !getFiniteValue(in, a.y) || !getFiniteValue(in, a.water) ||
            !getFiniteValue(in, a.seedWater) || !in.get(a.seedSpecies) || !getFiniteValue(in, a.seedTimer) ||
            !getFiniteValue(in, a.energy) || !getFiniteValue(in, a.age) || !getFiniteValue(in, a.thirstTime) ||
            !getFiniteValue(in, a.hungerTime) || !in.get(a.homeX) || !in.get(a.homeY) ||
            !getFiniteValue(in, a.broodTime) || !in.get(a.broodYear))
            return false;
        a.female = flags & 1;
        a.facesLeft = (flags >> 1) & 1;
        // deathsByKind has AnimalKindCount rows, so a kind outside them must not reach the store.
        a.kind = std::clamp(a.kind, 0, AnimalKindCount - 1);
        if (a.id == 0) a.id = 1;
        // The goal is not saved; a loaded animal's goal is the place where it stands.
        a.goalX = a.x;
        a.goalY = a.y;
        // Spread the first decisions of a loaded world over the decision period.
        a.thinkTimer = k % 25;
    }

    animalPopulation.animals = std::move(loaded);
    animalPopulation.dayClock = dayClock;
    // A saved state of 0 gives way to the start seed.
    animalPopulation.animalRng = rng == 0 ? AnimalRngSeed : rng;
    return true;
}
