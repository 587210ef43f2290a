// The application object: window, view, overlays, palette and dialog state,
// text panels, ambient sound and start-up options. Exactly one exists.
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
class TextBox;
class DemoRunner;
class CmdParser;
class ConsoleLog;
class LuaScripting;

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
    void relayout();
    void updateWindowTitle();
    void setZoom(int index, int anchorX, int anchorY);
    double zoomFactor() const;
    void scrollTo(double x, double y);
    double viewX() const { return viewOriginX; }
    double viewY() const { return viewOriginY; }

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
    std::uint32_t* minimapPixels = nullptr;
    IntPoint minimapSize{250, 73};
    int minimapChangeCount = 0;
    SDL_Texture* canvasTexture = nullptr;
    std::vector<TileRect> tileRects;
    bool fullscreenWanted = true;
    std::string mapPath = "data/game.map";
    IntPoint windowedSize{1024, 768};
    DemoRunner* runner = nullptr;

    // Made by init; owned by the engine.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
};

extern FennrowEngine* theEngine;

// Process-wide values of the engine.
extern int windowWidth;
extern int windowHeight;
extern int viewWidth;
extern int viewHeight;
extern bool showMonitor;
extern int currentLayer;
extern bool layerFocus;
extern TextBox* consoleTextBox;
extern CmdParser* guiParser;
extern ConsoleLog* engineConsole;
extern LuaScripting* luaScripting;
