#include "view/WorldRenderer.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CA.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "kestle/Relaxed.h"
#include "view/PixelImage.h"

using namespace render;

// --- clock and schedule ---

namespace {

class SdlClock final : public RefreshClock {
public:
    std::uint32_t millis() override { return SDL_GetTicks(); }
    void sleep(std::uint32_t ms) override { SDL_Delay(ms); }
    std::uint64_t counter() override { return SDL_GetPerformanceCounter(); }
    std::uint64_t counterFrequency() override { return SDL_GetPerformanceFrequency(); }
};

constexpr std::int32_t FramePeriodMs = 16;
constexpr std::int32_t MinSleepMs = 3;

}  // namespace

RefreshClock& sdlRefreshClock() {
    static SdlClock clock;
    return clock;
}

std::uint32_t paceRefresh(std::uint32_t& deadline, std::uint32_t now) {
    deadline += FramePeriodMs;
    // The millisecond clock wraps after 49 days: compare by difference.
    std::int32_t d = static_cast<std::int32_t>(deadline - now);
    if (d < MinSleepMs) {
        deadline = now + MinSleepMs;
        d = MinSleepMs;
    } else if (d > FramePeriodMs) {
        // Only a clock that went backwards gets here; never sleep longer than a period.
        deadline = now + FramePeriodMs;
        d = FramePeriodMs;
    }
    return static_cast<std::uint32_t>(d);
}

void runRefreshSchedule(const std::atomic<int>& running, RefreshClock& clock, const std::function<void()>& pass) {
    std::uint32_t deadline = clock.millis();
    while (running.load(std::memory_order_acquire) != 0) {
        pass();
        clock.sleep(paceRefresh(deadline, clock.millis()));
    }
}

// --- one frame ---

namespace {

double micros(std::uint64_t ticks, std::uint64_t frequency) {
    return frequency == 0 ? 0.0 : static_cast<double>(ticks) * 1000000.0 / static_cast<double>(frequency);
}

// A streak longer than this comes from a broken record.
constexpr double MaxStreakPoints = 4096.0;

}  // namespace

WorldRenderer::WorldRenderer(CA& simulation, const Map& worldMap, RefreshClock& refreshClock, CellLayerStats& record)
    : sim(simulation), map(worldMap), clock(refreshClock), stats(record) {}

FrameOrigin WorldRenderer::drawFrame(PixelImage& image, const RenderView& view) {
    const std::uint64_t t0 = clock.counter();
    const std::int32_t w = std::max(view.width, 0);
    const std::int32_t h = std::max(view.height, 0);
    if (image.width != w || image.height != h) {
        image.width = w;
        image.height = h;
        std::memset(image.pixels(), 0, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * sizeof(std::uint32_t));
    }

    const CellRect rect = cellRectFor(view.scrollX, view.scrollY, w, h, map.getCellWidth(), map.getCellHeight());
    sim.latchScenes();
    sim.copyDropView(buffers.drops);

    buffers.setRect(rect);
    ++frame;
    buffers.stampFallingWater(frame);

    sim.copySnowView(buffers.snow, buffers.snowRevision);
    buffers.markSnow();
    sim.copyDirtView(buffers.dirt, buffers.dirtRevision);
    buffers.packDirtWords();
    const bool temperatureOn = sim.temperatureView();
    if (temperatureOn) {
        sim.copyTempView(buffers.tempChunks, buffers.tempValues, buffers.tempRevision);
        buffers.fillTemperatures(map.getCellWidth());
    }

    drawCells(image, view.mapMask, temperatureOn);
    const std::uint64_t t1 = clock.counter();

    // The image's pixel (0, 0) shows the world pixel of cell (x0, y0); with an
    // even scroll, as the engine keeps it, that is the scroll position itself.
    const FrameOrigin origin{2 * rect.x0, 2 * rect.y0};
    if (w > 0 && h > 0) sim.drawCreatures(image.pixels(), w, h, origin.x, origin.y);
    drawDrops(image);

    const std::uint64_t t2 = clock.counter();
    const std::uint64_t f = clock.counterFrequency();
    stats.recordFrame(micros(t1 - t0, f), micros(t2 - t0, f), hasPrevious ? micros(t0 - previousStart, f) : 0.0,
                      hasPrevious);
    previousStart = t0;
    hasPrevious = true;
    return origin;
}

