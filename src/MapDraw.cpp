// Drawing of the map's tiles: sheet textures, and for the ground tiles the
// generated art with its grass that grows and withers with game time.
#include <algorithm>
#include <cmath>

#include "Map.h"
#include "view/TileArt.h"
#include "view/TileAtlas.h"

namespace {

constexpr int TilePixels = 16;
// That is 5000 time units to a game hour, so the 12 hours grass takes to grow are 60000 units.
constexpr double TimeUnitsPerHour = 120000.0 / 24.0;
constexpr std::uint8_t White[3] = {255, 255, 255};

// Tile index of a world pixel, rounding towards minus infinity.
int tileOf(int pixel) {
    // Plain division would round towards zero and put pixels -15 to 15 all in tile 0. Here -1 and
    // -16 give -1 and -17 gives -2, so tiles stay 16 pixels wide on both sides of the origin.
    return pixel >= 0 ? pixel / TilePixels : -((-pixel + TilePixels - 1) / TilePixels);
}

struct PositionHash {
    std::uint32_t h1;  // before the last step
    std::uint32_t h;
};

PositionHash positionHash(int x, int y) {
    // The sum is built in unsigned arithmetic, which wraps instead of overflowing. It depends on
    // the position alone, so a tile keeps its look from frame to frame.
    const std::uint32_t z = std::uint32_t(x) * art::HashX + std::uint32_t(y) * art::HashY;
    const std::uint32_t h1 = (z ^ (z >> 13)) * 0x4BF19F61u;
    return PositionHash{h1, h1 ^ (h1 >> 16)};
}

bool isGround(int id) { return id == tile::Earth || id == tile::Passage || id == tile::PassageTop; }

// Tiles from the one holding fromPixel to the one holding fromPixel + length, plus
// extra ones past the end, clamped to [0, limit); both ends inclusive.
struct Span {
    int first;
    int last;
};
// From pixel -20 over 320 pixels with no extra, the tiles are -2 to 18, clamped to 0 to 18. A view
// wholly off the map gives last < first, so loops over the span don't run.
Span clampedSpan(int fromPixel, int length, int extra, int limit) {
    return Span{std::max(0, tileOf(fromPixel)), std::min(limit - 1, tileOf(fromPixel + length) + extra)};
}

// The record keeps where it was drawn last.
void copyRecord(SDL_Renderer* renderer, TileTexture& t, int sx, int sy) {
    setTileTexturePosition(t, sx, sy);
    drawTileTexture(renderer, t, sx, sy);
}

}  // namespace

void drawTintedTexture(SDL_Renderer* renderer, TextureHandle texture, const TexRect& src, const TexRect& dst,
                       const std::uint8_t colour[3], float alpha) {
    // Written as a negated comparison so that a NaN alpha is turned away too. Callers pass fade
    // levels of 0 without testing them and rely on nothing being drawn.
    if (!texture || !(alpha > 0.0f)) return;
    TextureCopy c;
    c.texture = texture;
    c.src = src;
    c.dst = dst;
    c.modulate = true;
    c.red = colour[0];
    c.green = colour[1];
    c.blue = colour[2];
    // An alpha of 0.5 gives 127; the clamp keeps values above 1 from wrapping in the 8-bit cast.
    c.alpha = static_cast<std::uint8_t>(std::clamp(std::floor(alpha * 255.0f), 0.0f, 255.0f));
    copyTexture(renderer, c);
}

void Map::drawLayers(SDL_Renderer* renderer, int viewW, int viewH) {
    if (tileTextures.empty() || tileKindCount <= 0) return;
    // Must run before the tiles are drawn: shading, grass and moss are all decided from
    // surfaceRows.
    updateSurfaceRows(viewW);
    for (int layer = 0; layer < 4; ++layer) drawLayer(renderer, layer, viewW, viewH);
}

void Map::drawCurrentLayer(SDL_Renderer* renderer, int layer, int viewW, int viewH) {
    if (tileTextures.empty() || tileKindCount <= 0 || layer < 0 || layer > 3) return;
    updateSurfaceRows(viewW);
    drawLayer(renderer, layer, viewW, viewH);
}

void Map::drawLayer(SDL_Renderer* renderer, int layer, int viewW, int viewH) {
    if (layer < 0 || layer > 3) return;
    const int sx = scrollX, sy = scrollY;
    // One more row below the view: its grass fringe reaches up into the view.
    const Span rows = clampedSpan(sy, viewH, 1, height);
    const Span cols = clampedSpan(sx, viewW, 0, width);
    for (int y = rows.first; y <= rows.last; ++y)
        for (int x = cols.first; x <= cols.last; ++x) drawTile(renderer, layer, x, y);
}

