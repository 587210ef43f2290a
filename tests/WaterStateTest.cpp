#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <unistd.h>

#include "LogCapture.h"
#include "WaterTestWorld.h"
#include "kestle/Log.h"

namespace {

// Builds a blob of any version for the small test world, row by row as the
// format lays them out; the owned sections are empty in this world.
struct BlobBuilder {
    explicit BlobBuilder(std::uint32_t version, std::uint32_t width = 64, std::uint32_t height = 64)
        : version(version), out(bytes) {
        out.putBytes("FNWS", 4);
        out.put(version);
        out.put(width);
        out.put(height);
        out.put(std::uint32_t{16});
    }
    std::uint32_t version;
    std::string bytes;
    StateWriter out;
};

struct Fields {
    double reservoir = 499990.0, compensation = 1e-9, baseline = 500000.0;
    float cellWater = 0.75f, cellFlux = 0.125f;  // cell (17, 5), chunk (1, 0)
    double yearTime = 12000.0, simTime = 2500000.0, vapour = 0.5, soil = 2.0;
    std::int64_t year = 4;
    double plankton = 1.7, grazing = -0.5;
    double dropVx = 0.0, dropVy = 0.5;
    bool withCompensation = false;  // the broken version-7 form
};

// The owned sections of an empty 8-column world, as each version lays them out.
void emptySky(StateWriter& o) {
    o.put(std::uint32_t{8});  // columns
    o.put(std::int64_t{0});   // sky tick
    o.put(0.0);
    o.put(std::uint32_t{0x92D68CA2});
    for (int c = 0; c < 8; ++c) o.put(0.0);
    o.put(std::int32_t{0});  // clouds
}

void emptyPlants(StateWriter& o, std::uint32_t v) {
    o.put(std::uint32_t{0x9E3779B9});
    o.put(std::int32_t{0});   // plants
    o.put(std::int32_t{36});  // crown cells per plant
    if (v >= 2) o.put(std::int32_t{0});  // seeds
}

void emptyFungi(StateWriter& o) {
    o.put(std::uint32_t{0x2545F491});
    o.put(std::int32_t{0});
}

// The dirt section of a world without dirt but with one drop and one hose segment.
void emptyDirt(StateWriter& o, std::uint32_t v) {
    const int kinds = v >= 22 ? 4 : v == 21 ? 3 : 2;
    const int ledgerRows = v >= 22 ? 10 : v == 21 ? 9 : v == 20 ? 7 : v == 19 ? 6 : 5;
    for (int i = 0; i < kinds * ledgerRows; ++i) o.put(0.0);
    o.put(std::int32_t{0});  // chunks
    o.put(std::int32_t{1});  // drop packets
    for (int k = 0; k < kinds; ++k) o.put(0.0);
    o.put(std::int32_t{1});  // hose segment packets
    for (int k = 0; k < kinds; ++k) o.put(0.0);
    if (v >= 23) o.put(std::int32_t{0});
    if (v >= 21) o.put(std::int32_t{0});
}

void emptyAnimals(StateWriter& o) {
    o.put(std::uint32_t{0x7F4A7C15});
    o.put(0.0);  // day accumulator
    o.put(std::int32_t{0});
}

std::string makeBlob(std::uint32_t v, const Fields& f = Fields()) {
    BlobBuilder b(v);
    StateWriter& o = b.out;
    o.put(f.reservoir);
    if (v >= 8 || f.withCompensation) o.put(f.compensation);
    o.put(f.baseline);
    o.put(std::int32_t{1});  // one chunk
    o.put(std::int32_t{1});
    o.put(std::int32_t{0});
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 32; ++x) {
            const bool cell = x == 17 && y == 5;
            o.put(cell ? f.cellWater : 0.0f);
            o.put(cell ? f.cellFlux : 0.0f);
        }
    emptySky(o);
    emptyPlants(o, v);
    if (v >= 3) {  // one falling-water drop
        o.put(std::int32_t{1});
        for (double d : {10.5, 3.25, f.dropVx, f.dropVy, 0.125}) o.put(d);
        o.put(std::uint8_t{1});
    }
    if (v >= 4) {
        o.put(f.yearTime);
        o.put(std::int32_t{1});  // one pump with one segment
        o.put(std::int32_t{3});
        o.put(std::int32_t{4});
        o.put(std::int32_t{1});
        o.put(0.25);
        o.put(std::int32_t{0});
        o.put(std::int32_t{6});
    }
    if (v >= 5) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{9});
        o.put(f.soil);
        o.put(std::int32_t{8});
        for (int c = 0; c < 8; ++c) o.put(c == 2 ? f.vapour : 0.0);
    }
    if (v >= 6) o.put(f.simTime);
    if (v >= 7) emptyFungi(o);
    if (v >= 9) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{64 * 10 + 3});
        o.put(0.0625);
    }
    if (v >= 11) o.put(f.year);
    if (v >= 10) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{64 * 11 + 3});
        o.put(0.5);
    }
    if (v >= 13) emptyAnimals(o);
    if (v >= 15) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{5});
        o.put(f.plankton);
    }
    if (v >= 16) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{7});
        o.put(f.grazing);
    }
    if (v >= 17) {
        o.put(std::int32_t{1});
        o.put(std::int32_t{8});
        o.put(0.5);
    }
    if (v >= 18) emptyDirt(o, v);
    if (v >= 24) o.put(std::int32_t{0});  // temperature stores
    return b.bytes;
}


