/*
 * Ground tiles are painted pixel by pixel in memory, and each random choice is a hash of the seed,
 * a position or counter and a constant, so equal arguments give equal pictures and nothing is
 * remembered between calls. Earth, stone, ice and the two strips start from a blank image, while
 * grass and moss paint over a copy of an earth image. Broad shading comes from valueNoise, and
 * single-pixel details are then laid on top, later steps overwriting earlier ones. Painters write
 * through Canvas, which clips and clamps, and the texture functions pass the finished image
 * straight to textureFromSurface.
 */
#include "view/TileArt.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "view/TileAtlas.h"

using art::HashSeed;
using art::HashX;
using art::HashY;
using art::mix;

namespace {

// Channels are plain ints so that shading sums may leave 0..255 on the way; they are clamped only
// when Canvas packs them.
struct Rgb {
    int r = 0, g = 0, b = 0;
};

int clampChannel(int v) { return std::clamp(v, 0, 255); }

// A new transparent ARGB image; pixels are addressed as 0xAARRGGBB words.
SDL_Surface* newImage(int w, int h) {
    if (w < 1 || h < 1) return nullptr;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (s) SDL_FillRect(s, nullptr, 0);
    return s;
}

// Converting gives a separate image in the one format Canvas can address, whatever the source has.
// The source stays unchanged and remains the caller's.
SDL_Surface* copyImage(SDL_Surface* src) {
    if (!src) return nullptr;
    return SDL_ConvertSurfaceFormat(src, SDL_PIXELFORMAT_ARGB8888, 0);
}

// Pixel access on an ARGB image (generated images need no locking: never RLE).
class Canvas {
public:
    // The canvas borrows the surface: it must not be null, and it is neither copied nor freed
    // here.
    explicit Canvas(SDL_Surface* s) : s(s) {}
    int w() const { return s->w; }
    int h() const { return s->h; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < s->w && y < s->h; }
    // The pitch counts bytes, so the row offset is added before the cast to 32-bit words. There is
    // no bounds check; the caller must test inside first.
    std::uint32_t& at(int x, int y) const {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch)[x];
    }
    // Pixels outside the image are dropped, so painters may run over an edge. What is written
    // becomes fully opaque.
    void set(int x, int y, Rgb c) const {
        if (inside(x, y)) at(x, y) = 0xFF000000u | packRgb(c);
    }
    Rgb get(int x, int y) const {
        const std::uint32_t v = at(x, y);
        return Rgb{int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
    }
    // Adds to the colour, keeping the alpha; channels stop at 255.
    void brighten(int x, int y, Rgb add) const {
        if (!inside(x, y)) return;
        const std::uint32_t alpha = at(x, y) & 0xFF000000u;
        const Rgb c = get(x, y);
        at(x, y) = alpha | packRgb(Rgb{c.r + add.r, c.g + add.g, c.b + add.b});
    }

private:
    // The colour bits of a word, each channel clamped to 0..255.
    static std::uint32_t packRgb(Rgb c) {
        // Clamping comes before the shift because a green of 280 would otherwise spill a bit into
        // red.
        return (std::uint32_t(clampChannel(c.r)) << 16) | (std::uint32_t(clampChannel(c.g)) << 8) |
               std::uint32_t(clampChannel(c.b));
    }

    SDL_Surface* s;
};

// In C++ the remainder takes the sign of a, so -1 % 4 is -1; adding n gives 3, a valid lattice
// index.
int positiveMod(int a, int n) {
    const int m = a % n;
    return m < 0 ? m + n : m;
}

double mixLinear(double a, double b, double t) { return a + (b - a) * t; }

// These tones are shared: the grass surface and the fringe use the grass ones, and the moss
// surface, edge strip and mossy stone use the moss ones, so a change shows in several pictures
// that have to match.
const Rgb GrassLight{134, 201, 74};
const Rgb GrassMid{87, 161, 49};
const Rgb GrassDark{63, 133, 38};
const Rgb GrassRoot{45, 95, 29};
const Rgb MossLight{108, 136, 58};
const Rgb MossMid{88, 114, 48};
const Rgb MossDark{68, 92, 40};

}  // namespace

