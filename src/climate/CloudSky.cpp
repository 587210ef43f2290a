/*
 * Moves the clouds and keeps the sums per tile column from which the image is rendered. Each tick,
 * step drifts the clouds with the wind, merges those that overlap, spreads their water over the
 * columns and then lets the render pass and the drift publication follow; that order matters, as
 * each stage reads what the one before it left. Vapour enters between ticks through addVapour and
 * shows in the columns at the next spread. Resetting, clearing and loading all end by publishing a
 * transparent image, so readers never see pixels of an earlier sky under the new state.
 */
#include "climate/CloudSky.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// NaN or infinity is refused at loading, as it would otherwise spread through positions and merges
// into the columns.
bool getFinite(StateReader& in, double& v) { return in.get(v) && std::isfinite(v); }

// fmod into 0..n: a negative remainder gets n added.
double wrap(double v, double n) {
    // fmod keeps the sign of v: -0.5 on a band of 100 columns leaves -0.5 and becomes 99.5.
    const double r = std::fmod(v, n);
    return r < 0.0 ? r + n : r;
}

// A cloud needs 2500 ticks to rise or sink by one tile row.
constexpr double AltitudeStep = 0.0004;  // tile rows per tick
constexpr double VapourReach = 16.0;     // columns within which vapour joins a cloud

}  // namespace

// From here on there is always a front image, which publishDrift and latest dereference without a
// test.
CloudSky::CloudSky() { publishTransparent(); }

std::int32_t CloudSky::floorPixels(double v) {
    const double f = std::floor(v);
    if (f >= -2147483648.0 && f < 2147483648.0) return static_cast<std::int32_t>(f);
    return std::numeric_limits<std::int32_t>::min();
}

void CloudSky::reset(std::int32_t columns, std::int32_t pixelsPerColumn) {
    N = std::max(columns, 0);
    k = std::max(pixelsPerColumn, 0);
    const std::size_t n = static_cast<std::size_t>(N);
    // Fresh storage: the old arrays may be of another map's size.
    std::vector<double>(n).swap(columnWater);
    std::vector<double>(n).swap(renderWater);
    std::vector<double>(n).swap(altitudeSum);
    std::vector<double>(n).swap(renderAltitude);
    std::vector<double>(n).swap(speedSum);
    std::vector<float>(n).swap(renderSpeed);
    // renderStep reuses back without checking its size, so a buffer of the old dimensions must not
    // survive.
    back.reset();
    {
        // Readers on other threads can return a buffer at any moment. One that comes back after
        // this point has its size checked by takeBuffer.
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->spare.clear();
    }
    clear();
}

void CloudSky::clear() {
    clouds.clear();
    std::fill(columnWater.begin(), columnWater.end(), 0.0);
    std::fill(renderWater.begin(), renderWater.end(), 0.0);
    std::fill(altitudeSum.begin(), altitudeSum.end(), 0.0);
    std::fill(renderAltitude.begin(), renderAltitude.end(), EmptyAltitude);
    std::fill(speedSum.begin(), speedSum.end(), 0.0);
    std::fill(renderSpeed.begin(), renderSpeed.end(), 1.0f);
    // The buffer of an unfinished pass is ours alone: empty it for the next one.
    if (back) {
        // Pixels and flags are reset together, because renderStep skips wiping a column whose flag
        // says it is transparent.
        std::fill(back->pixels.begin(), back->pixels.end(), 0u);
        std::fill(back->clear.begin(), back->clear.end(), std::uint8_t{1});
    }
    renderShift = 0;
    renderScroll = 0.0;
    renderCursor = 0;
    rendering = false;
    allClear = true;
    skyTick = 0;
    scroll = 0.0;
    scrollPixels = 0;
    // Comes last, since the record takes over the scroll values reset just above.
    publishTransparent();
}

void CloudSky::release() {
    N = 0;
    clouds = {};
    // Swapping with an empty vector gives the memory back, which clearing alone would not do. With
    // N already 0, the final clear publishes an image without columns.
    for (auto* v : {&columnWater, &renderWater, &altitudeSum, &renderAltitude, &speedSum})
        std::vector<double>().swap(*v);
    std::vector<float>().swap(renderSpeed);
    back.reset();
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->spare.clear();
    }
    clear();
}

