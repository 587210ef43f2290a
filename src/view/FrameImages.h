// The two world frame images and their hand-over from the "refresh" thread,
// which draws into backImage, to the main thread, which uploads frontImage.
#pragma once

#include <cstdint>

#include "view/PixelImage.h"

struct SDL_mutex;

struct FrameOrigin {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct FrameCapacity {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Room for the view at the smallest zoom (0.5) of a window of that size.
constexpr FrameCapacity frameCapacityFor(int windowWidth, int windowHeight) {
    return {(2 * windowWidth + 4) & ~1, (2 * windowHeight + 4) & ~1};
}

// Guards the two pointers, newFrameReady and frameOrigin. Made before any code of
// a file that includes this header runs, and destroyed after all of them: every
// such file holds a reference below, so objects defined after the include (the
// engine's plug-in slot) go away while the mutex still exists.
extern SDL_mutex* frameMutex;
// Only the "refresh" thread touches backImage's pixels; the main thread reads
// frontImage only while it holds frameMutex.
extern PixelImage* backImage;
extern PixelImage* frontImage;
extern bool newFrameReady;     // a finished frame waits in frontImage
extern FrameOrigin frameOrigin;  // world pixel shown by frontImage's pixel (0, 0)

struct FrameMutexReference {
    FrameMutexReference();
    ~FrameMutexReference();
    FrameMutexReference(const FrameMutexReference&) = delete;
    FrameMutexReference& operator=(const FrameMutexReference&) = delete;
};
static FrameMutexReference frameMutexReference;

// Holds frameMutex for its lifetime.
class FrameLock {
public:
    FrameLock();
    ~FrameLock();
    FrameLock(const FrameLock&) = delete;
    FrameLock& operator=(const FrameLock&) = delete;
};

// Refresh side, after a frame is drawn: swaps the images, marks the frame new
// and stores where it was drawn; nothing else happens under the lock.
void publishFrame(std::int32_t originX, std::int32_t originY);

// Main side: when a new frame waits, hands it and its origin to upload while the
// lock is held, clears the mark and returns true; otherwise false.
template <class Upload>
bool takeNewFrame(Upload&& upload) {
    FrameLock lock;
    if (!newFrameReady || !frontImage) return false;
    upload(static_cast<const PixelImage&>(*frontImage), frameOrigin);
    newFrameReady = false;
    return true;
}

// Replaces the canvas and both frame images with zero-filled ones of the capacity
// for the window (headers at the capacity) and clears newFrameReady. The caller
// makes sure the "refresh" thread is between frames. False, leaving the old
// images, when the size is not positive or the memory can't be had.
bool allocateFrameImages(int windowWidth, int windowHeight);
// Frees the three images (shutdown, after the threads are joined).
void freeFrameImages();