void WorldRenderer::drawCells(PixelImage& image, bool mapMask, bool temperatureOn) {
    const CellRect& rect = buffers.rect();
    const int lastX = rect.drawnX1();
    const int lastY = rect.drawnY1();
    if (lastX < rect.x0 || lastY < rect.y0) return;

    const std::size_t cols = static_cast<std::size_t>(map.getCellWidth());
    const std::uint8_t* solidLayer = map.solidCellData();
    const std::uint8_t* wetLayer = map.wetCellData();
    const std::size_t stride = static_cast<std::size_t>(image.width);
    std::uint32_t* pixels = image.pixels();
    const std::int64_t now = frame;

    for (int y = lastY; y >= rect.y0; --y) {
        std::uint32_t* top = pixels + static_cast<std::size_t>(2 * (y - rect.y0)) * stride;
        std::uint32_t* bottom = top + stride;
        const std::uint8_t* solidRow = solidLayer + static_cast<std::size_t>(y) * cols;
        const std::uint8_t* wetRow = wetLayer + static_cast<std::size_t>(y) * cols;
        const std::int64_t* stamps = buffers.stampRow(y);
        const std::uint8_t* snow = buffers.snowRow(y);
        const std::uint32_t* dirt = buffers.dirtRow(y);
        const std::uint8_t* temps = temperatureOn ? buffers.temperatureRow(y) : nullptr;

        for (int x = rect.x0; x <= lastX; ++x) {
            const int i = x - rect.x0;
            std::uint32_t* p0 = top + 2 * i;
            std::uint32_t* p1 = bottom + 2 * i;

            std::uint32_t scene[4] = {0, 0, 0, 0};
            const int covered = sim.scenePixels(x, y, scene);
            if (covered >= 4) {
                p0[0] = scene[0];
                p0[1] = scene[1];
                p1[0] = scene[2];
                p1[1] = scene[3];
                continue;
            }

            enum { Single, Cloud } kind = Single;
            std::uint32_t colour = 0;
            std::uint32_t quad[4];
            const std::uint8_t solid = kestle::relaxedLoad(solidRow[x]);
            if (solid == Map::CellIce) {
                x = drawIce(x, lastX, y, covered, scene, top, bottom);
                continue;
            } else if (solid == Map::CellCovered && mapMask) {
                colour = MapMaskColour;
            } else if (kestle::relaxedLoad(wetRow[x]) != 0) {
                colour = wetCellColour(sim.waterAt(x, y), dirt[i], temps ? temps[i] : NoTemperature);
            } else if (snow[i] != 0) {
                colour = snowColour(x, y, snow[i] == 2);
            } else if (dirtDry(dirt[i])) {
                colour = dryDirtColour(dirt[i]);
            } else if (now - stamps[i] < 2) {
                colour = FallingWaterColour;
            } else if (sim.sampleCloudPixels(x, y, quad)) {
                kind = Cloud;
            }

            if (covered <= 0) {
                if (kind == Single) {
                    p0[0] = p0[1] = p1[0] = p1[1] = colour;
                } else {
                    p0[0] = quad[0];
                    p0[1] = quad[1];
                    p1[0] = quad[2];
                    p1[1] = quad[3];
                }
                continue;
            }
            std::uint32_t* out[4] = {p0, p0 + 1, p1, p1 + 1};
            for (int k = 0; k < 4; ++k) *out[k] = scene[k] != 0 ? scene[k] : kind == Single ? colour : quad[k];
        }
    }
}

int WorldRenderer::drawIce(int x, int lastX, int y, int covered, const std::uint32_t scene[4], std::uint32_t* top,
                           std::uint32_t* bottom) {
    const int x0 = buffers.rect().x0;
    const std::uint8_t* solidRow = map.solidCellData() + static_cast<std::size_t>(y) * map.getCellWidth();
    std::uint32_t cellScene[4];
    std::copy_n(scene, 4, cellScene);
    // Ice that no scene covers goes to the shader a run of cells at a time.
    int first = x;  // the run of bare ice so far: first .. x - 1
    const auto flush = [&](int last) {
        if (first <= last) ice.shadeRun(map, y, first, last, top + 2 * (first - x0), bottom + 2 * (first - x0));
    };
    for (;;) {
        if (covered > 0) {
            flush(x - 1);
            first = x + 1;
            std::uint32_t* p0 = top + 2 * (x - x0);
            std::uint32_t* p1 = bottom + 2 * (x - x0);
            std::uint32_t quad[4];
            if (covered < 4) ice.shade(map, x, y, quad);
            std::uint32_t* out[4] = {p0, p0 + 1, p1, p1 + 1};
            for (int k = 0; k < 4; ++k) *out[k] = covered >= 4 || cellScene[k] != 0 ? cellScene[k] : quad[k];
        }
        if (x == lastX || kestle::relaxedLoad(solidRow[x + 1]) != Map::CellIce) break;
        ++x;
        std::fill_n(cellScene, 4, 0u);
        covered = sim.scenePixels(x, y, cellScene);
    }
    flush(x);
    return x;
}

