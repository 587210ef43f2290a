// The cloud image: rendered a few tile columns per tick into a buffer of its
// own, published as one record per completed pass, sampled by the renderer
// without a lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "climate/CloudSky.h"
#include "climate/Rounding.h"

namespace {

using climate::floorOf;

constexpr double ClearWater = 0.1;  // a column below this in itself and both neighbours is clear
// Only cloudy columns count against this. A map of 100 cloudy columns takes 34 ticks for a pass,
// 33 of three columns and one of a single column, while a clear sky is passed over in one tick.
constexpr int Budget = 3;           // cloudy columns rendered per tick

// Shared by every sky of the process. publish adds one before use, so the first record gets 1 and
// 0 stays free for a sky that has published nothing.
std::atomic<std::uint64_t> lastGeneration{0};

// floor(v) as a lattice coordinate: double -> int32 (the hardware's indefinite
// value beyond 32 bits) -> uint32.
std::uint32_t lattice(double floored) {
    // The range is tested first because converting a double outside int32 is undefined in C++. NaN
    // fails both comparisons and takes the last line as well.
    if (floored >= -2147483648.0 && floored < 2147483648.0)
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(floored));
    return static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::min());
}

double smooth(double f) {
    // The weight has zero slope at 0 and 1, so the noise shows no crease where two lattice cells
    // meet. A fraction of 0.25 gives 0.15625 and 0.5 gives 0.5.
    const double s = f * f * (3.0 - 2.0 * f);
    return s < 0.0 ? 0.0 : s > 1.0 ? 1.0 : s;
}

// 0 below 0, 1 above 1, smooth between.
double smoothStep(double z) {
    if (z < 0.0) return 0.0;
    if (z > 1.0) return 1.0;
    return z * z * (3.0 - 2.0 * z);
}

double clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

// floor(v) for the sample's shifts; values beyond any image count as 0.
std::int64_t floorWide(float v) {
    const double f = floorOf(static_cast<double>(v));
    // The bound lies well inside int64, so the cast is defined and the samplers can still subtract
    // the result from a pixel position without overflow. NaN fails the test and gives 0.
    return f > -4e18 && f < 4e18 ? static_cast<std::int64_t>(f) : 0;
}

// ((v mod n) + n) mod n; a sample is rarely more than one image width off, so
// that case goes without a division.
[[gnu::always_inline]] inline std::int64_t wrapIndex(std::int64_t v, std::int64_t n) {
    // n must be above 0. With n = 10, v = -3 gives 7 by one addition, while v = -23 reaches the
    // last line: the remainder is -3, since C++ keeps the sign, then 7.
    if (v >= 0 && v < n) return v;
    if (v < 0 && v >= -n) return v + n;
    if (v >= n && v < 2 * n) return v - n;
    return ((v % n) + n) % n;
}

// What a pixel takes from its image column alone.
struct ColumnTerms {
    double water = 0.0;      // W, interpolated between the two nearest tile columns
    double dark = 0.0;
    double base = 0.0;       // cloud base, pixel rows
    double thickness = 0.0;  // pixel rows
};

}  // namespace

namespace {

// One coordinate of a noise lookup: the hash terms of its two lattice lines
// (i * factor, on 32 bits) and its smoothed fraction.
struct NoiseAxis {
    std::uint32_t h0 = 0, h1 = 0;
    double s = 0.0;
};

// The factors differ per axis so that lattice points (1, 2) and (2, 1) get different hashes once
// the two terms are added.
constexpr std::uint32_t HashX = 374761393u, HashY = 668265263u;

// Unsigned wrap-around keeps the lattice continuous through zero: for v = -0.5 the lower line is
// 0xFFFFFFFF and the upper one, i + 1u, is 0.
NoiseAxis axis(double v, std::uint32_t factor) {
    const double f = floorOf(v);
    const std::uint32_t i = lattice(f);
    return {i * factor, (i + 1u) * factor, smooth(v - f)};
}

// Mixes the summed hash terms and keeps 16 bits of the result, so the value lies in 0..1 with both
// ends possible.
double latticeValue(std::uint32_t h) {
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xFFFFu) / 65535.0;
}