// Random values sit on a lattice with one point per cell pixels, and pixels between are blended
// from the four nearest points. Lattice indices wrap at n in both directions, which makes opposite
// edges meet: with period 32 and cell 8, n is 4, and x = 28 lies halfway between points 3 and 0.
// The repeat is n * cell pixels, which equals the period when cell divides it.
double valueNoise(int x, int y, int cell, int period, std::uint32_t seed, std::uint32_t salt) {
    if (cell < 1) cell = 1;
    const double fx = static_cast<double>(x) / cell;
    const double fy = static_cast<double>(y) / cell;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const int ix = static_cast<int>(flx), iy = static_cast<int>(fly);
    const double tx = fx - flx, ty = fy - fly;
    const int n = std::max(1, period / cell);
    const std::uint32_t x0 = static_cast<std::uint32_t>(positiveMod(ix, n));
    const std::uint32_t x1 = static_cast<std::uint32_t>(positiveMod(ix + 1, n));
    const std::uint32_t y0 = static_cast<std::uint32_t>(positiveMod(iy, n));
    const std::uint32_t y1 = static_cast<std::uint32_t>(positiveMod(iy + 1, n));
    // The salt shifts the lattice column, so one seed can supply several unrelated layers. The low
    // 16 bits divided by 65535 give 0 to 1, both included.
    auto v = [&](std::uint32_t lx, std::uint32_t ly) {
        return static_cast<double>(mix((lx + 31u * salt) * HashX + ly * HashY + seed * HashSeed) & 0xFFFFu) / 65535.0;
    };
    // This curve is flat at 0 and 1, which hides creases along the lattice lines; 0.25 becomes
    // about 0.156, and 0.5 stays 0.5.
    const double sx = tx * tx * (3.0 - 2.0 * tx);
    const double sy = ty * ty * (3.0 - 2.0 * ty);
    return mixLinear(mixLinear(v(x0, y0), v(x1, y0), sx), mixLinear(v(x0, y1), v(x1, y1), sx), sy);
}

