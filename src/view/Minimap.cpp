#include "view/Minimap.h"

// Filled in by the minimap.
void buildMinimap() {}
void drawMinimap() {}
bool minimapClick(int, int) { return false; }
