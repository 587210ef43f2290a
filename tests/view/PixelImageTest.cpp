// Pixel images, the frame images' storage and the plug-in canvas.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "view/Canvas.h"
#include "view/CanvasFunctions.h"
#include "view/FrameImages.h"
#include "view/PixelImage.h"

namespace {

// What static initialisation left, seen before any test changes it (this file's
// reference to the frame mutex is made before this object).
struct StartState {
    // These initialisers run when the object is built and read the globals at that moment. Later
    // tests free the images, so the pointers may only be compared with nullptr afterwards; the
    // sizes are copied here for that reason.
    PixelImage* canvas = overlayCanvas;
    PixelImage* back = backImage;
    PixelImage* front = frontImage;
    // -1 stands for a missing image, so the test fails on a number and doesn't read through a null
    // pointer.
    std::int32_t canvasWidth = overlayCanvas ? overlayCanvas->width : -1;
    std::int32_t canvasHeight = overlayCanvas ? overlayCanvas->height : -1;
    std::int32_t backWidth = backImage ? backImage->width : -1;
    std::int32_t backHeight = backImage ? backImage->height : -1;
    bool mutex = frameMutex != nullptr;
};
// A namespace-scope object, so it is built before main starts the tests.
const StartState atStart;

// Differs from every colour the tests draw, so a pixel that still holds it was not written.
constexpr std::uint32_t Sentinel = 0xDEADBEEFu;

// The count comes from the caller, not from the image's header, and must stay within the image's
// capacity.
std::vector<std::uint32_t> copyOf(const PixelImage* image, std::size_t count) {
    return std::vector<std::uint32_t>(image->pixels(), image->pixels() + count);
}

// A size of zero is valid and gives an image without pixels; a negative width or height gives
// nullptr.
TEST(PixelImage, CreateGivesZeroFilledImagesOfTheSize) {
    struct Case {
        int width, height;
        bool made;
    };
    const Case cases[] = {{3, 2, true}, {1, 1, true}, {0, 0, true}, {0, 7, true}, {-1, 4, false}, {4, -1, false}};
    for (const Case& c : cases) {
        PixelImage* image = createPixelImage(c.width, c.height);
        ASSERT_EQ(image != nullptr, c.made) << c.width << "x" << c.height;
        if (!image) continue;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        for (int i = 0; i < c.width * c.height; ++i) EXPECT_EQ(image->pixels()[i], 0u);
        destroyPixelImage(image);
    }
    destroyPixelImage(nullptr);  // like free
}

// The row length is the header's width, not the width the image was made with. With width 4, cell
// (1, 1) covers x 2 to 3 and y 2 to 3, which are the indexes 10, 11, 14 and 15.
TEST(PixelImage, SetPixel2xWritesTheCellsTwoByTwoBlockAtTheCurrentStride) {
    struct Case {
        int capacityWidth, capacityHeight;  // what the image was made with
        int width;                          // its header when drawn into
        int cellX, cellY;
    };
    const Case cases[] = {
        {6, 4, 6, 0, 0}, {6, 4, 6, 2, 1}, {6, 4, 6, 1, 0}, {6, 4, 6, 0, 1},
        {12, 10, 4, 1, 1},  // smaller than its capacity: rows are 4 wide
        {12, 10, 8, 3, 4},
    };
    for (const Case& c : cases) {
        PixelImage* image = createPixelImage(c.capacityWidth, c.capacityHeight);
        ASSERT_NE(image, nullptr);
        image->width = c.width;
        // The height is chosen so that the new shape takes up the whole capacity, 12 * 10 / 4 = 30
        // rows, and the loop can check each pixel there is for stray writes.
        image->height = c.capacityWidth * c.capacityHeight / c.width;
        setPixel2x(image, c.cellX, c.cellY, 0x11223344u);
        const int count = c.capacityWidth * c.capacityHeight;
        for (int i = 0; i < count; ++i) {
            const int x = i % c.width, y = i / c.width;
            const bool inBlock = x / 2 == c.cellX && y / 2 == c.cellY;
            EXPECT_EQ(image->pixels()[i], inBlock ? 0x11223344u : 0u)
                << "cell " << c.cellX << "," << c.cellY << " width " << c.width << " pixel " << x << "," << y;
        }
        destroyPixelImage(image);
    }
}

TEST(FrameImages, StaticInitialisationGivesRoomForTheDefaultWindow) {
    EXPECT_TRUE(atStart.mutex);
    ASSERT_NE(atStart.canvas, nullptr);
    ASSERT_NE(atStart.back, nullptr);
    // There is no front image until allocateFrameImages has run; static initialisation makes only
    // the canvas and the back image.
    EXPECT_EQ(atStart.front, nullptr);
    // The same room as for a 1024 by 768 view: 1024 * 2 + 4 = 2052 and 768 * 2 + 4 = 1540.
    EXPECT_EQ(atStart.canvasWidth, 2052);
    EXPECT_EQ(atStart.canvasHeight, 1540);
    EXPECT_EQ(atStart.backWidth, 2052);
    EXPECT_EQ(atStart.backHeight, 1540);
}

// Both sides are doubled and get 4 more pixels: 1921 * 2 + 4 = 3846.
TEST(FrameImages, CapacityHoldsTheViewAtHalfZoom) {
    struct Case {
        int w, h, capW, capH;
    };
    const Case cases[] = {{1024, 768, 2052, 1540}, {800, 600, 1604, 1204}, {1, 1, 6, 6}, {1921, 1079, 3846, 2162}};
    for (const Case& c : cases) {
        const FrameCapacity room = frameCapacityFor(c.w, c.h);
        EXPECT_EQ(room.width, c.capW) << c.w;
        EXPECT_EQ(room.height, c.capH) << c.h;
    }
}

TEST(FrameImages, AllocateReplacesAllThreeAndClearsTheNewFrameMark) {
    ASSERT_TRUE(allocateFrameImages(5, 3));
    // Leaves a frame waiting, so that the next allocation has a mark to clear.
    publishFrame(4, 6);
    ASSERT_TRUE(newFrameReady);
    // Dirties two images, so that zeros after the next allocation can't be left over from this
    // one.
    backImage->pixels()[0] = Sentinel;
    overlayCanvas->pixels()[3] = Sentinel;

    ASSERT_TRUE(allocateFrameImages(4, 2));
    EXPECT_FALSE(newFrameReady);
    for (PixelImage* image : {overlayCanvas, backImage, frontImage}) {
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 12);
        EXPECT_EQ(image->height, 8);
        for (std::uint32_t v : copyOf(image, 12 * 8)) EXPECT_EQ(v, 0u);
    }
    EXPECT_NE(overlayCanvas, backImage);
    EXPECT_NE(backImage, frontImage);
    EXPECT_FALSE(takeNewFrame([](const PixelImage&, FrameOrigin) { FAIL() << "no frame waits"; }));

