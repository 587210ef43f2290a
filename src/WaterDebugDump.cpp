// The solver dumps behind the console's probe: a column with its head and flux,
// the awake chunks, the head pass time, the fullest cell, the snow, and cells
// whose water went negative. They read and change nothing.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "LineWriter.h"
#include "WaterCA.h"

namespace {

// The caller's x doubles as the selector: zero or more names a grid column, a negative value picks
// one of these dumps.
enum Dump : std::int32_t {
    NegativeCells = -1,
    AwakeChunks = -2,
    HeadPassTime = -3,
    FullestCell = -4,
    DeepestSnow = -5,
    SnowColumns = -6,
};

constexpr std::size_t DeepestSnowLines = 12;

}  // namespace

// What y0 and y1 mean depends on x: an inclusive row range for a column, an inclusive range of
// columns for SnowColumns, and nothing for the other dumps.
std::string WaterCA::debugDump(std::int32_t x, std::int32_t y0, std::int32_t y1) {
    Lock lock(*this);
    std::string text;
    DumpWriter out(text);
    // Before a map is attached there are no cells: every scan finds nothing.
    const bool grids = map != nullptr && !water.empty();
    // With both sizes 0 a column request ends at the width test, while the whole-grid scans still
    // print their one line, filled with zeros.
    const std::int32_t width = grids ? gridWidth : 0;
    const std::int32_t height = grids ? gridHeight : 0;

    if (x >= 0) {
        if (x >= width) return text;
        // Both ends are cut to the grid: y0 = -3 and y1 = 2 list rows 0 to 2, and y0 above y1
        // lists nothing.
        for (std::int32_t y = std::max(y0, 0); y <= y1 && y < height; ++y) {
            const std::size_t i = cellIndex(x, y);
            // flux[i] belongs to the edge right of cell i, positive for flow to the right, so the
            // left edge is the neighbour's entry. Column 0 has no such neighbour, and i - 1 would
            // leave the row.
            const double left = x == 0 ? 0.0 : static_cast<double>(flux[i - 1]);
            out.appendf("y=%d g=%d m=%.4f head=%.3f ex=%.4f col=%.0f+%.0f fxL=%.4f fxR=%.4f", y,
                        static_cast<int>(mapSolidAt(i)), static_cast<double>(water[i]),
                        static_cast<double>(savedHeadAbove(x, y)), static_cast<double>(excessHead[i]),
                        static_cast<double>(savedDepthAbove(x, y)), static_cast<double>(stackBelow[i]), left,
                        static_cast<double>(flux[i]));
        }
        return text;
    }

    switch (x) {
    case AwakeChunks: {
        if (!grids) return text;
        for (std::int32_t cy = 0; cy < chunkRows; ++cy) {
            for (std::int32_t cx = 0; cx < chunkCols; ++cx) {
                const std::size_t c = static_cast<std::size_t>(cy) * chunkCols + cx;
                if (chunkState[c] != 1) continue;
                // What the sleep test weighs against its tolerance.
                float stir = 0.0f;
                bool any = false;
                // The last chunk of a row or column may be cut off by the grid's end: at width 40,
                // the 16-cell chunk 2 covers columns 32 to 39 only.
                const int xEnd = std::min(width, (cx + 1) * water::ChunkSize);
                const int yEnd = std::min(height, (cy + 1) * water::ChunkSize);
                for (int yy = cy * water::ChunkSize; yy < yEnd; ++yy) {
                    for (int xx = cx * water::ChunkSize; xx < xEnd; ++xx) {
                        const std::size_t i = cellIndex(xx, yy);
                        const float now = water[i], then = calmSnapshot[i];
                        // Only cells dry both now and in the snapshot are left out; one that
                        // filled or dried up since still counts.
                        if (now < water::WetLevel && then < water::WetLevel) continue;
                        // A thousandth of the present water is allowed for: 2.0 now against 1.99
                        // then gives 0.01 - 0.002 = 0.008. An unchanged cell holding 1.0 gives
                        // -0.001.
                        const float d = std::fabs(now - then) - 0.001f * now;
                        // The first counted cell sets the value even when negative; starting from
                        // 0 alone would hide that the whole chunk stayed within the allowance.
                        if (!any || d > stir) stir = d;
                        any = true;
                    }
                }
                // Four sums per chunk, in the order top, bottom, left, right; positive means water
                // leaving through that side.
                const float* drift = &chunkDrift[c * 4];
                out.appendf("chunk %d/%d flow %.2e calm %d side %.1e %.1e %.1e %.1e drift %.1e", cx, cy,
                            static_cast<double>(chunkFlow[c]), static_cast<int>(chunkCalm[c]),
                            static_cast<double>(drift[0]), static_cast<double>(drift[1]),
                            static_cast<double>(drift[2]), static_cast<double>(drift[3]),
                            static_cast<double>(stir));
            }
        }
        return text;
    }
    case HeadPassTime:
        out.appendf("computeHead %.3f ms", computeHeadMs);
        return text;
    case FullestCell: {
        float most = 0.0f;
        std::int32_t mx = 0, my = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t xx = 0; xx < width; ++xx) {
                const float w = water[cellIndex(xx, y)];
                // Strictly greater, so among equal cells the first in row order is reported.
                if (w > most) {
                    most = w;
                    mx = xx;
                    my = y;
                }
            }
        }
        out.appendf("max mass %.4f at %d/%d (tile %d/%d)", static_cast<double>(most), mx, my, mx / 8, my / 8);
        return text;
    }
    case DeepestSnow: {
        // Without a grid the width is 0, and the division of the key below would fail.
        if (!grids) return text;
        std::vector<std::pair<double, std::int32_t>> deepest;
        deepest.reserve(snowCover.size());
        // The depth comes first in the pair so that comparing pairs ranks by depth; a stored 2.5
        // becomes 10 cells.
        for (const auto& [key, s] : snowCover) deepest.emplace_back(4.0 * s, key);
        // Deepest first, equal depths by descending cell.
        const std::size_t n = std::min(DeepestSnowLines, deepest.size());
        std::partial_sort(deepest.begin(), deepest.begin() + static_cast<std::ptrdiff_t>(n), deepest.end(),
                          [](const auto& a, const auto& b) { return a > b; });
        for (std::size_t k = 0; k < n; ++k) {
            const auto [depth, key] = deepest[k];
            // The key counts cells row by row over the grid width, not the stride: at width 100,
            // key 1234 is column 34, row 12.
            const std::int32_t sx = key % width, sy = key / width;
            out.appendf("snow %.1f cells at %d/%d (tile %d/%d)", depth, sx, sy, sx / 8, sy / 8);
        }
        return text;
    }
    case SnowColumns: {
        if (!grids) return text;
        for (const auto& [key, s] : snowCover) {
            const std::int32_t sx = key % width, sy = key / width;
            if (sx < y0 || sx > y1) continue;
            double w = 0.0;
            int below = -1;
            // Testing the cell below covers the base cell too once sy is not negative. Where the
            // test fails, as for a base in the bottom row, water prints as 0 and below as -1.
            if (sy >= 0 && insideGrid(sx, sy + 1)) {
                w = water[cellIndex(sx, sy)];
                below = mapSolidAt(cellIndex(sx, sy + 1));
            }
            out.appendf("x=%d base=%d depth=%.2f water=%.3f below=%d", sx, sy, 4.0 * s, w, below);
        }
        return text;
    }
    default: {  // -1 and everything below -6
        long count = 0;
        double sum = 0.0;
        float lowest = 0.0f;
        std::int32_t lx = 0, ly = 0;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t xx = 0; xx < width; ++xx) {
                const float w = water[cellIndex(xx, y)];
                if (!(w < 0.0f)) continue;
                ++count;
                sum += w;
                // The scan starts from 0 and only negative cells get here, so the first one found
                // always sets the position.
                if (w < lowest) {
                    lowest = w;
                    lx = xx;
                    ly = y;
                }
            }
        }
        // With no negative cell the position is still 0/0, and the ground printed is that of the
        // corner cell.
        const int ground = grids ? static_cast<int>(mapSolidAt(cellIndex(lx, ly))) : 0;
        out.appendf("negative cells: %ld, sum %.3e, lowest %.3e at %d/%d (ground %d)", count, sum,
                    static_cast<double>(lowest), lx, ly, ground);
        return text;
    }
    }
}
