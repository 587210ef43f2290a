// The plants-and-seeds and the fungi sections of the water state.
#include "WaterCA.h"

void WaterCA::writePlantState(StateWriter&) {}
bool WaterCA::readPlantState(StateReader&, std::uint32_t) { return true; }
void WaterCA::writeFungusState(StateWriter&) {}
bool WaterCA::readFungusState(StateReader&) { return true; }
