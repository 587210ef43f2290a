/*
 * Keeps the account of where the simulated water is: the reservoir as a running sum with a
 * compensation term, a survey of the stores, and the steps that empty stores back into the
 * reservoir. Those steps sum what the stores hold into a local amount, clear them, and book the
 * amount once through addToReservoir. The survey, the baseline reset and the emptying take the
 * main lock; the two adders, hoseWater and fillWaterStatisticsLocked take none themselves.
 */
#include <algorithm>

#include "WaterCA.h"

void WaterCA::addToReservoir(double amount) {
    // Knuth's two-sum: the compensation keeps what the running sum cannot hold.
    const double s = reservoir + amount;
    const double b = s - reservoir;
    // The two brackets give the rounding error of s. With 500000 in the reservoir, adding 1e-11
    // leaves s at 500000, since neighbouring doubles there lie about 6e-11 apart; b is then 0 and
    // the whole 1e-11 goes into the compensation. Simplifying the terms as in algebra would make
    // them cancel to zero.
    reservoirCompensation += (reservoir - (s - b)) + (amount - b);
    reservoir = s;
}

void WaterCA::addAllToReservoir(const float* amounts, std::size_t n) {
    // As n calls of addToReservoir, the sums held in registers.
    double sum = reservoir, compensation = reservoirCompensation;
    // The amounts go in from first to last, as separate calls would add them; another order could
    // round differently.
    for (std::size_t k = 0; k < n; ++k) {
        const double amount = amounts[k];
        const double s = sum + amount;
        const double b = s - sum;
        compensation += (sum - (s - b)) + (amount - b);
        sum = s;
    }
    reservoir = sum;
    reservoirCompensation = compensation;
}

double WaterCA::hoseWater() const {
    double total = 0.0;
    for (const auto& entry : pumpMap)
        for (const HoseSegment& s : entry.second) total += s.water;
    return total;
}

void WaterCA::fillWaterStatisticsLocked(WaterStats& out) {
    // Many fields are built up with += below, so they must start from zero.
    out = WaterStats{};
    double cells = 0.0;
    double ground = 0.0;
    std::int32_t wetCount = 0;
    float maxWater = 0.0f;
    const std::size_t n = water.size();
    for (std::size_t i = 0; i < n; ++i) {
        const float w = water[i];
        if (w == 0.0f) continue;
        cells += w;
        // A negative cell counts in the cell sum but not as wet. Wet here means above zero, not
        // WetLevel: a trace of 0.00005 is counted.
        if (w > 0.0f) {
            ++wetCount;
            maxWater = std::max(maxWater, w);
            if (mapSolid && mapSolidAt(i) == Map::CellCovered) ground += w;
        }
    }
    out.cellWater = cells;
    out.groundWater = ground;
    out.wetCellCount = wetCount;
    out.maxCellWater = maxWater;
    out.reservoirValue = reservoirAmount();
    for (const WaterDrop& d : drops) {
        out.dropWater += d.water;
        if (d.snowflake) ++out.flakeCount;
        // The counts can overlap: a falling snowflake that is no splash adds to flakeCount and
        // fallingDrops. A splash adds its water but is neither falling nor rain.
        if (d.falling && !d.splash) ++out.fallingDrops;
        if (!d.splash && !d.falling && !d.snowflake) ++out.rainDrops;
    }
    for (const auto& [cell, snow] : snowCover) out.snowWater += snow;
    out.snowCells = static_cast<std::int32_t>(snowCover.size());
    for (const auto& [cell, ice] : iceMap) out.iceWater += ice;
    out.iceCells = static_cast<std::int32_t>(iceMap.size());
    for (const Animal& a : animalPopulation.animals) {
        out.animalWater += a.water + a.seedWater;
        // Kinds outside 0 to 7 share the end slots: 9 is counted as 7, -1 as 0.
        ++out.animalsByKind[std::clamp(a.kind, 0, 7)];
    }
    std::copy(std::begin(animalPopulation.events), std::end(animalPopulation.events), out.animalCounters);
    for (const Plant& p : plantPopulation.plants) {
        out.plantWater += p.water + p.reserve;
        if (p.deadWood) ++out.deadWoodCount;
    }
    for (const Seed& s : plantPopulation.seeds) out.plantWater += s.water;
    out.plantCount = static_cast<std::int32_t>(plantPopulation.plants.size());
    out.seedCount = static_cast<std::int32_t>(plantPopulation.seeds.size());
    plantPopulation.counters.copyTo(out.seedCounters);
    for (const Fungus& f : fungusPopulation.fungi) {
        out.fungusWater += f.size;
        if (f.kind == Fungus::TreeFungus) ++out.fungiOnDeadWood;
    }
    out.fungusCount = static_cast<std::int32_t>(fungusPopulation.fungi.size());
    out.sporeCount = static_cast<std::int32_t>(fungusPopulation.spores.size());
    out.pumpCount = static_cast<std::int32_t>(pumpList.size());
    for (const PumpSite& p : pumpList)
        if (p.hasOpenEnd) ++out.pumpsWithOpenEnd;
    out.pumpFlow = pumpFlow;
    out.hoseWater = hoseWater();
    out.cloudWater = sky.cloudWater(vapour);
    for (double s : soilWater) out.soilWater += s;
    out.earthTiles = static_cast<std::int32_t>(soil.tiles.size());
    for (const SoilTile& t : soil.tiles) {
        const double s = soilWater[soil.tileIndex(t)];
        if (s > 0.25) ++out.moistTiles;
        if (s > soil::DrainLevel) ++out.drainingTiles;
    }
    dirtTotals(out);
    out.baseline = waterBaseline;
    out.roundingTotal = roundingTotal;
    out.airTemperature = airTemperature();
    out.awakeChunks = awakeChunks;
    out.asleepChunks = asleepChunks;
    out.activeChunks = activeChunkCount;
    out.totalChunks = chunkCols * chunkRows;
}

