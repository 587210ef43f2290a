// run: preparation, the frame loop and the shutdown. Every console command,
// input event, screenplay step, drawing call and present happens here.
#include <SDL.h>

#include <algorithm>
#include <thread>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "DemoRunner.h"
#include "EngineInput.h"
#include "FennrowEngine.h"
#include "FennrowEngineThreads.h"
#include "Screenshot.h"
#include "WaterCA.h"
#include "console/CommandQueue.h"
#include "console/ConsoleLog.h"
#include "kestle/Kestle.h"
#include "kestle/Log.h"
#include "platform/Platform.h"
#include "platform/Signals.h"
#include "view/Canvas.h"
#include "view/ClockLine.h"
#include "view/FrameImages.h"
#include "view/InfoPanel.h"
#include "view/MapDialog.h"
#include "view/Minimap.h"
#include "view/Monitor.h"
#include "view/Overlays.h"
#include "view/PaletteDrawing.h"
#include "view/TextBox.h"
#include "view/WorldRenderer.h"

namespace {

// Takes the game from loading the map to saving it at exit. run loads the map, hands its water
// state to the simulation, starts four workers and enters frameLoop, which applies queued
// commands, tile events and input, settles the scroll position, publishes it and calls drawFrame.
// The workers share the running flag with the loop: once it is cleared, the loop finishes its
// current frame and leaves. The shutdown order is fixed: stop and join the workers, save the map
// if that loses nothing, and only then free the images and textures.
constexpr std::uint8_t SkyRed = 147, SkyGreen = 187, SkyBlue = 236;

// A thread that can't be created is logged and gives null, which is not fatal: run goes on without
// that worker and skips it when joining.
SDL_Thread* startThread(SDL_ThreadFunction body, const char* name, std::atomic<int>* running) {
    SDL_Thread* t = SDL_CreateThread(body, name, running);
    if (!t) KLOG(kestle::LogError, "Thread \"%s\" not started: %s", name, SDL_GetError());
    return t;
}

}  // namespace

// --- the damaged-file guard ---
//
// A map file that was there but could not be read whole (tiles or water) is
// never saved over at exit: that would lose what it holds. Loads and saves of
// the current path keep the flags up to date.

bool FennrowEngine::mayOverwriteMapFile(std::string* reason) {
    WaterCA* sim = engineSimulation();
    if (!theMap) return false;
    // The simulation's flag covers both kinds of damage; the map's own load outcome is asked only
    // to tell tiles from water in the reason.
    if (!sim->mapFileDamaged()) return true;
    if (reason) {
        *reason = theMap->lastLoadOutcome() == MapLoadOutcome::Damaged
                      ? "its file could not be read whole"
                      : "its water state could not be read";
    }
    return false;
}

// --- frame helpers ---

void FennrowEngine::showStatus(const std::string& latin1Text, int frames) {
    statusText = latin1Text;
    // The text goes through "%s", so a percent sign in it is printed and not read as a format.
    if (statusBox) statusBox->print("%s", latin1Text.c_str());
    statusFrames = frames;
}

void FennrowEngine::clearTakenSeedTiles(const std::vector<TilePos>& positions) {
    if (!theMap) return;
    for (const TilePos& p : positions) {
        for (int layer = 0; layer < 4; ++layer) {
            const int id = theMap->tileAt(p.x, p.y, layer);
            // The tile is looked at again before it is erased, so a position that by now holds
            // something other than a seed keeps it.
            if ((id >= tile::SeedFirst && id <= tile::SeedLast) || id == tile::Seed) {
                theMap->setTile(p.x, p.y, tile::Empty, layer);
            }
        }
    }
}

void FennrowEngine::handleEvent(const SDL_Event& event) { applyInput(*this, event); }

