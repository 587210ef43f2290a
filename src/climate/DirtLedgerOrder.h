// The ten arrays of the dirt ledger and the three orders they are kept in: in
// memory (DirtLedger and the dirt fields of WaterStats), in the console's
// report, and in the dirt section of the water state.
#pragma once

#include <cstdint>

#include "CA.h"
#include "climate/DirtChunk.h"

struct LedgerArray {
    const char* word;                         // as the console's report names it
    double (DirtLedger::*ledger)[DirtKinds];  // the books
    double (WaterStats::*stats)[DirtKinds];   // its copy in the statistics
    std::uint32_t since;                      // the first section version that stores it
};

// Memory order.
inline constexpr LedgerArray LedgerArrays[] = {
    {"added", &DirtLedger::added, &WaterStats::dirtAdded, 18},
    {"out", &DirtLedger::out, &WaterStats::dirtFlowedOut, 18},
    {"removed", &DirtLedger::removed, &WaterStats::dirtRemoved, 18},
    {"decayed", &DirtLedger::decayed, &WaterStats::dirtDecayed, 18},
    {"plants", &DirtLedger::plants, &WaterStats::dirtToPlants, 19},
    {"to earth", &DirtLedger::toEarth, &WaterStats::dirtToEarth, 20},
    {"formed", &DirtLedger::formed, &WaterStats::dirtFormed, 21},
    {"plankton", &DirtLedger::plankton, &WaterStats::dirtToPlankton, 21},
    {"algae", &DirtLedger::algae, &WaterStats::dirtToAlgae, 22},
    {"rounding", &DirtLedger::rounding, &WaterStats::dirtRounding, 18},
};
inline constexpr int LedgerArrayCount = static_cast<int>(sizeof LedgerArrays / sizeof LedgerArrays[0]);

// Indices into LedgerArrays.
enum LedgerIndex { LedgerAdded, LedgerOut, LedgerRemoved, LedgerDecayed, LedgerPlants, LedgerToEarth,
                   LedgerFormed, LedgerPlankton, LedgerAlgae, LedgerRounding };

// The console's report: added, formed, out, removed, decayed, plants, plankton, algae, to earth, rounding.
inline constexpr int LedgerConsoleOrder[LedgerArrayCount] = {
    LedgerAdded,   LedgerFormed,   LedgerOut,   LedgerRemoved, LedgerDecayed,
    LedgerPlants,  LedgerPlankton, LedgerAlgae, LedgerToEarth, LedgerRounding,
};

// The dirt section, per kind: formed, plankton, algae, added, out, removed, decayed, rounding, plants, to earth.
inline constexpr int LedgerFileOrder[LedgerArrayCount] = {
    LedgerFormed,  LedgerPlankton, LedgerAlgae,    LedgerAdded,  LedgerOut,
    LedgerRemoved, LedgerDecayed,  LedgerRounding, LedgerPlants, LedgerToEarth,
};

inline constexpr const char* DirtKindWords[DirtKinds] = {"mud", "organic", "nutrient", "algae"};
inline constexpr const char* DirtSourceWords[DirtSources] = {"dung",    "carcasses", "dead wood", "leaves",
                                                             "fungi",   "erosion",   "splash",    "console"};
