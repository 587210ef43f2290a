#include "kestle/Kestle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct Latin1Case {
    const char* name;
    std::string in;
    std::string out;
};

TEST(ToLatin1, ConvertsByTheByteRules) {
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
    const Case cases[] = {
        {3.14159265, 0, "3.14159"}, {3.14159265, 2, "3.14"}, {2.5, 0, "2.5"},
        {100.0, 0, "100"},          {1234567.0, 0, "1.23457e+06"}, {0.00001, 0, "1e-05"},
        {0.0001, 0, "0.0001"},      {-2.0, 3, "-2.000"},     {1e300, 0, "1e+300"},
    };
    for (const auto& c : cases) EXPECT_EQ(kestle::toString(c.value, c.precision), c.text) << c.value;
}

TEST(PathExists, AnyFileTypeButNothingElse) {
    EXPECT_FALSE(kestle::pathExists(""));
    EXPECT_TRUE(kestle::pathExists("."));
    const std::string file = testing::TempDir() + "kestle_exists.txt";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(kestle::pathExists(file));
    EXPECT_FALSE(kestle::pathExists(file + "/below"));  // ENOTDIR is "no"
    std::remove(file.c_str());
    EXPECT_FALSE(kestle::pathExists(file));
}

}  // namespace
