// The minimap: the whole world shrunk into a small picture with the view framed.
#pragma once

// Fills the minimap's pixels from the map, its wet cells and the plant tops.
void buildMinimap();
void drawMinimap();
// When the point lies on the minimap, scrolls the view to the world point it
// shows and returns true.
bool minimapClick(int x, int y);
