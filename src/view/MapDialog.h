// The map dialog: save the world, save it under a new name, load another map.
#pragma once

union SDL_Event;

// While the dialog is open: handles an event, true when it used it.
bool mapDialogEvent(const SDL_Event& event);
// Opens the dialog and reads the list of maps again.
void rescanMaps();
void drawMapDialog();
