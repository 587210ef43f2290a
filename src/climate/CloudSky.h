// The sky band above the map: one slot per tile column, the clouds drifting in
// it, their spread over the columns, the cloud image and the weather random state.
//
// Files: CloudSky.cpp (state, section, drift, merging, spread, vapour),
// CloudImage.cpp (render pass, noise, pixels, publication, sampling),
// Weather.cpp (rain release).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "StateStream.h"
#include "kestle/WorkerPool.h"
#include "climate/WaterDrop.h"

// One cloud; the order of the list decides ties and merging.
struct Cloud {
    double x = 0.0;      // tile columns, 0 <= x < N, wraps
    double water = 0.0;  // units of water
    double speed = 1.0;  // share of the wind, 0.8 to 1.2 at birth
    double charge = 0.0;  // rain charge, 0 to 6.5
    std::uint8_t fed = 0;  // vapour joined since the last rain
    double altitude = 8.0;  // tile rows of the base below the map's top
    double target = 8.0;    // altitude the cloud moves towards
};

// The pixels of one rendered image and which of its tile columns are all transparent.
struct CloudBuffer {
    std::vector<std::uint32_t> pixels;  // (N * k) x (12 * k), row-major, R<<24|G<<16|B<<8|A
    std::vector<std::uint8_t> clear;    // one flag per tile column
};

// One published cloud image: what a completed render pass made, with the shift
// and speeds it was made for. Only drift and fraction change after publication;
// a reader that holds the record reads a consistent set.
struct CloudImage {
    std::int32_t columns = 0;  // N
    std::int32_t k = 0;        // pixels per tile column and row
    std::shared_ptr<const CloudBuffer> buffer;  // null: all transparent
    std::vector<float> speed;  // mean cloud speed per column, 1.0 where empty
    std::int32_t shift = 0;    // pixels, at the start of the pass
    double scroll = 0.0;       // columns, at the start of the pass
    std::atomic<float> drift{0.0f};     // half-pixels since the pass began
    std::atomic<float> fraction{0.0f};  // half-pixels of the scroll below a whole pixel
    std::uint64_t generation = 0;       // unique over all skies of the process
};

class CloudSky {
public:
    static constexpr std::uint32_t RandomSeed = 0x92D68CA2u;
    static constexpr double EmptyAltitude = 10.5;
    static constexpr std::int32_t ImageRows = 12;  // tile rows of the image band
    static constexpr double TwoPi = 6.283185307179586;

    CloudSky();
    CloudSky(const CloudSky&) = delete;
    CloudSky& operator=(const CloudSky&) = delete;

    std::int32_t N = 0;  // tile columns
    std::vector<Cloud> clouds;
    std::vector<double> columnWater;     // spread of the clouds, rebuilt every tick
    std::vector<double> renderWater;     // columnWater when the render pass began
    std::vector<double> altitudeSum;     // spread weight x altitude
    std::vector<double> renderAltitude;  // mean altitude at the snapshot, 10.5 when empty
    std::vector<double> speedSum;        // spread weight x cloud speed
    std::vector<float> renderSpeed;      // mean cloud speed at the snapshot, 1.0 when empty
    std::int32_t renderShift = 0;  // pixels, at the start of the pass being rendered
    double renderScroll = 0.0;     // columns, at the same moment
    std::int32_t renderCursor = 0;
    bool rendering = false;
    bool allClear = true;
    std::int32_t k = 8;  // image pixels per tile column and tile row
    std::int64_t skyTick = 0;  // ticks since the sky was cleared or loaded
    double scroll = 0.0;       // accumulated wind, columns
    std::int32_t scrollPixels = 0;  // floor(k * scroll)
    std::uint32_t rng = RandomSeed;  // weather random state; survives clear and reset

    // A sky of columns tile columns and pixelsPerColumn image pixels each.
    void reset(std::int32_t columns, std::int32_t pixelsPerColumn);
    // An empty sky of the same size; the random state stays.
    void clear();
    // No columns and no storage (the automaton without grids).
    void release();

    void save(StateWriter& out) const;
    // Leaves the sky untouched when the section is refused.
    bool load(StateReader& in, std::int32_t version);

    // Every cloud's water, then the vapour still pending per column.
    double cloudWater(const std::vector<double>& pendingVapour) const;

    // One weather draw: uniform in [0, 1).
    double uniform() {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return static_cast<double>(rng & 0xFFFFFFu) * 5.960464477539063e-08;
    }

