// The world renderer: the body of the "refresh" thread, which draws the
// visible cells into backImage and hands each frame to the main thread.
#pragma once

// running points to the engine's running flag (std::atomic<int>); returns 0
// once it is 0.
int refreshThread(void* running);
