#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Map.h"
#include "view/TileArt.h"
#include "view/TileAtlas.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t Sep = 0x3261A8;
constexpr std::uint32_t Key = 0x93BBEC;  // (147, 187, 236)
constexpr std::uint32_t Soil = 0x6B4A2A;
constexpr std::uint32_t Black = 0x000000;
constexpr std::uint64_t All = ~std::uint64_t{0};
constexpr std::uint64_t bit(int row, int col) { return std::uint64_t{1} << (row * 8 + col); }

// A 24-bit picture to be written as a fixture sheet.
class Sheet {
public:
    Sheet(int w, int h, std::uint32_t background = Black) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 24, SDL_PIXELFORMAT_RGB24);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, background);
    }
    ~Sheet() { SDL_FreeSurface(surface); }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    void set(int x, int y, std::uint32_t rgb) {
        auto* p = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 3;
        p[0] = std::uint8_t(rgb >> 16);
        p[1] = std::uint8_t(rgb >> 8);
        p[2] = std::uint8_t(rgb);
    }
    void fill(int x, int y, int w, int h, std::uint32_t rgb) {
        for (int j = y; j < y + h; ++j)
            for (int i = x; i < x + w; ++i) set(i, j, rgb);
    }
    void hline(int x0, int x1, int y) { fill(x0, y, x1 - x0 + 1, 1, Sep); }
    void vline(int x, int y0, int y1) { fill(x, y0, 1, y1 - y0 + 1, Sep); }
    // A full 16 x 16 frame whose outer top-left corner is (x, y); interior filled.
    void frame(int x, int y, std::uint32_t inside) {
        hline(x, x + 17, y);
        hline(x, x + 17, y + 17);
        vline(x, y, y + 17);
        vline(x + 17, y, y + 17);
        fill(x + 1, y + 1, 16, 16, inside);
    }
    std::string save(const fs::path& file) const {
        EXPECT_EQ(IMG_SavePNG(surface, file.c_str()), 0) << IMG_GetError();
        return file.string();
    }
    SDL_Surface* surface;
};

class TileAtlasTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        dir = fs::temp_directory_path() / ("fnr-atlas-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Frames 0..3 plus two broken ones; see the layout below.
    std::string writeSlicingFixture() {
        // Row 0: frames at x = 0, 17, 34 sharing their separator columns, then at x = 51 a
        // frame without a right separator (the sheet ends). Row 1: at x = 0 a frame without a
        // bottom separator, at x = 17 a full one, and a 2 x 2 blot of separator colour.
        Sheet s(69, 35);
        s.frame(0, 0, Key);    // id 0: all key
        s.frame(17, 0, Soil);  // id 1: opaque
        s.frame(34, 0, Key);   // id 2: pattern below
        // Cell (0, 0): one non-key pixel; (0, 1): two; (0, 2): three; (7, 7): two.
        s.set(35, 1, Soil);
        s.set(37, 1, Soil);
        s.set(38, 2, Soil);
        s.set(39, 1, Soil);
        s.set(40, 1, Soil);
        s.set(39, 2, Soil);
        s.set(35 + 14, 1 + 15, Soil);
        s.set(35 + 15, 1 + 15, Soil);
        // Right end of row 0: top, left and bottom only.
        s.hline(51, 68, 0);
        s.hline(51, 68, 17);
        s.fill(52, 1, 16, 16, Key);
        // Row 1, x = 0: no bottom line.
        s.vline(0, 17, 34);
        s.vline(17, 17, 33);
        s.fill(1, 18, 16, 16, Key);
        s.frame(17, 17, Key);  // id 3: only cell (0, 0) solid
        s.fill(18, 18, 2, 2, Soil);
        // A blot of separator colour is no frame corner.
        s.fill(55, 25, 2, 2, Sep);
        return s.save(dir / "fixture.png");
    }

    fs::path dir;
};

