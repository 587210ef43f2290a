// The input dispatch on an engine without a window: keys, console typing, and
// the mouse routed over a stand-in heads-up display whose hit tests report hits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CommandTestKit.h"
#include "EngineInput.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "Screenshot.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "view/Canvas.h"
#include "view/TextBox.h"

namespace fs = std::filesystem;

namespace {

// --- a heads-up display with simple geometry that records what it is asked ---
//
// Palette rows are 30 px high from y 100 at x < 60; the open menu's items are
// 30 px high from y 100 at 60 <= x < 200, the species items at 200 <= x < 340;
// the time-lapse buttons are 20 px wide from x 400 at y < 30; the minimap lies
// at x >= 760, y < 100 when it is switched to report hits.
struct ToolCall {
    // Window pixels: a press takes them from the event, a drag from the engine's mousePos, so a
    // recorded drag also proves that mousePos was updated before the hook ran.
    int layer, tile, x, y;
    // Lets EXPECT_EQ compare whole vectors of calls, count and order included.
    bool operator==(const ToolCall&) const = default;
};

struct FakeHud {
    bool dialogConsumes = false;
    int dialogEvents = 0;
    int rescans = 0;
    bool minimapHits = false;
    std::vector<std::pair<int, int>> minimapCalls;
    std::vector<std::pair<int, int>> picks;
    std::vector<ToolCall> presses;
    std::vector<ToolCall> drags;
    std::uint16_t modifiers = 0;
    std::uint32_t buttons = 0;
    int clicks = 0;
};
// The hooks are plain functions and cannot capture the fixture, so they reach the running test's
// record through this pointer. It is null outside a test, and most hooks below dereference it
// unchecked.
FakeHud* hud = nullptr;

constexpr int rowTop = 100, rowHeight = 30;

// The comparison must come before the division: integer division rounds toward zero, so y 90 would
// give (90 - 100) / 30 = 0 and pass for the first row. There is no upper limit here; the callers
// set their own.
int rowAt(int y) { return y >= rowTop ? (y - rowTop) / rowHeight : -1; }

// Eighteen rows of 30 pixels, so y runs from 100 to 639.
bool fakeOverPalette(int x, int y) { return x < 60 && y >= rowTop && y < rowTop + 18 * rowHeight; }
int fakeToolButtonAt(int x, int y) { return fakeOverPalette(x, y) ? rowAt(y) : -1; }

// The answer depends on the engine's state as well as on the point: with no menu open the same
// pixel is a miss, and the open row's variantCount decides how far down the items reach.
int fakeVariantItemAt(int x, int y) {
    const int menu = theEngine->openVariantMenu;
    if (menu < 0 || x < 60 || x >= 200) return -1;
    const int item = rowAt(y);
    return item >= 0 && item < standardPaletteRow(menu).variantCount ? item : -1;
}

// Hits need the animals menu open and a species menu beside it. The test for menu < 0 has to stay
// first, because the row lookup after it takes the menu as an index.
int fakeSpeciesItemAt(int x, int y) {
    const int menu = theEngine->openVariantMenu;
    if (menu < 0 || standardPaletteRow(menu).id != paletteAnimalsId || theEngine->openSpeciesMenu < 0) return -1;
    if (x < 200 || x >= 340) return -1;
    const int item = rowAt(y);
    return item >= 0 && item < 6 ? item : -1;
}

// Five buttons, 0 to 4: x 465 gives (465 - 400) / 20 = 3, and x 500 is already a miss.
int fakeTimeLapseButtonAt(int x, int y) { return (y < 30 && x >= 400 && x < 500) ? (x - 400) / 20 : -1; }

// Ground variants are tiles of their own, so the remembered variant picks the tile. For other rows
// the tile is the row's id whatever the variant: ground variant 4 gives tile 6, broadleaf variant
// 2 stays tile 2.
int fakeToolTileId(int index) {
    const PaletteRow row = standardPaletteRow(index);
    if (row.id == paletteGroundId) return row.variantTiles[theEngine->variantByTool[index]];
    return row.id;
}

// The point is recorded before the hit test, so misses show up in the list too.
bool fakeMinimapClick(int x, int y) {
    hud->minimapCalls.emplace_back(x, y);
    return hud->minimapHits && x >= 760 && y < 100;
}

// The event itself is ignored; the test decides through dialogConsumes whether it counts as used
// up.
bool fakeMapDialogEvent(const SDL_Event&) {
    ++hud->dialogEvents;
    return hud->dialogConsumes;
}

void fakeRescanMaps() { ++hud->rescans; }
void fakePickInfo(int x, int y) { hud->picks.emplace_back(x, y); }
void fakePressTool(const SDL_Event& e, int layer, int tile) { hud->presses.push_back({layer, tile, e.button.x, e.button.y}); }
// Unlike a press, a drag gets no event, so the position has to come from the engine.
void fakeDragTool(int layer, int tile) {
    hud->drags.push_back({layer, tile, theEngine->mousePos.x, theEngine->mousePos.y});
}
void fakeClick(FennrowEngine&) { ++hud->clicks; }
// Stands for the modifiers held at this moment, which are separate from those stored in a key
// event. A test can therefore set the two differently.
std::uint16_t fakeModifiers() { return hud->modifiers; }
std::uint32_t fakeButtons(const FennrowEngine&) { return hud->buttons; }

// --- events ---

SDL_Event keyEvent(SDL_Keycode key, std::uint16_t mod = KMOD_NONE, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    // Set by the console key tests; for the other keys it stays unknown.
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event textEvent(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // One byte is held back for the terminator, so longer text is cut.
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

SDL_Event motionEvent(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event buttonEvent(bool down, int button, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(button);
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event wheelEvent(int amount) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = amount;
    // With the normal direction the sign of the amount counts as it stands: positive zooms in.
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return e;
}

SDL_Event windowEvent(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

// Centre of palette row i, of menu item i and of species item i.
int rowY(int i) { return rowTop + rowHeight * i + rowHeight / 2; }
// Each x lies in one strip of the layout: 30 in the palette, 100 in the variant menu, 250 in the
// species menu. Together with rowY(i) it addresses one item.
constexpr int paletteX = 30, menuX = 100, speciesX = 250;
// Palette rows by the standard table.
constexpr int infoRow = 0, mapsRow = 1, groundRow = 3, sourceRow = 5, broadleafRow = 9, animalsRow = 15;

class InputDispatch : public ::testing::Test {
protected:
    // A working directory with the console font, so that the input box renders.
    static void SetUpTestSuite() {
        // SDL reads the driver names when it initialises, so both have to be set before SDL_Init.
        // The dummy drivers need neither a display nor a sound device.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        SDL_Init(SDL_INIT_VIDEO);
        // mkdtemp writes the finished name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fnr-input-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = new fs::path(pattern);
        // Kept before the directory changes, since the teardown has to return to it.
        previous = new fs::path(fs::current_path());
        fs::create_directories(*folder / "data");
        fs::copy_file(FNR_MONO_FONT, *folder / "data" / "VeraMono.ttf");
        // Comes last so that a relative font path is still looked up from the old directory.
        fs::current_path(*folder);
    }

    // Leaves the folder before deleting it, so that the process does not sit in a removed
    // directory. The error_code overload keeps a failed removal from throwing.
    static void TearDownTestSuite() {
        fs::current_path(*previous);
        std::error_code ignored;
        fs::remove_all(*folder, ignored);
        delete folder;
        delete previous;
    }

    // Raw pointers because both belong to the whole suite: they are made before its first test and
    // deleted after its last.
    static inline fs::path* folder = nullptr;
    static inline fs::path* previous = nullptr;

    // Sets every global the input code is tested through, including plain flags that an earlier
    // test may have left changed. The window size must be there before the engine is built,
    // because the panels are placed by it.
    void SetUp() override {
        windowWidth = 1024;
        windowHeight = 768;
        currentLayer = 0;
        showMonitor = false;
        layerFocus = false;
        map = std::make_unique<Map>();
        // Makes 41 the highest valid tile id. The middle click and motion tests rely on this
        // limit.
        map->tileKindCount = 42;
        theMap = map.get();
        // Kept for the teardown, and for the F5 test, which needs the real simulation.
        savedCA = theCA;
        theCA = &ca;
        console = std::make_unique<ConsoleLog>(true);
        engineConsole = console.get();
        parser = std::make_unique<CmdParser>(true);
        guiParser = parser.get();
        engine = std::make_unique<FennrowEngine>();
        theEngine = engine.get();
        engine->createRenderTargets();

        hud = &fake;
        savedHooks = inputHooks();
        InputHooks& h = inputHooks();
        h.mapDialogEvent = fakeMapDialogEvent;
        h.rescanMaps = fakeRescanMaps;
        h.toolButtonAt = fakeToolButtonAt;
        h.variantItemAt = fakeVariantItemAt;
        h.speciesItemAt = fakeSpeciesItemAt;
        h.timeLapseButtonAt = fakeTimeLapseButtonAt;
        h.isOverPalette = fakeOverPalette;
        h.toolTileId = fakeToolTileId;
        h.minimapClick = fakeMinimapClick;
        h.pickInfo = fakePickInfo;
        h.pressTool = fakePressTool;
        h.dragTool = fakeDragTool;
        h.click = fakeClick;
        h.modifiers = fakeModifiers;
        h.mouseButtons = fakeButtons;
    }

    void TearDown() override {
        inputHooks() = savedHooks;
        hud = nullptr;
        theEngine = nullptr;
        engine.reset();
        guiParser = nullptr;
        parser.reset();
        engineConsole = nullptr;
        console.reset();
        theCA = savedCA;
        theMap = nullptr;
        map.reset();
        currentLayer = 0;
        showMonitor = false;
        layerFocus = false;
    }

    // Hands over one event directly, without SDL's queue, so its effects are complete when the
    // call returns.
    void apply(const SDL_Event& e) { applyInput(*engine, e); }

    // The engine console's lines since the last call.
    std::vector<std::string> consoleLines() {
        std::vector<std::string> lines = replyLines(console->output());
        // Emptied after reading, so that each check sees just the lines its own event wrote.
        console->output().clear();
        return lines;
    }

    // Old text stays in statusText after its time is up, so it counts only while frames remain.
    // Tests set statusFrames to 0 to tell a new message from a leftover one.
    std::string status() const { return engine->statusFrames > 0 ? engine->statusText : std::string(); }

    // Receives what would go to the simulation: it records time-lapse, place and remove calls and
    // returns the results a test has set.
    FakeCA ca;
    CA* savedCA = nullptr;
    std::unique_ptr<Map> map;
    std::unique_ptr<ConsoleLog> console;
    std::unique_ptr<CmdParser> parser;
    std::unique_ptr<FennrowEngine> engine;
    InputHooks savedHooks{};
    FakeHud fake;
};

using Lines = std::vector<std::string>;

// --- keys ---

TEST_F(InputDispatch, TimeLapseKeysStepThroughTheFactorTable) {
    // A current value that is not in the table goes to its neighbour in the chosen direction: from
    // 7, plus gives 10 and minus gives 5. At the ends, 1 and 1000, the factor stays, but it is
    // still set and reported.
    struct Case {
        double current;
        SDL_Event event;
        double expected;
        const char* status;
    };
    const Case cases[] = {
        {7, keyEvent(SDLK_PLUS, KMOD_LCTRL), 10, "Zeitraffer x10\n"},
        {7, keyEvent(SDLK_MINUS, KMOD_LCTRL), 5, "Zeitraffer x5\n"},
        {7, keyEvent(SDLK_KP_PLUS, KMOD_RCTRL), 10, "Zeitraffer x10\n"},
        {1000, keyEvent(SDLK_EQUALS, KMOD_LCTRL), 1000, "Zeitraffer x1000\n"},
        {1, keyEvent(SDLK_MINUS, KMOD_LCTRL), 1, "Zeitraffer aus\n"},
        {2, keyEvent(SDLK_KP_MINUS, KMOD_LCTRL), 1, "Zeitraffer aus\n"},
        {50, keyEvent(SDLK_END, KMOD_LCTRL), 1, "Zeitraffer aus\n"},
        {500, keyEvent(SDLK_PLUS, KMOD_LCTRL), 1000, "Zeitraffer x1000\n"},
    };
    for (const Case& c : cases) {
        ca.timeLapseValue = c.current;
        ca.timeLapseCalls.clear();
        engine->statusFrames = 0;
        apply(c.event);
        // Must be fatal, because the next line reads element 0.
        ASSERT_EQ(ca.timeLapseCalls.size(), 1u) << c.current;
        EXPECT_DOUBLE_EQ(ca.timeLapseCalls[0], c.expected) << c.current;
        EXPECT_EQ(status(), c.status) << c.current;
        // Three seconds at the default 60 frames per second.
        EXPECT_EQ(engine->statusFrames, 3 * 60);
    }
    // End without Ctrl leaves the time-lapse alone.
    ca.timeLapseCalls.clear();
    // The same key without the modifier, to show that Ctrl is what makes it a time-lapse key.
    apply(keyEvent(SDLK_END));
    EXPECT_TRUE(ca.timeLapseCalls.empty());
}

TEST_F(InputDispatch, SwitchKeysToggleAndReportInTheConsole) {
    // Each flag reads as "changed from the start state". Switches that start on are therefore
    // negated, as with the minimap, and one loop can expect false, then true, then false again.
    struct Case {
        const char* what;
        SDL_Event event;
        bool (*flag)(const FennrowEngine&);
        Lines first;   // console lines of the first press
        Lines second;  // and of the second
    };
    const Case cases[] = {
        {"f4", keyEvent(SDLK_F4), [](const FennrowEngine& e) { return e.showSpriteMask; },
         {"Sprite-Mask switched on"}, {"Sprite-Mask switched off"}},
        {"f6", keyEvent(SDLK_F6), [](const FennrowEngine& e) { return e.showRaster; }, {"Raster switched on"},
         {"Raster switched off"}},
        {"ctrl f6", keyEvent(SDLK_F6, KMOD_LCTRL), [](const FennrowEngine& e) { return e.showRaster; },
         {"Raster switched on"}, {"Raster switched off"}},
        {"ctrl r", keyEvent(SDLK_r, KMOD_RCTRL), [](const FennrowEngine& e) { return e.showRaster; },
         {"Raster switched on"}, {"Raster switched off"}},
        {"shift f6", keyEvent(SDLK_F6, KMOD_LSHIFT), [](const FennrowEngine& e) { return e.showCellRaster; },
         {"CRaster switched on"}, {"CRaster switched off"}},
        {"f9 (minimap starts on)", keyEvent(SDLK_F9), [](const FennrowEngine& e) { return !e.showMinimap; },
         {"Minimap switched off"}, {"Minimap switched on"}},
        {"f10 (tile cursor, silent)", keyEvent(SDLK_F10), [](const FennrowEngine& e) { return !e.tileCursor; }, {},
         {}},
        {"f7 (map mask, silent)", keyEvent(SDLK_F7), [](const FennrowEngine& e) { return e.showMapMask.load(); }, {},
         {}},
        {"f2 (toolbar, silent)", keyEvent(SDLK_F2), [](const FennrowEngine& e) { return !e.showToolbar; }, {}, {}},
        {"f3 (monitor)", keyEvent(SDLK_F3), [](const FennrowEngine&) { return showMonitor; }, {}, {}},
        {"f8 (layer focus)", keyEvent(SDLK_F8), [](const FennrowEngine&) { return layerFocus; }, {}, {}},
        {"pause", keyEvent(SDLK_PAUSE), [](const FennrowEngine& e) { return e.simulationPaused.load(); },
         {"Pause on"}, {"Pause off"}},
    };
    for (const Case& c : cases) {
        // The F10 case needs the tile cursor on at the start; set here, it does not depend on the
        // constructor's value.
        engine->tileCursor = true;
        // Called for its side effect: it throws away lines left from before.
        consoleLines();
        ASSERT_FALSE(c.flag(*engine)) << c.what;
        apply(c.event);
        EXPECT_TRUE(c.flag(*engine)) << c.what;
        EXPECT_EQ(consoleLines(), c.first) << c.what;
        // The second press also restores the state, which the next case needs: four of them share
        // showRaster or its key.
        apply(c.event);
        EXPECT_FALSE(c.flag(*engine)) << c.what;
        EXPECT_EQ(consoleLines(), c.second) << c.what;
    }
}

TEST_F(InputDispatch, F5SwitchesTheWaterTemperatureView) {
    // The real simulation keeps the view's state; the stand-in does not.
    theCA = savedCA;
    // The pointer saved by SetUp has to be real, since every step below goes through it.
    ASSERT_NE(theCA, nullptr);
    ASSERT_FALSE(theCA->temperatureView());
    consoleLines();
    apply(keyEvent(SDLK_F5));
    EXPECT_TRUE(theCA->temperatureView());
    EXPECT_EQ(consoleLines(),
              Lines{"Wassertemperatur an (blau 0, tuerkis 4, gruen 10, gelb 16, orange 22, rot 28 Grad)"});
    // Besides testing the way back, this leaves the real simulation as it was found; the fixture
    // does not rebuild it for the next test.
    apply(keyEvent(SDLK_F5));
    EXPECT_FALSE(theCA->temperatureView());
    EXPECT_EQ(consoleLines(), Lines{"Wassertemperatur aus"});
    // One click for each of the two presses.
    EXPECT_EQ(fake.clicks, 2);
}

// With the toolbar gone no button lies under the mouse, so a kept index 5 would point at something
// no longer shown; -1 stands for none.
TEST_F(InputDispatch, HidingTheToolbarForgetsTheHoveredButton) {
    engine->hoveredToolButton = 5;
    apply(keyEvent(SDLK_F2));
    EXPECT_FALSE(engine->showToolbar);
    EXPECT_EQ(engine->hoveredToolButton, -1);
}

// Whether a key clicks does not follow from its being a switch: F4, F6, F9 and F10 toggle silently
// while F2, F3, F7 and F8 click. The toggles pile up over the cases, which does not matter to the
// count.
TEST_F(InputDispatch, SomeKeysClick) {
    struct Case {
        SDL_Event event;
        int clicks;
    };
    const Case cases[] = {
        {keyEvent(SDLK_F1), 1},     {keyEvent(SDLK_F2), 1},    {keyEvent(SDLK_F3), 1},
        {keyEvent(SDLK_F4), 0},     {keyEvent(SDLK_F5), 1},    {keyEvent(SDLK_F6), 0},
        {keyEvent(SDLK_F7), 1},     {keyEvent(SDLK_F8), 1},    {keyEvent(SDLK_F9), 0},
        {keyEvent(SDLK_F10), 0},    {keyEvent(SDLK_PAUSE), 1}, {keyEvent(SDLK_HOME), 0},
        {keyEvent(SDLK_CARET, 0, SDL_SCANCODE_GRAVE), 1},
    };
    for (const Case& c : cases) {
        fake.clicks = 0;
        apply(c.event);
        EXPECT_EQ(fake.clicks, c.clicks) << c.event.key.keysym.sym;
    }
}

// The order of the cases matters, because currentLayer carries over: the two that change nothing
// expect the 3 set before them. Either Ctrl works for layers 1 to 3, but layer 0 needs the left
// Shift.
TEST_F(InputDispatch, LayerKeys) {
    struct Case {
        SDL_Event event;
        int layer;
        Lines lines;
    };
    const Case cases[] = {
        {keyEvent(SDLK_2, KMOD_LCTRL), 2, {"Current layer is 2"}},
        {keyEvent(SDLK_1, KMOD_RCTRL), 1, {"Current layer is 1"}},
        {keyEvent(SDLK_3, KMOD_LCTRL), 3, {"Current layer is 3"}},
        {keyEvent(SDLK_2), 3, {}},                           // without Ctrl: nothing
        {keyEvent(SDLK_F1, KMOD_RSHIFT), 3, {}},             // right Shift: only the click
        {keyEvent(SDLK_F1, KMOD_LSHIFT), 0, {"Current layer is 0"}},
    };
    for (const Case& c : cases) {
        apply(c.event);
        EXPECT_EQ(currentLayer, c.layer) << c.event.key.keysym.sym;
        EXPECT_EQ(consoleLines(), c.lines) << c.event.key.keysym.sym;
    }
}

TEST_F(InputDispatch, CtrlZeroZoomsBackToOneAboutTheWindowCentre) {
    engine->setZoom(9, 100, 100);
    engine->scrollTo(2000, 800);
    // Measured after zooming and scrolling, as the reference for what must stay in the middle of
    // the 1024 x 768 window.
    const int centreX = engine->screenToWorldX(512);
    const int centreY = engine->screenToWorldY(384);
    apply(keyEvent(SDLK_0, KMOD_LCTRL));
    EXPECT_EQ(engine->zoomIndex, 4);
    // One pixel of tolerance, because both readings are cut to whole world pixels and the
    // fractions differ between the zoom steps.
    EXPECT_NEAR(engine->screenToWorldX(512), centreX, 1);
    EXPECT_NEAR(engine->screenToWorldY(384), centreY, 1);
    EXPECT_EQ(status(), "Zoom 100%\n");
    // Zoom messages stand for two seconds, shorter than the time-lapse and frame rate messages.
    EXPECT_EQ(engine->statusFrames, 2 * 60);
}

// The frame time is 1000 / fps in whole milliseconds: 61 and 59 both give 16, 70 gives 14. At a
// limit the rate stays, but the frame time is still worked out and the message still shown.
TEST_F(InputDispatch, FrameRateKeysStayBetweenTenAndSeventy) {
    struct Case {
        int fps;
        SDL_Keycode key;
        int expected;
        int frameTime;
    };
    const Case cases[] = {
        {60, SDLK_PAGEUP, 61, 16}, {70, SDLK_PAGEUP, 70, 14},   {69, SDLK_PAGEUP, 70, 14},
        {60, SDLK_PAGEDOWN, 59, 16}, {10, SDLK_PAGEDOWN, 10, 100}, {11, SDLK_PAGEDOWN, 10, 100},
    };
    for (const Case& c : cases) {
        // Set behind the engine's back, so frameTime does not match yet; the key press has to
        // bring it into line.
        engine->framesPerSecond = c.fps;
        apply(keyEvent(c.key));
        EXPECT_EQ(engine->framesPerSecond, c.expected);
        EXPECT_EQ(engine->frameTime, c.frameTime);
        EXPECT_EQ(status(), "Setting fps to " + std::to_string(c.expected) + "\n");
        // Three seconds counted at the new rate, so 61 frames per second give 183 frames.
        EXPECT_EQ(engine->statusFrames, 3 * c.expected);
    }
}

// The window's close event ends the loop, while SDL_QUIT by itself leaves it running. Q needs one
// of the Ctrl keys.
TEST_F(InputDispatch, WhatEndsTheLoop) {
    struct Case {
        const char* what;
        SDL_Event event;
        bool quits;
    };
    SDL_Event quitEvent{};
    quitEvent.type = SDL_QUIT;
    const Case cases[] = {
        {"escape", keyEvent(SDLK_ESCAPE), true},
        {"ctrl q", keyEvent(SDLK_q, KMOD_LCTRL), true},
        {"right ctrl q", keyEvent(SDLK_q, KMOD_RCTRL), true},
        {"q alone", keyEvent(SDLK_q), false},
        {"window close", windowEvent(SDL_WINDOWEVENT_CLOSE), true},
        {"window resized", windowEvent(SDL_WINDOWEVENT_RESIZED), false},
        {"sdl quit event", quitEvent, false},
    };
    for (const Case& c : cases) {
        // Cleared for each case, or one that quits would make the next pass or fail wrongly.
        engine->quit = false;
        apply(c.event);
        EXPECT_EQ(engine->quit, c.quits) << c.what;
    }
}

TEST_F(InputDispatch, F12RequestsTheDefaultScreenshot) {
    const char* old = std::getenv("TEMP");
    // Copied at once, because setenv may invalidate the text that getenv returned.
    const std::string kept = old ? old : "";
    setenv("TEMP", "/some/folder", 1);
    apply(keyEvent(SDLK_F12));
    // The key press leaves a request with the path; the test does not expect a picture to be
    // written here.
    EXPECT_EQ(engine->screenshotRequest, "/some/folder/fennrow.png");
    // An unset variable is removed again rather than left as an empty string, which is a different
    // state for later tests.
    if (old) {
        setenv("TEMP", kept.c_str(), 1);
    } else {
        unsetenv("TEMP");
    }
}

TEST_F(InputDispatch, PrintScreenMarksTheViewCorners) {
    const int w = viewWidth, h = viewHeight;
    // Read again after setZoom below, so the test depends on the canvas keeping its buffer when
    // the step does not change.
    const std::uint32_t* px = overlayCanvas->pixels();
    apply(keyEvent(SDLK_PRINTSCREEN));
    for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {w - 1, h - 1}, {0, h - 1}})
        EXPECT_EQ(px[y * w + x], 0xFFFFFFFFu) << x << "," << y;
    // The pixel beside the corner must be untouched: without Shift a mark is a single pixel.
    EXPECT_EQ(px[1], 0u);

    engine->setZoom(engine->zoomIndex, 0, 0);  // clears the canvas
    apply(keyEvent(SDLK_PRINTSCREEN, KMOD_LSHIFT));
    // Cells are 2 x 2 pixels: the four blocks in the corners.
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {w - 2, 0}, {w - 1, 1}, {w - 1, h - 1}, {0, h - 2}})
        EXPECT_EQ(px[y * w + x], 0x00FF00FFu) << x << "," << y;
    // The first pixel to the right of the corner block, which covers x 0 and 1.
    EXPECT_EQ(px[2], 0u);
}

TEST_F(InputDispatch, HomeScrollsToTheTopLeft) {
    engine->scrollTo(640, 320);
    // Makes sure the view has really moved; otherwise the checks below would pass even if the key
    // did nothing.
    ASSERT_NE(theMap->scrollX, 0);
    apply(keyEvent(SDLK_HOME));
    EXPECT_EQ(theMap->scrollX, 0);
    EXPECT_EQ(theMap->scrollY, 0);
}

// --- console typing ---

TEST_F(InputDispatch, ConsoleKeyOpensTheConsoleWithoutItsCharacter) {
    // SDL reports a key press and the character it types as two events. The press opens the
    // console and raises toggleFilter, so that the character following it can be dropped.
    apply(keyEvent(SDLK_CARET, 0, SDL_SCANCODE_GRAVE));
    EXPECT_TRUE(engine->consoleShown);
    EXPECT_TRUE(engine->toggleFilter);
    apply(textEvent("^"));
    EXPECT_EQ(engine->inputLine, "");
    // The filter applies to one text event and is then down again, so a caret typed later is not
    // affected by this press.
    EXPECT_FALSE(engine->toggleFilter);
    apply(textEvent("te"));
    apply(textEvent("st"));
    EXPECT_EQ(engine->inputLine, "test");
    // The box shows the prompt, the line and an underscore as the cursor; inputLine holds the bare
    // text.
    EXPECT_EQ(engine->inputBox->text(), "> test_");

    // The key's character and a typed one arrive together: only the typed one stays.
    apply(keyEvent(SDLK_CARET, 0, SDL_SCANCODE_GRAVE));
    // The key toggles: the console was open, so this press closes it while raising the filter
    // again.
    EXPECT_FALSE(engine->consoleShown);
    apply(textEvent("^`x"));
    EXPECT_EQ(engine->inputLine, "testx");
    EXPECT_TRUE(engine->consoleShown);  // typing opens it again
}

TEST_F(InputDispatch, TypingWhileHiddenOpensTheConsole) {
    ASSERT_FALSE(engine->consoleShown);
    // The key comes before its text, the order in which SDL sends them.
    apply(keyEvent(SDLK_a));
    apply(textEvent("a"));
    EXPECT_TRUE(engine->consoleShown);
    EXPECT_EQ(engine->inputLine, "a");
}

// Modifiers count from two sources: those stored with the last key event and those held when the
// text arrives. Right Alt held is let through, since as AltGr it types ordinary characters on many
// keyboards.
TEST_F(InputDispatch, TypingWithModifiersNeverReachesTheLine) {
    struct Case {
        const char* what;
        SDL_Event key;
        std::uint16_t heldNow;
        bool reaches;
    };
    const Case cases[] = {
        {"after a key with ctrl", keyEvent(SDLK_a, KMOD_RCTRL), KMOD_NONE, false},
        {"after a key with left alt", keyEvent(SDLK_a, KMOD_LALT), KMOD_NONE, false},
        {"left ctrl held now", keyEvent(SDLK_a), KMOD_LCTRL, false},
        {"left alt held now", keyEvent(SDLK_a), KMOD_LALT, false},
        {"right alt held now", keyEvent(SDLK_a), KMOD_RALT, true},
        {"plain", keyEvent(SDLK_a), KMOD_NONE, true},
    };
    for (const Case& c : cases) {
        // A case that reaches the line leaves its "a" there, which would spoil the next
        // comparison.
        engine->inputLine.clear();
        apply(c.key);
        // Set between the key and its text, so that the two sources are tested apart from each
        // other.
        fake.modifiers = c.heldNow;
        apply(textEvent("a"));
        fake.modifiers = 0;
        EXPECT_EQ(engine->inputLine, c.reaches ? "a" : "") << c.what;
    }
}

TEST_F(InputDispatch, ReturnRunsTheLineAndKeepsItInTheHistory) {
    engine->inputLine = "test";
    apply(keyEvent(SDLK_RETURN));
    EXPECT_EQ(consoleLines(), Lines{"test"});  // the echo
    // The answer goes to the parser's own log; the engine console gets just the echo.
    EXPECT_EQ(parser->log->output(), "32/16\n");
    EXPECT_EQ(engine->inputLine, "");
    EXPECT_EQ(engine->inputBox->text(), "> _");
    EXPECT_FALSE(engine->quit);

    engine->inputLine = "dummy";
    apply(keyEvent(SDLK_RETURN));
    // Up and Down walk the history only while the console is shown.
    apply(keyEvent(SDLK_UP));
    // The console is still hidden, so Up left the line empty although two entries are stored.
    EXPECT_EQ(engine->inputLine, "");
    engine->consoleShown = true;
    apply(keyEvent(SDLK_UP));
    // Newest first: "dummy" ran after "test", so one step up reaches it and a second reaches
    // "test".
    EXPECT_EQ(engine->inputLine, "dummy");
    EXPECT_EQ(engine->inputBox->text(), "> dummy_");
    apply(keyEvent(SDLK_UP));
    EXPECT_EQ(engine->inputLine, "test");
    apply(keyEvent(SDLK_DOWN));
    EXPECT_EQ(engine->inputLine, "dummy");
    apply(keyEvent(SDLK_DOWN));
    // Stepping down past the newest entry gives an empty line again.
    EXPECT_EQ(engine->inputLine, "");

    engine->inputLine = "ab";
    apply(keyEvent(SDLK_BACKSPACE));
    EXPECT_EQ(engine->inputLine, "a");
    apply(keyEvent(SDLK_BACKSPACE));
    // One press more than there are characters: on an empty line Backspace must do nothing, since
    // removing from an empty string is undefined.
    apply(keyEvent(SDLK_BACKSPACE));
    EXPECT_EQ(engine->inputLine, "");
    EXPECT_EQ(engine->inputBox->text(), "> _");
}

// Both commands go through Return like any other line; what differs is whether the parser's result
// is taken as the end of the program.
TEST_F(InputDispatch, ACommandThatEndsTheProgramEndsTheLoop) {
    engine->inputLine = "shutdown";
    apply(keyEvent(SDLK_RETURN));
    EXPECT_TRUE(engine->quit);
    // A command that closes the connection means nothing to the window console.
    engine->quit = false;
    engine->inputLine = "quit";
    apply(keyEvent(SDLK_RETURN));
    EXPECT_FALSE(engine->quit);
}

// --- wheel and middle button ---

TEST_F(InputDispatch, WheelZoomsAboutTheMouse) {
    // The amount's sign decides, not its size: 3 notches up from step 5 give 6, not 8. Turning
    // past an end or by 0 changes nothing and shows no message.
    struct Case {
        int step;
        int amount;
        int expected;
        const char* status;  // none when nothing changes
    };
    const Case cases[] = {
        {4, 1, 5, "Zoom 119%\n"},   {4, -1, 3, "Zoom 84%\n"},  {11, 1, 12, "Zoom 400%\n"}, {1, -1, 0, "Zoom 50%\n"},
        {5, 3, 6, "Zoom 141%\n"},   {9, -2, 8, "Zoom 200%\n"}, {12, 1, 12, nullptr},        {0, -1, 0, nullptr},
        {6, 0, 6, nullptr},
    };
    for (const Case& c : cases) {
        engine->setZoom(c.step, 0, 0);
        engine->scrollTo(800, 400);
        // The built wheel event carries no position, so the engine has to know the mouse from an
        // earlier motion.
        apply(motionEvent(300, 200));
        const int worldX = engine->screenToWorldX(300);
        const int worldY = engine->screenToWorldY(200);
        // Hides the previous case's message, so that the cases without a status can be told apart.
        engine->statusFrames = 0;
        apply(wheelEvent(c.amount));
        EXPECT_EQ(engine->zoomIndex, c.expected) << c.step << " " << c.amount;
        EXPECT_EQ(status(), c.status ? c.status : "") << c.step << " " << c.amount;
        // The world point under the mouse stays, apart from one pixel lost to rounding down.
        EXPECT_NEAR(engine->screenToWorldX(300), worldX, 1);
        EXPECT_NEAR(engine->screenToWorldY(200), worldY, 1);
        // Tiles are 16 world pixels wide. At world x 1100 the tile is 1100 / 16 = 68, and it has
        // to be up to date after a zoom without any further motion.
        EXPECT_EQ(engine->hoveredTile.x, engine->screenToWorldX(300) / 16);
        EXPECT_EQ(engine->hoveredTile.y, engine->screenToWorldY(200) / 16);
    }
}

TEST_F(InputDispatch, MiddleDragScrollsOnlyPastThreePixels) {
    engine->scrollTo(1000, 600);
    // The press fixes the reference: later positions are measured from 500, 400 and the view from
    // 1000, 600. The threshold takes the sum of both distances, so 502, 401 is 2 + 1 = 3.
    apply(buttonEvent(true, SDL_BUTTON_MIDDLE, 500, 400));
    EXPECT_TRUE(engine->middleDrag);
    apply(motionEvent(502, 401));  // 3 in total: not yet
    EXPECT_DOUBLE_EQ(engine->viewX(), 1000);
    EXPECT_FALSE(engine->middleDragMoved);
    apply(motionEvent(503, 401));  // 4: the view follows the mouse
    // The whole distance counts once the threshold is passed, not just the part beyond it: 1000 -
    // 3 = 997 and 600 - 1 = 599.
    EXPECT_DOUBLE_EQ(engine->viewX(), 997);
    EXPECT_DOUBLE_EQ(engine->viewY(), 599);
    apply(motionEvent(501, 400));  // back within 3, still dragging
    EXPECT_DOUBLE_EQ(engine->viewX(), 999);
    EXPECT_DOUBLE_EQ(engine->viewY(), 600);

    // A marker: the release lies over an empty map tile, so a pick would have changed it.
    engine->toolTile = 26;
    apply(buttonEvent(false, SDL_BUTTON_MIDDLE, 501, 400));
    EXPECT_FALSE(engine->middleDrag);
    EXPECT_EQ(engine->toolTile, 26);  // a drag picks nothing

    // At zoom 2 a window pixel is half a world pixel.
    engine->setZoom(8, 0, 0);
    engine->scrollTo(1000, 600);
    apply(buttonEvent(true, SDL_BUTTON_MIDDLE, 500, 400));
    apply(motionEvent(510, 400));
    // Ten window pixels are five world pixels here, so 1000 becomes 995.
    EXPECT_DOUBLE_EQ(engine->viewX(), 995);
}

// Tiles 23, 25 and 41 are taken over. An empty cell, the ids 7 and 22, and an id not below the
// map's kind count (41 of 30) all give tool 0.
TEST_F(InputDispatch, MiddleClickPicksTheTileAsTheTool) {
    struct Case {
        int id;  // on layer 0 under the mouse; -1 leaves it empty
        int kinds;
        int expected;
    };
    const Case cases[] = {
        {25, 42, 25}, {41, 42, 41}, {-1, 42, 0}, {7, 42, 0}, {22, 42, 0}, {23, 42, 23}, {41, 30, 0},
    };
    for (const Case& c : cases) {
        map->tileKindCount = c.kinds;
        map->setTile(3, 2, c.id < 0 ? 0 : c.id, 0);
        // Differs from every expected value, so a pick that gives 0 is seen as a change.
        engine->toolTile = 29;
        engine->infoTool = true;
        engine->infoCell = IntPoint{4, 4};
        // The view is at the origin at zoom 1, so pixel 53, 41 lies in tile 3, 2. It is above y
        // 100 and therefore clear of the palette.
        apply(buttonEvent(true, SDL_BUTTON_MIDDLE, 3 * 16 + 5, 2 * 16 + 9));
        apply(buttonEvent(false, SDL_BUTTON_MIDDLE, 3 * 16 + 5, 2 * 16 + 9));
        EXPECT_EQ(engine->toolTile, c.expected) << c.id;
        EXPECT_EQ(engine->pressedTile.x, 3);
        EXPECT_EQ(engine->pressedTile.y, 2);
        // Picking a tile must leave the other tools, or the next press would still go to the info
        // or animal tool.
        EXPECT_FALSE(engine->infoTool);
        EXPECT_EQ(engine->animalKind, -1);
        EXPECT_EQ(engine->infoCell.x, -1);
    }
}

// --- the heads-up display ---

TEST_F(InputDispatch, PaletteButtonsChooseToolsAndOpenMenus) {
    // A tool without variants: its tile, no menu.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(sourceRow)));
    EXPECT_EQ(engine->toolTile, 26);
    EXPECT_EQ(engine->openVariantMenu, -1);
    // A press on the palette is used up there and must not reach the map behind it.
    EXPECT_TRUE(fake.presses.empty());

    // Other buttons than the left do nothing on the palette.
    apply(buttonEvent(true, SDL_BUTTON_RIGHT, paletteX, rowY(broadleafRow)));
    EXPECT_EQ(engine->toolTile, 26);
    EXPECT_EQ(engine->openVariantMenu, -1);
    EXPECT_TRUE(fake.presses.empty());

    // The ground tool opens its menu; a second press closes it.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(groundRow)));
    EXPECT_EQ(engine->openVariantMenu, groundRow);
    // The remembered variant is still 0, whose tile is 23. The tool is chosen by the press on the
    // row, before any item is.
    EXPECT_EQ(engine->toolTile, 23);
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(groundRow)));
    EXPECT_EQ(engine->openVariantMenu, -1);

    // Choosing "Durchlass oben" places tile 6.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(groundRow)));
    apply(buttonEvent(true, SDL_BUTTON_LEFT, menuX, rowY(4)));
    EXPECT_EQ(engine->toolTile, 6);
    // The choice is stored per palette row, so it outlives the closed menu.
    EXPECT_EQ(engine->variantByTool[groundRow], 4);
    EXPECT_EQ(engine->openVariantMenu, -1);

    // A right click on an item only closes the menu.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(broadleafRow)));
    EXPECT_EQ(engine->toolTile, 2);
    EXPECT_EQ(engine->openVariantMenu, broadleafRow);
    apply(buttonEvent(true, SDL_BUTTON_RIGHT, menuX, rowY(3)));
    EXPECT_EQ(engine->openVariantMenu, -1);
    // The right click was over item 3, yet the variant is still 0.
    EXPECT_EQ(engine->variantByTool[broadleafRow], 0);

    // A plant variant keeps the row's tile and remembers the variant.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(broadleafRow)));
    apply(buttonEvent(true, SDL_BUTTON_LEFT, menuX, rowY(2)));
    EXPECT_EQ(engine->toolTile, 2);
    EXPECT_EQ(engine->variantByTool[broadleafRow], 2);

    // Another tool with variants moves the menu to it.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(broadleafRow)));
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(groundRow)));
    // One index holds the open menu, so opening another row's menu closes the first.
    EXPECT_EQ(engine->openVariantMenu, groundRow);

    // A press outside menu and palette closes the menu and goes nowhere else.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, 600, 500));
    EXPECT_EQ(engine->openVariantMenu, -1);
    // The closing press is used up; otherwise it would also paint at 600, 500.
    EXPECT_TRUE(fake.presses.empty());

    // The map button opens the map dialog.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(mapsRow)));
    EXPECT_EQ(fake.rescans, 1);
}

