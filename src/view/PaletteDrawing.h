// Drawing of the tool palette, its menus and the preview of the animals a
// click would place.
#pragma once

// The column, buttons, caption and open menus, over the window.
void drawToolPalette();
// The animal preview, into the world image.
void drawToolCursor();
