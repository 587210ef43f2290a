#include "view/MapDialog.h"

// Filled in by the map dialog.
bool mapDialogEvent(const SDL_Event&) { return false; }
void rescanMaps() {}
void drawMapDialog() {}
