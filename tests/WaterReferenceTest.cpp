// Runs the real tick and the plain reference side by side on random worlds with
// stone, half and patterned tiles, springs, sun, flooded closed chambers, traces,
// compressed water and soaked earth (the culvert tiles); every grid and chunk
// array must agree to the bit.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "Map.h"
#include "WaterCA.h"
#include "WaterReference.h"
#include "WaterTestWorld.h"
#include "WaterTunables.h"

namespace {

// Builds random worlds from seeds and checks every tick of the automaton against the reference.
// Before each tick the automaton's whole state is copied into a fresh Ref, then both advance once
// and their results are compared, so a difference belongs to that one tick and is not carried over
// from earlier ones. The copies must be taken before the automaton steps. Two tallies outlive the
// worlds: reported stops the printing at 60 lines in total, and seen collects what happened, which
// the test reads at the end.
int reported = 0;
// What the weather did in the worlds, so that the comparison is known to cover it.
struct {
    // Drops, clouds and soil tiles are counted again on every tick they exist, so these numbers
    // show that something occurred, not how often.
    long falling = 0, splashes = 0, resting = 0, rain = 0, clouds = 0, displaced = 0, soaked = 0, draining = 0, soilDrops = 0;
} seen;

template <class T>
void cp(std::vector<T>& d, const std::vector<T>& s) { d = s; }

// The head and depth the tick saved for every cell: the grids, with the chunks'
// edge columns from their edge arrays.
std::vector<float> savedGrid(const WaterCA& ca, bool depth) {
    // Elements that cellIndex does not reach stay zero. The snapshot and the comparison both read
    // the saved values through this function, so they use the same layout.
    std::vector<float> out(ca.water.size());
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x)
            out[ca.cellIndex(x, y)] = depth ? ca.savedDepthAbove(x, y) : ca.savedHeadAbove(x, y);
    return out;
}

// Everything the reference reads from the automaton is copied, apart from the soil tables and the
// sky, which soilTables and copySky supply. Nothing is shared, so the two ticks cannot influence
// each other.
void snapshot(WaterCA& ca, Ref& r) {
    r.W = ca.gridWidth; r.stride = ca.gridStride; r.H = ca.gridHeight; r.CC = ca.chunkCols; r.CR = ca.chunkRows;
    cp(r.water, ca.water); cp(r.newWater, ca.newWater); cp(r.flux, ca.flux); cp(r.downFlow, ca.downFlow);
    r.headAbove = savedGrid(ca, false); r.depthAbove = savedGrid(ca, true); cp(r.stackBelow, ca.stackBelow);
    cp(r.excessHead, ca.excessHead); cp(r.calm, ca.calmSnapshot); cp(r.wet, ca.wet);
    std::size_t n = ca.water.size();
    // These two belong to the map and are reached through pointers, hence the copy by range. The
    // reference then writes its own mapWet and leaves the map's alone.
    r.mapWet.assign(ca.mapWet, ca.mapWet + n);
    r.mapSolid.assign(ca.mapSolid, ca.mapSolid + n);
    cp(r.confined, ca.confined); cp(r.solid, ca.solid); cp(r.confinedTop, ca.confinedTop);
    r.hAR[0] = ca.headAboveRow[0]; r.hAR[1] = ca.headAboveRow[1];
    r.dAR[0] = ca.depthAboveRow[0]; r.dAR[1] = ca.depthAboveRow[1];
    r.headRow = ca.headRow; r.condRow = ca.condRow; r.fluxRow = ca.fluxRow;
    cp(r.cState, ca.chunkState); cp(r.cSides, ca.chunkWetSides); cp(r.cActive, ca.chunkActive);
    cp(r.cFlow, ca.chunkFlow); cp(r.cDrift, ca.chunkDrift); cp(r.cCalm, ca.chunkCalm);
    r.reservoir = ca.reservoir; r.comp = ca.reservoirCompensation; r.residue = ca.roundingResidue;
    r.roundingTotal = ca.roundingTotal;
    // Speed and tuning values are globals, read anew for every tick.
    r.moveCap = moveCapFor(waterSpeedLevel.load());
    r.sourceRate = sourceRate;
    r.HEADSTAB = tuneHeadStab; r.MOM = tuneMomentum; r.MOMCONF = tuneMomConf; r.VISC = tuneVisc; r.DEAD = tuneDeadBand;
    r.sourceTiles.clear();
    for (auto t : ca.sourceTiles) r.sourceTiles.push_back({t.x, t.y});
    r.sunTiles.clear();
    for (auto t : ca.sunTiles) r.sunTiles.push_back({t.x, t.y});
    r.drops = ca.drops;
    r.resting.clear();
    // The entries are copied one by one under their keys, so the comparison can look them up by
    // key.
    for (auto [key, index] : ca.dropLists.resting) r.resting[key] = index;
    r.simTime = ca.simulationTime;
    r.yearTime = ca.timeOfYear.load();
    r.heat = heatRate;
    r.soilWater = ca.soilWater;
    r.vapour = ca.vapour;
    r.tickCount = ca.tickCount;
}

