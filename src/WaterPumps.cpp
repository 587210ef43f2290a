// Pumps and hoses: water drawn from a pump's tile travels as packets through
// its hose network and pours out of the open ends.
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <utility>

#include "WaterCA.h"
#include "WaterTunables.h"

namespace {

constexpr double EmptySegment = 0.000001;  // a packet at or below this is spent
constexpr float NoTemperature = -1000.0f;
constexpr std::size_t MaxEnds = 64;  // ends a pump feeds at most

// A packet stores the position of its end in the site's list, so this must pass before that
// position is used. A packet that fails is not poured and stays queued, still counting against the
// hose's capacity.
bool validEnd(const PumpSite& site, const HoseSegment& s) {
    return s.endIndex >= 0 && static_cast<std::size_t>(s.endIndex) < site.ends.size();
}

}  // namespace

// A tile is 8 by 8 cells and y grows downwards. The outlet is the two middle cells, offsets 3 and
// 4, of the edge the end faces; a Right end on tile (2, 1) gives x 23 with y 11 and 12.
void WaterCA::hoseEndCell(const HoseEnd& end, int xs[2], int ys[2]) {
    const int x0 = 8 * end.x, y0 = 8 * end.y;
    switch (end.side) {
        case hose::Right:
            xs[0] = xs[1] = x0 + 7;
            ys[0] = y0 + 3;
            ys[1] = y0 + 4;
            break;
        case hose::Left:
            xs[0] = xs[1] = x0;
            ys[0] = y0 + 3;
            ys[1] = y0 + 4;
            break;
        case hose::Up:
            xs[0] = x0 + 3;
            xs[1] = x0 + 4;
            ys[0] = ys[1] = y0;
            break;
        default:
            xs[0] = x0 + 3;
            xs[1] = x0 + 4;
            ys[0] = ys[1] = y0 + 7;
            break;
    }
}

// Ends level with the pump or below it get 1. Above it the factor falls by a sixteenth per tile: 4
// tiles up gives 0.75, and 16 or more gives 0.
double WaterCA::liftFactor(const PumpSite& site, const HoseEnd& end) {
    const double f = 1.0 - static_cast<double>(site.y - end.y) / 16.0;
    return std::clamp(f, 0.0, 1.0);
}

// The grid test comes first because it guards the chunk lookup. A sleeping chunk is refused before
// solid is read, since that copy holds only for active chunks.
bool WaterCA::hoseCellUsable(int x, int y) const {
    if (!insideGrid(x, y) || !chunkActive[chunkOf(x, y)]) return false;
    return solid[cellIndex(x, y)] == 0;
}

float WaterCA::cellTemperature(int x, int y) const {
    const auto& store = chunkTemp[static_cast<std::size_t>(chunkOf(x, y))];
    return store ? store->temperature[TempChunk::slot(x, y)] : NoTemperature;
}

// Wakes the chunks that updateHoses will touch, so it has to run first: hoseCellUsable turns down
// cells of sleeping chunks.
void WaterCA::updatePumps() {
    for (const PumpSite& site : pumpList) {
        if (!site.hasOpenEnd) continue;
        const int x0 = 8 * site.x, y0 = 8 * site.y;
        bool holdsWater = false;
        for (int y = y0; y < y0 + 8 && !holdsWater; ++y)
            for (int x = x0; x < x0 + 8; ++x)
                if (insideGrid(x, y) && water[cellIndex(x, y)] > water::WetLevel) {
                    holdsWater = true;
                    break;
                }
        // One call covers the whole tile, because an 8-cell tile aligned to 8 cannot straddle a
        // 16-cell chunk.
        if (holdsWater) wakeIfAsleep(x0, y0);

        const auto entry = pumpMap.find({site.x, site.y});
        if (entry == pumpMap.end()) continue;
        // Packets about to pour need their outlets' chunks active in the second phase.
        for (const HoseSegment& s : entry->second) {
            // updateHoses takes one off the countdown before it pours, so packets at 1 or 0 are
            // due.
            if (s.countdown >= 2 || !validEnd(site, s)) continue;
            int xs[2], ys[2];
            hoseEndCell(site.ends[static_cast<std::size_t>(s.endIndex)], xs, ys);
            wakeChunkAt(xs[0], ys[0]);
            wakeChunkAt(xs[1], ys[1]);
        }
    }
}

