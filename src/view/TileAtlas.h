// The tile sheet: cutting it into frames, the cell shape of every tile id, one
// texture per tile id, and the generated ground art handed to the map.
#pragma once

#include <cstdint>
#include <vector>

#include "FennrowEngine.h"
#include "Map.h"

struct SDL_Renderer;
struct SDL_Surface;
struct SDL_RWops;

namespace atlas {
// Frame lines between the tiles, as sheetPixel reads them.
constexpr std::uint32_t SeparatorColour = 0x3261A8;
// Open parts of a tile are painted in the sky colour.
constexpr std::uint8_t KeyRed = 147, KeyGreen = 187, KeyBlue = 236;
constexpr const char* SheetPath = "data/tiles.png";
}  // namespace atlas

// byte0 * 65536 + byte1 * 256 + byte2 of a 24-bit pixel (0xRRGGBB for RGB order).
std::uint32_t sheetPixel(const std::uint8_t* pixels, int width, int height, int x, int y, int pitch);

// Scans from (x, y) right and down for the first separator pixel; true when both exist.
bool findTileExtent(const std::uint8_t* pixels, int width, int height, int x, int y, int pitch, int& right,
                    int& bottom);

// Appends one rectangle per frame of the sheet file, in reading order of the frames'
// top-left corners; returns their count, -1 when the file can't be read or isn't 24-bit.
int sliceTileAtlas(const char* path, std::vector<TileRect>& rects);

// The 8 x 8 cell mask of every rectangle of a 24-bit sheet (bit row * 8 + column):
// a cell is solid when at least two of its 2 x 2 pixels differ from the key colour.
std::vector<std::uint64_t> cellMasksOf(SDL_Surface* sheet24, const std::vector<TileRect>& rects);

// Headless: loads the sheet and computes the masks exactly as loadTiles does.
// Returns the number of masks, -1 when the sheet can't be used.
int computeTileMasks(const char* path, std::vector<std::uint64_t>& masks);

// --- textures (a renderer is needed from here on) ---

// A holder of the image's size whose texture is made from it (alpha-blended);
// the image is released unless kept. An empty holder when the image is missing.
TileTexture textureFromSurface(SDL_Renderer* renderer, SDL_Surface* surface, bool keep);
// That rectangle of the sheet, copied without blending into a new 32-bit image first.
TileTexture makeTileTexture(SDL_Renderer* renderer, SDL_Surface* sheet, int x, int y, int width, int height);
// Straight from an image stream (the caller keeps the stream), with the given source size.
TileTexture loadTexture(SDL_Renderer* renderer, SDL_RWops* stream, int width, int height);

// What the TileTexture record itself would do, kept out of the plain record.
void drawTileTexture(SDL_Renderer* renderer, const TileTexture& t, int x, int y);
void setTileTexturePosition(TileTexture& t, int x, int y);
// Releases the texture and empties the holder.
void resetTileTexture(TileTexture& t);
void releaseTileTexture(TileTexture& t);
void releaseTextureHandle(TextureHandle& handle);

// Every texture copy of the tiles and the ground art goes through copyTexture, so
// that drawing can be recorded without a window.
struct TextureCopy {
    TextureHandle texture = nullptr;
    TexRect src;
    TexRect dst;
    bool modulate = false;  // apply the colour and alpha below, then alpha back to 255
    std::uint8_t red = 255, green = 255, blue = 255, alpha = 255;
    int angle = 0;
    int centerX = 0, centerY = 0;
    int flip = 0;
};
using TextureCopyFn = void (*)(SDL_Renderer*, const TextureCopy&);
void copyTexture(SDL_Renderer* renderer, const TextureCopy& copy);
// nullptr restores the renderer copy.
void setTextureCopyFn(TextureCopyFn fn);

// Builds everything from the sheet at path into the map: tile textures, tileKindCount,
// shape masks, the generated ground art; the cut rectangles go to rectsOut when given.
// Ends with Map::refreshAll. True when the sheet was cut.
bool loadTiles(SDL_Renderer* renderer, Map& map, std::vector<TileRect>* rectsOut,
               const char* path = atlas::SheetPath);
// Releases every texture the map got from loadTiles.
void releaseTileArt(Map& map);

// The engine's call: its renderer, the one map, its tileRects.
// Inline so that users of the atlas without an engine don't link one.
inline bool loadTiles() {
    if (!theMap) return false;
    return loadTiles(theEngine ? theEngine->renderer : nullptr, *theMap, theEngine ? &theEngine->tileRects : nullptr);
}