TEST_F(TileAtlasTest, SlicesFramesInReadingOrderAndSkipsOpenOnes) {
    const std::string path = writeSlicingFixture();
    std::vector<TileRect> rects;
    ASSERT_EQ(sliceTileAtlas(path.c_str(), rects), 4);
    struct Expected {
        int x, y;
    } expected[] = {{1, 1}, {18, 1}, {35, 1}, {18, 18}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rects[i].index, i);
        EXPECT_EQ(rects[i].x, expected[i].x);
        EXPECT_EQ(rects[i].y, expected[i].y);
        EXPECT_EQ(rects[i].width, 16);
        EXPECT_EQ(rects[i].height, 16);
    }
    // Appends to what the caller already holds, indices continuing.
    ASSERT_EQ(sliceTileAtlas(path.c_str(), rects), 4);
    EXPECT_EQ(rects.size(), 8u);
    EXPECT_EQ(rects[7].index, 7);
}

TEST_F(TileAtlasTest, CellMasksCountNonKeyPixelsPerBlock) {
    const std::string path = writeSlicingFixture();
    std::vector<std::uint64_t> masks;
    ASSERT_EQ(computeTileMasks(path.c_str(), masks), 4);
    EXPECT_EQ(masks[0], 0u) << "all key";
    EXPECT_EQ(masks[1], All) << "opaque";
    EXPECT_EQ(masks[2], bit(0, 1) | bit(0, 2) | bit(7, 7)) << "one pixel of four is open, two are solid";
    EXPECT_EQ(masks[3], bit(0, 0));
}

TEST_F(TileAtlasTest, RefusesSheetsThatAreNotTwentyFourBit) {
    SDL_Surface* argb = SDL_CreateRGBSurfaceWithFormat(0, 36, 18, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(argb, nullptr, 0xFF3261A8u);
    const std::string path = (dir / "argb.png").string();
    ASSERT_EQ(IMG_SavePNG(argb, path.c_str()), 0);
    SDL_FreeSurface(argb);

    std::vector<TileRect> rects;
    std::vector<std::uint64_t> masks{1, 2, 3};
    EXPECT_EQ(sliceTileAtlas(path.c_str(), rects), -1);
    EXPECT_TRUE(rects.empty());
    EXPECT_EQ(computeTileMasks(path.c_str(), masks), -1);
    EXPECT_TRUE(masks.empty());
    const std::string missing = (dir / "missing.png").string();
    EXPECT_EQ(sliceTileAtlas(missing.c_str(), rects), -1);
    EXPECT_EQ(computeTileMasks(missing.c_str(), masks), -1);
}

TEST(SheetPixel, ReadsBytesInOrderAndScansToSeparators) {
    // Two rows of 4 pixels, pitch 13 (a padded row).
    std::uint8_t px[26] = {};
    auto put = [&](int x, int y, std::uint32_t rgb) {
        px[y * 13 + x * 3] = std::uint8_t(rgb >> 16);
        px[y * 13 + x * 3 + 1] = std::uint8_t(rgb >> 8);
        px[y * 13 + x * 3 + 2] = std::uint8_t(rgb);
    };
    put(1, 1, 0x123456);
    put(3, 0, Sep);
    EXPECT_EQ(sheetPixel(px, 4, 2, 1, 1, 13), 0x123456u);
    EXPECT_EQ(sheetPixel(px, 4, 2, 3, 0, 13), Sep);
    int right = -1, bottom = -1;
    EXPECT_FALSE(findTileExtent(px, 4, 2, 0, 0, 13, right, bottom)) << "no separator below (0, 0)";
    EXPECT_EQ(right, 3);
    put(1, 1, Sep);
    EXPECT_TRUE(findTileExtent(px, 4, 2, 1, 0, 13, right, bottom));
    EXPECT_EQ(right, 3);
    EXPECT_EQ(bottom, 1);
}

// --- loading into a map, with a software renderer ---

struct Pixels {
    std::vector<std::uint32_t> argb;
    int w = 0, h = 0;
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y * w + x)]; }
};

