// Pixels of the generated art, worked out by hand from the generators' formulas
// at seed 0 (intermediate values in the comments). They catch sign, wrap-around
// and truncation faults that a picture would hide.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>

#include "view/TileArt.h"

namespace {

struct Rgba {
    int r, g, b, a = 255;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << " / " << c.a << ")";
}
constexpr Rgba Clear{0, 0, 0, 0};

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using Image = std::unique_ptr<SDL_Surface, SurfaceFree>;

Rgba at(const Image& s, int x, int y) {
    const std::uint32_t v =
        reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch)[x];
    return Rgba{int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF), int(v >> 24)};
}

struct PixelCase {
    int x, y;
    Rgba colour;
};

void expectPixels(const Image& img, std::initializer_list<PixelCase> cases) {
    ASSERT_TRUE(img);
    for (const PixelCase& c : cases) EXPECT_EQ(at(img, c.x, c.y), c.colour) << "at (" << c.x << ", " << c.y << ")";
}

TEST(ArtHash, MixesAsTheTileArtNeeds) {
    // hash(0, 0, 0) = mix(0) = 0; the sum wraps at 32 bits.
    EXPECT_EQ(art::hash(0, 0, 0), 0u);
    EXPECT_EQ(art::hash(3, 0, 0), 0x56145EDEu);
    EXPECT_EQ(art::mix(0u - 0x1B578E19u) % 100u, 92u);
}

TEST(ValueNoise, InterpolatesLatticeValuesAndTiles) {
    // Lattice value v(X, Y) = (mix((X + 31 salt) * 0x165667B1 + Y * 0x27D4EB2F) & 0xFFFF) / 65535 at seed 0:
    // salt 1: v(0,0) = 0.350362, v(1,0) = 0.702373.
    EXPECT_NEAR(valueNoise(0, 0, 8, 16, 0, 1), 0.350362, 1e-6);
    EXPECT_NEAR(valueNoise(8, 0, 8, 16, 0, 1), 0.702373, 1e-6);
    // x = 4: t = 0.5, smoothstep 0.5: the mean of the two.
    EXPECT_NEAR(valueNoise(4, 0, 8, 16, 0, 1), (0.350362 + 0.702373) / 2, 1e-6);
    // x = 3: t = 0.375, s = 0.375^2 (3 - 0.75) = 0.31640625: 0.350362 + 0.352011 * s = 0.461741.
    EXPECT_NEAR(valueNoise(3, 0, 8, 16, 0, 1), 0.461741, 1e-6);
    // Two lattice points per period of 16: x = 16 is x = 0 again, and so is x = -16.
    for (int x : {0, 3, 5, 11, 15})
        for (int y : {0, 7, 13}) {
            EXPECT_DOUBLE_EQ(valueNoise(x + 16, y, 8, 16, 0, 1), valueNoise(x, y, 8, 16, 0, 1));
            EXPECT_DOUBLE_EQ(valueNoise(x, y + 16, 4, 16, 0, 2), valueNoise(x, y, 4, 16, 0, 2));
            EXPECT_DOUBLE_EQ(valueNoise(x - 16, y, 8, 16, 0, 1), valueNoise(x, y, 8, 16, 0, 1));
        }
}

TEST(EarthArt, PixelsFollowTheFormula) {
    Image earth(makeEarthSurface(16, 16, 0));
    // m = 0.6 A + 0.4 B; colour (trunc(100 + 52m) + j, trunc(64 + 36m) + 2j/3, trunc(32 + 20m) + j/2).
    expectPixels(earth, {
        // (0, 0): A 0.350362, B 0.736004, m 0.504619 -> (126, 82, 42); H = 0, j = 0 - 6 = -6:
        // (120, 78, 39); r = mix(-0x1B578E19) % 100 = 92, no change.
        {0, 0, {120, 78, 39}},
        // (3, 0): m 0.404470 -> (121, 78, 40); H % 13 = 5, j = -1: 2j/3 = 0, j/2 = 0 -> (120, 78, 40).
        {3, 0, {120, 78, 40}},
        // (4, 6): m 0.486629 -> (125, 81, 41); j = -4: -8/3 = -2, -4/2 = -2 -> (121, 79, 39);
        // r = 3 darkens by (28, 20, 10).
        {4, 6, {93, 59, 29}},
        // (9, 3): m 0.395232 -> (120, 78, 39); j = -2: -4/3 = -1, -1 -> (118, 77, 38); r = 6 lightens.
        {9, 3, {142, 93, 46}},
    });
}

