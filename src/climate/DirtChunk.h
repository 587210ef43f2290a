// The dirt store: the dirt of one 16 x 16-cell chunk, and the books kept on every
// amount that enters or leaves the cells.
#pragma once

#include <cstdint>
#include <memory>

#include "climate/DirtPacket.h"

constexpr int DirtKinds = 4;

// The most dirt a world holds in all (cells, deposits, drops, hoses, earth): far
// more would overflow a cell's float and the books would turn infinite. A load
// refuses more; the console adds dirt only while the world stays within a tenth
// of it, so that what it saves always loads again.
constexpr double MaxDirtHeld = 1e30;

// Where new dirt came from; indexes WaterCA::dirtSourceTotals.
enum DirtSource {
    DirtFromDung = 0,
    DirtFromCarcasses = 1,
    DirtFromDeadWood = 2,
    DirtFromLeaves = 3,
    DirtFromFungi = 4,
    DirtFromErosion = 5,
    DirtFromSplash = 6,
    DirtFromConsole = 7,
};
constexpr int DirtSources = 8;

// Cells row-major inside the chunk: (y mod 16) * 16 + (x mod 16).
struct DirtChunk {
    float kinds[DirtKinds][256] = {};    // suspended amount per kind
    double pending[DirtKinds][256] = {}; // changes of a transport pass, committed at its end
    float edgeFlux[16][17] = {};         // per row, water across each vertical edge, + to the right
    float downFlux[256] = {};            // water moved into the cell below since the last pass
    float upFlux[256] = {};              // water pushed into the cell above since the last pass
    float deposit[256] = {};             // settled mud
    std::uint8_t inPass = 0;
    std::uint8_t keep = 0;               // water flowed through since the last pass
    std::uint32_t pendingLines[DirtKinds] = {};  // per kind, the lines of 8 cells of pending that hold sums

    static int slot(int x, int y) { return (y % 16) * 16 + x % 16; }
};

// One entry per kind in each array, in the order the console reports them.
struct DirtLedger {
    double added[DirtKinds] = {};
    double out[DirtKinds] = {};
    double removed[DirtKinds] = {};
    double decayed[DirtKinds] = {};
    double plants[DirtKinds] = {};
    double toEarth[DirtKinds] = {};
    double formed[DirtKinds] = {};
    double plankton[DirtKinds] = {};
    double algae[DirtKinds] = {};
    double rounding[DirtKinds] = {};
};

// Owns a chunk's dirt. It converts to the plain pointer because the water kernels
// carry the chunk through untyped hooks and only ask whether it exists.
struct DirtChunkSlot : std::unique_ptr<DirtChunk> {
    using std::unique_ptr<DirtChunk>::unique_ptr;
    using std::unique_ptr<DirtChunk>::operator=;
    explicit operator bool() const { return get() != nullptr; }
    operator DirtChunk*() const { return get(); }
};
