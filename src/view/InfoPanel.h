// The info tool: the picked cell, the info panel and the pick marker.
#pragma once

// Remembers the cell under a window point for the info panel.
void pickInfo(int x, int y);
void drawInfoPanel();
// The marker of the picked cell, into the world image.
void drawHoverHighlight();
