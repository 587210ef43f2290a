/*
 * Cuts a tile sheet image into frames along its separator lines, derives an 8 x 8 solidity mask
 * for each frame, and builds the textures for the tiles and the ground. loadTiles runs the whole
 * chain: release the old art, load the sheet, slice it, compute masks, cut tile textures, generate
 * ground art, then refresh the map. Slicing and masks read the 24-bit sheet, while tile textures
 * come from an ARGB copy whose key-coloured pixels are transparent. Drawing passes through
 * copyTexture, whose target a function pointer can replace.
 */
#include "view/TileAtlas.h"

#include <SDL.h>
#include <SDL_image.h>

#include <utility>

#include "kestle/Log.h"
#include "view/TileArt.h"

namespace {

constexpr std::uint64_t AllCells = ~std::uint64_t{0};

// Locks a surface for pixel access for the life of the guard.
class PixelLock {
public:
    // SDL_LockSurface returns 0 on success. A null surface or a failed lock leaves locked false,
    // so ok() must be checked before pixels are read, and the destructor then leaves the surface
    // alone.
    explicit PixelLock(SDL_Surface* s) : surface(s) { locked = s && SDL_LockSurface(s) == 0; }
    ~PixelLock() {
        if (locked) SDL_UnlockSurface(surface);
    }
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;
    bool ok() const { return locked; }

private:
    SDL_Surface* surface;
    bool locked = false;
};

bool isSeparator(const std::uint8_t* p, int w, int h, int x, int y, int pitch) {
    return sheetPixel(p, w, h, x, y, pitch) == atlas::SeparatorColour;
}

// The key colour as sheetPixel reads it from an image of this format.
std::uint32_t keyValue(const SDL_PixelFormat* format) {
    // SDL_MapRGB gives a pixel value in the format's own layout, while sheetPixel joins bytes in
    // memory order, so the two can differ. For R, G, B byte order on a little-endian host the key
    // maps to 0xECBB93, its bytes lie as 93 BB EC, and the result is 0x93BBEC.
    const std::uint32_t v = SDL_MapRGB(format, atlas::KeyRed, atlas::KeyGreen, atlas::KeyBlue);
    // Three-byte pixels hold the mapped value's low byte first on little-endian hosts.
    std::uint8_t b[3];
    if (SDL_BYTEORDER == SDL_LIL_ENDIAN) {
        b[0] = static_cast<std::uint8_t>(v);
        b[1] = static_cast<std::uint8_t>(v >> 8);
        b[2] = static_cast<std::uint8_t>(v >> 16);
    } else {
        b[0] = static_cast<std::uint8_t>(v >> 16);
        b[1] = static_cast<std::uint8_t>(v >> 8);
        b[2] = static_cast<std::uint8_t>(v);
    }
    return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}

void sdlCopy(SDL_Renderer* renderer, const TextureCopy& c) {
    auto* texture = static_cast<SDL_Texture*>(c.texture);
    if (!texture) return;
    if (c.modulate) {
        SDL_SetTextureColorMod(texture, c.red, c.green, c.blue);
        SDL_SetTextureAlphaMod(texture, c.alpha);
    }
    const SDL_Rect src{c.src.x, c.src.y, c.src.w, c.src.h};
    const SDL_Rect dst{c.dst.x, c.dst.y, c.dst.w, c.dst.h};
    const SDL_Point centre{c.centerX, c.centerY};
    SDL_RenderCopyEx(renderer, texture, &src, &dst, static_cast<double>(c.angle), &centre,
                     static_cast<SDL_RendererFlip>(c.flip));
    // Modulation belongs to the texture, so without this reset a later copy with modulate off
    // would still be drawn at c.alpha.
    if (c.modulate) SDL_SetTextureAlphaMod(texture, 255);
}

TextureCopyFn copier = nullptr;

// Step 1 of loading: an ARGB copy, opaque everywhere but on the key colour.
SDL_Surface* argbCopy(SDL_Surface* sheet) {
    SDL_Surface* copy = SDL_ConvertSurfaceFormat(sheet, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!copy) return nullptr;
    PixelLock lock(copy);
    if (!lock.ok()) {
        SDL_FreeSurface(copy);
        return nullptr;
    }
    const std::uint32_t keyRgb = (std::uint32_t{atlas::KeyRed} << 16) | (std::uint32_t{atlas::KeyGreen} << 8) |
                                 atlas::KeyBlue;
    for (int y = 0; y < copy->h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(copy->pixels) + y * copy->pitch);
        for (int x = 0; x < copy->w; ++x) {
            const std::uint32_t rgb = row[x] & 0x00FFFFFFu;
            // The key 0x93BBEC keeps alpha 0 and becomes transparent once blended; a separator
            // 0x3261A8 becomes 0xFF3261A8. Any alpha the sheet had is discarded.
            row[x] = rgb == keyRgb ? rgb : (rgb | 0xFF000000u);
        }
    }
    return copy;
}