TEST_F(InputDispatch, AnimalMenuChoosesKindAndSpecies) {
    // Any kind other than 0 would do: it shows that the button returns to the kind used last.
    engine->lastAnimalKind = 1;
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(animalsRow)));
    EXPECT_EQ(engine->openVariantMenu, animalsRow);
    EXPECT_EQ(engine->animalKind, 1);
    EXPECT_EQ(engine->openSpeciesMenu, 1);
    EXPECT_FALSE(engine->infoTool);

    // The species menu follows the hovered kind.
    apply(motionEvent(menuX, rowY(2)));
    EXPECT_EQ(engine->hoveredVariantItem, 2);
    EXPECT_EQ(engine->openSpeciesMenu, 2);

    // The item belongs to the kind whose species menu is open, here 2 after the hover, and not to
    // kind 1 with which the menu opened.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, speciesX, rowY(3)));
    EXPECT_EQ(engine->speciesByKind[2], 3);
    EXPECT_EQ(engine->animalKind, 2);
    // Stored as well, so the next press on the animals button starts from this kind.
    EXPECT_EQ(engine->lastAnimalKind, 2);
    EXPECT_EQ(engine->openVariantMenu, -1);
    EXPECT_EQ(engine->openSpeciesMenu, -1);

    // A kind item keeps that kind's species choice.
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(animalsRow)));
    apply(buttonEvent(true, SDL_BUTTON_LEFT, menuX, rowY(4)));
    EXPECT_EQ(engine->animalKind, 4);
    // Species are kept per kind: kind 4 still has its first species, and the choice of 3 for kind
    // 2 remains.
    EXPECT_EQ(engine->speciesByKind[4], 0);
    EXPECT_EQ(engine->speciesByKind[2], 3);
}