// The reference's soil tables, from the map's tiles as they stand.
void soilTables(const Map& map, Ref& r) {
    r.tilesWide = map.getWidth();
    r.tilesHigh = map.getHeight();
    std::vector<std::uint64_t> masks;
    std::vector<std::uint8_t> earth;
    for (int ty = 0; ty < r.tilesHigh; ++ty)
        for (int tx = 0; tx < r.tilesWide; ++tx) {
            // Tiles are pushed row by row, the order in which buildSoil indexes them: ty *
            // tilesWide + tx.
            masks.push_back(map.solidMaskAt(tx, ty));
            bool e = false;
            // One earth or passage tile on any of the four layers makes the whole tile soak.
            for (int layer = 0; layer < 4; ++layer) {
                const int id = map.tileAt(tx, ty, layer);
                e = e || id == tile::Earth || id == tile::Passage || id == tile::PassageTop;
            }
            earth.push_back(e);
        }
    r.buildSoil(masks, earth);
}

// The reference's sky: the automaton's, through its section.
void copySky(WaterCA& ca, CloudSky& sky) {
    // The sky travels through its own save format into one reset to the same N and k. Both sides
    // must begin with the same rng, because the number of draws in the tick is checked through it
    // afterwards.
    std::string bytes;
    StateWriter out(bytes);
    ca.sky.save(out);
    sky.reset(ca.sky.N, ca.sky.k);
    StateReader in(bytes);
    sky.load(in, 24);
}

// Unlike ==, this tells 0.0 from -0.0 and accepts two NaNs with the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameWeather(WaterCA& ca, const Ref& r, const CloudSky& sky, int tick) {
    // The sizes are compared first because the loops below index both sides with one counter. A
    // snowflake in the reference fails the tick, since the reference does not move them.
    bool ok = !r.flakeSeen && ca.sky.rng == sky.rng && ca.drops.size() == r.drops.size() &&
              ca.sky.clouds.size() == sky.clouds.size() && ca.dropLists.resting.size() == r.resting.size();
    for (std::size_t k = 0; ok && k < ca.drops.size(); ++k) {
        const WaterDrop &a = ca.drops[k], &b = r.drops[k];
        ok = sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.vx, b.vx) && sameBits(a.vy, b.vy) &&
             sameBits(a.water, b.water) && a.counter == b.counter && a.splash == b.splash && a.falling == b.falling &&
             a.resting == b.resting && a.snowflake == b.snowflake;
        if (!ok && reported < 60) {
            ++reported;
            std::printf("tick %d drop %zu: code (%.17g, %.17g) water %.9g ref (%.17g, %.17g) water %.9g\n", tick, k, a.x,
                        a.y, a.water, b.x, b.y, b.water);
        }
    }
    for (std::size_t c = 0; ok && c < ca.sky.clouds.size(); ++c)
        ok = sameBits(ca.sky.clouds[c].x, sky.clouds[c].x) && sameBits(ca.sky.clouds[c].water, sky.clouds[c].water);
    // With equal sizes already required, finding each of the automaton's keys with the same index
    // means that neither side has an extra entry.
    for (auto [key, index] : ca.dropLists.resting) {
        const auto it = r.resting.find(key);
        ok = ok && it != r.resting.end() && it->second == index;
    }
    if (!ok && reported < 60) {
        ++reported;
        std::printf("tick %d weather: rng %08x/%08x drops %zu/%zu clouds %zu/%zu resting %zu/%zu flakes %d\n", tick,
                    ca.sky.rng, sky.rng, ca.drops.size(), r.drops.size(), ca.sky.clouds.size(), sky.clouds.size(),
                    ca.dropLists.resting.size(), r.resting.size(), r.flakeSeen ? 1 : 0);
    }
    return ok;
}

