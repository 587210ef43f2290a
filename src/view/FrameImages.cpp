#include "view/FrameImages.h"

#include <SDL.h>

#include <utility>

#include "view/Canvas.h"

SDL_mutex* frameMutex = nullptr;
PixelImage* backImage = nullptr;
PixelImage* frontImage = nullptr;
bool newFrameReady = false;
FrameOrigin frameOrigin;

namespace {
// Zero-initialised before any dynamic initialisation runs.
int frameMutexReferences = 0;

// Puts the three images in place under the lock, with no frame waiting, and
// frees the ones they replace outside it.
void replaceFrameImages(PixelImage* canvas, PixelImage* back, PixelImage* front) {
    {
        FrameLock lock;
        std::swap(overlayCanvas, canvas);
        std::swap(backImage, back);
        std::swap(frontImage, front);
        newFrameReady = false;
        frameOrigin = {};
    }
    destroyPixelImage(canvas);
    destroyPixelImage(back);
    destroyPixelImage(front);
}
}  // namespace

FrameMutexReference::FrameMutexReference() {
    if (frameMutexReferences++ == 0) {
        frameMutex = SDL_CreateMutex();
        // Room for the default window until the engine allocates for the real one.
        const FrameCapacity room = frameCapacityFor(1024, 768);
        overlayCanvas = createPixelImage(room.width, room.height);
        backImage = createPixelImage(room.width, room.height);
    }
}

FrameMutexReference::~FrameMutexReference() {
    if (--frameMutexReferences == 0) {
        // Every thread has been joined by now.
        destroyPixelImage(overlayCanvas);
        destroyPixelImage(backImage);
        destroyPixelImage(frontImage);
        overlayCanvas = backImage = frontImage = nullptr;
        SDL_DestroyMutex(frameMutex);
        frameMutex = nullptr;
    }
}

FrameLock::FrameLock() { SDL_LockMutex(frameMutex); }
FrameLock::~FrameLock() { SDL_UnlockMutex(frameMutex); }

void publishFrame(std::int32_t originX, std::int32_t originY) {
    FrameLock lock;
    std::swap(backImage, frontImage);
    newFrameReady = true;
    frameOrigin = {originX, originY};
}

bool allocateFrameImages(int windowWidth, int windowHeight) {
    if (windowWidth <= 0 || windowHeight <= 0) return false;
    const FrameCapacity room = frameCapacityFor(windowWidth, windowHeight);
    PixelImage* canvas = createPixelImage(room.width, room.height);
    PixelImage* back = createPixelImage(room.width, room.height);
    PixelImage* front = createPixelImage(room.width, room.height);
    if (!canvas || !back || !front) {
        destroyPixelImage(canvas);
        destroyPixelImage(back);
        destroyPixelImage(front);
        return false;
    }
    replaceFrameImages(canvas, back, front);
    return true;
}

void freeFrameImages() { replaceFrameImages(nullptr, nullptr, nullptr); }
