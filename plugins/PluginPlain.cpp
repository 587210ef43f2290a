// The sample plug-in: keeps the canvas functions it is handed and, when run,
// paints a framed checkerboard at a fixed place of the overlay canvas.
#include <cstdint>

#include "PluginInterface.h"
#include "view/CanvasFunctions.h"

namespace {

// The picture: a yellow frame around a red and blue checkerboard.
constexpr std::int32_t left = 10, top = 10, width = 32, height = 16;
constexpr std::uint32_t frameWord = 0xFFFF00FFu;
constexpr std::uint32_t redWord = 0xFF0000FFu;
constexpr std::uint32_t blueWord = 0x0000FFFFu;

}  // namespace

class PlainPlugin : public PluginInterface {
public:
    void attach(void* argument) override { functions = static_cast<const CanvasFunctions*>(argument); }

    void run() override {
        if (!functions || !functions->clear || !functions->setPixel) return;
        functions->clear();
        for (std::int32_t y = top; y < top + height; ++y) {
            for (std::int32_t x = left; x < left + width; ++x) {
                const bool edge = x == left || y == top || x == left + width - 1 || y == top + height - 1;
                const std::uint32_t word = edge ? frameWord : ((x + y) % 2 == 0 ? redWord : blueWord);
                functions->setPixel(x, y, word);
            }
        }
    }

private:
    const CanvasFunctions* functions = nullptr;
};

extern "C" __attribute__((visibility("default"))) PlainPlugin plugin;
PlainPlugin plugin;
