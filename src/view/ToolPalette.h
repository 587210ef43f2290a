// The tool palette: its buttons and menus, their hit tests, and the tools
// applied to the world.
#pragma once

union SDL_Event;

// Index of the palette button under a window point, -1 for none.
int toolButtonAt(int x, int y);
// Item of the open variant menu under a window point, -1 for none.
int variantItemAt(int x, int y);
// Item of the animal tool's species menu under a window point, -1 for none.
int speciesItemAt(int x, int y);
bool isOverPalette(int x, int y);
// The tile id that the palette entry places.
int toolTileId(int index);
// Applies the tool at the tile under the press (tile 0 erases).
void pressTool(const SDL_Event& event, int layer, int tile);
// Applies the tool along the line from the last dragged-to tile to the tile under the mouse.
void dragTool(int layer, int tile);
