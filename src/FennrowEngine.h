// The application object: window, view, overlays, palette and dialog state,
// text panels, ambient sound and start-up options. Exactly one exists.
//
// Files: FennrowEngine.cpp (object, process-wide objects, watchdog call),
// FennrowEngineStart.cpp (init), FennrowEngineView.cpp (view, zoom, window),
// FennrowEngineLoop.cpp (run: frame loop and shutdown), FennrowEngineThreads.cpp
// (the "water", "plant images" and "network" threads and their pacing).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Map.h"
#include "MapNames.h"
#include "view/AmbientSound.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_mutex;
struct Mix_Chunk;
union SDL_Event;
class TextBox;
class DemoRunner;
class CmdParser;
class ConsoleLog;
class LuaScripting;
class WaterCA;

struct IntPoint {
    int x = 0;
    int y = 0;
};

struct DoublePoint {
    double x = 0.0;
    double y = 0.0;
};

struct IntRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class FennrowEngine {
public:
    // Raised when the window can't be created or the font engine can't start.
    class Error {};

    FennrowEngine();
    ~FennrowEngine();
    FennrowEngine(const FennrowEngine&) = delete;
    FennrowEngine& operator=(const FennrowEngine&) = delete;

    virtual void run();

    void init(int width, int height, const char* title, std::uint32_t windowFlags);

    // --- view, zoom and window (FennrowEngineView.cpp) ---
    double zoomFactor() const;
    // Effective top-left of the view: the fractional origin unless the Map's
    // scroll was moved past it directly.
    double viewX() const;
    double viewY() const;
    int screenToWorldX(int x) const;
    int screenToWorldY(int y) const;
    void scrollTo(double x, double y);
    void setZoom(int index, int anchorX, int anchorY);
    void relayout();
    void createRenderTargets();
    void toggleFullscreen();
    void updateWindowTitle();
    bool nextEvent(SDL_Event* event);

    // --- frame loop helpers (FennrowEngineLoop.cpp) ---
    // Shows a line in the status box for the given number of frames.
    void showStatus(const std::string& latin1Text, int frames);
    // Clears the seed tiles at positions the simulation took up.
    void clearTakenSeedTiles(const std::vector<TilePos>& positions);
    // Saving at exit: false when the current file held something we could not read.
    bool mayOverwriteMapFile(std::string* reason);

    // Fields in the order of the engine record.
    bool soundOn = false;
    std::atomic<bool> displaySwitching{false};
    std::atomic<bool> simulationPaused{false};
    int hoveredTimeLapseButton = -1;
    TextBox* timeLapseLabel = nullptr;
    double shownTimeLapseFactor = -1.0;
    AmbientSound ambientSound;
    bool showRaster = false;
    bool showCellRaster = false;
    std::atomic<bool> showMapMask{false};
    bool showSpriteMask = false;
    int monitorStatus = 0;
    bool tileCursor = false;
    bool showMinimap = true;
    bool minimapDrag = false;
    bool showToolbar = true;
    int hoveredToolButton = -1;
    TextBox* hintBox = nullptr;
    bool infoTool = false;
    int animalKind = -1;
    int lastAnimalKind = 0;
    int speciesByKind[6] = {};
    int openSpeciesMenu = -1;
    int hoveredSpeciesItem = -1;
    TextBox* speciesItemBoxes[8] = {};
    std::string screenshotRequest;
    IntPoint infoCell{-1, -1};
    std::uint32_t infoNextRefresh = 0;
    TextBox* infoBox = nullptr;
    int variantByTool[32] = {};
    int openVariantMenu = -1;
    int hoveredVariantItem = -1;
    TextBox* variantItemBoxes[8] = {};
    bool mapDialogOpen = false;
    std::string dialogName;
    std::vector<MapListEntry> dialogMaps;
    int dialogSelected = -1;
    int dialogHovered = -1;
    int dialogFirstRow = 0;
    std::string dialogMessage;
    std::string dialogConfirm;
    std::string statusText;
    std::vector<TextBox*> dialogRowBoxes;
    std::vector<std::string> dialogRowTexts;
    std::vector<IntRect> dialogRowRects;
    bool middleDrag = false;
    bool middleDragMoved = false;
    IntPoint middleDragStart;
    DoublePoint middleDragView;
    double viewOriginX = 0.0;
    double viewOriginY = 0.0;
    bool isFullscreen = false;
    int zoomIndex = 4;
    SDL_Texture* worldTexture = nullptr;
    SDL_Texture* cellTexture = nullptr;
    IntRect frameRect;
    int toolTile = 0;
    IntPoint pressedTile;
    IntPoint hoveredTile;
    IntPoint mousePos;
    IntPoint lastDragTile{-1, -1};
    TextBox* monitorBox = nullptr;
    TextBox* clockBox = nullptr;
    std::int64_t clockKey = -1;
    TextBox* inputBox = nullptr;
    TextBox* statusBox = nullptr;
    TextBox* consoleBox = nullptr;
    SDL_Texture* minimapTexture = nullptr;
    std::uint32_t* minimapPixels = nullptr;  // new[]; the destructor delete[]s it
    IntPoint minimapSize{250, 73};
    int minimapChangeCount = 0;
    SDL_Texture* canvasTexture = nullptr;
    std::vector<TileRect> tileRects;
    bool fullscreenWanted = true;
    std::string mapPath = "data/game.map";
    IntPoint windowedSize{1024, 768};
    DemoRunner* runner = nullptr;