void releaseSurface(SDL_Surface*& s) {
    if (s) SDL_FreeSurface(s);
    s = nullptr;
}

// Swaps a generated texture into a sheet tile's holder, whose rectangles stay;
// the old texture goes.
void replaceTileTexture(TileTexture& holder, TileTexture made) {
    if (!made.texture) return;
    releaseTileTexture(holder);
    holder.texture = made.texture;
}

}  // namespace

std::uint32_t sheetPixel(const std::uint8_t* pixels, int width, int height, int x, int y, int pitch) {
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;  // no colour
    // The offset is widened before multiplying so that large images don't overflow int. The step
    // of 3 bytes holds only for 24-bit pixels, which slicing and masking check before they read.
    const std::uint8_t* p = pixels + static_cast<std::ptrdiff_t>(y) * pitch + static_cast<std::ptrdiff_t>(x) * 3;
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

// Right is searched along row y only and bottom along column x only, both from the given point
// itself. The results are the separator's coordinates, one past the tile's last pixel. One of them
// may be written even when the answer is false.
bool findTileExtent(const std::uint8_t* pixels, int width, int height, int x, int y, int pitch, int& right,
                    int& bottom) {
    bool foundRight = false;
    for (int i = x; i < width; ++i)
        if (isSeparator(pixels, width, height, i, y, pitch)) {
            right = i;
            foundRight = true;
            break;
        }
    bool foundBottom = false;
    for (int j = y; j < height; ++j)
        if (isSeparator(pixels, width, height, x, j, pitch)) {
            bottom = j;
            foundBottom = true;
            break;
        }
    return foundRight && foundBottom;
}

// Rectangles are appended after those already in rects and index counts on from there, so
// numbering from 0 needs an empty vector. A 24-bit sheet without frames gives 0, not the -1 of a
// failure.
int sliceTileAtlas(const char* path, std::vector<TileRect>& rects) {
    SDL_Surface* sheet = IMG_Load(path);
    if (!sheet) return -1;
    if (sheet->format->BytesPerPixel != 3) {
        SDL_FreeSurface(sheet);
        return -1;
    }
    int count = 0;
    {
        // The scope ends before SDL_FreeSurface below, so the unlock happens while the surface
        // still exists.
        PixelLock lock(sheet);
        if (!lock.ok()) {
            SDL_FreeSurface(sheet);
            return -1;
        }
        const auto* px = static_cast<const std::uint8_t*>(sheet->pixels);
        const int w = sheet->w, h = sheet->h, pitch = sheet->pitch;
        for (int y = 0; y < h - 1; ++y)
            for (int x = 0; x < w - 1; ++x) {
                // A frame's top-left corner is a separator pixel with separators to its right and
                // below but not diagonally. A straight one-pixel line lacks one of those
                // neighbours, and the inside of a thicker line has a separator diagonally, so both
                // are passed over.
                if (!isSeparator(px, w, h, x, y, pitch) || !isSeparator(px, w, h, x + 1, y, pitch) ||
                    !isSeparator(px, w, h, x, y + 1, pitch) || isSeparator(px, w, h, x + 1, y + 1, pitch))
                    continue;
                int right = 0, bottom = 0;
                if (!findTileExtent(px, w, h, x + 1, y + 1, pitch, right, bottom)) continue;
                TileRect r;
                r.index = static_cast<std::int32_t>(rects.size());
                r.x = x + 1;
                r.y = y + 1;
                // With the corner at x = 0 and the next separator at 17, the tile starts at 1 and
                // is 17 - 0 - 1 = 16 pixels wide.
                r.width = right - x - 1;
                r.height = bottom - y - 1;
                rects.push_back(r);
                ++count;
            }
    }
    SDL_FreeSurface(sheet);
    return count;
}

std::vector<std::uint64_t> cellMasksOf(SDL_Surface* sheet, const std::vector<TileRect>& rects) {
    std::vector<std::uint64_t> masks(rects.size(), AllCells);
    std::uint32_t keyColour = 0;
    // Only the presence of a colour key matters here, since keyColour itself is not used. The
    // caller sets the key before this call; without it each mask stays fully solid.
    if (!sheet || sheet->format->BytesPerPixel != 3 || SDL_GetColorKey(sheet, &keyColour) != 0) return masks;
    PixelLock lock(sheet);
    if (!lock.ok()) return masks;
    const auto* px = static_cast<const std::uint8_t*>(sheet->pixels);
    const int w = sheet->w, h = sheet->h, pitch = sheet->pitch;
    const std::uint32_t key = keyValue(sheet->format);
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const TileRect& r = rects[i];
        std::uint64_t mask = 0;
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 8; ++col) {
                int solid = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int ox = col * 2 + dx, oy = row * 2 + dy;
                        // Pixels beyond the tile count as open. In a 15-pixel-wide tile the last
                        // column of cells has only two pixels left, and both must differ from the
                        // key for the cell to be solid.
                        if (ox >= r.width || oy >= r.height) continue;
                        // Outside the image reads as no colour, i.e. not key: only a
                        // malformed rectangle could reach there, and slicing never makes one.
                        if (sheetPixel(px, w, h, r.x + ox, r.y + oy, pitch) != key) ++solid;
                    }
                // Row 2, column 3 covers pixels x 6 to 7, y 4 to 5 and sets bit 19.
                if (solid >= 2) mask |= std::uint64_t{1} << (row * 8 + col);
            }
        masks[i] = mask;
    }
    return masks;
}

