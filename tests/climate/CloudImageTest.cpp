// The cloud image: its noise, the render pass and its budget, the pixels, and
// the published records the renderer samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "climate/CloudSky.h"
#include "kestle/WorkerPool.h"

namespace {

// A sky of n columns whose spread is water per column, ready to render.
struct Band {
    // Altitude and speed are stored as sums weighted by water. With 8 x water and 1 x water,
    // dividing by the column's water gives altitude 8 and speed 1; at 8 pixels a column the cloud
    // base is at row 64.
    explicit Band(int n, double water = 0.0) {
        sky.reset(n, 8);
        std::fill(sky.columnWater.begin(), sky.columnWater.end(), water);
        for (int c = 0; c < n; ++c) sky.altitudeSum[static_cast<std::size_t>(c)] = 8.0 * water;
        for (int c = 0; c < n; ++c) sky.speedSum[static_cast<std::size_t>(c)] = water;
        sky.clouds = {Cloud{}};  // any cloud: the pass runs on the spread
    }
    // Render passes until one ends; the number of calls it took.
    int finishPass(kestle::WorkerPool* workers = nullptr) {
        // The first call starts the pass, hence the loop that tests afterwards; a result of 1
        // means that it began and ended in one call. The limit turns a pass that never ends into a
        // failed count instead of a hang.
        int calls = 0;
        do {
            sky.renderStep(workers);
            ++calls;
        } while (sky.rendering && calls < 100000);
        return calls;
    }
    CloudSky sky;
};

// The noise and the pixel written out plainly, one formula after the other.
double plainNoise(double x, double y) {
    // Converting a double outside the int32 range is undefined in C++, so such values, and NaN,
    // get 0x80000000 explicitly. Negative values wrap: -1 becomes 0xFFFFFFFF, and adding 1 to it
    // gives 0, so the lattice is continuous across zero.
    auto toLattice = [](double f) {
        return f >= -2147483648.0 && f < 2147483648.0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(f))
                                                      : 0x80000000u;
    };
    // Hashes a lattice point to a value from 0 to 1, both ends included. The products wrap at 32
    // bits; the point (0, 0) gives 0.
    auto v = [](std::uint32_t i, std::uint32_t j) {
        std::uint32_t h = i * 374761393u + j * 668265263u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return ((h ^ (h >> 16)) & 0xFFFFu) / 65535.0;
    };
    // Eases the fraction so that the slope is zero at lattice points: 0 stays 0, 0.5 stays 0.5 and
    // 0.25 becomes 0.15625.
    auto s = [](double f) { return std::clamp(f * f * (3.0 - 2.0 * f), 0.0, 1.0); };
    const double fx = std::floor(x), fy = std::floor(y);
    const std::uint32_t ix = toLattice(fx), iy = toLattice(fy);
    const double sx = s(x - fx), sy = s(y - fy);
    return (v(ix, iy) * (1 - sx) + v(ix + 1, iy) * sx) * (1 - sy) + (v(ix, iy + 1) * (1 - sx) + v(ix + 1, iy + 1) * sx) * sy;
}