TEST(WaterStateLayout, EmptyWorldFrame) {
    TestWorld w;
    std::string blob;
    w.ca->saveState(blob);
    // Header 44, chunk count 4, drops 4, year time 8, pumps 4, soil 4, vapour 4 + 8 x 8,
    // time 8, snow 4, year 8, ice 4, plankton 4, two grazing maps 8.
    std::string owned;
    StateWriter sections(owned);
    w.ca->saveSky(sections);
    w.ca->writePlantState(sections);
    w.ca->writeFungusState(sections);
    w.ca->writeAnimalState(sections);
    w.ca->saveDirt(sections);
    w.ca->saveTemperature(sections);
    EXPECT_EQ(blob.size(), 44u + 4 + 4 + 8 + 4 + 4 + 4 + 64 + 8 + 4 + 8 + 4 + 4 + 8 + owned.size());
    EXPECT_EQ(blob.substr(0, 4), "FNWS");
    std::uint32_t header[4];
    std::memcpy(header, blob.data() + 4, sizeof header);
    EXPECT_EQ(header[0], 24u);
    EXPECT_EQ(header[1], 64u);
    EXPECT_EQ(header[2], 64u);
    EXPECT_EQ(header[3], 16u);
    std::int32_t chunks = -1;
    std::memcpy(&chunks, blob.data() + 44, 4);
    EXPECT_EQ(chunks, 0);
}

TEST(WaterStateLayout, EmptyFullSizeWorldIs8712Bytes) {
    Map map;
    WaterCA ca;
    ca.attachTo(map);
    std::string blob;
    ca.saveState(blob);
    EXPECT_EQ(blob.size(), 8712u);
    ASSERT_TRUE(ca.loadState(blob));
    std::string again;
    ca.saveState(again);
    EXPECT_EQ(again, blob);
}