// Both vectors must have the same length, as only a's is used. W turns an index into the printed x
// and y and does not affect the result.
template <class T>
bool same(const char* name, const std::vector<T>& a, const std::vector<T>& b, int W, int tick) {
    bool ok = true;
    int shown = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
            ok = false;
            // At most four differences per array are printed, so that one broken grid does not use
            // up all the lines. ok turns false whether or not anything is printed.
            if (shown < 4 && reported < 60) {
                ++shown; ++reported;
                if constexpr (std::is_floating_point_v<T>)
                    std::printf("tick %d %s[%zu] (x=%zu,y=%zu): code %.9g ref %.9g\n", tick, name, i, i % W, i / W,
                                (double)a[i], (double)b[i]);
                else
                    std::printf("tick %d %s[%zu] (x=%zu,y=%zu): code %d ref %d\n", tick, name, i, i % W, i / W, (int)a[i],
                                (int)b[i]);
            }
        }
    }
    return ok;
}


// Returns 0 when all ticks agree, or 1 because the loop ends at the first bad tick. The world
// follows from the order of the rng calls, so an added or moved call changes every world, while
// one seed gives the same start for each lane width.
int runWorld(unsigned seed, int tw, int th, int ticks, int lanes) {
    std::mt19937 rng(seed);
    Map map;
    // One bit stands for one cell, eight bits to a row from the top. The half tile therefore fills
    // its upper four rows.
    std::vector<std::uint64_t> masks(42, 0);
    masks[23] = ~0ull;  // stone
    masks[6] = 0x00000000FFFFFFFFull;  // half tile
    masks[41] = 0x8142241818244281ull;  // a pattern
    map.setShapeMasks(masks);
    map.resize(tw, th);
    for (int ty = 0; ty < th; ++ty)
        for (int tx = 0; tx < tw; ++tx) {
            // The limits are cumulative: 10 percent stone, 4 half, 3 patterned, 2 springs, 1 sun,
            // and the remaining 80 stay empty.
            int r = rng() % 100;
            if (r < 10) map.setTile(tx, ty, 23, 0);
            else if (r < 14) map.setTile(tx, ty, 6, 0);
            else if (r < 17) map.setTile(tx, ty, 41, 0);
            else if (r < 19) map.setTile(tx, ty, tile::Spring, 1);
            else if (r < 20) map.setTile(tx, ty, tile::Sun, 1);
        }
    // closed chambers for confined water
    for (int k = 0; k < 3; ++k) {
        // Three stone tiles above and three below enclose an emptied middle tile. Its left and
        // right neighbours stay as drawn, so how well it is closed varies.
        int tx = rng() % (tw - 3), ty = rng() % (th - 3);
        for (int x = tx; x < tx + 3; ++x) { map.setTile(x, ty, 23, 0); map.setTile(x, ty + 2, 23, 0); }
        map.setTile(tx + 1, ty + 1, 0, 0);
    }
    map.refreshAll();
    WaterCA ca;
    ca.attachTo(map);
    // Only the automaton is told the lane width; the reference has to match it at every width.
    ca.rowLanes = lanes;
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            std::size_t i = ca.cellIndex(x, y);
            if (ca.mapSolid[i]) continue;
            // About 62 percent of the open cells stay dry. The others mix slightly overfull cells,
            // partly filled ones, traces below the 0.0001 at which a cell counts as wet, and a few
            // filled up to 2.5.
            float r = u(rng);
            float w = 0;
            if (r < 0.25f) w = 1.0f + 0.2f * u(rng);
            else if (r < 0.35f) w = u(rng);
            else if (r < 0.37f) w = 0.00009f * u(rng);
            else if (r < 0.38f) w = 2.5f * u(rng);
            if (w == 0) continue;
            ca.water[i] = w; ca.newWater[i] = w;
            ca.wet[i] = w > 0.0001f; ca.mapWet[i] = ca.wet[i];
            // What is put into a cell is taken from the reservoir, which keeps the total
            // unchanged.
            ca.addToReservoir(-(double)w);
        }
    // flooded chambers: boxes of stone cells with water pressed inside
    for (int k = 0; k < 4; ++k) {
        int bw = 6 + rng() % 20, bh = 4 + rng() % 14;
        int bx = 1 + rng() % (ca.gridWidth - bw - 2), by = 1 + rng() % (ca.gridHeight - bh - 2);
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) {
                std::size_t i = ca.cellIndex(x, y);
                bool wall = y == by || x == bx || x == bx + bw - 1 || (y == by + bh - 1);
                // The cell is changed in the map and in the automaton's own copy, since this
                // bypasses the tile calls. A wall cell keeps the water it had.
                if (wall) { map.setSolidCell(x, y, 1); ca.solid[i] = 1; continue; }
                map.setSolidCell(x, y, 0); ca.solid[i] = 0;
                // Water gets denser with depth, by 0.02 a row: five rows below the lid a cell
                // holds at least 1.1. One in eight is then replaced by a strongly compressed one.
                float w = 1.0f + 0.05f * u(rng) + 0.02f * (y - by);
                if (rng() % 8 == 0) w = 2.0f + 1.5f * u(rng);
                // Every second box gets a nearly empty row right above an overfull one, a steep
                // step in pressure.
                if (k % 2 == 0 && y == by + 1) w = 0.3f * u(rng);
                if (k % 2 == 0 && y == by + 2) w = 1.6f + 1.5f * u(rng);
                // The cell may already hold water, so only the difference is booked: going from
                // 1.0 to 1.25 takes 0.25 from the reservoir.
                ca.addToReservoir(ca.water[i] - (double)w);
                ca.water[i] = w; ca.newWater[i] = w; ca.wet[i] = 1; ca.mapWet[i] = 1;
            }
        // a hole in the lid now and then
        if (k % 2) { int hx = bx + 1 + rng() % (bw - 2); map.setSolidCell(hx, by, 0); ca.solid[ca.cellIndex(hx, by)] = 0; }
    }
    // The water above was written straight into the grids, so all chunks are set by hand to take
    // part in the first step.
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) { ca.chunkState[c] = 1; ca.chunkWetSides[c] = 15; }
    ca.step();  // map sync, first tick
    // Soaked earth here and there, some of it draining.
    for (const SoilTile& t : ca.soil.tiles) {
        if (rng() % 3 != 0) continue;
        // Amounts are spread evenly from 0 to 4, so roughly 37 percent of the chosen tiles lie
        // above the 2.51 where draining starts.
        const double s = 4.0 * u(rng);
        ca.soilWater[ca.soil.tileIndex(t)] = s;
        ca.addToReservoir(-s);
    }
    int bad = 0;
    CloudSky sky;
    for (int t = 1; t <= ticks; ++t) {
        // A third of the way in, a stone tile is dropped into water: its cells hand theirs on.
        int placed = -1;
        if (t == ticks / 3) {
            for (int k = 0; k < tw * th && placed < 0; ++k) {
                // The search goes through the tiles inside the border, row by row. In a world 12
                // tiles wide, k = 13 gives column 4, row 2.
                const int tx = 1 + k % (tw - 2), ty = 1 + (k / (tw - 2)) % (th - 2);
                if (map.tileAt(tx, ty, 0) != 0) continue;
                int wetCells = 0;
                for (int y = 8 * ty; y < 8 * ty + 8; ++y)
                    for (int x = 8 * tx; x < 8 * tx + 8; ++x) wetCells += ca.water[ca.cellIndex(x, y)] > 0.5f;
                // At least half of the tile's 64 cells must be more than half full, so that there
                // is plenty to displace.
                if (wetCells < 32) continue;
                map.setTile(tx, ty, 23, 0);
                placed = ty * tw + tx;
                seen.displaced += wetCells;
            }
        }
        Ref r;
        snapshot(ca, r);
        // The tables are rebuilt each tick, after a stone may have been placed, because that
        // changes which cells lie open beside the earth.
        soilTables(map, r);
        copySky(ca, sky);
        r.sky = &sky;
        // A chunk is 16 cells wide and a tile 8, so waking at the tile's corner covers all of it.
        // Tile 30 in a world 12 wide is (6, 2), which is cell (48, 16).
        if (placed >= 0) r.wakeChunkAt(8 * (placed % tw), 8 * (placed / tw));  // the tick's map changes
        ca.step();
        unsigned saved = _mm_getcsr();
        // Sets flush-to-zero and denormals-are-zero, so the reference's tick treats subnormal
        // numbers as zero. The old control word comes back right after, before anything is
        // compared.
        _mm_setcsr(saved | 0x8040u);
        r.tick();
        _mm_setcsr(saved);
        int W = ca.gridStride;
        std::vector<std::uint8_t> mw(ca.mapWet, ca.mapWet + ca.water.size());
        bool ok = true;
        // &= evaluates every comparison even after a failure, so the output shows all the arrays
        // that differ.
        ok &= same("water", ca.water, r.water, W, t);
        ok &= same("newWater", ca.newWater, r.newWater, W, t);
        ok &= same("wet", ca.wet, r.wet, W, t);
        ok &= same("mapWet", mw, r.mapWet, W, t);
        ok &= same("flux", ca.flux, r.flux, W, t);
        ok &= same("downFlow", ca.downFlow, r.downFlow, W, t);
        ok &= same("stackBelow", ca.stackBelow, r.stackBelow, W, t);
        ok &= same("excessHead", ca.excessHead, r.excessHead, W, t);
        ok &= same("headAbove", savedGrid(ca, false), r.headAbove, W, t);
        ok &= same("depthAbove", savedGrid(ca, true), r.depthAbove, W, t);
        ok &= same("confined", ca.confined, r.confined, W, t);
        ok &= same("calm", ca.calmSnapshot, r.calm, W, t);
        ok &= same("solid", ca.solid, r.solid, W, t);
        ok &= same("confinedTop", ca.confinedTop, r.confinedTop, W, t);
        if (ca.roundingTotal != r.roundingTotal && reported < 60) { ++reported; std::printf("tick %d roundingTotal code %.17g ref %.17g\n", t, ca.roundingTotal, r.roundingTotal); }
        ok &= same("chunkState", ca.chunkState, r.cState, ca.chunkCols, t);
        ok &= same("chunkSides", ca.chunkWetSides, r.cSides, ca.chunkCols, t);
        ok &= same("chunkActive", ca.chunkActive, r.cActive, ca.chunkCols, t);
        ok &= same("chunkCalm", ca.chunkCalm, r.cCalm, ca.chunkCols, t);
        ok &= same("chunkFlow", ca.chunkFlow, r.cFlow, ca.chunkCols, t);
        // Each chunk has four drift values, one per side, which makes a printed row four times as
        // wide.
        ok &= same("chunkDrift", ca.chunkDrift, r.cDrift, 4 * ca.chunkCols, t);
        // The reservoir is a running sum with a correction term. Only their total is compared,
        // with a tolerance of 1e-9, as the two parts may be split differently.
        double dv = (ca.reservoir + ca.reservoirCompensation) - r.resValue();
        if (std::fabs(dv) > 1e-9 && reported < 60) { std::printf("tick %d reservoir diff %.3g\n", t, dv); ++reported; ok = false; }
        ok &= sameWeather(ca, r, sky, t);
        ok &= same("soilWater", ca.soilWater, r.soilWater, tw, t);
        ok &= same("vapour", ca.vapour, r.vapour, tw, t);
        for (std::size_t k = 0; k < ca.soilWater.size(); ++k) {
            seen.soaked += ca.soilWater[k] > 0.0;
            seen.draining += ca.soilWater[k] > 2.51;
        }
        for (const WaterDrop& d : ca.drops) {
            seen.falling += d.falling;
            seen.splashes += d.splash;
            seen.resting += d.resting;
            // Whatever carries none of the flags counts as rain, wherever it came from.
            seen.rain += !d.falling && !d.splash && !d.resting && !d.snowflake;
            seen.soilDrops += d.temperature == 7.0f;  // nothing else here has a temperature
        }
        seen.clouds += static_cast<long>(ca.sky.clouds.size());
        if (!ok) ++bad;
        if (bad > 0) break;
    }
    return bad;
}