SDL_Surface* makeEarthSurface(int w, int h, std::uint32_t seed) {
    SDL_Surface* s = newImage(w, h);
    if (!s) return nullptr;
    const Canvas c(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = valueNoise(x, y, 8, w, seed, 1);
            const double b = valueNoise(x, y, 4, w, seed, 2);
            // The weights add up to 1, so m stays in 0..1 and red, for one, runs from 100 to 152
            // before the grain.
            const double m = 0.6 * a + 0.4 * b;
            const std::uint32_t hv = art::hash(std::uint32_t(x), std::uint32_t(y), seed);
            // Grain runs from -6 to 6 and is applied in full to red, by two thirds to green and by
            // half to blue (6, 4, 3), so that it varies the brightness while staying brown.
            const int j = static_cast<int>(hv % 13u) - 6;
            Rgb p{static_cast<int>(100 + 52 * m) + j, static_cast<int>(64 + 36 * m) + (2 * j) / 3,
                  static_cast<int>(32 + 20 * m) + j / 2};
            // A second hash with its own constant keeps the speckles independent of the grain:
            // about 4 in 100 pixels turn darker and 3 in 100 lighter.
            const std::uint32_t r =
                mix(seed * HashSeed + std::uint32_t(y) * HashY + std::uint32_t(x) * HashX - 0x1B578E19u) % 100u;
            if (r < 4) {
                p.r -= 28;
                p.g -= 20;
                p.b -= 10;
            } else if (r < 7) {
                p.r += 24;
                p.g += 16;
                p.b += 8;
            }
            c.set(x, y, p);
        }

    const std::uint32_t pebbles = mix(seed * HashSeed + 0x6756F32Du) % 3u;
    for (std::uint32_t i = 0; i < pebbles; ++i) {
        const std::uint32_t p = mix(seed * HashSeed + 0xFB0ABD23u + i * HashX);
        const int shape = static_cast<int>(p % 3u);
        static constexpr int ShapeW[3] = {1, 2, 3};
        static constexpr int ShapeH[3] = {1, 1, 2};
        // The margins keep the pebble and the shadow row below it inside the image. For the 3 x 2
        // shape at 32 x 32 the column is 1..27 and the row 2..28, so the last painted column is 29
        // and the shadow lies at row 30 or above.
        const int colRange = w - ShapeW[shape] - 2;
        const int rowRange = h - ShapeH[shape] - 3;
        if (colRange < 1 || rowRange < 1) continue;  // too small an image for a pebble
        // Column, row and shade are read from different bit positions of the one hash.
        const int col = static_cast<int>((p >> 6) % std::uint32_t(colRange)) + 1;
        const int row = static_cast<int>((p >> 12) % std::uint32_t(rowRange)) + 2;
        const int shade = static_cast<int>((p >> 18) % 30u);
        const Rgb base{122 + shade, 108 + shade, 92 + shade};
        const Rgb light{160 + shade, 148 + shade, 130 + shade};
        const Rgb shadow{78, 52, 32};
        switch (shape) {
            case 0:
                c.set(col, row, light);
                c.set(col, row + 1, shadow);
                break;
            case 1:
                c.set(col, row, light);
                c.set(col + 1, row, base);
                c.set(col, row + 1, shadow);
                c.set(col + 1, row + 1, shadow);
                break;
            default:
                // The top left corner keeps the earth colour, which rounds the pebble off.
                c.set(col + 1, row, light);
                c.set(col + 2, row, base);
                for (int k = 0; k < 3; ++k) c.set(col + k, row + 1, base);
                c.set(col + 1, row + 2, shadow);
                c.set(col + 2, row + 2, shadow);
                break;
        }
    }
    return s;
}

SDL_Surface* makeGrassSurface(SDL_Surface* earth, std::uint32_t seed, int edges) {
    SDL_Surface* s = copyImage(earth);
    if (!s) return nullptr;
    const Canvas c(s);
    const int w = c.w();
    for (int x = 0; x < w; ++x) {
        const std::uint32_t ux = std::uint32_t(x);
        // Ordinary blades are 3 to 5 pixels long. At a flagged end the outermost column gets 7 to
        // 9 and its neighbour 5 or 6; taking the larger value means a tuft can only lengthen a
        // blade.
        int len = static_cast<int>(art::hash(ux, 0, seed) % 3u) + 3;
        // Distance from each end that is flagged; the ends grow longer tufts.
        auto tuft = [&](int distance) {
            if (distance == 0) len = std::max(len, static_cast<int>(art::hash(ux, 1, seed) % 3u) + 7);
            if (distance == 1) len = std::max(len, static_cast<int>(art::hash(ux, 2, seed) & 1u) + 5);
        };
        if (edges & 1) tuft(x);
        if (edges & 2) tuft(w - 1 - x);
        len = std::min(len, c.h());
        for (int y = 0; y < len; ++y) {
            // Second coordinates 0 to 2 already served for the lengths, so colours start at 3 to
            // stay independent of them.
            const std::uint32_t b = art::hash(ux, std::uint32_t(y + 3), seed) & 7u;
            Rgb p;
            // The lowest pixel is tested first, so the dark root wins where the image height cuts
            // a blade to one row. Between the ends, b of 0 or 1 is light, 2 to 5 mid and 6 or 7
            // dark.
            if (y == len - 1)
                p = b < 6 ? GrassRoot : GrassDark;
            else if (y == 0)
                p = b < 5 ? GrassLight : GrassMid;
            else if ((b & 6u) == 0)
                p = GrassLight;
            else
                p = b < 6 ? GrassMid : GrassDark;
            c.set(x, y, p);
        }
    }
    return s;
}