    // Made by init; the window and renderer live until the process ends.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::uint32_t windowId = 0;
    Mix_Chunk* clickSound = nullptr;  // played on mixer channel 1
    Mix_Chunk* explosionSound = nullptr;
    Mix_Chunk* keyclickSound = nullptr;
    bool mixerOpen = false;  // the mixer was opened by init

    // State of the frame loop, kept here so that input, panels and the console reach it.
    // The running flag is shared with the four threads; the network thread clears it
    // when a TCP command ends the program.
    std::atomic<int> running{0};
    bool quit = false;
    std::string inputLine;
    bool consoleShown = false;
    int framesPerSecond = 60;
    int frameTime = 16;  // 1000 / framesPerSecond
    int statusFrames = 0;
    bool modifierFilter = false;
    bool toggleFilter = false;
    // The map was to be saved at exit and could not be: the program ends with 1.
    bool exitSaveFailed = false;

private:
    // What init made, released by the destructor (the process-wide pointers may
    // also point at objects a test made itself).
    Map* ownedMap = nullptr;
    CmdParser* ownedParser = nullptr;
    LuaScripting* ownedLua = nullptr;
    ConsoleLog* ownedConsole = nullptr;

    // Destroys the three view textures (renderer-owned) and clears their pointers.
    void releaseTextures();
    void handleEvent(const SDL_Event& event);
    void frameLoop();
    void drawFrame();
    void shutdown();
};

extern FennrowEngine* theEngine;
// The one simulation object, as the engine needs it beyond the CA interface.
WaterCA* engineSimulation();

// Process-wide values of the engine.
extern int windowWidth;
extern int windowHeight;
extern int viewWidth;
extern int viewHeight;
extern int frameCapacityWidth;
extern int frameCapacityHeight;
extern bool showMonitor;
extern int currentLayer;
extern bool layerFocus;
extern TextBox* consoleTextBox;
extern CmdParser* guiParser;
extern ConsoleLog* engineConsole;
extern LuaScripting* luaScripting;

// Zoom table by step, 0 to 12; step 4 is 1.0.
inline constexpr int zoomStepCount = 13;
extern const double zoomTable[zoomStepCount];
// The step whose factor is nearest in ratio; the lower step on a tie.
int nearestZoomIndex(double factor);

// Keeps the Map's scroll inside the world minus the view.
void clampScroll();

// Water colour by depth, red in the high byte.
std::uint32_t depthColour(float depth, float maxDepth);

// --- what the "refresh" thread reads without the main lock ---
//
// The main thread writes viewWidth/viewHeight and the Map's scroll as plain ints
// and publishes them once they are final (every frame, and after each zoom or
// scroll call); a pass reads each pair in one atomic load.
struct PublishedView {
    std::int32_t scrollX = 0;
    std::int32_t scrollY = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};
void publishView();
PublishedView readPublishedView();

// The display switch's handshake with the "refresh" thread. Every pass is
// bracketed by beginRefreshPass / endRefreshPass; a false begin means "skip this
// pass" (a switch is under way) and needs no end. The switch raises
// displaySwitching and then waits for the pass in progress to end, so the pixel
// images are never reallocated under a pass. Works without an engine (tests).
bool beginRefreshPass();
void endRefreshPass();
// Main thread: raise the flag and wait until no pass runs; lower it again.
void enterDisplaySwitch();
void leaveDisplaySwitch();
