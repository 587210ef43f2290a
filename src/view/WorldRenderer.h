// The world renderer: the body of the "refresh" thread, which draws the
// visible cells into backImage and hands each frame to the main thread.
//
// Files: WorldRenderer.cpp (schedule, thread, frame, cell and drop passes),
// CellColours.cpp (colour rules of one cell, ice texture), RendererViews.cpp
// (the cell rectangle, per-cell buffers and view copies).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "view/CellColours.h"
#include "view/CellLayerStats.h"
#include "view/FrameImages.h"
#include "view/RendererViews.h"

class CA;
class Map;
struct PixelImage;

// Time as the "refresh" thread sees it: the millisecond clock and sleep of the
// schedule, the high-resolution counter of the statistics. Tests bring their own.
class RefreshClock {
public:
    virtual std::uint32_t millis() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
    virtual std::uint64_t counter() = 0;
    virtual std::uint64_t counterFrequency() = 0;

protected:
    ~RefreshClock() = default;
};

// SDL's clocks.
RefreshClock& sdlRefreshClock();

// One step of the 16 ms rhythm: moves the deadline on and returns how long to
// sleep, never less than 3 ms; a pass that ran late restarts the deadline from now.
std::uint32_t paceRefresh(std::uint32_t& deadline, std::uint32_t now);

// Runs pass() and sleeps by paceRefresh until running is 0.
void runRefreshSchedule(const std::atomic<int>& running, RefreshClock& clock, const std::function<void()>& pass);

// What a frame is drawn for, read once per pass.
struct RenderView {
    std::int32_t scrollX = 0;  // world pixels
    std::int32_t scrollY = 0;
    std::int32_t width = 0;  // view size in world pixels
    std::int32_t height = 0;
    bool mapMask = false;  // covered cells shown as the map mask
};

class WorldRenderer {
public:
    WorldRenderer(CA& sim, const Map& map, RefreshClock& clock, CellLayerStats& stats = cellLayerStats);

    // Draws one frame into image, whose width and height become the view size
    // (its capacity must hold it). Returns the world pixel its pixel (0, 0) shows.
    FrameOrigin drawFrame(PixelImage& image, const RenderView& view);

    std::int64_t frameNumber() const { return frame; }
    void setFrameNumber(std::int64_t n) { frame = n; }
    const render::RendererViews& views() const { return buffers; }

private:
    CA& sim;
    const Map& map;
    RefreshClock& clock;
    CellLayerStats& stats;
    render::RendererViews buffers;
    render::IceShader ice;
    std::int64_t frame = 2;
    std::uint64_t previousStart = 0;
    bool hasPrevious = false;

    void drawCells(PixelImage& image, bool mapMask, bool temperatureOn);
    // Draws the ice cells of row y from x on, as far as the ice reaches (x's
    // scene read already), into the row's two pixel lines; returns the last cell drawn.
    int drawIce(int x, int lastX, int y, int covered, const std::uint32_t scene[4], std::uint32_t* top,
                std::uint32_t* bottom);
    void drawDrops(PixelImage& image) const;
};

// One pass of the "refresh" thread through the engine's display-switch
// handshake: draws into backImage and publishes it, or does nothing while a
// switch is under way.
void refreshPass(WorldRenderer& renderer);

// running points to the engine's running flag (std::atomic<int>); returns 0
// once it is 0.
int refreshThread(void* running);