int computeTileMasks(const char* path, std::vector<std::uint64_t>& masks) {
    masks.clear();
    std::vector<TileRect> rects;
    if (sliceTileAtlas(path, rects) < 0) return -1;
    SDL_Surface* sheet = IMG_Load(path);
    if (!sheet) return -1;
    SDL_SetColorKey(sheet, SDL_TRUE, SDL_MapRGB(sheet->format, atlas::KeyRed, atlas::KeyGreen, atlas::KeyBlue));
    masks = cellMasksOf(sheet, rects);
    SDL_FreeSurface(sheet);
    return static_cast<int>(masks.size());
}

// --- textures ---

TileTexture textureFromSurface(SDL_Renderer* renderer, SDL_Surface* surface, bool keep) {
    TileTexture t;
    if (!surface) return t;
    SDL_Texture* texture = renderer ? SDL_CreateTextureFromSurface(renderer, surface) : nullptr;
    if (texture) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        t.texture = texture;
        t.dst = TexRect{0, 0, surface->w, surface->h};
        t.src = TexRect{0, 0, surface->w, surface->h};
    }
    // Also reached when the texture couldn't be made, so with keep false the caller must not use
    // the surface again.
    if (!keep) SDL_FreeSurface(surface);
    return t;
}

TileTexture makeTileTexture(SDL_Renderer* renderer, SDL_Surface* sheet, int x, int y, int width, int height) {
    if (!sheet || width < 1 || height < 1) return TileTexture{};
    SDL_Surface* piece = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!piece) return TileTexture{};
    SDL_BlendMode before = SDL_BLENDMODE_NONE;
    SDL_GetSurfaceBlendMode(sheet, &before);
    // With blending off the blit copies alpha as it is. The sheet's own mode is put back
    // afterwards because the same sheet serves the following tiles.
    SDL_SetSurfaceBlendMode(sheet, SDL_BLENDMODE_NONE);
    SDL_Rect from{x, y, width, height};
    SDL_BlitSurface(sheet, &from, piece, nullptr);
    SDL_SetSurfaceBlendMode(sheet, before);
    return textureFromSurface(renderer, piece, false);
}

TileTexture loadTexture(SDL_Renderer* renderer, SDL_RWops* stream, int width, int height) {
    TileTexture t;
    if (!renderer || !stream) return t;
    SDL_Texture* texture = IMG_LoadTexture_RW(renderer, stream, 0);
    if (!texture) return t;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    t.texture = texture;
    t.dst = TexRect{0, 0, width, height};
    t.src = TexRect{0, 0, width, height};
    return t;
}

void drawTileTexture(SDL_Renderer* renderer, const TileTexture& t, int x, int y) {
    TextureCopy c;
    c.texture = t.texture;
    c.src = t.src;
    // The position comes from the arguments; the one stored by setTileTexturePosition is not used
    // here, only the stored size.
    c.dst = TexRect{x, y, t.dst.w, t.dst.h};
    c.angle = t.angle;
    c.centerX = t.centerX;
    c.centerY = t.centerY;
    c.flip = t.flip;
    copyTexture(renderer, c);
}

void setTileTexturePosition(TileTexture& t, int x, int y) {
    t.dst.x = x;
    t.dst.y = y;
}

void resetTileTexture(TileTexture& t) {
    releaseTileTexture(t);
    t = TileTexture{};
}

void releaseTileTexture(TileTexture& t) { releaseTextureHandle(t.texture); }

void releaseTextureHandle(TextureHandle& handle) {
    if (handle) SDL_DestroyTexture(static_cast<SDL_Texture*>(handle));
    handle = nullptr;
}

void copyTexture(SDL_Renderer* renderer, const TextureCopy& copy) {
    if (!copy.texture) return;
    // A replacement is called even without a renderer, which is what makes drawing without a
    // window possible.
    if (copier)
        copier(renderer, copy);
    else if (renderer)
        sdlCopy(renderer, copy);
}

void setTextureCopyFn(TextureCopyFn fn) { copier = fn; }

