// The cloud sky's section of the water state.
#include "WaterCA.h"

void WaterCA::saveSky(StateWriter& out) { sky.save(out); }
bool WaterCA::loadSky(StateReader& in, std::uint32_t version) {
    return sky.load(in, static_cast<std::int32_t>(version));
}
