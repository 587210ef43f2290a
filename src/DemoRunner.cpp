#include "DemoRunner.h"

#include <SDL_ttf.h>

#include <cstdlib>

namespace {

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

DemoRunner::DemoRunner(FennrowEngine* engine_)
    : engine(engine_),
      trace(std::getenv("GUI_DEMO_TRACE") != nullptr),
      scenesPath(environmentText("GUI_DEMO_SCENES")),
      gatePath(environmentText("GUI_DEMO_START_GATE")),
      windowIdPath(environmentText("GUI_DEMO_WINDOW_ID_FILE")) {}

DemoRunner::~DemoRunner() {
    // The entry ends the font engine with the engine, before the runner goes;
    // its faces were freed with it then.
    if (captionFont && TTF_WasInit()) TTF_CloseFont(captionFont);
    captionFont = nullptr;
}

void DemoRunner::update(std::uint32_t) {
    // Played by the screenplay runner.
}

void DemoRunner::draw(SDL_Renderer*) {
    // Pointer, highlight and caption are drawn by the screenplay overlay.
}

bool DemoRunner::popSyntheticEvent(SDL_Event* out) {
    if (injectedEvents.empty() || !out) return false;
    *out = injectedEvents.front();
    injectedEvents.pop_front();
    return true;
}

bool DemoRunner::filterUserEvent(const SDL_Event&) {
    // Nothing is played yet, so every real event goes on.
    return true;
}
