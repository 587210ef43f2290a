/*
 * Checks how a demo screenplay is turned into a list of commands, from the inside out: splitting a
 * line into tokens, parsing single lines, converting keys, numbers and buttons, and loading whole
 * files. Tables hold the accepted and refused inputs, and a runner with a null engine collects the
 * commands and the error text. A script is taken completely or not at all: the first bad line sets
 * the error with its line number and leaves the command list empty. The last test loads the
 * screenplay from the source tree, so an edit that breaks it is noticed here.
 */
#include "CaseName.h"
#include "DemoScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DemoRunner.h"

namespace {

using Tokens = std::vector<std::string>;

// ---- Tokens ----

struct TokenCase {
    const char* line;
    // False stands for a quote that is still open at the end of the line, the one failure this
    // table contains.
    bool ok;
    Tokens tokens;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const TokenCase& c, std::ostream* os) { printCaseName(c.line, os); }

class DemoTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(DemoTokens, SplitsLikeTheScreenplayWants) {
    const TokenCase& c = GetParam();
    Tokens tokens;
    // An assertion and not an expectation, because the tokens are compared only after a successful
    // split; what a failed one leaves in the vector is not tested.
    ASSERT_EQ(tokenizeDemoLine(c.line, tokens), c.ok) << c.line;
    if (c.ok) {
        EXPECT_EQ(tokens, c.tokens) << c.line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DemoTokens,
    ::testing::Values(TokenCase{"", true, {}}, TokenCase{" \t\r ", true, {}},
                      TokenCase{"a \"b c\" d", true, {"a", "b c", "d"}},
                      TokenCase{"\ta\tb\rc ", true, {"a", "b", "c"}},
                      // A quoted token ends at its quote, even without a blank.
                      TokenCase{"\"ab\"cd", true, {"ab", "cd"}}, TokenCase{"\"a\"\"b\"", true, {"a", "b"}},
                      // Quotes inside a plain token are ordinary.
                      TokenCase{"ab\"cd", true, {"ab\"cd"}}, TokenCase{"ab\"c d\"", true, {"ab\"c", "d\""}},
                      TokenCase{"\"\"", true, {""}}, TokenCase{"\"\" \"\"", true, {"", ""}},
                      TokenCase{"\"say \\\"hi\\\"\"", true, {"say \"hi\""}},
                      // A doubled backslash stays doubled and does not escape the closing quote.
                      TokenCase{"\"a\\\\\" x", true, {"a\\\\", "x"}},
                      TokenCase{"\"a\\nb\"", true, {"a\\nb"}}, TokenCase{"a\\\"b", true, {"a\\\"b"}},
                      TokenCase{"\"abc", false, {}}, TokenCase{"\"abc\\\"", false, {}},
                      TokenCase{"x \"abc\\", false, {}}, TokenCase{"# \"", false, {}}));

// ---- Single lines ----

struct Step {
    // One of the command ids from the table in DemoScript.h, not a position in the script.
    std::int32_t id;
    // Arguments are expected as the text written in the script, not as converted numbers; "+7"
    // keeps its sign and " 2" its blank.
    Tokens args;
};

struct LineCase {
    const char* line;
    // Without the "Zeile 1: " in front, which the test adds since each case is a single line.
    const char* error;       // nullptr: accepted
    std::vector<Step> steps;  // when accepted
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const LineCase& c, std::ostream* os) { printCaseName(c.line, os); }

class DemoLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(DemoLines, AcceptsOrNamesTheFault) {
    const LineCase& c = GetParam();
    DemoRunner runner(nullptr);
    // Validation happens here at parse time, so a bad value is refused before any command could
    // run.
    const bool ok = runner.parseScript(c.line);
    if (c.error) {
        EXPECT_FALSE(ok) << c.line;
        EXPECT_EQ(runner.error, std::string("Zeile 1: ") + c.error) << c.line;
        EXPECT_TRUE(runner.commands.empty()) << c.line;
        return;
    }
    ASSERT_TRUE(ok) << c.line << ": " << runner.error;
    EXPECT_EQ(runner.error, "");
    // Stops on a different count, as the loop below indexes the runner's commands by the expected
    // steps.
    ASSERT_EQ(runner.commands.size(), c.steps.size()) << c.line;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        EXPECT_EQ(runner.commands[i].id, c.steps[i].id) << c.line << " step " << i;
        EXPECT_EQ(runner.commands[i].args, c.steps[i].args) << c.line << " step " << i;
        // The steps of an expanded macro all carry the line they were written on.
        EXPECT_EQ(runner.commands[i].line, 1) << c.line << " step " << i;
    }
}

// The longest accepted text is 31 bytes, counted without the command word and quotes; the next
// constant is one byte over.
const char* const typed31 = "type 1234567890123456789012345678901";
const char* const typed32 = "type 12345678901234567890123456789012";
// 15 two-byte letters and one byte: 31 bytes; one more letter: 33 bytes.
const char* const umlauts31 = "type \"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                              "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4x\"";
// Sixteen two-byte letters make 32 bytes. A limit that counted letters would accept this, so the
// pair shows that bytes are what counts.
const char* const umlauts32 = "type \"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4"
                              "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\"";

// A line whose first token starts with # gives no commands, even if that token was quoted. "tool"
// is a macro: it moves to the tool and clicks, then moves through the menu entries and clicks only
// on the last. "tool Tiere Vogel "Rote Amsel"" becomes move_tool, click, move_menu, move_menu,
// click. For umlauts31 the offset 6 skips the word type, the blank and the opening quote, and the
// length 31 leaves out the closing one.
INSTANTIATE_TEST_SUITE_P(
    Accepted, DemoLines,
    ::testing::Values(
        LineCase{"   ", nullptr, {}}, LineCase{"# a comment", nullptr, {}},
        LineCase{"#wait x y z", nullptr, {}}, LineCase{"\"#quoted\" comment", nullptr, {}},
        LineCase{"scene \"Der Anfang\"", nullptr, {{DemoScene, {"Der Anfang"}}}},
        LineCase{"wait 0", nullptr, {{DemoWait, {"0"}}}}, LineCase{"wait .5", nullptr, {{DemoWait, {".5"}}}},
        LineCase{"wait 1e2", nullptr, {{DemoWait, {"1e2"}}}}, LineCase{"wait \" 2\"", nullptr, {{DemoWait, {" 2"}}}},
        LineCase{"\twait\t2\r", nullptr, {{DemoWait, {"2"}}}},
        LineCase{"move -5 20", nullptr, {{DemoMove, {"-5", "20"}}}},
        LineCase{"move +7 -3 0.25", nullptr, {{DemoMove, {"+7", "-3", "0.25"}}}},
        LineCase{"move_tile 100 60 0", nullptr, {{DemoMoveTile, {"100", "60", "0"}}}},
        LineCase{"camera 511 149", nullptr, {{DemoCamera, {"511", "149"}}}},
        LineCase{"move_tool \"Pflanzen\" 1.5", nullptr, {{DemoMoveTool, {"Pflanzen", "1.5"}}}},
        LineCase{"move_menu Stein", nullptr, {{DemoMoveMenu, {"Stein"}}}},
        LineCase{"mouse_speed 800", nullptr, {{DemoMouseSpeed, {"800"}}}},
        LineCase{"click", nullptr, {{DemoClick, {}}}}, LineCase{"click right", nullptr, {{DemoClick, {"right"}}}},
        LineCase{"mouse_down middle", nullptr, {{DemoMouseDown, {"middle"}}}},
        LineCase{"mouse_up left", nullptr, {{DemoMouseUp, {"left"}}}},
        LineCase{"wheel -3", nullptr, {{DemoWheel, {"-3"}}}},
        LineCase{"key ctrl+shift+s", nullptr, {{DemoKey, {"ctrl+shift+s"}}}},
        LineCase{"key F12", nullptr, {{DemoKey, {"F12"}}}}, LineCase{"key +", nullptr, {{DemoKey, {"+"}}}},
        LineCase{"type \"hello world\"", nullptr, {{DemoType, {"hello world"}}}},
        LineCase{typed31, nullptr, {{DemoType, {"1234567890123456789012345678901"}}}},
        LineCase{umlauts31, nullptr, {{DemoType, {std::string(umlauts31 + 6, 31)}}}},
        LineCase{"cmd \"print(\\\"hi\\\")\"", nullptr, {{DemoCmd, {"print(\"hi\")"}}}},
        LineCase{"zoom 150", nullptr, {{DemoZoom, {"150"}}}}, LineCase{"finish", nullptr, {{DemoFinish, {}}}},
        LineCase{"tool Erde", nullptr, {{DemoMoveTool, {"Erde"}}, {DemoClick, {}}}},
        LineCase{"tool Boden Stein",
                 nullptr,
                 {{DemoMoveTool, {"Boden"}}, {DemoClick, {}}, {DemoMoveMenu, {"Stein"}}, {DemoClick, {}}}},
        LineCase{"tool Tiere Vogel \"Rote Amsel\"",
                 nullptr,
                 {{DemoMoveTool, {"Tiere"}},
                  {DemoClick, {}},
                  {DemoMoveMenu, {"Vogel"}},
                  {DemoMoveMenu, {"Rote Amsel"}},
                  {DemoClick, {}}}}));

// Names and values are case-sensitive, so Scene and Right are unknown. Waiting 0 seconds is
// accepted above, but mouse speed and zoom must be greater than 0. Tokens are split before
// comments are recognized, so an open quote is an error even behind a #. An empty command name is
// reported like any other unknown one, with nothing after the blank in the message.
INSTANTIATE_TEST_SUITE_P(
    Refused, DemoLines,
    ::testing::Values(
        LineCase{"wait 1s", "ungültige Zeit", {}}, LineCase{"wait -1", "ungültige Zeit", {}},
        LineCase{"wait \"\"", "ungültige Zeit", {}}, LineCase{"wait \"1 \"", "ungültige Zeit", {}},
        LineCase{"wait nan", "ungültige Zeit", {}}, LineCase{"wait 1e999", "ungültige Zeit", {}},
        LineCase{"move 10 a", "ungültige Koordinate", {}}, LineCase{"move 1.5 2", "ungültige Koordinate", {}},
        LineCase{"move 0x10 2", "ungültige Koordinate", {}}, LineCase{"move 12a 2", "ungültige Koordinate", {}},
        LineCase{"move \"\" 2", "ungültige Koordinate", {}},
        // Both coordinates are checked before the seconds.
        LineCase{"move 1 y x", "ungültige Koordinate", {}}, LineCase{"move 1 2 x", "ungültige Zeit", {}},
        LineCase{"move_tile 3 x", "ungültige Koordinate", {}}, LineCase{"camera 3 4 -1", "ungültige Zeit", {}},
        LineCase{"move_tool Erde x", "ungültige Zeit", {}}, LineCase{"move_menu Stein -2", "ungültige Zeit", {}},
        LineCase{"mouse_speed 0", "ungültige Geschwindigkeit", {}},
        LineCase{"mouse_speed -5", "ungültige Geschwindigkeit", {}}, LineCase{"zoom 0", "ungültiger Zoom", {}},
        LineCase{"zoom abc", "ungültiger Zoom", {}}, LineCase{"click Right", "unbekannte Maustaste Right", {}},
        LineCase{"mouse_up links", "unbekannte Maustaste links", {}},
        LineCase{"wheel 1.5", "ungültige Schrittzahl", {}}, LineCase{"wheel", "falsche Anzahl Argumente für wheel", {}},
        LineCase{"key nosuchkey", "unbekannte Taste nosuchkey", {}}, LineCase{"key ctrl+", "unbekannte Taste ctrl+", {}},
        LineCase{"key meta+s", "unbekannte Taste meta+s", {}}, LineCase{typed32, "Text zu lang", {}},
        LineCase{umlauts32, "Text zu lang", {}},
        LineCase{"type hello world", "falsche Anzahl Argumente für type", {}},
        LineCase{"finish now", "falsche Anzahl Argumente für finish", {}},
        LineCase{"scene", "falsche Anzahl Argumente für scene", {}},
        LineCase{"move 1", "falsche Anzahl Argumente für move", {}},
        LineCase{"move 1 2 3 4", "falsche Anzahl Argumente für move", {}},
        LineCase{"click left right", "falsche Anzahl Argumente für click", {}},
        LineCase{"tool", "falsche Anzahl Argumente für tool", {}},
        LineCase{"tool a b c d", "falsche Anzahl Argumente für tool", {}},
        LineCase{"Scene x", "unbekannter Befehl Scene", {}}, LineCase{"jump 1", "unbekannter Befehl jump", {}},
        LineCase{"\"\" 1", "unbekannter Befehl ", {}},
        LineCase{"# say \"hi", "Anführungszeichen nicht geschlossen", {}},
        LineCase{"cmd \"stat water", "Anführungszeichen nicht geschlossen", {}}));

// ---- Values ----

struct KeyCase {
    const char* name;
    bool ok;
    SDL_Keycode key;
    // SDL modifier bits, combined by OR: shift is 0x0001, ctrl 0x0040 and alt 0x0100, so
    // ctrl+shift gives 0x0041.
    std::uint16_t modifiers;
};

class DemoKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DemoKeys, ParsesModifiersAndKey) {
    const KeyCase& c = GetParam();
    SDL_Keycode key = SDLK_UNKNOWN;
    // Starts with all bits set, so a key without modifiers passes only if the parser really writes
    // 0.
    std::uint16_t modifiers = 0xFFFF;
    ASSERT_EQ(parseKeyName(c.name, key, modifiers), c.ok) << c.name;
    // For a refused name the outputs are not looked at; the zeros in those rows are fillers.
    if (!c.ok) return;
    EXPECT_EQ(key, c.key) << c.name;
    EXPECT_EQ(modifiers, c.modifiers) << c.name;
}

