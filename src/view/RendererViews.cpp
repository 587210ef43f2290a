/*
 * Turns the lists of drops, snow, dirt and temperature chunks into buffers with one entry per cell
 * of the current rectangle. setRect comes first, since the passes index buffers sized for that
 * rectangle. The snow and dirt passes share rowMarks, and each clears only its own bit.
 */
#include "view/RendererViews.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "view/CellColours.h"

namespace render {

namespace {

// A trail longer than this is the record of a broken drop, not of falling water.
constexpr double MaxTrailSteps = 65536.0;
constexpr int TempChunkSize = 16;
constexpr std::size_t TempChunkBytes = TempChunkSize * TempChunkSize;

bool finite(float v) { return std::isfinite(v); }

}  // namespace

// Clamps before the cast, which is undefined for values outside int.
int cellFloor(double v) {
    if (!(v == v)) return INT_MIN;  // NaN lands nowhere
    const double f = std::floor(v);
    if (f <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (f >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(f);
}

// A cell is two pixels wide, so scroll and size are halved. The last cell is inclusive and clipped
// to the grid: scrollX 101, viewWidth 800 and cols 300 give x0 50, drawWidth 400 and x1 299, not
// 450. The sums use long long so they can't overflow.
CellRect cellRectFor(int scrollX, int scrollY, int viewWidth, int viewHeight, int cols, int rows) {
    CellRect r;
    r.x0 = std::max(scrollX, 0) / 2;
    r.y0 = std::max(scrollY, 0) / 2;
    r.drawWidth = std::max(viewWidth, 0) / 2;
    r.drawHeight = std::max(viewHeight, 0) / 2;
    r.x1 = static_cast<int>(std::min<long long>(static_cast<long long>(r.x0) + r.drawWidth, cols - 1LL));
    r.y1 = static_cast<int>(std::min<long long>(static_cast<long long>(r.y0) + r.drawHeight, rows - 1LL));
    return r;
}

// The new rectangle is stored even when its cells match; the buffers then keep their contents.
bool RendererViews::setRect(const CellRect& rect) {
    const bool changed = !rect.sameCells(current);
    current = rect;
    if (!changed) return false;
    resetBuffers();
    return true;
}

void RendererViews::resetBuffers() {
    const std::size_t cells = static_cast<std::size_t>(current.width()) * static_cast<std::size_t>(current.height());
    dropStamps.assign(cells, 0);
    snowMarks.assign(cells, 0);
    dirtWords.assign(cells, 0);
    tempBytes.assign(cells, NoTemperature);
    rowStamps.assign(static_cast<std::size_t>(current.height()), 0);
    rowMarks.assign(static_cast<std::size_t>(current.height()), 0);
    // The sets hold indices of the old layout; left in place, the next pass would clear wrong or
    // missing entries.
    snowSet.clear();
    dirtSet.clear();
}

// Stamps the cells along a line from each falling drop back towards its origin. Old stamps aren't
// cleared; the frame number tells them apart.
void RendererViews::stampFallingWater(std::int64_t frame) {
    for (const DropViewEntry& d : drops) {
        if (!d.falling) continue;
        if (!finite(d.x) || !finite(d.y) || !finite(d.vx) || !finite(d.vy)) continue;
        const double x = d.x, y = d.y, vx = d.vx, vy = d.vy;
        const double dy = y - static_cast<double>(d.originY);
        if (!(dy == dy)) continue;
        double length = 0.0, k = 0.0, steps = 0.0;
        // A fast drop trails four times its speed, but not past its origin row: vy 2 and dy 10
        // give length 8, 8 steps and k 4, the time over which vx shifts the line sideways.
        if (vy > 1.0) {
            length = std::min(dy, 4.0 * vy);
            if (length > 0.0) {
                steps = std::ceil(length);
                k = length / vy;
            } else {
                length = 0.0;
            }
        } else if (dy < 4.0) {
            if (dy > 0.0) {
                steps = std::ceil(dy);
                k = length = dy;
            }
        } else {
            steps = 4.0;
            k = length = 4.0;
        }
        const int n = static_cast<int>(std::min(steps, MaxTrailSteps));
        for (int i = 0; i <= n; ++i) {
            // Dividing by n + 1 keeps f below 1, and n = 0 still stamps the drop's own cell.
            const double f = static_cast<double>(i) / (n + 1);
            const int cx = cellFloor(x - vx * k * f);
            const int cy = cellFloor(y - length * f);
            if (!current.contains(cx, cy)) continue;
            dropStamps[indexOf(cx, cy)] = frame;
            std::int64_t& latest = rowStamps[rowOf(cy)];
            latest = std::max(latest, frame);
        }
    }
}

void RendererViews::markSnow() {
    // Undoes just the cells marked last time instead of wiping the whole buffer.
    for (std::size_t i : snowSet) snowMarks[i] = 0;
    snowSet.clear();
    for (std::uint8_t& m : rowMarks) m &= static_cast<std::uint8_t>(~RowSnow);
    for (const SnowViewItem& s : snow) {
        // The negated comparison also rejects a NaN height.
        if (s.x < current.x0 || s.x > current.x1 || !(s.height >= 0.25f)) continue;
        // Depths come from another thread's records: keep the count sane.
        const double rounded = std::round(static_cast<double>(s.height));
        // Height 0.25 rounds to 0 but still counts as one cell; 2.5 gives 3.
        const long long n = std::max(1LL, static_cast<long long>(std::min(rounded, 1e9)));
        // Skips the cells below the rectangle: with s.y 105 and y1 100 the loop starts at k = 5,
        // row 100.
        const long long first = std::max(0LL, static_cast<long long>(s.y) - current.y1);
        for (long long k = first; k < n; ++k) {
            const long long row = static_cast<long long>(s.y) - k;
            if (row < current.y0) break;
            const std::size_t i = indexOf(s.x, static_cast<int>(row));
            if (snowMarks[i] == 0) snowSet.push_back(i);
            // 2 marks the topmost cell of the column, 1 those beneath it.
            snowMarks[i] = k == n - 1 ? 2 : 1;
            rowMarks[rowOf(static_cast<int>(row))] |= RowSnow;
        }
    }
}

void RendererViews::packDirtWords() {
    for (std::size_t i : dirtSet) dirtWords[i] = 0;
    dirtSet.clear();
    for (std::uint8_t& m : rowMarks) m &= static_cast<std::uint8_t>(~RowDirt);
    for (const DirtViewItem& d : dirt) {
        if (!current.contains(d.x, d.y)) continue;
        const std::uint32_t w = packDirt(d.mud, d.organic, d.deposit, d.dry, d.algae);
        // Algae 1 alone loses its low bit in packing and ends up here as no dirt.
        if (w == 0) continue;
        const std::size_t i = indexOf(d.x, d.y);
        // Testing for 0 before the write lists a repeated cell once, while its last word wins.
        if (dirtWords[i] == 0) dirtSet.push_back(i);
        dirtWords[i] = w;
        rowMarks[rowOf(d.y)] |= RowDirt;
    }
}

void RendererViews::fillTemperatures(int cols) {
    std::fill(tempBytes.begin(), tempBytes.end(), NoTemperature);
    if (cols <= 0 || current.width() == 0 || current.height() == 0) return;
    // Rounded up so that a partial last chunk counts: 100 columns make 7 chunks, and chunk 9 then
    // starts at cell (32, 16).
    const long long chunkCols = (cols + TempChunkSize - 1) / TempChunkSize;
    for (std::size_t n = 0; n < tempChunks.size(); ++n) {
        if (tempValues.size() < (n + 1) * TempChunkBytes) break;  // the bytes of this chunk are missing
        const std::int32_t b = tempChunks[n];
        // A negative entry is skipped, yet its 256 bytes still take up their place in tempValues.
        if (b < 0) continue;
        const long long cx0 = (b % chunkCols) * TempChunkSize;
        const long long cy0 = (b / chunkCols) * TempChunkSize;
        const std::uint8_t* bytes = tempValues.data() + n * TempChunkBytes;
        const long long xFrom = std::max<long long>(cx0, current.x0);
        const long long xTo = std::min<long long>(cx0 + TempChunkSize - 1, current.x1);
        const long long yFrom = std::max<long long>(cy0, current.y0);
        const long long yTo = std::min<long long>(cy0 + TempChunkSize - 1, current.y1);
        // The ranges are the overlap of chunk and rectangle, so a chunk outside runs no iteration.
        for (long long y = yFrom; y <= yTo; ++y)
            for (long long x = xFrom; x <= xTo; ++x)
                tempBytes[indexOf(static_cast<int>(x), static_cast<int>(y))] =
                    bytes[(y - cy0) * TempChunkSize + (x - cx0)];
    }
}

}  // namespace render
