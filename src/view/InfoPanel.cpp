#include "view/InfoPanel.h"

// Filled in by the info panel.
void pickInfo(int, int) {}
void drawInfoPanel() {}
void drawHoverHighlight() {}
