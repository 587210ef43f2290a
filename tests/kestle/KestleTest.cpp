/*
 * Runs kestle's text, path and zero-fill helpers against expected results written out in tables or
 * built by simpler means. A failing table row prints its name, value or length, so the row can be
 * found without a debugger. The path test makes and removes a real file, and the zero-fill test
 * compares the fast routine with the plain one bit by bit.
 */
#include "kestle/Kestle.h"
#include "kestle/Relaxed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct Latin1Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(ToLatin1, ConvertsByTheByteRules) {
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows: "\x9F" "e" would otherwise read as one number. For the o umlaut, C3 gives 0x03 and
    // B6 gives 0x36, so (0x03 << 6) | 0x36 is F6.
    const Latin1Case cases[] = {
        {"ascii", "Erde 42", "Erde 42"},
        {"o umlaut", "\xC3\xB6", "\xF6"},
        {"sharp s in text", "Stra\xC3\x9F" "e", "Stra\xDF" "e"},
        {"two-byte above Latin-1", "\xC4\x80", "?"},  // U+0100
        {"lone lead at the end", "ab\xC3", "ab?"},
        {"euro sign", "\xE2\x82\xAC", "?"},
        {"euro then text", "\xE2\x82\xAC" "5", "?5"},
        {"four-byte sequence", "\xF0\x9F\x8C\xB2!", "?!"},
        {"stray continuations", "a\x80\x80\x80" "b", "a?b"},
        {"second byte unchecked", "\xC3" "A", "\xC1"},  // ((0x03 << 6) | 0x01)
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kestle::toLatin1(c.in), c.out) << c.name;
}

TEST(ToString, FollowsStreamNotation) {
    struct Case {
        double value;
        int precision;
        const char* text;
    };
    // Precision 0 means up to six significant digits, with an exponent where streams use one:
    // 1234567 becomes 1.23457e+06. A positive precision counts digits behind the point and keeps
    // zeros, as in -2.000.
    const Case cases[] = {
        {3.14159265, 0, "3.14159"}, {3.14159265, 2, "3.14"}, {2.5, 0, "2.5"},
        {100.0, 0, "100"},          {1234567.0, 0, "1.23457e+06"}, {0.00001, 0, "1e-05"},
        {0.0001, 0, "0.0001"},      {-2.0, 3, "-2.000"},     {1e300, 0, "1e+300"},
    };
    for (const auto& c : cases) EXPECT_EQ(kestle::toString(c.value, c.precision), c.text) << c.value;
}

TEST(Formatted, AnyLengthAroundTheSmallBuffer) {
    // Brackets, bar and digit add four characters, so the results run from 4 to 5004 characters.
    for (const std::size_t n : {0u, 1u, 511u, 512u, 513u, 5000u}) {
        const std::string word(n, 'x');
        EXPECT_EQ(kestle::formatted("<%s|%d>", word.c_str(), 7), "<" + word + "|7>") << n;
    }
}

TEST(PathExists, AnyFileTypeButNothingElse) {
    EXPECT_FALSE(kestle::pathExists(""));
    EXPECT_TRUE(kestle::pathExists("."));
    // The process id keeps test runs at the same time from sharing the file.
    const std::string file = testing::TempDir() + "kestle_exists." + std::to_string(::getpid()) + ".txt";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(kestle::pathExists(file));
    EXPECT_FALSE(kestle::pathExists(file + "/below"));  // ENOTDIR is "no"
    std::remove(file.c_str());
    EXPECT_FALSE(kestle::pathExists(file));
}

}  // namespace

// The zero fill that skips zero blocks leaves the same bits as the plain fill,
// whatever sits where: block edges, a short last block, -0 and NaN.
TEST(RelaxedZero, LeavesTheBitsOfThePlainFill) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{200}}) {
        std::vector<float> f(n, 0.0f);
        std::vector<std::uint16_t> h(n, 0);
        // For n = 0 the last entry wraps to the largest size_t, and the bounds check below skips
        // it.
        for (std::size_t i : {std::size_t{0}, std::size_t{63}, std::size_t{64}, std::size_t{130}, n - 1}) {
            if (i >= n) continue;
            // Odd places get -0, even ones NaN. -0 compares equal to zero but has its sign bit
            // set, so a block test by float comparison would wrongly skip it.
            f[i] = i % 2 ? -0.0f : std::numeric_limits<float>::quiet_NaN();
            h[i] = 0x8000;
        }
        kestle::relaxedZero(f.data(), f.size());
        kestle::relaxedZero(h.data(), h.size());
        // Starts at one so that the plain fill has to write each element.
        std::vector<float> plain(n, 1.0f);
        kestle::relaxedFill(plain.data(), plain.size(), 0.0f);
        // Bytes are compared because == would accept -0 as 0. An empty vector may hand out a null
        // pointer, so memcmp is not called for it.
        EXPECT_TRUE(n == 0 || std::memcmp(f.data(), plain.data(), n * sizeof(float)) == 0) << n;
        EXPECT_EQ(h, std::vector<std::uint16_t>(n, 0)) << n;
    }
}