// Blends the four corner values, first along x and then along y. The weights of each blend add up
// to 1, so the result stays in 0..1; the early exits of pixelOf rely on that bound.
double noise(const NoiseAxis& x, const NoiseAxis& y) {
    return (latticeValue(x.h0 + y.h0) * (1.0 - x.s) + latticeValue(x.h1 + y.h0) * x.s) * (1.0 - y.s) +
           (latticeValue(x.h0 + y.h1) * (1.0 - x.s) + latticeValue(x.h1 + y.h1) * x.s) * y.s;
}

// The ten lookups of a pixel, split into what its column and its row give: a
// render pass works each out once per image column or row, with the same bits.
struct PixelNoise {
    // A field of the column's set is only ever combined with the field of the same name in the
    // row's set. The initialisers in columnNoise and rowNoise are positional, so their order must
    // follow this list.
    NoiseAxis q1, q2, q3, q4, q5, m1, m2, m3, e1, e2;
};

// X is the pixel column less the scroll shift, which ties the texture to the drifting clouds and
// not to the map. The m lookups repeat the q1 to q3 pattern at doubled coordinates; e1 and e2 sit
// two pixels to either side along the diagonal, so their difference acts as a slope.
PixelNoise columnNoise(double X) {
    const double X2 = 2.0 * X + 500.0;
    return {axis(X / 6.0, HashX),        axis(X / 3.0 + 31.7, HashX),  axis(X / 1.6 + 7.1, HashX),
            axis(X / 5.0 + 11.3, HashX), axis(X / 2.4 + 3.1, HashX),   axis(X2 / 6.0, HashX),
            axis(X2 / 3.0 + 31.7, HashX), axis(X2 / 1.6 + 7.1, HashX), axis((X - 2.0) / 7.0 + 90.0, HashX),
            axis((X + 2.0) / 7.0 + 90.0, HashX)};
}

// Depends on the pixel row alone, with no shift, which is why renderStep can keep the results from
// one pass to the next.
PixelNoise rowNoise(double Y) {
    const double Y2 = 2.0 * Y + 500.0;
    return {axis(Y / 6.0, HashY),        axis(Y / 3.0 + 17.3, HashY),  axis(Y / 1.6 + 53.9, HashY),
            axis(Y / 9.0 + 0.5, HashY),  axis(Y * 0.25 + 1.5, HashY),  axis(Y2 / 6.0, HashY),
            axis(Y2 / 3.0 + 17.3, HashY), axis(Y2 / 1.6 + 53.9, HashY), axis((Y - 2.0) / 7.0, HashY),
            axis((Y + 2.0) / 7.0, HashY)};
}

}  // namespace

double CloudSky::valueNoise(double x, double y) { return noise(axis(x, HashX), axis(y, HashY)); }