// The plus sign is both separator and key. In "ctrl++" the prefix "ctrl+" is taken off and "+"
// remains as the key, while "ctrl+" leaves no key name and is refused. A capital S means the same
// key as s and does not imply shift.
INSTANTIATE_TEST_SUITE_P(Names, DemoKeys,
                         ::testing::Values(KeyCase{"ctrl+shift+s", true, SDLK_s, 0x0041},
                                           KeyCase{"alt+F4", true, SDLK_F4, 0x0100},
                                           KeyCase{"S", true, SDLK_s, 0}, KeyCase{"Escape", true, SDLK_ESCAPE, 0},
                                           KeyCase{"+", true, SDLK_PLUS, 0},
                                           KeyCase{"ctrl++", true, SDLK_PLUS, 0x0040},
                                           KeyCase{"ctrl+", false, 0, 0}, KeyCase{"Ctrl+s", false, 0, 0},
                                           KeyCase{"shift+nosuch", false, 0, 0}, KeyCase{"", false, 0, 0}));

// Blanks are treated unevenly: a leading one is skipped, as in " 4", but a trailing one counts as
// unread text and refuses the token. Numbers are decimal, so "0x10" stops at the x and is refused
// too.
TEST(DemoValues, IntegersFillTheWholeToken) {
    struct Case {
        const char* token;
        bool ok;
        long value;
    } cases[] = {{"12", true, 12}, {"-3", true, -3}, {"+7", true, 7}, {" 4", true, 4}, {"1.5", false, 0},
                 {"0x10", false, 0}, {"12a", false, 0}, {"", false, 0}, {"-", false, 0}, {"4 ", false, 0}};
    for (const Case& c : cases) {
        // A value that no row expects, so a parser that returns true without storing a result
        // fails.
        long value = -99;
        EXPECT_EQ(parseInteger(c.token, value), c.ok) << '"' << c.token << '"';
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.token;
        }
    }
}

