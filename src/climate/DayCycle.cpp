#include "climate/DayCycle.h"

#include <atomic>
#include <cmath>

#include "WaterCA.h"

namespace climate {

// Every cosine argument is (fraction - phase) * 2pi, the subtraction first, so
// each user of a factor sees the same bits.

double dayFraction(double t) {
    double d = std::fmod(t / water::DayLength, 1.0);
    if (d < 0.0) d += 1.0;
    return d;
}

double daylight(double d) {
    if (d > 0.25 && d < 0.75) return std::sin((d - 0.25) * TwoPi);
    return 0.0;
}

double seasonFactor(double y) { return 1.0 + 0.6 * std::cos((y - 0.375) * TwoPi); }

double seasonalAirTemperature(double y) { return 7.0 + 13.0 * std::cos((y - 0.375) * TwoPi); }

double growingSeason(double y) {
    const double g = 0.35 + 0.9 * std::cos((y - 0.375) * TwoPi);
    return g < 0.0 ? 0.0 : g > 1.0 ? 1.0 : g;
}

}  // namespace climate

double WaterCA::airTemperature() const {
    using climate::TwoPi;
    const double d = climate::dayFraction(simulationTime);
    const double y = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    const double a = std::cos((y - 0.375) * TwoPi);
    const double b = std::cos((d - 0.625) * TwoPi);
    return 13.0 * a + 7.0 + 4.0 * b;
}
