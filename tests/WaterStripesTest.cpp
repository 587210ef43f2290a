// The tick's helper threads change nothing: random worlds with springs, a pump
// and its hose, earth, ice, snow, dirt, sun and time-lapse, ticked alone and with
// 1, 2, 3 and 8 helpers, end in the same bytes: the saved water state and every
// grid and chunk array of the automaton. Small worlds are cut into one stripe per
// thread, down to stripes of a single chunk column. The dirty worlds carry dirt
// of every kind in wet and dry cells, their dirt chunks listed in random order,
// so that the transport's chunks near the stripe edges hand over out of row order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/DayCycle.h"

namespace {

struct Scenario {
    unsigned seed;
    int tilesWide, tilesHigh, ticks;
    double timeLapse;
    double airTemperature;  // at the start; the day moves it
    bool dirty = false;     // dirt of every kind in most cells, its chunks listed in random order
    bool streamed = false;  // cut as a tick beyond the cache: one part per thread, the long flow lead
};

// Air at t degrees C at 03:00, as the cold-world tests set it.
void setAir(WaterCA& ca, double t) {
    const double d = 0.125;
    const double a = std::clamp((t - 7.0 - 4.0 * std::cos((d - 0.625) * climate::TwoPi)) / 13.0, -1.0, 1.0);
    ca.simulationTime = (10.0 + d) * water::DayLength;
    ca.timeOfYear.store((0.375 + std::acos(a) / climate::TwoPi) * water::YearLength);
}

// Everything the tick keeps, as bytes.
struct Snapshot {
    std::string blob;
    std::vector<std::string> grids;
    std::vector<std::string> names;
    template <class T>
    void add(const char* name, const T* data, std::size_t n) {
        names.emplace_back(name);
        grids.emplace_back(reinterpret_cast<const char*>(data), n * sizeof(T));
    }
    template <class T>
    void add(const char* name, const std::vector<T>& v) {
        add(name, v.data(), v.size());
    }
    // The world's cells of a cell grid, row by row without the rows' padding.
    template <class T>
    void addCells(const char* name, const T* data, const WaterCA& ca) {
        names.emplace_back(name);
        std::string& bytes = grids.emplace_back();
        for (int y = 0; y < ca.gridHeight; ++y)
            bytes.append(reinterpret_cast<const char*>(data + ca.cellIndex(0, y)),
                         static_cast<std::size_t>(ca.gridWidth) * sizeof(T));
    }
    template <class T>
    void addCells(const char* name, const std::vector<T>& v, const WaterCA& ca) {
        addCells(name, v.data(), ca);
    }
};

Snapshot take(TestWorld& w) {
    WaterCA& ca = *w.ca;
    Snapshot s;
    ca.saveState(s.blob);
    s.addCells("water", ca.water, ca);
    s.addCells("newWater", ca.newWater, ca);
    s.addCells("flux", ca.flux, ca);
    s.addCells("downFlow", ca.downFlow, ca);
    s.addCells("headAbove", ca.headAbove, ca);
    s.addCells("depthAbove", ca.depthAbove, ca);
    s.add("edgeHeadAbove", ca.edgeHeadAbove);
    s.add("edgeDepthAbove", ca.edgeDepthAbove);
    s.addCells("stackBelow", ca.stackBelow, ca);
    s.addCells("excessHead", ca.excessHead, ca);
    s.addCells("confined", ca.confined, ca);
    s.addCells("solid", ca.solid, ca);
    s.addCells("wet", ca.wet, ca);
    s.addCells("calmSnapshot", ca.calmSnapshot, ca);
    s.add("confinedTop", ca.confinedTop);
    s.addCells("mapWet", ca.mapWet, ca);
    s.addCells("mapSolid", ca.mapSolid, ca);
    s.add("chunkState", ca.chunkState);
    s.add("chunkWetSides", ca.chunkWetSides);
    s.add("chunkActive", ca.chunkActive);
    s.add("chunkFlow", ca.chunkFlow);
    s.add("chunkCalm", ca.chunkCalm);
    s.add("chunkDrift", ca.chunkDrift);
    const double books[] = {ca.reservoir, ca.reservoirCompensation, ca.roundingResidue, ca.roundingTotal};
    s.add("books", books, 4);
    s.add("dirtLedger", &ca.dirtLedger, 1);
    s.add("soilWater", ca.soilWater);
    std::vector<float> temperatures, dirt;
    for (const auto& t : ca.chunkTemp)
        if (t) temperatures.insert(temperatures.end(), std::begin(t->temperature), std::end(t->temperature));
    for (const auto& d : ca.chunkDirt)
        if (d) {
            for (const auto& plane : d->kinds) dirt.insert(dirt.end(), std::begin(plane), std::end(plane));
            dirt.insert(dirt.end(), std::begin(d->deposit), std::end(d->deposit));
        }
    s.add("temperatures", temperatures);
    s.add("dirt", dirt);
    return s;
}

// Every plan of the water passes cut to stripes of one active chunk.
void cutFine(WaterCA& ca) {
    for (water::Stripes* plan : {&ca.stripes, &ca.cellStripes, &ca.lightStripes, &ca.refreshStripes})
        plan->chunksPerThread = 1;
}

// The world of a scenario, after its first tick.
std::unique_ptr<TestWorld> build(const Scenario& sc, int helpers) {
    std::mt19937 rng(sc.seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto world = std::make_unique<TestWorld>(sc.tilesWide, sc.tilesHigh);
    TestWorld& w = *world;
    Map& map = w.map;
    const int tw = sc.tilesWide, th = sc.tilesHigh;
    // Earth at the bottom, stone blocks and ledges, springs and sun up high.
    for (int tx = 0; tx < tw; ++tx)
        for (int ty = th - 3; ty < th; ++ty) map.setTile(tx, ty, tile::Earth, 0);
    for (int k = 0; k < tw * th / 12; ++k) {
        const int tx = static_cast<int>(rng() % tw), ty = 2 + static_cast<int>(rng() % (th - 5));
        map.setTile(tx, ty, rng() % 3 ? tile::Stone : tile::Earth, 0);
    }
    for (int k = 0; k < 4; ++k) map.setTile(1 + static_cast<int>(rng() % (tw - 2)), 1, tile::Spring, 0);
    map.setTile(static_cast<int>(rng() % tw), 0, tile::Sun, 0);
    // A pump at the floor with a hose up the side of the pool.
    const int px = 2 + static_cast<int>(rng() % (tw - 4)), py = th - 4;
    map.setTile(px, py, tile::Empty, 0);
    map.setTile(px, py, tile::Pump, 0);
    for (int ty = py - 1; ty >= py - 4; --ty) {
        map.setTile(px + 1, ty, tile::Empty, 0);
        map.placeTile(px + 1, ty, tile::HoseFirst, 0);
    }
    map.refreshAll();

    WaterCA& ca = *w.ca;
    cutFine(ca);
    if (sc.streamed) ca.cachedChunks = 0;
    ca.climateStripes.chunksPerThread = 1;
    ca.dirtSchedule.chunksPerStripe = 1;
    ca.setTickWorkers(helpers);
    setAir(ca, sc.airTemperature);
    ca.setTimeLapse(sc.timeLapse);
    // Dirty: the dirt chunks of the lower half made in random order, so that the
    // transport's list order runs across the stripes.
    if (sc.dirty) {
        std::vector<std::pair<int, int>> chunks;
        for (int cy = ca.chunkRows / 3; cy < ca.chunkRows; ++cy)
            for (int cx = 0; cx < ca.chunkCols; ++cx) chunks.emplace_back(cx, cy);
        std::shuffle(chunks.begin(), chunks.end(), rng);
        for (const auto& [cx, cy] : chunks) ca.dirtChunkAt(16 * cx, 16 * cy);
    }
    // A pool over the lower half, some of it compressed, traces and puddles above.
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            if (map.solidCellAt(x, y) != 0) continue;
            const float r = u(rng);
            float v = 0.0f;
            if (y > ca.gridHeight / 2)
                v = r < 0.8f ? 1.0f + 0.05f * u(rng) : r < 0.9f ? 2.0f * u(rng) : 0.00005f * u(rng);
            else if (r < 0.05f)
                v = u(rng);
            else if (r < 0.07f)
                v = 0.00009f * u(rng);
            if (sc.dirty && y > ca.gridHeight / 3 && u(rng) < 0.6f) {
                // Dry cells too: their dirt falls to the next water or floor.
                DirtChunk& d = ca.dirtChunkAt(x, y);
                const int s = DirtChunk::slot(x, y);
                for (int k = 0; k < DirtKinds; ++k) d.kinds[k][s] = 0.004f * u(rng);
                if (u(rng) < 0.2f) d.deposit[s] = 0.002f * u(rng);
            }
            if (v == 0.0f) continue;
            w.put(x, y, v);
            if (u(rng) < 0.1f) w.ca->dirtChunkAt(x, y).kinds[Mud][DirtChunk::slot(x, y)] = 0.01f * u(rng);
            if (u(rng) < 0.02f) ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = 10.0f * u(rng);
        }
    // Snow on some open cells above the pool, ice in it.
    for (int k = 0; k < tw * 2; ++k) {
        const int x = static_cast<int>(rng() % ca.gridWidth), y = static_cast<int>(rng() % (ca.gridHeight / 2));
        if (map.solidCellAt(x, y) != 0 || ca.water[ca.cellIndex(x, y)] != 0.0f) continue;
        const double s = 0.5 * u(rng);
        ca.snowCover[ca.cellKey(x, y)] += s;
        ca.addToReservoir(-s);
    }
    for (int k = 0; k < tw; ++k) {
        const int x = static_cast<int>(rng() % ca.gridWidth);
        const int y = ca.gridHeight / 2 + 1 + static_cast<int>(rng() % 8);
        const std::size_t i = ca.cellIndex(x, y);
        if (map.solidCellAt(x, y) != 0) continue;
        w.put(x, y, 0.0f);
        ca.iceMap[ca.cellKey(x, y)] += 0.9;
        ca.markCell(i, Map::CellIce);
        ca.addToReservoir(-0.9);
    }
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
        ca.chunkState[c] = 1;
        ca.chunkWetSides[c] = 15;
    }
    ca.step();  // the map sync: soil tables, springs, the pump
    for (std::size_t t = 0; t < ca.soilWater.size(); ++t)
        if (ca.soilIndex[t] >= 0 && rng() % 3 == 0) {
            const double s = 4.0 * u(rng);
            ca.soilWater[t] = s;
            ca.addToReservoir(-s);
        }

