// The clock line and the time-lapse buttons at the top left of the window.
#pragma once

void drawClockLine();
void drawTimeLapseBar();
// Time-lapse button under a window point (0 pause, 1 slower, 2 factor, 3 faster,
// 4 normal), -1 for none.
int timeLapseButtonAt(int x, int y);
