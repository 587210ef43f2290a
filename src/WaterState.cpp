// The water-state blob: everything the automaton simulates as one byte string
// inside the map file. Written as version 24; versions 1 to 24 are read, each
// row present from the version that introduced it. Reading is all or nothing.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "WaterCA.h"
#include "kestle/Log.h"

namespace {

// Turns the simulation's state into a byte string and back. saveStateLocked writes the rows one
// after another without tags or offsets, so parseState must read them in exactly that order, using
// the version number to skip rows an older blob lacks. parseState clears the world and then fills
// the live stores as it reads, so a failure part-way has to clear them again. loadStateLocked
// turns its result into lastStateOutcome, a return value and a log line. saveState, loadState,
// loadMap and saveMap take the Lock and then call the Locked forms, which take none themselves.
constexpr char Magic[4] = {'F', 'N', 'W', 'S'};
// Goes up with each new row or changed layout, together with a matching version test in
// parseState, which refuses a higher number than this.
constexpr std::uint32_t WrittenVersion = 24;
constexpr const char* NotReadable = "Water state in map not readable, starting with an empty water world";
constexpr const char* Incomplete = "Water state in map is incomplete, starting with an empty water world";
// A cell's water or flux beyond this is no state the simulation makes (a full cell
// holds about 1); the first tick's sums would overflow to infinity on it.
constexpr float MaxCellValue = 1e6f;
// A drop's speed beyond this (cells per tick) is no state the tick makes (it
// makes a few cells); a drop rising far above the map at ~1e308 a tick would
// overflow its position to infinity within two ticks.
constexpr double MaxDropSpeed = 1e6;

// A float from the file that no store may hold.
template <class T>
bool finite(T v) {
    return std::isfinite(v);
}

// False both when the bytes run out and when they hold an infinity or NaN, so callers need a
// single test.
bool getFinite(StateReader& in, double& v) { return in.get(v) && finite(v); }

// The sparse map rows: count, then {i32 key, f64 value} in key order.
void putSparse(StateWriter& out, const std::map<std::int32_t, double>& m) {
    out.put(static_cast<std::int32_t>(m.size()));
    for (const auto& [key, value] : m) {
        out.put(key);
        out.put(value);
    }
}

// Reads a sparse row into m; keys must lie in [0, limit); clamp01 limits the values.
bool getSparse(StateReader& in, std::map<std::int32_t, double>& m, std::int32_t limit, bool clamp01) {
    // Adds to m without emptying it, and entries read before a failure stay in it: the caller
    // clears. A key that comes twice keeps its last value.
    std::int32_t n = 0;
    // 12 is the size of one entry, a 4-byte key and an 8-byte value.
    if (!in.getCount(n, 12)) return false;
    for (std::int32_t k = 0; k < n; ++k) {
        std::int32_t key = 0;
        double value = 0.0;
        if (!in.get(key) || key < 0 || key >= limit || !getFinite(in, value)) return false;
        // With clamp01 a value out of range is pulled in, not refused: 1.3 becomes 1 and -0.2
        // becomes 0.
        m[key] = clamp01 ? std::fmin(std::fmax(value, 0.0), 1.0) : value;
    }
    return true;
}

}  // namespace