std::uint32_t plainPixel(const CloudSky& sky, int px, int py, int shift) {
    const double k = sky.k;
    // Pixel centres are turned into column units with column centres at whole numbers. With k = 8,
    // pixel 60 gives 60.5 / 8 - 0.5 = 7.0625, so it takes 0.9375 of column 7 and 0.0625 of column
    // 8.
    const double fx = (px + 0.5) / k - 0.5;
    const double i = std::floor(fx), f = fx - i;
    // At the edges the end column stands in for the missing neighbour: pixel 0 gives -0.4375,
    // whose floor -1 and successor 0 both clamp to column 0. The picture does not blend across the
    // seam.
    const int c0 = std::clamp(static_cast<int>(i), 0, sky.N - 1), c1 = std::clamp(static_cast<int>(i) + 1, 0, sky.N - 1);
    const double W = sky.renderWater[c0] * (1 - f) + sky.renderWater[c1] * f;
    if (W < 0.1) return 0;
    // Density is full from 40 on, and darkening runs from 25 to 50. A column with 20 therefore has
    // density 0.5 and no darkening.
    const double density = std::min(1.0, W / 40), dark = std::clamp((W - 25) / 25, 0.0, 1.0);
    const double base = std::min(12 * k - 1, k * (sky.renderAltitude[c0] * (1 - f) + sky.renderAltitude[c1] * f));
    // Height is limited to 3.5 columns until the water passes 120, then grows with the square of t
    // up to the whole space above the base. With k = 8 and the base at row 64, b2 is 62: W = 120
    // gives 28, W = 180 gives 28 + 34 x 0.25 = 36.5 and W = 240 gives 62.
    const double tall = 3.5 * k, b2 = base - 2, t = std::clamp((W - 120) / 120, 0.0, 1.0);
    const double h = b2 < tall ? b2 : tall + (b2 - tall) * t * t;
    const double thickness = std::max(3.5 * std::min(1.0, W / 0.3), h * std::pow(density, 0.6));
    const double depth = base - py;
    // Rows count downwards, so depth is positive above the base. Both limits follow from the noise
    // at its maximum of 1: top below can reach 1.4 x thickness - depth, and bottom reaches zero at
    // 1.25 + 1.5 = 2.75 under the base. Outside them alpha would be zero anyway.
    if (1.4 * thickness - depth <= 0 || depth <= -2.75) return 0;
    // The shift moves the noise and not the columns, so the texture travels with the scroll while
    // the outline comes from the rendered water.
    const double X = static_cast<double>(px) - shift, Y = py;
    // The three weights add up to 1, which keeps f1 between 0 and 1; the limits above count on
    // that.
    const double q1 = plainNoise(X / 6, Y / 6), q2 = plainNoise(X / 3 + 31.7, Y / 3 + 17.3),
                 q3 = plainNoise(X / 1.6 + 7.1, Y / 1.6 + 53.9);
    const double f1 = 0.55 * q1 + 0.3 * q2 + 0.15 * q3;
    const double q4 = plainNoise(X / 5 + 11.3, Y / 9 + 0.5), q5 = plainNoise(X / 2.4 + 3.1, Y * 0.25 + 1.5);
    auto S = [](double z) { return z < 0 ? 0.0 : z > 1 ? 1.0 : z * z * (3 - 2 * z); };
    const double bottom = ((f1 - 0.5) * 2.5 + depth + 1.5) / 3.5;
    const double top = (((0.6 * q4 + 0.4 * q5) * 0.55 + 0.3 * f1 + 0.55) * thickness - depth) * 0.5;
    const double alpha = S(top) * S(bottom);
    // A pixel that passes has 240 x alpha above 4.8, so its alpha byte is at least 4 and the
    // packed value is never 0. This is why the tests can take 0 to mean not drawn.
    if (alpha <= 0.02) return 0;
    const double rel = thickness >= 1 ? depth / thickness : depth;
    // Shade is 1 at the base and falls to 0 at the full thickness. Below the base rel is negative,
    // and the clamp holds the shade at 1.
    const double p = std::pow(std::clamp(1 - rel, 0.0, 1.0), 1.3);
    const double X2 = 2 * X + 500, Y2 = 2 * Y + 500;
    const double m1 = plainNoise(X2 / 6, Y2 / 6), m2 = plainNoise(X2 / 3 + 31.7, Y2 / 3 + 17.3),
                 m3 = plainNoise(X2 / 1.6 + 7.1, Y2 / 1.6 + 53.9);
    // The difference of two noise samples on a diagonal lightens one flank and darkens the other,
    // by at most 0.16.
    const double e1 = plainNoise((X - 2) / 7 + 90, (Y - 2) / 7), e2 = plainNoise((X + 2) / 7 + 90, (Y + 2) / 7);
    const double L = (e1 - e2) * 0.16 + ((0.55 * m1 + 0.3 * m2 + 0.15 * m3) * 0.08 + 0.96) * (1 - 0.32 * p - 0.38 * dark);
    // Blue gets the largest factor and an offset, so darker cloud turns bluish: L = 0.5 gives 127,
    // 129 and 137. Near L = 1 the channels exceed 255 and ch() cuts them to white.
    double r = 255 * L, g = 258 * L, b = 262 * L + 6;
    if (L < 0) r = 0, g = 0, b = 6;
    if (L > 1) r = 255, g = 258, b = 268;
    auto ch = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)); };
    // Red is in the highest byte and alpha in the lowest; the conversion truncates and alpha
    // cannot exceed 240.
    return ch(r) << 24 | ch(g) << 16 | ch(b) << 8 | static_cast<std::uint32_t>(240 * alpha);
}

TEST(CloudNoise, TheRenderPassComputesThePlainPixels) {
    Band b(24, 0.0);
    for (int c = 0; c < 24; ++c) {
        // From column 3 on the water runs from 60.05 to 460.05, across the whole tall-cloud ramp.
        // Column 23 has altitude 11.9, which is row 95.2, so the limit at row 95 is reached too.
        const double w = c < 3 ? 0.0 : 0.05 + 20.0 * c;
        b.sky.columnWater[static_cast<std::size_t>(c)] = w;
        b.sky.altitudeSum[static_cast<std::size_t>(c)] = w * (5.0 + 0.3 * c);
        b.sky.speedSum[static_cast<std::size_t>(c)] = w;
    }
    for (const int shift : {0, -37, 123456}) {
        b.sky.scrollPixels = shift;
        b.finishPass();
        long drawn = 0;
        for (int py = 0; py < 96; ++py)
            for (int px = 0; px < 192; ++px) {
                const std::uint32_t p = b.sky.pixelAt(px, py);
                drawn += p != 0;
                // The reference reads renderWater and renderAltitude, which the pass fills in, so
                // it can be asked only after finishPass(). Equality is bit for bit; a regrouped
                // formula in either place may fail it.
                ASSERT_EQ(p, plainPixel(b.sky, px, py, shift)) << px << "," << py << " shift " << shift;
            }
        EXPECT_GT(drawn, 1000);
    }
    // -1e12 and 3e15 lie outside the int32 range, whereas 1e9 + 0.5 still fits and keeps its
    // fraction.
    for (double x : {-3.75, -0.5, 0.0, 0.25, 17.5, 1e9 + 0.5, -1e12, 3e15})
        for (double y : {-2.5, 0.0, 0.75, 53.9})
            EXPECT_EQ(CloudSky::valueNoise(x, y), plainNoise(x, y)) << x << "," << y;
}

