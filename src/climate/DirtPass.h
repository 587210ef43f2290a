// One dirt transport pass: the grids its steps read and the moves they share.
// The per-cell rules are in DirtTransport.cpp, the 16-wide rows in DirtRows.cpp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "WaterCA.h"
#include "climate/DirtChunk.h"

namespace dirt {

constexpr int CS = water::ChunkSize;
constexpr float Wet = water::WetLevel;
// Settling takes this share of the mud per tick in still water and stops once
// this share of the water flows out per tick; resuspension starts above this
// mean flow per tick and takes this share per tick for each such step above it.
constexpr double SettleRate = 0.002;
constexpr double SettleStop = 0.05;
constexpr double StirFlow = 0.005;
constexpr double StirRate = 0.02;

// A chunk's inPass while the pass runs: in it, collecting into its sums; or done
// and committed early, taking what still arrives straight into its floats (and
// to be looked at again for release when that left a cell at zero, or it was empty).
constexpr std::uint8_t InPass = 1;
constexpr std::uint8_t Committed = 2;
constexpr std::uint8_t CommittedRecheck = 3;

// The pass's sums of one chunk into its float planes (with the sums kept beside it
// for the kinds in besideKinds, which are zeroed), with what the floats could not
// hold booked; its flow planes and flags cleared.
void commitChunk(DirtChunk& d, double rounding[DirtKinds], double (*beside)[256] = nullptr, unsigned besideKinds = 0);
bool chunkEmpty(const DirtChunk& d);

struct Pass {
    explicit Pass(WaterCA& ca);

    WaterCA& ca;
    const float* water;
    const std::uint8_t* solid;
    const std::uint8_t* mapSolid;
    const std::uint8_t* active;
    int width, height, cols;
    double n;                          // ticks per pass
    double rounding[DirtKinds] = {};   // booked into the ledger when the pass ends
    int ahead = -1;                    // the chunk after the one in hand, whose lines are asked for early
    // The chunk in hand's place in the work list, and where the chunks its moves
    // create or bring into the pass are noted (the pass adds them to its lists in order).
    std::int32_t task = 0;
    std::vector<std::pair<std::int32_t, std::int32_t>>* created = nullptr;
    std::vector<std::pair<std::int32_t, std::int32_t>>* joined = nullptr;

    // The chunk whose own steps run: its sums are kept here, beside the chunk's lines.
    DirtChunk* current = nullptr;
    alignas(64) double sums[DirtKinds][256] = {};
    unsigned sumKinds = 0;  // bit per kind that has sums here

    // The pass's sum of a cell: here for the chunk in hand, else in the chunk's pending.
    double& sum(DirtChunk& d, int kind, int s) {
        if (&d == current) {
            sumKinds |= 1u << kind;
            return sums[kind][s];
        }
        d.pendingLines[kind] |= 1u << (s >> 3);
        return d.pending[kind][s];
    }

    bool activeAt(int x, int y) const { return active[ca.chunkOf(x, y)] != 0; }
    // The automaton's own solidity in active chunks, the map's elsewhere.
    bool solidAt(int x, int y) const;
    // A chunk's own cells by its grid: the automaton's in an active chunk, the map's elsewhere.
    bool solidIn(bool chunkActive, std::size_t i) const;

    // The receiving rule: into the pass's sums, or straight into a chunk outside the pass.
    void receive(int x, int y, int kind, double amount);
    void moveOut(DirtChunk& from, int s, int x, int y, int kind, double amount) {
        sum(from, kind, s) -= amount;
        receive(x, y, kind, amount);
    }
    // Mud of the cell's pending sum lies down as its deposit.
    void settleHere(DirtChunk& d, int s, double amount);

    // The steps for one cell, as the rules state them.
    void wetCell(DirtChunk& d, int x, int y, bool settles);
    void resuspend(DirtChunk& d, int x, int y);
    void dryCell(DirtChunk& d, int x, int y);

    // Steps 5 to 7 for one chunk: cell by cell, or 16 cells of a row at a time.
    void cellsOf(int chunk);
    void rowsOf(int chunk);
    // The 16-wide rows of a chunk with its commit right after them: nothing reads its
    // floats in the rest of the pass.
    void rowsAndCommit(int chunk);
};

}  // namespace dirt
