// The shipped tile sheet: made by our generator, byte for byte, and in the form
// the slicer reads.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "DataTestSupport.h"
#include "view/TileAtlas.h"

using namespace datatest;

namespace {

const std::string Sheet = FNR_SOURCE_DIR "/data/tiles.png";

TEST(TileSheet, GeneratorReproducesTheShippedBytes) {
    const std::string python = FNR_PYTHON;
    if (python.empty()) GTEST_SKIP() << "no python3";
    ScratchDir dir("tiles");
    const std::string out = dir / "tiles.png";
    ASSERT_EQ(run(quoted(python) + " " + quoted(FNR_SOURCE_DIR "/tools/make_tiles.py") + " " + quoted(out)), 0);
    const std::string fresh = readFile(out);
    // readFile returns an empty string for a file it cannot open, so without this check two
    // missing files would count as equal.
    ASSERT_FALSE(fresh.empty());
    // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message.
    EXPECT_TRUE(fresh == readFile(Sheet)) << "data/tiles.png differs from what tools/make_tiles.py draws";
    // Twice the same: nothing in the file depends on time or chance.
    ASSERT_EQ(run(quoted(python) + " " + quoted(FNR_SOURCE_DIR "/tools/make_tiles.py") + " " + quoted(out)), 0);
    EXPECT_TRUE(fresh == readFile(out));
}

TEST(TileSheet, IsTwentyFourBitWithAFramePerTileId) {
    SDL_Surface* image = IMG_Load(Sheet.c_str());
    ASSERT_NE(image, nullptr) << IMG_GetError();
    EXPECT_EQ(image->format->BytesPerPixel, 3);
    SDL_FreeSurface(image);

    std::vector<TileRect> rects;
    const int n = sliceTileAtlas(Sheet.c_str(), rects);
    // At least 42 frames, so that tile ids 0 to 41 each have one; more are allowed.
    ASSERT_GE(n, 42);
    ASSERT_EQ(static_cast<int>(rects.size()), n);
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rects[static_cast<std::size_t>(i)].index, i);
        EXPECT_EQ(rects[static_cast<std::size_t>(i)].width, 16);
        EXPECT_EQ(rects[static_cast<std::size_t>(i)].height, 16);
        if (i > 0) {
            // Reading order: same row further right, or a lower row.
            const TileRect& a = rects[static_cast<std::size_t>(i - 1)];
            const TileRect& b = rects[static_cast<std::size_t>(i)];
            // A frame at x 40, y 0 may be followed by one at x 0, y 20, since y grew; two frames
            // at the same position fail.
            EXPECT_TRUE(b.y > a.y || (b.y == a.y && b.x > a.x));
        }
    }
}

TEST(TileSheet, EveryPlaceableTileHasAPictureAndTheFreeOnesAreBlank) {
    std::vector<std::uint64_t> masks;
    // Must hold before going on, because the loops below index masks up to 41.
    ASSERT_GE(computeTileMasks(Sheet.c_str(), masks), 42);
    EXPECT_EQ(masks[0], 0u);
    // A mask of 0 means the tile has no picture; ids 0 and 7 to 22 have to stay that way.
    for (int id = 7; id <= 22; ++id) EXPECT_EQ(masks[static_cast<std::size_t>(id)], 0u) << id;
    for (int id = 1; id <= 41; ++id) {
        // Leaves 1 to 6 and 23 to 41, so 25 tiles that must draw something.
        if (id >= 7 && id <= 22) continue;
        EXPECT_NE(masks[static_cast<std::size_t>(id)], 0u) << "tile " << id << " draws nothing";
    }
}

}  // namespace