// The caller holds the lock. Any row added, moved or resized here needs the same change in
// parseState, under a new version.
void WaterCA::saveStateLocked(std::string& blob) {
    blob.clear();
    StateWriter out(blob);
    out.putBytes(Magic, sizeof Magic);
    out.put(WrittenVersion);
    out.put(static_cast<std::uint32_t>(gridWidth));
    out.put(static_cast<std::uint32_t>(gridHeight));
    out.put(static_cast<std::uint32_t>(water::ChunkSize));
    out.put(reservoir);
    out.put(reservoirCompensation);
    out.put(waterBaseline);

    // Chunks with any water or flux, in chunk index order. A chunk row is
    // tested whole (no early exit inside it), so that the test vectorises.
    const int cs = water::ChunkSize;
    std::vector<std::int32_t> stored;
    for (int cy = 0; cy < chunkRows; ++cy)
        for (int cx = 0; cx < chunkCols; ++cx) {
            // The last chunk of a row may be cut off by the grid's edge: with 16-cell chunks and a
            // width of 100, chunk 6 starts at x0 = 96 and n is 4. readCellChunk computes the same
            // n, since the blob does not store it.
            const int x0 = cs * cx, n = std::min(x0 + cs, gridWidth) - x0;
            bool any = false;
            for (int y = cs * cy; y < std::min(cs * cy + cs, gridHeight) && !any; ++y) {
                const float* w = water.data() + cellIndex(x0, y);
                const float* f = flux.data() + cellIndex(x0, y);
                for (int k = 0; k < n; ++k) any |= (w[k] != 0.0f) | (f[k] != 0.0f);
            }
            if (any) stored.push_back(cy * chunkCols + cx);
        }
    out.put(static_cast<std::int32_t>(stored.size()));
    // One chunk row, water and flux interleaved: cell k takes slots 2k and 2k + 1. Only the first
    // 2n floats are filled and written.
    float pairs[2 * water::ChunkSize];
    for (std::int32_t c : stored) {
        const int cx = c % chunkCols, cy = c / chunkCols;
        out.put(static_cast<std::int32_t>(cx));
        out.put(static_cast<std::int32_t>(cy));
        const int x0 = cs * cx, n = std::min(x0 + cs, gridWidth) - x0;
        for (int y = cs * cy; y < std::min(cs * cy + cs, gridHeight); ++y) {
            const std::size_t i = cellIndex(x0, y);
            for (int k = 0; k < n; ++k) {
                pairs[2 * k] = water[i + k];
                pairs[2 * k + 1] = flux[i + k];
            }
            out.putBytes(pairs, sizeof(float) * 2 * static_cast<std::size_t>(n));
        }
    }

    saveSky(out);
    writePlantState(out);

    // Splash drops are not saved. The count goes ahead of the rows, so it must leave out the same
    // drops as the loop below.
    std::int32_t kept = 0;
    for (const WaterDrop& d : drops) kept += d.splash ? 0 : 1;
    out.put(kept);
    for (const WaterDrop& d : drops) {
        if (d.splash) continue;
        out.put(d.x);
        out.put(d.y);
        out.put(d.vx);
        out.put(d.vy);
        out.put(d.water);
        // Bit 0 is falling, bit 1 snowflake: a falling snowflake gives 3.
        out.put(static_cast<std::uint8_t>((d.falling ? 1 : 0) | (d.snowflake ? 2 : 0)));
    }

    out.put(timeOfYear.load(std::memory_order_relaxed));

    out.put(static_cast<std::int32_t>(pumpMap.size()));
    for (const auto& [pos, queue] : pumpMap) {
        out.put(pos.first);
        out.put(pos.second);
        out.put(static_cast<std::int32_t>(queue.size()));
        for (const HoseSegment& s : queue) {
            out.put(s.water);
            out.put(s.endIndex);
            out.put(s.countdown);
        }
    }

    // Only tiles with a non-zero amount are stored, each with its index. On loading, a tile left
    // out keeps what clearLocked gave it.
    std::int32_t soilTiles = 0;
    for (double w : soilWater) soilTiles += w != 0.0 ? 1 : 0;
    out.put(soilTiles);
    for (std::size_t t = 0; t < soilWater.size(); ++t) {
        if (soilWater[t] == 0.0) continue;
        out.put(static_cast<std::int32_t>(t));
        out.put(soilWater[t]);
    }
    // Unlike the soil, this row is dense: its position alone says which column a value belongs to,
    // so the reader insists on the exact count.
    out.put(static_cast<std::int32_t>(vapour.size()));
    for (double v : vapour) out.put(v);

    out.put(simulationTime);
    writeFungusState(out);
    putSparse(out, snowCover);
    out.put(static_cast<std::int64_t>(yearCounter));
    putSparse(out, iceMap);
    writeAnimalState(out);
    putSparse(out, planktonMap);
    putSparse(out, grazingHerbivores);
    putSparse(out, grazingMice);
    saveDirt(out);
    saveTemperature(out);
}