SDL_Surface* makeMossSurface(SDL_Surface* earth, std::uint32_t seed) {
    SDL_Surface* s = copyImage(earth);
    if (!s) return nullptr;
    const Canvas c(s);
    for (int x = 0; x < c.w(); ++x) {
        const std::uint32_t m = mix(seed * HashSeed + 0xC72897EBu + std::uint32_t(x) * HashX);
        // About a fifth of the columns stay bare, which breaks up the moss line; a quarter of the
        // others reach down to a second row.
        if (m % 10u <= 1) continue;
        c.set(x, 0, (m & 0x10u) == 0 ? MossLight : MossMid);
        if ((m & 0x300u) == 0) c.set(x, 1, MossDark);
    }
    return s;
}

SDL_Surface* makeEdgeStripSurface(int w, std::uint32_t seed) {
    SDL_Surface* s = newImage(w, 4);
    if (!s) return nullptr;
    const Canvas c(s);
    for (int x = 0; x < w; ++x) {
        const std::uint32_t m = mix(seed * HashSeed + 0xB6261B05u + std::uint32_t(x) * HashX);
        const int tone = static_cast<int>(m % 15u);
        // Row 0 is filled across the whole width and the rows below stay transparent except for
        // roots and moss. The tone shifts red by 0 to 14 but green only by -3 to 3.
        c.set(x, 0, Rgb{65 + tone, 47 + (tone - 7) / 2, 26});
        // Of ten values, 0 to 2 give a root, 3 and 4 give moss, and the other five leave the
        // column bare below row 0.
        const std::uint32_t kind = (m >> 4) % 10u;
        if (kind <= 2) {
            // A root hangs down; its tip is the light row.
            const int tip = static_cast<int>((m >> 8) % 3u) + 1;
            // The tip is at most 3, the last of the four rows. With a tip of 2, row 1 is dark and
            // row 2 light.
            for (int y = 1; y <= tip; ++y) c.set(x, y, y == tip ? Rgb{128, 92, 56} : Rgb{96, 64, 36});
        } else if (kind <= 4) {
            c.set(x, 1, MossMid);
            if (m & 0x100u) c.set(x, 2, MossDark);
        }
    }
    return s;
}

