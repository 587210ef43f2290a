// The animals section of the water state.
#include "WaterCA.h"

void WaterCA::writeAnimalState(StateWriter&) {}
bool WaterCA::readAnimalState(StateReader&) { return true; }