// --- loading ---

void releaseTileArt(Map& map) {
    // Must run while the renderer that made the textures still exists, since SDL destroys a
    // renderer's textures along with it.
    for (TileTexture& t : map.tileTextures) releaseTileTexture(t);
    map.tileTextures.clear();
    SurfaceArt& a = map.surfaceArt;
    for (int s = 0; s < 8; ++s) {
        releaseTextureHandle(a.earthA[s]);
        releaseTextureHandle(a.earthB[s]);
        for (auto& g : a.grassTop[s]) releaseTextureHandle(g);
        releaseTextureHandle(a.grassFringe[s]);
        releaseTextureHandle(a.passageStrip[s]);
        for (auto& st : a.stone[s]) releaseTextureHandle(st);
        for (auto& ic : a.ice[s]) releaseTextureHandle(ic);
    }
    a.hasEarth = false;
    a.hasStone = false;
}

bool loadTiles(SDL_Renderer* renderer, Map& map, std::vector<TileRect>* rectsOut, const char* path) {
    releaseTileArt(map);
    std::vector<TileRect> rects;

    SDL_Surface* sheet = IMG_Load(path);
    if (!sheet) {
        KLOG(kestle::LogError, "tile sheet %s: %s", path, IMG_GetError());
        if (rectsOut) rectsOut->clear();
        map.setShapeMasks({});
        map.refreshAll();
        return false;
    }
    // Taken before the colour key is set, so that key has no part in the conversion and argbCopy
    // alone decides alpha.
    SDL_Surface* argb = argbCopy(sheet);
    SDL_SetColorKey(sheet, SDL_TRUE, SDL_MapRGB(sheet->format, atlas::KeyRed, atlas::KeyGreen, atlas::KeyBlue));
    const int n = sliceTileAtlas(path, rects);
    if (n < 0) {
        KLOG(kestle::LogError, "tile sheet %s is not a 24-bit image", path);
        rects.clear();
    }
    if (rectsOut) *rectsOut = rects;
    // No frames or no ARGB copy leaves the map without textures and masks. The result is still
    // true if slicing itself worked, even with 0 frames.
    if (!argb || n <= 0) {
        releaseSurface(argb);
        releaseSurface(sheet);
        map.setShapeMasks({});
        map.refreshAll();
        return n >= 0;
    }

    map.setShapeMasks(cellMasksOf(sheet, rects));

    map.tileTextures.resize(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const TileRect& r = rects[i];
        map.tileTextures[i] = makeTileTexture(renderer, argb, r.x, r.y, r.width, r.height);
    }

    SurfaceArt& a = map.surfaceArt;
    // The earth image of seed 0 is kept until the sheet's earth tile has been replaced.
    SDL_Surface* earth0 = nullptr;
    for (std::uint32_t s = 0; s < 8; ++s) {
        SDL_Surface* earth = makeEarthSurface(16, 16, s);
        // A seed whose earth image fails is skipped whole, stone and ice included, and its handles
        // stay null.
        if (earth) {
            a.earthA[s] = textureFromSurface(renderer, earth, true).texture;
            a.earthB[s] = makeMossTexture(renderer, earth, s).texture;
            for (int k = 0; k < 4; ++k) a.grassTop[s][k] = makeGrassTexture(renderer, earth, s, k).texture;
            a.grassFringe[s] = makeGrassFringe(renderer, 16, s).texture;
            a.passageStrip[s] = makeEdgeStrip(renderer, 16, s).texture;
            for (int k = 0; k < 3; ++k) a.stone[s][k] = makeStoneTexture(renderer, 16, 16, s, k).texture;
            for (int k = 0; k < 3; ++k) a.ice[s][k] = makeIceTexture(renderer, 16, 16, s, k).texture;
            // One usable seed is enough to raise the flag, so single handles can still be null.
            if (a.earthA[s]) a.hasEarth = true;
            if (a.stone[s][0]) a.hasStone = true;
        }
        if (s == 0)
            earth0 = earth;
        else
            releaseSurface(earth);
    }

    // tileTextures holds n entries, so tile::Earth, tile::Stone and tile::Ice must stay below 26
    // for the smallest sheet let in here. Shorter sheets keep the pictures they were cut with.
    if (n > 25) {
        if (earth0) replaceTileTexture(map.tileTextures[tile::Earth], makeGrassTexture(renderer, earth0, 0, 3));
        replaceTileTexture(map.tileTextures[tile::Stone], makeStoneTexture(renderer, 16, 16, 0, 1));
        replaceTileTexture(map.tileTextures[tile::Ice], makeIceTexture(renderer, 16, 16, 0, 1));
    }

    releaseSurface(earth0);
    releaseSurface(argb);
    releaseSurface(sheet);
    map.refreshAll();
    return true;
}