// The left button places a pair, or a single animal while either Shift is held; the right and X1
// buttons remove. The message follows the number the simulation returns, so 0 placed reads as not
// possible here.
TEST_F(InputDispatch, AnimalToolPlacesAndRemoves) {
    engine->animalKind = 2;
    engine->speciesByKind[2] = 3;
    struct Case {
        int button;
        std::uint16_t mods;
        int result;
        const char* status;
    };
    const Case cases[] = {
        {SDL_BUTTON_LEFT, KMOD_NONE, 2, "Maus: ein Paar gesetzt\n"},
        {SDL_BUTTON_LEFT, KMOD_LSHIFT, 1, "Maus: ein Tier gesetzt\n"},
        {SDL_BUTTON_LEFT, KMOD_RSHIFT, 1, "Maus: ein Tier gesetzt\n"},
        {SDL_BUTTON_LEFT, KMOD_NONE, 0, "Maus: hier nicht m\xF6glich\n"},
        {SDL_BUTTON_RIGHT, KMOD_NONE, 5, "5 Tiere entfernt\n"},
        {SDL_BUTTON_X1, KMOD_NONE, 0, "0 Tiere entfernt\n"},
    };
    engine->scrollTo(200, 100);
    for (const Case& c : cases) {
        ca.placeCalls.clear();
        ca.removeCalls.clear();
        // Both results get the value; the button decides which one is used.
        ca.placeResult = c.result;
        ca.removeResult = c.result;
        // Shift comes from the modifier hook, as a mouse button event has no modifier field.
        fake.modifiers = c.mods;
        apply(buttonEvent(true, c.button, 601, 401));
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(engine->statusFrames, 2 * 60);
        // Cells are 2 world pixels wide: (200 + 601) / 2 = 400 and (100 + 401) / 2 = 250.
        const int cellX = (200 + 601) / 2, cellY = (100 + 401) / 2;
        if (c.button == SDL_BUTTON_LEFT) {
            const int count = c.mods == KMOD_NONE ? 2 : 1;
            EXPECT_EQ(ca.placeCalls, (std::vector<PlaceCall>{{2, 3, cellX, cellY, count}}));
        } else {
            EXPECT_EQ(ca.removeCalls, (std::vector<RemoveCall>{{cellX, cellY, 6}}));
        }
    }
    // Neither button may also paint with the tile tool while an animal is chosen.
    EXPECT_TRUE(fake.presses.empty());

    // The middle button still scrolls.
    apply(buttonEvent(true, SDL_BUTTON_MIDDLE, 601, 401));
    EXPECT_TRUE(engine->middleDrag);
}

