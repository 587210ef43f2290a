// The cloud sky's section of the water state.
#include "WaterCA.h"

void WaterCA::saveSky(StateWriter&) {}
bool WaterCA::loadSky(StateReader&, std::uint32_t) { return true; }
