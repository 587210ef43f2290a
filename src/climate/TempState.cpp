// The temperature section of the water state.
#include <cmath>
#include <memory>

#include "WaterCA.h"
#include "climate/TempChunk.h"

void WaterCA::saveTemperature(StateWriter& out) {
    // The count goes out ahead of the records, so it needs a pass of its own, and it must use the
    // same test as the loop that writes them.
    std::int32_t stores = 0;
    for (const auto& t : chunkTemp) stores += t ? 1 : 0;
    out.put(stores);
    for (std::size_t c = 0; c < chunkTemp.size(); ++c) {
        if (!chunkTemp[c]) continue;
        out.put(static_cast<std::int32_t>(c));
        out.putBytes(chunkTemp[c]->temperature, sizeof chunkTemp[c]->temperature);
    }
}

bool WaterCA::loadTemperature(StateReader& in) {
    const std::int32_t chunks = static_cast<std::int32_t>(chunkTemp.size());
    std::int32_t n = 0;
    // Each record is a four-byte chunk index and the chunk's temperatures. More records than
    // chunks can't be right, as no chunk may appear twice.
    if (!in.getCount(n, 4 + sizeof(TempChunk::temperature)) || n > chunks) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t c = 0;
        if (!in.get(c) || c < 0 || c >= chunks) return false;
        // A chunk named twice (or a store that exists already) fails the section.
        auto& store = chunkTemp[static_cast<std::size_t>(c)];
        if (store) return false;
        store = std::make_unique<TempChunk>();
        chunkTempHeld[static_cast<std::size_t>(c)] = 1;
        // NaN and infinity fail the load, because they would spread to other cells through mixing.
        for (float& t : store->temperature)
            if (!in.get(t) || !std::isfinite(t)) return false;
    }
    return true;
}
