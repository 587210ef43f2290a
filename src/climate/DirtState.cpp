// The dirt section of the water state.
#include "WaterCA.h"

void WaterCA::saveDirt(StateWriter&) {}
bool WaterCA::loadDirt(StateReader&, std::uint32_t) { return true; }
