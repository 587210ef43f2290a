/*
 * Paints the simulated world into a pixel image at 2 x 2 pixels per cell and repeats this on a
 * thread paced to 16 ms. refreshThread runs the schedule, each pass calls refreshPass, and that
 * has WorldRenderer draw into the back image and publishes the result. A frame first copies the
 * simulation's drops, snow, dirt and temperatures into buffers, then draws rows of cells in
 * parallel bands, then creatures, then drops, which fill only pixels still empty. The bands share
 * the copied buffers for reading, and each writes its own image rows using its own RowBuffers.
 */
#include "view/WorldRenderer.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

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
    // Stepping from the old deadline, not from now, keeps sleep errors from adding up. With
    // deadline 1000 and now 1005 the new deadline is 1016 and the sleep 11 ms. With now 1020 the
    // difference is -4, so the deadline moves to 1023 and the sleep is 3 ms; missed time is
    // dropped, not caught up.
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
    // The flag is read only between passes, so a stop takes effect after the running pass and its
    // sleep, which is asked for at most 16 ms.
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

// 4 cores give 1 helper and 8 or more give 3. An unknown core count of 0 gives -1, clamped to 0.
int refreshWorkersFor(unsigned cores) {
    // The frame is a small share of the machine's work next to the tick: a few
    // helpers, and none on two cores or fewer.
    return std::clamp(static_cast<int>(cores / 2) - 1, 0, 3);
}

WorldRenderer::WorldRenderer(CA& simulation, const Map& worldMap, RefreshClock& refreshClock, CellLayerStats& record,
                             int workers)
    : sim(simulation), map(worldMap), clock(refreshClock), stats(record), pool(workers) {}

int WorldRenderer::setWorkers(int workers, int bands) {
    bandCount = std::max(bands, 0);
    return pool.setWorkers(workers);
}

void WorldRenderer::RowBuffers::fit(int n) {
    const auto cells = static_cast<std::size_t>(n);
    // water stands for all five lines, which are resized together; they only grow, so frames of a
    // steady size allocate nothing here. The scene and cloud lines hold two pixels per cell.
    if (water.size() >= cells) return;
    water.resize(cells);
    for (auto* line : {&sceneTop, &sceneBottom, &cloudTop, &cloudBottom}) line->resize(2 * cells);
}