TEST(EarthArt, SeedTwoHasAPebble) {
    // Seed 2: mix(seed K + 0x6756F32D) % 3 = 1 pebble; P = 0x3158127B: shape 2, column 1, row 12, shade 8.
    Image earth(makeEarthSurface(16, 16, 2));
    expectPixels(earth, {
        {2, 12, {168, 156, 138}},  // highlight (160 + 8, 148 + 8, 130 + 8)
        {3, 12, {130, 116, 100}},  // base
        {1, 13, {130, 116, 100}},
        {3, 13, {130, 116, 100}},
        {2, 14, {78, 52, 32}},  // shadow
        {3, 14, {78, 52, 32}},
    });
    EXPECT_NE(at(earth, 1, 14), (Rgba{78, 52, 32})) << "the shadow starts under the highlight";
}

TEST(GrassArt, BladeLengthsAndEnds) {
    Image earth(makeEarthSurface(16, 16, 0));
    const Rgba light{134, 201, 74}, mid{87, 161, 49}, dark{63, 133, 38}, root{45, 95, 29};
    {
        // Column 0: hash(0, 0) % 3 = 0, L = 3. Row b values hash(0, y + 3) & 7: 3, 6, 2.
        Image g(makeGrassSurface(earth.get(), 0, 0));
        expectPixels(g, {{0, 0, light}, {0, 1, dark}, {0, 2, root}, {0, 3, at(earth, 0, 3)}});
    }
    {
        // Left end flagged: column 0 is at distance 0, L = max(3, hash(0, 1) % 3 + 7) = 7;
        // column 1 at distance 1, L = max(3, (hash(1, 2) & 1) + 5) = 6.
        Image g(makeGrassSurface(earth.get(), 0, 1));
        expectPixels(g, {{0, 2, mid}, {0, 5, mid}, {0, 6, root}, {0, 7, at(earth, 0, 7)},
                         {1, 3, light}, {1, 5, root}, {1, 6, at(earth, 1, 6)},
                         {15, 3, at(earth, 15, 3)}});
    }
    {
        // Right end flagged: column 15 L = 9, column 14 L = 6; column 0 keeps L = 3.
        Image g(makeGrassSurface(earth.get(), 0, 2));
        expectPixels(g, {{15, 8, dark}, {15, 9, at(earth, 15, 9)}, {14, 5, root}, {14, 6, at(earth, 14, 6)},
                         {0, 2, root}, {0, 3, at(earth, 0, 3)}});
    }
}

TEST(MossArt, TopLineByColumn) {
    Image earth(makeEarthSurface(16, 16, 0));
    Image moss(makeMossSurface(earth.get(), 0));
    // M = mix(0xC72897EB + x * 0x165667B1):
    // x 0: M % 10 = 2, bit 4 clear, bits 8-9 = 3: light moss on top only.
    // x 1: M % 10 = 0: bare earth.
    // x 5: M % 10 = 6, bits 8-9 = 0: light moss and dark below.
    // x 15: M % 10 = 8, bit 4 set: mid moss, bits 8-9 = 0: dark below.
    expectPixels(moss, {{0, 0, {108, 136, 58}}, {0, 1, at(earth, 0, 1)},
                        {1, 0, at(earth, 1, 0)}, {1, 1, at(earth, 1, 1)},
                        {5, 0, {108, 136, 58}}, {5, 1, {68, 92, 40}},
                        {15, 0, {88, 114, 48}}, {15, 1, {68, 92, 40}}});
}

