// The dirt view: the visible dirt per cell, published for the renderer under a
// lock of its own every 10th border phase.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "WaterCA.h"
#include "climate/DirtChunk.h"

namespace {

std::uint8_t level(double v) { return static_cast<std::uint8_t>(std::lround(255.0 * std::clamp(v, 0.0, 1.0))); }

}  // namespace

void WaterCA::buildDirtView() {
    if (dirtChunkList.empty() && dirtViewEmpty) return;  // the empty view is out already
    std::vector<DirtViewItem> items;
    for (const std::int32_t c : dirtChunkList) {
        const DirtChunk& d = *chunkDirt[static_cast<std::size_t>(c)];
        const int x0 = (c % chunkCols) * water::ChunkSize, y0 = (c / chunkCols) * water::ChunkSize;
        for (int s = 0; s < 256; ++s) {
            const float mud = d.kinds[Mud][s], organic = d.kinds[Organic][s], algae = d.kinds[Algae][s];
            const float deposit = d.deposit[s];
            if (!(mud >= 0.0005f || organic >= 0.0005f || deposit >= 0.0005f || algae >= 0.00005f)) continue;
            const int x = x0 + s % 16, y = y0 + s / 16;
            if (!insideGrid(x, y)) continue;
            const std::size_t i = cellIndex(x, y);
            if (mapSolidAt(i) != Map::CellOpen) continue;
            // Shown by concentration: 5 % mud or organic matter, 0.5 % algae is full strength.
            const float cellWater = kestle::relaxedLoad(water[i]);
            const bool dry = cellWater < water::WetLevel;
            const double w = cellWater;
            const double scale = dry ? 0.5 : 0.05 * w;
            DirtViewItem item;
            item.x = x;
            item.y = y;
            item.mud = level(static_cast<double>(mud) / scale);
            item.organic = level(static_cast<double>(organic) / scale);
            item.deposit = level(2.0 * static_cast<double>(deposit));
            item.dry = dry ? 1 : 0;
            item.algae = dry ? 0 : level(static_cast<double>(algae) / (0.005 * w));
            if (item.mud == 0 && item.organic == 0 && item.deposit == 0 && item.algae == 0) continue;
            items.push_back(item);
        }
    }
    dirtViewEmpty = items.empty();
    {
        std::lock_guard<std::mutex> lock(dirtViewMutex);
        dirtView.swap(items);
        ++dirtViewRevision;
    }
    // The old view is freed here, outside the lock.
}
