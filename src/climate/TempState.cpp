// The temperature section of the water state.
#include "WaterCA.h"

void WaterCA::saveTemperature(StateWriter&) {}
bool WaterCA::loadTemperature(StateReader&) { return true; }
