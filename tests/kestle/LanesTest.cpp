#include "kestle/Lanes.h"

#include <gtest/gtest.h>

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