    return world;
}

// The ticks of the scenario; the weather changes now and then.
void tick(const Scenario& sc, WaterCA& ca, int t) {
    ca.step();
    if (t % 40 == 39) setAir(ca, sc.airTemperature + (t % 80 == 39 ? 6.0 : -6.0));
}

// The first grid that differs, or nothing.
std::string firstDifference(const Snapshot& a, const Snapshot& b) {
    for (std::size_t g = 0; g < a.grids.size(); ++g)
        if (a.grids[g] != b.grids[g]) return a.names[g];
    if (a.blob != b.blob) return "saved state";
    return {};
}

// Neighbours waiting on a mark, some spinning, some asleep when it moves (the
// pauses send them past their spins): every one wakes for every row and sees
// what was written before the row was reached.
TEST(WaterStripes, RowMarkWakesEveryWaiterWithWhatCameBefore) {
    constexpr int Rows = 300;
    water::RowMark mark;
    std::vector<int> written(Rows, -1);
    std::vector<std::thread> waiters;
    std::vector<int> wrong(3, 0);
    for (int k = 0; k < 3; ++k)
        waiters.emplace_back([&, k] {
            for (int y = 0; y < Rows; y += 1 + k) {
                mark.await(y);
                wrong[static_cast<std::size_t>(k)] += written[static_cast<std::size_t>(y)] != y;
            }
        });
    for (int y = 0; y < Rows; ++y) {
        if (y % 60 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        written[static_cast<std::size_t>(y)] = y;
        mark.reach(y);
    }
    for (std::thread& t : waiters) t.join();  // a lost wake-up hangs here
    EXPECT_EQ(wrong, std::vector<int>(3, 0));
}

// The stripes' columns, c0 and c1 of each.
std::vector<std::pair<int, int>> columnsOf(const water::Stripes& s) {
    std::vector<std::pair<int, int>> c;
    for (std::size_t k = 0; k < s.count(); ++k) c.emplace_back(s[k].c0, s[k].c1);
    return c;
}

// A cut by shares gives each stripe its share of the work; shares that add up
// to nothing, or too few of them, give the equal cut.
TEST(WaterStripes, ACutBySharesGivesEachStripeItsShare) {
    const std::vector<std::int32_t> perColumn(12, 1);
    struct Case {
        std::vector<double> shares;
        std::vector<std::pair<int, int>> columns;
    } cases[] = {
        {{1.0, 2.0, 1.0}, {{0, 3}, {3, 9}, {9, 12}}},
        {{2.0, 0.5, 0.5}, {{0, 8}, {8, 10}, {10, 12}}},
        {{0.0, 0.0, 0.0}, {{0, 4}, {4, 8}, {8, 12}}},
        {{1.0, 5.0}, {{0, 4}, {4, 8}, {8, 12}}},
    };
    for (const Case& c : cases) {
        water::Stripes s;
        s.cut(perColumn, 12, 3, &c.shares);
        EXPECT_EQ(columnsOf(s), c.columns) << c.shares[0] << ", " << c.shares[1];
    }
}

// The pace gives equal shares until every stripe is measured, then the inverse
// of each one's time per unit, within a factor of four; a tick that lost its
// core moves a pace only part of the way; another stripe count starts anew.
TEST(WaterStripes, ThePaceGivesASlowStripeLess) {
    water::StripePace pace;
    EXPECT_EQ(pace.shares(3), std::vector<double>(3, 1.0));
    pace.note(0, 10.0, 1000.0);
    pace.note(1, 10.0, 1000.0);
    EXPECT_EQ(pace.shares(3), std::vector<double>(3, 1.0)) << "stripe 2 not measured yet";
    pace.note(2, 10.0, 2000.0);
    const std::vector<double> measured = pace.shares(3);
    EXPECT_NEAR(measured[0], 4.0 / 3.0, 1e-12);
    EXPECT_NEAR(measured[2], 2.0 / 3.0, 1e-12);
    pace.note(2, 10.0, 1e9);  // taken as four times its pace: 0.8 * 200 + 0.2 * 800 = 320 ns per unit
    const std::vector<double> slowed = pace.shares(3);
    EXPECT_NEAR(slowed[2], (520.0 / 3.0) / 320.0, 1e-12);  // the mean pace over its own
    for (int t = 0; t < 50; ++t) pace.note(2, 1.0, 1e9);
    EXPECT_EQ(pace.shares(3)[2], 0.5) << "held within a factor of four";
    pace.note(1, 0.0, 5.0);  // no work: nothing learnt
    EXPECT_EQ(pace.shares(3)[1], pace.shares(3)[0]);
    EXPECT_EQ(pace.shares(2), std::vector<double>(2, 1.0));
}

// Spots found in stripes come out in the order of one sweep: runs that span
// several stripes, stripes with nothing found (first, middle, last), one spot.
TEST(WaterStripes, SpotsFromStripesComeInSweepOrder) {
    struct Layout {
        const char* name;
        std::vector<int> seams;       // cell columns where a stripe ends
        std::vector<bool> emptyParts;  // parts that find nothing
        int spotsPerRow;
    };
    const Layout layouts[] = {
        {"two stripes", {64}, {false, false}, 5},
        {"seven stripes", {16, 32, 48, 80, 96, 112}, {false, false, false, false, false, false, false}, 3},
        {"empty ends and middle", {16, 32, 48, 80}, {true, false, true, false, true}, 4},
        {"one spot", {40, 90}, {true, true, false}, 0},
        {"one row across the stripes", {16, 32, 48, 80, 96, 112}, {false, false, true, false, false, false, false}, -3},
    };
    for (const Layout& l : layouts) {
        std::mt19937 rng(7);
        const std::size_t parts = l.seams.size() + 1;
        std::vector<std::vector<water::RunSpot>> found(parts);
        std::vector<water::RunSpot> expected;
        // Chunk rows 0..3, runs [0,128) and [160,200) in each; each stripe scans its
        // share of a run row by row, left to right.
        const int runs[2][2] = {{0, 128}, {160, 200}};
        for (int cy = 0; cy < 4; ++cy)
            for (const auto& run : runs)
                for (int y = 16 * cy; y < 16 * cy + 16; ++y)
                    for (std::size_t k = 0; k < parts; ++k) {
                        const int s0 = k == 0 ? 0 : l.seams[k - 1], s1 = k + 1 < parts ? l.seams[k] : 256;
                        const int x0 = std::max(run[0], s0), x1 = std::min(run[1], s1);
                        if (x0 >= x1 || l.emptyParts[k]) continue;
                        std::vector<int> xs;
                        // 0: a single spot; below 0: that many in row 40 of each stripe's first run only.
                        const bool row40 = cy == 2 && y == 40 && run[0] == 0;
                        const int n = l.spotsPerRow == 0 ? (row40 ? 1 : 0)
                                      : l.spotsPerRow < 0 ? (row40 ? -l.spotsPerRow : 0)
                                                          : l.spotsPerRow;
                        for (int j = 0; j < n; ++j) xs.push_back(x0 + static_cast<int>(rng() % static_cast<unsigned>(x1 - x0)));
                        std::sort(xs.begin(), xs.end());
                        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
                        for (int x : xs) found[k].push_back({cy, run[0], y, x});
                    }
        for (const auto& f : found) expected.insert(expected.end(), f.begin(), f.end());
        std::sort(expected.begin(), expected.end(), [](const water::RunSpot& a, const water::RunSpot& b) {
            return std::tie(a.cy, a.runX0, a.y, a.x) < std::tie(b.cy, b.runX0, b.y, b.x);
        });
        const std::vector<water::RunSpot>& got = water::inSweepOrder(found, parts);
        ASSERT_EQ(got.size(), expected.size()) << l.name;
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i].cy == expected[i].cy && got[i].runX0 == expected[i].runX0 && got[i].y == expected[i].y &&
                        got[i].x == expected[i].x)
                << l.name << ", spot " << i;
    }
}