namespace {

// Needs N and k of at least 1, and reads only the snapshot taken at the start of a pass, so the
// columns of one image agree even though they are rendered over several ticks.
ColumnTerms columnTerms(const CloudSky& sky, std::int32_t px) {
    ColumnTerms t;
    const double k = static_cast<double>(sky.k);
    // Measured from the centre of a tile column, so whole numbers fall on column centres. With k =
    // 8, pixel 0 gives -0.4375: both neighbours clamp to column 0 and the pixel takes that
    // column's value unmixed. The interpolation does not wrap around the map's ends.
    const double fx = (static_cast<double>(px) + 0.5) / k - 0.5;
    const double i = std::floor(fx);
    const double f = fx - i;
    const double last = static_cast<double>(sky.N - 1);
    const std::size_t c0 = static_cast<std::size_t>(std::clamp(i, 0.0, last));
    const std::size_t c1 = static_cast<std::size_t>(std::clamp(i + 1.0, 0.0, last));
    t.water = sky.renderWater[c0] * (1.0 - f) + sky.renderWater[c1] * f;
    // The remaining terms stay 0 here; pixelOf makes the same test before it reads them.
    if (t.water < ClearWater) return t;
    const double density = std::min(1.0, t.water / 40.0);
    t.dark = clamp01((t.water - 25.0) / 25.0);
    // Altitude counts tile rows downwards from the top, so the base is a row number too. It is
    // held to the last image row, 95 when k = 8.
    t.base = std::min(static_cast<double>(CloudSky::ImageRows) * k - 1.0,
                      k * (sky.renderAltitude[c0] * (1.0 - f) + sky.renderAltitude[c1] * f));
    // Up to 120 units of water a cloud is at most 3.5 tile rows tall; from there to 240 it grows
    // towards two pixels below the image top. With k = 8, altitude 8 and 180 units, the base is
    // 64, b2 is 62 and tall is 28, so the height is 28 + 34 * 0.25 = 36.5 pixels.
    const double tall = 3.5 * k;
    const double b2 = t.base - 2.0;
    const double grow = clamp01((t.water - 120.0) / 120.0);
    const double h = b2 < tall ? b2 : tall + (b2 - tall) * grow * grow;
    // The first operand keeps thin clouds visible, at 3.5 pixels from 0.3 units of water upwards.
    // It also keeps the thickness positive when the base is so near the top that h is negative.
    t.thickness = std::max(3.5 * std::min(1.0, t.water / 0.3), h * std::pow(density, 0.6));
    return t;
}

std::uint32_t pixelOf(const ColumnTerms& t, const PixelNoise& cn, const PixelNoise& rn, std::int32_t py) {
    if (t.water < ClearWater) return 0;
    // Height above the cloud base in pixels, negative below it, because rows count downwards.
    const double depth = t.base - static_cast<double>(py);
    // These two exits skip the noise without changing the picture. With all noise at 1, top is
    // (1.4 * thickness - depth) / 2 and bottom is (depth + 2.75) / 3.5, so beyond these limits one
    // of them cannot be positive and alpha would be 0. Changing a weight below means changing the
    // matching limit here.
    if (1.4 * t.thickness - depth <= 0.0) return 0;
    if (depth <= -2.75) return 0;

    const double q1 = noise(cn.q1, rn.q1);
    const double q2 = noise(cn.q2, rn.q2);
    const double q3 = noise(cn.q3, rn.q3);
    const double f1 = 0.55 * q1 + 0.3 * q2 + 0.15 * q3;
    const double q4 = noise(cn.q4, rn.q4);
    const double q5 = noise(cn.q5, rn.q5);

    // The lower edge fades in over 3.5 pixels and the upper one over 2. The noise moves both edges
    // up and down, which gives the cloud its ragged outline.
    const double bottom = ((f1 - 0.5) * 2.5 + depth + 1.5) / 3.5;
    const double top = (((0.6 * q4 + 0.4 * q5) * 0.55 + 0.3 * f1 + 0.55) * t.thickness - depth) * 0.5;
    const double alpha = smoothStep(top) * smoothStep(bottom);
    // Faint pixels become the word 0 exactly. What passes has an alpha byte of at least 4, so a
    // non-zero word means cloud, and both the clear flags and the samplers' return values build on
    // that.
    if (alpha <= 0.02) return 0;

    const double rel = t.thickness >= 1.0 ? depth / t.thickness : depth;
    // Shading weight: 1 at the base and below it, falling to 0 at the height of one thickness.
    const double p = std::pow(clamp01(1.0 - rel), 1.3);

    const double m1 = noise(cn.m1, rn.m1);
    const double m2 = noise(cn.m2, rn.m2);
    const double m3 = noise(cn.m3, rn.m3);
    const double e1 = noise(cn.e1, rn.e1);
    const double e2 = noise(cn.e2, rn.e2);
    // Brightness. The mottling varies between 0.96 and 1.04, the shading towards the base takes
    // off up to 0.32 and heavy water up to 0.38, and the slope between e1 and e2 adds or removes
    // at most 0.16.
    const double L =
        (e1 - e2) * 0.16 + ((0.55 * m1 + 0.3 * m2 + 0.15 * m3) * 0.08 + 0.96) * (1.0 - 0.32 * p - 0.38 * t.dark);

    double r, g, b;
    // The outer cases equal the linear formula at L = 0 and L = 1, so there is no jump in colour.
    // Green and blue may exceed 255 here and are cut by channel, which must clamp before the cast
    // because a negative double has no defined unsigned value.
    if (L < 0.0) {
        r = 0.0, g = 0.0, b = 6.0;
    } else if (L > 1.0) {
        r = 255.0, g = 258.0, b = 268.0;
    } else {
        r = 255.0 * L, g = 258.0 * L, b = 262.0 * L + 6.0;
    }
    auto channel = [](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, 255.0)); };
    const std::uint32_t a = static_cast<std::uint32_t>(240.0 * alpha);
    return channel(r) << 24 | channel(g) << 16 | channel(b) << 8 | a;
}

}  // namespace