TEST(EdgeStripArt, RootsMossAndTopRow) {
    Image strip(makeEdgeStripSurface(16, 0));
    ASSERT_EQ(strip->h, 4);
    // M = mix(0xB6261B05 + x * 0x165667B1); top (65 + M % 15, 47 + (M % 15 - 7) / 2, 26).
    // x 0: M % 15 = 5 -> (70, 46, 26); (M >> 4) % 10 = 0, a root: (M >> 8) % 3 + 1 = 2 rows.
    // x 1: M % 15 = 5; kind 4: moss in row 1, bit 8 clear.
    // x 2: M % 15 = 4 -> 47 + (-3 / 2) = 46; kind 6: top only.
    // x 3: M % 15 = 9 -> (74, 48, 26); kind 4, bit 8 set: moss in rows 1 and 2.
    expectPixels(strip, {{0, 0, {70, 46, 26}}, {0, 1, {96, 64, 36}}, {0, 2, {128, 92, 56}}, {0, 3, Clear},
                         {1, 0, {70, 46, 26}}, {1, 1, {88, 114, 48}}, {1, 2, Clear},
                         {2, 0, {69, 46, 26}}, {2, 1, Clear},
                         {3, 0, {74, 48, 26}}, {3, 1, {88, 114, 48}}, {3, 2, {68, 92, 40}}, {3, 3, Clear}});
}

TEST(StoneArt, PixelsCrackAndStyles) {
    Image s0(makeStoneSurface(16, 16, 0, 0));
    // S = 40 * 0x85EBCA77 + y * 0x27D4EB2F + x * 0x165667B1; g = trunc(118 + 26 (0.4 B + 0.6 A)) + mix(S) % 11.
    // (0, 0): A 0.598062, B 0.216007 -> 129, + 3 = 132; r = 5: (g - 27, g - 19, g - 13).
    // (0, 1): A 0.641917, B 0.534150 -> 133, + 9 = 142; r = 93: (g - 9, g - 3, g + 1).
    // (10, 9): A 0.642094, B 0.608759 -> 134, + 4 = 138; r = 0: (g + 21, g + 27, g + 29).
    // Seed 0 has a crack (mix(K0 + 0x8DD5293E) % 3 = 0): C = 0x9F4AA6E0 starts at (1, 9),
    // 8 steps; step 3 moves up: (1..4, 9), then (4..8, 8).
    const Rgba crack{82, 86, 92};
    expectPixels(s0, {{0, 0, {105, 113, 119}}, {0, 1, {133, 139, 143}}, {10, 9, {159, 165, 167}},
                      {1, 9, crack}, {4, 9, crack}, {4, 8, crack}, {8, 8, crack}});
    EXPECT_NE(at(s0, 9, 8), crack) << "the crack is 8 steps long";
    EXPECT_NE(at(s0, 5, 9), crack);

    // Style 1 brightens the top row by (34, 34, 32) and the second by (14, 14, 12).
    Image s1(makeStoneSurface(16, 16, 0, 1));
    expectPixels(s1, {{0, 0, {139, 147, 151}}, {0, 1, {147, 153, 155}}, {10, 9, {159, 165, 167}}});

    // Style 2: moss where mix(K0 + 2109475379 + (x / 3) * 0x165667B1) % 3 = 0, i.e. columns 0..5 and 15.
    // T = 0xCD65E091 + x * 0x165667B1: x 0 mix(T - 0x27D4EB2F) even -> (88, 114, 48), mix(T) % 3 = 2;
    // x 1 even, mix(T) % 3 = 0 -> dark below; x 5 odd -> (108, 136, 58).
    Image s2(makeStoneSurface(16, 16, 0, 2));
    expectPixels(s2, {{0, 0, {88, 114, 48}}, {0, 1, {147, 153, 155}}, {1, 0, {88, 114, 48}},
                      {1, 1, {68, 92, 40}}, {5, 0, {108, 136, 58}}, {6, 0, at(s1, 6, 0)}});
}

