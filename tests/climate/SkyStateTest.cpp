/*
 * Checks the cloud sky inside a WaterCA: its state on a new map, its random draws, what a clear
 * resets, and how it is saved and loaded. Tests write straight into the sky's fields, then drive
 * it through step, clear, or the save and load calls, and read back both the simulation fields and
 * the published image. Hand-built byte sections go to loadSky, so the layout is tested apart from
 * the code that saves it. The random state runs through the tests as the one value that clear and
 * attachTo must keep, while loading replaces it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "WaterTestWorld.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Speed and charge are the same for every cloud made here, so tests tell clouds apart by the five
// values they pass in.
Cloud makeCloud(double x, double water, std::uint8_t fed, double altitude, double target) {
    Cloud c;
    c.x = x;
    c.water = water;
    c.speed = 1.125;
    c.charge = 2.5;
    c.fed = fed;
    c.altitude = altitude;
    c.target = target;
    return c;
}

// A cloud section written field by field as the format lays it out.
struct SectionFields {
    // This has to match the eight columns of the TestWorld sky, or loadSky refuses the section
    // before anything else in it matters.
    std::uint32_t columns = 8;
    std::int64_t tick = 1234;
    double scroll = 12.3456;
    std::uint32_t rng = 0xC0FFEE01u;
    double columnWater = 0.75;  // in every column
    std::int32_t cloudCount = 2;
    double x = 2.5, water = 40.0, speed = 0.875, charge = 1.5;
    std::uint8_t fed = 7;
    double altitude = 6.5, target = 9.25;
};

// Versions below 4 end a cloud after the fed byte, at 33 bytes; later ones add altitude and target
// for 49. With the defaults, 92 bytes come before the clouds, so version 24 gives 190 bytes in
// total.
std::string section(std::uint32_t version, const SectionFields& f = SectionFields()) {
    std::string bytes;
    StateWriter o(bytes);
    o.put(f.columns);
    o.put(f.tick);
    o.put(f.scroll);
    o.put(f.rng);
    for (std::uint32_t c = 0; c < f.columns; ++c) o.put(f.columnWater);
    o.put(f.cloudCount);
    // A count of -1 writes no cloud and 0x7FFFFFFF writes two, while the count field itself keeps
    // the false number for the loader to judge.
    for (std::int32_t i = 0; i < std::clamp(f.cloudCount, 0, 2); ++i) {  // a huge count stays a claim
        // The second cloud stands one column further right, at 3.5 by default, so a test can tell
        // whether the clouds were read in order.
        for (double d : {f.x + i, f.water, f.speed, f.charge}) o.put(d);
        o.put(i == 0 ? f.fed : std::uint8_t{0});
        if (version >= 4) {
            o.put(f.altitude);
            o.put(f.target);
        }
    }
    return bytes;
}

std::string skyBytes(WaterCA& ca) {
    std::string bytes;
    StateWriter out(bytes);
    ca.saveSky(out);
    return bytes;
}

TEST(SkyState, FullSizeMapGetsAnEmptySkyOfItsTileColumns) {
    Map map;
    map.setShapeMasks(testShapeMasks());
    WaterCA ca;
    ca.attachTo(map);
    const CloudSky& s = ca.sky;
    EXPECT_EQ(s.N, 512);
    EXPECT_EQ(s.k, 8);
    // The published image is a transparent one of the map's size.
    const CloudImage& front = s.front();
    EXPECT_EQ(front.columns, 512);
    EXPECT_EQ(front.k, 8);
    EXPECT_EQ(front.buffer, nullptr);
    ASSERT_EQ(front.speed.size(), 512u);
    ASSERT_EQ(s.renderAltitude.size(), 512u);
    for (std::size_t c = 0; c < 512; ++c) {
        EXPECT_EQ(s.renderAltitude[c], 10.5) << c;
        EXPECT_EQ(front.speed[c], 1.0f) << c;
        EXPECT_EQ(s.renderSpeed[c], 1.0f) << c;
    }
    // The array starts non-zero, so the zeros checked below show that the call overwrites it even
    // when it returns false.
    std::uint32_t quad[4] = {1, 1, 1, 1};
    // With 512 columns of 8 pixels the image is 4096 pixels wide, so x = 4095 is its last column.
    EXPECT_FALSE(ca.sampleCloudPixels(4095, 95, quad));
    EXPECT_EQ(quad[0] | quad[1] | quad[2] | quad[3], 0u);
    EXPECT_EQ(ca.cloudPixelAt(4095, 95), 0u);
    EXPECT_TRUE(s.allClear);
    EXPECT_FALSE(s.rendering);
    EXPECT_EQ(s.rng, 0x92D68CA2u);

    // Columns, tick i64, scroll, random state, 512 column values, cloud count.
    const std::string bytes = skyBytes(ca);
    EXPECT_EQ(bytes.size(), 4u + 8 + 8 + 4 + 512 * 8 + 4);
    std::uint32_t columns = 0, rng = 0;
    std::memcpy(&columns, bytes.data(), 4);
    // The random state follows the column count, tick and scroll, at offset 4 + 8 + 8 = 20.
    std::memcpy(&rng, bytes.data() + 20, 4);
    EXPECT_EQ(columns, 512u);
    EXPECT_EQ(rng, 0x92D68CA2u);
}

// The first value equals the low 24 bits of the state after the draw, 0x1F4D63 = 2051427, divided
// by 2^24. The state therefore moves on before the value is taken from it. A change to either part
// would alter all weather that follows from a saved state.
TEST(SkyState, WeatherDrawsAreXorshiftFromTheSeed) {
    CloudSky s;
    EXPECT_DOUBLE_EQ(s.uniform(), 0.12227457761764526);
    EXPECT_EQ(s.rng, 0x2B1F4D63u);
    EXPECT_DOUBLE_EQ(s.uniform(), 0.8546673059463501);
}

TEST(SkyState, ClearEmptiesTheSkyButKeepsTheRandomState) {
    TestWorld w;
    CloudSky& s = w.ca->sky;
    // A big cloud over the band: a few sky ticks render and publish its image.
    s.clouds = {makeCloud(4.0, 60.0, 1, 6.0, 7.0)};
    for (int t = 0; t < 4; ++t) s.step();
    ASSERT_NE(s.front().buffer, nullptr);
    const std::uint64_t cloudy = s.front().generation;
    bool drawn = false;
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x) drawn = drawn || w.ca->cloudPixelAt(x, y) != 0;
    ASSERT_TRUE(drawn);
    s.step();  // and a pass under way
    ASSERT_TRUE(s.rendering);
    // From here the fields are set away from their cleared values, since a check after clear would
    // prove nothing about a field that already held its reset value.
    s.renderAltitude[3] = 5.0;
    s.skyTick = 9;
    s.scroll = 3.0;
    s.scrollPixels = 24;
    s.allClear = false;
    // One more draw moves the random state on, so keeping it can be told from resetting it to the
    // seed.
    s.uniform();
    const std::uint32_t rng = s.rng;

    w.ca->clear();
    EXPECT_TRUE(s.clouds.empty());
    EXPECT_EQ(s.columnWater[3], 0.0);
    EXPECT_EQ(s.renderAltitude[3], 10.5);
    EXPECT_EQ(s.skyTick, 0);
    EXPECT_EQ(s.scroll, 0.0);
    EXPECT_EQ(s.scrollPixels, 0);
    EXPECT_FALSE(s.rendering);
    EXPECT_TRUE(s.allClear);
    EXPECT_EQ(s.rng, rng);
    // A new, transparent image of the same size replaces the cloudy one.
    const CloudImage& front = s.front();
    // The generation has to change too, or a reader comparing generations would take the cleared
    // image for the cloudy one.
    EXPECT_NE(front.generation, cloudy);
    EXPECT_EQ(front.buffer, nullptr);
    EXPECT_EQ(front.columns, 8);
    EXPECT_EQ(front.shift, 0);
    EXPECT_EQ(front.fraction.load(), 0.0f);
    EXPECT_EQ(front.drift.load(), 0.0f);
    for (float v : front.speed) EXPECT_EQ(v, 1.0f);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t quad[4];
            EXPECT_FALSE(w.ca->sampleCloudPixels(x, y, quad));
            EXPECT_EQ(w.ca->cloudPixelAt(x, y), 0u);
        }
    s.step();  // an empty sky runs no pass
    EXPECT_FALSE(s.rendering);

    w.ca->attachTo(w.map);  // a new map keeps the weather going too
    EXPECT_EQ(s.rng, rng);
}

TEST(SkyState, CloudsSurviveTheBlobByteForByte) {
    TestWorld w;
    CloudSky& s = w.ca->sky;
    s.clouds = {makeCloud(7.75, 3.0, 1, 6.25, 10.0), makeCloud(0.5, 0.5, 0, 9.5, 5.5)};
    for (int c = 0; c < 8; ++c) s.columnWater[c] = 0.125 * c;
    // A negative tick, like the full 32-bit random state below, shows whether sign and width
    // survive the trip.
    s.skyTick = -3;
    s.scroll = 12.3456;
    s.rng = 0x01020304u;
    w.ca->vapour[2] = 0.25;

    std::string first, second;
    w.ca->saveState(first);
    s.rendering = true;  // whatever the load finds is replaced
    ASSERT_TRUE(w.ca->loadState(first));
    w.ca->saveState(second);
    // Equal bytes cover whatever saveState writes, so a field that is saved but not restored would
    // show up here without a check of its own.
    EXPECT_EQ(first, second);

    ASSERT_EQ(s.clouds.size(), 2u);
    EXPECT_EQ(s.clouds[0].x, 7.75);
    EXPECT_EQ(s.clouds[0].fed, 1);
    EXPECT_EQ(s.clouds[0].altitude, 6.25);
    EXPECT_EQ(s.clouds[1].target, 5.5);
    EXPECT_EQ(s.columnWater[7], 0.875);
    EXPECT_EQ(s.skyTick, -3);
    EXPECT_EQ(s.rng, 0x01020304u);
    // k * scroll = 98.7648: the shifts are whole pixels, the rest goes to the fraction.
    EXPECT_EQ(s.scrollPixels, 98);
    EXPECT_EQ(s.front().shift, 98);
    EXPECT_EQ(s.renderScroll, 12.3456);
    EXPECT_EQ(s.front().scroll, 12.3456);
    // The remainder of 0.7648 pixels is doubled, which gives a fraction of about 1.5296.
    EXPECT_EQ(s.front().fraction.load(), static_cast<float>(2.0 * (8.0 * 12.3456 - 98.0)));
    EXPECT_EQ(s.front().drift.load(), 0.0f);
    EXPECT_EQ(s.front().buffer, nullptr);
    EXPECT_FALSE(s.rendering);
    EXPECT_EQ(s.renderAltitude[0], 10.5);

    WaterStats stats;
    w.ca->waterStatistics(&stats);
    // The sum is 3.0 + 0.5 + 0.25. The 3.5 held in the column water is not part of this figure.
    EXPECT_EQ(stats.cloudWater, 3.75);  // both clouds and the pending vapour
}

TEST(SkyState, EachVersionReadsItsCloudLayout) {
    const struct {
        std::uint32_t version;
        std::int64_t tick;
        std::int64_t skyTick;
        double altitude, target;
    } cases[] = {
        {1, 1234, 1234, 8.0, 8.0},
        {3, -7, -7, 8.0, 8.0},  // no altitude yet
        {4, 0x100000005ll, 0x100000005ll, 6.5, 9.25},  // all 64 bits of the tick count
        {24, 42, 42, 6.5, 9.25},
    };
    for (const auto& c : cases) {
        TestWorld w;
        SectionFields f;
        f.tick = c.tick;
        const std::string bytes = section(c.version, f);
        StateReader in(bytes);
        ASSERT_TRUE(w.ca->loadSky(in, c.version)) << c.version;
        // Reaching the end exactly shows that the version picked the right cloud size. Reading
        // altitude and target from a version 3 section would take bytes of the next cloud.
        EXPECT_TRUE(in.atEnd()) << c.version;
        const CloudSky& s = w.ca->sky;
        EXPECT_EQ(s.skyTick, c.skyTick) << c.version;
        EXPECT_EQ(s.scroll, f.scroll) << c.version;
        EXPECT_EQ(s.rng, f.rng) << c.version;
        EXPECT_EQ(s.columnWater[4], 0.75) << c.version;
        ASSERT_EQ(s.clouds.size(), 2u) << c.version;
        EXPECT_EQ(s.clouds[1].x, 3.5) << c.version;
        EXPECT_EQ(s.clouds[0].water, 40.0) << c.version;
        EXPECT_EQ(s.clouds[0].speed, 0.875) << c.version;
        EXPECT_EQ(s.clouds[0].charge, 1.5) << c.version;
        EXPECT_EQ(s.clouds[0].fed, 1) << c.version;  // any non-zero byte
        EXPECT_EQ(s.clouds[1].fed, 0) << c.version;
        EXPECT_EQ(s.clouds[0].altitude, c.altitude) << c.version;
        EXPECT_EQ(s.clouds[1].target, c.target) << c.version;
    }
}

TEST(SkyState, RefusedSectionsLeaveTheSkyAlone) {
    auto with = [](auto change) {
        SectionFields f;
        change(f);
        return section(24, f);
    };
    const std::string good = section(24);
    // The clouds begin at byte 92. Cutting two bytes before that splits the cloud count, and a cut
    // at 30 leaves 6 bytes of the first column value.
    const std::size_t cloudStart = 4 + 8 + 8 + 4 + 8 * 8 + 4;
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"other column count", with([](SectionFields& f) { f.columns = 9; })},
        {"negative cloud count", with([](SectionFields& f) { f.cloudCount = -1; })},
        {"huge cloud count", with([](SectionFields& f) { f.cloudCount = 0x7FFFFFFF; })},
        {"truncated in a cloud", good.substr(0, good.size() - 1)},
        {"truncated before the clouds", good.substr(0, cloudStart - 2)},
        {"truncated in the column water", good.substr(0, 30)},
        {"NaN scroll", with([](SectionFields& f) { f.scroll = NaN; })},
        {"NaN column water", with([](SectionFields& f) { f.columnWater = NaN; })},
        {"infinite cloud water", with([](SectionFields& f) { f.water = INFINITY; })},
        {"NaN altitude", with([](SectionFields& f) { f.target = NaN; })},
    };
    for (const auto& c : cases) {
        TestWorld w;
        CloudSky& s = w.ca->sky;
        s.clouds = {makeCloud(1.0, 5.0, 1, 6.0, 7.0)};
        s.skyTick = 5;
        s.scroll = 0.25;
        StateReader in(c.bytes);
        EXPECT_FALSE(w.ca->loadSky(in, 24)) << c.name;
        // A bad value can come after many good ones, so loadSky has to read and check the whole
        // section before it changes the sky. Copying fields as they arrive would leave the new
        // tick or random state behind here.
        EXPECT_EQ(s.clouds.size(), 1u) << c.name;
        EXPECT_EQ(s.skyTick, 5) << c.name;
        EXPECT_EQ(s.scroll, 0.25) << c.name;
        EXPECT_EQ(s.rng, CloudSky::RandomSeed) << c.name;
    }

    // Through the frame: the whole state is dropped.
    TestWorld w;
    w.ca->sky.clouds = {makeCloud(1.0, 5.0, 1, 6.0, 7.0)};
    std::string blob;
    w.ca->saveState(blob);
    // Byte 48 + 92 = 140 is the x of the first cloud. Unlike loadSky alone, which leaves the sky
    // as it was, a failed loadState ends with an empty sky.
    std::memcpy(&blob[48 + cloudStart], &NaN, 8);  // header and chunk count, then the sky
    EXPECT_FALSE(w.ca->loadState(blob));
    EXPECT_TRUE(w.ca->sky.clouds.empty());
}

}  // namespace
