// The dirt view: the visible dirt per cell, published for the renderer under a
// lock of its own every 10th border phase.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "WaterCA.h"
#include "climate/DirtChunk.h"

namespace {

// lround(255 * clamp(v, 0, 1)) without the call: the fraction of a double in
// [0, 255] above its whole part is exact, so half and more rounds up as lround does.
std::uint8_t level(double v) {
    const double x = 255.0 * std::clamp(v, 0.0, 1.0);
    if (!(x >= 0.0)) return 0;  // not a number: what lround gives cast to a byte
    const int whole = static_cast<int>(x);
    return static_cast<std::uint8_t>(whole + (x - static_cast<double>(whole) >= 0.5 ? 1 : 0));
}

// A bit per cell of the chunk row at slot s whose dirt may show.
unsigned visibleBits(const DirtChunk& d, int s) {
    const __m128 seen = _mm_set1_ps(0.0005f), algaeSeen = _mm_set1_ps(0.00005f);
    unsigned bits = 0;
    for (int g = 0; g < 4; ++g) {
        const int t = s + 4 * g;
        const __m128 any =
            _mm_or_ps(_mm_or_ps(_mm_cmpge_ps(_mm_loadu_ps(d.kinds[Mud] + t), seen),
                                _mm_cmpge_ps(_mm_loadu_ps(d.kinds[Organic] + t), seen)),
                      _mm_or_ps(_mm_cmpge_ps(_mm_loadu_ps(d.deposit + t), seen),
                                _mm_cmpge_ps(_mm_loadu_ps(d.kinds[Algae] + t), algaeSeen)));
        bits |= static_cast<unsigned>(_mm_movemask_ps(any)) << (4 * g);
    }
    return bits;
}

// The visible cells crowd into a few chunks of the list (a muddy pool, a bed of
// deposits): small parts, handed out as threads come free, keep one thread from
// holding most of them.
constexpr std::size_t DirtViewChunksPerPart = 8;

}  // namespace

// The visible cells of dirt chunks first .. end - 1 of the list, in list order.
void WaterCA::collectDirtView(std::size_t first, std::size_t end, std::vector<DirtViewItem>& items) const {
    for (std::size_t k = first; k < end; ++k) {
        const std::int32_t c = dirtChunkList[k];
        const DirtChunk& d = *chunkDirt[static_cast<std::size_t>(c)];
        const int x0 = (c % chunkCols) * water::ChunkSize, y0 = (c / chunkCols) * water::ChunkSize;
        for (int r = 0; r < water::ChunkSize; ++r) {
            const int y = y0 + r;
            for (unsigned bits = visibleBits(d, 16 * r); bits; bits &= bits - 1) {
                const int col = __builtin_ctz(bits);
                const int s = 16 * r + col;
                const int x = x0 + col;
                if (!insideGrid(x, y)) continue;
                const std::size_t i = cellIndex(x, y);
                if (mapSolidAt(i) != Map::CellOpen) continue;
                const float mud = d.kinds[Mud][s], organic = d.kinds[Organic][s], algae = d.kinds[Algae][s];
                const float deposit = d.deposit[s];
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
    }
}

void WaterCA::buildDirtView() {
    if (dirtChunkList.empty() && dirtViewEmpty) return;  // the empty view is out already
    std::vector<DirtViewItem> items = std::move(dirtViewSpare);
    items.clear();
    // In parts on the workers when there are any, joined in list order.
    const std::size_t n = dirtChunkList.size();
    const std::size_t parts =
        std::min(static_cast<std::size_t>(tickWorkers.threads()) * water::PartsPerThread,
                 (n + DirtViewChunksPerPart - 1) / DirtViewChunksPerPart);
    if (tickWorkers.workers() == 0 || parts <= 1) {
        collectDirtView(0, n, items);
    } else {
        dirtViewParts.resize(parts);
        tickWorkers.parallelFor(n, parts, [this](std::size_t part, std::size_t first, std::size_t end) {
            dirtViewParts[part].clear();
            collectDirtView(first, end, dirtViewParts[part]);
        });
        for (std::size_t p = 0; p < parts; ++p) items.insert(items.end(), dirtViewParts[p].begin(), dirtViewParts[p].end());
    }
    dirtViewEmpty = items.empty();
    {
        std::lock_guard<std::mutex> lock(dirtViewMutex);
        dirtView.swap(items);
        ++dirtViewRevision;
    }
    // The old view stays, outside the lock, for its room.
    dirtViewSpare = std::move(items);
}
