// The cloud sky as the automaton shows it: its section of the water state and
// its image, read by the renderer without the lock.
#include "WaterCA.h"

void WaterCA::saveSky(StateWriter& out) { sky.save(out); }
bool WaterCA::loadSky(StateReader& in, std::uint32_t version) {
    return sky.load(in, static_cast<std::int32_t>(version));
}

std::uint32_t WaterCA::cloudPixelAt(int x, int y) { return sky.pixelAt(x, y); }

bool WaterCA::sampleCloudPixels(int x, int y, std::uint32_t out[4]) { return sky.samplePixels(x, y, out); }

bool WaterCA::sampleCloudRow(int y, int x0, int n, std::uint32_t* top, std::uint32_t* bottom) {
    return sky.sampleRow(y, x0, n, top, bottom);
}