    // A size that can't be used leaves the images as they are.
    PixelImage* before = overlayCanvas;
    EXPECT_FALSE(allocateFrameImages(0, 600));
    EXPECT_FALSE(allocateFrameImages(800, -1));
    // The same pointer shows that a refused size is turned down before the old images are freed.
    EXPECT_EQ(overlayCanvas, before);

    freeFrameImages();
    EXPECT_EQ(overlayCanvas, nullptr);
    EXPECT_EQ(backImage, nullptr);
    EXPECT_EQ(frontImage, nullptr);
    canvasSetPixel(0, 0, 1);  // no canvas: nothing happens
    canvasClear();
}

// Fills the canvas with the sentinel up to its capacity, so the tests see writes beyond the
// current size as well as inside it.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(allocateFrameImages(4, 3));  // capacity 12 x 10
        std::fill_n(overlayCanvas->pixels(), Capacity, Sentinel);
    }
    void TearDown() override { freeFrameImages(); }
    // Has to match the allocation in SetUp: 4 * 2 + 4 = 12 and 3 * 2 + 4 = 10.
    static constexpr int Capacity = 12 * 10;
};

// The limit is the current size, not the capacity. Point (9, 4) lands on 4 * 10 + 9 = 49, while
// (10, 0) is ignored; without the check it would land on index 10, which is (0, 1).
TEST_F(CanvasTest, SetPixelWritesInsideTheCurrentSizeOnly) {
    overlayCanvas->width = 10;
    overlayCanvas->height = 5;
    struct Case {
        int x, y;
        int index;  // -1: ignored
    };
    const Case cases[] = {{0, 0, 0},   {9, 4, 49},  {3, 2, 23},  {-1, 0, -1}, {10, 0, -1},
                          {0, -1, -1}, {0, 5, -1},  {11, 0, -1}, {-1, -1, -1}, {10, 4, -1}};
    for (const Case& c : cases) {
        std::fill_n(overlayCanvas->pixels(), Capacity, Sentinel);
        canvasSetPixel(c.x, c.y, 0x0000FFFFu);
        for (int i = 0; i < Capacity; ++i)
            EXPECT_EQ(overlayCanvas->pixels()[i], i == c.index ? 0x0000FFFFu : Sentinel)
                << "point " << c.x << "," << c.y << " index " << i;
    }
}

// Clearing writes 255 to the first width * height pixels, 50 of the 120 for a 10 by 5 canvas, and
// to none when the width is 0.
TEST_F(CanvasTest, ClearFillsExactlyTheCurrentArea) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{12, 10}, {10, 5}, {4, 3}, {1, 1}, {0, 4}};
    for (const Case& c : cases) {
        std::fill_n(overlayCanvas->pixels(), Capacity, Sentinel);
        overlayCanvas->width = c.width;
        overlayCanvas->height = c.height;
        canvasClear();
        for (int i = 0; i < Capacity; ++i)
            EXPECT_EQ(overlayCanvas->pixels()[i], i < c.width * c.height ? 255u : Sentinel)
                << c.width << "x" << c.height << " index " << i;
    }
}

TEST_F(CanvasTest, ThePlugInTableCallsTheCanvasInItsOrder) {
    // The plug-in sees only the table: first the pixel setter, then the clear.
    const CanvasFunctions table{&canvasSetPixel, &canvasClear};
    overlayCanvas->width = 4;
    overlayCanvas->height = 3;
    // Clearing comes first, as it would wipe out the pixel set next.
    table.clear();
    table.setPixel(1, 2, 0xFF0000FFu);
    table.setPixel(4, 0, 0x00FF00FFu);
    // Point (1, 2) on a canvas 4 wide is index 2 * 4 + 1 = 9.
    EXPECT_EQ(overlayCanvas->pixels()[9], 0xFF0000FFu);
    EXPECT_EQ(overlayCanvas->pixels()[0], 255u);
    EXPECT_EQ(overlayCanvas->pixels()[4], 255u);  // (4, 0) was outside, (0, 1) untouched
    EXPECT_EQ(overlayCanvas->pixels()[11], 255u);
    // The first pixel past the 4 * 3 area, so neither call may touch it.
    EXPECT_EQ(overlayCanvas->pixels()[12], Sentinel);
    // The table is two function pointers with nothing before, between or after them; another
    // member would change the layout the plug-in relies on.
    static_assert(sizeof(CanvasFunctions) == 2 * sizeof(void (*)()));
}

}  // namespace
