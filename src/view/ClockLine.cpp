#include "view/ClockLine.h"

// Filled in by the clock line and the time-lapse bar.
void drawClockLine() {}
void drawTimeLapseBar() {}
int timeLapseButtonAt(int, int) { return -1; }