TEST(WaterStripes, AnyNumberOfHelpersGivesTheSameBytes) {
    const Scenario cases[] = {
        {1, 24, 14, 90, 1.0, 1.0},
        {2, 19, 12, 90, 200.0, -2.0},
        {3, 32, 10, 60, 1000.0, 8.0},
        {4, 26, 16, 80, 1.0, 12.0, true},
        {5, 17, 12, 80, 50.0, 3.0, true},
        {6, 24, 14, 90, 1.0, 1.0, true, true},
    };
    for (const Scenario& sc : cases) {
        for (int helpers : {1, 2, 3, 8}) {
            auto alone = build(sc, 0);
            auto many = build(sc, helpers);
            std::size_t mostStripes = 0, mostClimateStripes = 0, mostDirtStripes = 0, dirtEdgeChunks = 0;
            std::size_t mostFreezeStripes = 0, freezeDraws = 0;
            long openEdges = 0;  // run pieces handed over at a stripe edge
            std::string differs;
            for (int t = 0; t < sc.ticks && differs.empty(); ++t) {
                tick(sc, *alone->ca, t);
                tick(sc, *many->ca, t);
                EXPECT_EQ(alone->ca->stripes.count(), 1u);
                mostStripes = std::max(mostStripes, many->ca->stripes.count());
                mostClimateStripes = std::max(mostClimateStripes, many->ca->climateStripes.count());
                if (many->ca->tenthTick) {
                    mostFreezeStripes = std::max(mostFreezeStripes, many->ca->ice.freezeStripes);
                    freezeDraws += many->ca->ice.freezeDraws;
                    many->ca->ice.freezeDraws = 0;
                }
                if (many->ca->dirtPassCounter == 0) {
                    mostDirtStripes = std::max(mostDirtStripes, many->ca->dirtSchedule.stripes());
                    dirtEdgeChunks += many->ca->dirtSchedule.edgeChunks();
                }
                for (std::size_t k = 0; k < many->ca->stripes.count(); ++k)
                    for (const water::StripeRun& r : many->ca->stripes[k].runs) openEdges += r.openLeft();
                if (t % 10 == 9 || t + 1 == sc.ticks || std::getenv("FNR_STRIPES_EVERY_TICK")) {
                    differs = firstDifference(take(*alone), take(*many));
                    if (!differs.empty()) differs += " after tick " + std::to_string(t + 1);
                }
            }
            EXPECT_EQ(differs, "") << "seed " << sc.seed << ", " << helpers << " helpers";
            EXPECT_EQ(mostStripes, static_cast<std::size_t>(helpers + 1)) << "seed " << sc.seed;
            EXPECT_GT(openEdges, 0) << "seed " << sc.seed;
            EXPECT_GT(mostClimateStripes, 1u) << "seed " << sc.seed;
            if (sc.airTemperature < 0.0) {
                EXPECT_GT(mostFreezeStripes, 1u) << "seed " << sc.seed;
                EXPECT_GT(freezeDraws, 0u) << "seed " << sc.seed;
            }
            if (sc.dirty) {
                EXPECT_EQ(mostDirtStripes, static_cast<std::size_t>(helpers + 1)) << "seed " << sc.seed;
                EXPECT_GT(dirtEdgeChunks, 0u) << "seed " << sc.seed;
            }
        }
    }
}

