// The console's `temp`: reports, a probe down one column, setting an area, the view.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "climate/TempModel.h"

namespace {

constexpr float Unset = TempChunk::Unset;
// Cells with less water than this are left out of reports and are not set.
constexpr float Wet = 0.0001f;

const char* const Usage =
    "temp [area <tx0> <ty0> <tx1> <ty1> | set <tx0> <ty0> <tx1> <ty1> <degrees> | probe <x> <y0> <y1> | view [on|off]]";
const char* const ViewOn = "Water temperature view on (blue 0, turquoise 4, green 10, yellow 16, orange 22, red 28 degrees)";
const char* const ViewOff = "Water temperature view off";

// Text beyond 511 characters is cut off.
__attribute__((format(printf, 1, 2))) std::string format(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

// Like strtol: text that is no number reads as 0, out-of-range values stop at the limits.
long readLong(const std::string& word) { return std::strtol(word.c_str(), nullptr, 10); }

// Like strtod; NaN is no number either (it would spread through the water).
double readDegrees(const std::string& word) {
    const double v = std::strtod(word.c_str(), nullptr);
    // Infinity passes through here and is held by the clamp to 0 to 40 in command.
    return std::isnan(v) ? 0.0 : v;
}

// size must be at least 1, since std::clamp needs its lower limit not above its upper; command
// handles a missing grid before it gets here.
int clampCell(long v, int size) { return static_cast<int>(std::clamp<long>(v, 0, static_cast<long>(size) - 1)); }

// A tile coordinate to its first (last = 0) or last (last = 7) cell, clamped to the map.
int tileCell(long tile, int offset, int size) {
    const long t = std::clamp<long>(tile, -(1L << 40), 1L << 40);  // 8 * t + 7 stays in range
    // Tile 3 gives cell 24 with offset 0 and cell 31 with offset 7; on a map 30 cells wide the
    // latter becomes 29.
    return clampCell(8 * t + offset, size);
}

}  // namespace

// Walks the area chunk by chunk, so that a chunk without a store is skipped whole. Both corners
// are inclusive.
TempModel::Report TempModel::report(int x0, int y0, int x1, int y1) const {
    Report r;
    r.min = 40.0;
    double heat = 0.0, mass = 0.0, surfaceSum = 0.0, bottomSum = 0.0;
    const auto& stores = *g.stores;
    const std::size_t W = static_cast<std::size_t>(g.stride);
    // The extra test y0 <= y1 is needed for an empty area: -1 / 16 is 0 in C++, so the loop bounds
    // alone would still visit chunk 0.
    for (int cy = y0 / 16; cy <= y1 / 16 && y0 <= y1; ++cy)
        for (int cx = x0 / 16; cx <= x1 / 16 && x0 <= x1; ++cx) {
            const TempChunk* store = stores[static_cast<std::size_t>(cy * g.chunkCols + cx)].get();
            if (!store) continue;
            const int yEnd = std::min(16 * cy + 15, y1), xEnd = std::min(16 * cx + 15, x1);
            for (int y = std::max(16 * cy, y0); y <= yEnd; ++y)
                for (int x = std::max(16 * cx, x0); x <= xEnd; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x);
                    const float m = g.water[i];
                    const float t = store->temperature[TempChunk::slot(x, y)];
                    if (solidAt(i) != 0 || m < Wet || t == Unset) continue;
                    ++r.cells;
                    // The mean is weighted by water: 1.0 at 10 degrees and 3.0 at 20 degrees give
                    // 17.5. Surface and bottom are plain averages over their cells.
                    heat += static_cast<double>(t) * m;
                    mass += m;
                    r.min = std::min(r.min, static_cast<double>(t));
                    r.max = std::max(r.max, static_cast<double>(t));
                    // Row 0 is tested first, because i - W would lie before the grid there. Water
                    // directly under a solid cell does not count as surface.
                    if (y == 0 || (solidAt(i - W) == 0 && g.water[i - W] < Wet)) {
                        surfaceSum += t;
                        ++r.surfaceCells;
                    }
                    const std::uint8_t below = y + 1 < g.height ? solidAt(i + W) : 0;
                    // The bottom is the grid's last row or a cell resting on solid ground, where a
                    // value of 2 below does not count.
                    if (y + 1 == g.height || (below != 0 && below != 2)) {
                        bottomSum += t;
                        ++r.bottomCells;
                    }
                }
        }
    // Without cells min would still show its starting value of 40.
    if (r.cells == 0) r.min = r.max = 0.0;
    r.mean = mass > 0.0 ? heat / mass : 0.0;
    r.surface = r.surfaceCells > 0 ? surfaceSum / static_cast<double>(r.surfaceCells) : 0.0;
    r.bottom = r.bottomCells > 0 ? bottomSum / static_cast<double>(r.bottomCells) : 0.0;
    return r;
}

