// Input dispatch: keys, console typing, mouse routing over the heads-up display
// and into the world, wheel zoom and middle-button scrolling.
#include "EngineInput.h"

#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CA.h"
#include "DemoRunner.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "Screenshot.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "kestle/Kestle.h"
#include "view/Canvas.h"
#include "view/ClockLine.h"
#include "view/MapDialog.h"
#include "view/InfoPanel.h"
#include "view/Minimap.h"
#include "view/TextBox.h"
#include "view/ToolPalette.h"

namespace {

// Must stay in ascending order: stepTimeLapse takes the first larger or the last smaller entry.
// Factor 1 means that time lapse is off.
constexpr double timeLapseFactors[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
constexpr int animalKindCount = 6;
const char* const animalKindNames[animalKindCount] = {"Vogel", "Fisch", "Maus", "Hase", "Reh", "Fuchs"};

constexpr int minFramesPerSecond = 10;
constexpr int maxFramesPerSecond = 70;
// An index into the zoom steps, not a factor; the reset reports this step as 100%.
constexpr int defaultZoomStep = 4;
constexpr int dragThreshold = 3;  // pixels of |dx| + |dy| before a middle drag scrolls
constexpr int animalRemoveRadius = 6;

// The palette's rows: id and variant count; the ground tool's variants place tiles.
const int groundTiles[] = {23, 24, 25, 41, 6};
// Plain numbers only, so the table can be constexpr; standardPaletteRow adds the tile list for the
// ground row.
struct RowData {
    int id;
    int variantCount;
};
// The position in this table is the row index used by openVariantMenu, variantByTool and the
// paletteRow hook, so inserting a row shifts the meaning of each index after it. The ground row's
// 5 must match the length of groundTiles.
constexpr RowData paletteRows[] = {
    {paletteInfoId, 0},      {paletteMapsId, 0}, {paletteSeparatorId, 0}, {paletteGroundId, 5},
    {paletteSeparatorId, 0}, {26, 0},            {29, 0},                 {30, 0},
    {paletteSeparatorId, 0}, {2, 5},             {3, 4},                  {4, 3},
    {5, 7},                  {1, 4},             {paletteSeparatorId, 0}, {paletteAnimalsId, 6},
    {paletteSeparatorId, 0}, {27, 0},
};
constexpr int paletteRowCount = static_cast<int>(sizeof paletteRows / sizeof paletteRows[0]);
// Taken from the member array itself, so the bounds check in menuItemChosen follows when the array
// changes size.
constexpr int variantSlots = static_cast<int>(sizeof(FennrowEngine::variantByTool) / sizeof(int));

std::uint16_t sdlModifiers() { return static_cast<std::uint16_t>(SDL_GetModState()); }

// Injected events do not change SDL's own mouse state, so while a screenplay plays the runner's
// buttons are asked instead; without this a played drag would not paint. heldButtons has to use
// SDL's button mask bits, since mouseMotion tests those.
std::uint32_t heldMouseButtons(const FennrowEngine& engine) {
    if (engine.runner && engine.runner->state == DemoState::Playing) return engine.runner->heldButtons;
    return SDL_GetMouseState(nullptr, nullptr);
}

void clickHook(FennrowEngine& engine) { playClickSound(engine); }

// Guards the indexing of animalKindNames and speciesByKind; -1 stands for no animal chosen.
bool validKind(int k) { return k >= 0 && k < animalKindCount; }

// The underscore after the text serves as the text cursor. The line itself stays as SDL delivered
// it, in UTF-8, and is converted only for display.
void showInputLine(FennrowEngine& e) {
    if (e.inputBox) e.inputBox->print("> %s_", kestle::toLatin1(e.inputLine).c_str());
}

// The text goes in as an argument, not as the format, so a percent sign in a typed command prints
// as it is.
void logLine(const char* text) {
    if (engineConsole) engineConsole->logPrintf("%s", text);
}

// Sets the global layer that pressInWorld and mouseMotion hand to the tool hooks.
void chooseLayer(int layer) {
    currentLayer = layer;
    if (engineConsole) engineConsole->logPrintf("Current layer is %d", layer);
}

// -1 means none in all four fields. They are reset together so that no hovered item outlives the
// menu it belonged to.
void closeMenus(FennrowEngine& e) {
    e.openVariantMenu = -1;
    e.hoveredVariantItem = -1;
    e.openSpeciesMenu = -1;
    e.hoveredSpeciesItem = -1;
}

// A tile is 16 world units wide and a cell in pressInWorld is 2, so one tile spans 8 cells. The
// result depends on the view as well as on the mouse, so it has to be computed again after
// scrolling or zooming.
void updateHoveredTile(FennrowEngine& e) {
    e.hoveredTile = IntPoint{e.screenToWorldX(e.mousePos.x) / 16, e.screenToWorldY(e.mousePos.y) / 16};
}

// Without a map this is 0, which makes every tile id fail the range checks and fall back to 0.
int tileKindCount() { return theMap ? theMap->tileKindCount : 0; }

// Keeps the press point and the view at that moment. mouseMotion works out each new view from
// these two, not from the previous step, so rounding errors do not add up during a long drag.
void startMiddleDrag(FennrowEngine& e, int x, int y) {
    e.middleDrag = true;
    e.middleDragMoved = false;
    e.middleDragStart = IntPoint{x, y};
    e.middleDragView = DoublePoint{e.viewX(), e.viewY()};
}

// --- keys ---

void applyCtrlAction(FennrowEngine& e, CtrlKeyAction action) {
    switch (action) {
    case CtrlKeyAction::None:
        break;
    case CtrlKeyAction::TimeLapseFaster:
        showTimeLapseStatus(e, stepTimeLapse(+1));
        break;
    case CtrlKeyAction::TimeLapseSlower:
        showTimeLapseStatus(e, stepTimeLapse(-1));
        break;
    case CtrlKeyAction::TimeLapseOff:
        showTimeLapseStatus(e, stepTimeLapse(0));
        break;
    case CtrlKeyAction::ToggleRaster:
        toggleFlag(engineConsole, &e.showRaster, "Raster");
        break;
    case CtrlKeyAction::Quit:
        e.quit = true;
        break;
    case CtrlKeyAction::ZoomReset:
        // The reset passes the window's centre as the point to zoom about, where the wheel passes
        // the mouse position.
        e.setZoom(defaultZoomStep, windowWidth / 2, windowHeight / 2);
        e.showStatus("Zoom 100%\n", 2 * e.framesPerSecond);
        break;
    case CtrlKeyAction::Layer1:
        chooseLayer(1);
        break;
    case CtrlKeyAction::Layer2:
        chooseLayer(2);
        break;
    case CtrlKeyAction::Layer3:
        chooseLayer(3);
        break;
    }
}

void runInputLine(FennrowEngine& e) {
    // A copy, so the text stays the same for log, parser and history even if the engine's line
    // changes while the command runs.
    const std::string line = e.inputLine;
    logLine(line.c_str());
    // A result of 0 ends the program. Without a parser 1 is used, so that Enter does not quit.
    const int result = guiParser ? ExecuteCommand(guiParser, line.c_str()) : 1;
    if (result == 0) e.quit = true;
    e.relayout();
    if (engineConsole) engineConsole->pushHistory(line.c_str());
    e.inputLine.clear();
}

void markViewCorners(bool cells) {
    if (cells) {
        if (!overlayCanvas) return;
        const int w = viewWidth / 2;
        const int h = viewHeight / 2;
        // Coordinates count cells of two pixels here. With a viewWidth of 801, w is 400, the last
        // column is 399 and 2 * 400 = 800 must fit the canvas. A view smaller than one cell or
        // larger than the canvas draws nothing.
        if (w < 1 || h < 1 || 2 * w > overlayCanvas->width || 2 * h > overlayCanvas->height) return;
        const std::uint32_t green = 0x00FF00FFu;
        setPixel2x(overlayCanvas, 0, 0, green);
        setPixel2x(overlayCanvas, w - 1, 0, green);
        setPixel2x(overlayCanvas, w - 1, h - 1, green);
        setPixel2x(overlayCanvas, 0, h - 1, green);
    } else {
        const std::uint32_t white = 0xFFFFFFFFu;
        canvasSetPixel(0, 0, white);
        canvasSetPixel(viewWidth - 1, 0, white);
        canvasSetPixel(viewWidth - 1, viewHeight - 1, white);
        canvasSetPixel(0, viewHeight - 1, white);
    }
}

// Only the sign of delta counts; each call moves by one within 10 to 70. The frame time is cut to
// whole milliseconds: 60 frames give 16, 70 give 14. At a limit the rate stays but the status is
// still shown.
void changeFrameRate(FennrowEngine& e, int delta) {
    if (delta > 0 && e.framesPerSecond < maxFramesPerSecond) ++e.framesPerSecond;
    if (delta < 0 && e.framesPerSecond > minFramesPerSecond) --e.framesPerSecond;
    e.frameTime = 1000 / e.framesPerSecond;
    e.showStatus("Setting fps to " + std::to_string(e.framesPerSecond) + "\n", 3 * e.framesPerSecond);
}

void applyKeyAction(FennrowEngine& e, KeyAction action) {
    switch (action) {
    case KeyAction::None:
    // The click has already been played by keyDown, so nothing is left to do.
    case KeyAction::ClickOnly:
        break;
    case KeyAction::RunInputLine:
        runInputLine(e);
        showInputLine(e);
        break;
    case KeyAction::DeleteLastByte:
        // pop_back on an empty string is undefined, hence the test. It removes one byte, not one
        // character.
        if (!e.inputLine.empty()) e.inputLine.pop_back();
        showInputLine(e);
        break;
    case KeyAction::Quit:
        e.quit = true;
        break;
    case KeyAction::ToggleConsole:
        e.consoleShown = !e.consoleShown;
        // Restarts text input and leaves it on whether the console opens or closes, because typing
        // alone can open it as well.
        SDL_StopTextInput();
        SDL_StartTextInput();
        // Tells textInput to drop the character that this same key press is about to deliver.
        e.toggleFilter = true;
        break;
    case KeyAction::HistoryBack:
        // History is read only while the console is shown; otherwise the current line is just
        // printed again.
        if (e.consoleShown && engineConsole) e.inputLine = engineConsole->historyBack();
        showInputLine(e);
        break;
    case KeyAction::HistoryForward:
        if (e.consoleShown && engineConsole) e.inputLine = engineConsole->historyForward();
        showInputLine(e);
        break;
    case KeyAction::ChooseLayer0:
        chooseLayer(0);
        break;
    case KeyAction::ToggleToolbar:
        e.showToolbar = !e.showToolbar;
        // The hovered button is otherwise updated only by mouse motion, so a hidden toolbar would
        // keep the old one until the mouse moves.
        if (!e.showToolbar) e.hoveredToolButton = -1;
        break;
    case KeyAction::ToggleMonitor:
        showMonitor = !showMonitor;
        break;
    case KeyAction::ToggleSpriteMask:
        toggleFlag(engineConsole, &e.showSpriteMask, "Sprite-Mask");
        break;
    case KeyAction::ToggleTemperature:
        if (theCA) {
            theCA->setTemperatureView(!theCA->temperatureView());
            // Asks the simulation again after the change, so the log reports the state it really
            // has.
            logLine(theCA->temperatureView()
                        ? "Wassertemperatur an (blau 0, tuerkis 4, gruen 10, gelb 16, orange 22, rot 28 Grad)"
                        : "Wassertemperatur aus");
        }
        break;
    case KeyAction::ToggleCellRaster:
        toggleFlag(engineConsole, &e.showCellRaster, "CRaster");
        break;
    case KeyAction::ToggleRaster:
        toggleFlag(engineConsole, &e.showRaster, "Raster");
        break;
    case KeyAction::ToggleMapMask:
        e.showMapMask.store(!e.showMapMask.load(std::memory_order_relaxed), std::memory_order_relaxed);
        break;
    case KeyAction::ToggleLayerFocus:
        layerFocus = !layerFocus;
        break;
    case KeyAction::ToggleMinimap:
        toggleFlag(engineConsole, &e.showMinimap, "Minimap");
        e.relayout();
        break;
    case KeyAction::ToggleTileCursor:
        toggleFlag(engineConsole, &e.tileCursor, nullptr);
        break;
    case KeyAction::ToggleFullscreen:
        e.toggleFullscreen();
        break;
    case KeyAction::RequestScreenshot:
        // Only the path is noted as a request; no picture is taken at this point.
        e.screenshotRequest = screenshotPath();
        break;
    case KeyAction::MarkCornerCells:
        markViewCorners(true);
        break;
    case KeyAction::MarkCornerPixels:
        markViewCorners(false);
        break;
    case KeyAction::ClearSimulation:
        if (theCA) theCA->clear();
        break;
    case KeyAction::TogglePause: {
        // Computed once, so the stored state and the logged one cannot differ.
        const bool paused = !e.simulationPaused.load();
        e.simulationPaused.store(paused);
        if (engineConsole) engineConsole->logPrintf("Pause %s", paused ? "on" : "off");
        break;
    }
    case KeyAction::ScrollHome:
        if (theMap) {
            theMap->scrollX = 0;
            theMap->scrollY = 0;
        }
        break;
    case KeyAction::MoreFrames:
        changeFrameRate(e, +1);
        break;
    case KeyAction::FewerFrames:
        changeFrameRate(e, -1);
        break;
    }
}

// decideKey only decides; the effects happen here, in the order Ctrl action, click, plain action.
// modifierFilter is stored on every key press because textInput needs it for the text event that
// follows. Ctrl does not block the plain keys: Ctrl+F2 still toggles the toolbar.
void keyDown(FennrowEngine& e, const SDL_KeyboardEvent& key) {
    const KeyDecision d = decideKey(key.keysym.sym, key.keysym.scancode, key.keysym.mod);
    e.modifierFilter = d.modifierFilter;
    applyCtrlAction(e, d.ctrlAction);
    if (d.click) inputHooks().click(e);
    applyKeyAction(e, d.action);
}

void textInput(FennrowEngine& e, const char* typed) {
    // Text that belongs to a shortcut is dropped. This test uses the modifiers noted at the last
    // key press, the next one those held now.
    if (e.modifierFilter) return;
    if (inputHooks().modifiers() & (KMOD_LCTRL | KMOD_LALT)) return;
    std::string text = typed;
    if (e.toggleFilter) {
        // The console key's own character arrives as text right after it.
        const std::size_t keep = text.find_first_not_of("^`");
        // Nothing but the console key's character arrived. Returning here matters when the console
        // has just been closed, since the lines below would open it again. If more text follows,
        // as in ^a, only the a is kept.
        if (keep == std::string::npos) {
            e.toggleFilter = false;
            return;
        }
        text.erase(0, keep);
    }
    e.inputLine += text;
    showInputLine(e);
    e.toggleFilter = false;
    // Typing opens the console, so a command can be started without the console key.
    e.consoleShown = true;
}

// --- mouse ---

bool openMenuIsAnimals(const FennrowEngine& e) {
    return e.openVariantMenu >= 0 && inputHooks().paletteRow(e.openVariantMenu).id == paletteAnimalsId;
}

// The order matters. A middle drag scrolls first, so that the hovered tile is computed from the
// new view. The hover fields come next, and then the first that applies takes the motion: open
// menu, palette, minimap drag, and last the tool in the world.
void mouseMotion(FennrowEngine& e, int x, int y) {
    InputHooks& h = inputHooks();
    e.mousePos = IntPoint{x, y};
    if (e.middleDrag) {
        const int dx = x - e.middleDragStart.x;
        const int dy = y - e.middleDragStart.y;
        // From a press at (100,100), moving to (102,101) gives 3 and still counts as a click;
        // (103,101) gives 4 and scrolls. Once moved, it stays a drag even when the mouse returns
        // to the start, and buttonUp then picks no tile.
        if (std::abs(dx) + std::abs(dy) > dragThreshold || e.middleDragMoved) {
            e.middleDragMoved = true;
            const double z = e.zoomFactor();
            // Dividing by the zoom turns screen pixels into world units: at zoom 2, 10 pixels move
            // the view by 5. The minus makes the world follow the mouse.
            e.scrollTo(e.middleDragView.x - dx / z, e.middleDragView.y - dy / z);
        }
    }
    updateHoveredTile(e);
    // The chosen id may lie outside the present map's tiles, or there may be no map.
    if (e.toolTile < 0 || e.toolTile >= tileKindCount()) e.toolTile = 0;

    e.hoveredToolButton = h.toolButtonAt(x, y);
    e.hoveredVariantItem = h.variantItemAt(x, y);
    e.hoveredSpeciesItem = h.speciesItemAt(x, y);
    e.hoveredTimeLapseButton = h.timeLapseButtonAt(x, y);

    if (e.openVariantMenu != -1) {
        // Hovering a kind opens its species menu. Leaving the item does not close it, so the mouse
        // can travel across to the species.
        if (openMenuIsAnimals(e) && e.hoveredVariantItem >= 0) e.openSpeciesMenu = e.hoveredVariantItem;
        return;
    }
    // Motion over the palette or its menus must not paint the world below.
    if (e.hoveredVariantItem >= 0 || e.hoveredSpeciesItem >= 0 || e.hoveredTimeLapseButton >= 0 ||
        h.isOverPalette(x, y))
        return;

    if (e.minimapDrag) {
        const int w = e.minimapSize.x;
        const int hgt = e.minimapSize.y;
        // The minimap lies 10 pixels from the right and top edges. In a window 800 wide with a map
        // 100 wide, x is held within 690 to 789. A drag that leaves the minimap thus keeps
        // following along its edge.
        const int cx = std::max(windowWidth - w - 10, std::min(x, windowWidth - 11));
        const int cy = std::max(10, std::min(y, hgt + 9));
        h.minimapClick(cx, cy);
        return;
    }
    // The info tool and the animals act on single presses only, never on a drag.
    if (e.infoTool || e.animalKind >= 0) return;
    const std::uint32_t buttons = h.mouseButtons(e);
    if (buttons & SDL_BUTTON_LMASK) {
        // The left button paints the chosen tile and the right one tile 0, as for the presses in
        // pressInWorld. Left wins if both are held.
        h.dragTool(currentLayer, e.toolTile);
    } else if (buttons & SDL_BUTTON_RMASK) {
        h.dragTool(currentLayer, 0);
    }
}

void timeLapseButtonPressed(FennrowEngine& e, int button) {
    // 0 pauses, 1 slows down, 3 speeds up and 4 switches time lapse off. Button 2 does nothing.
    switch (button) {
    case 0:
        e.simulationPaused.store(!e.simulationPaused.load());
        break;
    case 1:
        showTimeLapseStatus(e, stepTimeLapse(-1));
        break;
    case 3:
        showTimeLapseStatus(e, stepTimeLapse(+1));
        break;
    case 4:
        showTimeLapseStatus(e, stepTimeLapse(0));
        break;
    default:
        break;
    }
}

// Expects a left press over the palette; a place that is no button, reported as a negative index,
// is ignored.
void paletteButtonPressed(FennrowEngine& e, int x, int y) {
    InputHooks& h = inputHooks();
    const int i = h.toolButtonAt(x, y);
    if (i < 0) return;
    const PaletteRow row = h.paletteRow(i);
    switch (row.id) {
    case paletteSeparatorId:
        break;
    case paletteMapsId:
        h.rescanMaps();
        break;
    case paletteInfoId:
        // infoTool and a chosen animal exclude each other, and with neither of them toolTile is
        // the active tool. Each branch that changes the tool therefore sets both fields.
        e.infoTool = true;
        e.animalKind = -1;
        closeMenus(e);
        break;
    case paletteAnimalsId:
        e.infoTool = false;
        if (e.openVariantMenu == i) {
            closeMenus(e);
        } else {
            e.openVariantMenu = i;
        }
        e.hoveredVariantItem = -1;
        // Takes up the last chosen kind at once, so animals can be placed without picking one from
        // the menu again.
        e.animalKind = e.lastAnimalKind;
        e.infoCell = IntPoint{-1, -1};
        e.openSpeciesMenu = validKind(e.lastAnimalKind) ? e.lastAnimalKind : -1;
        break;
    default:
        e.infoTool = false;
        e.animalKind = -1;
        e.infoCell = IntPoint{-1, -1};
        // The tool is active from this press on, even if no variant is picked from the menu
        // afterwards.
        e.toolTile = h.toolTileId(i);
        // The first press on a row with variants opens its menu and a second one closes it. A row
        // without variants closes whatever menu is open.
        if (row.variantCount > 0 && e.openVariantMenu != i) {
            e.openVariantMenu = i;
        } else {
            closeMenus(e);
        }
        e.hoveredVariantItem = -1;
        break;
    }
}

// Needs openVariantMenu and openSpeciesMenu as they were at the press, so the caller must close
// the menus only afterwards.
void menuItemChosen(FennrowEngine& e, int variant, int species) {
    e.infoTool = false;
    e.infoCell = IntPoint{-1, -1};
    const int rowIndex = e.openVariantMenu;
    const PaletteRow row = inputHooks().paletteRow(rowIndex);
    if (row.id == paletteAnimalsId) {
        int kind = variant;
        if (species >= 0) {
            // A species item belongs to the kind whose species menu is open, not to the variant
            // under the mouse. The species is remembered per kind, and pressInWorld reads it from
            // there when placing.
            kind = e.openSpeciesMenu;
            if (validKind(kind)) e.speciesByKind[kind] = species;
        }
        if (validKind(kind)) e.animalKind = e.lastAnimalKind = kind;
        return;
    }
    if (variant < 0) return;  // a species item belongs to the animal menu only
    // The variant is remembered per palette row, so each tool keeps its own choice.
    if (rowIndex >= 0 && rowIndex < variantSlots) e.variantByTool[rowIndex] = variant;
    e.animalKind = -1;
    if (row.id == paletteGroundId && row.variantTiles && row.variantCount > 0) {
        // A variant past the end takes the last tile: with 5 variants, 7 becomes index 4, which is
        // tile 6. For the other rows the tool is the row's id, and the variant is kept only in
        // variantByTool.
        e.toolTile = row.variantTiles[std::min(variant, row.variantCount - 1)];
    } else {
        e.toolTile = row.id;
    }
}

// Reached only when no menu, palette or minimap took the press. A chosen animal comes first, then
// the info tool, then the tile tools; in all three the middle button starts scrolling.
void pressInWorld(FennrowEngine& e, const SDL_Event& event) {
    InputHooks& h = inputHooks();
    const SDL_MouseButtonEvent& b = event.button;
    const int cellX = e.screenToWorldX(b.x) / 2;
    const int cellY = e.screenToWorldY(b.y) / 2;
    if (validKind(e.animalKind)) {
        const int kind = e.animalKind;
        // Converted before joining, because the texts added below are Latin-1 already and one
        // string must not mix both encodings.
        const std::string name = kestle::toLatin1(animalKindNames[kind]);
        if (b.button == SDL_BUTTON_MIDDLE) {
            startMiddleDrag(e, b.x, b.y);
        } else if (b.button == SDL_BUTTON_LEFT) {
            // A pair is placed by default and a single animal with Shift held.
            const int count = (h.modifiers() & KMOD_SHIFT) ? 1 : 2;
            const int placed = theCA ? theCA->placeAnimals(kind, e.speciesByKind[kind], cellX, cellY, count) : 0;
            const char* what = placed == 0 ? ": hier nicht m\xF6glich\n"  // Latin-1 for the status box
                               : count == 2 ? ": ein Paar gesetzt\n"
                                            : ": ein Tier gesetzt\n";
            e.showStatus(name + what, 2 * e.framesPerSecond);
        } else {
            // Any button other than left and middle ends up here. Without a simulation the count
            // shown is 0.
            const int removed = theCA ? theCA->removeAnimals(cellX, cellY, animalRemoveRadius) : 0;
            e.showStatus(std::to_string(removed) + " Tiere entfernt\n", 2 * e.framesPerSecond);
        }
        return;
    }
    if (e.infoTool) {
        if (b.button == SDL_BUTTON_MIDDLE) {
            startMiddleDrag(e, b.x, b.y);
        } else if (b.button == SDL_BUTTON_LEFT) {
            h.pickInfo(b.x, b.y);
        } else {
            e.infoCell = IntPoint{-1, -1};
        }
        return;
    }
    if (b.button == SDL_BUTTON_LEFT) {
        h.pressTool(event, currentLayer, e.toolTile);
    } else if (b.button == SDL_BUTTON_RIGHT) {
        // The right button sets tile 0 in place of the chosen tile.
        h.pressTool(event, currentLayer, 0);
    } else if (b.button == SDL_BUTTON_MIDDLE) {
        startMiddleDrag(e, b.x, b.y);
    }
}

// Offers the press to the layers from top to bottom: open menu, time lapse buttons, palette,
// minimap, world. The first one hit keeps it, even if it has no use for that button, so nothing
// below reacts. The hit tests run before any menu is closed, as closing would change what lies
// under the mouse.
void buttonDown(FennrowEngine& e, const SDL_Event& event) {
    InputHooks& h = inputHooks();
    const SDL_MouseButtonEvent& b = event.button;
    const bool left = b.button == SDL_BUTTON_LEFT;
    const int timeLapseButton = h.timeLapseButtonAt(b.x, b.y);
    const int variant = h.variantItemAt(b.x, b.y);
    const int species = h.speciesItemAt(b.x, b.y);

    if (e.openVariantMenu != -1) {
        if (variant >= 0 || species >= 0) {
            if (left) menuItemChosen(e, variant, species);
            // Any button on an item closes the menu, but only the left one chooses.
            closeMenus(e);
        } else if (h.isOverPalette(b.x, b.y)) {
            // Other buttons over the palette leave the menu open.
            if (!left) return;
            if (timeLapseButton >= 0) {
                timeLapseButtonPressed(e, timeLapseButton);
            } else {
                paletteButtonPressed(e, b.x, b.y);
            }
        } else {
            // A press outside only closes the menu; it is not passed on to the world.
            closeMenus(e);
        }
        return;
    }
    if (timeLapseButton >= 0) {
        if (left) timeLapseButtonPressed(e, timeLapseButton);
        return;
    }
    if (h.isOverPalette(b.x, b.y)) {
        if (left) paletteButtonPressed(e, b.x, b.y);
        return;
    }
    // The result tells whether the press hit the minimap. The following motions then go to the
    // minimap until a button is released.
    if (left && h.minimapClick(b.x, b.y)) {
        e.minimapDrag = true;
        return;
    }
    pressInWorld(e, event);
}

void buttonUp(FennrowEngine& e, const SDL_MouseButtonEvent& b) {
    if (b.button == SDL_BUTTON_MIDDLE && e.middleDrag) {
        e.middleDrag = false;
        // Without movement past the threshold, the middle button was a click and not a scroll.
        if (!e.middleDragMoved) {
            // A middle click picks the tile under the mouse as the tool.
            const int tx = e.screenToWorldX(b.x) / 16;
            const int ty = e.screenToWorldY(b.y) / 16;
            e.pressedTile = IntPoint{tx, ty};
            int id = theMap ? theMap->tileAt(tx, ty, 0) : -1;
            // No map, an id from 7 to 22 or an id the map does not know all become tile 0; an id
            // of 10 gives 0, while 24 stays if the map has more than 24 kinds.
            if (id < 0 || (id >= 7 && id <= 22) || id >= tileKindCount()) id = 0;
            e.toolTile = id;
            // Leaves the info tool and the animals, so that the picked tile is the active tool.
            e.infoTool = false;
            e.animalKind = -1;
            e.infoCell = IntPoint{-1, -1};
        }
    }
    // Releasing any button ends a minimap drag and forgets the last dragged tile.
    e.minimapDrag = false;
    e.lastDragTile = IntPoint{-1, -1};
}

void wheel(FennrowEngine& e, const SDL_MouseWheelEvent& w) {
    int amount = w.y;
    // With a flipped wheel SDL reports the opposite sign, so it is turned back.
    if (w.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
    if (amount == 0) return;
    // One event moves one zoom step, however large its amount. At either end of the range nothing
    // happens and no status appears.
    const int step = e.zoomIndex + (amount > 0 ? 1 : -1);
    if (step < 0 || step >= zoomStepCount) return;
    e.setZoom(step, e.mousePos.x, e.mousePos.y);
    // The view has changed under a resting mouse, so another tile may lie there now.
    updateHoveredTile(e);
    // Rounded, because cutting would show 199% for a factor a hair below 2.
    const long percent = std::lround(100.0 * e.zoomFactor());
    e.showStatus("Zoom " + std::to_string(percent) + "%\n", 2 * e.framesPerSecond);
}

}  // namespace

// --- keys ---

KeyDecision decideKey(SDL_Keycode key, SDL_Scancode scancode, std::uint16_t mod) {
    // The decision depends on the arguments alone and changes nothing in the engine; keyDown
    // carries it out.
    KeyDecision d;
    d.ctrl = (mod & KMOD_CTRL) != 0;
    // Only the left Shift chooses the second meaning of a key, while either Ctrl key counts as
    // Ctrl.
    const bool leftShift = (mod & KMOD_LSHIFT) != 0;
    if (d.ctrl) {
        d.modifierFilter = true;
        switch (key) {
        // On some keyboards plus shares its key with the equals sign, so that key works without
        // Shift too.
        case SDLK_PLUS:
        case SDLK_EQUALS:
        case SDLK_KP_PLUS:
            d.ctrlAction = CtrlKeyAction::TimeLapseFaster;
            break;
        case SDLK_MINUS:
        case SDLK_KP_MINUS:
            d.ctrlAction = CtrlKeyAction::TimeLapseSlower;
            break;
        case SDLK_END:
            d.ctrlAction = CtrlKeyAction::TimeLapseOff;
            break;
        case SDLK_r:
            d.ctrlAction = CtrlKeyAction::ToggleRaster;
            break;
        case SDLK_q:
            d.ctrlAction = CtrlKeyAction::Quit;
            break;
        case SDLK_0:
            d.ctrlAction = CtrlKeyAction::ZoomReset;
            break;
        case SDLK_1:
            d.ctrlAction = CtrlKeyAction::Layer1;
            break;
        case SDLK_2:
            d.ctrlAction = CtrlKeyAction::Layer2;
            break;
        case SDLK_3:
            d.ctrlAction = CtrlKeyAction::Layer3;
            break;
        default:
            break;
        }
    } else {
        // Only the left Alt: the right one is AltGr on many keyboards and is needed to type
        // ordinary characters.
        d.modifierFilter = (mod & KMOD_LALT) != 0;
    }

    // The console key is found by its place on the keyboard, whatever it types.
    if (scancode == SDL_SCANCODE_GRAVE) {
        d.action = KeyAction::ToggleConsole;
        d.click = true;
        // Leaves before the switch, so the character on this key cannot trigger a second action.
        return d;
    }
    switch (key) {
    case SDLK_RETURN: d.action = KeyAction::RunInputLine; break;
    case SDLK_BACKSPACE: d.action = KeyAction::DeleteLastByte; break;
    case SDLK_ESCAPE: d.action = KeyAction::Quit; break;
    case SDLK_UP: d.action = KeyAction::HistoryBack; break;
    case SDLK_DOWN: d.action = KeyAction::HistoryForward; break;
    case SDLK_F1:
        // Without the left Shift, F1 only makes the click sound.
        d.action = leftShift ? KeyAction::ChooseLayer0 : KeyAction::ClickOnly;
        d.click = true;
        break;
    case SDLK_F2: d.action = KeyAction::ToggleToolbar; d.click = true; break;
    case SDLK_F3: d.action = KeyAction::ToggleMonitor; d.click = true; break;
    case SDLK_F4: d.action = KeyAction::ToggleSpriteMask; break;
    case SDLK_F5: d.action = KeyAction::ToggleTemperature; d.click = true; break;
    case SDLK_F6: d.action = leftShift ? KeyAction::ToggleCellRaster : KeyAction::ToggleRaster; break;
    case SDLK_F7: d.action = KeyAction::ToggleMapMask; d.click = true; break;
    case SDLK_F8: d.action = KeyAction::ToggleLayerFocus; d.click = true; break;
    case SDLK_F9: d.action = KeyAction::ToggleMinimap; break;
    case SDLK_F10: d.action = KeyAction::ToggleTileCursor; break;
    case SDLK_F11: d.action = KeyAction::ToggleFullscreen; break;
    case SDLK_F12: d.action = KeyAction::RequestScreenshot; break;
    case SDLK_PRINTSCREEN: d.action = leftShift ? KeyAction::MarkCornerCells : KeyAction::MarkCornerPixels; break;
    case SDLK_SCROLLLOCK: d.action = KeyAction::ClearSimulation; break;
    case SDLK_PAUSE: d.action = KeyAction::TogglePause; d.click = true; break;
    case SDLK_HOME: d.action = KeyAction::ScrollHome; break;
    case SDLK_PAGEUP: d.action = KeyAction::MoreFrames; break;
    case SDLK_PAGEDOWN: d.action = KeyAction::FewerFrames; break;
    // Letters and digits have no action here; they reach the input line as text events.
    default: break;
    }
    return d;
}

// --- hooks ---

PaletteRow standardPaletteRow(int index) {
    // An index outside the table, such as -1 for no open menu, gives a default row instead of
    // reading past the table.
    if (index < 0 || index >= paletteRowCount) return PaletteRow{};
    const RowData& r = paletteRows[index];
    return PaletteRow{r.id, r.variantCount, r.id == paletteGroundId ? groundTiles : nullptr};
}

InputHooks defaultInputHooks() {
    // Starts with all entries empty. The dispatch calls hooks without testing them, so a new hook
    // must be set here as well.
    InputHooks h{};
    h.mapDialogEvent = mapDialogEvent;
    h.rescanMaps = rescanMaps;
    h.toolButtonAt = toolButtonAt;
    h.variantItemAt = variantItemAt;
    h.speciesItemAt = speciesItemAt;
    h.timeLapseButtonAt = timeLapseButtonAt;
    h.isOverPalette = isOverPalette;
    h.toolTileId = toolTileId;
    h.minimapClick = minimapClick;
    h.pickInfo = pickInfo;
    h.pressTool = pressTool;
    h.dragTool = dragTool;
    h.paletteRow = standardPaletteRow;
    h.click = clickHook;
    h.modifiers = sdlModifiers;
    h.mouseButtons = heldMouseButtons;
    return h;
}

// Built on the first call and the same object from then on. It is returned by reference, so an
// entry replaced by a caller takes effect for all later events.
InputHooks& inputHooks() {
    static InputHooks hooks = defaultInputHooks();
    return hooks;
}

// --- dispatch ---

void applyInput(FennrowEngine& e, const SDL_Event& event) {
    // While the map dialog is open it sees each event first; what it declines is handled as usual.
    if (e.mapDialogOpen && inputHooks().mapDialogEvent(event)) {
        if (!e.dialogMessage.empty()) {
            e.showStatus(kestle::toLatin1(e.dialogMessage) + "\n", 3 * e.framesPerSecond);
            // Cleared once shown, so the message does not appear again with the next event.
            e.dialogMessage.clear();
        }
        return;
    }
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) e.quit = true;
        break;
    case SDL_KEYDOWN:
        keyDown(e, event.key);
        break;
    case SDL_TEXTINPUT:
        textInput(e, event.text.text);
        break;
    case SDL_MOUSEMOTION:
        mouseMotion(e, event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
        buttonDown(e, event);
        break;
    case SDL_MOUSEBUTTONUP:
        buttonUp(e, event.button);
        break;
    case SDL_MOUSEWHEEL:
        wheel(e, event.wheel);
        break;
    default:
        break;  // the quit event too: closing arrives as the window's close event
    }
}

// 1 goes to the next larger factor, 0 switches off, and other values go to the next smaller one.
// From 10 that is 20 or 5; a factor between the steps, such as 7, goes to 10 or 5.
double stepTimeLapse(int direction) {
    double current = 1.0;
    if (!theCA || !theCA->timeLapse(&current)) current = 1.0;
    double next = 1.0;
    if (direction == 1) {
        // Stands if no entry is larger, so 1000 stays 1000.
        next = 1000.0;
        for (double f : timeLapseFactors) {
            if (f > current) {
                next = f;
                break;
            }
        }
    } else if (direction != 0) {
        for (double f : timeLapseFactors) {
            // No break: the list ascends, so the last match is the nearest smaller factor. At 1
            // nothing matches and the initial 1 remains.
            if (f < current) next = f;
        }
    }
    if (theCA) theCA->setTimeLapse(next);
    return next;
}

void showTimeLapseStatus(FennrowEngine& e, double factor) {
    char text[64];
    if (factor > 1.0) {
        // %g prints whole factors without decimals, as in x20.
        std::snprintf(text, sizeof text, "Zeitraffer x%g\n", factor);
    } else {
        std::snprintf(text, sizeof text, "Zeitraffer aus\n");
    }
    e.showStatus(text, 3 * e.framesPerSecond);
}

void playClickSound(FennrowEngine& engine) {
    // The fixed channel makes a new click replace one still playing; 0 means no repeats.
    if (engine.clickSound) Mix_PlayChannel(1, engine.clickSound, 0);
}
