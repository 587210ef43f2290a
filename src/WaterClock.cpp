#include <atomic>
#include <cmath>

#include "WaterCA.h"

bool WaterCA::yearFraction(double* out) {
    *out = timeOfYear.load(std::memory_order_acquire) / water::YearLength;
    return true;
}

bool WaterCA::yearNumber(std::int32_t* out) {
    *out = publishedYear.load(std::memory_order_acquire);
    return true;
}

bool WaterCA::simTime(double* out) {
    *out = publishedTime.load(std::memory_order_acquire);
    return true;
}

bool WaterCA::timeLapse(double* out) {
    *out = timeLapseFactor.load(std::memory_order_acquire);
    return true;
}

void WaterCA::setTimeLapse(double factor) {
    // A NaN would be kept for good (and saved): ignore it. Infinities clamp.
    if (std::isnan(factor)) return;
    const double v = factor < 1.0 ? 1.0 : factor > 1000.0 ? 1000.0 : factor;
    timeLapseFactor.store(v, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void WaterCA::setSeason(double fraction) {
    // A fraction that is no finite number has no place in the year.
    if (!std::isfinite(fraction)) return;
    Lock lock(*this);
    const double f = fraction - std::floor(fraction);
    const double target = f * water::YearLength;
    // The last year the counter holds is also the last one it enters.
    if (timeOfYear.load(std::memory_order_relaxed) > target && yearCounter < water::LastYear) ++yearCounter;
    publishedYear.store(yearCounter, std::memory_order_release);
    timeOfYear.store(target, std::memory_order_release);
}

void WaterCA::setTimeOfDay(double fraction) {
    if (!std::isfinite(fraction)) return;
    Lock lock(*this);
    double d = std::fmod(simulationTime / water::DayLength, 1.0);
    if (d < 0.0) d += 1.0;
    double step = fraction - d;
    if (step < 0.0) step += 1.0;
    simulationTime = std::fmin(simulationTime + step * water::DayLength, water::MaxTime);
    publishedTime.store(simulationTime, std::memory_order_release);
}

void WaterCA::advanceClock() {
    const double lapse = timeLapseFactor.load(std::memory_order_acquire);
    // Past its range the clock stands still rather than make a state no load takes.
    simulationTime = std::fmin(simulationTime + lapse, water::MaxTime);
    publishedTime.store(simulationTime, std::memory_order_release);
    const double year = timeOfYear.load(std::memory_order_relaxed);
    const double y = year + lapse;
    if (y >= water::YearLength) {
        const double next = static_cast<double>(yearCounter) + std::trunc(y / water::YearLength);
        yearCounter = next < static_cast<double>(water::LastYear) ? static_cast<std::int32_t>(next) : water::LastYear;
    }
    publishedYear.store(yearCounter, std::memory_order_release);
    timeOfYear.store(std::fmod(year + lapse, water::YearLength), std::memory_order_release);
}
