// The view onto the world: zoom steps, window point to world pixel, scrolling
// and its clamp, the buffers that hold the view, the switch between window and
// fullscreen, the panel layout, the window title and the event source.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "DemoRunner.h"
#include "FennrowEngine.h"
#include "console/ConsoleLog.h"
#include "kestle/Log.h"
#include "view/Canvas.h"
#include "view/FrameImages.h"
#include "view/TextBox.h"

const double zoomTable[zoomStepCount] = {0.5,    0.5946, 0.7071, 0.8409, 1.0,    1.1892, 1.4142,
                                         1.6818, 2.0,    2.3784, 2.8284, 3.3636, 4.0};

int frameCapacityWidth = frameCapacityFor(1024, 768).width;
int frameCapacityHeight = frameCapacityFor(1024, 768).height;

namespace {

// What the current images were made for (static initialisation: a 1024 x 768 window).
FrameCapacity heldCapacity = frameCapacityFor(1024, 768);

// The canvas header follows the view; zooming erases what the canvas showed.
void resizeCanvas(int width, int height) {
    if (!overlayCanvas) return;
    overlayCanvas->width = width;
    overlayCanvas->height = height;
    std::memset(overlayCanvas->pixels(), 0, static_cast<std::size_t>(width) * height * sizeof(std::uint32_t));
}

int evenFloor(double v) { return static_cast<int>(std::floor(v)) & ~1; }

// A view origin is a world pixel: non-numbers count as 0, and the value stays
// well inside int so that floor and the cast are defined.
double sane(double v) {
    if (!std::isfinite(v)) return v > 0 ? 1e9 : 0.0;
    return std::clamp(v, -1e9, 1e9);
}

// The fractional origin while the scroll still is its even floor, else the scroll.
double effectiveOrigin(double origin, int scroll) {
    return evenFloor(sane(origin)) == scroll ? origin : static_cast<double>(scroll);
}

std::atomic<std::uint64_t> publishedScroll{0};
std::atomic<std::uint64_t> publishedSize{(std::uint64_t{1024} << 32) | 768u};

std::uint64_t packPair(std::int32_t a, std::int32_t b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}
std::int32_t firstOf(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32)); }
std::int32_t secondOf(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

// Held by the "refresh" thread for a whole pass; the display switch takes it to
// know that no pass runs while it reallocates.
std::mutex refreshPassMutex;
std::atomic<bool> switchWithoutEngine{false};

std::atomic<bool>& switchFlag() { return theEngine ? theEngine->displaySwitching : switchWithoutEngine; }

}  // namespace

// --- published view ---

void publishView() {
    const std::int32_t sx = theMap ? theMap->scrollX : 0;
    const std::int32_t sy = theMap ? theMap->scrollY : 0;
    publishedScroll.store(packPair(sx, sy), std::memory_order_release);
    publishedSize.store(packPair(viewWidth, viewHeight), std::memory_order_release);
}

PublishedView readPublishedView() {
    const std::uint64_t scroll = publishedScroll.load(std::memory_order_acquire);
    const std::uint64_t size = publishedSize.load(std::memory_order_acquire);
    return {firstOf(scroll), secondOf(scroll), firstOf(size), secondOf(size)};
}

// --- display-switch handshake ---

bool beginRefreshPass() {
    if (switchFlag().load(std::memory_order_acquire)) return false;
    refreshPassMutex.lock();
    // The switch may have begun between the test and the lock.
    if (switchFlag().load(std::memory_order_acquire)) {
        refreshPassMutex.unlock();
        return false;
    }
    return true;
}

void endRefreshPass() { refreshPassMutex.unlock(); }

void enterDisplaySwitch() {
    switchFlag().store(true, std::memory_order_release);
    // Waits for the pass in progress; no new pass starts while the flag is up.
    refreshPassMutex.lock();
}

void leaveDisplaySwitch() {
    switchFlag().store(false, std::memory_order_release);
    refreshPassMutex.unlock();
}

// --- zoom and view geometry ---