// Stricter than parseDemoSpeed, which reads "1s" as 1: here the token must be used up, and the
// result must be finite and not negative. "1e999" has the form of a number but overflows, so it is
// refused like "inf".
TEST(DemoValues, NumbersAreZeroOrMore) {
    struct Case {
        const char* token;
        bool ok;
        double value;
    } cases[] = {{"2", true, 2.0},   {"0.25", true, 0.25}, {".5", true, 0.5},   {"1e2", true, 100.0},
                 {"0", true, 0.0},   {"-1", false, 0},     {"1s", false, 0},    {"", false, 0},
                 {"1 ", false, 0},   {"inf", false, 0},    {"1e999", false, 0}, {"-0.5", false, 0}};
    for (const Case& c : cases) {
        double value = -99;
        EXPECT_EQ(parseNumber(c.token, value), c.ok) << '"' << c.token << '"';
        if (c.ok) {
            // Exact comparison works because the accepted values can all be represented exactly as
            // doubles.
            EXPECT_EQ(value, c.value) << c.token;
        }
    }
}

TEST(DemoValues, MouseButtons) {
    std::uint8_t button = 0;
    // No argument means the left button, which is what lets a script say just "click".
    ASSERT_TRUE(parseMouseButton({}, button));
    EXPECT_EQ(button, SDL_BUTTON_LEFT);
    ASSERT_TRUE(parseMouseButton({"middle"}, button));
    EXPECT_EQ(button, SDL_BUTTON_MIDDLE);
    // Further arguments are not looked at here; "click left right" is refused by the argument
    // count of the line parser instead.
    ASSERT_TRUE(parseMouseButton({"right", "ignored"}, button));
    EXPECT_EQ(button, SDL_BUTTON_RIGHT);
    EXPECT_FALSE(parseMouseButton({"LEFT"}, button));
}

