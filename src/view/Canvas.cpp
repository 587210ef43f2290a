/*
 * Both functions write straight into the image behind one shared pointer, take no lock, and do
 * nothing while it is null.
 */
#include "view/Canvas.h"

#include <algorithm>
#include <cstddef>

#include "view/FrameImages.h"

// Made with the frame images (see FrameMutexReference).
PixelImage* overlayCanvas = nullptr;

void canvasSetPixel(std::int32_t x, std::int32_t y, std::uint32_t word) {
    PixelImage* canvas = overlayCanvas;
    // Negatives must go before the casts below, which would wrap them to huge indexes.
    if (!canvas || x < 0 || y < 0 || x >= canvas->width || y >= canvas->height) return;
    canvas->pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(canvas->width) + static_cast<std::size_t>(x)] =
        word;
}

void canvasClear() {
    PixelImage* canvas = overlayCanvas;
    // A negative side would likewise become an enormous count.
    if (!canvas || canvas->width <= 0 || canvas->height <= 0) return;
    const std::size_t count = static_cast<std::size_t>(canvas->width) * static_cast<std::size_t>(canvas->height);
    std::fill_n(canvas->pixels(), count, 255u);
}
