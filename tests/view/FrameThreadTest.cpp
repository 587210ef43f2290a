// The frame hand-over between a drawing thread and the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "view/FrameImages.h"
#include "view/WorldRenderer.h"

namespace {

class FrameHandOver : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(allocateFrameImages(4, 3)); }  // 12 x 10
    void TearDown() override { freeFrameImages(); }
};

// One frame as the drawing side makes it: every pixel of the view holds its number.
void drawFrame(std::int32_t number, int width, int height) {
    backImage->width = width;
    backImage->height = height;
    std::fill_n(backImage->pixels(), width * height, static_cast<std::uint32_t>(number));
}

TEST_F(FrameHandOver, OnlyTheNewestOfTwoFinishedFramesIsTaken) {
    PixelImage* const firstBack = backImage;
    std::thread drawer([] {
        drawFrame(1, 12, 10);
        publishFrame(10, 20);
        drawFrame(2, 6, 4);
        publishFrame(30, 40);
    });
    drawer.join();
    // The second swap made the older front image the back image again.
    EXPECT_EQ(backImage, firstBack);

    int uploads = 0;
    EXPECT_TRUE(takeNewFrame([&](const PixelImage& image, FrameOrigin origin) {
        ++uploads;
        EXPECT_EQ(image.width, 6);
        EXPECT_EQ(image.height, 4);
        EXPECT_EQ(image.pixels()[0], 2u);
        EXPECT_EQ(image.pixels()[23], 2u);
        EXPECT_EQ(origin.x, 30);
        EXPECT_EQ(origin.y, 40);
    }));
    EXPECT_EQ(uploads, 1);
    EXPECT_FALSE(takeNewFrame([&](const PixelImage&, FrameOrigin) { ++uploads; }));
    EXPECT_EQ(uploads, 1);
}

TEST_F(FrameHandOver, FramesTakenWhileTheDrawerRunsAreWholeAndInOrder) {
    constexpr int Frames = 400;
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        for (int n = 1; n <= Frames; ++n) {
            drawFrame(n, 2 + n % 10, 1 + n % 9);
            publishFrame(n, -n);
        }
        done.store(true);
    });

    std::int32_t last = 0;
    int taken = 0;
    auto upload = [&](const PixelImage& image, FrameOrigin origin) {
        ++taken;
        EXPECT_GT(origin.x, last);
        EXPECT_EQ(origin.y, -origin.x);
        EXPECT_EQ(image.width, 2 + origin.x % 10);
        EXPECT_EQ(image.height, 1 + origin.x % 9);
        // The drawer never writes into the image being uploaded.
        for (int i = 0; i < image.width * image.height; ++i)
            ASSERT_EQ(image.pixels()[i], static_cast<std::uint32_t>(origin.x)) << "frame " << origin.x;
        last = origin.x;
    };
    while (!done.load()) takeNewFrame(upload);
    drawer.join();
    takeNewFrame(upload);
    EXPECT_EQ(last, Frames);
    EXPECT_GE(taken, 1);
}

TEST(RefreshThread, EndsWhenTheRunningFlagDrops) {
    std::atomic<int> running{0};
    EXPECT_EQ(refreshThread(&running), 0);  // already down: back at once

    running.store(1);
    int result = -1;
    std::thread refresh([&] { result = refreshThread(&running); });
    running.store(0);
    refresh.join();
    EXPECT_EQ(result, 0);
}

}  // namespace