TEST(CloudNoise, LatticeAndBlend) {
    EXPECT_NEAR(CloudSky::valueNoise(1.0, 0.0), 0.44467842, 5e-9);
    EXPECT_NEAR(CloudSky::valueNoise(-1.0, 0.0), 0.09956512, 5e-9);
    // Halfway between points both eased fractions are 0.5, so this is the plain mean of the four
    // corners.
    EXPECT_NEAR(CloudSky::valueNoise(0.5, 0.5), 0.30909819, 5e-9);
    // Far outside 32 bits the lattice takes the indefinite value and stays finite.
    const double far = CloudSky::valueNoise(1e12, -1e12);
    EXPECT_GE(far, 0.0);
    EXPECT_LE(far, 1.0);
}

TEST(CloudPass, ACloudyMapTakes171Ticks) {
    Band b(512, 50.0);
    // Both counts in these tests fit three cloudy columns a call: 512 / 3 rounds up to 171, and
    // 101 / 3 in the next test to 34.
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
    // Clouds and spread are emptied together, because the pass works from the spread and would
    // otherwise draw the old columns again.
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
    // An unchanged generation shows that idle ticks publish no new record.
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
            // Altitude 20 would put the base at row 160. Held at row 95, the cloud still has to
            // show in the lowest rows.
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
            // An odd shift splits a cell between two pixels: at x = 36 the halves are (72 - 11) /
            // 2 = 30 and (73 - 11) / 2 = 31. From x = 36 on the numerators stay positive, so the
            // integer division rounds down.
            EXPECT_EQ(q[0], b.sky.pixelAt((2 * x - s) / 2, y)) << x << "," << y;
            EXPECT_EQ(q[1], b.sky.pixelAt((2 * x + 1 - s) / 2, y)) << x << "," << y;
        }
    // Long without a pass the drift passes whole image widths: it wraps.
    for (const double more : {15.0, 600.3, -40.0}) {
        b.sky.scroll += more;
        b.sky.publishDrift();
        const float dr = f.drift.load(), fr = f.fraction.load();
        const long long w2 = 2 * 16 * 8;
        for (int x = 0; x < 128; x += 3) {
            const float h = static_cast<float>(2 * x);
            // Finds the column that has drifted to this place, whose speed then sets the shift.
            // The remainder is wrapped twice because C++ gives it the sign of the dividend: with
            // drift 251 at x = 0, -251 + 256 = 5, which is column 0 and pixel 2.
            const long long col = ((static_cast<long long>(std::floor(h - fr - dr)) % w2 + w2) % w2) / 16;
            const long long shift = static_cast<long long>(std::floor(dr * f.speed[static_cast<std::size_t>(col)] + fr));
            const long long at = ((2 * x - shift) % w2 + w2) % w2 / 2;
            b.sky.samplePixels(x, 50, q);
            EXPECT_EQ(q[0], b.sky.pixelAt(static_cast<int>(at), 50)) << more << " " << x;
        }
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
    // A copy by value; comparing the held buffer with itself later would prove nothing.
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

// Rendered on workers, a pass makes the same pixels, flags and pace as on one
// thread: cloudy, thin and clear stretches, two passes over one buffer.
TEST(CloudPass, WorkersRenderTheSamePixels) {
    kestle::WorkerPool pool(3);
    Band one(64), many(64);
    for (int pass = 0; pass < 2; ++pass) {
        for (int c = 0; c < 64; ++c) {
            // Where c % 7 is 0 in a cloudy stretch, as at column 7, the water is 0 in the first
            // pass and 5 in the second, so columns also change from clear to cloudy between
            // passes.
            const double w = c % 9 < 3 ? 0.0 : c % 9 == 3 ? 0.15 : 20.0 * (c % 7) + 5.0 * pass;
            for (Band* b : {&one, &many}) {
                b->sky.columnWater[static_cast<std::size_t>(c)] = w;
                b->sky.altitudeSum[static_cast<std::size_t>(c)] = (6.0 + c % 5) * w;
                b->sky.speedSum[static_cast<std::size_t>(c)] = w;
                b->sky.scrollPixels = 5 + 11 * pass;
            }
        }
        // Equal call counts show that the budget of a tick does not grow with the number of
        // threads.
        EXPECT_EQ(one.finishPass(), many.finishPass(&pool));
        ASSERT_NE(one.sky.front().buffer, nullptr);
        ASSERT_NE(many.sky.front().buffer, nullptr);
        EXPECT_EQ(one.sky.front().buffer->pixels, many.sky.front().buffer->pixels);
        EXPECT_EQ(one.sky.front().buffer->clear, many.sky.front().buffer->clear);
    }
}

}  // namespace
