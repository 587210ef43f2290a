// Start-up: the window on the display under the mouse pointer, the renderer,
// the process-wide objects, audio, the font engine, the plug-in and the render
// targets. Nothing of the map file, the simulation or the threads is touched.
#include <SDL.h>
#include <SDL_mixer.h>
#include <SDL_ttf.h>

#include <cstdio>
#include <string>

#include "FennrowEngine.h"
#include "FennrowEngineStart.h"
#include "PluginInterface.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"
#include "kestle/Log.h"
#include "platform/Plugin.h"
#include "view/Canvas.h"
#include "view/EmbeddedData.h"
#include "view/TextBox.h"
#include "view/TileAtlas.h"

// Builds what the engine needs before a map can be loaded. init goes from the window to the
// renderer, the shared objects, audio, fonts and the plug-in, and ends with the render targets,
// which need the renderer. A missing window or font engine throws; a missing renderer, sound
// device or plug-in leaves the program running with less. The canvas functions must be filled in
// before startPlugin passes their address on.
CanvasFunctions canvasFunctions{};

int displayUnderPoint(const std::vector<DisplayBounds>& displays, int x, int y) {
    for (std::size_t i = 0; i < displays.size(); ++i) {
        const DisplayBounds& d = displays[i];
        if (!d.valid) continue;
        // With two displays of width 1920 side by side, x = 1920 gives index 1, not 0. Where
        // displays overlap, the lower index wins.
        if (x >= d.x && x < d.x + d.width && y >= d.y && y < d.y + d.height) return static_cast<int>(i);
    }
    return 0;
}

namespace {

int displayUnderMouse() {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    std::vector<DisplayBounds> displays;
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_Rect r{};
        const bool valid = SDL_GetDisplayBounds(i, &r) == 0;
        // Unreadable displays are added too, marked invalid, so that a position in the list stays
        // equal to SDL's display index.
        displays.push_back({valid, r.x, r.y, r.w, r.h});
    }
    return displayUnderPoint(displays, x, y);
}

void openAudio(FennrowEngine& e) {
    e.soundOn = false;  // a silent run is not reported
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    // SDL may return -1 when it can't list the output devices; that counts as none.
    if (SDL_GetNumAudioDevices(0) < 1 || Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 2048) != 0) return;
    e.mixerOpen = true;
    e.soundOn = true;
    const EmbeddedBlob click = embeddedClickSound();
    if (click.data && click.size > 0) {
        // The final 1 lets the mixer close the memory stream, whether or not the load succeeds.
        e.clickSound = Mix_LoadWAV_RW(SDL_RWFromConstMem(click.data, static_cast<int>(click.size)), 1);
    }
    e.explosionSound = Mix_LoadWAV("data/explosion.ogg");
    e.keyclickSound = Mix_LoadWAV("data/keyclick.ogg");
    // These two are required: without either, sound is switched off although the mixer stays open.
    // A missing click sound is tolerated.
    if (!e.explosionSound || !e.keyclickSound) e.soundOn = false;

    Mix_AllocateChannels(12);
    AmbientSound& a = e.ambientSound;
    a.loopChunk = Mix_LoadWAV("data/splash_loop.ogg");
    for (const char* name : {"data/drip_water1.ogg", "data/drip_water2.ogg", "data/drip_water3.ogg"}) {
        // Files that fail to load are left out, so the lists hold no null chunks.
        if (Mix_Chunk* c = Mix_LoadWAV(name)) a.waterDrips.push_back(c);
    }
    for (const char* name : {"data/drip_ground1.ogg", "data/drip_ground2.ogg"}) {
        if (Mix_Chunk* c = Mix_LoadWAV(name)) a.groundDrips.push_back(c);
    }
    a.hasSounds = a.loopChunk != nullptr || !a.waterDrips.empty();
}

}  // namespace

void startPlugin() {
    if (!pluginFileExists()) return;
    std::printf("Found plugin '%s'\n", pluginFilePath);
    // Flushed so that the line is out before the plug-in's own code can run.
    std::fflush(stdout);
    std::string error;
    if (!loadPlugin(&error)) {
        // The program runs on without it.
        KLOG(kestle::LogError, "Plugin '%s' not loaded: %s", pluginFilePath, error.c_str());
        return;
    }
    PluginInterface* plugin = currentPlugin();
    if (plugin && !hasDefaultAttach(*plugin)) plugin->attach(&canvasFunctions);
}

void FennrowEngine::init(int width, int height, const char* title, std::uint32_t windowFlags) {
    SDL_Init(SDL_INIT_VIDEO);
    // Lets the click that brings the window to the front also act in the game.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");

    const int display = displayUnderMouse();
    window = SDL_CreateWindow(title ? title : "Fennrow", SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                              SDL_WINDOWPOS_CENTERED_DISPLAY(display), width, height, windowFlags);
    if (!window) throw Error();
    windowId = SDL_GetWindowID(window);

    renderer = SDL_CreateRenderer(window, -1, 0);
    // Without a renderer, start-up goes on: createRenderTargets then makes the images but no
    // textures.
    if (renderer) {
        SDL_RenderSetLogicalSize(renderer, width, height);
    } else {
        KLOG(kestle::LogError, "No renderer: %s", SDL_GetError());
    }
    TextBox::setRenderer(renderer);

    // The global pointer and the owning member refer to the same object; the same holds for the
    // three below.
    theMap = ownedMap = new Map();
    guiParser = ownedParser = new CmdParser(true);
    luaScripting = ownedLua = new LuaScripting();
    engineConsole = ownedConsole = new ConsoleLog(true);
    loadTiles();

    canvasFunctions = CanvasFunctions{canvasSetPixel, canvasClear};

    openAudio(*this);
    tileCursor = true;
    SDL_RaiseWindow(window);

    // An already running font engine is used as it is.
    if (TTF_WasInit() == 0 && TTF_Init() != 0) throw Error();

    startPlugin();
    createRenderTargets();
}