// Gives nullopt when the whole blob was read, an empty string when there was no blob, and
// otherwise the message to log. With legacy set, the header is read with the compensation value
// even below version 8. The caller holds the lock.
std::optional<std::string> WaterCA::parseState(const std::string& blob, bool legacy) {
    clearLocked();
    if (blob.empty()) return std::string();

    StateReader in(blob);
    char magic[4] = {};
    std::uint32_t version = 0, width = 0, height = 0, chunk = 0;
    // Held in locals until the last byte has been accepted, so a blob that fails half-way never
    // sets the reservoir or the baseline.
    double heldReservoir = 0.0, heldCompensation = 0.0, heldBaseline = 0.0;
    std::int32_t chunkCount = 0;
    // The && chain stops at the first mismatch. A grid or chunk size other than the present one is
    // refused here, because the rows that follow are laid out by those sizes.
    bool header = readRaw4(in, magic) && std::memcmp(magic, Magic, sizeof Magic) == 0 && in.get(version) &&
                  version >= 1 && version <= WrittenVersion && in.get(width) &&
                  width == static_cast<std::uint32_t>(gridWidth) && in.get(height) &&
                  height == static_cast<std::uint32_t>(gridHeight) && in.get(chunk) &&
                  chunk == static_cast<std::uint32_t>(water::ChunkSize) && getFinite(in, heldReservoir);
    // Below version 8 the field is absent and the compensation stays 0. Reading it when it is not
    // there would shift each later field by 8 bytes.
    if (header && (version >= 8 || legacy)) header = getFinite(in, heldCompensation);
    header = header && getFinite(in, heldBaseline) && in.get(chunkCount) && chunkCount >= 0;
    if (!header) {
        clearLocked();
        return std::string(NotReadable);
    }

    // The way out for failures after the header. By then the stores may be partly filled, so they
    // are emptied and the year and time are published anew. The year is kept at 1 or more because
    // yearOfTime can give 0.
    auto incomplete = [this]() -> std::optional<std::string> {
        // simulationTime is the start value or one the range test below let in.
        yearCounter = std::max(water::yearOfTime(simulationTime), std::int32_t{1});
        publishedYear.store(yearCounter, std::memory_order_release);
        planktonMap.clear();
        grazingHerbivores.clear();
        grazingMice.clear();
        publishedTime.store(simulationTime, std::memory_order_release);
        clearLocked();
        return std::string(Incomplete);
    };

    // Cells. Each chunk record holds at least its two coordinates.
    if (static_cast<std::size_t>(chunkCount) > in.remaining() / 8) return incomplete();
    for (std::int32_t k = 0; k < chunkCount; ++k) {
        std::int32_t cx = 0, cy = 0;
        if (!in.get(cx) || !in.get(cy) || cx < 0 || cy < 0 || cx >= chunkCols || cy >= chunkRows) return incomplete();
        // Listed before its cells are read, so a chunk whose record breaks off half-way is on the
        // list too.
        if (filledKnown) filledChunks.push_back(cy * chunkCols + cx);
        if (!readCellChunk(in, cx, cy)) return incomplete();
        const int c = cy * chunkCols + cx;
        // Set for each stored chunk without looking at its cells; 15 has all four low bits set.
        chunkState[c] = 1;
        chunkWetSides[c] = 15;
    }

    if (!loadSky(in, version) || !readPlantState(in, version)) return incomplete();

    if (version >= 3) {
        std::int32_t n = 0;
        // 41 bytes a drop: five 8-byte numbers and the flag byte.
        if (!in.getCount(n, 41)) return incomplete();
        for (std::int32_t k = 0; k < n; ++k) {
            WaterDrop d;
            std::uint8_t flags = 0;
            if (!getFinite(in, d.x) || !getFinite(in, d.y) || !getFinite(in, d.vx) || !getFinite(in, d.vy) ||
                !getFinite(in, d.water) || !in.get(flags) || std::fabs(d.vx) > MaxDropSpeed ||
                std::fabs(d.vy) > MaxDropSpeed)
                return incomplete();
            d.falling = flags & 1;
            d.snowflake = (flags >> 1) & 1;
            // The starting height is not in the blob, so a loaded drop counts from where it is
            // now.
            d.originY = d.y;
            drops.push_back(d);
        }
    }

    if (version >= 4) {
        double year = 0.0;
        const bool yearRead = getFinite(in, year);
        if (yearRead) {
            // Versions 4 and 5 hold a tenth of the present scale: 0.35 becomes 3.5. This has to
            // come before the clamp to YearLength.
            if (version <= 5) year *= 10.0;
            timeOfYear.store(std::fmin(std::fmax(year, 0.0), water::YearLength), std::memory_order_release);
        }
        std::int32_t pumps = 0;
        // 12 bytes is the smallest pump, two coordinates and a segment count of 0; a segment takes
        // 16 more.
        if (!yearRead || !in.getCount(pumps, 12)) return incomplete();
        for (std::int32_t p = 0; p < pumps; ++p) {
            std::int32_t x = 0, y = 0, segments = 0;
            if (!in.get(x) || !in.get(y)) return incomplete();
            // Creates the entry even if no segments follow, so a pump with an empty queue survives
            // saving and loading.
            auto& queue = pumpMap[{x, y}];
            if (!in.getCount(segments, 16)) return incomplete();
            for (std::int32_t s = 0; s < segments; ++s) {
                HoseSegment seg;
                if (!getFinite(in, seg.water) || !in.get(seg.endIndex) || !in.get(seg.countdown)) return incomplete();
                queue.push_back(seg);
            }
        }
    }

    if (version >= 5) {
        std::int32_t n = 0;
        if (!in.getCount(n, 12)) return incomplete();
        for (std::int32_t k = 0; k < n; ++k) {
            std::int32_t tileIndex = 0;
            double value = 0.0;
            if (!in.get(tileIndex) || tileIndex < 0 || static_cast<std::size_t>(tileIndex) >= soilWater.size() ||
                !getFinite(in, value))
                return incomplete();
            soilWater[static_cast<std::size_t>(tileIndex)] = value;
        }
        std::int32_t columns = 0;
        // A blob with another number of columns is refused, not stretched or cut.
        if (!in.get(columns) || columns < 0 || static_cast<std::size_t>(columns) != vapour.size()) return incomplete();
        for (double& v : vapour)
            if (!getFinite(in, v)) return incomplete();
    }

    if (version >= 6) {
        // A time whose year the counter cannot hold is refused, in every version.
        double t = 0.0;
        if (!getFinite(in, t) || water::yearOfTime(t) == 0) return incomplete();
        simulationTime = t;
    }
    if (version >= 7 && !readFungusState(in)) return incomplete();

    const std::int32_t cells = gridWidth * gridHeight;
    if (version >= 9 && !getSparse(in, snowCover, cells, false)) return incomplete();
    // Before version 11 the year was not stored and follows from the time read above, or from the
    // start time if the blob is older than version 6.
    if (version < 11) {
        yearCounter = water::yearOfTime(simulationTime);
    } else {
        // Beyond the i32 counter the low bits would make a year our own next load refuses.
        std::int64_t year = 0;
        if (!in.get(year) || year < 1 || year > water::LastYear) return incomplete();
        yearCounter = static_cast<std::int32_t>(year);
    }
    publishedYear.store(yearCounter, std::memory_order_release);
    if (version >= 10 && !getSparse(in, iceMap, cells, false)) return incomplete();
    if (version >= 13 && !readAnimalState(in)) return incomplete();

    // Emptied even when the version has no such row: planktonAt and grazingAt take a missing entry
    // as 1.0, so older maps start with full values.
    planktonMap.clear();
    if (version >= 15 && !getSparse(in, planktonMap, chunkCols * chunkRows, true)) return incomplete();
    grazingHerbivores.clear();
    grazingMice.clear();
    // The same tile numbering as in grazingAt, with whole 8-cell tiles only: a width of 100 gives
    // 12 tiles a row.
    const std::int32_t tiles = (gridWidth / 8) * (gridHeight / 8);
    if (version >= 16 && !getSparse(in, grazingHerbivores, tiles, true)) return incomplete();
    if (version >= 17 && !getSparse(in, grazingMice, tiles, true)) return incomplete();
    if (version >= 18 && !loadDirt(in, version)) return incomplete();
    if (version >= 24 && !loadTemperature(in)) return incomplete();
    publishedTime.store(simulationTime, std::memory_order_release);

    // Left-over bytes mean that the rows were not read as they were written, so the blob is
    // refused even though each row passed.
    if (!in.atEnd()) return incomplete();

    reservoir = heldReservoir;
    reservoirCompensation = heldCompensation;
    waterBaseline = heldBaseline;
    return std::nullopt;
}

