// Input dispatch: one SDL event at a time turned into shortcuts, console typing,
// zooming and scrolling, tool choice on the heads-up display and tool use in the
// world. Runs on the main thread inside the frame loop.
//
// Keys are first classified by a pure function (decideKey), so the mapping from
// key and modifiers to actions can be checked without a window; applyInput then
// carries the event out on the engine. The display elements the mouse routing asks
// (palette, menus, time-lapse bar, minimap, map dialog, tools) are reached through
// InputHooks, so that their hit tests can be replaced.
#pragma once

#include <SDL.h>

#include <cstdint>

class FennrowEngine;

// --- keys ---

// What Ctrl adds to a key, before the key table sees it.
enum class CtrlKeyAction {
    None,
    TimeLapseFaster,  // "+", "=", keypad "+"
    TimeLapseSlower,  // "-", keypad "-"
    TimeLapseOff,     // End
    ToggleRaster,     // R
    Quit,             // Q
    ZoomReset,        // 0
    Layer1,
    Layer2,
    Layer3,
};

// The key table, with or without Ctrl.
enum class KeyAction {
    None,
    RunInputLine,        // Return
    DeleteLastByte,      // Backspace
    Quit,                // Escape
    ToggleConsole,       // the key left of 1
    HistoryBack,         // Up
    HistoryForward,      // Down
    ClickOnly,           // F1 without left Shift
    ChooseLayer0,        // left Shift + F1
    ToggleToolbar,       // F2
    ToggleMonitor,       // F3
    ToggleSpriteMask,    // F4
    ToggleTemperature,   // F5
    ToggleCellRaster,    // left Shift + F6
    ToggleRaster,        // F6
    ToggleMapMask,       // F7
    ToggleLayerFocus,    // F8
    ToggleMinimap,       // F9
    ToggleTileCursor,    // F10
    ToggleFullscreen,    // F11
    RequestScreenshot,   // F12
    MarkCornerCells,     // left Shift + Print Screen
    MarkCornerPixels,    // Print Screen
    ClearSimulation,     // Scroll Lock
    TogglePause,         // Pause
    ScrollHome,          // Home
    MoreFrames,          // Page Up
    FewerFrames,         // Page Down
};

struct KeyDecision {
    bool ctrl = false;            // left or right Ctrl held
    bool modifierFilter = false;  // the new state of the modifier filter
    CtrlKeyAction ctrlAction = CtrlKeyAction::None;
    KeyAction action = KeyAction::None;
    bool click = false;           // the key plays the click sound
};

// Pure: the key code, the key's scancode and the modifiers at the press.
KeyDecision decideKey(SDL_Keycode key, SDL_Scancode scancode, std::uint16_t modifiers);

// --- the display elements the mouse routing asks ---

// A row of the tool palette as the input needs it.
struct PaletteRow {
    int id = -1;                         // tile id, or -1 separator, -2 info, -3 animals, -4 ground, -5 maps
    int variantCount = 0;
    const int* variantTiles = nullptr;   // the ground tool's tile per variant
};

inline constexpr int paletteMapsId = -5;
inline constexpr int paletteGroundId = -4;
inline constexpr int paletteAnimalsId = -3;
inline constexpr int paletteInfoId = -2;
inline constexpr int paletteSeparatorId = -1;

struct InputHooks {
    bool (*mapDialogEvent)(const SDL_Event& event);
    void (*rescanMaps)();
    int (*toolButtonAt)(int x, int y);
    int (*variantItemAt)(int x, int y);
    int (*speciesItemAt)(int x, int y);
    int (*timeLapseButtonAt)(int x, int y);
    bool (*isOverPalette)(int x, int y);
    int (*toolTileId)(int index);
    bool (*minimapClick)(int x, int y);
    void (*pickInfo)(int x, int y);
    void (*pressTool)(const SDL_Event& event, int layer, int tile);
    void (*dragTool)(int layer, int tile);
    PaletteRow (*paletteRow)(int index);  // a row outside the table is a separator
    // The click sound, once on mixer channel 1.
    void (*click)(FennrowEngine& engine);
    // The modifiers held now.
    std::uint16_t (*modifiers)();
    // The mouse buttons held now (SDL_BUTTON masks): the screenplay's while it
    // plays, otherwise the real ones.
    std::uint32_t (*mouseButtons)(const FennrowEngine& engine);
};

// The hooks in use; tests replace entries and put the defaults back.
InputHooks& inputHooks();
InputHooks defaultInputHooks();

// The palette's rows as the default hook gives them.
PaletteRow standardPaletteRow(int index);

// --- dispatch ---

// Carries one event out on the engine; may set engine.quit.
void applyInput(FennrowEngine& engine, const SDL_Event& event);

// 0 time-lapse off, +1 one factor faster, any other value one factor slower,
// through 1, 2, 5, 10, 20, 50, 100, 200, 500, 1000; returns the new factor.
double stepTimeLapse(int direction);

// The status line after a time-lapse change.
void showTimeLapseStatus(FennrowEngine& engine, double factor);

// Plays the click sound once on mixer channel 1, when there is one.
void playClickSound(FennrowEngine& engine);