// The first cell is offered half, the second all that is left, then the first again. With 1.0 to
// pour into cells holding 0 and 0.8, they take 0.5, 0.2 and 0.3. What finds no room stays in the
// packet. The caller must have checked validEnd.
double WaterCA::pourSegment(const PumpSite& site, HoseSegment& s) {
    int xs[2], ys[2];
    hoseEndCell(site.ends[static_cast<std::size_t>(s.endIndex)], xs, ys);
    const double total = s.water;
    double poured = 0.0;
    int lastX = -1, lastY = -1;
    static constexpr int tries[3] = {0, 1, 0};
    for (int t = 0; t < 3; ++t) {
        const int x = xs[tries[t]], y = ys[tries[t]];
        if (!hoseCellUsable(x, y)) continue;
        const double want = t == 0 ? total / 2.0 : total - poured;
        const std::size_t i = cellIndex(x, y);
        const float w = water[i];
        const double a = std::min(want, static_cast<double>(1.0f - w));
        if (!(a > 0.0)) continue;
        const float fresh = static_cast<float>(a) + w;
        pourCellWater(i, fresh);
        // Measured from the rounded float level, not from the amount asked for, so the packet
        // loses what the cell gains.
        const double m = static_cast<double>(fresh) - static_cast<double>(w);
        mixTemperature(x, y, w, m, s.temperature);
        // The share is of the water still in the packet, so poured must be raised only afterwards.
        // In the example above the shares are 0.5, 0.4 and 1.
        addDirtPacket(x, y, std::min(m / (total - poured), 1.0), s.dirt);
        poured += m;
        lastX = x;
        lastY = y;
    }
    s.water = total - poured;
    if (lastX >= 0 && s.water <= EmptySegment) addDirtPacket(lastX, lastY, 1.0, s.dirt);
    return poured;
}

void WaterCA::pumpSite(const PumpSite& site, std::deque<HoseSegment>& queue) {
    const std::size_t n = std::min(site.ends.size(), MaxEnds);
    double lift[MaxEnds];
    double liftSum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
        lift[j] = liftFactor(site, site.ends[j]);
        liftSum += lift[j];
    }
    // Also covers a site without ends, and keeps the divisions by n and liftSum below from
    // dividing by zero.
    if (!(liftSum > 0.0)) return;

    double inHose = 0.0;
    for (const HoseSegment& s : queue) inHose += s.water;
    // Each hose piece holds one unit of water. An overfull hose gives a negative capacity, which
    // stops the draw at the check on take.
    const double capacity = static_cast<double>(site.pieces.size()) - inHose;

    const int x0 = 8 * site.x, y0 = 8 * site.y;
    double available = 0.0;
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x)
            if (hoseCellUsable(x, y)) available += static_cast<double>(water[cellIndex(x, y)]);

    // The rate scales with the mean lift: ends at 1.0 and 0.5 draw 0.75 of pumpRate.
    const double want = static_cast<double>(pumpRate) * liftSum / static_cast<double>(n);
    const double take = std::min({want, available, capacity});
    if (!(take > EmptySegment)) return;

    // Past the check above, available is positive and the ratio is at most 1. The drawing loop
    // must use the same cell test as the sum.
    const double ratio = take / available;
    double drawn = 0.0, heat = 0.0, warmWater = 0.0;
    DirtPacket dirt;
    for (int y = y0; y < y0 + 8; ++y) {
        for (int x = x0; x < x0 + 8; ++x) {
            if (!hoseCellUsable(x, y)) continue;
            const std::size_t i = cellIndex(x, y);
            const float w = water[i];
            float left = w - static_cast<float>(ratio * static_cast<double>(w));
            if (left <= 0.0f) left = 0.0f;
            drainCellWater(i, left);
            const double g = static_cast<double>(w) - static_cast<double>(left);
            drawn += g;
            const float t = cellTemperature(x, y);
            // Cells without a temperature still give water but stay out of the average.
            if (t != NoTemperature) {
                heat += static_cast<double>(t) * g;
                warmWater += g;
            }
            if (w > 0.0f) takeDirt(x, y, left == 0.0f ? 1.0 : g / static_cast<double>(w), dirt);
        }
    }
    const float temperature = warmWater > 0.0 ? static_cast<float>(heat / warmWater) : NoTemperature;

    // The last end with any lift takes the remainder, so that the packets add up to what was drawn
    // despite rounding.
    std::size_t last = n;
    for (std::size_t j = 0; j < n; ++j)
        if (lift[j] > 0.0) last = j;
    double given = 0.0;
    double givenDirt[4] = {};
    for (std::size_t j = 0; j < n; ++j) {
        if (!(lift[j] > 0.0)) continue;
        HoseSegment s;
        s.endIndex = static_cast<std::int32_t>(j);
        // Two updates per step of distance, and at least one: distance 3 pours on the sixth later
        // update.
        s.countdown = std::max(2 * site.ends[j].distance, 1);
        s.temperature = temperature;
        if (j == last) {
            s.water = drawn - given;
            for (int k = 0; k < 4; ++k) s.dirt.amount[k] = dirt.amount[k] - givenDirt[k];
        } else {
            s.water = lift[j] * drawn / liftSum;
            given += s.water;
            for (int k = 0; k < 4; ++k) {
                s.dirt.amount[k] = lift[j] * dirt.amount[k] / liftSum;
                givenDirt[k] += s.dirt.amount[k];
            }
        }
        queue.push_back(s);
    }
}

