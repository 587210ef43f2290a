#include "climate/CloudSky.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

bool getFinite(StateReader& in, double& v) { return in.get(v) && std::isfinite(v); }

}  // namespace

std::int32_t CloudSky::floorPixels(double v) {
    const double f = std::floor(v);
    if (f >= -2147483648.0 && f < 2147483648.0) return static_cast<std::int32_t>(f);
    return std::numeric_limits<std::int32_t>::min();
}

void CloudSky::reset(std::int32_t columns, std::int32_t pixelsPerColumn) {
    N = std::max(columns, 0);
    k = std::max(pixelsPerColumn, 0);
    const std::size_t n = static_cast<std::size_t>(N);
    const std::size_t pixels = n * static_cast<std::size_t>(k) * static_cast<std::size_t>(ImageRows * k);
    // Fresh storage: the old arrays may be of another map's size.
    std::vector<double>(n).swap(columnWater);
    std::vector<double>(n).swap(renderWater);
    std::vector<double>(n).swap(altitudeSum);
    std::vector<double>(n).swap(renderAltitude);
    std::vector<std::uint32_t>(pixels).swap(frontImage);
    std::vector<std::uint32_t>(pixels).swap(backImage);
    std::vector<std::uint8_t>(n).swap(frontClear);
    std::vector<std::uint8_t>(n).swap(backClear);
    std::vector<double>(n).swap(speedSum);
    std::vector<float>(n).swap(renderSpeed);
    std::vector<float>(n).swap(frontSpeed);
    clear();
}

void CloudSky::clear() {
    clouds.clear();
    std::fill(columnWater.begin(), columnWater.end(), 0.0);
    std::fill(renderWater.begin(), renderWater.end(), 0.0);
    std::fill(altitudeSum.begin(), altitudeSum.end(), 0.0);
    std::fill(renderAltitude.begin(), renderAltitude.end(), EmptyAltitude);
    std::fill(frontImage.begin(), frontImage.end(), 0u);
    std::fill(backImage.begin(), backImage.end(), 0u);
    std::fill(frontClear.begin(), frontClear.end(), std::uint8_t{1});
    std::fill(backClear.begin(), backClear.end(), std::uint8_t{1});
    renderShift = 0;
    frontShift = 0;
    renderScroll = 0.0;
    frontScroll = 0.0;
    std::fill(speedSum.begin(), speedSum.end(), 0.0);
    std::fill(renderSpeed.begin(), renderSpeed.end(), 1.0f);
    std::fill(frontSpeed.begin(), frontSpeed.end(), 1.0f);
    drift.store(0.0f, std::memory_order_release);
    fraction.store(0.0f, std::memory_order_release);
    renderCursor = 0;
    rendering = false;
    allClear = true;
    skyTick = 0;
    scroll = 0.0;
    scrollPixels = 0;
}

void CloudSky::release() {
    N = 0;
    clouds = {};
    for (auto* v : {&columnWater, &renderWater, &altitudeSum, &renderAltitude, &speedSum})
        std::vector<double>().swap(*v);
    std::vector<std::uint32_t>().swap(frontImage);
    std::vector<std::uint32_t>().swap(backImage);
    std::vector<std::uint8_t>().swap(frontClear);
    std::vector<std::uint8_t>().swap(backClear);
    std::vector<float>().swap(renderSpeed);
    std::vector<float>().swap(frontSpeed);
    clear();
}

void CloudSky::save(StateWriter& out) const {
    out.put(static_cast<std::uint32_t>(N));
    out.put(static_cast<std::int64_t>(skyTick));
    out.put(scroll);
    out.put(rng);
    for (double w : columnWater) out.put(w);
    out.put(static_cast<std::int32_t>(clouds.size()));
    for (const Cloud& c : clouds) {
        out.put(c.x);
        out.put(c.water);
        out.put(c.speed);
        out.put(c.charge);
        out.put(static_cast<std::uint8_t>(c.fed ? 1 : 0));
        out.put(c.altitude);
        out.put(c.target);
    }
}

bool CloudSky::load(StateReader& in, std::int32_t version) {
    std::uint32_t columns = 0;
    std::int64_t tick = 0;
    double storedScroll = 0.0;
    std::uint32_t state = 0;
    if (!in.get(columns) || columns != static_cast<std::uint32_t>(N)) return false;
    if (!in.get(tick) || !getFinite(in, storedScroll) || !in.get(state)) return false;

    const std::size_t n = static_cast<std::size_t>(N);
    if (n > in.remaining() / 8) return in.fail();
    std::vector<double> water(n);
    for (double& w : water)
        if (!getFinite(in, w)) return false;

    // Before version 4 clouds had no altitude: they sit at 8 rows.
    const bool placed = version >= 4;
    std::int32_t count = 0;
    if (!in.getCount(count, placed ? 49 : 33)) return false;
    std::vector<Cloud> read(static_cast<std::size_t>(count));
    for (Cloud& c : read) {
        std::uint8_t fed = 0;
        if (!getFinite(in, c.x) || !getFinite(in, c.water) || !getFinite(in, c.speed) || !getFinite(in, c.charge) ||
            !in.get(fed))
            return false;
        c.fed = fed != 0 ? 1 : 0;
        if (placed) {
            if (!getFinite(in, c.altitude) || !getFinite(in, c.target)) return false;
        } else {
            c.altitude = 8.0;
            c.target = 8.0;
        }
    }

    clear();
    scroll = storedScroll;
    skyTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(tick)));
    rng = state;
    columnWater.swap(water);
    clouds.swap(read);
    const double pixels = static_cast<double>(k) * scroll;
    const double whole = std::floor(pixels);
    scrollPixels = floorPixels(pixels);
    frontShift = scrollPixels;
    renderScroll = scroll;
    frontScroll = scroll;
    drift.store(0.0f, std::memory_order_release);
    fraction.store(static_cast<float>(2.0 * (pixels - whole)), std::memory_order_release);
    return true;
}

double CloudSky::cloudWater(const std::vector<double>& pendingVapour) const {
    double total = 0.0;
    for (const Cloud& c : clouds) total += c.water;
    for (double v : pendingVapour) total += v;
    return total;
}