// If y0 is greater than y1 after clamping, the text is empty.
std::string TempModel::probe(long xWord, long y0Word, long y1Word) const {
    const int x = clampCell(xWord, g.width), y0 = clampCell(y0Word, g.height), y1 = clampCell(y1Word, g.height);
    std::string out;
    for (int y = y0; y <= y1; ++y) {
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.stride) + static_cast<std::size_t>(x);
        const TempChunk* store = (*g.stores)[static_cast<std::size_t>((y / 16) * g.chunkCols + x / 16)].get();
        // A chunk without a store prints like a cell without a temperature, with t=-.
        const float t = store ? store->temperature[TempChunk::slot(x, y)] : Unset;
        const int solid = solidAt(i);
        const double m = g.water[i];
        out += t == Unset ? format("y=%d g=%d m=%.4f t=-\n", y, solid, m)
                          : format("y=%d g=%d m=%.4f t=%.3f\n", y, solid, m, static_cast<double>(t));
    }
    return out;
}

long TempModel::setArea(int x0, int y0, int x1, int y1, float degrees) {
    long cells = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(g.stride) + static_cast<std::size_t>(x);
            if (solidAt(i) != 0 || g.water[i] < Wet) continue;
            // Asked for only after the wet test, so a dry area requests no stores. Going through
            // storeAt matters because the chunk's copied edge columns no longer match after this
            // write.
            storeAt(x, y).temperature[TempChunk::slot(x, y)] = degrees;
            ++cells;
        }
    return cells;
}

std::string TempModel::command(const std::vector<std::string>& words, double air, std::atomic<bool>& viewOn,
                               double tickMs) {
    const std::size_t n = words.size();
    if (n >= 2 && words[1] == "view") {
        // With exactly three words, "on" switches the view on and anything else switches it off;
        // with any other count the view flips.
        const bool on = n == 3 ? words[2] == "on" : !viewOn.load(std::memory_order_acquire);
        viewOn.store(on, std::memory_order_release);
        return on ? ViewOn : ViewOff;
    }
    // Without a grid (never attached) every area is empty.
    const bool noGrid = g.width <= 0 || g.height <= 0 || !g.water || !g.mapSolid;
    if (n <= 1) {
        const Report r = noGrid ? Report{} : report(0, 0, g.width - 1, g.height - 1);
        long chunks = 0;
        for (const auto& s : *g.stores) chunks += s ? 1 : 0;
        return format("Water temperature: %ld cells in %ld chunks, mean %.2f C (%.2f to %.2f), surface %.2f, bottom "
                      "%.2f; air %.2f C; %.3f ms per tick",
                      r.cells, chunks, r.mean, r.min, r.max, r.surface, r.bottom, air, tickMs);
    }
    if (n == 5 && words[1] == "probe")
        return noGrid ? std::string() : probe(readLong(words[2]), readLong(words[3]), readLong(words[4]));
    const bool area = n == 6 && words[1] == "area", set = n == 7 && words[1] == "set";
    if (!area && !set) return Usage;

    // x1 and y1 at -1 form an area without cells, so without a grid set reports 0 cells and area
    // gives an empty report.
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
    if (!noGrid) {
        // The words are tiles: 1 to 2 becomes cells 8 to 23, both ends included.
        x0 = tileCell(readLong(words[2]), 0, g.width);
        y0 = tileCell(readLong(words[3]), 0, g.height);
        x1 = tileCell(readLong(words[4]), 7, g.width);
        y1 = tileCell(readLong(words[5]), 7, g.height);
    }
    if (set) {
        const double degrees = std::clamp(readDegrees(words[6]), 0.0, 40.0);
        const long cells = setArea(x0, y0, x1, y1, static_cast<float>(degrees));
        return format("Set %ld cells to %.2f C", cells, degrees);
    }
    const Report r = report(x0, y0, x1, y1);
    // Prints the corners after clamping, back in tiles, so the text shows the area really read.
    return format("Temp area %d:%d-%d:%d: %ld cells, mean %.3f, min %.3f, max %.3f, surface %.3f (%ld), bottom %.3f "
                  "(%ld), air %.2f",
                  x0 / 8, y0 / 8, x1 / 8, y1 / 8, r.cells, r.mean, r.min, r.max, r.surface, r.surfaceCells, r.bottom,
                  r.bottomCells, air);
}