// Writes cells straight into the live grids as it checks them. On false the chunk may be half
// filled, and the caller must clear the world.
bool WaterCA::readCellChunk(StateReader& in, int cx, int cy) {
    // A chunk row at a time: {f32 water, f32 flux} per cell.
    const int cs = water::ChunkSize;
    const int x0 = cs * cx, n = std::min(x0 + cs, gridWidth) - x0;
    float pairs[2 * water::ChunkSize];
    for (int y = cs * cy; y < std::min(cs * cy + cs, gridHeight); ++y) {
        if (!in.getBytes(pairs, sizeof(float) * 2 * static_cast<std::size_t>(n))) return false;
        const std::size_t row = cellIndex(x0, y);
        for (int k = 0; k < n; ++k) {
            const float w = pairs[2 * k], f = pairs[2 * k + 1];
            // Checked before the cell is stored. The limits apply to the size only, so negative
            // values pass.
            if (!finite(w) || !finite(f) || std::fabs(w) > MaxCellValue || std::fabs(f) > MaxCellValue) return false;
            const std::size_t i = row + static_cast<std::size_t>(k);
            publishWater(i, w);
            // Both water grids get the same value, so they agree before the first tick.
            newWater[i] = w;
            flux[i] = f;
            // Wetness is not in the blob but rebuilt from the water; a cell at exactly WetLevel is
            // dry.
            const std::uint8_t isWet = w > water::WetLevel ? 1 : 0;
            wet[i] = isWet;
            publishWet(i, isWet);
        }
    }
    return true;
}

