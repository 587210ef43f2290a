// The drawing entry points handed to the plug-in: two plain function pointers,
// in this order. The plug-in includes this header as it is.
#pragma once

#include <cstdint>

struct CanvasFunctions {
    // One pixel of the overlay canvas (x, y, RGBA word); points outside are ignored.
    void (*setPixel)(std::int32_t x, std::int32_t y, std::uint32_t word);
    // The canvas's current area to opaque black (the word 255).
    void (*clear)();
};