void WorldRenderer::drawDrops(PixelImage& image) const {
    const CellRect& rect = buffers.rect();
    const int w = image.width, h = image.height;
    if (w <= 0 || h <= 0) return;
    std::uint32_t* pixels = image.pixels();
    const int originX = 2 * rect.x0, originY = 2 * rect.y0;
    const double right = rect.x1 + 1.0, lowest = rect.y1 + 1.0;

    // Drops only fill pixels nothing else drew into.
    const auto plot = [&](double x, double y, std::uint32_t colour) {
        if (!(x >= rect.x0 && x <= right && y >= rect.y0 && y <= lowest)) return;
        const long long px = static_cast<long long>(cellFloor(2.0 * x)) - originX;
        const long long py = static_cast<long long>(cellFloor(2.0 * y)) - originY;
        if (px < 0 || py < 0 || px >= w || py >= h) return;
        std::uint32_t& p = pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px)];
        if ((p & 0xFFu) == 0) p = colour;
    };

    for (const DropViewEntry& d : buffers.drops) {
        const double x = d.x, y = d.y, vx = d.vx, vy = d.vy;
        if (d.falling) continue;  // stamped into the cells already
        if (d.snowflake) {
            plot(x, y, 0xFFFFFFEBu);
            const double t = std::trunc(vy * 1000.0);
            if (std::isfinite(t) && std::fmod(t, 2.0) != 0.0) plot(x + 0.5, y, 0xF4F8FFC8u);
        } else if (d.splash) {
            plot(x, y, 0xDCEBFFD2u);
        } else if (d.resting) {
            plot(x, y - 0.25, 0x3C8CF0C8u);
            plot(x, y + 0.25, 0x1A78F0E6u);
        } else {
            // A drop without a vertical speed has no direction to streak in.
            if (vy == 0.0 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(vx) || !std::isfinite(vy))
                continue;
            double length = 2.2 * vy;
            double n;
            if (length > 1.0) {
                n = std::min(std::trunc(2.0 * length), MaxStreakPoints);
            } else {
                n = 2.0;
                length = 1.0;
            }
            const double slope = vx / vy;
            const int points = static_cast<int>(n);
            for (int i = 0; i < points; ++i) {
                const double t = i / (2.0 * length);
                const std::uint32_t alpha = static_cast<std::uint32_t>(std::clamp(170.0 - 110.0 * t, 0.0, 255.0));
                plot(x - slope * t * length, y - t * length, rgba(192, 214, 255, alpha));
            }
        }
    }
}

// --- the thread ---

void refreshPass(WorldRenderer& renderer) {
    if (!beginRefreshPass()) return;
    if (backImage) {
        const PublishedView v = readPublishedView();
        RenderView view;
        view.scrollX = v.scrollX;
        view.scrollY = v.scrollY;
        view.width = v.width;
        view.height = v.height;
        view.mapMask = theEngine && theEngine->showMapMask.load(std::memory_order_relaxed);
        const FrameOrigin origin = renderer.drawFrame(*backImage, view);
        publishFrame(origin.x, origin.y);
    }
    endRefreshPass();
}

int refreshThread(void* running) {
    const auto* flag = static_cast<const std::atomic<int>*>(running);
    if (!flag) return 0;
    RefreshClock& clock = sdlRefreshClock();
    if (!theCA || !theMap) {
        // Nothing to draw from; keep the rhythm until the program ends.
        runRefreshSchedule(*flag, clock, [] {});
        return 0;
    }
    WorldRenderer renderer(*theCA, *theMap, clock);
    runRefreshSchedule(*flag, clock, [&renderer] { refreshPass(renderer); });
    return 0;
}