class Renderer {
public:
    Renderer(int w, int h) {
        target = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(target);
    }
    ~Renderer() {
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(target);
    }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The texture drawn at (0, 0) over black.
    Pixels draw(const TileTexture& t) {
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        drawTileTexture(renderer, t, 0, 0);
        SDL_RenderPresent(renderer);
        Pixels p;
        p.w = target->w;
        p.h = target->h;
        p.argb.resize(static_cast<std::size_t>(p.w * p.h));
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, p.argb.data(), p.w * 4);
        return p;
    }
    SDL_Surface* target;
    SDL_Renderer* renderer;
};

Pixels pixelsOf(SDL_Surface* s) {
    Pixels p;
    p.w = s->w;
    p.h = s->h;
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            p.argb.push_back(reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(s->pixels) + y * s->pitch)[x]);
    SDL_FreeSurface(s);
    return p;
}

// A sheet of count frames, 8 per row, frame i filled with colour 0x100000 * (i % 8) + i.
std::string writeNumberedSheet(const fs::path& file, int count) {
    const int rows = (count + 7) / 8;
    Sheet s(8 * 17 + 1, rows * 17 + 1);
    for (int i = 0; i < count; ++i) s.frame((i % 8) * 17, (i / 8) * 17, 0x100000u * std::uint32_t(i % 8) + 0x40 + i);
    return s.save(file);
}

TEST_F(TileAtlasTest, LoadTilesFillsTheMap) {
    const std::string path = writeSlicingFixture();
    Renderer r(16, 16);
    ASSERT_NE(r.renderer, nullptr) << SDL_GetError();
    Map map;
    std::vector<TileRect> rects;
    ASSERT_TRUE(loadTiles(r.renderer, map, &rects, path.c_str()));
    EXPECT_EQ(rects.size(), 4u);
    EXPECT_EQ(map.tileKindCount, 4);
    ASSERT_EQ(map.tileTextures.size(), 4u);
    // Ids 23 to 25 don't exist on this sheet: the per-id rule leaves ids 1..3 as drawn.
    EXPECT_EQ(map.tileMask(1), 0u) << "a seed tile covers nothing";
    for (const TileTexture& t : map.tileTextures) {
        EXPECT_NE(t.texture, nullptr);
        EXPECT_EQ(t.src.w, 16);
        EXPECT_EQ(t.dst.h, 16);
    }
    // Key pixels are transparent, the rest opaque: tile 3 shows soil in its corner only.
    const Pixels p = r.draw(map.tileTextures[3]);
    EXPECT_EQ(p.at(0, 0), 0xFF000000u | Soil);
    EXPECT_EQ(p.at(5, 5), 0xFF000000u);

    const SurfaceArt& a = map.surfaceArt;
    EXPECT_TRUE(a.hasEarth);
    EXPECT_TRUE(a.hasStone);
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_NE(a.earthA[s], nullptr);
        EXPECT_NE(a.earthB[s], nullptr);
        for (int k = 0; k < 4; ++k) EXPECT_NE(a.grassTop[s][k], nullptr);
        EXPECT_NE(a.grassFringe[s], nullptr);
        EXPECT_NE(a.passageStrip[s], nullptr);
        for (int k = 0; k < 3; ++k) EXPECT_NE(a.stone[s][k], nullptr);
        for (int k = 0; k < 2; ++k) EXPECT_NE(a.ice[s][k], nullptr);
    }
    releaseTileArt(map);
    EXPECT_TRUE(map.tileTextures.empty());
    EXPECT_EQ(map.surfaceArt.earthA[0], nullptr);
}

TEST_F(TileAtlasTest, SheetThatCannotBeUsedLeavesNoTilesAndNoShapes) {
    Renderer r(16, 16);
    Map map;
    std::vector<TileRect> rects{TileRect{}};
    const std::string missing = (dir / "none.png").string();
    EXPECT_FALSE(loadTiles(r.renderer, map, &rects, missing.c_str()));
    EXPECT_TRUE(rects.empty());
    EXPECT_TRUE(map.tileTextures.empty());
    EXPECT_EQ(map.tileKindCount, 0);
    EXPECT_EQ(map.tileMask(tile::Stone), 0u);
}

