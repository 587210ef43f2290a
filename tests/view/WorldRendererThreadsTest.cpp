// The "refresh" thread against a ticking simulation and the display switch;
// the ThreadSanitizer job checks every access.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "FennrowEngine.h"
#include "WaterTestWorld.h"
#include "view/FrameImages.h"
#include "view/CellLayerStats.h"
#include "view/PixelImage.h"
#include "view/WorldRenderer.h"

namespace {

// A pool on a stone floor with a spring above it: the tick keeps changing
// water amounts and wet flags while frames are drawn.
void buildPool(TestWorld& w) {
    for (int tx = 1; tx <= 10; ++tx) w.stone(tx, 6);
    w.stone(1, 5);
    w.stone(10, 5);
    w.map.setTile(5, 1, tile::Spring, 0);
    for (int x = 16; x < 80; ++x) w.put(x, 47, 1.0f);
}

struct Globals {
    CA* ca = theCA;
    Map* map = theMap;
    int width = viewWidth;
    int height = viewHeight;
    ~Globals() {
        theCA = ca;
        theMap = map;
        viewWidth = width;
        viewHeight = height;
        publishView();
        allocateFrameImages(1024, 768);  // room for the default view again
    }
};

TEST(RefreshThreads, FramesWhileTheSimulationTicks) {
    TestWorld w(12, 8);
    buildPool(w);
    std::atomic<bool> stop{false};
    std::thread water([&] {
        for (int i = 0; i < 400; ++i) w.ca->step();
        stop = true;
    });

    WorldRenderer renderer(*w.ca, w.map, sdlRefreshClock());
    PixelImage* image = createPixelImage(192, 128);
    RenderView view;
    view.width = 192;
    view.height = 128;
    int frames = 0;
    bool sawWater = false;
    while (!stop.load() || frames < 3) {
        w.ca->setTemperatureView(frames % 4 == 1);
        renderer.drawFrame(*image, view);
        ++frames;
        // Cell (20, 47) sits in the pool.
        sawWater = sawWater || (image->pixels()[94 * 192 + 40] & 0xFFu) == 0xFFu;
    }
    water.join();
    destroyPixelImage(image);
    EXPECT_GE(frames, 3);
    EXPECT_TRUE(sawWater);
}

TEST(RefreshThreads, BandsOnHelpersWhileTheSimulationTicks) {
    // The frame's rows drawn by four threads while the tick writes water, wet
    // flags and the cloud image; fresh renderers work the ice texture out in
    // several bands at once.
    TestWorld w(12, 8);
    buildPool(w);
    for (int y = 16; y < 40; ++y)
        for (int x = 0; x < 40; ++x) w.map.setSolidCell(x, y, Map::CellIce);
    for (int k = 0; k < 4; ++k) {
        Cloud c;
        c.x = 3.0 * k + 1.0;
        c.water = 400.0;
        c.altitude = c.target = 5.0;
        w.ca->sky.clouds.push_back(c);
    }
    std::atomic<bool> stop{false};
    std::thread water([&] {
        for (int i = 0; i < 300; ++i) w.ca->step();
        stop = true;
    });
    PixelImage* image = createPixelImage(192, 128);
    RenderView view;
    view.width = 192;
    view.height = 128;
    int frames = 0;
    while (!stop.load() || frames < 6) {
        WorldRenderer renderer(*w.ca, w.map, sdlRefreshClock(), cellLayerStats, 3);
        renderer.setWorkers(3, 8 + frames % 5);
        for (int k = 0; k < 3; ++k, ++frames) {
            w.ca->setTemperatureView(frames % 4 == 1);
            renderer.drawFrame(*image, view);
        }
    }
    water.join();
    // Plain reads after the frames: every band's writes are handed over.
    EXPECT_NE(image->pixels()[40 * 192 + 10], 0u) << "ice drawn";
    EXPECT_EQ(image->pixels()[94 * 192 + 40] & 0xFFu, 0xFFu) << "water drawn";
    destroyPixelImage(image);
}

TEST(RefreshThreads, DisplaySwitchWhileFramesAreDrawn) {
    Globals kept;
    TestWorld w(12, 8);
    buildPool(w);
    theCA = w.ca.get();
    theMap = &w.map;
    viewWidth = 96;
    viewHeight = 64;
    publishView();

    std::atomic<int> running{1};
    std::thread water([&] {
        while (running.load() != 0) w.ca->step();
    });
    std::thread refresh([&] { refreshThread(&running); });

    int uploads = 0;
    for (int round = 0; round < 24; ++round) {
        // The main thread's side: switch, reallocate for another window, go on.
        const int windowW = 48 + 8 * (round % 5);
        const int windowH = 32 + 4 * (round % 3);
        enterDisplaySwitch();
        ASSERT_TRUE(allocateFrameImages(windowW, windowH));
        viewWidth = (windowW + 3) & ~1;
        viewHeight = (windowH + 3) & ~1;
        publishView();
        leaveDisplaySwitch();
        for (int k = 0; k < 3; ++k) {
            takeNewFrame([&](const PixelImage& image, const FrameOrigin&) {
                // Plain reads of the whole frame: a drawing thread still writing
                // into it would be reported.
                std::uint32_t sum = 0;
                for (int i = 0; i < image.width * image.height; ++i) sum += image.pixels()[i];
                uploads += sum != 0xFFFFFFFFu;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
    }
    running.store(0);
    refresh.join();
    water.join();
    EXPECT_GT(uploads, 0);
}

}  // namespace