SDL_Surface* makeStoneSurface(int w, int h, std::uint32_t seed, int style) {
    SDL_Surface* s = newImage(w, h);
    if (!s) return nullptr;
    const Canvas c(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = valueNoise(x, y, 4, w, seed, 6);
            const double b = valueNoise(x, y, 2, w, seed, 5);
            const std::uint32_t sum = (seed + 40u) * HashSeed + std::uint32_t(y) * HashY + std::uint32_t(x) * HashX;
            // The grey level runs from 118 to 154: noise gives up to 26 and the grain up to 10.
            // The offsets below then tint it slightly blue.
            const int g = static_cast<int>(118 + 26 * (0.4 * b + 0.6 * a)) + static_cast<int>(mix(sum) % 11u);
            const std::uint32_t r = mix(sum + 0xC121B31Du) % 100u;
            if (r <= 2)
                c.set(x, y, Rgb{g + 21, g + 27, g + 29});
            else if (r <= 5)
                c.set(x, y, Rgb{g - 27, g - 19, g - 13});
            else
                c.set(x, y, Rgb{g - 9, g - 3, g + 1});
        }

    // About one seed in three gets a crack. The size tests also keep the two remainders below from
    // dividing by zero.
    if (mix(seed * HashSeed + 0x8DD5293Eu) % 3u == 0 && w / 2 >= 1 && h - 4 >= 1) {
        const std::uint32_t cr = mix(seed * HashSeed + 0xFD76805Eu);
        // The crack starts in the left half, at 1..16 for a width of 32, and runs rightwards for 5
        // to 9 steps or until the edge.
        int x = static_cast<int>(cr % std::uint32_t(w / 2)) + 1;
        int y = static_cast<int>((cr >> 5) % std::uint32_t(h - 4)) + 2;
        const int steps = static_cast<int>((cr >> 10) % 5u) + 5;
        const Rgb crack{82, 86, 92};
        for (int step = 0; step < steps && x < w; ++step) {
            c.set(x, y, crack);
            const std::uint32_t d = mix(seed * HashSeed + 0xD8986C14u + std::uint32_t(step) * HashX) % 5u;
            // Two steps in five change the row. The pixel after the turn is painted before x moves
            // on, so the crack stays joined edge to edge.
            if (d == 0 && y + 1 < h) {
                ++y;
                c.set(x, y, crack);
            } else if (d == 1 && y >= 1) {
                --y;
                c.set(x, y, crack);
            }
            ++x;
        }
    }

    if (style == 1 || style == 2) {
        for (int x = 0; x < w; ++x) {
            // Brightening instead of painting lets the stone's grain show through the lit rim.
            c.brighten(x, 0, Rgb{34, 34, 32});
            c.brighten(x, 1, Rgb{14, 14, 12});
        }
    }
    if (style == 2) {
        for (int x = 0; x < w; ++x) {
            // x / 3 gives three neighbouring columns the same hash, so moss comes in patches three
            // pixels wide, about one patch in three. It is painted after the rim and replaces the
            // lit pixels.
            if (mix(seed * HashSeed + 2109475379u + std::uint32_t(x / 3) * HashX) % 3u != 0) continue;
            const std::uint32_t t = seed * HashSeed + 0xCD65E091u + std::uint32_t(x) * HashX;
            c.set(x, 0, (mix(t - HashY) & 1u) ? MossLight : MossMid);
            if (mix(t) % 3u == 0) c.set(x, 1, MossDark);
        }
    }
    return s;
}

SDL_Surface* makeIceSurface(int w, int h, std::uint32_t seed, int style) {
    SDL_Surface* s = newImage(w, h);
    if (!s) return nullptr;
    const Canvas c(s);
    // The stripe phase moves on by one per row: d = phase + y + x runs diagonally.
    const int phase = static_cast<int>(mix(seed * HashSeed + 202193417u) & 15u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double n = valueNoise(x, y, 8, w, seed, 7);
            const int j = static_cast<int>(art::hash(std::uint32_t(x), std::uint32_t(y), seed + 70u) % 7u) - 3;
            Rgb p{static_cast<int>(150 + 40 * n) + j, static_cast<int>(196 + 30 * n) + j,
                  static_cast<int>(222 + 20 * n) + j};
            // Of 16 diagonal positions two are bright and a third is half as strong. With phase 0
            // the bright pixels are x = 0 and 1 in row 0 and x = 15 and 16 in row 1. The stripes
            // join across tiles side by side when the width is a multiple of 16.
            const int d = (phase + y + x) % 16;
            if (d == 0 || d == 1) {
                p.r += 30;
                p.g += 22;
                p.b += 14;
            } else if (d == 2) {
                p.r += 12;
                p.g += 9;
                p.b += 6;
            }
            c.set(x, y, p);
        }

    if (w - 2 >= 1 && h - 2 >= 1) {
        const std::uint32_t cr = mix(seed * HashSeed + 0xD0C9B0FCu);
        int x = static_cast<int>(cr % std::uint32_t(w - 2)) + 1;
        int y = static_cast<int>((cr >> 5) % std::uint32_t(h - 2)) + 1;
        // One bit picks the direction, left or right. x moves on each of the 3 to 7 steps and y on
        // about half of them, so the pixels may touch only at corners.
        const int dir = (cr & (1u << 14)) ? 1 : -1;
        const int steps = static_cast<int>((cr >> 10) % 5u) + 3;
        for (int step = 0; step < steps && c.inside(x, y); ++step) {
            c.set(x, y, Rgb{236, 246, 252});
            x += dir;
            const std::uint32_t d = mix(seed * HashSeed + 2011961552u + std::uint32_t(step) * HashX) & 3u;
            if (d == 0)
                ++y;
            else if (d == 1)
                --y;
        }
    }

    if (w - 2 >= 1 && h - 4 >= 1) {
        const std::uint32_t sparkles = mix(seed * HashSeed + 1619981466u) % 3u + 1u;
        for (std::uint32_t k = 0; k < sparkles; ++k) {
            const std::uint32_t sp = mix(seed * HashSeed + 1538723943u + k * HashX);
            const int x = static_cast<int>(sp % std::uint32_t(w - 2)) + 1;
            // Sparkles start at row 2, clear of the two rows that styles 1 and 2 repaint, and end
            // early enough for the darker pixel below to fit.
            const int y = static_cast<int>((sp >> 6) % std::uint32_t(h - 4)) + 2;
            c.set(x, y, Rgb{245, 250, 255});
            c.set(x, y + 1, Rgb{128, 168, 198});
        }
    }

    if (style == 1 || style == 2) {
        for (int x = 0; x < w; ++x) {
            // Row 0 is replaced outright, covering stripes and crack, while row 1 is only
            // lightened and keeps its pattern.
            c.set(x, 0, Rgb{240, 248, 252});
            c.brighten(x, 1, Rgb{30, 22, 14});
        }
    }
    return s;
}