// The row passes in sixteen lanes end in the bytes of the four-lane form, alone
// and with helpers, on the same worlds.
TEST(WaterStripes, EveryLaneWidthGivesTheSameBytes) {
    if (kestle::widestLanes() < 8) GTEST_SKIP() << "no AVX2 here: one width only";
    const Scenario cases[] = {
        {1, 24, 14, 90, 1.0, 1.0},
        {4, 26, 16, 80, 1.0, 12.0, true},
        {6, 24, 14, 90, 1.0, 1.0, true, true},
    };
    for (const Scenario& sc : cases) {
        for (int helpers : {0, 3}) {
            auto narrow = build(sc, 0);
            auto wide = build(sc, helpers);
            narrow->ca->rowLanes = 4;
            wide->ca->rowLanes = 16;
            std::string differs;
            for (int t = 0; t < sc.ticks && differs.empty(); ++t) {
                tick(sc, *narrow->ca, t);
                tick(sc, *wide->ca, t);
                if (t % 10 == 9 || t + 1 == sc.ticks || std::getenv("FNR_STRIPES_EVERY_TICK")) {
                    differs = firstDifference(take(*narrow), take(*wide));
                    if (!differs.empty()) differs += " after tick " + std::to_string(t + 1);
                }
            }
            EXPECT_EQ(differs, "") << "seed " << sc.seed << ", " << helpers << " helpers";
        }
    }
}