bool WaterCA::waterStatistics(WaterStats* out) {
    Lock lock(*this);
    // With a null target the call still waits for the lock and returns true.
    if (out) fillWaterStatisticsLocked(*out);
    return true;
}

void WaterCA::resetWaterBaseline() {
    Lock lock(*this);
    WaterStats s;
    fillWaterStatisticsLocked(s);
    resetDirtBaseline();
    roundingTotal = 0.0;
    // The sum surveyed above becomes the new reference, and the rounding total restarts with it,
    // so that both count from the same moment.
    waterBaseline = s.storeSum();
}

// With everything false, only cells, drops, snow and ice give up their water; clouds, soil, hoses
// and living things keep theirs. Each store must be added to amount before it is cleared, or its
// water would be lost from the books.
void WaterCA::returnWaterToReservoir(bool everything) {
    Lock lock(*this);
    double amount = 0.0;

    // Runs while the hose packets, which carry dirt of their own, still exist; pumpMap may be
    // cleared further down.
    returnDirtToReservoir(everything);
    freeTempChunks();
    const std::size_t n = water.size();
    for (std::size_t i = 0; i < n; ++i) amount += water[i];
    // Relaxed writes, because waterAt and waterRow read this grid without the lock.
    kestle::relaxedFill(water.data(), n, 0.0f);
    std::fill(newWater.begin(), newWater.end(), 0.0f);
    std::fill(flux.begin(), flux.end(), 0.0f);
    std::fill(wet.begin(), wet.end(), std::uint8_t{0});
    if (mapWet) kestle::relaxedFill(mapWet, n, std::uint8_t{0});
    std::fill(chunkState.begin(), chunkState.end(), std::uint8_t{0});
    std::fill(chunkWetSides.begin(), chunkWetSides.end(), std::uint8_t{0});
    std::fill(chunkCalm.begin(), chunkCalm.end(), std::uint16_t{0});
    std::fill(chunkDrift.begin(), chunkDrift.end(), 0.0f);

    for (const WaterDrop& d : drops) amount += d.water;
    drops.clear();
    dropLists.resting.clear();

    for (const auto& [cell, snow] : snowCover) amount += snow;
    // Must come before clearIce, which empties the store.
    for (const auto& [cell, ice] : iceMap) amount += ice;
    clearIce();
    snowCover.clear();
    snow.clear();
    {
        std::lock_guard<std::mutex> view(snowViewMutex);
        snowViewDirty = true;
    }

    if (everything) {
        // In the order the stores are listed: clouds and vapour, soil, hoses,
        // plants and seeds, fungi, animals.
        amount += sky.cloudWater({});
        // The call above got an empty list in place of the vapour, so each column is added here,
        // once.
        for (double& v : vapour) {
            amount += v;
            v = 0.0;
        }
        sky.clear();
        for (double& s : soilWater) {
            amount += s;
            s = 0.0;
        }
        for (const auto& entry : pumpMap)
            for (const HoseSegment& segment : entry.second) amount += segment.water;
        pumpMap.clear();
        for (const Plant& p : plantPopulation.plants) amount += p.water + p.reserve;
        for (const Seed& seed : plantPopulation.seeds) amount += seed.water;
        for (const Fungus& f : fungusPopulation.fungi) amount += f.size;
        for (const Animal& a : animalPopulation.animals) amount += a.water + a.seedWater;
        plantPopulation.plants.clear();
        plantPopulation.seeds.clear();
        fungusPopulation.fungi.clear();
        fungusPopulation.spores.clear();
        clearAnimalStore();
        planktonMap.clear();
        grazingHerbivores.clear();
        grazingMice.clear();
        seedTiles.clear();
        seedTileIds.clear();
        // takeTileEvents holds only this mutex, so the main lock alone does not guard the list.
        std::lock_guard<std::mutex> events(tileEventMutex);
        tileEvents.clear();
    }

    mapChangeSeen = -1;
    addToReservoir(amount);
}

void WaterCA::clearPlants() {
    Lock lock(*this);
    // Only plants and seeds go; fungi and animals stay. A plant's reserve counts as water and is
    // returned with the rest.
    double amount = 0.0;
    for (const Plant& p : plantPopulation.plants) amount += p.water + p.reserve;
    for (const Seed& seed : plantPopulation.seeds) amount += seed.water;
    plantPopulation.plants.clear();
    plantPopulation.seeds.clear();
    addToReservoir(amount);
    mapChangeSeen = -1;
}

bool WaterCA::phaseTimings(PhaseTimings* out) {
    if (!out) return true;
    // No lock: the tick stores each smoothed value as one relaxed atomic.
    out->tickIntervalMs = kestle::relaxedLoad(tickIntervalMs);
    out->tickWorkMs = kestle::relaxedLoad(tickWorkMs);
    // Each value is loaded on its own, so one result may mix the numbers of two ticks.
    for (int i = 0; i < 7; ++i) {
        out->names[i] = phaseNames[i];
        out->phaseMs[i] = kestle::relaxedLoad(phaseMs[i]);
    }
    return true;
}
