// The cloud image: its noise, the render pass and its budget, the pixels, and
// the published records the renderer samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "climate/CloudSky.h"

namespace {

// A sky of n columns whose spread is water per column, ready to render.
struct Band {
    explicit Band(int n, double water = 0.0) {
        sky.reset(n, 8);
        std::fill(sky.columnWater.begin(), sky.columnWater.end(), water);
        for (int c = 0; c < n; ++c) sky.altitudeSum[static_cast<std::size_t>(c)] = 8.0 * water;
        for (int c = 0; c < n; ++c) sky.speedSum[static_cast<std::size_t>(c)] = water;
        sky.clouds = {Cloud{}};  // any cloud: the pass runs on the spread
    }
    // Render passes until one ends; the number of calls it took.
    int finishPass() {
        int calls = 0;
        do {
            sky.renderStep();
            ++calls;
        } while (sky.rendering && calls < 100000);
        return calls;
    }
    CloudSky sky;
};

TEST(CloudNoise, LatticeAndBlend) {
    EXPECT_NEAR(CloudSky::valueNoise(1.0, 0.0), 0.44467842, 5e-9);
    EXPECT_NEAR(CloudSky::valueNoise(-1.0, 0.0), 0.09956512, 5e-9);
    EXPECT_NEAR(CloudSky::valueNoise(0.5, 0.5), 0.30909819, 5e-9);
    // Far outside 32 bits the lattice takes the indefinite value and stays finite.
    const double far = CloudSky::valueNoise(1e12, -1e12);
    EXPECT_GE(far, 0.0);
    EXPECT_LE(far, 1.0);
}

TEST(CloudPass, ACloudyMapTakes171Ticks) {
    Band b(512, 50.0);
    EXPECT_EQ(b.finishPass(), 171);
    const CloudImage& f = b.sky.front();
    ASSERT_NE(f.buffer, nullptr);
    for (int c = 0; c < 512; ++c) EXPECT_EQ(f.buffer->clear[static_cast<std::size_t>(c)], 0) << c;
    EXPECT_FALSE(b.sky.allClear);
    for (float s : f.speed) EXPECT_EQ(s, 1.0f);
}

TEST(CloudPass, ClearStretchesCostNothingOnceCleared) {
    Band b(512, 0.0);
    for (int c = 0; c < 100; ++c) b.sky.columnWater[static_cast<std::size_t>(c)] = 50.0;
    EXPECT_EQ(b.finishPass(), 34);  // columns 0 to 100: 101 with the neighbour
    b.sky.clouds.clear();
    std::fill(b.sky.columnWater.begin(), b.sky.columnWater.end(), 0.0);
    EXPECT_EQ(b.finishPass(), 1);  // the next pass empties them at no cost
    EXPECT_TRUE(b.sky.allClear);
    b.sky.renderStep();
    EXPECT_FALSE(b.sky.rendering);  // an empty, clear sky runs no pass
}

TEST(CloudPass, AnEmptySkyRunsNoPassUntilACloudComes) {
    CloudSky s;
    s.reset(16, 8);
    const std::uint64_t first = s.front().generation;
    for (int t = 0; t < 5; ++t) s.step();
    EXPECT_FALSE(s.rendering);
    EXPECT_EQ(s.front().generation, first);
    s.addVapour(3, 40.0);
    s.step();
    EXPECT_TRUE(s.rendering);
}

TEST(CloudPixels, WaterAndBaseRules) {
    // W = 0.1 exactly is drawn; a base beyond the band is held at its last row.
    const struct {
        const char* name;
        double water, altitude;
        bool drawn;
    } cases[] = {
        {"W 0.1", 0.1, 8.0, true},
        {"W below 0.1", 0.0999, 8.0, false},
        {"base below the band", 40.0, 20.0, true},
    };
    for (const auto& c : cases) {
        Band b(16, c.water);
        std::fill(b.sky.altitudeSum.begin(), b.sky.altitudeSum.end(), c.water * c.altitude);
        b.finishPass();
        int drawn = 0, lowest = -1;
        for (int py = 0; py < 96; ++py)
            for (int px = 32; px < 96; ++px)
                if (b.sky.pixelAt(px, py) != 0) {
                    ++drawn;
                    lowest = std::max(lowest, py);
                }
        EXPECT_EQ(drawn > 0, c.drawn) << c.name;
        if (c.altitude > 12.0) {
            EXPECT_GE(lowest, 93) << c.name;
        }
    }
}

TEST(CloudPixels, AlphaStaysAt240AndTheImageBlendsNeighbours) {
    Band b(16, 0.0);
    b.sky.columnWater[7] = 0.05;
    b.sky.columnWater[8] = 5.0;
    b.sky.columnWater[9] = 120.0;
    b.sky.columnWater[10] = 300.0;
    for (int c = 7; c <= 10; ++c) b.sky.altitudeSum[static_cast<std::size_t>(c)] = b.sky.columnWater[c] * 9.0;
    b.finishPass();
    const CloudImage& f = b.sky.front();
    EXPECT_EQ(f.buffer->clear[6], 1);
    EXPECT_EQ(f.buffer->clear[7], 0);  // 0.05 beside 5.0 is rendered: its pixels blend the two
    bool blended = false;
    for (int py = 0; py < 96; ++py)
        for (int px = 60; px < 64; ++px) blended = blended || b.sky.pixelAt(px, py) != 0;
    EXPECT_TRUE(blended);
    for (std::uint32_t p : f.buffer->pixels) EXPECT_LE(p & 0xFFu, 240u);
    for (int py = 0; py < 96; ++py)
        for (int px = 0; px < 128; ++px) {
            const std::uint32_t p = b.sky.pixelAt(px, py);
            EXPECT_EQ(p, b.sky.cloudPixel(px, py, 0)) << px << "," << py;
        }
}

TEST(CloudSampling, DriftMovesTheImageInHalfCells) {
    Band b(16, 60.0);
    b.finishPass();
    std::uint32_t q[4];
    // Drift 0, fraction 0: both halves of cell x are pixel x.
    for (int y = 0; y < 96; y += 5)
        for (int x = 0; x < 128; ++x) {
            const bool any = b.sky.samplePixels(x, y, q);
            const std::uint32_t p = b.sky.pixelAt(x, y);
            EXPECT_EQ(q[0], p);
            EXPECT_EQ(q[1], p);
            EXPECT_EQ(q[2], p);
            EXPECT_EQ(q[3], p);
            EXPECT_EQ(any, p != 0);
        }
    // Wind since the pass began shifts it: s half-cells to the right, by each
    // column's speed.
    b.sky.scroll += 0.6875;
    b.sky.publishDrift();
    const CloudImage& f = b.sky.front();
    const float drift = f.drift.load(), fraction = f.fraction.load();
    EXPECT_EQ(drift, 11.0f);
    EXPECT_EQ(fraction, 0.0f);
    const int s = static_cast<int>(std::floor(drift * f.speed[5] + fraction));
    EXPECT_EQ(s, 11);
    for (int y = 30; y < 96; y += 3)
        for (int x = 36; x < 48; ++x) {
            b.sky.samplePixels(x, y, q);
            EXPECT_EQ(q[0], b.sky.pixelAt((2 * x - s) / 2, y)) << x << "," << y;
            EXPECT_EQ(q[1], b.sky.pixelAt((2 * x + 1 - s) / 2, y)) << x << "," << y;
        }
    // Outside the band: nothing.
    EXPECT_FALSE(b.sky.samplePixels(5, 96, q));
    EXPECT_FALSE(b.sky.samplePixels(-1, 10, q));
    EXPECT_FALSE(b.sky.samplePixels(128, 10, q));
    EXPECT_EQ(b.sky.pixelAt(5, 96), 0u);
}

TEST(CloudPublication, AHeldImageIsNeverWrittenAgain) {
    Band b(16, 60.0);
    b.finishPass();
    const std::shared_ptr<const CloudBuffer> held = b.sky.front().buffer;
    const std::vector<std::uint32_t> pixels = held->pixels;
    const std::uint64_t generation = b.sky.front().generation;
    // Other clouds, several passes: new records each time, the held pixels untouched.
    for (int pass = 0; pass < 4; ++pass) {
        std::fill(b.sky.columnWater.begin(), b.sky.columnWater.end(), 10.0 + 30.0 * pass);
        b.sky.scrollPixels += 3;
        b.finishPass();
        EXPECT_NE(b.sky.front().buffer, held);
    }
    EXPECT_GT(b.sky.front().generation, generation);
    EXPECT_EQ(held->pixels, pixels);
}

}  // namespace