TEST_F(InputDispatch, InfoToolPicksCells) {
    // Set so that the check below can show that choosing the info tool drops the animal tool.
    engine->animalKind = 3;
    apply(buttonEvent(true, SDL_BUTTON_LEFT, paletteX, rowY(infoRow)));
    EXPECT_TRUE(engine->infoTool);
    EXPECT_EQ(engine->animalKind, -1);

    apply(buttonEvent(true, SDL_BUTTON_LEFT, 640, 300));
    // The hook gets window pixels, not world pixels or cells.
    EXPECT_EQ(fake.picks, (std::vector<std::pair<int, int>>{{640, 300}}));
    engine->infoCell = IntPoint{10, 10};
    apply(buttonEvent(true, SDL_BUTTON_RIGHT, 640, 300));
    // The right button ends the selection; -1 in both fields stands for no cell.
    EXPECT_EQ(engine->infoCell.x, -1);
    EXPECT_EQ(engine->infoCell.y, -1);
    EXPECT_TRUE(fake.presses.empty());

    // No painting while the info tool is chosen.
    fake.buttons = SDL_BUTTON_LMASK;
    apply(motionEvent(650, 310));
    EXPECT_TRUE(fake.drags.empty());
}

// Button 0 pauses, 1 and 3 step down and up, 4 returns to 1, and 2 does nothing. From 10 the steps
// are 5 and 20.
TEST_F(InputDispatch, TimeLapseButtons) {
    struct Case {
        int button;   // time-lapse button under the press
        int mouse;    // mouse button
        double current;
        std::vector<double> calls;
        bool paused;
    };
    const Case cases[] = {
        {3, SDL_BUTTON_LEFT, 10, {20}, false}, {1, SDL_BUTTON_LEFT, 10, {5}, false},
        {4, SDL_BUTTON_LEFT, 10, {1}, false},  {2, SDL_BUTTON_LEFT, 10, {}, false},
        {0, SDL_BUTTON_LEFT, 10, {}, true},    {3, SDL_BUTTON_RIGHT, 10, {}, false},
    };
    for (const Case& c : cases) {
        engine->simulationPaused = false;
        ca.timeLapseValue = c.current;
        ca.timeLapseCalls.clear();
        // Five pixels into the button: number 3 is pressed at 400 + 60 + 5 = 465.
        apply(buttonEvent(true, c.mouse, 400 + 20 * c.button + 5, 10));
        EXPECT_EQ(ca.timeLapseCalls, c.calls) << c.button;
        EXPECT_EQ(engine->simulationPaused.load(), c.paused) << c.button;
        // Presses without effect are used up as well, be it button 2 or the right mouse button.
        EXPECT_TRUE(fake.presses.empty());
    }
    // Left over from button 4: the three cases after it put up no other status.
    EXPECT_EQ(status(), "Zeitraffer aus\n");
}

