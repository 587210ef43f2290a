// What the world renderer keeps between frames: the rectangle of visible cells,
// its per-cell buffers (falling-water stamps, snow marks, dirt words,
// temperature bytes) and its copies of the simulation's published views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CA.h"

namespace render {

// The cells a frame covers, both ends inclusive. Only cells with
// x - x0 < drawWidth and y - y0 < drawHeight are drawn; the rectangle itself may
// reach one column and row further.
struct CellRect {
    int x0 = -1, y0 = -1, x1 = -2, y1 = -2;
    int drawWidth = 0, drawHeight = 0;  // half the view size in world pixels

    int width() const { return x1 >= x0 ? x1 - x0 + 1 : 0; }
    int height() const { return y1 >= y0 ? y1 - y0 + 1 : 0; }
    bool contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    // Last drawn column and row (below x0 / y0 when nothing is drawn).
    int drawnX1() const { return x1 < x0 + drawWidth - 1 ? x1 : x0 + drawWidth - 1; }
    int drawnY1() const { return y1 < y0 + drawHeight - 1 ? y1 : y0 + drawHeight - 1; }
    bool sameCells(const CellRect& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
};

// The rectangle for a scroll position and view size (world pixels) on a grid
// of cols x rows cells. A scroll below 0 counts as 0.
CellRect cellRectFor(int scrollX, int scrollY, int viewWidth, int viewHeight, int cols, int rows);

class RendererViews {
public:
    // Sizes the buffers for the rectangle. When its origin or size differ from
    // the stored one it is stored and every stamp goes back to 0 (true).
    bool setRect(const CellRect& rect);
    const CellRect& rect() const { return current; }

    // Stamps the cells that falling water passed in this frame.
    void stampFallingWater(std::int64_t frame);
    // Rebuilds the snow marks from the snow copy.
    void markSnow();
    // Rebuilds the dirt words from the dirt copy.
    void packDirtWords();
    // Rebuilds the temperature bytes from the temperature copy; cols is the
    // grid's width in cells (the chunk index runs over ceil(cols / 16) columns).
    void fillTemperatures(int cols);

    // Per-cell values; the caller keeps (x, y) inside the rectangle.
    std::size_t indexOf(int x, int y) const {
        return static_cast<std::size_t>(y - current.y0) * static_cast<std::size_t>(current.width()) +
               static_cast<std::size_t>(x - current.x0);
    }
    std::int64_t stampAt(int x, int y) const { return dropStamps[indexOf(x, y)]; }
    std::uint8_t snowMarkAt(int x, int y) const { return snowMarks[indexOf(x, y)]; }
    std::uint32_t dirtWordAt(int x, int y) const { return dirtWords[indexOf(x, y)]; }
    std::uint8_t temperatureAt(int x, int y) const { return tempBytes[indexOf(x, y)]; }

    // Row pointers for the cell pass.
    const std::int64_t* stampRow(int y) const { return dropStamps.data() + indexOf(current.x0, y); }
    const std::uint8_t* snowRow(int y) const { return snowMarks.data() + indexOf(current.x0, y); }
    const std::uint32_t* dirtRow(int y) const { return dirtWords.data() + indexOf(current.x0, y); }
    const std::uint8_t* temperatureRow(int y) const { return tempBytes.data() + indexOf(current.x0, y); }

    // What a row holds at all, so that the cell pass reads the per-cell values
    // of the few rows that have any: the highest stamp of the row (0: none),
    // whether any cell has a snow mark, a dirt word.
    std::int64_t latestStampOf(int y) const { return rowStamps[rowOf(y)]; }
    bool rowHasSnow(int y) const { return (rowMarks[rowOf(y)] & RowSnow) != 0; }
    bool rowHasDirt(int y) const { return (rowMarks[rowOf(y)] & RowDirt) != 0; }

    // Copies of the published views, refreshed by the frame (the revisioned
    // ones only when their revision moved).
    std::vector<DropViewEntry> drops;
    std::vector<SnowViewItem> snow;
    std::int32_t snowRevision = 0;
    std::vector<DirtViewItem> dirt;
    std::int32_t dirtRevision = 0;
    std::vector<std::int32_t> tempChunks;
    std::vector<std::uint8_t> tempValues;
    std::int32_t tempRevision = 0;

private:
    CellRect current;
    // Frame numbers are 64-bit: a 32-bit one would wrap after a year of frames
    // and every old stamp would look recent.
    std::vector<std::int64_t> dropStamps;
    std::vector<std::uint8_t> snowMarks;
    std::vector<std::uint32_t> dirtWords;
    std::vector<std::uint8_t> tempBytes;
    std::vector<std::int64_t> rowStamps;
    std::vector<std::uint8_t> rowMarks;
    static constexpr std::uint8_t RowSnow = 1, RowDirt = 2;
    std::size_t rowOf(int y) const { return static_cast<std::size_t>(y - current.y0); }
    // Entries set last frame, so that a rebuild clears those instead of the
    // whole rectangle.
    std::vector<std::size_t> snowSet;
    std::vector<std::size_t> dirtSet;

    void resetBuffers();
};

// Cell numbers from a float position, kept inside int (positions come from
// another thread's records and may be anything).
int cellFloor(double v);

}  // namespace render