int nearestZoomIndex(double factor) {
    int best = 0;
    double bestDistance = HUGE_VAL;
    for (int i = 0; i < zoomStepCount; ++i) {
        const double d = std::fabs(std::log(zoomTable[i] / factor));
        if (d < bestDistance) {  // strict: a tie keeps the lower step
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

double FennrowEngine::zoomFactor() const { return zoomTable[std::clamp(zoomIndex, 0, zoomStepCount - 1)]; }

double FennrowEngine::viewX() const { return effectiveOrigin(viewOriginX, theMap ? theMap->scrollX : 0); }

double FennrowEngine::viewY() const { return effectiveOrigin(viewOriginY, theMap ? theMap->scrollY : 0); }

int FennrowEngine::screenToWorldX(int x) const {
    return static_cast<int>(std::floor(sane(x / zoomFactor() + viewX())));
}

int FennrowEngine::screenToWorldY(int y) const {
    return static_cast<int>(std::floor(sane(y / zoomFactor() + viewY())));
}

void clampScroll() {
    if (!theMap) return;
    const int maxX = std::max(theMap->getWidth() * 16 - viewWidth, 0);
    const int maxY = std::max(theMap->getHeight() * 16 - viewHeight, 0);
    theMap->scrollX = std::max(std::min(theMap->scrollX, maxX), 0);
    theMap->scrollY = std::max(std::min(theMap->scrollY, maxY), 0);
}

void FennrowEngine::scrollTo(double x, double y) {
    const double z = zoomFactor();
    const int mapWidth = theMap ? theMap->getWidth() : 0;
    const int mapHeight = theMap ? theMap->getHeight() : 0;
    const double maxX = mapWidth * 16 - windowWidth / z;
    const double maxY = mapHeight * 16 - windowHeight / z;
    viewOriginX = std::min(std::max(maxX, 0.0), std::max(sane(x), 0.0));
    viewOriginY = std::min(std::max(maxY, 0.0), std::max(sane(y), 0.0));
    if (theMap) {
        theMap->scrollX = evenFloor(viewOriginX);
        theMap->scrollY = evenFloor(viewOriginY);
    }
    clampScroll();
    publishView();
}

void FennrowEngine::setZoom(int index, int anchorX, int anchorY) {
    const int step = std::clamp(index, 0, zoomStepCount - 1);
    const double z0 = zoomFactor();
    const double wx = anchorX / z0 + viewX();
    const double wy = anchorY / z0 + viewY();
    zoomIndex = step;
    const double z1 = zoomFactor();
    viewWidth = std::min((static_cast<int>(std::ceil(windowWidth / z1)) + 3) & ~1, frameCapacityWidth);
    viewHeight = std::min((static_cast<int>(std::ceil(windowHeight / z1)) + 3) & ~1, frameCapacityHeight);
    resizeCanvas(viewWidth, viewHeight);
    scrollTo(wx - anchorX / z1, wy - anchorY / z1);
}

// --- buffers, window and layout ---

void FennrowEngine::createRenderTargets() {
    if (allocateFrameImages(windowWidth, windowHeight)) {
        heldCapacity = frameCapacityFor(windowWidth, windowHeight);
        frameCapacityWidth = heldCapacity.width;
        frameCapacityHeight = heldCapacity.height;
    } else {
        // The old images stay; the view must keep to what they hold.
        const FrameCapacity held = overlayCanvas ? heldCapacity : FrameCapacity{};
        frameCapacityWidth = held.width;
        frameCapacityHeight = held.height;
        KLOG(kestle::LogError, "No memory for the view images of a %dx%d window", windowWidth, windowHeight);
    }
    frameRect = IntRect{};

    if (renderer) {
        releaseTextures();
        canvasTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STREAMING,
                                          frameCapacityWidth, frameCapacityHeight);
        cellTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STREAMING,
                                        frameCapacityWidth, frameCapacityHeight);
        worldTexture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET,
                                         frameCapacityWidth, frameCapacityHeight);
        if (canvasTexture) SDL_SetTextureBlendMode(canvasTexture, SDL_BLENDMODE_BLEND);
        if (cellTexture) SDL_SetTextureBlendMode(cellTexture, SDL_BLENDMODE_BLEND);
    }
    setZoom(zoomIndex, windowWidth / 2, windowHeight / 2);
}

void FennrowEngine::releaseTextures() {
    for (SDL_Texture** t : {&canvasTexture, &cellTexture, &worldTexture}) {
        if (*t) SDL_DestroyTexture(*t);
        *t = nullptr;
    }
}

void FennrowEngine::toggleFullscreen() {
    if (!window) return;
    if (isFullscreen) {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, windowedSize.x, windowedSize.y);
        if (renderer) SDL_RenderSetLogicalSize(renderer, windowedSize.x, windowedSize.y);
        isFullscreen = false;
        windowWidth = windowedSize.x;
        windowHeight = windowedSize.y;
    } else {
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_Delay(100);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // A window system that reports nothing keeps the size we had.
        if (w > 0 && h > 0) {
            windowWidth = w;
            windowHeight = h;
        }
        if (renderer) SDL_RenderSetLogicalSize(renderer, 0, 0);
        isFullscreen = true;
    }
    enterDisplaySwitch();
    createRenderTargets();
    leaveDisplaySwitch();
    relayout();
}

void FennrowEngine::relayout() {
    int W = windowWidth, H = windowHeight;
    if (window) SDL_GetWindowSize(window, &W, &H);
    const int lines = engineConsole ? engineConsole->height : 10;
    if (inputBox) inputBox->setGeometry(0, H - 22, W, 22);
    if (consoleBox) consoleBox->setGeometry(0, H - 22 - (lines + 1) * 14, W, (lines + 1) * 14);
    if (infoBox) infoBox->setGeometry(W - 270, showMinimap ? 93 : 10, 260, 300);
}

void FennrowEngine::updateWindowTitle() {
    if (!window) return;
    const std::string title = "Fennrow - " + mapDisplayName(theMap ? theMap->getPath() : mapPath);
    SDL_SetWindowTitle(window, title.c_str());
}

bool FennrowEngine::nextEvent(SDL_Event* event) {
    if (runner && runner->popSyntheticEvent(event)) return true;
    while (SDL_PollEvent(event)) {
        if (!runner || runner->filterUserEvent(*event)) return true;
    }
    return false;
}

// --- water colour ---

std::uint32_t depthColour(float depth, float maxDepth) {
    float r = depth / maxDepth;
    if (!(r >= 0.0f)) r = 0.0f;  // negative, and NaN, count as 0
    std::uint32_t red = 0, green = 0, blue = 0;
    if (r <= 1.0f) {
        green = static_cast<std::uint32_t>(150.0f - 100.0f * r);
        blue = static_cast<std::uint32_t>(255.0f - 50.0f * r);
    } else if (r <= 1.25f) {
        green = 50;
        blue = 205;
    } else if (r <= 2.0f) {
        red = std::min<std::uint32_t>(255, static_cast<std::uint32_t>((r - 1.25f) * 255.0f * 4.0f));
        green = 50;
        blue = 205;
    } else {
        red = 255;
        green = 50;
        blue = 205;
    }
    return red << 24 | green << 16 | blue << 8 | 255u;
}
