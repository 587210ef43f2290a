/*
 * Creates, frees and writes images whose header and pixels share one calloc block, so a single
 * free releases both.
 */
#include "view/PixelImage.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

PixelImage* createPixelImage(int width, int height) {
    if (width < 0 || height < 0) return nullptr;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Dividing the room left after the header keeps the byte count below from wrapping.
    if (count > (std::numeric_limits<std::size_t>::max() - sizeof(PixelImage)) / sizeof(std::uint32_t)) return nullptr;
    // calloc: the pixels arrive as zeros without a second pass over them.
    void* block = std::calloc(1, sizeof(PixelImage) + count * sizeof(std::uint32_t));
    if (!block) return nullptr;
    auto* image = static_cast<PixelImage*>(block);
    image->width = width;
    image->height = height;
    return image;
}

void destroyPixelImage(PixelImage* image) { std::free(image); }

void setPixel2x(PixelImage* image, int cellX, int cellY, std::uint32_t word) {
    // No bounds check: cell (3, 2) at width 100 starts at pixel 406, its lower row at 506.
    std::uint32_t* row = image->pixels() + static_cast<std::ptrdiff_t>(2 * cellY) * image->width + 2 * cellX;
    row[0] = word;
    row[1] = word;
    row += image->width;
    row[0] = word;
    row[1] = word;
}