FrameOrigin WorldRenderer::drawFrame(PixelImage& image, const RenderView& view) {
    const std::uint64_t t0 = clock.counter();
    const std::int32_t w = std::max(view.width, 0);
    const std::int32_t h = std::max(view.height, 0);
    // Rows are packed at the image's width, so after a size change old pixels would sit in the
    // wrong places. At an unchanged size drawn cells need no clear, since each one stores all four
    // of its pixels.
    if (image.width != w || image.height != h) {
        image.width = w;
        image.height = h;
        std::memset(image.pixels(), 0, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * sizeof(std::uint32_t));
    }

    const CellRect rect = cellRectFor(view.scrollX, view.scrollY, w, h, map.getCellWidth(), map.getCellHeight());
    sim.latchScenes();
    sim.copyDropView(buffers.drops);

    buffers.setRect(rect);
    // Advanced before stamping, because rows show stamps less than 2 frames old: a cell stamped
    // with 10 shows falling water in frames 10 and 11.
    ++frame;
    buffers.stampFallingWater(frame);

    sim.copySnowView(buffers.snow, buffers.snowRevision);
    buffers.markSnow();
    sim.copyDirtView(buffers.dirt, buffers.dirtRevision);
    buffers.packDirtWords();
    // Read once per frame, so copying the temperatures and using them can't disagree if the view
    // is switched meanwhile.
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
    // Creatures go over the cells and before the drops, whose plot skips pixels that are already
    // filled.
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

namespace {

// A few bands per thread, so that threads that finish their share early (air
// is quicker than water) take another; bands of at least this many rows.
constexpr int BandsPerThread = 4;
constexpr int MinBandRows = 8;

// Two neighbouring pixels in one store.
[[gnu::always_inline]] inline void storePair(std::uint32_t* p, std::uint32_t first, std::uint32_t second) {
    // The pixel named first lands at the lower address on either byte order. memcpy allows p to be
    // aligned to 4 bytes only.
    const std::uint64_t pair = std::endian::native == std::endian::little
                                   ? static_cast<std::uint64_t>(second) << 32 | first
                                   : static_cast<std::uint64_t>(first) << 32 | second;
    std::memcpy(p, &pair, sizeof pair);
}

[[gnu::always_inline]] inline int coveredPixels(const std::uint32_t* top, const std::uint32_t* bottom, int i) {
    return (top[2 * i] != 0) + (top[2 * i + 1] != 0) + (bottom[2 * i] != 0) + (bottom[2 * i + 1] != 0);
}

}  // namespace

void WorldRenderer::drawCells(PixelImage& image, bool mapMask, bool temperatureOn) {
    const CellRect& rect = buffers.rect();
    const int lastX = rect.drawnX1();
    const int lastY = rect.drawnY1();
    if (lastX < rect.x0 || lastY < rect.y0) return;

    CellPass pass;
    pass.pixels = image.pixels();
    pass.stride = static_cast<std::size_t>(image.width);
    pass.solid = map.solidCellData();
    pass.wet = map.wetCellData();
    pass.cols = static_cast<std::size_t>(map.getCellStride());
    pass.x0 = rect.x0;
    pass.y0 = rect.y0;
    pass.n = lastX - rect.x0 + 1;
    pass.now = frame;
    pass.mapMask = mapMask;
    pass.temperatureOn = temperatureOn;
    pass.depth = &DepthColours::shared();
    // The bands share the ice texture: its layout is settled before they start.
    ice.prepare(map.getCellWidth(), map.getCellHeight());

    const int rows = lastY - rect.y0 + 1;
    int bands = bandCount;
    // With 4 threads and 100 rows this is min(16, 12) = 12 bands; fewer than 8 rows give 0, raised
    // to 1.
    if (bands == 0) bands = pool.threads() == 1 ? 1 : std::max(1, std::min(pool.threads() * BandsPerThread, rows / MinBandRows));
    bands = std::min(bands, rows);
    // Resized before the threads start, since growing the vector would move buffers that a band is
    // using.
    if (rowBuffers.size() < static_cast<std::size_t>(bands)) rowBuffers.resize(static_cast<std::size_t>(bands));
    for (int b = 0; b < bands; ++b) rowBuffers[static_cast<std::size_t>(b)].fit(pass.n);

    pool.parallelFor(static_cast<std::size_t>(rows), static_cast<std::size_t>(bands),
                     [&](std::size_t band, std::size_t first, std::size_t end) {
                         RowBuffers& row = rowBuffers[band];
                         // Counting down with r-- > first also ends at first = 0, where an
                         // unsigned r could never drop below it.
                         for (std::size_t r = end; r-- > first;) drawRow(rect.y0 + static_cast<int>(r), row, pass);
                     });
}

void WorldRenderer::drawRow(int y, RowBuffers& row, const CellPass& pass) {
    // Two calls for the row's scenes and clouds; its water is read from the
    // first wet cell on. Rows without snow, dirt, recent falling water or
    // temperatures (most of them) skip those buffers.
    const bool scenes = sim.scenePixelRow(y, pass.x0, pass.n, row.sceneTop.data(), row.sceneBottom.data()) > 0;
    const bool clouds = sim.sampleCloudRow(y, pass.x0, pass.n, row.cloudTop.data(), row.cloudBottom.data());
    // The age limit of 2 has to match the test in drawRowCells: a narrower one here would lose
    // falling water that the cell loop would still show.
    const bool extras = pass.temperatureOn || buffers.rowHasSnow(y) || buffers.rowHasDirt(y) ||
                        pass.now - buffers.latestStampOf(y) < 2;
    if (extras)
        drawRowCells<true>(y, row, pass, scenes, clouds);
    else
        drawRowCells<false>(y, row, pass, scenes, clouds);
}

// Picks one look per cell in a fixed order: full scene cover, ice, map mask, water, snow, dry
// dirt, falling water, cloud, nothing. Scene pixels that cover only part of a cell are laid over
// the result. Extras must be true whenever one of its buffers has something to show in the row,
// since with false their pointers are null and their branches are never taken.
template <bool Extras>
void WorldRenderer::drawRowCells(int y, RowBuffers& row, const CellPass& pass, bool scenes, bool clouds) {
    const int x0 = pass.x0, n = pass.n;
    std::uint32_t* top = pass.pixels + static_cast<std::size_t>(2 * (y - pass.y0)) * pass.stride;
    std::uint32_t* bottom = top + pass.stride;
    const std::uint8_t* solidRow = pass.solid + static_cast<std::size_t>(y) * pass.cols;
    const std::uint8_t* wetRow = pass.wet + static_cast<std::size_t>(y) * pass.cols;
    const std::int64_t* stamps = Extras ? buffers.stampRow(y) : nullptr;
    const std::uint8_t* snow = Extras ? buffers.snowRow(y) : nullptr;
    const std::uint32_t* dirt = Extras ? buffers.dirtRow(y) : nullptr;
    const std::uint8_t* temps = Extras && pass.temperatureOn ? buffers.temperatureRow(y) : nullptr;
    const std::int64_t now = pass.now;
    const DepthColours& depth = *pass.depth;
    const std::uint32_t* sceneTop = row.sceneTop.data();
    const std::uint32_t* sceneBottom = row.sceneBottom.data();
    const std::uint32_t* cloudTop = row.cloudTop.data();
    const std::uint32_t* cloudBottom = row.cloudBottom.data();
    float* water = row.water.data();
    bool waterRead = false;

    for (int i = 0; i < n; ++i) {
        const int x = x0 + i;
        std::uint32_t* p0 = top + 2 * i;
        std::uint32_t* p1 = bottom + 2 * i;
        int covered = 0;
        if (scenes) {
            covered = coveredPixels(sceneTop, sceneBottom, i);
            if (covered == 4) {
                storePair(p0, sceneTop[2 * i], sceneTop[2 * i + 1]);
                storePair(p1, sceneBottom[2 * i], sceneBottom[2 * i + 1]);
                continue;
            }
        }

        const std::uint8_t solid = kestle::relaxedLoad(solidRow[x]);
        if (solid == Map::CellIce) {
            // drawIce returns the last cell it drew, and the loop's ++i goes on behind it.
            i = drawIce(i, y, covered, scenes, row, pass, top, bottom);
            continue;
        }
        std::uint32_t q[4];
        bool single = true;
        // An empty cell is stored as 0, which erases the last frame's pixels and leaves the spot
        // open to drawDrops.
        std::uint32_t colour = 0;
        if (solid == Map::CellCovered && pass.mapMask) {
            colour = MapMaskColour;
        } else if (kestle::relaxedLoad(wetRow[x]) != 0) {
            if (!waterRead) {
                // Fetched once, from the first wet cell to the end of the row, and placed at water
                // + i so the index stays the cell's own. Entries before i may be left from another
                // row, but the loop has already passed them.
                sim.waterRow(y, x, n - i, water + i);
                waterRead = true;
            }
            colour = depth.colour(water[i]);
            if constexpr (Extras) {
                const std::uint8_t t = temps ? temps[i] : NoTemperature;
                if (wetCellTinted(dirt[i], t)) colour = wetCellTint(colour, dirt[i], t);
            }
        } else if (Extras && snow[i] != 0) {
            colour = snowColour(x, y, snow[i] == 2);
        } else if (Extras && dirtDry(dirt[i])) {
            colour = dryDirtColour(dirt[i]);
        } else if (Extras && now - stamps[i] < 2) {
            colour = FallingWaterColour;
        } else if (clouds) {
            // Zeros where the sample found no cloud, as the cell colour 0 would be.
            single = false;
            q[0] = cloudTop[2 * i];
            q[1] = cloudTop[2 * i + 1];
            q[2] = cloudBottom[2 * i];
            q[3] = cloudBottom[2 * i + 1];
        }
        if (single) {
            if (covered == 0) {
                storePair(p0, colour, colour);
                storePair(p1, colour, colour);
                continue;
            }
            q[0] = q[1] = q[2] = q[3] = colour;
        }
        if (covered > 0) {
            const std::uint32_t scene[4] = {sceneTop[2 * i], sceneTop[2 * i + 1], sceneBottom[2 * i],
                                            sceneBottom[2 * i + 1]};
            for (int k = 0; k < 4; ++k)
                if (scene[k] != 0) q[k] = scene[k];
        }
        storePair(p0, q[0], q[1]);
        storePair(p1, q[2], q[3]);
    }
}

// Draws the ice run starting at cell i and returns its last cell. covered is the scene pixel count
// of cell i, already taken by the caller. For ice in cells 5 to 9 with 7 partly covered, shadeRun
// draws 5 to 6, shade does 7, and the last flush draws 8 to 9.
int WorldRenderer::drawIce(int i, int y, int covered, bool scenes, const RowBuffers& row, const CellPass& pass,
                           std::uint32_t* top, std::uint32_t* bottom) {
    const int x0 = pass.x0;
    const std::uint8_t* solidRow = pass.solid + static_cast<std::size_t>(y) * pass.cols;
    if (!scenes) {
        // No scene in the row: the whole run at once.
        int last = i;
        while (last + 1 < pass.n && kestle::relaxedLoad(solidRow[x0 + last + 1]) == Map::CellIce) ++last;
        ice.shadeRun(map, y, x0 + i, x0 + last, top + 2 * i, bottom + 2 * i);
        return last;
    }
    const std::uint32_t* sceneTop = row.sceneTop.data();
    const std::uint32_t* sceneBottom = row.sceneBottom.data();
    // Ice that no scene covers goes to the shader a run of cells at a time.
    int first = i;  // the run of bare ice so far: first .. i - 1
    const auto flush = [&](int last) {
        if (first <= last) ice.shadeRun(map, y, x0 + first, x0 + last, top + 2 * first, bottom + 2 * first);
    };
    for (;;) {
        if (covered > 0) {
            flush(i - 1);
            first = i + 1;
            const std::uint32_t scene[4] = {sceneTop[2 * i], sceneTop[2 * i + 1], sceneBottom[2 * i],
                                            sceneBottom[2 * i + 1]};
            std::uint32_t q[4];
            // q stays unset for a fully covered cell, so the loop below must then take all four
            // scene pixels.
            if (covered < 4) ice.shade(map, x0 + i, y, q);
            for (int k = 0; k < 4; ++k)
                if (covered >= 4 || scene[k] != 0) q[k] = scene[k];
            storePair(top + 2 * i, q[0], q[1]);
            storePair(bottom + 2 * i, q[2], q[3]);
        }
        if (i == pass.n - 1 || kestle::relaxedLoad(solidRow[x0 + i + 1]) != Map::CellIce) break;
        ++i;
        covered = scenes ? coveredPixels(sceneTop, sceneBottom, i) : 0;
    }
    flush(i);
    return i;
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
        // Written as a negated test so that NaN fails it and never reaches the integer cast.
        if (!(x >= rect.x0 && x <= right && y >= rect.y0 && y <= lowest)) return;
        const long long px = static_cast<long long>(cellFloor(2.0 * x)) - originX;
        const long long py = static_cast<long long>(cellFloor(2.0 * y)) - originY;
        if (px < 0 || py < 0 || px >= w || py >= h) return;
        std::uint32_t& p = pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(w) + static_cast<std::size_t>(px)];
        // The low byte is alpha, and 0 there marks the pixel as empty. Where drops overlap, the
        // earlier one in the list keeps the pixel.
        if ((p & 0xFFu) == 0) p = colour;
    };

    for (const DropViewEntry& d : buffers.drops) {
        const double x = d.x, y = d.y, vx = d.vx, vy = d.vy;
        if (d.falling) continue;  // stamped into the cells already
        if (d.snowflake) {
            plot(x, y, 0xFFFFFFEBu);
            const double t = std::trunc(vy * 1000.0);
            // An odd number of thousandths in vy adds a second pixel half a cell to the right:
            // 0.125 gives 125 and two pixels, 0.25 gives 250 and one. The remainder is -1 for
            // negative odd values, hence the test against 0.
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
            // The streak climbs from the drop's position, so it trails a falling one. A vy of 2
            // gives length 4.4 and trunc(8.8) = 8 points. An upward or slow drop gets the shortest
            // streak, 2 points.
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
                // t * length comes to i / 2, so each point lies one pixel row above the last. With
                // vx 1 and vy 2, point 7 is 3.5 cells up and 1.75 to the left, and its alpha has
                // gone from 170 to 82.
                const double t = i / (2.0 * length);
                const std::uint32_t alpha = static_cast<std::uint32_t>(std::clamp(170.0 - 110.0 * t, 0.0, 255.0));
                plot(x - slope * t * length, y - t * length, rgba(192, 214, 255, alpha));
            }
        }
    }
}

// --- the thread ---

void refreshPass(WorldRenderer& renderer) {
    // A refused pass returns without endRefreshPass; once begun, the pass ends with it even when
    // there is no back image.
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
        // Published with the origin that was drawn, as the scroll position may have moved since
        // the view was read.
        publishFrame(origin.x, origin.y);
    }
    endRefreshPass();
}

int refreshThread(void* running) {
    // running must point to a std::atomic<int> that outlives the thread, since the loop reads it
    // after each sleep.
    const auto* flag = static_cast<const std::atomic<int>*>(running);
    if (!flag) return 0;
    RefreshClock& clock = sdlRefreshClock();
    if (!theCA || !theMap) {
        // Nothing to draw from; keep the rhythm until the program ends.
        runRefreshSchedule(*flag, clock, [] {});
        return 0;
    }
    WorldRenderer renderer(*theCA, *theMap, clock, cellLayerStats, refreshWorkersFor(std::thread::hardware_concurrency()));
    runRefreshSchedule(*flag, clock, [&renderer] { refreshPass(renderer); });
    return 0;
}