// Earth, stone and ice of the sheet give way to generated pictures only when the
// sheet has more than 25 tile ids.
TEST_F(TileAtlasTest, GroundTilesReplacedOnlyOnSheetsWithMoreThanTwentyFiveIds) {
    Renderer r(16, 16);
    SDL_Surface* earth = makeEarthSurface(16, 16, 0);
    const Pixels grass = pixelsOf(makeGrassSurface(earth, 0, 3));
    SDL_FreeSurface(earth);
    const Pixels stone = pixelsOf(makeStoneSurface(16, 16, 0, 1));
    const Pixels ice = pixelsOf(makeIceSurface(16, 16, 0, 1));

    for (int count : {25, 26}) {
        SCOPED_TRACE(count);
        const std::string path = writeNumberedSheet(dir / ("n" + std::to_string(count) + ".png"), count);
        Map map;
        ASSERT_TRUE(loadTiles(r.renderer, map, nullptr, path.c_str()));
        ASSERT_EQ(map.tileKindCount, count);
        const bool replaced = count > 25;
        auto sheetColour = [](int id) { return 0xFF000000u | (0x100000u * std::uint32_t(id % 8) + 0x40 + id); };
        struct Case {
            int id;
            const Pixels* generated;
        } cases[] = {{tile::Stone, &stone}, {tile::Ice, &ice}, {tile::Earth, &grass}};
        for (const Case& c : cases) {
            if (c.id >= count) continue;
            SCOPED_TRACE(c.id);
            const Pixels drawn = r.draw(map.tileTextures[static_cast<std::size_t>(c.id)]);
            if (replaced)
                EXPECT_EQ(drawn.argb, c.generated->argb);
            else
                EXPECT_EQ(drawn.at(7, 7), sheetColour(c.id));
        }
        releaseTileArt(map);
    }
}

// --- the sheet shipped with the program ---

class ShippedSheet : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(FNR_TILE_SHEET)) GTEST_SKIP() << "no tile sheet at " << FNR_TILE_SHEET;
        ASSERT_GE(computeTileMasks(FNR_TILE_SHEET, masks), 42);
        map.setShapeMasks(masks);
    }
    std::vector<std::uint64_t> masks;
    Map map;
};

TEST_F(ShippedSheet, BlocksAreSolid) {
    for (int id : {tile::Stone, tile::Ice, tile::Earth}) EXPECT_EQ(map.tileMask(id), All) << id;
}

TEST_F(ShippedSheet, CulvertsAreSolidWhereTheirEarthIsDrawn) {
    // An open-topped culvert draws earth in its bottom eight pixel rows: cell rows 4..7.
    EXPECT_EQ(map.tileMask(tile::PassageTop), All << 32);
    // A culvert draws earth in its top seven pixel rows: cell rows 0..2 whole, and row 3
    // still has two solid pixels of four per cell; the passage below is open.
    EXPECT_EQ(map.tileMask(tile::Passage), All >> 32);
}

TEST_F(ShippedSheet, SpringLetsItsWaterOutAtTheBottom) {
    const std::uint64_t outlet = bit(7, 3) | bit(7, 4);
    const std::uint64_t spring = map.tileMask(tile::Spring);
    EXPECT_NE(spring, 0u);
    EXPECT_EQ(spring & outlet, 0u);
    EXPECT_EQ(spring, masks[tile::Spring] & ~outlet);
}

TEST_F(ShippedSheet, TilesWithoutShapeCoverNothing) {
    for (int id : {0, 1, 5, 7, 22, 27, 28, 29, 30, 40}) EXPECT_EQ(map.tileMask(id), 0u) << id;
}

}  // namespace