// The freezing scan runs in stripes and draws in chunk order: a calm pool in
// frost with a few ice cells on it, its ice decided alone and with helpers,
// gives the same orders and leaves the weather generator in the same state.
TEST(WaterStripes, FreezingDrawsInChunkOrder) {
    auto make = [](int helpers) {
        auto w = std::make_unique<TestWorld>(20, 10);
        // A pool on the floor to the left, a shallow one on a shelf to the right:
        // surfaces in two chunk rows, the higher one in the later stripes.
        for (int tx = 0; tx < 20; ++tx) w->map.setTile(tx, 9, tile::Stone, 0);
        for (int tx = 10; tx < 20; ++tx) w->map.setTile(tx, 3, tile::Stone, 0);
        w->map.refreshAll();
        WaterCA& ca = *w->ca;
        ca.climateStripes.chunksPerThread = 1;
        ca.setTickWorkers(helpers);
        setAir(ca, -6.0);
        for (int x = 0; x < ca.gridWidth; ++x)
            for (int y = x >= 80 ? 16 : 40; y < (x >= 80 ? 24 : 72); ++y) w->put(x, y, 1.0f);
        for (int x = 5; x < ca.gridWidth; x += 7) {
            const int y = x >= 80 ? 16 : 40;
            const std::size_t i = ca.cellIndex(x, y);
            w->put(x, y, 0.0f);
            ca.iceMap[ca.cellKey(x, y)] += 0.9;
            ca.markCell(i, Map::CellIce);
            ca.addToReservoir(-0.9);
        }
        std::fill(ca.chunkState.begin(), ca.chunkState.end(), std::uint8_t{1});
        return w;
    };
    for (int helpers : {1, 2, 3, 8}) {
        auto alone = make(0);
        auto many = make(helpers);
        std::vector<std::int32_t> orders[2];
        for (int k = 0; k < 40; ++k) {
            int n = 0;
            for (TestWorld* w : {alone.get(), many.get()}) {
                w->ca->tenthTick = true;
                w->ca->updateIce();
                orders[n].insert(orders[n].end(), w->ca->ice.freezeOrders.begin(), w->ca->ice.freezeOrders.end());
                ++n;
            }
        }
        EXPECT_EQ(orders[0], orders[1]) << helpers << " helpers";
        EXPECT_GT(orders[0].size(), 5u);
        EXPECT_EQ(alone->ca->sky.uniform(), many->ca->sky.uniform()) << helpers << " helpers";
        EXPECT_EQ(many->ca->ice.freezeStripes, static_cast<std::size_t>(helpers + 1));
    }
}

