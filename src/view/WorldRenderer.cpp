#include "view/WorldRenderer.h"

#include <SDL.h>

#include <atomic>

// Filled in by the world renderer.
int refreshThread(void* running) {
    const auto* flag = static_cast<const std::atomic<int>*>(running);
    while (flag && flag->load() != 0) SDL_Delay(16);
    return 0;
}
