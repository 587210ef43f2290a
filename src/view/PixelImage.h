// Plain heap images of 32-bit RGBA words (red in the high byte, 0 = nothing
// drawn) that worker threads fill without touching the renderer.
#pragma once

#include <cstdint>

// One heap block: the two-word header, then the pixels row-major with the
// current width as stride. The block may hold more pixels than width x height
// (the capacity it was made with); callers keep the header within it.
struct PixelImage {
    std::int32_t width;
    std::int32_t height;

    std::uint32_t* pixels() noexcept { return reinterpret_cast<std::uint32_t*>(this + 1); }
    const std::uint32_t* pixels() const noexcept { return reinterpret_cast<const std::uint32_t*>(this + 1); }
};

static_assert(sizeof(PixelImage) == 8, "the pixels follow the two header words");

// A zero-filled image of that size; none for a negative or unaffordable size.
PixelImage* createPixelImage(int width, int height);
void destroyPixelImage(PixelImage* image);

// The 2 x 2 block of cell (cellX, cellY); the caller keeps it inside the image.
void setPixel2x(PixelImage* image, int cellX, int cellY, std::uint32_t word);
