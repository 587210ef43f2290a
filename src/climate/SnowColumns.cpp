/*
 * Chains the snow entries of each grid column through index arrays, so that a lookup walks one
 * column instead of the whole cover. The index keeps cell keys but no amounts: find reads those
 * from the live map, skips entries erased since the rebuild and misses ones added since.
 * indexSnowColumns must therefore run before snowAt can see new snow.
 */
#include "climate/SnowColumns.h"

#include "WaterCA.h"

void SnowColumnIndex::rebuild(const std::map<std::int32_t, double>& cover, std::int32_t width) {
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (snowColumnHead.size() != w) {
        snowColumnHead.assign(w, -1);
        snowTouchedColumns.clear();
    }
    for (std::int32_t c : snowTouchedColumns) snowColumnHead[static_cast<std::size_t>(c)] = -1;
    snowTouchedColumns.clear();
    snowEntryNext.clear();
    snowEntryCell.clear();
    if (w == 0) return;
    for (const auto& [cell, water] : cover) {
        if (cell < 0) continue;
        const std::int32_t column = cell % width;
        std::int32_t& head = snowColumnHead[static_cast<std::size_t>(column)];
        if (head == -1) snowTouchedColumns.push_back(column);
        // The map runs in ascending cell order, so putting each entry in front leaves the lowest
        // row at the head.
        snowEntryNext.push_back(head);
        snowEntryCell.push_back(cell);
        head = static_cast<std::int32_t>(snowEntryCell.size() - 1);
    }
}

std::int32_t SnowColumnIndex::find(const std::map<std::int32_t, double>& cover, std::int32_t width, std::int32_t x,
                                   std::int32_t y) const {
    if (x < 0 || static_cast<std::size_t>(x) >= snowColumnHead.size() || width <= 0) return -1;
    for (std::int32_t e = snowColumnHead[static_cast<std::size_t>(x)]; e >= 0;
         e = snowEntryNext[static_cast<std::size_t>(e)]) {
        const std::int32_t cell = snowEntryCell[static_cast<std::size_t>(e)];
        const std::int32_t keyRow = cell / width;
        if (keyRow < y) continue;
        const auto it = cover.find(cell);
        if (it == cover.end()) continue;  // gone since the index was built
        const double h = 4.0 * it->second;
        // Water 0.5 in row 100 stands 2 cells high and covers rows 99 and 100, but not 98.
        if (h >= 0.5 && static_cast<double>(y) > static_cast<double>(keyRow) - h) return cell;
    }
    return -1;
}

void WaterCA::indexSnowColumns() { snowColumns.rebuild(snowCover, gridWidth); }

int WaterCA::snowAt(int x, int y) const { return snowColumns.find(snowCover, gridWidth, x, y); }