// Computes a single pixel through the same functions as the render pass. It matches the rendered
// image when shift equals renderShift and the snapshot is still the one that image was made from.
std::uint32_t CloudSky::cloudPixel(std::int32_t px, std::int32_t py, std::int32_t shift) const {
    const PixelNoise cn = columnNoise(static_cast<double>(px) - static_cast<double>(shift));
    return pixelOf(columnTerms(*this, px), cn, rowNoise(static_cast<double>(py)), py);
}

// Advances the pass by one tick: takes a snapshot if no pass is under way, walks on from
// renderCursor, renders the columns picked and ends the pass when the cursor reaches N. It expects
// the column sums to be up to date, so step calls it after spreadClouds.
void CloudSky::renderStep(kestle::WorkerPool* workers) {
    if (N <= 0 || k <= 0) return;
    if (!rendering) {
        // With no clouds and a last snapshot that was clear, the published image is already right.
        // If the last snapshot still held water, one more pass runs to wipe it from the image.
        if (clouds.empty() && allClear) return;
        for (std::size_t c = 0; c < static_cast<std::size_t>(N); ++c) {
            const double w = columnWater[c];
            renderWater[c] = w;
            // The sums are weighted by water, so dividing by the water gives the mean. Nearly
            // empty columns get fixed values instead of a division by almost nothing.
            renderAltitude[c] = w > 1e-9 ? altitudeSum[c] / w : EmptyAltitude;
            renderSpeed[c] = w > 1e-9 ? static_cast<float>(speedSum[c] / w) : 1.0f;
        }
        renderCursor = 0;
        rendering = true;
        // Frozen with the snapshot: the wind goes on during the pass, and columns rendered at
        // different shifts would not join up.
        renderShift = scrollPixels;
        renderScroll = scroll;
        // A buffer may still be here from a pass that clear cut short; clear has emptied it, so it
        // is used again.
        if (!back) back = takeBuffer();
    }

    const std::size_t rowPixels = static_cast<std::size_t>(N) * static_cast<std::size_t>(k);
    const int rows = ImageRows * k;
    thread_local std::vector<PixelNoise> rowTerms;
    // The size is a sufficient key because the row terms depend on the row number alone. Skies
    // with the same k can share them on one thread.
    if (rowTerms.size() != static_cast<std::size_t>(rows)) {
        rowTerms.resize(static_cast<std::size_t>(rows));
        for (int py = 0; py < rows; ++py) rowTerms[static_cast<std::size_t>(py)] = rowNoise(static_cast<double>(py));
    }
    const int last = N - 1;
    // The cloudy columns of this tick are picked first and rendered after, in
    // bands of rows: every pixel is a function of the snapshot alone.
    int cloudy[Budget];
    int picked = 0;
    while (renderCursor < N) {
        const int c = renderCursor++;
        // Pixels near a column's edge are interpolated with the neighbour, so a dry column beside
        // a wet one can still show cloud and has to be rendered.
        const bool clear = renderWater[static_cast<std::size_t>(std::max(c - 1, 0))] < ClearWater &&
                           renderWater[static_cast<std::size_t>(c)] < ClearWater &&
                           renderWater[static_cast<std::size_t>(std::min(c + 1, last))] < ClearWater;
        std::uint32_t* column = back->pixels.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(c);
        if (clear) {
            // A recycled buffer still holds an older image. Its flag tells that this column is
            // transparent already; otherwise the old pixels must be wiped.
            if (back->clear[static_cast<std::size_t>(c)]) continue;
            for (int py = 0; py < rows; ++py) std::fill_n(column + static_cast<std::size_t>(py) * rowPixels, k, 0u);
            back->clear[static_cast<std::size_t>(c)] = 1;
            continue;
        }
        cloudy[picked++] = c;
        if (picked == Budget) break;
    }
    // What each pixel column takes from its column, then bands of rows as parts:
    // a band writes whole row pieces, so no two parts share a line of the image.
    const std::size_t columns = static_cast<std::size_t>(picked) * static_cast<std::size_t>(k);
    thread_local std::vector<ColumnTerms> columnTerm;
    thread_local std::vector<PixelNoise> columnNoiseOf;
    columnTerm.resize(columns);
    columnNoiseOf.resize(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        const std::size_t kk = static_cast<std::size_t>(k);
        // With k = 8, entry 10 is pixel 2 of the second picked column.
        const std::int32_t x = k * cloudy[i / kk] + static_cast<std::int32_t>(i % kk);
        columnTerm[i] = columnTerms(*this, x);
        columnNoiseOf[i] = columnNoise(static_cast<double>(x) - static_cast<double>(renderShift));
    }
    constexpr int BandRows = 4;
    const std::size_t parts = static_cast<std::size_t>((rows + BandRows - 1) / BandRows);
    thread_local std::vector<std::uint32_t> anyPixel;
    // One word per band and picked column. Each band writes only its own words, so the parts need
    // no atomics.
    anyPixel.assign(parts * Budget, 0u);
    std::uint32_t* const any = anyPixel.data();
    // The band function must go through these plain pointers. A lambda does not capture
    // thread_local variables, so naming the vectors inside it would reach the worker thread's own
    // copies instead of the ones filled here.
    const PixelNoise* const terms = rowTerms.data();
    const ColumnTerms* const ct = columnTerm.data();
    const PixelNoise* const cn = columnNoiseOf.data();
    auto renderBand = [&](std::size_t part) {
        const int yEnd = std::min(rows, BandRows * static_cast<int>(part + 1));
        for (int py = BandRows * static_cast<int>(part); py < yEnd; ++py) {
            std::uint32_t* row = back->pixels.data() + static_cast<std::size_t>(py) * rowPixels;
            for (int j = 0; j < picked; ++j) {
                std::uint32_t* out = row + static_cast<std::size_t>(k) * static_cast<std::size_t>(cloudy[j]);
                std::uint32_t seen = 0;
                for (int px = 0; px < k; ++px) {
                    const std::size_t i = static_cast<std::size_t>(j * k + px);
                    const std::uint32_t v = pixelOf(ct[i], cn[i], terms[static_cast<std::size_t>(py)], py);
                    out[px] = v;
                    seen |= v;
                }
                any[part * Budget + static_cast<std::size_t>(j)] |= seen;
            }
        }
    };
    // Every part has to be finished before the code goes on, as the flags are gathered from all
    // bands next and endPass may hand the buffer to readers.
    if (workers && workers->workers() > 0 && picked > 0) {
        workers->run(parts, renderBand);
    } else if (picked > 0) {
        for (std::size_t p = 0; p < parts; ++p) renderBand(p);
    }
    for (int j = 0; j < picked; ++j) {
        std::uint32_t seen = 0;
        for (std::size_t p = 0; p < parts; ++p) seen |= any[p * Budget + static_cast<std::size_t>(j)];
        // A column picked as cloudy can still come out fully transparent, and then counts as clear
        // for the samplers and for the buffer's next use.
        back->clear[static_cast<std::size_t>(cloudy[j])] = seen == 0 ? 1 : 0;
    }
    if (renderCursor >= N) endPass();
}

