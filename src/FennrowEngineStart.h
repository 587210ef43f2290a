// Pieces of start-up that other parts (the console command `plain`) and the
// tests reach.
#pragma once

#include <vector>

#include "view/CanvasFunctions.h"

// The canvas functions handed to the plug-in; filled once by start-up.
extern CanvasFunctions canvasFunctions;

struct DisplayBounds {
    bool valid = false;  // the bounds could be read
    int x = 0, y = 0, width = 0, height = 0;
};

// The first display whose bounds contain the point (left and top edges
// inclusive, right and bottom exclusive); 0 when none does.
int displayUnderPoint(const std::vector<DisplayBounds>& displays, int x, int y);

// Loads the plug-in when its file exists and calls its slot 0 with the canvas
// functions (unless slot 0 is the interface's empty body). A file that exists
// but can't be loaded gives one log line; the program runs without it.
void startPlugin();