// The order of the fields is the format that load reads back. The snapshot and the image are left
// out; they are rebuilt from the clouds.
void CloudSky::save(StateWriter& out) const {
    out.put(static_cast<std::uint32_t>(N));
    out.put(skyTick);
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
    // Checked before the allocation, so a short section cannot ask for more memory than its
    // remaining bytes could fill at 8 per column.
    if (n > in.remaining() / 8) return in.fail();
    std::vector<double> water(n);
    for (double& w : water)
        if (!getFinite(in, w)) return false;

    // Before version 4 clouds had no altitude: they sit at 8 rows.
    const bool placed = version >= 4;
    std::int32_t count = 0;
    // A stored cloud takes 49 bytes, six doubles and the fed byte, or 33 without altitude and
    // target.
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

    // Everything has been read into locals by now, so a refusal above leaves the running sky as it
    // was. The stored values go in after clear, which would reset them.
    clear();
    scroll = storedScroll;
    skyTick = tick;
    rng = state;
    columnWater.swap(water);
    clouds.swap(read);
    scrollPixels = floorPixels(static_cast<double>(k) * scroll);
    renderScroll = scroll;
    // clear has published an image for scroll 0; this one carries the loaded scroll, against which
    // publishDrift measures.
    publishTransparent();
    return true;
}

double CloudSky::cloudWater(const std::vector<double>& pendingVapour) const {
    double total = 0.0;
    for (const Cloud& c : clouds) total += c.water;
    for (double v : pendingVapour) total += v;
    return total;
}

// --- the sky tick ---

double CloudSky::wind(std::int64_t tick) {
    // Swings between 0.001 and 0.009 columns per tick over 8000 ticks, which carries the sky 40
    // columns in one period.
    return 0.005 + 0.004 * std::sin(TwoPi * static_cast<double>(tick) / 8000.0);
}

double CloudSky::distance(double a, double b) const {
    const double n = static_cast<double>(N);
    // Takes the shorter way round: on 100 columns, from 95 to 5 the remainder is -90, which
    // becomes 10.
    double d = std::fmod(b - a, n);
    if (d > n / 2.0)
        d -= n;
    else if (d < -n / 2.0)
        d += n;
    return d;
}

void CloudSky::step(kestle::WorkerPool* workers) {
    // A loaded count is taken as stored: at its end it wraps rather than overflows.
    skyTick = static_cast<std::int64_t>(static_cast<std::uint64_t>(skyTick) + 1u);
    const double w = wind(skyTick);
    const double n = static_cast<double>(N);
    if (N > 0) {
        for (Cloud& c : clouds) {
            c.x = wrap(c.x + w * c.speed, n);
            // A new target between 5 and 10.5 is drawn once the old one is within a step. Each
            // draw advances the shared random state, so the order of the clouds affects the
            // weather that follows.
            if (std::fabs(c.target - c.altitude) <= AltitudeStep) c.target = 5.0 + 5.5 * uniform();
            if (c.target > c.altitude)
                c.altitude += AltitudeStep;
            else
                c.altitude -= AltitudeStep;
        }
    }
    // Advances by the bare wind, without any cloud's own speed; the samplers apply the speed per
    // column.
    scroll += w;
    scrollPixels = floorPixels(static_cast<double>(k) * scroll);
    if (N > 0) {
        mergeClouds();
        spreadClouds();
    }
    renderStep(workers);
    // Runs after renderStep, which may just have replaced the front image, and keeps the image
    // sliding on the ticks between two passes.
    publishDrift();
}