    // floor(v) as pixels; values beyond 32 bits give the hardware's indefinite value.
    static std::int32_t floorPixels(double v);

    // --- the sky tick ---
    // Wind in tile columns per tick at a sky tick; always towards increasing x.
    static double wind(std::int64_t tick);
    double wind() const { return wind(skyTick); }
    // One tick: drift, altitude, merging, spread, render pass, publication;
    // the pixels of the pass are rendered on workers when given.
    void step(kestle::WorkerPool* workers = nullptr);
    // Vapour at a tile column joins the nearest cloud within 16 columns or makes one.
    void addVapour(std::int32_t column, double amount);
    // Signed distance from a to b over the wrapping band, in -N/2..N/2.
    double distance(double a, double b) const;
    static double width(double water) { return std::min(8.0, 1.5 + 0.004 * water); }
    void mergeClouds();
    void spreadClouds();

    // --- rain (Weather.cpp) ---
    // Releases the clouds' rain or snow at air temperature airT into drops.
    void releaseRain(double airT, std::vector<WaterDrop>& drops);
    // Removes the clouds whose water is 1e-9 or less, handing each one's water to give.
    template <class Give>
    void removeSpentClouds(Give&& give) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < clouds.size(); ++i) {
            if (clouds[i].water <= 1e-9) {
                give(clouds[i].water);
                continue;
            }
            if (kept != i) clouds[kept] = clouds[i];
            ++kept;
        }
        clouds.resize(kept);
    }

    // --- cloud image (CloudImage.cpp) ---
    void renderStep(kestle::WorkerPool* workers = nullptr);
    static double valueNoise(double x, double y);
    // The colour of image pixel (px, py) for the current snapshot.
    std::uint32_t cloudPixel(std::int32_t px, std::int32_t py, std::int32_t shift) const;
    // The four screen pixels of cell (x, y) from the published image; no lock.
    // Most cells of a view lie below the band: they are answered here.
    bool samplePixels(std::int32_t x, std::int32_t y, std::uint32_t out[4]) const {
        if (x < 0 || y < 0 || y >= bandRows.load(std::memory_order_relaxed)) {
            out[0] = out[1] = out[2] = out[3] = 0;
            return false;
        }
        return sampleBand(x, y, out);
    }
    // samplePixels for the cells x0 .. x0 + n - 1 of row y: cell i's words at
    // top[2i], top[2i + 1] and the same at bottom[2i], bottom[2i + 1]. Returns
    // whether any cell has a cloud; when none has, nothing need be written.
    bool sampleRow(std::int32_t y, std::int32_t x0, std::int32_t n, std::uint32_t* top, std::uint32_t* bottom) const;
    // Pixel (x, y) of the published image, unshifted; no lock.
    std::uint32_t pixelAt(std::int32_t x, std::int32_t y) const;
    // The published record (the writer's view; readers go through samplePixels).
    const CloudImage& front() const { return *frontImage; }
    // Drift and fraction of the current image into its record.
    void publishDrift();

private:
    // Spare buffers, returned by the last holder of a published image.
    struct BufferPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<CloudBuffer>> spare;
    };

    // Replaces the published image by a transparent one for the current scroll.
    void publishTransparent();
    // Publishes record as the front image.
    void publish(std::shared_ptr<CloudImage> record);
    // A buffer for the next pass: a spare of this size, else a fresh transparent one.
    std::unique_ptr<CloudBuffer> takeBuffer();
    // Hands a rendered buffer to readers; it returns to the pool when the last one lets go.
    std::shared_ptr<const CloudBuffer> share(std::unique_ptr<CloudBuffer> buffer);
    void endPass();
    // A reader's record: the published one, cached per thread until a new one appears.
    const CloudImage& latest() const;
    bool sampleBand(std::int32_t x, std::int32_t y, std::uint32_t out[4]) const;

    std::unique_ptr<CloudBuffer> back;  // the buffer of the pass under way
    std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();
    std::shared_ptr<CloudImage> frontImage;  // the writer's reference to the published record
    // Under publishedMutex: a reader takes it only when the generation moved.
    // (std::atomic<std::shared_ptr> of our library lets go of its inner lock
    // with relaxed order after a load, which is a race with the next store.)
    mutable std::mutex publishedMutex;
    std::shared_ptr<CloudImage> published;
    std::atomic<std::uint64_t> publishedGeneration{0};
    std::atomic<std::int32_t> bandRows{0};  // image rows of the published record
};