TEST(WaterStateRoundTrip, EveryInlineRowComesBackByteForByte) {
    TestWorld w;
    w.put(17, 5, 0.75f);
    w.ca->flux[w.ca->cellIndex(40, 40)] = 0.5f;  // a chunk with flux only is stored too
    WaterDrop rain;
    rain.x = 3.5;
    rain.y = 2.0;
    rain.water = 0.25;
    WaterDrop splash = rain;
    splash.splash = 1;
    WaterDrop flake = rain;
    flake.snowflake = 1;
    w.ca->drops = {rain, splash, flake};
    HoseSegment seg;
    seg.water = 0.5;
    seg.endIndex = 1;
    seg.countdown = 3;
    w.ca->pumpMap[{2, 3}] = {seg, seg};
    w.ca->pumpMap[{1, 7}] = {};
    w.ca->soilWater[12] = 1.5;
    w.ca->vapour[3] = 0.125;
    w.ca->snowCover[100] = 0.25;
    w.ca->iceMap[200] = 0.75;
    w.ca->planktonMap[3] = 0.5;
    w.ca->grazingHerbivores[9] = 0.25;
    w.ca->grazingMice[10] = 0.75;
    w.ca->setSeason(0.6);
    w.ca->setTimeOfDay(0.9);

    std::string first, second;
    w.ca->saveState(first);
    ASSERT_TRUE(w.ca->loadState(first));
    EXPECT_EQ(w.ca->lastStateOutcome, WaterCA::StateOutcome::Loaded);
    w.ca->saveState(second);
    EXPECT_EQ(first, second);

    EXPECT_EQ(w.at(17, 5), 0.75f);
    EXPECT_EQ(w.map.wetCellAt(17, 5), 1);
    EXPECT_EQ(w.ca->chunkState[w.ca->chunkOf(17, 5)], 1);
    EXPECT_EQ(w.ca->chunkWetSides[w.ca->chunkOf(40, 40)], 15);
    ASSERT_EQ(w.ca->drops.size(), 2u);  // the splash droplet is not kept
    EXPECT_EQ(w.ca->drops[1].snowflake, 1);
    EXPECT_EQ(w.ca->drops[0].originY, 2.0);
    EXPECT_EQ((w.ca->pumpMap.at({2, 3}).size()), 2u);
    EXPECT_EQ(w.ca->grazingAt(2, 1, true), 0.75);  // tile index 8 * 1 + 2
    double fraction = 0;
    w.ca->yearFraction(&fraction);
    EXPECT_DOUBLE_EQ(fraction, 0.6);
}

// A grid that is no whole number of chunks: the edge chunks hold only their own
// cells, row by row, and read back into the same cells.
TEST(WaterStateLayout, EdgeChunksHoldOnlyTheirCells) {
    TestWorld w(5, 3);  // 40 x 24 cells: chunks of 16, 16 and 8 columns, 16 and 8 rows
    w.put(39, 20, 0.75f);  // each chunk's content in its last column, and more
    w.ca->flux[w.ca->cellIndex(32, 23)] = 0.25f;
    w.ca->flux[w.ca->cellIndex(31, 3)] = -0.5f;  // chunk (1, 0)
    std::string blob;
    w.ca->saveState(blob);

    // Header, reservoir rows, then the chunks (1, 0) and (2, 1) in index order.
    std::size_t at = 5 * 4 + 3 * 8;
    const auto next = [&](auto value) {
        decltype(value) got{};
        std::memcpy(&got, blob.data() + at, sizeof got);
        at += sizeof got;
        return got;
    };
    ASSERT_EQ(next(std::int32_t{}), 2);
    for (const auto& [cx, cy, cols, rows] : {std::array<int, 4>{1, 0, 16, 16}, std::array<int, 4>{2, 1, 8, 8}}) {
        EXPECT_EQ(next(std::int32_t{}), cx);
        EXPECT_EQ(next(std::int32_t{}), cy);
        for (int y = 16 * cy; y < 16 * cy + rows; ++y)
            for (int x = 16 * cx; x < 16 * cx + cols; ++x) {
                EXPECT_EQ(next(0.0f), w.at(x, y)) << x << ", " << y;
                EXPECT_EQ(next(0.0f), w.ca->flux[w.ca->cellIndex(x, y)]) << x << ", " << y;
            }
    }

    TestWorld again(5, 3);
    ASSERT_TRUE(again.ca->loadState(blob));
    EXPECT_EQ(again.ca->water, w.ca->water);
    EXPECT_EQ(again.ca->flux, w.ca->flux);
    EXPECT_EQ(again.map.wetCellAt(39, 20), 1);
    std::string resaved;
    again.ca->saveState(resaved);
    EXPECT_EQ(resaved, blob);
    // Cut inside the last chunk's rows: the load fails whole.
    EXPECT_FALSE(again.ca->loadState(blob.substr(0, at - 8 * 8 * 8 + 20)));
    EXPECT_EQ(again.at(39, 20), 0.0f);
}

