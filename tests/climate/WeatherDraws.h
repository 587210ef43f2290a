// Weather generator states chosen so that the next draw lands where a test
// needs it: just below or just above a probability threshold.
#pragma once

#include <cmath>
#include <cstdint>

#include "climate/CloudSky.h"

namespace draws {

// The generator after k draws from state x.
inline std::uint32_t advanced(std::uint32_t x, int k) {
    for (int i = 0; i < k; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    }
    return x;
}

inline std::uint32_t undoLeft(std::uint32_t y, int s) {
    std::uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x << s);
    return x;
}

inline std::uint32_t undoRight(std::uint32_t y, int s) {
    std::uint32_t x = y;
    for (int i = 0; i < 32 / s + 1; ++i) x = y ^ (x >> s);
    return x;
}

// The state whose next draw is k / 2^24 (k below 2^24).
inline std::uint32_t drawing(std::uint32_t k) {
    const std::uint32_t next = 0x5A000000u | k;  // any high byte: the draw reads the low 24 bits
    return undoLeft(undoRight(undoLeft(next, 5), 17), 13);
}

// The next draw is the largest value below p, or the smallest above it.
inline std::uint32_t below(double p) { return drawing(static_cast<std::uint32_t>(std::ceil(p * 16777216.0) - 1.0)); }
inline std::uint32_t above(double p) { return drawing(static_cast<std::uint32_t>(std::floor(p * 16777216.0) + 1.0)); }

// The next draw from state s.
inline double next(std::uint32_t s) {
    CloudSky sky;
    sky.rng = s;
    return sky.uniform();
}

}  // namespace draws