// The caller holds the lock. False covers both a map without state and an unreadable one;
// lastStateOutcome tells them apart.
bool WaterCA::loadStateLocked(const std::string& blob) {
    std::optional<std::string> failure = parseState(blob, false);
    if (!failure) {
        lastStateOutcome = StateOutcome::Loaded;
        return true;
    }
    std::uint32_t version = 0;
    // The version sits right after the four magic bytes. A shorter blob leaves it 0, which rules
    // out the second attempt.
    if (blob.size() >= 8) std::memcpy(&version, blob.data() + 4, sizeof version);
    // Version 7 blobs exist with and without the compensation value, and the number cannot tell
    // which. The plain layout is tried first, then the longer one; parseState clears whatever the
    // first attempt left. If both fail, the first message is the one logged.
    if (version == 7 && !parseState(blob, true)) {
        KLOG(kestle::LogInfo, "Water state in map read with the 16-byte reservoir of the broken version 7 (2026-10-01..03)");
        lastStateOutcome = StateOutcome::Loaded;
        return true;
    }
    // An empty message means an empty blob: no state to load, so no error is logged.
    if (failure->empty()) {
        lastStateOutcome = StateOutcome::NoState;
        return false;
    }
    KLOG(kestle::LogError, "%s", failure->c_str());
    lastStateOutcome = StateOutcome::Unreadable;
    return false;
}

void WaterCA::saveState(std::string& blob) {
    Lock lock(*this);
    saveStateLocked(blob);
}

bool WaterCA::loadState(const std::string& blob) {
    Lock lock(*this);
    return loadStateLocked(blob);
}

bool WaterCA::loadMap(const std::string& name) {
    Lock lock(*this);
    const std::string path = name.empty() ? map->getPath() : name;
    // The grids are zeroed before the promise is made, and both steps come before map->load.
    if (loadsOnly && filledKnown && mapWet) {
        // Only the filled chunks can be wet: the map need not zero its whole layer.
        zeroCellGrids();
        map->promiseWetLayerZero();
    }
    const bool opened = map->load(path);
    // Runs even if the map did not open. The return value speaks only for the map file; how the
    // state fared is in lastStateOutcome.
    loadStateLocked(map->getBlob());
    return opened;
}

bool WaterCA::saveMap(const std::string& name) {
    Lock lock(*this);
    std::string blob;
    saveStateLocked(blob);
    const std::string path = name.empty() ? map->getPath() : name;
    // A failed save leaves lastStateOutcome as it was.
    if (!map->save(path, blob)) return false;
    lastStateOutcome = StateOutcome::Loaded;  // the file now holds this state whole
    return true;
}
