/*
 * Checks how command-line words are sorted into flags, options with a value and plain words, and
 * how the texts for window size and demo speed become numbers. A table of argument lists feeds one
 * parameterized test that compares the parser's three containers as a whole, so a word that lands
 * in the wrong one shows up as missing there and surplus here. The remaining tests cover the query
 * methods and the two value parsers with fixed inputs.
 */
#include "CaseName.h"
#include "ArgumentParser.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct ParseCase {
    const char* name;
    std::vector<const char*> argv;  // argv[0] is the program
    // Names are expected without their leading dashes, in command-line order and with repeats
    // kept.
    std::vector<std::string> flags;
    std::unordered_map<std::string, std::string> options;
    std::vector<std::string> words;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const ParseCase& c, std::ostream* os) { printCaseName(c.name, os); }

class ArgumentParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentParsing, SplitsWordsIntoFlagsOptionsAndWords) {
    const ParseCase& c = GetParam();
    // The word count comes from the vector because no null pointer closes this argv; a parser that
    // searched for one would read past the end.
    ArgumentParser args(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(args.flags, c.flags);
    EXPECT_EQ(args.options, c.options);
    EXPECT_EQ(args.words, c.words);
}

// A name takes the next word unless that word starts with two dashes or there is none. In "--load
// --window" the second word starts a new name, so both are flags, while in "--demo-speed -1" the
// single dash leaves -1 as the value.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentParsing,
    ::testing::Values(
        ParseCase{"program_name_is_skipped", {"--help"}, {}, {}, {}},
        ParseCase{"bare_flag", {"app", "--help"}, {"help"}, {}, {}},
        // A flag followed by an ordinary word takes it as its value and is no flag.
        ParseCase{"flag_takes_next_word", {"app", "--testmode", "x"}, {}, {{"testmode", "x"}}, {}},
        // An option whose value is missing becomes a flag.
        ParseCase{"missing_value_is_flag", {"app", "--load", "--window"}, {"load", "window"}, {}, {}},
        ParseCase{"repeated_flag_listed_twice", {"app", "--window", "--window"}, {"window", "window"}, {}, {}},
        ParseCase{"last_value_wins", {"app", "--load", "a", "--load", "b"}, {}, {{"load", "b"}}, {}},
        ParseCase{"value_and_flag_of_same_name",
                  {"app", "--window-size", "800x600", "--window-size"},
                  {"window-size"},
                  {{"window-size", "800x600"}},
                  {}},
        ParseCase{"plain_words_kept_in_order", {"app", "a", "", "-x"}, {}, {}, {"a", "", "-x"}},
        ParseCase{"empty_name", {"app", "--"}, {""}, {}, {}},
        // No "=" form: the whole word is an unknown name.
        ParseCase{"equals_is_part_of_name", {"app", "--log=x", "y"}, {}, {{"log=x", "y"}}, {}},
        ParseCase{"single_dash_value", {"app", "--demo-speed", "-1"}, {}, {{"demo-speed", "-1"}}, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ArgumentParser, Queries) {
    const char* argv[] = {"app", "--window", "--load", "m", "--help", "w"};
    // Of the six words, window is followed by another name and stays a flag, load takes m and help
    // takes w, so no plain word is left.
    ArgumentParser args(6, argv);
    EXPECT_TRUE(args.hasFlag("window"));
    EXPECT_FALSE(args.hasFlag("load"));
    EXPECT_TRUE(args.hasOption("load"));
    EXPECT_TRUE(args.hasOption("help"));  // it took "w"
    EXPECT_FALSE(args.hasFlag("help"));
    EXPECT_EQ(args.getOption("load", "d"), "m");
    EXPECT_EQ(args.getOption("demo-speed", "1"), "1");
}

struct SizeCase {
    const char* text;
    bool valid;
    int width;
    int height;
};

TEST(ArgumentParser, WindowSizeValues) {
    const SizeCase cases[] = {
        {"1024x768", true, 1024, 768}, {"0800x0600", true, 800, 600}, {"1x1", true, 1, 1},
        {"8192x8192", true, 8192, 8192}, {"1024x", false, 0, 0},      {"1024x768x", false, 0, 0},
        {"1024xx768", false, 0, 0},    {"x768", false, 0, 0},         {"0x768", false, 0, 0},
        {"8193x600", false, 0, 0},     {"", false, 0, 0},             {"1024 x768", false, 0, 0},
        {"-1x5", false, 0, 0},         {"99999999999999x5", false, 0, 0}, {"1024X768", false, 0, 0},
    };
    for (const SizeCase& c : cases) {
        // Both start outside the accepted range of 1 to 8192, so a write on refusal would show.
        int w = -7, h = -7;
        EXPECT_EQ(parseWindowSize(c.text, &w, &h), c.valid) << '"' << c.text << '"';
        if (c.valid) {
            EXPECT_EQ(w, c.width) << c.text;
            EXPECT_EQ(h, c.height) << c.text;
        } else {
            EXPECT_EQ(w, -7) << "unchanged on refusal: " << c.text;
        }
    }
}

// The longest leading number counts and the rest is dropped: "2.5x" gives 2.5 and "1e" gives 1.
// Text without a number gives 0, as do infinity and overflow, while a negative value such as -3
// comes through unchanged.
TEST(ArgumentParser, DemoSpeedValues) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1", 1.0},     {"2.5", 2.5},   {" 3", 3.0},     {"+4", 4.0},  {".5", 0.5},   {"2.", 2.0},
        {"1e1", 10.0},  {"1e", 1.0},    {"2.5x", 2.5},   {"-3", -3.0}, {"abc", 0.0},  {"", 0.0},
        {".", 0.0},     {"-", 0.0},     {"e5", 0.0},
        // A decimal number only: hexadecimal reads as its leading 0.
        {"0x2", 0.0},
        // Not a usable factor: refused like 0.
        {"inf", 0.0},   {"nan", 0.0},   {"1e999", 0.0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(parseDemoSpeed(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