TEST(WaterReferenceTick, AgreesToTheBitOnRandomWorlds) {
    const struct {
        unsigned seed;
        int tilesWide, tilesHigh, ticks, speed;
    } cases[] = {{1, 12, 10, 150, 0}, {2, 13, 9, 150, 1}, {3, 12, 10, 150, 2}, {4, 11, 12, 150, 0}};
    // The speed level is a global, so the value found here is put back after the worlds have run.
    const int savedSpeed = waterSpeedLevel.load();
    for (const int lanes : rowLaneWidths()) {
        for (const auto& c : cases) {
            waterSpeedLevel = c.speed;
            EXPECT_EQ(runWorld(c.seed, c.tilesWide, c.tilesHigh, c.ticks, lanes), 0)
                << "seed " << c.seed << ", lanes " << lanes;
        }
    }
    waterSpeedLevel = savedSpeed;
    // These look at all worlds together. If one fails while the bits agree, the worlds no longer
    // exercise that part of the weather.
    EXPECT_GT(seen.falling, 0);
    EXPECT_GT(seen.splashes, 0);
    EXPECT_GT(seen.resting, 0);
    EXPECT_GT(seen.rain, 0);  // released collectors and displaced water
    EXPECT_GT(seen.clouds, 0);
    EXPECT_GT(seen.displaced, 0);
    EXPECT_GT(seen.soaked, 0);
    EXPECT_GT(seen.draining, 0);
    EXPECT_GT(seen.soilDrops, 0);
}

}  // namespace
