#include "view/PaletteDrawing.h"

// Filled in by the palette drawing.
void drawToolPalette() {}
void drawToolCursor() {}
