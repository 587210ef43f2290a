// The monitor panel, keyboard scrolling and pointer nudging.
#pragma once

void drawMonitor();
// The arrow keys scroll the view.
void keyboardScroll();
// The arrow keys move the mouse pointer by one pixel.
void nudgeMousePointer();
