// Pumps and hoses: water drawn from a pump's tile travels as packets through
// its hose network and pours out of the open ends.
#include "WaterCA.h"

void WaterCA::updatePumps() {}
void WaterCA::updateHoses() {}
