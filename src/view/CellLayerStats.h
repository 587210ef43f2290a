// Drawing times of the cell layer: written by the "refresh" thread after every
// frame, read by the console on the main thread, hence one atomic per field.
#pragma once

#include <atomic>
#include <cstdint>

struct CellLayerStats {
    std::atomic<std::int32_t> cellsMicros{0};     // smoothed time of the cell pass
    std::atomic<std::int32_t> frameMicros{0};     // smoothed time of the whole frame
    std::atomic<std::int32_t> intervalMicros{0};  // smoothed time between frame starts
    std::atomic<std::int32_t> framesDrawn{0};

    // Books one frame: a field still at 0 takes the new value as it is, else it
    // moves a tenth of the way. Without a previous frame the interval is kept.
    void recordFrame(double cellsUs, double frameUs, double intervalUs, bool hasInterval);
    // Back to the state before the first frame.
    void reset();
};

// The renderer's statistics, one for the process.
extern CellLayerStats cellLayerStats;