// The drawing half of a frame: the world at zoom 1.0 into worldTexture, scaled
// into the window, the interface over it, the screenshot, console, status
// and screenplay overlay, then present.
void FennrowEngine::drawFrame() {
    WaterCA* sim = engineSimulation();
    SDL_SetRenderDrawColor(renderer, SkyRed, SkyGreen, SkyBlue, 255);
    SDL_RenderClear(renderer);

    const int scrollX = theMap->scrollX;
    const int scrollY = theMap->scrollY;
    // Without a world texture the world is skipped, but the interface, console and status are
    // still drawn straight into the window.
    if (worldTexture) {
        SDL_SetRenderTarget(renderer, worldTexture);
        SDL_BlendMode drawMode = SDL_BLENDMODE_NONE;
        SDL_GetRenderDrawBlendMode(renderer, &drawMode);
        // Blending is off for the fill so that the sky replaces what the last frame left in the
        // texture. The old mode is put back afterwards for the drawing that follows.
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
        SDL_SetRenderDrawColor(renderer, SkyRed, SkyGreen, SkyBlue, 255);
        const SDL_Rect view{0, 0, viewWidth, viewHeight};
        SDL_RenderFillRect(renderer, &view);
        SDL_SetRenderDrawBlendMode(renderer, drawMode);

        updateSeasonTint();
        if (soundOn) ambientSound.update(sim, scrollX / 2, scrollY / 2, viewWidth / 2, viewHeight / 2);
        if (layerFocus) {
            theMap->drawCurrentLayer(renderer, currentLayer, viewWidth, viewHeight);
        } else {
            theMap->drawLayers(renderer, viewWidth, viewHeight);
        }
        drawWetSoil();

        // The newest water-cell image of the "refresh" thread, uploaded under the frame lock.
        takeNewFrame([&](const PixelImage& front, FrameOrigin origin) {
            // An empty image is not uploaded, but its zero size still reaches frameRect, which
            // turns off the copy below.
            if (cellTexture && front.width > 0 && front.height > 0) {
                const SDL_Rect area{0, 0, front.width, front.height};
                SDL_UpdateTexture(cellTexture, &area, front.pixels(), 4 * front.width);
            }
            frameRect = IntRect{origin.x, origin.y, front.width, front.height};
        });
        if (cellTexture && frameRect.width > 0 && frameRect.height > 0) {
            const SDL_Rect src{0, 0, frameRect.width, frameRect.height};
            // The image keeps the world position it was made for, so it stays in place over the
            // tiles even when the view has scrolled since. With origin 320 and scrollX 300 it
            // lands at x = 20.
            const SDL_Rect dst{frameRect.x - scrollX, frameRect.y - scrollY, frameRect.width, frameRect.height};
            SDL_RenderCopy(renderer, cellTexture, &src, &dst);
        }

        theMap->drawPumpsAndHoses(renderer, viewWidth, viewHeight);
        drawHoseWater();

        if (canvasTexture && overlayCanvas && viewWidth > 0 && viewHeight > 0) {
            const SDL_Rect area{0, 0, viewWidth, viewHeight};
            // The canvas rows are packed at the current view width, not at the texture's width,
            // hence the pitch of 4 * viewWidth.
            SDL_UpdateTexture(canvasTexture, &area, overlayCanvas->pixels(), 4 * viewWidth);
            SDL_RenderCopy(renderer, canvasTexture, &area, &area);
        }

        drawDayNightTint();
        if (showRaster) drawBlockRaster();
        if (showCellRaster) drawCellRaster();
        if (showMapMask.load(std::memory_order_relaxed)) drawMapMask();
        if (showSpriteMask) drawSpriteMask();
        // The info tool wins over the tile cursor: with both on, only the hover highlight is
        // drawn. An animalKind of -1 selects the plain tile cursor.
        if (tileCursor && !infoTool) {
            if (animalKind == -1) {
                drawTileCursor();
            } else {
                drawToolCursor();
            }
        } else if (infoTool) {
            drawHoverHighlight();
        }

        SDL_SetRenderTarget(renderer, nullptr);
        const double z = zoomFactor();
        const SDL_Rect src{0, 0, viewWidth, viewHeight};
        // scrollX is the even pixel at or below the fractional origin, so the texture is shifted
        // left by the difference to make scrolling smooth. With viewX() 101.5, scrollX 100 and
        // zoom 2, it starts at -3 window pixels.
        const SDL_FRect dst{static_cast<float>((scrollX - viewX()) * z), static_cast<float>((scrollY - viewY()) * z),
                            static_cast<float>(viewWidth * z), static_cast<float>(viewHeight * z)};
        SDL_RenderCopyF(renderer, worldTexture, &src, &dst);
    }

    drawMinimap();
    drawClockLine();
    drawTimeLapseBar();
    drawToolPalette();
    drawInfoPanel();
    if (showMonitor) drawMonitor();
    drawMapDialog();

    // Before the console, status and overlay, so they are not in the picture.
    takeRequestedScreenshot(*this);

    if (consoleShown) {
        if (inputBox) inputBox->draw();
        if (consoleBox) consoleBox->draw();
    }
    if (statusFrames > 0) {
        // The count drops by one for each drawn frame, even without a box, so showStatus(text,
        // 120) lasts about two seconds at 60 frames a second.
        if (statusBox) statusBox->draw();
        --statusFrames;
    }
    if (runner) runner->draw(renderer);
    SDL_RenderPresent(renderer);
}

