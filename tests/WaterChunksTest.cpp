/*
 * Checks how chunks of 16 x 16 cells fall asleep, wake, dry out and get chosen for the next tick.
 * Sleep handling sets each chunk's state and the bits of its wet sides: 1 for up, 2 for down, 4
 * for left and 8 for right. Marking then reads states and sides, makes awake chunks and the
 * neighbours they pull in active, and copies the map's solid cells for active chunks. Most tests
 * call one of these steps alone, so they first set by hand what the step before it would have
 * left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "WaterChunkActivity.h"
#include "WaterTestWorld.h"
#include "WaterTunables.h"

namespace {

constexpr std::uint8_t Dry = 0, Awake = 1, Asleep = 2;

// A puddle in chunk (1, 1) of a 4 x 4-chunk world, active and awake.
struct Puddle : TestWorld {
    // The base class has built the world by now, so `ca` can be used. Chunk (1, 1) covers cells 16
    // to 31 in both directions, and the puddle touches none of its sides.
    Puddle() {
        for (int x = 20; x < 26; ++x) put(x, 28, 0.5f);
        chunk = ca->chunkOf(20, 28);
        ca->chunkState[chunk] = Awake;
        // State and active flag are separate stores. Both are set by hand because the sleep tests
        // call updateChunkSleep without markActiveChunks, and the runs are built after the flag is
        // in place.
        ca->chunkActive[chunk] = 1;
        ca->buildActiveRuns();
    }
    int chunk = 0;
};

TEST(WaterChunkSleep, StillPuddleSleepsOnItsHundredthCalmTick) {
    Puddle p;
    for (int tick = 1; tick < 100; ++tick) {
        p.ca->updateChunkSleep();
        ASSERT_EQ(p.ca->chunkState[p.chunk], Awake) << tick;
        // The calm count rises by one per tick up to 99. The hundredth tick puts the chunk to
        // sleep and sets the count back to 0, ready for the next time it wakes.
        ASSERT_EQ(p.ca->chunkCalm[p.chunk], tick);
    }
    p.ca->updateChunkSleep();
    EXPECT_EQ(p.ca->chunkState[p.chunk], Asleep);
    EXPECT_EQ(p.ca->chunkCalm[p.chunk], 0);
    EXPECT_EQ(p.ca->chunkWetSides[p.chunk], 0);  // row 28 is inside the chunk, away from its sides
}

TEST(WaterChunkSleep, CreepDriftOrFlowKeepAChunkAwake) {
    // The level is compared over the whole period, not from tick to tick: a creep of 0.000001 adds
    // up to 0.0001 in 100 ticks, within the 0.00052, while 0.00001 adds up to 0.001 and is too
    // much. The count ends at 0 in each case, after falling asleep, after a failed judgement at
    // the end of the period, or because flow stops the counting.
    const struct {
        const char* name;
        float creepPerTick;  // level change per calm tick
        float drift;
        float flow;
        std::uint16_t calmAfter;
    } cases[] = {
        // 0.001 * 0.5 + 0.00002 = 0.00052 over the period: 100 ticks of 0.00001 stay inside
        {"tiny creep sleeps", 0.000001f, 0.0f, 0.0f, 0},
        {"creep beyond tolerance", 0.00001f, 0.0f, 0.0f, 0},
        {"drift beyond 0.00005", 0.0f, 0.00006f, 0.0f, 0},
        {"flow above 0.0001", 0.0f, 0.0f, 0.0002f, 0},
    };
    for (const auto& c : cases) {
        Puddle p;
        for (int tick = 1; tick <= 100; ++tick) {
            if (c.creepPerTick != 0.0f)
                for (int x = 20; x < 26; ++x) p.ca->water[p.ca->cellIndex(x, 28)] += c.creepPerTick;
            // Set again before each tick, so that the flow is there whenever the chunk is judged.
            p.ca->chunkFlow[p.chunk] = c.flow;
            p.ca->updateChunkSleep();
            // A chunk has four drift values, and this is its last one. Set in the middle of the
            // period, it must still count when the period is judged at tick 100.
            if (tick == 50) p.ca->chunkDrift[p.chunk * 4 + 3] = c.drift;
        }
        // The limit of 0.000005 merely separates the two creep rates in the table; it is not a
        // limit of the automaton.
        const bool sleeps = c.creepPerTick < 0.000005f && c.drift == 0.0f && c.flow == 0.0f;
        EXPECT_EQ(p.ca->chunkState[p.chunk], sleeps ? Asleep : Awake) << c.name;
        EXPECT_EQ(p.ca->chunkCalm[p.chunk], c.calmAfter) << c.name;
    }
}

TEST(WaterChunkSleep, DrainedChunkDriesAndLosesItsMomentum) {
    Puddle p;
    p.ca->flux[p.ca->cellIndex(21, 28)] = 0.3f;
    for (int x = 20; x < 26; ++x) p.put(x, 28, 0.0f);
    p.ca->updateChunkSleep();
    EXPECT_EQ(p.ca->chunkState[p.chunk], Dry);
    // Drying takes a single tick, without a calm period. Were the flux kept, the old 0.3 would
    // still push when water comes back to this cell.
    EXPECT_EQ(p.ca->flux[p.ca->cellIndex(21, 28)], 0.0f);
}

// The wet sides of whole chunks and of those the map's right and lower edges cut
// short, for scattered wet flags: each side is wet when a flag on it is set.
TEST(WaterChunkSleep, WetSidesOfWholeAndCutChunks) {
    TestWorld w(9, 7);  // 72 x 56 cells: the last chunk column 8 wide, the last chunk row 8 high
    WaterCA& ca = *w.ca;
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        // Few flags per round, at most 12 in 256, so that chunks without any and chunks with some
        // of their sides wet both occur.
        const unsigned density = 1 + round % 12;  // in 256ths
        for (int y = 0; y < ca.gridHeight; ++y)
            for (int x = 0; x < ca.gridWidth; ++x)
                ca.wet[ca.cellIndex(x, y)] = (rng() & 255) < density ? static_cast<std::uint8_t>(1 + rng() % 3) : 0;
        for (int cy = 0; cy < ca.chunkRows; ++cy) {
            // The strong flow rules out falling asleep, so the expected state is either Awake or
            // Dry. The cell amounts stay untouched: wetness is taken from the flags alone.
            for (int cx = 0; cx < ca.chunkCols; ++cx) ca.chunkFlow[cy * ca.chunkCols + cx] = 1.0f;  // no calm count
            ca.sleepRun(cy, 0, ca.gridWidth);
        }
        for (int cy = 0; cy < ca.chunkRows; ++cy)
            for (int cx = 0; cx < ca.chunkCols; ++cx) {
                const int x0 = 16 * cx, y0 = 16 * cy;
                // A cut chunk ends at the map's edge, so its lower or right side is the last row
                // or column that exists: row 55 for the last chunk row, not row 63.
                const int x1 = std::min(x0 + 16, ca.gridWidth), y1 = std::min(y0 + 16, ca.gridHeight);
                int sides = 0;
                bool any = false;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        if (!ca.wet[ca.cellIndex(x, y)]) continue;
                        any = true;
                        // A corner cell sets two bits: the upper left one gives 1 + 4 = 5.
                        sides |= (y == y0 ? 1 : 0) | (y == y1 - 1 ? 2 : 0) | (x == x0 ? 4 : 0) | (x == x1 - 1 ? 8 : 0);
                    }
                const int c = cy * ca.chunkCols + cx;
                ASSERT_EQ(ca.chunkWetSides[c], sides) << "round " << round << ", chunk " << cx << ", " << cy;
                ASSERT_EQ(ca.chunkState[c], any ? Awake : Dry) << "round " << round << ", chunk " << cx << ", " << cy;
            }
    }
}

// Water at a shared side makes the neighbour active from either direction: the awake chunk's own
// wet side pulls it in whatever its state, and a sleeping neighbour comes in when its side facing
// the awake chunk is wet. A dry neighbour's side bits are ignored, since they may be left over
// from before it dried.
TEST(WaterChunkActivity, NeighboursFollowTheWetSides) {
    // Chunk 5 = (1, 1) is awake; its neighbours 4 (left), 6 (right), 1 (up), 9 (down).
    const struct {
        const char* name;
        std::uint8_t sides;
        std::uint8_t leftState, leftSides;
        bool leftActive, rightActive, upActive, downActive;
    } cases[] = {
        {"right side wet pulls in a dry right neighbour", 8, Dry, 0, false, true, false, false},
        {"sleeping left neighbour with its right side wet", 0, Asleep, 8, true, false, false, false},
        {"sleeping left neighbour wet elsewhere", 0, Asleep, 4, false, false, false, false},
        {"dry left neighbour with wet right side stays out", 0, Dry, 8, false, false, false, false},
        {"all sides", 15, Dry, 0, true, true, true, true},
    };
    for (const auto& c : cases) {
        TestWorld w;
        w.ca->chunkState[5] = Awake;
        w.ca->chunkWetSides[5] = c.sides;
        w.ca->chunkState[4] = c.leftState;
        w.ca->chunkWetSides[4] = c.leftSides;
        w.ca->markActiveChunks();
        EXPECT_TRUE(w.ca->chunkActive[5]) << c.name;
        EXPECT_EQ(w.ca->chunkActive[4] != 0, c.leftActive) << c.name;
        EXPECT_EQ(w.ca->chunkActive[6] != 0, c.rightActive) << c.name;
        EXPECT_EQ(w.ca->chunkActive[1] != 0, c.upActive) << c.name;
        EXPECT_EQ(w.ca->chunkActive[9] != 0, c.downActive) << c.name;
        // The counters go by state, not by active flags: with all sides wet five chunks are
        // active, yet one is awake. Marking changes no state.
        EXPECT_EQ(w.ca->awakeChunks, 1) << c.name;
        EXPECT_EQ(w.ca->asleepChunks, c.leftState == Asleep ? 1 : 0) << c.name;
    }
}

// Marked part by part, sixteen chunks at a time where it can, the chunks must be
// those the awake ones pull in one by one: random states and sides, column
// counts around the sixteen lanes, parts cut anywhere.
TEST(WaterChunkActivity, PartsMarkWhatTheAwakeChunksPullIn) {
    std::mt19937 random(7);
    for (const int cols : {1, 5, 15, 16, 17, 33, 64, 256}) {
        const int rows = 9;
        const std::size_t n = static_cast<std::size_t>(cols * rows);
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> state(n), sides(n);
            for (std::size_t c = 0; c < n; ++c) {
                state[c] = static_cast<std::uint8_t>(random() % 3);
                sides[c] = static_cast<std::uint8_t>(random() % 16);
                // Seven in eight chunks are put to sleep, so the awake ones left over mostly stand
                // alone in their group of sixteen.
                if (round % 4 == 0 && random() % 8 != 0) state[c] = Asleep;  // awake ones alone
                // Without any awake chunk nothing may be active, and the old flags must all be
                // cleared.
                if (round % 4 == 1 && state[c] == Awake) state[c] = Asleep;      // none awake
            }
            std::vector<std::uint8_t> pushed(n, 0);
            std::vector<std::int32_t> awakeRows;
            for (std::size_t c = 0; c < n; ++c) {
                // The expected result is built from the awake chunks outwards, one at a time, as a
                // plain check on the code that works by ranges.
                if (state[c] != Awake) continue;
                const int cx = static_cast<int>(c) % cols, cy = static_cast<int>(c) / cols;
                // Chunks are visited in index order, so comparing with the last row is enough to
                // list each row once, in ascending order.
                if (awakeRows.empty() || awakeRows.back() != cy) awakeRows.push_back(cy);
                pushed[c] = 1;
                auto pulls = [&](std::size_t m, std::uint8_t mySide, std::uint8_t theirSide) {
                    // The two bits name the same border seen from both sides, such as 4 for my
                    // left and 8 for the right side of the chunk there.
                    if ((sides[c] & mySide) || (state[m] == Asleep && (sides[m] & theirSide))) pushed[m] = 1;
                };
                if (cx > 0) pulls(c - 1, 4, 8);
                if (cx + 1 < cols) pulls(c + 1, 8, 4);
                if (cy > 0) pulls(c - static_cast<std::size_t>(cols), 1, 2);
                if (cy + 1 < rows) pulls(c + static_cast<std::size_t>(cols), 2, 1);
            }
            // Stale flags of the last tick, and cuts at random places.
            std::vector<std::uint8_t> active(n);
            // Random old values force the marking to write zeros as well as ones; code that only
            // set flags would leave some of these standing.
            for (auto& a : active) a = static_cast<std::uint8_t>(random() % 2);
            std::vector<std::size_t> cuts{0, n};
            // Cuts may coincide or lie at the ends, so empty parts occur and must do nothing.
            for (int k = 0; k < 3; ++k) cuts.push_back(random() % (n + 1));
            std::sort(cuts.begin(), cuts.end());
            std::vector<std::int32_t> found;
            // The grid only points to state and sides, so both vectors must outlive it.
            const water::ChunkGrid g{state.data(), sides.data(), cols, rows};
            for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
                std::vector<std::int32_t> part;
                // A part writes its own range but has to read the states and sides beyond its
                // cuts, because an awake chunk on the other side can pull in a chunk of this part.
                water::markActiveRange(g, cuts[k], cuts[k + 1], active.data(), part);
                // A cut in the middle of a row lets two parts report the same row. Joining the
                // lists in order and skipping a repeat gives each row once.
                for (const std::int32_t r : part)
                    if (found.empty() || found.back() != r) found.push_back(r);
            }
            ASSERT_EQ(active, pushed) << cols << " columns, round " << round;
            ASSERT_EQ(found, awakeRows) << cols << " columns, round " << round;
        }
    }
}

TEST(WaterChunkActivity, ActiveChunksTakeTheMapSolidity) {
    TestWorld w;
    w.stone(2, 2);  // cells 16..23 of chunk (1, 1)
    w.ca->chunkState[5] = Awake;
    w.ca->markActiveChunks();
    EXPECT_EQ(w.ca->solid[w.ca->cellIndex(16, 16)], 1);
    // Column 24 is in the same chunk but in the next tile, so it stays open.
    EXPECT_EQ(w.ca->solid[w.ca->cellIndex(24, 16)], 0);
    w.stone(6, 6);  // chunk (3, 3) is not active: keeps its old copy
    w.ca->markActiveChunks();
    EXPECT_EQ(w.ca->solid[w.ca->cellIndex(48, 48)], 0);
}

// The refresh copies a chunk again only once the map's covered cells moved:
// each way the map writes them must reach a chunk that stays active, and a
// chunk that was inactive meanwhile takes them when it wakes.
TEST(WaterChunkActivity, ActiveChunksTakeEveryChangeOfTheMapSolidity) {
    TestWorld w;
    w.ca->chunkState[5] = Awake;
    w.ca->markActiveChunks();
    // Compares the values themselves, so ice copied as a plain covered cell would fail too.
    auto sameAsMap = [&](int cx, int cy) {
        for (int y = 16 * cy; y < 16 * cy + 16; ++y)
            for (int x = 16 * cx; x < 16 * cx + 16; ++x)
                if (w.ca->solid[w.ca->cellIndex(x, y)] != w.map.solidCellAt(x, y)) return false;
        return true;
    };
    // The changes build on each other in one world: the tile taken away is the stone placed first.
    // What the chunk must match is the map's state after each step, whatever a refresh does with
    // ice. The last entry changes nothing and shows that skipping the copy leaves the cells right.
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a stone tile", [&] { w.stone(2, 2); }},
        {"ice on a cell", [&] { w.map.setSolidCell(20, 25, Map::CellIce); }},
        {"the tile taken away", [&] { w.map.setTile(2, 2, tile::Empty, 0); }},
        {"all cells opened", [&] { w.map.clearSolidCells(); }},
        {"a whole refresh", [&] {
             w.stone(3, 3);
             w.map.setSolidCell(26, 17, Map::CellIce);
             w.map.refreshAll();
         }},
        {"nothing", [] {}},
    };
    for (const auto& c : cases) {
        c.change();
        w.ca->markActiveChunks();
        EXPECT_TRUE(sameAsMap(1, 1)) << c.name;
    }
    w.stone(6, 6);  // chunk (3, 3) is inactive: it keeps its copy until it wakes
    w.ca->markActiveChunks();
    EXPECT_EQ(w.ca->solid[w.ca->cellIndex(48, 48)], 0);
    // The stone was placed before this chunk woke, and the map has not changed since. Becoming
    // active must therefore trigger a copy by itself.
    w.ca->chunkState[15] = Awake;
    w.ca->markActiveChunks();
    EXPECT_TRUE(sameAsMap(3, 3));
}

TEST(WaterChunkWake, MapChangesAndWakeCalls) {
    TestWorld w;
    w.ca->chunkState[0] = Asleep;
    w.ca->chunkState[1] = Dry;
    w.map.refreshAll();  // full refresh: sleepers wake, dry chunks stay dry
    w.ca->takeMapChanges();
    EXPECT_EQ(w.ca->chunkState[0], Awake);
    // All four sides are marked wet, so the next marking pulls in all of its neighbours until its
    // real sides are known again.
    EXPECT_EQ(w.ca->chunkWetSides[0], 15);
    EXPECT_EQ(w.ca->chunkState[1], Dry);
    // A full refresh does not list single tiles for the animals.
    EXPECT_TRUE(w.ca->changedTilesForAnimals.empty());

    w.stone(7, 7);  // one changed tile wakes its chunk whatever its state
    w.ca->takeMapChanges();
    // Tile (7, 7) covers cells 56 to 63, which lie in chunk (3, 3), index 3 * 4 + 3 = 15.
    EXPECT_EQ(w.ca->chunkState[15], Awake);
    ASSERT_EQ(w.ca->changedTilesForAnimals.size(), 1u);
    EXPECT_EQ(w.ca->changedTilesForAnimals[0], (TilePos{7, 7}));

    w.ca->chunkState[2] = Asleep;
    // These positions are outside the 64 x 64 cells and must be ignored, not brought back into the
    // grid.
    w.ca->wakeIfAsleep(-1, 0);
    w.ca->wakeIfAsleep(64, 0);
    w.ca->wakeChunkAt(0, 64);
    EXPECT_EQ(w.ca->chunkState[2], Asleep);
    w.ca->chunkCalm[2] = 7;
    w.ca->chunkWetSides[2] = 2;
    w.ca->wakeIfAsleep(40, 3);
    EXPECT_EQ(w.ca->chunkState[2], Awake);
    // wakeIfAsleep changes just the state. Cell (40, 3) is in chunk 2, whose calm count and sides
    // stay, unlike the sides after a full refresh.
    EXPECT_EQ(w.ca->chunkCalm[2], 7);  // kept
    EXPECT_EQ(w.ca->chunkWetSides[2], 2);

    EXPECT_TRUE(w.ca->tileBlockEmpty(0, 0));
    EXPECT_FALSE(w.ca->tileBlockEmpty(7, 7));
    // Tiles outside the map count as not empty, so callers need no range check before building or
    // moving there.
    EXPECT_FALSE(w.ca->tileBlockEmpty(-1, 0));
    EXPECT_FALSE(w.ca->tileBlockEmpty(8, 0));
}

TEST(WaterChunkWake, SourcesWakeOnlyWithWaterAndARate) {
    const struct {
        double reservoir;
        float rate;
        bool wakes;
    } cases[] = {{500000.0, 0.25f, true}, {0.0, 0.25f, false}, {500000.0, 0.0f, false}};
    // sourceRate is shared by the whole process. It is put back at the end, or later tests would
    // run with the last rate of the table, 0.
    const float savedRate = sourceRate;
    for (const auto& c : cases) {
        TestWorld w;
        w.ca->sourceTiles = {{2, 2}};
        w.ca->reservoir = c.reservoir;
        sourceRate = c.rate;
        w.ca->wakeSourceChunks();
        // Cell (19, 23) is in the bottom row of source tile (2, 2). The chunk is not asleep
        // beforehand, so a source wakes its chunk from the dry state as well.
        EXPECT_EQ(w.ca->chunkState[w.ca->chunkOf(19, 23)] == Awake, c.wakes) << c.reservoir << " " << c.rate;
    }
    sourceRate = savedRate;
}

TEST(WaterChunkWake, SunWakesTheFirstWaterBelowIt) {
    TestWorld w;
    w.put(18, 40, 0.5f);
    const int c = w.ca->chunkOf(18, 40);
    w.ca->chunkState[c] = Asleep;
    // Tile (2, 1) covers columns 16 to 23 and rows 8 to 15, so the water at (18, 40) lies below it
    // with nothing but open cells between.
    w.ca->sunTiles = {{2, 1}};
    w.ca->wakeSunColumns();
    EXPECT_EQ(w.ca->chunkState[c], Awake);

    w.ca->chunkState[c] = Asleep;
    // The stone fills rows 24 to 31 of the same columns. It takes effect at once, without
    // takeMapChanges or markActiveChunks in between.
    w.stone(2, 3);  // a roof between sun and water
    w.ca->wakeSunColumns();
    EXPECT_EQ(w.ca->chunkState[c], Asleep);
}

}  // namespace