// Turns the finished pass into a record. share takes back away, so the next pass has to fetch
// another buffer and cannot write into pixels that readers hold.
void CloudSky::endPass() {
    auto record = std::make_shared<CloudImage>();
    record->columns = N;
    record->k = k;
    record->buffer = share(std::move(back));
    record->speed = renderSpeed;
    record->shift = renderShift;
    record->scroll = renderScroll;
    publish(std::move(record));
    rendering = false;
    allClear = std::none_of(renderWater.begin(), renderWater.end(), [](double w) { return w >= ClearWater; });
}

// Needs a front image, which the constructor provides. With k = 8 and half a column scrolled since
// the pass began, drift is 8 half-pixels; a pass begun at scroll 1.3, that is 10.4 pixels with
// shift 10, has a fraction of 0.8.
void CloudSky::publishDrift() {
    CloudImage& f = *frontImage;
    const double kk = static_cast<double>(k);
    f.drift.store(static_cast<float>(2.0 * kk * (scroll - f.scroll)), std::memory_order_relaxed);
    f.fraction.store(static_cast<float>(2.0 * (kk * f.scroll - static_cast<double>(f.shift))),
                     std::memory_order_relaxed);
}

void CloudSky::publishTransparent() {
    auto record = std::make_shared<CloudImage>();
    record->columns = N;
    record->k = k;
    record->speed.assign(static_cast<std::size_t>(N), 1.0f);
    record->shift = scrollPixels;
    record->scroll = scroll;
    publish(std::move(record));
}

