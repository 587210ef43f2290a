/*
 * Checks how temperature stores are saved and loaded, both as a section of their own and inside
 * the whole state. A section is a 4-byte count, then for each store a 4-byte chunk index and 256
 * floats. One helper builds such sections by hand, so that malformed ones can be offered to the
 * loader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>

#include "WaterTestWorld.h"
#include "climate/TempChunk.h"

namespace {

constexpr float Unset = -1000.0f;

TEST(TempStateLayout, EmptySectionIsItsCount) {
    TestWorld w;
    std::string s;
    StateWriter out(s);
    w.ca->saveTemperature(out);
    EXPECT_EQ(s, std::string(4, '\0'));
}

TEST(TempStateRoundTrip, StoresComeBackByteForByte) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    ca.tempChunkAt(40, 40).temperature[TempChunk::slot(40, 40)] = 12.5f;  // chunk 10, created first
    ca.tempChunkAt(20, 2).temperature[0] = -3.25f;                       // chunk 1
    ca.tempChunkAt(20, 2).temperature[255] = 39.0f;
    // Cell (0, 63) lies in chunk 3 * 4 + 0 = 12, which is looked up again after loading.
    ca.tempChunkAt(0, 63);  // a store holding no value at all is kept too

    std::string first, again;
    ca.saveState(first);
    ASSERT_TRUE(ca.loadState(first));
    ca.saveState(again);
    EXPECT_EQ(first, again);

    // Written in chunk order: the section's first index is the lowest.
    std::string section;
    StateWriter out(section);
    ca.saveTemperature(out);
    // 1024 bytes are the 256 temperatures alone; bottomDepth is not part of the section.
    ASSERT_EQ(section.size(), 4u + 3 * (4 + 1024));
    std::int32_t firstIndex = -1;
    std::memcpy(&firstIndex, section.data() + 4, 4);
    EXPECT_EQ(firstIndex, 1);

    int stores = 0;
    for (std::size_t c = 0; c < ca.chunkTemp.size(); ++c) {
        stores += ca.chunkTemp[c] ? 1 : 0;
        // The held bytes must agree with the pointers after a load, too.
        EXPECT_EQ(ca.chunkTempHeld[c] != 0, ca.chunkTemp[c] != nullptr) << "chunk " << c;
    }
    EXPECT_EQ(stores, 3);
    EXPECT_EQ(ca.chunkTemp[10]->temperature[TempChunk::slot(40, 40)], 12.5f);
    EXPECT_EQ(ca.chunkTemp[10]->temperature[0], Unset);
    EXPECT_EQ(ca.chunkTemp[1]->temperature[0], -3.25f);
    EXPECT_EQ(ca.chunkTemp[1]->temperature[255], 39.0f);
    EXPECT_EQ(ca.chunkTemp[1]->bottomDepth[0], TempChunk::NoDepth);
    EXPECT_EQ(ca.chunkTemp[12]->temperature[100], Unset);
}

// The count is written as given and need not match the listed chunks, which lets a case lie about
// it. Slot 5 of each store takes the value; the rest stay Unset.
std::string section(std::int32_t count, std::initializer_list<std::int32_t> chunks, float value = 7.0f) {
    std::string s;
    StateWriter o(s);
    o.put(count);
    for (std::int32_t c : chunks) {
        o.put(c);
        for (int i = 0; i < 256; ++i) o.put(i == 5 ? value : Unset);
    }
    return s;
}

TEST(TempStateRefusals, BrokenSectionsAreRefused) {
    std::string tooMany = section(17, {});
    // substr(4) cuts off each piece's own count, leaving index and values. The length then fits
    // the count of 17, so the case does not fail merely for missing bytes.
    for (int c = 0; c < 17; ++c) tooMany += section(0, {c % 16}).substr(4);  // bytes enough for 17 stores
    std::string truncated = section(2, {3, 4});
    truncated.pop_back();
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"truncated", truncated},
        {"count beyond the bytes", section(1000, {3})},
        {"negative count", section(-1, {})},
        {"more stores than chunks", tooMany},
        {"index past the grid", section(1, {16})},
        {"negative index", section(1, {-1})},
        {"repeated index", section(2, {3, 3})},
        {"repeated index, apart", section(3, {3, 4, 3})},
        {"NaN temperature", section(1, {3}, std::numeric_limits<float>::quiet_NaN())},
        {"infinite temperature", section(1, {3}, -std::numeric_limits<float>::infinity())},
    };
    for (const auto& c : cases) {
        // A new world for each case keeps stores from an earlier attempt out of the next one.
        TestWorld w;
        StateReader in(c.bytes);
        EXPECT_FALSE(w.ca->loadTemperature(in)) << c.name;
    }
}

TEST(TempStateLayout, ValuesAreTakenAsStored) {
    TestWorld w;
    // Finite values outside 0 to 40 load unclamped, and the indices need not ascend.
    const std::string bytes = section(2, {15, 0}, -80.5f);
    StateReader in(bytes);
    ASSERT_TRUE(w.ca->loadTemperature(in));
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(w.ca->chunkTemp[15]->temperature[5], -80.5f);
    EXPECT_EQ(w.ca->chunkTemp[0]->temperature[6], Unset);
}

}  // namespace
