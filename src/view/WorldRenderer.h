// The world renderer: the body of the "refresh" thread, which draws the
// visible cells into backImage and hands each frame to the main thread. The
// cells are drawn a row at a time, in bands of rows shared with a few helper
// threads; no cell's pixels depend on what was drawn before, so any split gives
// the same frame.
//
// Files: WorldRenderer.cpp (schedule, thread, frame, cell and drop passes),
// CellColours.cpp (colour rules of one cell, ice texture), RendererViews.cpp
// (the cell rectangle, per-cell buffers and view copies).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "kestle/WorkerPool.h"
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

// Helper threads of the "refresh" thread for the program's core count: the
// cells of a frame are drawn in bands by these and the thread itself.
int refreshWorkersFor(unsigned cores);

class WorldRenderer {
public:
    // workers: helper threads that draw bands of the frame with the calling thread.
    WorldRenderer(CA& sim, const Map& map, RefreshClock& clock, CellLayerStats& stats = cellLayerStats,
                  int workers = 0);

    // Draws one frame into image, whose width and height become the view size
    // (its capacity must hold it). Returns the world pixel its pixel (0, 0) shows.
    FrameOrigin drawFrame(PixelImage& image, const RenderView& view);

    std::int64_t frameNumber() const { return frame; }
    void setFrameNumber(std::int64_t n) { frame = n; }
    const render::RendererViews& views() const { return buffers; }

    // The helper threads (joined and started anew) and the number of bands a
    // frame's rows are cut into; 0 bands: one without helpers, else a few per
    // thread. Every choice draws the same pixels. Returns the helpers started.
    int setWorkers(int workers, int bands = 0);
    int workers() const { return pool.workers(); }

private:
    // What the rows of one frame share.
    struct CellPass {
        std::uint32_t* pixels = nullptr;
        std::size_t stride = 0;
        const std::uint8_t* solid = nullptr;
        const std::uint8_t* wet = nullptr;
        std::size_t cols = 0;  // cells from one row of the map layers to the next
        int x0 = 0, y0 = 0, n = 0;  // first cell and number of cells of a row
        std::int64_t now = 0;
        bool mapMask = false, temperatureOn = false;
        const render::DepthColours* depth = nullptr;
    };
    // One band's rows from the simulation, reused from frame to frame.
    struct RowBuffers {
        std::vector<float> water;
        std::vector<std::uint32_t> sceneTop, sceneBottom, cloudTop, cloudBottom;
        void fit(int n);
    };

    CA& sim;
    const Map& map;
    RefreshClock& clock;
    CellLayerStats& stats;
    render::RendererViews buffers;
    render::IceShader ice;
    kestle::WorkerPool pool;
    int bandCount = 0;
    std::vector<RowBuffers> rowBuffers;
    std::int64_t frame = 2;
    std::uint64_t previousStart = 0;
    bool hasPrevious = false;

    void drawCells(PixelImage& image, bool mapMask, bool temperatureOn);
    void drawRow(int y, RowBuffers& row, const CellPass& pass);
    // Extras: the row has snow, dirt, recent falling water or temperatures.
    template <bool Extras>
    void drawRowCells(int y, RowBuffers& row, const CellPass& pass, bool scenes, bool clouds);
    // Draws the ice cells of row y from index i on, as far as the ice reaches
    // (i's scene counted already), into the row's two pixel lines; returns the
    // index of the last cell drawn.
    int drawIce(int i, int y, int covered, bool scenes, const RowBuffers& row, const CellPass& pass,
                std::uint32_t* top, std::uint32_t* bottom);
    void drawDrops(PixelImage& image) const;
};

// One pass of the "refresh" thread through the engine's display-switch
// handshake: draws into backImage and publishes it, or does nothing while a
// switch is under way.
void refreshPass(WorldRenderer& renderer);

// running points to the engine's running flag (std::atomic<int>); returns 0
// once it is 0.
int refreshThread(void* running);
