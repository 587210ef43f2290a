/*
 * Checks the engine's view arithmetic, canvas, panel layout and seed clearing without an SDL
 * window. The fixture hangs a Map and an engine on the globals theMap and theEngine; the tests
 * call setZoom, scrollTo or relayout and compare globals, engine fields and the published view
 * with worked values. This state is shared, so whatever a test hangs on a global has to come off
 * before the object dies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "FennrowEngine.h"
#include "Map.h"
#include "console/ConsoleLog.h"
#include "view/Canvas.h"
#include "view/TextBox.h"

namespace {

// An engine with a map and the default 1024 x 768 window, no SDL window.
class ViewFixture : public ::testing::Test {
protected:
    // The window size comes first because the engine's constructor places its panels by it.
    void SetUp() override {
        windowWidth = 1024;
        windowHeight = 768;
        map = std::make_unique<Map>();
        theMap = map.get();
        engine = std::make_unique<FennrowEngine>();
        theEngine = engine.get();
        engine->createRenderTargets();
    }
    // The pointer is cleared before the engine dies, so nothing run from its destructor can reach
    // it through the global.
    void TearDown() override {
        theEngine = nullptr;
        engine.reset();
        theMap = nullptr;
    }
    std::unique_ptr<Map> map;
    std::unique_ptr<FennrowEngine> engine;
};

// Step 1 worked: 1024 / 0.5946 is 1722.2, ceil 1723, plus 3 is 1726, already even; 768 gives 1292
// + 3 = 1295, cut to 1294. Steps 13 and -1 are clamped to 12 and 0.
TEST_F(ViewFixture, ZoomStepsGiveTheViewSize) {
    struct Case {
        int step;
        double factor;
        int viewW, viewH;
    };
    // view = ((ceil(window / z) + 3) & ~1), capped at the capacity 2052 x 1540.
    const Case cases[] = {{0, 0.5, 2050, 1538},   {1, 0.5946, 1726, 1294}, {4, 1.0, 1026, 770},
                          {6, 1.4142, 728, 546},  {8, 2.0, 514, 386},      {12, 4.0, 258, 194},
                          {13, 4.0, 258, 194},    {-1, 0.5, 2050, 1538}};
    for (const Case& c : cases) {
        engine->setZoom(c.step, 512, 384);
        EXPECT_DOUBLE_EQ(engine->zoomFactor(), c.factor) << "step " << c.step;
        EXPECT_EQ(engine->zoomIndex, std::clamp(c.step, 0, 12));
        EXPECT_EQ(viewWidth, c.viewW) << "step " << c.step;
        EXPECT_EQ(viewHeight, c.viewH) << "step " << c.step;
        ASSERT_NE(overlayCanvas, nullptr);
        EXPECT_EQ(overlayCanvas->width, viewWidth);
        EXPECT_EQ(overlayCanvas->height, viewHeight);
        const PublishedView published = readPublishedView();
        EXPECT_EQ(published.width, viewWidth);
        EXPECT_EQ(published.height, viewHeight);
    }
}

TEST_F(ViewFixture, ZoomErasesTheCanvas) {
    canvasSetPixel(3, 4, 0x12345678u);
    engine->setZoom(6, 0, 0);
    // ASSERT ends the test at the first wrong pixel instead of reporting each of 728 x 546.
    for (int i = 0; i < viewWidth * viewHeight; ++i) ASSERT_EQ(overlayCanvas->pixels()[i], 0u) << i;
}

// The engine keeps the fractional origin while the Map gets it rounded down to an even number:
// 101.7 gives scrollX 100, yet window x 10 maps to floor(101.7 + 10) = 111.
TEST_F(ViewFixture, WindowPointToWorldPixel) {
    engine->scrollTo(101.7, 50.25);
    EXPECT_EQ(theMap->scrollX, 100);
    EXPECT_EQ(theMap->scrollY, 50);
    EXPECT_DOUBLE_EQ(engine->viewX(), 101.7);
    EXPECT_DOUBLE_EQ(engine->viewY(), 50.25);
    EXPECT_EQ(engine->screenToWorldX(0), 101);
    EXPECT_EQ(engine->screenToWorldY(0), 50);
    EXPECT_EQ(engine->screenToWorldX(10), 111);

    // At 0.5 one window pixel is two world pixels.
    engine->setZoom(0, 0, 0);
    const int a = engine->screenToWorldX(100);
    EXPECT_EQ(engine->screenToWorldX(101), a + 2);
    EXPECT_EQ(engine->screenToWorldX(0), static_cast<int>(std::floor(engine->viewX())));

    // A scroll set on the Map directly wins over the stale fractional origin.
    theMap->scrollX = 0;
    theMap->scrollY = 0;
    EXPECT_DOUBLE_EQ(engine->viewX(), 0.0);
    EXPECT_DOUBLE_EQ(engine->viewY(), 0.0);
}

// The anchor lies 300 world pixels from the left edge at zoom 1 and 75 at zoom 4, so the origin
// must move by 225, from 3000.3 to 3225.3. The start is far enough from the map's edges that no
// clamp interferes.
TEST_F(ViewFixture, ZoomKeepsTheAnchorsWorldPoint) {
    engine->scrollTo(3000.3, 600.6);
    const double x0 = engine->viewX();
    const double y0 = engine->viewY();
    engine->setZoom(12, 300, 200);
    // The world point under the anchor stays under it.
    EXPECT_NEAR(300 / 4.0 + engine->viewX(), 300 / 1.0 + x0, 1e-9);
    engine->setZoom(4, 300, 200);
    EXPECT_NEAR(engine->viewX(), x0, 1e-9);
    EXPECT_NEAR(engine->viewY(), y0, 1e-9);
}

// Because the two limits differ, 7167.5 survives as the fractional origin while scrollX stops at
// 7166. NaN must end as 0.
TEST_F(ViewFixture, ScrollToIsClamped) {
    struct Case {
        double x, y;
        double originX, originY;
        int scrollX, scrollY;
    };
    // Map 8192 x 2400 world pixels, window 1024 x 768 at zoom 1: max origin 7168 x 1632;
    // the scroll's own clamp uses the view (1026 x 770): at most 7166 x 1630.
    const Case cases[] = {
        {-5, -5, 0, 0, 0, 0},
        {1e9, 1e9, 7168, 1632, 7166, 1630},
        {7167.5, 10, 7167.5, 10, 7166, 10},
        {NAN, NAN, 0, 0, 0, 0},
        {33, 17, 33, 17, 32, 16},
    };
    for (const Case& c : cases) {
        engine->scrollTo(c.x, c.y);
        EXPECT_DOUBLE_EQ(engine->viewOriginX, c.originX) << c.x;
        EXPECT_DOUBLE_EQ(engine->viewOriginY, c.originY) << c.y;
        EXPECT_EQ(theMap->scrollX, c.scrollX) << c.x;
        EXPECT_EQ(theMap->scrollY, c.scrollY) << c.y;
        const PublishedView published = readPublishedView();
        EXPECT_EQ(published.scrollX, c.scrollX);
        EXPECT_EQ(published.scrollY, c.scrollY);
    }
}

// The largest origin would be negative here, 640 - 1024 = -384, and must not win over the lower
// limit 0.
TEST_F(ViewFixture, NarrowMapStaysAtTheOrigin) {
    theMap->resize(40, 20);  // 640 x 320 pixels, smaller than the window
    engine->scrollTo(500, 500);
    EXPECT_DOUBLE_EQ(engine->viewOriginX, 0.0);
    EXPECT_EQ(theMap->scrollX, 0);
    EXPECT_EQ(theMap->scrollY, 0);
}

TEST_F(ViewFixture, ClampScrollKeepsTheViewInsideTheWorld) {
    struct Case {
        int inX, inY, outX, outY;
    };
    const Case cases[] = {{-3, -1, 0, 0}, {7166, 1630, 7166, 1630}, {7167, 1631, 7166, 1630}, {99999, 5, 7166, 5}};
    for (const Case& c : cases) {
        theMap->scrollX = c.inX;
        theMap->scrollY = c.inY;
        clampScroll();
        EXPECT_EQ(theMap->scrollX, c.outX) << c.inX;
        EXPECT_EQ(theMap->scrollY, c.outY) << c.inY;
    }
}

// Nearness goes by ratio: 1.3 is closer to 1.19 (step 5) by difference, but 1.4142 / 1.3 is
// smaller than 1.3 / 1.19, so step 6 is expected.
TEST(View, NearestZoomIndex) {
    struct Case {
        double factor;
        int step;
    };
    const Case cases[] = {{1.3, 6}, {0.1, 0}, {10.0, 12}, {1.0, 4}, {0.5, 0}, {4.0, 12}, {2.1, 8}};
    for (const Case& c : cases) EXPECT_EQ(nearestZoomIndex(c.factor), c.step) << c.factor;
}

// Up to the second argument, 2.0, the lower bytes run evenly from 96FFFF to 32CDFF. Beyond it they
// stay and the top byte rises: 0 at 2.5, 7F at 2.75, FF by 4.0. Negative depths count as 0.
TEST(View, DepthColour) {
    struct Case {
        float depth;
        std::uint32_t word;
    };
    const Case cases[] = {
        {0.0f, 0x0096FFFFu}, {1.0f, 0x0064E6FFu}, {2.0f, 0x0032CDFFu},  {2.5f, 0x0032CDFFu},
        {2.75f, 0x7F32CDFFu}, {5.0f, 0xFF32CDFFu}, {-1.0f, 0x0096FFFFu}, {4.0f, 0xFF32CDFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(depthColour(c.depth, 2.0f), c.word) << c.depth;
}

TEST(Engine, ConstructedPanelsAndDefaults) {
    windowWidth = 1024;
    windowHeight = 768;
    auto engine = std::make_unique<FennrowEngine>();
    EXPECT_EQ(engine->monitorBox->x(), 774);
    EXPECT_EQ(engine->monitorBox->y(), 93);
    EXPECT_EQ(engine->inputBox->y(), 738);
    EXPECT_EQ(consoleTextBox, engine->consoleBox);
    EXPECT_EQ(engine->mapPath, "data/game.map");
    EXPECT_TRUE(engine->fullscreenWanted);
    EXPECT_EQ(engine->zoomIndex, 4);
    EXPECT_EQ(engine->runner, nullptr);
    // Destroyed without init: nothing that was never made is released.
    engine.reset();
    EXPECT_EQ(consoleTextBox, nullptr);
}

// The console is 14 pixels per line plus 14 high, so 10 lines give 154, and it sits on the 22
// pixel input line. The info box moves up from 93 to 10 when no minimap is above it.
TEST_F(ViewFixture, RelayoutSizesTheConsoleByItsLines) {
    ConsoleLog log(true);
    engineConsole = &log;
    struct Case {
        int lines;
        bool minimap;
        int consoleY, consoleH, infoY;
    };
    const Case cases[] = {{10, true, 768 - 22 - 154, 154, 93}, {1, false, 768 - 22 - 28, 28, 10}, {20, true, 768 - 22 - 294, 294, 93}};
    for (const Case& c : cases) {
        log.height = c.lines;
        engine->showMinimap = c.minimap;
        engine->relayout();
        EXPECT_EQ(engine->inputBox->x(), 0);
        EXPECT_EQ(engine->inputBox->y(), 746);
        EXPECT_EQ(engine->inputBox->width(), 1024);
        EXPECT_EQ(engine->consoleBox->y(), c.consoleY);
        EXPECT_EQ(engine->consoleBox->height(), c.consoleH);
        EXPECT_EQ(engine->infoBox->x(), 1024 - 270);
        EXPECT_EQ(engine->infoBox->y(), c.infoY);
        EXPECT_EQ(engine->infoBox->width(), 260);
        EXPECT_EQ(engine->infoBox->height(), 300);
    }
    // The log is a local, so the global must let go of it. The checks above are EXPECT, which lets
    // a failing run still get here.
    engineConsole = nullptr;
}

TEST_F(ViewFixture, SeedTilesTakenUpAreCleared) {
    theMap->setTile(5, 5, tile::Seed, 2);
    theMap->setTile(5, 5, tile::Stone, 0);
    theMap->setTile(5, 5, 3, 1);
    theMap->setTile(6, 5, tile::Seed, 0);
    // The call goes by the list: the listed cell loses its layers 1 and 2 but keeps the stone on
    // layer 0, and the entry outside the map must do no harm.
    engine->clearTakenSeedTiles({{5, 5}, {-1, 4}});
    EXPECT_EQ(theMap->tileAt(5, 5, 2), 0);
    EXPECT_EQ(theMap->tileAt(5, 5, 1), 0);
    EXPECT_EQ(theMap->tileAt(5, 5, 0), tile::Stone);
    EXPECT_EQ(theMap->tileAt(6, 5, 0), tile::Seed);  // not taken up
}

}  // namespace