// Traces beside a stripe seam. Every tick some seams get a trace on the stone
// floor beside a wet cell across the seam (left into right or right into left),
// others a trace whose water goes down or stays in its own stripe; all chunks
// stay awake. The stripes either side of a crossing merge settle as one part.
std::unique_ptr<TestWorld> seamWorld(int helpers, int cellParts) {
    auto w = std::make_unique<TestWorld>(16, 8);  // 8 x 4 chunks
    for (int tx = 0; tx < 16; ++tx) w->map.setTile(tx, 5, tile::Stone, 0);
    w->map.refreshAll();
    WaterCA& ca = *w->ca;
    cutFine(ca);
    ca.cellStripes.partLimit = cellParts;
    ca.setTickWorkers(helpers);
    for (int y = 48; y < 63; ++y)
        for (int x = 1; x < ca.gridWidth - 1; ++x) w->put(x, y, 1.0f + 0.01f * static_cast<float>(x % 5));
    return w;
}

void seedSeams(TestWorld& w, std::mt19937& rng) {
    WaterCA& ca = *w.ca;
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const int floor = 39;  // the row on the stone
    for (int x = 16; x < ca.gridWidth; x += 16) {
        const float trace = 0.00002f + 0.00007f * u(rng);
        switch (rng() % 4) {
            case 0:  // into the cell to the right, across the seam, which then gets a push from below
                w.put(x - 2, 37, 0.0f);
                w.put(x - 1, 37, trace);
                w.put(x - 1, 38, 0.0f);
                w.put(x, 37, 0.3f + u(rng));
                w.put(x, 38, 1.5f + u(rng));
                w.put(x, floor, 1.0f);
                break;
            case 1:  // the same to the left
                w.put(x, 37, trace);
                w.put(x, 38, 0.0f);
                w.put(x - 1, 37, 0.3f + u(rng));
                w.put(x - 1, 38, 1.5f + u(rng));
                w.put(x - 1, floor, 1.0f);
                break;
            case 2:  // down, in its own column
                w.put(x - 1, 20, trace);
                w.put(x - 1, 21, 0.5f * u(rng) + 0.01f);
                w.put(x, 20, trace);
                w.put(x, 21, 0.5f * u(rng) + 0.01f);
                break;
            default:  // a trace with nowhere to go
                w.put(x, 10, trace);
                break;
        }
    }
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
        ca.chunkState[c] = 1;
        ca.chunkWetSides[c] = 15;
    }
}

std::uint64_t fnv(const Snapshot& s) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](const std::string& bytes) {
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    };
    for (const std::string& g : s.grids) mix(g);
    mix(s.blob);
    return h;
}

// Alone, with helpers, and in more parts than threads (which then run one
// after another): the same bytes, and alone the bytes the automaton made before
// its cells pass ran in parts.
TEST(WaterStripes, TracesMergingAcrossSeamsJoinTheirStripes) {
    constexpr int Ticks = 60;
    constexpr std::uint64_t OneThread = 0x793dd07dceada34cull;
    struct Cut {
        int helpers, cellParts;  // cellParts 0: as many as the threads get
    };
    const Cut cuts[] = {{0, 8}, {1, 0}, {2, 0}, {3, 0}, {8, 0}, {1, 8}, {3, 8}, {8, 8}};
    auto alone = seamWorld(0, 0);
    std::vector<Snapshot> reference;
    std::mt19937 rng(7);
    for (int t = 0; t < Ticks; ++t) {
        seedSeams(*alone, rng);
        alone->ca->step();
        EXPECT_EQ(alone->ca->cellStripes.count(), 1u);
        if (t % 10 == 9) reference.push_back(take(*alone));
    }
    EXPECT_EQ(fnv(reference.back()), OneThread);

    for (const Cut& cut : cuts) {
        auto many = seamWorld(cut.helpers, cut.cellParts);
        WaterCA& ca = *many->ca;
        std::mt19937 again(7);
        std::int64_t seams = 0;
        std::size_t mostParts = 0;
        std::string differs;
        for (int t = 0; t < Ticks && differs.empty(); ++t) {
            seedSeams(*many, again);
            ca.step();
            seams += static_cast<std::int64_t>(ca.cellStripes.count()) - 1;
            mostParts = std::max(mostParts, ca.cellStripes.count());
            if (t % 10 == 9) {
                differs = firstDifference(reference[static_cast<std::size_t>(t / 10)], take(*many));
                if (!differs.empty()) differs += " after tick " + std::to_string(t + 1);
            }
        }
        const std::string what = std::to_string(cut.helpers) + " helpers, " + std::to_string(cut.cellParts) + " parts";
        EXPECT_EQ(differs, "") << what;
        const int parts = cut.cellParts > 0 ? cut.cellParts : water::partsFor(cut.helpers + 1);
        EXPECT_EQ(mostParts, static_cast<std::size_t>(std::min(parts, 8)))
            << what;  // 8 chunk columns
        // Some seams joined, not all.
        EXPECT_GT(ca.cellSeamsJoined, 0) << what;
        EXPECT_LT(ca.cellSeamsJoined, seams) << what;
    }
}