SDL_Surface* makeGrassFringeSurface(int w, std::uint32_t seed) {
    SDL_Surface* s = newImage(w, 4);
    if (!s) return nullptr;
    const Canvas c(s);
    for (int x = 0; x < w; ++x) {
        const std::uint32_t m = mix(seed * HashSeed + 382889545u + std::uint32_t(x) * HashX);
        if (m % 3u == 0) continue;
        const int height = static_cast<int>((m >> 4) & 3u) + 1;
        // Blades stand on the bottom row: height 4 starts at row 0, and height 1 is just a tip in
        // row 3. A third of the columns stay transparent.
        const int top = 4 - height;
        for (int y = top; y < 4; ++y) {
            if (y == top)
                c.set(x, y, (m & 0x100u) ? GrassLight : GrassMid);
            else
                c.set(x, y, (m >> 9) % 3u != 0 ? GrassMid : GrassDark);
        }
    }
    return s;
}

// --- textures ---

TileTexture makeGrassTexture(SDL_Renderer* renderer, SDL_Surface* earth, std::uint32_t seed, int edges) {
    // The earth image is only read for the copy, so one image can serve several seeds and edge
    // flags.
    return textureFromSurface(renderer, makeGrassSurface(earth, seed, edges), false);
}

TileTexture makeMossTexture(SDL_Renderer* renderer, SDL_Surface* earth, std::uint32_t seed) {
    return textureFromSurface(renderer, makeMossSurface(earth, seed), false);
}

TileTexture makeEdgeStrip(SDL_Renderer* renderer, int width, std::uint32_t seed) {
    return textureFromSurface(renderer, makeEdgeStripSurface(width, seed), false);
}

TileTexture makeStoneTexture(SDL_Renderer* renderer, int width, int height, std::uint32_t seed, int style) {
    return textureFromSurface(renderer, makeStoneSurface(width, height, seed, style), false);
}

TileTexture makeIceTexture(SDL_Renderer* renderer, int width, int height, std::uint32_t seed, int style) {
    return textureFromSurface(renderer, makeIceSurface(width, height, seed, style), false);
}

TileTexture makeGrassFringe(SDL_Renderer* renderer, int width, std::uint32_t seed) {
    return textureFromSurface(renderer, makeGrassFringeSurface(width, seed), false);
}
