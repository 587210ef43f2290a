// What the settling pass's row forms share: the row's fixed facts and grids,
// and the sixteen-lane form of a whole block (WaterSettleWide.inc).
#pragma once

#include <cstdint>

namespace water::settle {

// What one row segment needs to know, fixed for the row.
struct RowCtx {
    bool hasBelow;
    bool hasAbove;
    bool firstOfChunk;
    bool lastOfChunk;
    float cap;
};

// The grids at the row's start; the rows below and above are null where they
// do not exist.
struct RowGrids {
    const float* water;
    float* next;
    std::uint8_t* wet;
    const float* flux;
    const float* down;
    const std::uint8_t* solid;
    float* nextBelow;
    std::uint8_t* wetBelow;
    const float* waterAbove;
    float* nextAbove;
    std::uint8_t* wetAbove;
    const std::uint8_t* solidAbove;
    const std::uint8_t* confinedAbove;
};

// One block of sixteen cells from bs, planned and applied at once, as the
// four-cell form does it quad after quad. leftOpen: flux comes in over the
// block's left edge (bs is past the segment's start); rightEnd: the block ends
// the segment. Writes moveDown and moveUp (16 each), adds the booking quads'
// residues to `residue` in order and gives the largest move. Returns false and
// writes nothing when a cell holds a trace. Only where rowLanes is 16: this one
// with AVX-512, paired::settleBlock16 with AVX2.
bool settleBlock16(const RowCtx& row, const RowGrids& g, int bs, bool leftOpen, bool rightEnd, bool canPush,
                   bool anyConfined, const std::uint8_t* ceiling, float* moveDown, float* moveUp, double& residue,
                   float& flowMax);
namespace paired {
bool settleBlock16(const RowCtx& row, const RowGrids& g, int bs, bool leftOpen, bool rightEnd, bool canPush,
                   bool anyConfined, const std::uint8_t* ceiling, float* moveDown, float* moveUp, double& residue,
                   float& flowMax);
}

}  // namespace water::settle
