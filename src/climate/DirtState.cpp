// The dirt store, and the dirt section of the water state.
#include <cmath>
#include <memory>

#include "WaterCA.h"
#include "climate/DirtChunk.h"
#include "climate/DirtLedgerOrder.h"

// Keeps dirt in chunks that are allocated on first use, and writes and reads it as one section of
// the water state. saveDirt puts out the ledger, the chunks, the packets of drops and hose
// segments, the oxygen levels and the earth's nutrient, and loadDirt takes them back in that same
// order, leaving out what an older version lacks. The drops and hose queues must already be in
// place when loadDirt runs, since it only fills their packets. It also needs an empty chunk store,
// and a false return leaves whatever was read so far in place.
DirtChunk& WaterCA::dirtChunkAt(int x, int y) {
    const int c = chunkOf(x, y);
    DirtChunkSlot& slot = chunkDirt[static_cast<std::size_t>(c)];
    if (!slot) {
        slot = std::make_unique<DirtChunk>();
        // Listed just once, when its slot is first filled, so the list names the filled slots in
        // order of creation. The chunk itself is on the heap: a reference to it outlives growth of
        // the list and ends with freeDirtChunks.
        dirtChunkList.push_back(c);
    }
    return *slot;
}

void WaterCA::freeDirtChunks() {
    // Goes by the list rather than over all slots, so the slots must be reset before the list is
    // cleared.
    for (std::int32_t c : dirtChunkList) chunkDirt[static_cast<std::size_t>(c)].reset();
    dirtChunkList.clear();
}

// Leaves earthNutrient and the packets in drops and hoses as they are.
void WaterCA::clearDirtStore() {
    freeDirtChunks();
    dirtLedger = DirtLedger{};
    oxygenMap.clear();
}

namespace {

// Kinds stored by a version: mud and organic first, nutrient from 21, algae from 22.
int storedKinds(std::uint32_t version) { return version >= 22 ? 4 : version == 21 ? 3 : 2; }

template <class T>
bool getFinite(StateReader& in, T& v) {
    return in.get(v) && std::isfinite(v);
}

// An amount read into `held`, the running sum of the section's amounts.
template <class T>
bool getAmount(StateReader& in, T& v, double& held) {
    if (!getFinite(in, v)) return false;
    // Magnitudes are summed so that negative amounts can't offset positive ones and slip under the
    // limit.
    held += std::fabs(static_cast<double>(v));
    return held <= MaxDirtHeld;
}

bool getPlane(StateReader& in, float (&plane)[256], double& held) {
    for (float& v : plane)
        if (!getAmount(in, v, held)) return false;
    return true;
}

bool getPacket(StateReader& in, DirtPacket& p, int kinds, double& held) {
    // Kinds the version did not store keep the value the packet already has.
    for (int k = 0; k < kinds; ++k)
        if (!getAmount(in, p.amount[k], held)) return false;
    return true;
}

void putPacket(StateWriter& out, const DirtPacket& p) {
    for (double v : p.amount) out.put(v);
}

}  // namespace

void WaterCA::saveDirt(StateWriter& out) {
    // Kind outside, ledger inside: loadDirt nests its loops the same way, so swapping them here
    // would mix up the values.
    for (int k = 0; k < DirtKinds; ++k)
        for (int a : LedgerFileOrder) out.put((dirtLedger.*LedgerArrays[a].ledger)[k]);

    out.put(static_cast<std::int32_t>(dirtChunkList.size()));
    for (std::int32_t c : dirtChunkList) {
        const DirtChunk& d = *chunkDirt[static_cast<std::size_t>(c)];
        out.put(c);
        out.putBytes(d.kinds, sizeof d.kinds);
        out.putBytes(d.deposit, sizeof d.deposit);
    }

    // Splash droplets are not stored by the drop section.
    std::int32_t kept = 0;
    // The count must match the packets written below, so both loops skip splash drops by the same
    // test.
    for (const WaterDrop& d : drops) kept += d.splash ? 0 : 1;
    out.put(kept);
    for (const WaterDrop& d : drops)
        if (!d.splash) putPacket(out, d.dirt);

    std::int32_t segments = 0;
    for (const auto& [pos, queue] : pumpMap) segments += static_cast<std::int32_t>(queue.size());
    out.put(segments);
    for (const auto& [pos, queue] : pumpMap)
        for (const HoseSegment& s : queue) putPacket(out, s.dirt);

    out.put(static_cast<std::int32_t>(oxygenMap.size()));
    for (const auto& [c, level] : oxygenMap) {
        out.put(c);
        out.put(level);
    }

    std::int32_t tiles = 0;
    // Only tiles with nutrient are written, each with its index, so the count has to be found
    // first.
    for (double v : earthNutrient) tiles += v != 0.0 ? 1 : 0;
    out.put(tiles);
    for (std::size_t t = 0; t < earthNutrient.size(); ++t) {
        if (earthNutrient[t] == 0.0) continue;
        out.put(static_cast<std::int32_t>(t));
        out.put(earthNutrient[t]);
    }
}

