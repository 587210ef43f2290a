#include "view/Overlays.h"

// Filled in by the world overlays and tints.
void updateSeasonTint() {}
void drawWetSoil() {}
void drawHoseWater() {}
void drawDayNightTint() {}
void drawBlockRaster() {}
void drawCellRaster() {}
void drawMapMask() {}
void drawSpriteMask() {}
void drawTileCursor() {}
