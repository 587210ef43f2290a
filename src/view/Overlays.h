// Passes drawn into the world image: tints, wet soil, hose water, debugging
// rasters and masks, and the tile cursor.
#pragma once

// Hands the simulation time and the season's tint to the map.
void updateSeasonTint();
void drawWetSoil();
void drawHoseWater();
void drawDayNightTint();
void drawBlockRaster();
void drawCellRaster();
void drawMapMask();
void drawSpriteMask();
void drawTileCursor();