TEST_F(InputDispatch, MinimapDragFollowsTheMouseInsideTheMinimap) {
    fake.minimapHits = true;
    apply(buttonEvent(true, SDL_BUTTON_LEFT, 800, 50));
    EXPECT_TRUE(engine->minimapDrag);
    EXPECT_TRUE(fake.presses.empty());
    // Drops the call made by the press, so the list holds just the three motions.
    fake.minimapCalls.clear();
    fake.buttons = SDL_BUTTON_LMASK;
    // 250 x 73 at the top right of a 1024 x 768 window: x 764..1013, y 10..82.
    apply(motionEvent(300, 500));
    apply(motionEvent(2000, 0));
    apply(motionEvent(900, 40));
    // Points outside are moved to the nearest edge before the call: 300, 500 becomes 764, 82 and
    // 2000, 0 becomes 1013, 10. The drag thus goes on when the mouse leaves the minimap.
    EXPECT_EQ(fake.minimapCalls, (std::vector<std::pair<int, int>>{{764, 82}, {1013, 10}, {900, 40}}));
    // The left button is held all the while, but a minimap drag takes precedence over painting.
    EXPECT_TRUE(fake.drags.empty());
    apply(buttonEvent(false, SDL_BUTTON_LEFT, 900, 40));
    EXPECT_FALSE(engine->minimapDrag);
}

