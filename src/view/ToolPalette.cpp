/*
 * Answers each hit test with a miss and each tile id with 0, ignoring presses and drags.
 */
#include "view/ToolPalette.h"

// Filled in by the tool palette.
int toolButtonAt(int, int) { return -1; }
int variantItemAt(int, int) { return -1; }
int speciesItemAt(int, int) { return -1; }
bool isOverPalette(int, int) { return false; }
int toolTileId(int) { return 0; }
void pressTool(const SDL_Event&, int, int) {}
void dragTool(int, int) {}