void CloudSky::publish(std::shared_ptr<CloudImage> record) {
    record->generation = lastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::uint64_t generation = record->generation;
    frontImage = record;
    // Set before the record becomes visible, so that no reader meets a new image with its drift
    // still at 0.
    publishDrift();
    const std::int32_t rows = record->columns > 0 ? ImageRows * record->k : 0;
    {
        std::lock_guard<std::mutex> lock(publishedMutex);
        published = std::move(record);
    }
    // Stored after the record is in place. A reader that sees the new number with its acquire load
    // therefore finds this record or a later one under the lock.
    publishedGeneration.store(generation, std::memory_order_release);
    bandRows.store(rows, std::memory_order_relaxed);
}

std::unique_ptr<CloudBuffer> CloudSky::takeBuffer() {
    const std::size_t columns = static_cast<std::size_t>(N);
    const std::size_t pixels = columns * static_cast<std::size_t>(k) * static_cast<std::size_t>(ImageRows * k);
    std::unique_ptr<CloudBuffer> b;
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        while (!pool->spare.empty() && !b) {
            std::unique_ptr<CloudBuffer> spare = std::move(pool->spare.back());
            pool->spare.pop_back();
            // Pixel count and column count together fix both N and k. Spares of another size are
            // dropped on the way.
            if (spare->pixels.size() == pixels && spare->clear.size() == columns) b = std::move(spare);
        }
    }
    if (b) return b;  // its flags still tell which of its columns are transparent
    b = std::make_unique<CloudBuffer>();
    b->pixels.assign(pixels, 0u);
    b->clear.assign(columns, 1);
    return b;
}

std::shared_ptr<const CloudBuffer> CloudSky::share(std::unique_ptr<CloudBuffer> buffer) {
    // A weak reference, because readers may hold an image longer than the sky exists. The buffer
    // is then simply freed.
    std::weak_ptr<BufferPool> home = pool;
    return std::shared_ptr<const CloudBuffer>(buffer.release(), [home](const CloudBuffer* p) {
        // No reader holds it any more: it may be written again.
        std::unique_ptr<CloudBuffer> owned(const_cast<CloudBuffer*>(p));
        if (const std::shared_ptr<BufferPool> pool = home.lock()) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            // The deleter runs on whichever thread lets go last, hence the lock. Beyond two
            // spares, the buffer is freed when owned goes out of scope.
            if (pool->spare.size() < 2) pool->spare.push_back(std::move(owned));
        }
    });
}

const CloudImage& CloudSky::latest() const {
    // Generations are unique over all skies, so one cache serves any of them.
    thread_local std::shared_ptr<CloudImage> cached;
    // The lock is taken only when the number differs from the cached one. The returned reference
    // holds until the same thread calls this again, and the cached record keeps its buffer out of
    // the pool until then.
    const std::uint64_t generation = publishedGeneration.load(std::memory_order_acquire);
    if (!cached || cached->generation != generation) {
        std::lock_guard<std::mutex> lock(publishedMutex);
        cached = published;
    }
    return *cached;
}

