#include "view/Monitor.h"

// Filled in by the monitor and the keyboard aids.
void drawMonitor() {}
void keyboardScroll() {}
void nudgeMousePointer() {}
