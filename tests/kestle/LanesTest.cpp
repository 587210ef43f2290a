#include "kestle/Lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// The byte lanes are summed every 255 blocks: a run of equal bytes longer than
// that, cut tails and few matches in noise must all give the plain count.
TEST(CountBytes, MatchesThePlainCount) {
    struct Case {
        std::size_t n;
        int offset;  // start past an aligned address
        bool uniform;
    };
    const Case cases[] = {{0, 0, true}, {15, 1, true}, {16, 0, true}, {4080, 0, true}, {4096, 3, true},
                          {19200, 0, true}, {19217, 5, false}, {100003, 7, false}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.n + 16);
        for (auto& b : bytes) b = c.uniform ? 2 : static_cast<std::uint8_t>(rng() % 3);
        const std::uint8_t* p = bytes.data() + c.offset;
        for (std::uint8_t v : {0, 1, 2}) {
            std::size_t plain = 0;
            for (std::size_t i = 0; i < c.n; ++i) plain += p[i] == v;
            EXPECT_EQ(kestle::countBytes(p, c.n, v), plain) << "n " << c.n << " value " << int(v);
        }
    }
}

// Every byte ends zero: a set byte in any block, in a cut tail, the sign bit of
// a -0.0f, or none at all; bytes past the end stay as they were.
TEST(ZeroWhereSet, ClearsEveryBlockWithASetBit) {
    struct Case {
        std::size_t n;
        std::size_t set;  // the one byte set, or n for none
        std::uint8_t value;
    };
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {63, 62, 0x80}, {64, 63, 1}, {65, 64, 1},
                          {200, 130, 0x80}, {200, 200, 0}, {19200, 7000, 0x40}};
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes(c.n, 0);
        bytes.insert(bytes.end(), 8, 0xAB);
        if (c.set < c.n) bytes[c.set] = c.value;
        kestle::zeroWhereSet(bytes.data(), c.n);
        for (std::size_t i = 0; i < c.n; ++i) ASSERT_EQ(bytes[i], 0) << "n " << c.n << ", byte " << i;
        for (std::size_t i = c.n; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xAB) << "n " << c.n << ", past the end";
    }
    std::vector<float> flows(300, 0.0f);
    flows[299] = -0.0f;
    kestle::zeroWhereSet(flows.data(), flows.size() * sizeof(float));
    EXPECT_FALSE(std::signbit(flows[299]));
}