// Each site pours, then drops spent packets, then draws, so room freed in the hose counts at once.
void WaterCA::updateHoses() {
    double pouredTotal = 0.0;
    for (const PumpSite& site : pumpList) {
        std::deque<HoseSegment>& queue = pumpMap[{site.x, site.y}];

        for (HoseSegment& s : queue) {
            if (s.countdown > 0) {
                --s.countdown;
                if (s.countdown != 0) continue;
            }
            // A packet with water left over keeps countdown 0 and tries again on every update.
            if (validEnd(site, s)) pouredTotal += pourSegment(site, s);
        }

        for (auto it = queue.begin(); it != queue.end();) {
            if (it->water > EmptySegment) {
                ++it;
                continue;
            }
            // The remnant of a spent packet is booked, water and dirt alike, instead of vanishing
            // with it.
            addToReservoir(it->water);
            hoseDirtToRounding(it->dirt);
            it = queue.erase(it);
        }

        if (site.hasOpenEnd) pumpSite(site, queue);
    }
    // A running average in which each update weighs 2 percent: from 0, a steady 1.0 gives 0.02,
    // then 0.0396.
    pumpFlow = 0.98 * pumpFlow + 0.02 * pouredTotal;
    publishHoseView();
}

void WaterCA::publishHoseView() {
    std::vector<std::uint8_t> flags(pumpList.size(), 0);
    for (std::size_t k = 0; k < pumpList.size(); ++k) {
        const auto entry = pumpMap.find({pumpList[k].x, pumpList[k].y});
        flags[k] = entry != pumpMap.end() && !entry->second.empty() ? 1 : 0;
    }
    if (!hoseViewDirty && flags == hoseSiteFlags) return;
    hoseSiteFlags = std::move(flags);

    // A tile reached by several pumps is shown once: wet when any of them holds
    // water, with the way in of the pump nearest to it.
    std::vector<HoseViewEntry> view;
    // Maps a tile to its index in view; an index stays valid when the vector grows.
    std::map<std::pair<std::int32_t, std::int32_t>, std::size_t> seen;
    for (std::size_t k = 0; k < pumpList.size(); ++k) {
        for (const HosePiece& p : pumpList[k].pieces) {
            const auto [at, fresh] = seen.try_emplace({p.x, p.y}, view.size());
            if (fresh) {
                view.push_back({p, hoseSiteFlags[k]});
                continue;
            }
            HoseViewEntry& e = view[at->second];
            e.hasWater |= hoseSiteFlags[k];
            if (p.distance < e.piece.distance) {
                e.piece.distance = p.distance;
                e.piece.entrySide = p.entrySide;
            }
        }
    }

    // The view is built before locking, so the lock covers little more than a swap. The old
    // entries are freed after it is released, as view was declared earlier.
    std::lock_guard<std::mutex> lock(hoseViewMutex);
    hoseViewDirty = false;
    ++hoseViewRevision;
    hoseView.swap(view);
}

void WaterCA::hoseDirtToRounding(const DirtPacket& dirt) {
    for (int k = 0; k < 4; ++k) dirtLedger.rounding[k] += dirt.amount[k];
}