TEST(WaterStateVersions, EachVersionReadsWhatItHolds) {
    for (std::uint32_t v = 1; v <= 24; ++v) {
        TestWorld w;
        Fields f;
        ASSERT_TRUE(w.ca->loadState(makeBlob(v, f))) << "version " << v;
        EXPECT_EQ(w.at(17, 5), 0.75f) << v;
        EXPECT_EQ(w.ca->flux[w.ca->cellIndex(17, 5)], 0.125f) << v;
        EXPECT_EQ(w.ca->reservoir, f.reservoir) << v;
        EXPECT_EQ(w.ca->reservoirCompensation, v >= 8 ? f.compensation : 0.0) << v;
        EXPECT_EQ(w.ca->drops.size(), v >= 3 ? 1u : 0u) << v;
        double yearTime = 0, t = 0;
        w.ca->yearFraction(&yearTime);
        w.ca->simTime(&t);
        const double expectYearTime = v < 4 ? 120000.0 : v <= 5 ? 120000.0 : 12000.0;
        EXPECT_DOUBLE_EQ(yearTime * 1200000.0, expectYearTime) << v;
        EXPECT_EQ(t, v >= 6 ? f.simTime : 40000.0) << v;
        EXPECT_EQ(w.ca->soilWater[9], v >= 5 ? 2.0 : 0.0) << v;
        EXPECT_EQ(w.ca->snowCover.size(), v >= 9 ? 1u : 0u) << v;
        EXPECT_EQ(w.ca->iceMap.size(), v >= 10 ? 1u : 0u) << v;
        std::int32_t year = 0;
        w.ca->yearNumber(&year);
        const std::int32_t derived = v >= 6 ? 3 : 1;  // 2,500,000 units are in year 3
        EXPECT_EQ(year, v >= 11 ? 4 : derived) << v;
        EXPECT_EQ(w.ca->planktonMap.size(), v >= 15 ? 1u : 0u) << v;
        EXPECT_EQ(w.ca->planktonAt(20, 20), 1.0) << v;  // 1.7 is clamped to 1
        EXPECT_EQ(w.ca->grazingAt(7, 0, false), v >= 16 ? 0.0 : 1.0) << v;  // -0.5 is clamped to 0
        EXPECT_EQ(w.ca->grazingAt(0, 1, true), v >= 17 ? 0.5 : 1.0) << v;
    }
}

TEST(WaterStateVersions, BrokenVersionSevenReadsOnTheSecondTry) {
    Fields f;
    f.withCompensation = true;
    TestWorld w;
    LogCapture log;
    ASSERT_TRUE(w.ca->loadState(makeBlob(7, f)));
    EXPECT_EQ(w.ca->reservoirCompensation, f.compensation);
    EXPECT_NE(log.text().find("info: Water state in map read with the 16-byte reservoir of the broken version 7 "
                              "(2026-10-01..03)\n"),
              std::string::npos);

    TestWorld plain;
    LogCapture quiet;
    ASSERT_TRUE(plain.ca->loadState(makeBlob(7)));
    EXPECT_EQ(quiet.text(), "");
}

// The fastest drops a load accepts, far above the map or rising from it: their
// positions stay finite tick after tick and the state saved then loads again.
TEST(WaterStateRefusals, TheFastestDropsAcceptedStayFinite) {
    TestWorld w;
    for (const auto& [y, vy] : {std::pair{-1.7e308, -1e6}, std::pair{-1.7e308, 1e6}, std::pair{3.5, -1e6}}) {
        WaterDrop d;
        d.x = 10.5;
        d.y = y;
        d.vy = vy;
        d.water = 0.125;
        d.falling = vy < 0.0 ? 0 : 1;
        w.ca->drops.push_back(d);
    }
    std::string blob;
    w.ca->saveState(blob);
    ASSERT_TRUE(w.ca->loadState(blob));
    for (int t = 0; t < 3; ++t) w.ca->step();
    ASSERT_EQ(w.ca->drops.size(), 3u);
    for (const WaterDrop& d : w.ca->drops) EXPECT_TRUE(std::isfinite(d.y)) << d.y;
    w.ca->saveState(blob);
    EXPECT_TRUE(w.ca->loadState(blob));
}

