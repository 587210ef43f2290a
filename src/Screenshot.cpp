/*
 * Reads the renderer's pixels back and writes them as a PNG. The frame step takes the path left in
 * the engine's screenshotRequest, saves through the two-argument form and reports the result; the
 * one-argument form uses the global engine's renderer.
 */
#include "Screenshot.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>

#include "EngineInput.h"
#include "FennrowEngine.h"
#include "kestle/Kestle.h"
#include "kestle/Log.h"

namespace {

const char* nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return (value && value[0] != '\0') ? value : nullptr;
}

}  // namespace

std::string screenshotPath() {
    const char* folder = nonEmptyVariable("TEMP");
    if (!folder) folder = nonEmptyVariable("TMP");
    if (!folder) return "fennrow.png";
    // This platform's separator, as for every other path of the program.
    return std::string(folder) + "/fennrow.png";
}

bool saveScreenshot(SDL_Renderer* renderer, const std::string& path) {
    int w = 0, h = 0;
    // No renderer, a failed size query or an empty output ends here, without a log line.
    if (!renderer || SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    // Format and pitch must match the surface made above, since the pixels are written straight
    // into its memory.
    bool ok = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels, surface->pitch) == 0;
    if (ok) ok = IMG_SavePNG(surface, path.c_str()) == 0;
    if (!ok) KLOG(kestle::LogError, "Screenshot %s failed: %s", path.c_str(), SDL_GetError());
    SDL_FreeSurface(surface);
    return ok;
}

bool saveScreenshot(const std::string& path) {
    return saveScreenshot(theEngine ? theEngine->renderer : nullptr, path);
}

void takeRequestedScreenshot(FennrowEngine& engine) {
    if (engine.screenshotRequest.empty()) return;
    const std::string path = engine.screenshotRequest;
    const bool ok = saveScreenshot(engine.renderer, path);
    if (ok) inputHooks().click(engine);
    // The status box renders Latin-1.
    const std::string shown = kestle::toLatin1(path);
    engine.showStatus((ok ? "Screenshot: " : "Screenshot failed: ") + shown + "\n", 3 * engine.framesPerSecond);
    // Cleared after a failure too, so a path that cannot be written is tried once and not again in
    // the next frame.
    engine.screenshotRequest.clear();
}
