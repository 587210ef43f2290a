// The overlay canvas: an image of view size that the main thread uploads and
// draws over the world every frame, and that the plug-in draws into.
#pragma once

#include <cstdint>

#include "view/CanvasFunctions.h"
#include "view/FrameImages.h"
#include "view/PixelImage.h"

// Made with room for the largest view (with the frame images, so it exists
// before the code of any file that includes this header); its header holds the
// current view size.
extern PixelImage* overlayCanvas;

// Writes one pixel at index y * width + x; points outside width x height are ignored.
void canvasSetPixel(std::int32_t x, std::int32_t y, std::uint32_t word);
// Fills the current width x height (not the whole capacity) with 255.
void canvasClear();