TEST(WaterStateRefusals, BrokenBlobsLeaveAnEmptyWorld) {
    const std::string good = makeBlob(24);
    std::string nanCell = good;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(&nanCell[56 + (5 * 16 + 1) * 8], &nan, 4);  // cell (17, 5) of the stored chunk
    std::string hugeCount = good.substr(0, 48);  // the header and a chunk count of 2^31 - 1
    const std::int32_t huge = 0x7FFFFFFF;
    std::memcpy(&hugeCount[44], &huge, 4);
    Fields zeroYear;
    zeroYear.year = 0;
    Fields hugeWater, deepNegative, hugeFlux;
    hugeWater.cellWater = 2e6f;
    deepNegative.cellWater = -3e38f;
    hugeFlux.cellFlux = -2e6f;
    Fields risingDrop, sidewaysDrop;
    risingDrop.dropVy = -8.98847e307;
    sidewaysDrop.dropVx = 2e6;
    const struct {
        const char* name;
        std::string blob;
        const char* text;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 1), "is incomplete"},
        {"trailing byte", good + "x", "is incomplete"},
        {"huge chunk count", hugeCount, "is incomplete"},
        {"NaN in a cell", nanCell, "is incomplete"},
        {"year 0", makeBlob(24, zeroYear), "is incomplete"},
        {"a cell holding 2e6", makeBlob(24, hugeWater), "is incomplete"},
        {"a cell holding -3e38", makeBlob(24, deepNegative), "is incomplete"},
        {"a flux of -2e6", makeBlob(24, hugeFlux), "is incomplete"},
        {"a drop rising 9e307 cells a tick", makeBlob(24, risingDrop), "is incomplete"},
        {"a drop moving 2e6 cells a tick", makeBlob(24, sidewaysDrop), "is incomplete"},
        {"version 25", BlobBuilder(25).bytes + std::string(64, '\0'), "not readable"},
        {"width 4095", BlobBuilder(24, 4095).bytes + std::string(64, '\0'), "not readable"},
        {"no magic", std::string("FNWX") + good.substr(4), "not readable"},
    };
    for (const auto& c : cases) {
        TestWorld w;
        w.put(30, 30, 0.5f);
        LogCapture log;
        EXPECT_FALSE(w.ca->loadState(c.blob)) << c.name;
        EXPECT_EQ(w.ca->lastStateOutcome, WaterCA::StateOutcome::Unreadable) << c.name;
        EXPECT_TRUE(w.ca->mapFileDamaged()) << c.name;
        EXPECT_NE(log.text().find(std::string("error: Water state in map ") + c.text), std::string::npos) << c.name;
        EXPECT_EQ(w.at(30, 30), 0.0f) << c.name;
        EXPECT_EQ(w.at(17, 5), 0.0f) << c.name;
        EXPECT_EQ(w.ca->reservoirAmount(), 500000.0) << c.name;
        EXPECT_TRUE(w.ca->drops.empty()) << c.name;
    }
}