// One thread computes what it did before the passes were cut into plans of
// their own (the bytes of two scenarios recorded then).
TEST(WaterStripes, OneThreadBytesAsBefore) {
    struct Case {
        Scenario sc;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        {{1, 24, 14, 80, 1.0, 1.0}, 0x0a224550b3821474ull},
        {{4, 26, 16, 80, 1.0, 12.0, true}, 0x9b7d446509cea04aull},
    };
    for (const Case& c : cases) {
        auto w = build(c.sc, 0);
        for (int t = 0; t < c.sc.ticks; ++t) tick(c.sc, *w->ca, t);
        EXPECT_EQ(fnv(take(*w)), c.bytes) << "seed " << c.sc.seed;
    }
}

// Worlds whose stripe seams cut the water where the flow pass hands over: confined
// water under a ledge (the relaxation runs across a seam) and wet chunk columns
// beside dry ones (a block without water next to one with it, walls at the seams).
struct SeamWorld {
    const char* name;
    unsigned seed;
    int tilesWide, tilesHigh, ticks;
    bool ledge;  // confined water under a ledge; otherwise wet and dry chunk columns
};

std::unique_ptr<TestWorld> buildSeamWorld(const SeamWorld& sc, int helpers) {
    std::mt19937 rng(sc.seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto world = std::make_unique<TestWorld>(sc.tilesWide, sc.tilesHigh);
    TestWorld& w = *world;
    const int tw = sc.tilesWide, th = sc.tilesHigh;
    for (int tx = 0; tx < tw; ++tx) w.stone(tx, th - 1);
    w.map.refreshAll();
    WaterCA& ca = *w.ca;
    if (sc.ledge)
        // A ceiling over most of the width with a gap inside a chunk; the water right of it is open.
        for (int x = 0; x < ca.gridWidth - 20; ++x)
            if (x < 20 || x >= 27) w.solidCell(x, 20);
    ca.stripes.chunksPerThread = 1;
    ca.stripes.paced = false;  // the seams must lie in the confined and the dry water
    ca.climateStripes.chunksPerThread = 1;
    ca.dirtSchedule.chunksPerStripe = 1;
    ca.setTickWorkers(helpers);
    setAir(ca, 12.0);
    for (int y = 0; y < ca.gridHeight; ++y)
        for (int x = 0; x < ca.gridWidth; ++x) {
            if (w.map.solidCellAt(x, y) != 0) continue;
            float v = 0.0f;
            if (sc.ledge) {
                // Pressed up under the ceiling, more on the left; dry above it but for traces.
                if (y > 20) v = x < ca.gridWidth / 2 ? 1.2f + 0.2f * u(rng) : 0.9f + 0.1f * u(rng);
                else if (u(rng) < 0.05f) v = 0.00008f * u(rng);
            } else {
                const bool wetColumn = (x / water::ChunkSize) % 2 == 0;
                if (wetColumn && y >= 16) v = 1.0f + 0.3f * u(rng);
                else if (!wetColumn && u(rng) < 0.03f) v = 0.00009f * u(rng);
            }
            if (v != 0.0f) w.put(x, y, v);
        }
    if (!sc.ledge)
        // Walls one cell wide on both sides of some seams: open and solid cells at the edge.
        for (int x = water::ChunkSize; x < ca.gridWidth; x += 3 * water::ChunkSize)
            for (int y = 20; y < 30; ++y) {
                w.put(x - 1, y, 0.0f);
                w.solidCell(x - 1, y);
                w.put(x + water::ChunkSize, y, 0.0f);
                w.solidCell(x + water::ChunkSize, y);
            }
    for (std::size_t c = 0; c < ca.chunkState.size(); ++c) {
        ca.chunkState[c] = 1;
        ca.chunkWetSides[c] = 15;
    }
    ca.step();
    return world;
}

const SeamWorld seamWorlds[] = {
    {"ledge", 11, 12, 8, 60, true},
    {"ledge, narrow", 12, 10, 7, 60, true},
    {"wet and dry columns", 13, 12, 6, 60, false},
    {"wet and dry, wide", 14, 20, 5, 40, false},
};

// Seam rows of the plan that the flow pass hands over where it is hard: both cells
// confined, or one wet and one dry.
struct SeamRows {
    long confinedPairs = 0, wetBesideDry = 0;
};

SeamRows seamRows(const WaterCA& ca) {
    SeamRows n;
    for (std::size_t k = 0; k < ca.stripes.count(); ++k)
        for (const water::StripeRun& r : const_cast<WaterCA&>(ca).stripes[k].runs) {
            if (!r.openLeft()) continue;
            const int yEnd = std::min(water::ChunkSize * (r.cy + 1), ca.gridHeight);
            for (int y = water::ChunkSize * r.cy; y < yEnd; ++y) {
                const std::size_t i = ca.cellIndex(r.x0, y);
                n.confinedPairs += ca.confined[i] && ca.confined[i - 1];
                n.wetBesideDry += (ca.water[i] >= water::WetLevel) != (ca.water[i - 1] >= water::WetLevel);
            }
        }
    return n;
}

TEST(WaterStripes, SeamsThroughConfinedAndDryWaterGiveTheSameBytes) {
    for (const SeamWorld& sc : seamWorlds) {
        for (int helpers : {1, 2, 3, 8}) {
            auto alone = buildSeamWorld(sc, 0);
            auto many = buildSeamWorld(sc, helpers);
            SeamRows seen;
            std::size_t mostStripes = 0;
            std::string differs;
            for (int t = 0; t < sc.ticks && differs.empty(); ++t) {
                tick(Scenario{}, *alone->ca, 0);
                tick(Scenario{}, *many->ca, 0);
                mostStripes = std::max(mostStripes, many->ca->stripes.count());
                const SeamRows n = seamRows(*many->ca);
                seen.confinedPairs += n.confinedPairs;
                seen.wetBesideDry += n.wetBesideDry;
                if (t % 5 == 4 || t + 1 == sc.ticks || std::getenv("FNR_STRIPES_EVERY_TICK")) {
                    differs = firstDifference(take(*alone), take(*many));
                    if (!differs.empty()) differs += " after tick " + std::to_string(t + 1);
                }
            }
            EXPECT_EQ(differs, "") << sc.name << ", " << helpers << " helpers";
            EXPECT_EQ(mostStripes, static_cast<std::size_t>(std::min(helpers + 1, many->ca->chunkCols))) << sc.name;
            if (sc.ledge)
                EXPECT_GT(seen.confinedPairs, 0) << sc.name << ", " << helpers << " helpers";
            else
                EXPECT_GT(seen.wetBesideDry, 0) << sc.name << ", " << helpers << " helpers";
        }
    }
}

// FNV-1a over every byte the tick keeps.
std::uint64_t digest(const Snapshot& s) {
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&](const std::string& bytes) {
        for (const char c : bytes) h = (h ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    };
    add(s.blob);
    for (const std::string& g : s.grids) add(g);
    return h;
}

// One thread computes what it always computed: the digests of seeded worlds,
// recorded before the flow pass learnt to hand over chunk row by chunk row.
TEST(WaterStripes, OneThreadKeepsItsBytes) {
    const Scenario cases[] = {
        {1, 24, 14, 90, 1.0, 1.0},
        {2, 19, 12, 90, 200.0, -2.0},
        {4, 26, 16, 80, 1.0, 12.0, true},
    };
    const std::uint64_t expected[] = {0x92b41b4c4b106d7aull, 0xff0122312aaa9a4aull, 0xc03dd07a48fee0faull,
                                      0xd72fe9e6f3042b6bull, 0x94293f9f31e71517ull, 0x8a27f10ecf4dd758ull,
                                      0xf943773ed4db6035ull};
    std::vector<std::uint64_t> got;
    for (const Scenario& sc : cases) {
        auto w = build(sc, 0);
        for (int t = 0; t < sc.ticks; ++t) tick(sc, *w->ca, t);
        got.push_back(digest(take(*w)));
    }
    for (const SeamWorld& sc : seamWorlds) {
        auto w = buildSeamWorld(sc, 0);
        for (int t = 0; t < sc.ticks; ++t) tick(Scenario{}, *w->ca, 0);
        got.push_back(digest(take(*w)));
    }
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_EQ(got[k], expected[k]) << "world " << k << ": 0x" << std::hex << got[k];
}

// The cells past each row's end are no part of the world: whatever the tick does
// (one thread or several, springs, ice, snow, dirt), they keep what the grids were
// made with, covered in both solid layers and empty in every other grid.
TEST(WaterStripes, PadCellsNeverChange) {
    const Scenario cases[] = {
        {2, 19, 12, 90, 200.0, -2.0},
        {4, 26, 16, 80, 1.0, 12.0, true},
    };
    for (const Scenario& sc : cases) {
        for (int helpers : {0, 3}) {
            auto w = build(sc, helpers);
            WaterCA& ca = *w->ca;
            ASSERT_GT(ca.gridStride, ca.gridWidth);
            for (int t = 0; t < sc.ticks; ++t) tick(sc, ca, t);
            std::string changed;
            auto check = [&](const char* name, const auto* grid, double held) {
                for (int y = 0; y < ca.gridHeight && changed.empty(); ++y)
                    for (std::size_t i = ca.cellIndex(ca.gridWidth, y); i < ca.cellIndex(0, y + 1); ++i)
                        if (static_cast<double>(grid[i]) != held) {
                            changed = std::string(name) + " in row " + std::to_string(y);
                            break;
                        }
            };
            const std::pair<const char*, const std::vector<float>*> floats[] = {
                {"water", &ca.water},           {"newWater", &ca.newWater},     {"flux", &ca.flux},
                {"downFlow", &ca.downFlow},     {"headAbove", &ca.headAbove},   {"depthAbove", &ca.depthAbove},
                {"stackBelow", &ca.stackBelow}, {"excessHead", &ca.excessHead}, {"calmSnapshot", &ca.calmSnapshot}};
            for (const auto& [name, g] : floats) check(name, g->data(), 0.0);
            check("confined", ca.confined.data(), 0.0);
            check("wet", ca.wet.data(), 0.0);
            check("mapWet", ca.mapWet, 0.0);
            check("solid", ca.solid.data(), Map::CellCovered);
            check("mapSolid", ca.mapSolid, Map::CellCovered);
            EXPECT_EQ(changed, "") << "seed " << sc.seed << ", " << helpers << " helpers";
        }
    }
}

}  // namespace
