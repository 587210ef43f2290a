// Compares the unexplained water and dirt between two checks and reports when
// they moved: the books should never change on their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "CA.h"

struct BalanceWatchdog {
    bool initialised = false;
    bool driftReported = false;
    double lastBaseline = 0.0;
    double lastUnexplained = 0.0;
    double lastUnexplainedDirt[4] = {};
    std::atomic<std::int32_t> warnings{0};
    std::atomic<std::int32_t> checks{0};

    // True when nothing is to be reported; false when it wrote one line into text.
    bool check(const WaterStats& stats, char* text, std::size_t size);
};

extern BalanceWatchdog balanceWatchdog;

// One check against the simulation's statistics; logs a warning line.
void CheckWaterBalance();