TEST_F(InputDispatch, ToolsPressAndPaintInTheWorld) {
    currentLayer = 2;
    engine->toolTile = 25;
    apply(buttonEvent(true, SDL_BUTTON_LEFT, 600, 400));
    apply(buttonEvent(true, SDL_BUTTON_RIGHT, 610, 410));
    apply(buttonEvent(true, SDL_BUTTON_X1, 610, 410));
    // The left button uses the chosen tile and the right one tile 0, on the current layer. The X1
    // press leaves no third entry.
    EXPECT_EQ(fake.presses, (std::vector<ToolCall>{{2, 25, 600, 400}, {2, 0, 610, 410}}));

    // Painting goes by the buttons held during the motion, not by a press event. With both held
    // the left one wins, so tile 25 is painted and not 0.
    struct Case {
        std::uint32_t held;
        std::vector<ToolCall> drags;
    };
    const Case cases[] = {
        {SDL_BUTTON_LMASK, {{2, 25, 620, 420}}},
        {SDL_BUTTON_RMASK, {{2, 0, 620, 420}}},
        {SDL_BUTTON_LMASK | SDL_BUTTON_RMASK, {{2, 25, 620, 420}}},
        {SDL_BUTTON_MMASK, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        fake.drags.clear();
        fake.buttons = c.held;
        apply(motionEvent(620, 420));
        EXPECT_EQ(fake.drags, c.drags) << c.held;
    }
    // Over the palette or a time-lapse button nothing is painted.
    fake.drags.clear();
    fake.buttons = SDL_BUTTON_LMASK;
    apply(motionEvent(paletteX, rowY(5)));
    apply(motionEvent(410, 10));
    EXPECT_TRUE(fake.drags.empty());
    // The last point, 410, 10, is in the first time-lapse button. The palette hover from the
    // motion before it must be gone, hence -1 below.
    EXPECT_EQ(engine->hoveredTimeLapseButton, 0);
    EXPECT_EQ(engine->hoveredToolButton, -1);

    engine->lastDragTile = IntPoint{3, 3};
    apply(buttonEvent(false, SDL_BUTTON_LEFT, 620, 420));
    // Releasing the button forgets the last painted tile, so the next stroke does not start from
    // the old one.
    EXPECT_EQ(engine->lastDragTile.x, -1);
    EXPECT_EQ(engine->lastDragTile.y, -1);
}

TEST_F(InputDispatch, MotionKeepsTheToolTileValidAndTracksTheTile) {
    // Above the highest id, 41; the next motion has to put it back to 0.
    engine->toolTile = 99;
    engine->scrollTo(160, 320);
    apply(motionEvent(40, 20));
    EXPECT_EQ(engine->toolTile, 0);
    EXPECT_EQ(engine->mousePos.x, 40);
    // World x 160 + 40 = 200 lies in tile 12, world y 320 + 20 = 340 in tile 21.
    EXPECT_EQ(engine->hoveredTile.x, (160 + 40) / 16);
    EXPECT_EQ(engine->hoveredTile.y, (320 + 20) / 16);
    apply(motionEvent(paletteX, rowY(6)));
    EXPECT_EQ(engine->hoveredToolButton, 6);
}

// The dialog is asked before the keys are handled. An event it uses up goes no further, so Escape
// does not end the loop, while one it leaves is treated as if no dialog were open.
TEST_F(InputDispatch, AnOpenMapDialogSeesEventsFirst) {
    engine->mapDialogOpen = true;
    fake.dialogConsumes = true;
    // UTF-8 as the dialog leaves it: the two bytes C3 A4 must reach the status as the single byte
    // E4.
    engine->dialogMessage = "Karte gespeichert: Wiese \xC3\xA4";
    apply(keyEvent(SDLK_ESCAPE));
    EXPECT_FALSE(engine->quit);
    EXPECT_EQ(fake.dialogEvents, 1);
    EXPECT_EQ(status(), "Karte gespeichert: Wiese \xE4\n");  // Latin-1 for the status box
    EXPECT_EQ(engine->statusFrames, 3 * 60);
    // Taken over once and then emptied, or each further event would show the message again.
    EXPECT_EQ(engine->dialogMessage, "");

    // An event the dialog leaves goes on.
    fake.dialogConsumes = false;
    apply(keyEvent(SDLK_ESCAPE));
    EXPECT_TRUE(engine->quit);

    // A closed dialog is not asked.
    engine->mapDialogOpen = false;
    apply(keyEvent(SDLK_F4));
    // Still the two calls from before: F4 went past the closed dialog.
    EXPECT_EQ(fake.dialogEvents, 2);
}

}  // namespace