TEST(DemoValues, TableIdsAreRowIndices) {
    // Ids double as indices into demoCommands, so a row inserted without moving the enumeration
    // along would pair commands with the wrong row.
    for (std::size_t i = 0; i < demoCommandCount; ++i) EXPECT_EQ(demoCommands[i].id, static_cast<std::int32_t>(i));
    EXPECT_EQ(findDemoCommand("tool"), nullptr);  // a macro, not a command
    // Asserted first, because the next line dereferences the result.
    ASSERT_NE(findDemoCommand("move_menu"), nullptr);
    EXPECT_EQ(findDemoCommand("move_menu")->id, DemoMoveMenu);
}

// ---- Whole files ----

class DemoFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture running side by side do
        // not delete each other's files.
        dir = std::filesystem::path(::testing::TempDir()) /
              ("demo-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Removes what an aborted earlier run may have left; a stale file could otherwise be read
        // as input.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const char* name, const std::string& text) {
        const std::filesystem::path p = dir / name;
        // Binary mode keeps \r\n exactly as given. The temporary stream is closed at the end of
        // this statement, so the text is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    std::filesystem::path dir;
};

TEST_F(DemoFiles, NumbersLinesAndFailsAtTheFirstBadOne) {
    std::string text;
    // Writes eleven good lines, empty at indices 0, 3, 6 and 9. Empty lines have to be counted too
    // for the bad one to be number 12.
    for (int i = 0; i < 11; ++i) text += (i % 3 == 0) ? "\n" : "wait 1\n";
    text += "wait soon\nfinish\n";
    DemoRunner runner(nullptr);
    EXPECT_FALSE(runner.loadScript(write("bad.demo", text)));
    EXPECT_EQ(runner.error, "Zeile 12: ungültige Zeit");
    // The seven valid waits before the bad line are dropped as well, so a half-read script cannot
    // be played.
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(runner.state, DemoState::Waiting);
}