TEST(IceArt, StripesCrackSparkleAndStyles) {
    Image i0(makeIceSurface(16, 16, 0, 0));
    // Phase p = mix(202193417) & 15 = 0, d = p + y + x.
    // (0, 0): n 0.429816 -> (167, 208, 230), j = hash(0, 0, 70) % 7 - 3 = 1 -> (168, 209, 231);
    //         d = 0: + (30, 22, 14).
    // (0, 1): n 0.412882 -> (166, 208, 230), j = 0; d = 1: + (30, 22, 14).
    // (5, 5): n 0.349822 -> (163, 206, 228), j = -3; d = 10: none.
    // Crack: C = mix(0xD0C9B0FC) starts at (4, 9), leftwards, 5 steps: (4, 9) (3, 10) (2, 11) (1, 11) (0, 11).
    // One sparkle at (5, 9), its shadow below.
    const Rgba crack{236, 246, 252};
    expectPixels(i0, {{0, 0, {198, 231, 245}}, {0, 1, {196, 230, 244}}, {5, 5, {160, 203, 225}},
                      {4, 9, crack}, {3, 10, crack}, {0, 11, crack}, {5, 9, {245, 250, 255}},
                      {5, 10, {128, 168, 198}}});
    // Style 1: top row (240, 248, 252), second row + (30, 22, 14) capped at 255.
    Image i1(makeIceSurface(16, 16, 0, 1));
    expectPixels(i1, {{0, 0, {240, 248, 252}}, {7, 0, {240, 248, 252}}, {0, 1, {226, 252, 255}},
                      {5, 5, {160, 203, 225}}});
}

TEST(GrassFringeArt, BladesGrowFromTheBottom) {
    Image f(makeGrassFringeSurface(16, 0));
    ASSERT_EQ(f->h, 4);
    // M = mix(382889545 + x * 0x165667B1):
    // x 0: M % 3 = 0, no blade. x 2: height 4, bit 8 set, (M >> 9) % 3 = 0.
    // x 3: height 2, bit 8 clear, (M >> 9) % 3 = 1. x 7: height 3, bit 8 set, (M >> 9) % 3 = 1.
    expectPixels(f, {{0, 0, Clear}, {0, 3, Clear},
                     {2, 0, {134, 201, 74}}, {2, 1, {63, 133, 38}}, {2, 3, {63, 133, 38}},
                     {3, 1, Clear}, {3, 2, {87, 161, 49}}, {3, 3, {87, 161, 49}},
                     {7, 0, Clear}, {7, 1, {134, 201, 74}}, {7, 3, {87, 161, 49}}});
}

TEST(TileArt, ImagesThatCannotBeMadeGiveNone) {
    EXPECT_EQ(makeEarthSurface(0, 16, 0), nullptr);
    EXPECT_EQ(makeGrassSurface(nullptr, 0, 3), nullptr);
    EXPECT_EQ(makeMossSurface(nullptr, 0), nullptr);
    EXPECT_EQ(makeEdgeStripSurface(0, 0), nullptr);
    EXPECT_EQ(makeGrassTexture(nullptr, nullptr, 0, 0).texture, nullptr);
    // Tiny images: the pebble, crack and sparkle ranges would be empty; no crash, no writes outside.
    for (int size : {1, 2, 3, 4}) {
        Image e(makeEarthSurface(size, size, 7));
        Image s(makeStoneSurface(size, size, 0, 2));
        Image i(makeIceSurface(size, size, 0, 1));
        EXPECT_TRUE(e && s && i) << size;
    }
}

}  // namespace
