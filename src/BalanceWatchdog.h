// Compares the unexplained water and dirt between two checks and reports when
// they moved: the books should never change on their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CA.h"

struct BalanceWatchdog {
    static constexpr double waterChangeLimit = 0.1;
    static constexpr double driftLimit = 1.0;
    static constexpr double dirtChangeLimit = 0.000001;
    static constexpr std::size_t textBytes = 256;

    bool initialised = false;
    bool driftReported = false;
    double lastBaseline = 0.0;
    double lastUnexplained = 0.0;
    double lastUnexplainedDirt[4] = {};
    std::atomic<std::int32_t> warnings{0};
    std::atomic<std::int32_t> checks{0};
    // Books that are not a number compare false with every limit, so they are
    // reported on their own: once when they turn into NaN, again only after
    // they were numbers at some check (or the references were taken anew).
    bool nanReported = false;

    // True when nothing is to be reported; false when it wrote one line into text.
    bool check(const WaterStats& stats, char* text, std::size_t size);
    // The same check on the books already summed up from the statistics.
    bool checkBooks(double baseline, double unexplained, const double unexplainedDirt[4], char* text,
                    std::size_t size);
};

extern BalanceWatchdog balanceWatchdog;

// One check against the simulation's statistics; logs a warning line.
void CheckWaterBalance();