void FennrowEngine::run() {
    WaterCA* sim = engineSimulation();

    // Preparation.
    platform::setUpLocale();
    // Must be set before the workers start and the loop begins: both take 0 as the order to stop.
    running.store(1);
    {
        SDL_Event dropped;
        SDL_PollEvent(&dropped);
    }
    toolTile = 0;
    // The map is loaded first because the window title uses its path and the simulation below
    // reads its blob.
    if (theMap) theMap->load(mapPath);
    updateWindowTitle();
    isFullscreen = false;
    pressedTile = hoveredTile = mousePos = IntPoint{0, 0};
    if (engineConsole) {
        engineConsole->clear();
        engineConsole->logPrintf("Welcome to Fennrow!");
        engineConsole->logPrintf("-------------------");
        engineConsole->logPrintf("Type 'help' for more information. Press ^ (the key left of 1) to hide this console.");
    }
    if (inputBox) inputBox->print("> %s_", inputLine.c_str());
    relayout();
    if (fullscreenWanted && !isFullscreen) toggleFullscreen();
    sim->attachMap();
    if (theMap) sim->loadState(theMap->getBlob());
    publishView();

    // One fewer than the cores (the "water" thread works too), at most 8.
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns the resulting
    // -1 into 0 workers. Four cores give 3, sixteen give 8.
    sim->setTickWorkers(std::clamp(cores - 1, 0, 8));
    SDL_Thread* water = startThread(waterThread, "water", &running);
    SDL_Thread* refresh = startThread(refreshThread, "refresh", &running);
    SDL_Thread* plantImages = startThread(plantImagesThread, "plant images", &running);
    SDL_Thread* network = startThread(networkThread, "network", &running);

    framesPerSecond = 60;
    frameTime = 16;
    statusFrames = 0;
    consoleShown = false;
    modifierFilter = false;
    toggleFilter = false;

    // Used on the normal and the exception path alike. The flag and the queue are shut before the
    // joins, or a worker would keep the wait from ending. The tick workers go last, once the water
    // thread that steps the simulation has ended.
    const auto stopThreads = [&] {
        shutdown();
        for (SDL_Thread* t : {water, network, refresh, plantImages}) {
            if (t) SDL_WaitThread(t, nullptr);
        }
        sim->setTickWorkers(0);
    };
    try {
        frameLoop();
    } catch (...) {
        // The threads must not outlive the loop, whatever ended it.
        stopThreads();
        throw;
    }
    stopThreads();

    // A run driven by a screenplay leaves the map file alone.
    if (!runner) {
        std::string reason;
        if (mayOverwriteMapFile(&reason)) {
            if (!sim->saveMap("")) exitSaveFailed = true;
        } else {
            KLOG(kestle::LogWarn, "Map '%s' not saved at exit: %s; it stays as it is", theMap->getPath().c_str(),
                 reason.c_str());
        }
    }

    if (window) SDL_SetWindowFullscreen(window, 0);
    // Only after the joins, since the "refresh" thread works on these images.
    freeFrameImages();
    releaseTextures();
}

void FennrowEngine::frameLoop() {
    WaterCA* sim = engineSimulation();
    // One list serves all frames; it is emptied after use, so no position is handled twice.
    std::vector<TilePos>& tileEvents = *[] {
        static std::vector<TilePos>* list = new std::vector<TilePos>();  // lives until the process ends
        return list;
    }();

    for (;;) {
        const std::uint32_t frameStart = SDL_GetTicks();
        // quit is set anew on each pass, so whatever wants to end the loop must set it after this
        // line. It is acted on at the bottom, once the frame is drawn.
        quit = running.load() == 0;
        // Ctrl+C or kill: this frame is the last, as after Escape.
        if (const int signal = platform::closeSignal(); signal != 0 && !quit) {
            KLOG(kestle::LogInfo, "%s received: closing", platform::closeSignalName(signal));
            quit = true;
        }

        drainCommandQueue();

        // The simulation only reports the positions; the map tiles are changed here, before this
        // frame draws them.
        sim->takeTileEvents(tileEvents);
        clearTakenSeedTiles(tileEvents);
        tileEvents.clear();

        SDL_Event event;
        if (nextEvent(&event)) handleEvent(event);
        // At most one event is handled per frame, so mouse movement still waiting is dropped.
        // Otherwise a quick sweep would queue many events and hold up clicks and keys by a frame
        // each.
        SDL_FlushEvent(SDL_MOUSEMOTION);

        if (runner) {
            runner->update(SDL_GetTicks());
            if (runner->finished) quit = true;
        }

        // While the console is shown, the keys belong to its input line. With left Ctrl held they
        // move the pointer instead of the view.
        if (!displaySwitching.load() && !consoleShown) {
            const Uint8* keys = SDL_GetKeyboardState(nullptr);
            if (keys && keys[SDL_SCANCODE_LCTRL]) {
                nudgeMousePointer();
            } else {
                keyboardScroll();
            }
        }
        // Commands, input and the screenplay may all have moved the scroll. It is clamped before
        // it is published, so the other threads get a position inside the map.
        clampScroll();
        publishView();

        drawFrame();

        // The sleep fills up what the work left of the frame: begun at 1000 and done at 1010, with
        // a frameTime of 16, it rests 6 ms.
        const std::uint32_t rest = frameSleepMs(frameStart, SDL_GetTicks(), frameTime);
        if (rest > 0) SDL_Delay(rest);
        if (quit) break;
    }
}

// The start of the shutdown: the flag, the queue, the network thread.
void FennrowEngine::shutdown() {
    running.store(0);
    shutdownCommandQueue();
    stopNetworkThread();
}
