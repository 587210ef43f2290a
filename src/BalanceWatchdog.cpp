#include "BalanceWatchdog.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

BalanceWatchdog balanceWatchdog;

namespace {

const char* const dirtKindNames[4] = {"mud", "organic", "nutrient", "algae"};

// One warning line, cut to the buffer; a missing buffer still counts the warning.
__attribute__((format(printf, 3, 4))) void formatLine(char* text, std::size_t size, const char* format, ...) {
    if (!text || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, size, format, args);
    va_end(args);
}

}  // namespace

bool BalanceWatchdog::check(const WaterStats& stats, char* text, std::size_t size) {
    double dirt[4];
    for (int k = 0; k < 4; ++k) dirt[k] = stats.unexplainedDirt(k);
    return checkBooks(stats.baseline, stats.unexplainedWater(), dirt, text, size);
}

bool BalanceWatchdog::checkBooks(double baseline, double u, const double dirt[4], char* text, std::size_t size) {
    checks.fetch_add(1, std::memory_order_relaxed);

    // A baseline that is not a number compares unequal to itself and so always
    // takes new references.
    if (!initialised || !(baseline == lastBaseline)) {
        initialised = true;
        lastBaseline = baseline;
        lastUnexplained = u;
        driftReported = std::fabs(u) > driftLimit;
        for (int k = 0; k < 4; ++k) lastUnexplainedDirt[k] = dirt[k];
        nanReported = false;
        return true;
    }

    bool written = false;
    const double d = u - lastUnexplained;
    lastUnexplained = u;
    if (std::fabs(d) > waterChangeLimit) {
        formatLine(text, size, "Water balance changed by %.3f since the last check (unexplained now %.3f, %s)", d, u,
                   d > 0 ? "water lost" : "water created");
        written = true;
    } else if (std::fabs(u) > driftLimit && !driftReported) {
        formatLine(text, size, "Water balance drifted to %.3f (limit %.1f)", u, driftLimit);
        written = true;
    }
    driftReported = std::fabs(u) > driftLimit;

    for (int k = 0; k < 4; ++k) {
        const double e = dirt[k];
        const double change = e - lastUnexplainedDirt[k];
        if (!written && std::fabs(change) > dirtChangeLimit) {
            formatLine(text, size, "Dirt balance (%s) changed by %.6f since the last check (unexplained now %.6f)",
                       dirtKindNames[k], change, e);
            written = true;
        }
        lastUnexplainedDirt[k] = e;
    }

    // Only when nothing else was said, so the lines above stay as they are; a
    // NaN crowded out this time is reported at the next check.
    int nanKind = -2;  // -1 water, 0..3 a dirt kind
    if (std::isnan(u)) {
        nanKind = -1;
    } else {
        for (int k = 0; k < 4 && nanKind == -2; ++k) {
            if (std::isnan(dirt[k])) nanKind = k;
        }
    }
    if (nanKind == -2) {
        nanReported = false;
    } else if (!written && !nanReported) {
        if (nanKind == -1)
            formatLine(text, size, "Water balance is not a number (unexplained %.3f)", u);
        else
            formatLine(text, size, "Dirt balance (%s) is not a number (unexplained %.6f)", dirtKindNames[nanKind],
                       dirt[nanKind]);
        written = true;
        nanReported = true;
    }

    if (!written) return true;
    warnings.fetch_add(1, std::memory_order_relaxed);
    return false;
}