// The clock holds a year in an i32 and stops its time at the first moment of the
// last year: a blob beyond either, in any version that stores the time or the
// year, is refused whole; at the limits it loads, and what it saves loads again.
TEST(WaterStateClock, TimesAndYearsTheClockCannotCarryAreRefused) {
    constexpr double Huge = 1e300;
    const double pastLast = std::nextafter(water::MaxTime, Huge);
    const struct {
        const char* name;
        std::uint32_t version;
        double simTime;
        std::int64_t year;
        bool cut;             // the blob's last byte missing: fails after the clock
        bool loads;
        std::int32_t yearAfter;
    } cases[] = {
        {"huge time, version 6", 6, Huge, 4, false, false, 0},
        {"huge time, version 7", 7, Huge, 4, false, false, 0},
        {"huge time, version 10", 10, Huge, 4, false, false, 0},
        {"huge time, version 11", 11, Huge, 4, false, false, 0},
        {"huge time, version 24", 24, Huge, 4, false, false, 0},
        {"huge time, cut short", 24, Huge, 4, true, false, 0},
        {"time past the last year", 24, pastLast, 4, false, false, 0},
        {"time past the last year, version 10", 10, pastLast, 4, false, false, 0},
        {"the last time, version 10", 10, water::MaxTime, 4, false, true, water::LastYear},
        {"the last time, version 24", 24, water::MaxTime, 4, false, true, 4},
        {"the last time, cut short", 24, water::MaxTime, 4, true, false, 0},
        {"year 2^31 - 1", 24, 2500000.0, 2147483647, false, true, water::LastYear},
        {"year 2^31", 24, 2500000.0, 2147483648, false, false, 0},
        {"year 2^32 + 4", 24, 2500000.0, 4294967300, false, false, 0},
    };
    for (const auto& c : cases) {
        Fields f;
        f.simTime = c.simTime;
        f.year = c.year;
        std::string blob = makeBlob(c.version, f);
        if (c.cut) blob.pop_back();
        TestWorld w;
        LogCapture log;
        EXPECT_EQ(w.ca->loadState(blob), c.loads) << c.name;
        std::int32_t year = 0;
        w.ca->yearNumber(&year);
        if (!c.loads) {
            EXPECT_EQ(w.ca->lastStateOutcome, WaterCA::StateOutcome::Unreadable) << c.name;
            EXPECT_NE(log.text().find("error: Water state in map is incomplete"), std::string::npos) << c.name;
            EXPECT_EQ(year, 1) << c.name;
            continue;
        }
        EXPECT_EQ(year, c.yearAfter) << c.name;
        std::string saved;
        w.ca->saveState(saved);
        EXPECT_TRUE(w.ca->loadState(saved)) << c.name << ": our own save is refused";
        w.ca->yearNumber(&year);
        EXPECT_EQ(year, c.yearAfter) << c.name;
    }
}

TEST(WaterStateMaps, MissingMapFileClearsTheWaterSilently) {
    // A map file is always 512 x 150 tiles: the world here has that size, so
    // loading keeps the grids the automaton holds.
    Map map;
    WaterCA ca;
    ca.attachTo(map);
    ca.run([&] { ca.publishWater(ca.cellIndex(30, 30), 0.5f); });
    LogCapture log;
    EXPECT_FALSE(ca.loadMap(testing::TempDir() + "no-such-dir/none.map"));
    EXPECT_EQ(ca.lastStateOutcome, WaterCA::StateOutcome::NoState);
    EXPECT_FALSE(ca.mapFileDamaged());  // a missing file is a new world
    EXPECT_EQ(ca.waterAt(30, 30), 0.0f);
    EXPECT_EQ(log.text().find("Water state"), std::string::npos);
}

TEST(WaterStateMaps, SavedMapCarriesItsWater) {
    const std::string path = testing::TempDir() + "water-state-map." + std::to_string(::getpid()) + ".map";
    {
        Map map;
        map.setShapeMasks(testShapeMasks());
        WaterCA ca;
        ca.attachTo(map);
        map.setTile(3, 3, tile::Stone, 0);
        ca.run([&] {
            ca.water[ca.cellIndex(100, 50)] = 0.5f;
            ca.newWater[ca.cellIndex(100, 50)] = 0.5f;
            ca.addToReservoir(-0.5);
        });
        ASSERT_TRUE(ca.saveMap(path));
    }
    Map map;
    map.setShapeMasks(testShapeMasks());
    WaterCA ca;
    ca.attachTo(map);
    ASSERT_TRUE(ca.loadMap(path));
    EXPECT_EQ(map.tileAt(3, 3, 0), tile::Stone);
    EXPECT_EQ(ca.water[ca.cellIndex(100, 50)], 0.5f);
    EXPECT_EQ(ca.reservoirAmount(), 499999.5);
    std::remove(path.c_str());
}

}  // namespace
