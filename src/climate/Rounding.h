// floor and ceil without a library call (the target has no rounding
// instruction); the same values as std::floor and std::ceil.
#pragma once

#include <cmath>
#include <cstdint>

namespace climate {

inline double floorOf(double v) {
    // From 2^52 on every double is an integer; NaN goes to the library.
    if (v > -4503599627370496.0 && v < 4503599627370496.0) {
        const double t = static_cast<double>(static_cast<std::int64_t>(v));
        return t > v ? t - 1.0 : t;
    }
    return std::floor(v);
}

inline double ceilOf(double v) {
    if (v > -4503599627370496.0 && v < 4503599627370496.0) {
        const double t = static_cast<double>(static_cast<std::int64_t>(v));
        return t < v ? t + 1.0 : t;
    }
    return std::ceil(v);
}

}  // namespace climate