// Finds, for each column in view and one beyond, the topmost tile with a solid mask. Columns out
// of view keep the row they had, so a value is current only for columns covered by the latest
// call.
void Map::updateSurfaceRows(int viewW) {
    if (surfaceRows.size() != static_cast<std::size_t>(width)) surfaceRows.resize(static_cast<std::size_t>(width), 0);
    const int sx = scrollX;
    const Span cols = clampedSpan(sx, viewW, 1, width);
    for (int x = cols.first; x <= cols.last; ++x) {
        // A column with nothing solid gets height, which is below every valid row, so nothing in
        // it counts as under the surface.
        int row = height;
        for (int y = 0; y < height; ++y)
            if (solidMaskAt(x, y) != 0) {
                row = y;
                break;
            }
        surfaceRows[static_cast<std::size_t>(x)] = row;
    }
}

// Brings a tile's two fade levels up to the present game time and returns them. Time is applied
// only when the tile is drawn, so one that was out of view catches up in a single step. A second
// call at the same game time adds zero hours and changes nothing.
SurfaceFade Map::surfaceFade(int x, int y, bool flagA, bool flagB) {
    SurfaceFade fresh;
    fresh.levelA = flagA ? 1.0f : 0.0f;
    fresh.levelB = flagB ? 1.0f : 0.0f;
    fresh.lastTime = gameTime;
    fresh.valid = 1;
    if (!inside(x, y)) return fresh;

    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (surfaceFades.size() != count) surfaceFades.resize(count);
    SurfaceFade& f = surfaceFades[tileIndex(x, y)];
    // A tile met for the first time starts at its final levels, so grass is already there instead
    // of growing in as the view arrives.
    if (!f.valid) {
        f = fresh;
        return f;
    }
    // After 30000 units, 6 hours, growing grass has gained 0.5 while withering grass has gone from
    // 1 to 0. A clock that moved back counts as no time passed.
    const double hours = std::max(0.0, (gameTime - f.lastTime) / TimeUnitsPerHour);
    // Grass grows in 12 game hours and withers in 6; the moss line takes 24 and 12.
    const double a = f.levelA + (flagA ? hours / 12.0 : -hours / 6.0);
    const double b = f.levelB + (flagB ? hours / 24.0 : -hours / 12.0);
    f.levelA = static_cast<float>(std::clamp(a, 0.0, 1.0));
    f.levelB = static_cast<float>(std::clamp(b, 0.0, 1.0));
    f.lastTime = gameTime;
    return f;
}

// A single cell near the middle of the tile's width, three cells above its top edge, stands for
// the whole surface; water or ice there closes it. For row 0 that cell is above the map, which
// counts as open.
bool Map::isSurfaceOpen(int x, int y) const {
    const int cx = x * CellsPerTile + 4;
    const int cy = y * CellsPerTile - 3;
    if (cy < 0 || cx < 0 || cx >= cellWidth || cy >= cellHeight) return true;
    if (wetCellAt(cx, cy)) return false;
    return solidCellAt(cx, cy) != CellIce;
}

// True where grass belongs: the tile is the topmost solid one of its column, some layer holds
// ground, no other kind of tile in it has a solid mask, and the surface is open. Until
// updateSurfaceRows has filled the rows the answer is false.
bool Map::surfaceInfo(int x, int y) const {
    if (!inside(x, y)) return false;
    if (surfaceRows.size() < static_cast<std::size_t>(width)) return false;
    if (surfaceRows[static_cast<std::size_t>(x)] != y) return false;
    bool ground = false;
    for (int layer = 0; layer < 4; ++layer) {
        const int id = rawTile(layer, x, y);
        if (isGround(id))
            ground = true;
        else if (tileMask(id) != 0)
            return false;
    }
    return ground && isSurfaceOpen(x, y);
}

