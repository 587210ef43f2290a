// Drops that reached water or ground pour their water, dirt and heat into the
// cells, throw up splash droplets and report their sounds; then the drop list is
// tidied and published.
#include <algorithm>
#include <cfloat>

#include "WaterCA.h"
#include "climate/Drops.h"

namespace {

constexpr double DryDrop = 1e-6;  // a drop holding this or less is used up

// Values beyond the float range are held at its ends, so a huge double never becomes an infinity
// in the view; a value that is not a number passes through.
float viewValue(double v) { return static_cast<float>(std::clamp(v, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX))); }

}  // namespace

// Hits name their drops by index, so nothing may leave the list until all hits are poured; only
// then are spent drops erased and the indices in the resting map rebuilt.
void WaterCA::applyDropHits() {
    const bool sound = soundWanted.load(std::memory_order_acquire);
    // By index throughout: splash droplets are appended while the hits are poured.
    for (const DropHit& hit : dropLists.hits) {
        const int x = hit.x, y = hit.y;
        if (!insideGrid(x, y) || solid[cellIndex(x, y)] != 0 || !chunkActive[chunkOf(x, y)]) continue;
        const std::size_t k = static_cast<std::size_t>(hit.drop);
        const double w0 = drops[k].water;
        // Erosion comes before the pouring, while the drop still has its full water w0.
        if (!drops[k].snowflake && w0 > 0.0) erodeSoil(x, hit.secondRow, w0, drops[k].falling != 0, drops[k].vy);

        int lastRow = y;
        bool poured = false;
        // The lower cell fills first and the hit cell gets the rest: a drop of 0.25 over a cell at
        // 0.9 leaves 0.1 there and 0.15 above. A secondRow of -1 is skipped.
        for (const int r : {hit.secondRow, y}) {
            WaterDrop& d = drops[k];
            if (r < 0 || !(d.water > DryDrop) || !insideGrid(x, r)) continue;
            const std::size_t i = cellIndex(x, r);
            if (solid[i] != 0 || !chunkActive[chunkOf(x, r)]) continue;
            const float old = water[i];
            const float add = std::min(static_cast<float>(d.water), 1.0f - old);
            if (!(add > 0.0f)) continue;
            const float fresh = old + add;
            pourCellWater(i, fresh);
            // Taken from the stored floats, so the drop loses exactly what the cell gained,
            // rounding included.
            const double moved = static_cast<double>(fresh) - static_cast<double>(old);
            mixTemperature(x, r, old, moved, inflowTemperature(d));
            // The share is of the water before this pour, so it must precede the subtraction: 0.1
            // of 0.25 takes 40 % of the dirt. Rounding can lift moved just above the drop's water,
            // hence the cap.
            addDirtPacket(x, r, std::min(1.0, moved / d.water), d.dirt);
            d.water -= moved;
            lastRow = r;
            poured = true;
        }

        WaterDrop& d = drops[k];
        if (sound && !d.snowflake && poured && dropLists.splashes.size() < DropLists::MaxSplashes) {
            SplashSound s;
            s.x = x;
            s.y = y;
            s.amount = static_cast<float>(w0 - d.water);
            s.falling = d.falling;
            s.intoWater = hit.secondRow >= 0 ? 1 : 0;
            dropLists.splashes.push_back(s);
        }
        // The remainder may be slightly negative after rounding; it is booked to the reservoir
        // either way. Counter -1 marks the drop for the erase below.
        if (d.water <= DryDrop) {
            addToReservoir(d.water);
            d.water = 0.0;
            d.counter = -1;
            addDirtPacket(x, lastRow, 1.0, d.dirt);
        } else {
            d.y = y - 0.5;  // the centre of the row above: it falls again next tick
            d.vy = 0.5;
        }

        if (drops[k].snowflake) continue;
        // A draw of 0.6 makes two droplets, one below 0.25 none.
        const int m = static_cast<int>(4.0 * sky.uniform());
        for (int s = 0; s < m; ++s) {
            WaterDrop splash;
            splash.vx = (sky.uniform() - 0.5) * 0.9;
            splash.vy = -0.4 - 0.6 * sky.uniform();
            splash.counter = static_cast<std::int32_t>(8.0 * sky.uniform()) + 6;
            splash.x = x + 0.5;
            splash.y = y + 0.5;
            splash.splash = 1;
            splash.originY = drops::NoOrigin;
            drops.push_back(splash);
        }
    }

    // A splash droplet ends at counter 0, any other drop only below it, so a collector just
    // released with counter 0 survives.
    const auto spent = [](const WaterDrop& d) { return d.splash ? d.counter <= 0 : d.counter < 0; };
    drops.erase(std::remove_if(drops.begin(), drops.end(), spent), drops.end());

    dropLists.resting.clear();
    for (std::size_t k = 0; k < drops.size(); ++k) {
        const WaterDrop& d = drops[k];
        if (!d.resting) continue;
        const std::int64_t cx = drops::cellCoord(d.x), cy = drops::cellCoord(d.y);
        // Checked in 64 bits, before the narrowing to int.
        if (cx < 0 || cy < 0 || cx >= gridWidth || cy >= gridHeight) continue;
        dropLists.resting[cellKey(static_cast<int>(cx), static_cast<int>(cy))] = static_cast<std::int32_t>(k);
    }

    std::lock_guard<std::mutex> view(dropViewMutex);
    if (!dropLists.splashes.empty() && soundSources.size() < DropLists::MaxSplashes)
        soundSources.insert(soundSources.end(), dropLists.splashes.begin(), dropLists.splashes.end());
    dropLists.splashes.clear();
    dropView.resize(drops.size());
    for (std::size_t k = 0; k < drops.size(); ++k) {
        const WaterDrop& d = drops[k];
        DropViewEntry& e = dropView[k];
        e.x = viewValue(d.x);
        e.y = viewValue(d.y);
        e.vx = viewValue(d.vx);
        e.vy = viewValue(d.vy);
        e.splash = d.splash;
        e.falling = d.falling;
        e.resting = d.resting;
        e.snowflake = d.snowflake;
        e.originY = viewValue(d.originY);
    }
}