bool CloudSky::sampleBand(std::int32_t x, std::int32_t y, std::uint32_t out[4]) const {
    const CloudImage& image = latest();
    const std::int64_t n = image.columns, kk = image.k;
    if (!image.buffer || n <= 0 || kk <= 0 || y < 0 || y >= ImageRows * kk || x < 0 || x >= n * kk) {
        std::fill_n(out, 4, 0u);
        return false;
    }
    const float drift = image.drift.load(std::memory_order_relaxed);
    const float fraction = image.fraction.load(std::memory_order_relaxed);
    const std::int64_t h = 2 * static_cast<std::int64_t>(x);
    const float hf = static_cast<float>(h);
    const std::int64_t w2 = 2 * n * kk;
    // 2k image pixels per tile column in half-pixels: a shift when k is a power of two.
    const std::uint64_t across = static_cast<std::uint64_t>(wrapIndex(floorWide(hf - fraction - drift), w2));
    const std::int64_t col = static_cast<std::int64_t>(
        (kk & (kk - 1)) == 0 ? across >> (__builtin_ctzll(static_cast<std::uint64_t>(kk)) + 1)
                             : across / static_cast<std::uint64_t>(2 * kk));
    const std::uint8_t* clear = image.buffer->clear.data();
    // The neighbours are tested too, wrapping at the ends, since the column's own speed can move
    // the lookup off the column found above.
    if (clear[col] && clear[col + 1 == n ? 0 : col + 1] && clear[col == 0 ? n - 1 : col - 1]) {
        std::fill_n(out, 4, 0u);
        return false;
    }
    // The column's clouds move at their own share of the wind. With drift 8, speed 1.25 and
    // fraction 0.8, s is 10 and cell 100 reads pixel 95 for both halves; at s = 11 the left half
    // reads 94 and the right half 95, a step of half a pixel.
    const std::int64_t s = floorWide(drift * image.speed[static_cast<std::size_t>(col)] + fraction);
    const std::uint32_t* row = image.buffer->pixels.data() + static_cast<std::size_t>(y * n * kk);
    const std::uint32_t a = row[static_cast<std::uint64_t>(wrapIndex(h - s, w2)) >> 1];
    const std::uint32_t b = row[static_cast<std::uint64_t>(wrapIndex(h + 1 - s, w2)) >> 1];
    out[0] = a;
    out[1] = b;
    out[2] = a;
    out[3] = b;
    return a != 0 || b != 0;
}

bool CloudSky::sampleRow(std::int32_t y, std::int32_t x0, std::int32_t n, std::uint32_t* top,
                         std::uint32_t* bottom) const {
    if (n <= 0 || y < 0 || y >= bandRows.load(std::memory_order_relaxed)) return false;
    // sampleBand cell by cell, with what the cells of a row share read once.
    const CloudImage& image = latest();
    const std::int64_t columns = image.columns, kk = image.k;
    // The row is tested again against the record itself, because bandRows is stored apart from it
    // and may belong to another image.
    if (!image.buffer || columns <= 0 || kk <= 0 || y >= ImageRows * kk) return false;
    const float drift = image.drift.load(std::memory_order_relaxed);
    const float fraction = image.fraction.load(std::memory_order_relaxed);
    const std::int64_t w2 = 2 * columns * kk;
    const bool powerOfTwo = (kk & (kk - 1)) == 0;
    const int shift = __builtin_ctzll(static_cast<std::uint64_t>(kk)) + 1;
    const std::uint8_t* clear = image.buffer->clear.data();
    const float* speed = image.speed.data();
    const std::uint32_t* row = image.buffer->pixels.data() + static_cast<std::size_t>(y * columns * kk);
    bool any = false;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int64_t x = static_cast<std::int64_t>(x0) + i;
        std::uint32_t a = 0, b = 0;
        // Cells outside the map still get their zeros written, so x0 may be negative.
        if (x >= 0 && x < columns * kk) {
            const std::int64_t h = 2 * x;
            const float hf = static_cast<float>(h);
            const std::uint64_t across = static_cast<std::uint64_t>(wrapIndex(floorWide(hf - fraction - drift), w2));
            const std::int64_t col = static_cast<std::int64_t>(powerOfTwo ? across >> shift
                                                                          : across / static_cast<std::uint64_t>(2 * kk));
            if (!(clear[col] && clear[col + 1 == columns ? 0 : col + 1] && clear[col == 0 ? columns - 1 : col - 1])) {
                const std::int64_t s = floorWide(drift * speed[col] + fraction);
                a = row[static_cast<std::uint64_t>(wrapIndex(h - s, w2)) >> 1];
                b = row[static_cast<std::uint64_t>(wrapIndex(h + 1 - s, w2)) >> 1];
            }
        }
        any = any || a != 0 || b != 0;
        top[2 * i] = bottom[2 * i] = a;
        top[2 * i + 1] = bottom[2 * i + 1] = b;
    }
    return any;
}

std::uint32_t CloudSky::pixelAt(std::int32_t x, std::int32_t y) const {
    const CloudImage& image = latest();
    const std::int64_t n = image.columns, kk = image.k;
    if (!image.buffer || n <= 0 || x < 0 || y < 0 || x >= n * kk || y >= ImageRows * kk) return 0;
    return image.buffer->pixels[static_cast<std::size_t>(y * n * kk + x)];
}