bool WaterCA::loadDirt(StateReader& in, std::uint32_t version) {
    const int kinds = storedKinds(version);
    for (int k = 0; k < kinds; ++k)
        for (int a : LedgerFileOrder)
            if (version >= LedgerArrays[a].since && !getFinite(in, (dirtLedger.*LedgerArrays[a].ledger)[k]))
                return false;

    double held = 0.0;
    const std::int32_t chunks = static_cast<std::int32_t>(chunkDirt.size());
    // Planes per chunk record. Version 22 has four kinds and the deposit, so a record takes 4 + 5
    // * 1024 = 5124 bytes; version 18 has two planes and takes 2052.
    const std::size_t planes = static_cast<std::size_t>(kinds) + (version >= 19 ? 1 : 0);
    std::int32_t n = 0;
    if (!in.getCount(n, 4 + planes * sizeof(float) * 256) || n > chunks) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t c = 0;
        // A filled slot means the chunk came twice or the store was not empty; either fails the
        // load.
        if (!in.get(c) || c < 0 || c >= chunks || chunkDirt[static_cast<std::size_t>(c)]) return false;
        // Turns the chunk index into its top left cell: with 10 chunk columns, chunk 23 starts at
        // column 3, row 2, times ChunkSize. Going through dirtChunkAt also rebuilds the list in
        // saved order.
        DirtChunk& d = dirtChunkAt((c % chunkCols) * water::ChunkSize, (c / chunkCols) * water::ChunkSize);
        for (int k = 0; k < kinds; ++k)
            if (!getPlane(in, d.kinds[k], held)) return false;
        if (version >= 19 && !getPlane(in, d.deposit, held)) return false;
    }

    const std::size_t packetBytes = static_cast<std::size_t>(kinds) * sizeof(double);
    // Packets carry no position and are matched to drops by order alone, so the counts must agree
    // exactly.
    if (!in.getCount(n, packetBytes) || static_cast<std::size_t>(n) != drops.size()) return false;
    for (WaterDrop& d : drops)
        if (!getPacket(in, d.dirt, kinds, held)) return false;

    std::size_t segments = 0;
    for (const auto& [pos, queue] : pumpMap) segments += queue.size();
    if (!in.getCount(n, packetBytes) || static_cast<std::size_t>(n) != segments) return false;
    for (auto& [pos, queue] : pumpMap)
        for (HoseSegment& s : queue)
            if (!getPacket(in, s.dirt, kinds, held)) return false;

    // Sections up to version 20 end here; reading on would take bytes that belong to whatever
    // follows.
    if (version <= 20) return true;

    if (version >= 23) {
        if (!in.getCount(n, 12) || n > chunks) return false;
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t c = 0;
            double level = 0.0;
            // A level is no amount of dirt, so it is checked for being finite but not added to
            // held.
            if (!in.get(c) || c < 0 || c >= chunks || !getFinite(in, level)) return false;
            oxygenMap[c] = level;
        }
    }

    if (!in.getCount(n, 12)) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t t = 0;
        double value = 0.0;
        if (!in.get(t) || t < 0 || static_cast<std::size_t>(t) >= earthNutrient.size() || !getAmount(in, value, held))
            return false;
        earthNutrient[static_cast<std::size_t>(t)] = value;
    }
    return true;
}
