// The engine object and the process-wide objects of the program, in the order
// in which they come into being before main (and go away after it, reversed).
#include "FennrowEngine.h"

#include "BalanceWatchdog.h"
#include "WaterCA.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"
#include "kestle/Log.h"
#include "platform/Plugin.h"
#include "view/TextBox.h"

#include <SDL.h>
#include <SDL_mixer.h>

// The simulation object lives for the whole process; every part reaches it through theCA.
// It goes away after the plug-in slot (released explicitly by the entry) and after
// every thread has been joined by run.
static WaterCA theSimulation;

namespace {
// A test may have pointed theCA elsewhere already; it keeps its choice.
const bool simulationPublished = [] {
    if (!theCA) theCA = &theSimulation;
    return true;
}();
}  // namespace

bool showMonitor = false;
int currentLayer = 0;
bool layerFocus = false;

FennrowEngine* theEngine = nullptr;
int windowWidth = 1024;
int windowHeight = 768;
int viewWidth = 1024;
int viewHeight = 768;

WaterCA* engineSimulation() { return &theSimulation; }

FennrowEngine::FennrowEngine() {
    // The panels sit where a 1024 x 768 window puts them until the first layout.
    const int W = windowWidth;
    const int H = windowHeight;
    try {
        monitorBox = new TextBox(W - 250, 93, 240, 190, 0, 14, 0, 0, 100, 128);
        clockBox = new TextBox(10, 10, 340, 22, 0, 14, 0, 0, 0, 96);
        inputBox = new TextBox(10, H - 30, W - 20, 22, 2, 14, 0, 0, 0, 144);
        timeLapseLabel = new TextBox(0, 0, 48, 22, 0, 14, 0, 0, 0, 96);
        infoBox = new TextBox(0, 0, 400, 100, 0, 14, 0, 0, 0, 160);
        hintBox = new TextBox(0, 0, 110, 22, 0, 14, 0, 0, 0, 160);
        statusBox = new TextBox(10, 40, 300, 45, 0, 16, 0, 0, 0, 34);
        consoleBox = new TextBox(10, H - 30, W - 20, 22, 2, 14, 0, 0, 0, 144);
    } catch (...) {
        for (TextBox* box : {consoleBox, statusBox, hintBox, infoBox, timeLapseLabel, inputBox, clockBox, monitorBox})
            delete box;
        throw;
    }
    consoleTextBox = consoleBox;
}

FennrowEngine::~FennrowEngine() {
    // What start-up made; each may be absent when init never ran.
    if (theMap == ownedMap) theMap = nullptr;
    delete ownedMap;
    if (luaScripting == ownedLua) luaScripting = nullptr;
    delete ownedLua;
    if (guiParser == ownedParser) guiParser = nullptr;
    delete ownedParser;
    if (engineConsole == ownedConsole) engineConsole = nullptr;
    delete ownedConsole;

    // The sound chunks go with the mixer, so that a leak check at exit sees nothing.
    if (mixerOpen) {
        Mix_HaltChannel(-1);
        for (Mix_Chunk* chunk : {clickSound, explosionSound, keyclickSound, ambientSound.loopChunk}) {
            if (chunk) Mix_FreeChunk(chunk);
        }
        for (Mix_Chunk* chunk : ambientSound.waterDrips) Mix_FreeChunk(chunk);
        for (Mix_Chunk* chunk : ambientSound.groundDrips) Mix_FreeChunk(chunk);
        Mix_CloseAudio();
        mixerOpen = false;
    }
    clickSound = explosionSound = keyclickSound = ambientSound.loopChunk = nullptr;
    ambientSound.waterDrips.clear();
    ambientSound.groundDrips.clear();
    ambientSound.hasSounds = false;

    if (minimapTexture) SDL_DestroyTexture(minimapTexture);
    minimapTexture = nullptr;
    delete[] minimapPixels;
    minimapPixels = nullptr;

    // The panels are released too: the entry may make another engine (tests), and
    // the console must not print into a panel that is gone.
    if (consoleTextBox == consoleBox) consoleTextBox = nullptr;
    for (TextBox* box : {consoleBox, statusBox, hintBox, infoBox, timeLapseLabel, inputBox, clockBox, monitorBox})
        delete box;
    for (TextBox* box : speciesItemBoxes) delete box;
    for (TextBox* box : variantItemBoxes) delete box;
    for (TextBox* box : dialogRowBoxes) delete box;
}

void CheckWaterBalance() {
    WaterStats stats{};
    if (!theCA || !theCA->waterStatistics(&stats)) return;
    char text[BalanceWatchdog::textBytes];
    if (!balanceWatchdog.check(stats, text, sizeof text)) {
        KLOG(kestle::LogError, "WATER-WATCHDOG: %s", text);
    }
}