void Map::drawTile(SDL_Renderer* renderer, int layer, int x, int y) {
    if (!inside(x, y) || layer < 0 || layer > 3) return;
    const int id = rawTile(layer, x, y);
    if (id == tile::Empty || id >= tileKindCount) return;
    const int sx = TilePixels * x - scrollX;
    const int sy = TilePixels * y - scrollY;

    const PositionHash ph = positionHash(x, y);
    // The low three bits pick one of eight variants, 0 to 7.
    const int v = static_cast<int>(ph.h & 7u);
    const bool rowsKnown = surfaceRows.size() >= static_cast<std::size_t>(width);
    std::uint8_t shade[3] = {255, 255, 255};
    if (rowsKnown && surfaceRows[static_cast<std::size_t>(x)] < y) {
        // Each row below the surface darkens the tile by 7, down to the sixth: one row down is
        // 248, six or more are 213. The surface tile itself stays at 255.
        const int c = 255 - 7 * std::min(6, y - surfaceRows[static_cast<std::size_t>(x)]);
        shade[0] = shade[1] = shade[2] = static_cast<std::uint8_t>(c);
    }
    const SurfaceArt& art = surfaceArt;

    if (isGround(id) && art.hasEarth) {
        // The body: the whole tile, a culvert's top 7 rows, or an open culvert's bottom half.
        int bodyTop = sy, bodyH = TilePixels;
        if (id == tile::Passage) bodyH = 7;
        if (id == tile::PassageTop) {
            bodyTop = sy + 8;
            bodyH = 8;
        }
        const TexRect body{sx, bodyTop, TilePixels, bodyH};
        const TexRect bodySrc{0, 0, TilePixels, bodyH};

        const bool open = surfaceInfo(x, y);
        // The two flags exclude each other, so when a surface opens or closes one level rises
        // while the other falls.
        const bool flagB = !open && (id == tile::PassageTop || isOpenAbove(x, y));
        const SurfaceFade f = surfaceFade(x, y, open, flagB);

        if (f.levelA < 1.0f) {
            // The plain earth goes underneath at full alpha, so the second texture fades in over
            // it and not over the background. Whatever a fully faded-in texture would cover is
            // skipped.
            if (f.levelB < 1.0f) drawTintedTexture(renderer, art.earthA[v], bodySrc, body, shade, 1.0f);
            drawTintedTexture(renderer, art.earthB[v], bodySrc, body, shade, f.levelB);
        }
        if (f.levelA > 0.0f) {
            // Bit 1 is a free left side and bit 2 a free right side, giving four grass images; 3
            // means both sides are free. Culvert tiles keep image 0.
            int sides = 0;
            if (id == tile::Earth) {
                if (solidMaskAt(x - 1, y) == 0) sides |= 1;
                if (solidMaskAt(x + 1, y) == 0) sides |= 2;
            }
            drawTintedTexture(renderer, art.grassTop[v][sides], bodySrc, body, tint, f.levelA);
        }
        if (id == tile::Passage) {
            // The strip takes pixel rows 7 to 10, directly below the 7-row body.
            const TexRect strip{sx, sy + 7, TilePixels, 4};
            drawTintedTexture(renderer, art.passageStrip[v], TexRect{0, 0, TilePixels, 4}, strip,
                              f.levelA >= 1.0f ? tint : shade, 1.0f);
        }
        // The fringe sits in the four pixels above the body. Rows are drawn from the top down, so
        // it lands over the tile above in the same layer. For an open culvert the body starts 8
        // pixels down, so the fringe stays inside its own tile.
        drawTintedTexture(renderer, art.grassFringe[v], TexRect{0, 0, TilePixels, 4},
                          TexRect{sx, bodyTop - 4, TilePixels, 4}, tint, f.levelA);
        return;
    }

    if ((id == tile::Stone || id == tile::Ice) && art.hasStone) {
        const bool openAbove = isOpenAbove(x, y);
        const TexRect whole{0, 0, TilePixels, TilePixels};
        const TexRect dst{sx, sy, TilePixels, TilePixels};
        if (id == tile::Stone) {
            drawTintedTexture(renderer, art.stone[v][openAbove ? 1 : 0], whole, dst, shade, 1.0f);
            // About one surface stone in three gets the overlay, chosen by the position hash so it
            // stays the same stones. rowsKnown has to be tested before the row is looked up.
            const bool overlay = openAbove && rowsKnown && surfaceRows[static_cast<std::size_t>(x)] == y &&
                                 (ph.h1 >> 8) % 3u == 0 && isSurfaceOpen(x, y);
            // Only level B is used for stone, so the overlay comes and goes at the moss line's
            // pace.
            const SurfaceFade f = surfaceFade(x, y, false, overlay);
            drawTintedTexture(renderer, art.stone[v][2], whole, dst, White, f.levelB);
        } else {
            drawTintedTexture(renderer, art.ice[v][openAbove ? 1 : 0], whole, dst, White, 1.0f);
        }
        return;
    }

    // Ground, stone and ice also end up here when their generated art is missing, and are then
    // drawn from the sheet.
    if (static_cast<std::size_t>(id) >= tileTextures.size()) return;
    copyRecord(renderer, tileTextures[static_cast<std::size_t>(id)], sx, sy);
}

void Map::drawPumpsAndHoses(SDL_Renderer* renderer, int viewW, int viewH) {
    const int sx = scrollX, sy = scrollY;
    // No extra row is needed here, as these tiles have no fringe reaching out of their own square.
    const Span rows = clampedSpan(sy, viewH, 0, height);
    const Span cols = clampedSpan(sx, viewW, 0, width);
    for (int layer = 0; layer < 4; ++layer)
        for (int y = rows.first; y <= rows.last; ++y)
            for (int x = cols.first; x <= cols.last; ++x) {
                const int id = rawTile(layer, x, y);
                if (id < tile::Pump || id > tile::HoseLast || id >= tileKindCount) continue;
                if (static_cast<std::size_t>(id) >= tileTextures.size()) continue;
                copyRecord(renderer, tileTextures[static_cast<std::size_t>(id)], TilePixels * x - sx,
                           TilePixels * y - sy);
            }
}