void CloudSky::mergeClouds() {
    const double n = static_cast<double>(N);
    // Merged clouds are marked and dropped at the end: the order of the rest is
    // kept, and a long loaded list costs no shifting per merge.
    std::vector<std::uint8_t> gone(clouds.size(), 0);
    bool merged = false;
    for (std::size_t i = 0; i < clouds.size(); ++i) {
        if (gone[i]) continue;
        Cloud& a = clouds[i];
        for (std::size_t j = i + 1; j < clouds.size(); ++j) {
            if (gone[j]) continue;
            const Cloud& b = clouds[j];
            const double d = distance(a.x, b.x);
            // Clouds merge when closer than their mean width; two of 100 units, each 1.9 wide,
            // merge below 1.9 columns. The first cloud widens as it absorbs others, so later ones
            // in the list are tested against the larger width.
            if (!(std::fabs(d) < (width(a.water) + width(b.water)) / 2.0)) continue;
            const double total = a.water + b.water;
            // Without water to weigh by, A stays where and as it is.
            if (total > 0.0) {
                // The centre moves by the other's share of the water: 30 units at 10 and 10 units
                // at 12 meet at 10.5. Position, altitude, target and speed all need the old
                // weights, so a.water is replaced only after them.
                a.x = wrap(a.x + d * b.water / total, n);
                a.altitude = (a.altitude * a.water + b.altitude * b.water) / total;
                a.target = (a.target * a.water + b.target * b.water) / total;
                a.speed = (a.speed * a.water + b.speed * b.water) / total;
            }
            a.charge = a.charge + b.charge;
            a.fed = (a.fed || b.fed) ? 1 : 0;
            a.water = total;
            gone[j] = 1;
            merged = true;
        }
    }
    if (!merged) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < clouds.size(); ++i)
        if (!gone[i]) clouds[kept++] = clouds[i];
    clouds.resize(kept);
}

void CloudSky::spreadClouds() {
    std::fill(columnWater.begin(), columnWater.end(), 0.0);
    std::fill(altitudeSum.begin(), altitudeSum.end(), 0.0);
    std::fill(speedSum.begin(), speedSum.end(), 0.0);
    const std::int64_t n = N;
    for (const Cloud& c : clouds) {
        // The width serves as the standard deviation of a bell curve. Divided by norm, the weights
        // over the columns add up to about the cloud's water, with the tails beyond three
        // deviations left out.
        const double sigma = width(c.water);
        if (!(sigma > 0.0)) continue;  // so much negative water that it has no width
        const double norm = sigma * 2.5066282746310002;
        const double lo = std::floor(c.x - 3.0 * sigma);
        const double hi = std::ceil(c.x + 3.0 * sigma);
        // Keeps the casts to integer and the loop length bounded; NaN fails the test too.
        if (!(lo >= -1e9 && hi <= 1e9)) continue;  // the move keeps x inside the band
        for (std::int64_t i = static_cast<std::int64_t>(lo); i <= static_cast<std::int64_t>(hi); ++i) {
            const double dx = (static_cast<double>(i) + 0.5) - c.x;
            const double g = std::exp(-(dx * dx) / (2.0 * sigma * sigma)) * c.water / norm;
            // Columns past either end wrap round. The widest cloud reaches 24 columns to each
            // side, so on a narrow map one column can receive several shares, which add up.
            const std::size_t col = static_cast<std::size_t>(((i % n) + n) % n);
            columnWater[col] += g;
            altitudeSum[col] += g * c.altitude;
            speedSum[col] += g * c.speed;
        }
    }
}

void CloudSky::addVapour(std::int32_t column, double amount) {
    const double xc = static_cast<double>(column) + 0.5;
    Cloud* best = nullptr;
    double bestDistance = 0.0;
    for (Cloud& c : clouds) {
        const double d = std::fabs(distance(c.x, xc));
        // Of two at the same distance the later one wins.
        if (d <= VapourReach && (!best || d <= bestDistance)) {
            best = &c;
            bestDistance = d;
        }
    }
    if (best) {
        // The water joins the cloud without moving its centre, however far off the column is.
        best->water += amount;
        best->fed = 1;
        return;
    }
    Cloud c;
    c.x = xc;
    c.water = amount;
    c.speed = 0.8 + 0.4 * uniform();
    c.charge = 0.0;
    c.fed = 1;
    // Target equals altitude at birth, so the next step draws a target at once.
    c.altitude = c.target = 5.0 + 5.5 * uniform();
    clouds.push_back(c);
}