TEST_F(DemoFiles, CrLfLinesAndALastLineWithoutLineEnd) {
    DemoRunner runner(nullptr);
    ASSERT_TRUE(runner.loadScript(write("crlf.demo", "# tour\r\nscene Anfang\r\n\r\nwait 1\r\nfinish")))
        << runner.error;
    ASSERT_EQ(runner.commands.size(), 3u);
    EXPECT_EQ(runner.commands[0].args, Tokens{"Anfang"});
    EXPECT_EQ(runner.commands[1].line, 4);
    EXPECT_EQ(runner.commands[2].id, DemoFinish);
    EXPECT_EQ(runner.commands[2].line, 5);
}

TEST_F(DemoFiles, AnEmptyFileIsAnEmptyScreenplay) {
    DemoRunner runner(nullptr);
    EXPECT_TRUE(runner.loadScript(write("empty.demo", "")));
    EXPECT_TRUE(runner.commands.empty());
    EXPECT_EQ(runner.error, "");
}

TEST_F(DemoFiles, UnreadableFilesNameTheirPath) {
    DemoRunner runner(nullptr);
    const std::string missing = (dir / "missing.demo").string();
    EXPECT_FALSE(runner.loadScript(missing));
    // The file could not be read at all, so the message has the path in place of a line number.
    EXPECT_EQ(runner.error, "Drehbuch nicht lesbar: " + missing);
    EXPECT_EQ(runner.state, DemoState::Waiting);
    // A folder opens but cannot be read as text.
    EXPECT_FALSE(runner.loadScript(dir.string()));
    EXPECT_EQ(runner.error, "Drehbuch nicht lesbar: " + dir.string());
}

TEST_F(DemoFiles, ALaterLoadReplacesEverything) {
    DemoRunner runner(nullptr);
    ASSERT_TRUE(runner.loadScript(write("a.demo", "wait 1\nwait 2\n")));
    // The first line is valid, so an empty list afterwards shows that neither the old script nor
    // the start of the new one survives.
    EXPECT_FALSE(runner.loadScript(write("b.demo", "wait 1\nzoom 0\n")));
    EXPECT_EQ(runner.error, "Zeile 2: ungültiger Zoom");
    EXPECT_TRUE(runner.commands.empty());
    ASSERT_TRUE(runner.loadScript(write("c.demo", "finish\n")));
    // A successful load also clears the message of the failed one before it.
    EXPECT_EQ(runner.error, "");
    ASSERT_EQ(runner.commands.size(), 1u);
    // Failing to open the file empties the list as well, not just failing to parse it.
    EXPECT_FALSE(runner.loadScript((dir / "gone.demo").string()));
    EXPECT_TRUE(runner.commands.empty());
}

TEST(DemoShipped, TheTestModeScreenplayLoadsAndEndsWithFinish) {
    DemoRunner runner(nullptr);
    // FNR_SOURCE_DIR must be a string literal, since it is joined to the path at compile time; the
    // test therefore finds the file from any working directory.
    ASSERT_TRUE(runner.loadScript(FNR_SOURCE_DIR "/demo/rundgang.demo")) << runner.error;
    // An empty script loads successfully, so this has to stop the test before front and back are
    // used on an empty list.
    ASSERT_FALSE(runner.commands.empty());
    EXPECT_EQ(runner.commands.back().id, DemoFinish);
    EXPECT_EQ(runner.commands.front().id, DemoScene);
}

}  // namespace
