// The sky band above the map: one slot per tile column, the clouds drifting in
// it, their spread over the columns, the cloud image and the weather random state.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "StateStream.h"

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

struct CloudSky {
    static constexpr std::uint32_t RandomSeed = 0x92D68CA2u;
    static constexpr double EmptyAltitude = 10.5;
    static constexpr std::int32_t ImageRows = 12;  // tile rows of the image band

    std::int32_t N = 0;  // tile columns
    std::vector<Cloud> clouds;
    std::vector<double> columnWater;     // spread of the clouds, rebuilt every tick
    std::vector<double> renderWater;     // columnWater when the render pass began
    std::vector<double> altitudeSum;     // spread weight x altitude
    std::vector<double> renderAltitude;  // mean altitude at the snapshot, 10.5 when empty
    std::vector<std::uint32_t> frontImage;  // (N * k) x (12 * k) pixels, row-major
    std::vector<std::uint32_t> backImage;
    std::vector<std::uint8_t> frontClear;  // 1 where the image column is transparent
    std::vector<std::uint8_t> backClear;
    std::int32_t renderShift = 0;  // pixels, at the start of the pass being rendered
    std::int32_t frontShift = 0;   // pixels, of the front image
    double renderScroll = 0.0;     // columns, at the same two moments
    double frontScroll = 0.0;
    std::vector<double> speedSum;   // spread weight x cloud speed
    std::vector<float> renderSpeed;  // mean cloud speed, 1.0 when empty
    std::vector<float> frontSpeed;
    std::atomic<float> drift{0.0f};     // published image drift, half-pixels
    std::atomic<float> fraction{0.0f};  // published fractional shift, half-pixels
    std::int32_t renderCursor = 0;
    bool rendering = false;
    bool allClear = true;
    std::int32_t k = 8;  // image pixels per tile column and tile row
    std::int32_t skyTick = 0;  // ticks since the sky was cleared or loaded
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
};
