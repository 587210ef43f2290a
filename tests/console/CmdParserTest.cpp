// The interpreter: tokens, the chain's edge cases, result codes, nesting depth,
// the run under the simulation's lock and the shared readers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <lua.hpp>

#include "CaseName.h"
#include "CommandTestKit.h"
#include "FennrowEngine.h"
#include "HeadlessConsole.h"
#include "WaterCA.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"

namespace {

// --- tokens ---

struct SplitCase {
    const char* line;
    std::vector<std::string> tokens;
};

// GoogleTest finds this by the argument's type and uses it to show the case by its line.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SplitTokens : public ::testing::TestWithParam<SplitCase> {};

// Each blank ends a token, even an empty one, while text after the last blank counts only if there
// is some. So "a " gives one token, "a  " gives "a" and an empty one, and a single blank gives one
// empty token. Tabs and carriage returns are ordinary characters.
TEST_P(SplitTokens, CutsAtEveryBlank) { EXPECT_EQ(splitTokens(GetParam().line), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(CmdParser, SplitTokens,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{" ", {""}}, SplitCase{"stat", {"stat"}},
                                           SplitCase{"set console 5", {"set", "console", "5"}},
                                           SplitCase{"stat  water", {"stat", "", "water"}},
                                           SplitCase{" stat", {"", "stat"}}, SplitCase{"a ", {"a"}},
                                           SplitCase{"a  ", {"a", ""}}, SplitCase{"  ", {"", ""}},
                                           SplitCase{"a\tb\r", {"a\tb\r"}}));

TEST(CmdParserHelpers, NullLineHasNoTokens) { EXPECT_TRUE(splitTokens(nullptr).empty()); }

// The nullptr ends the list of words and is never a word itself, so an empty token matches nothing
// in an empty list. Case counts, and neither a shorter nor a longer word matches.
TEST(CmdParserHelpers, MatchesAnyComparesWholeWordsExactly) {
    EXPECT_TRUE(matchesAny("set", "set", "s", nullptr));
    EXPECT_TRUE(matchesAny("s", "set", "s", nullptr));
    EXPECT_FALSE(matchesAny("se", "set", "s", nullptr));
    EXPECT_FALSE(matchesAny("Set", "set", "s", nullptr));
    EXPECT_FALSE(matchesAny("sets", "set", nullptr));
    EXPECT_FALSE(matchesAny("", nullptr));
    EXPECT_TRUE(matchesAny("", "x", "", nullptr));
}

// --- season and clock ---

struct SeasonCase {
    double fraction;
    const char* name;
};

class SeasonName : public ::testing::TestWithParam<SeasonCase> {};

// The whole years are dropped and negative times count back from the end of a year: -0.1 becomes
// 0.9, winter, and -0.8 becomes 0.2, spring. Each quarter includes its start, so 0.25 is already
// summer.
TEST_P(SeasonName, UsesTheFractionalPart) { EXPECT_STREQ(seasonName(GetParam().fraction), GetParam().name); }

INSTANTIATE_TEST_SUITE_P(CmdParser, SeasonName,
                         ::testing::Values(SeasonCase{1.2, "spring"}, SeasonCase{0.25, "summer"},
                                           SeasonCase{-0.1, "winter"}, SeasonCase{0.0, "spring"},
                                           SeasonCase{0.2499, "spring"}, SeasonCase{0.5, "autumn"},
                                           SeasonCase{0.7499, "autumn"}, SeasonCase{0.75, "winter"},
                                           SeasonCase{3.99, "winter"}, SeasonCase{-0.8, "spring"}));

struct ClockCase {
    double time;
    int hour;
    int minute;
};

class ClockFromGameTime : public ::testing::TestWithParam<ClockCase> {};

// A day is 120000 long and an hour 5000, so 40000 is 8:00 and 2500 is half an hour. Negative times
// wrap into the day: -30000 becomes 90000, 18:00. A tiny negative time gives 0:00 and not 23:59,
// as do NaN and infinity.
TEST_P(ClockFromGameTime, GivesHourAndMinute) {
    // No valid clock shows -1, so an output that was never written would be noticed.
    int hour = -1, minute = -1;
    clockFromGameTime(GetParam().time, &hour, &minute);
    EXPECT_EQ(hour, GetParam().hour);
    EXPECT_EQ(minute, GetParam().minute);
}

INSTANTIATE_TEST_SUITE_P(
    CmdParser, ClockFromGameTime,
    ::testing::Values(ClockCase{40000.0, 8, 0}, ClockCase{-30000.0, 18, 0}, ClockCase{0.0, 0, 0},
                      ClockCase{120000.0, 0, 0}, ClockCase{5000.0, 1, 0}, ClockCase{2500.0, 0, 30},
                      ClockCase{119999.0, 23, 59}, ClockCase{360000.0 + 60000.0, 12, 0},
                      ClockCase{-1e-9, 0, 0}, ClockCase{std::numeric_limits<double>::quiet_NaN(), 0, 0},
                      ClockCase{std::numeric_limits<double>::infinity(), 0, 0}));

// --- reply text and number readers ---

struct PrintLinesCase {
    const char* text;
    std::vector<std::string> printed;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const PrintLinesCase& c, std::ostream* os) { printCaseName(c.text, os); }

class PrintLines : public ::testing::TestWithParam<PrintLinesCase> {};

// A line feed ends a piece, so one at the end of the text adds no empty piece, while a lone one
// gives a single empty line. The "50% %d" case shows that the text is never used as a format
// string.
TEST_P(PrintLines, PrintsEveryPieceAsText) {
    ConsoleLog log(false);
    printLines(&log, GetParam().text);
    EXPECT_EQ(replyLines(log.output()), GetParam().printed);
    // Each piece is one line of the log, even an empty one.
    std::size_t feeds = 0;
    for (char c : log.output()) feeds += c == '\n';
    EXPECT_EQ(feeds, GetParam().printed.size());
}

INSTANTIATE_TEST_SUITE_P(CmdParser, PrintLines,
                         ::testing::Values(PrintLinesCase{"", {}}, PrintLinesCase{"a", {"a"}},
                                           PrintLinesCase{"a\n", {"a"}}, PrintLinesCase{"a\nb", {"a", "b"}},
                                           PrintLinesCase{"\n", {""}}, PrintLinesCase{"a\n\nb\n", {"a", "", "b"}},
                                           PrintLinesCase{"50% %d\n", {"50% %d"}}));

struct IntCase {
    const char* token;
    int value;
};

class ReadInt : public ::testing::TestWithParam<IntCase> {};

// Leading blanks and one sign are accepted and reading stops at the first other character, so
// "12.9" gives 12 and "--1" gives 0. Numbers out of range stop at INT_MAX or INT_MIN, where atoi
// itself promises nothing.
TEST_P(ReadInt, ReadsLikeAtoi) { EXPECT_EQ(readInt(GetParam().token), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(CmdParser, ReadInt,
                         ::testing::Values(IntCase{"42", 42}, IntCase{"  -7x", -7}, IntCase{"+3", 3},
                                           IntCase{"\t5", 5}, IntCase{"12.9", 12}, IntCase{"abc", 0},
                                           IntCase{"", 0}, IntCase{"-", 0}, IntCase{"--1", 0},
                                           IntCase{"2147483647", INT_MAX}, IntCase{"-2147483648", INT_MIN},
                                           IntCase{"99999999999999999999", INT_MAX},
                                           IntCase{"-99999999999999999999", INT_MIN}));

struct RateCase {
    const char* token;
    float value;
};

class ReadRate : public ::testing::TestWithParam<RateCase> {};

// The value is narrowed to float, so 1e100 becomes infinity and 0.1 must equal the float nearest
// to it.
TEST_P(ReadRate, ReadsLikeAtofAsFloat) { EXPECT_EQ(readRate(GetParam().token), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(CmdParser, ReadRate,
                         ::testing::Values(RateCase{"0.5", 0.5f}, RateCase{" 2.5x", 2.5f}, RateCase{"1e3", 1000.0f},
                                           RateCase{"abc", 0.0f}, RateCase{"", 0.0f},
                                           RateCase{"0.1", static_cast<float>(0.1)},
                                           RateCase{"1e100", std::numeric_limits<float>::infinity()},
                                           RateCase{"-1e100", -std::numeric_limits<float>::infinity()}));

struct WholeCase {
    const char* token;
    bool accepted;
    double value;
};

class ReadWholeNumber : public ::testing::TestWithParam<WholeCase> {};

// "Whole" refers to the token, not to the number: 1.5 is accepted, while "12x" and even "5 " with
// its trailing blank are refused.
TEST_P(ReadWholeNumber, TheWholeTokenMustBeANumber) {
    // A refused token must leave the caller's variable alone, which the -99.0 put here makes
    // visible.
    double value = -99.0;
    EXPECT_EQ(readWholeNumber(GetParam().token, &value), GetParam().accepted);
    EXPECT_EQ(value, GetParam().accepted ? GetParam().value : -99.0);
}

INSTANTIATE_TEST_SUITE_P(CmdParser, ReadWholeNumber,
                         ::testing::Values(WholeCase{"12", true, 12.0}, WholeCase{"-3", true, -3.0},
                                           WholeCase{"1.5", true, 1.5}, WholeCase{"12x", false, 0.0},
                                           WholeCase{"x", false, 0.0}, WholeCase{"", false, 0.0},
                                           WholeCase{"5 ", false, 0.0}, WholeCase{"-", false, 0.0}));

// --- the interpreter ---

// A window console's Lua binding and no engine, as in a headless run.
class Interpreter : public HeadlessConsole {};

struct LineCase {
    const char* line;
    int result;
    std::vector<std::string> reply;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

// Interpreter already brings the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class ConsoleLine : public Interpreter, public ::testing::WithParamInterface<LineCase> {};

// The result is 2 for quit and disconnect, 0 for shutdown and 1 for the other lines, including
// unknown ones. A line that no command takes is tried as Lua, which is why "x = 1" gives no reply
// while "info 1", which is not valid Lua, is reported as unknown.
TEST_P(ConsoleLine, GivesItsReplyAndResult) {
    CmdParser parser(false);
    // The expected replies do not contain this text, so a new line must clear the log before it
    // writes.
    parser.log->logPrintf("left over from the line before");
    ::testing::internal::CaptureStderr();
    const int result = ExecuteCommand(&parser, GetParam().line);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(replyLines(parser.log->output()), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    CmdParser, ConsoleLine,
    ::testing::Values(LineCase{"", 1, {}}, LineCase{" ", 1, {}}, LineCase{"placeholder", 1, {}},
                      LineCase{"placeholder x y", 1, {}}, LineCase{"placeholders", 1, {"Unknown command: placeholders"}},
                      LineCase{" stat", 1, {"Unknown command:  stat"}}, LineCase{"STAT", 1, {"Unknown command: STAT"}},
                      LineCase{"Test", 1, {"Unknown command: Test"}}, LineCase{"tests", 1, {"Unknown command: tests"}},
                      LineCase{"info 1", 1, {"Unknown command: info 1"}},
                      LineCase{"info 1 2 3", 1, {"Unknown command: info 1 2 3"}},
                      LineCase{"probe 1 2", 1, {"Unknown command: probe 1 2"}},
                      LineCase{"probe 1 2 3 4 5", 1, {"Unknown command: probe 1 2 3 4 5"}},
                      LineCase{"x = 1", 1, {}}, LineCase{"test", 1, {"32/16"}}, LineCase{"t", 1, {"32/16"}},
                      LineCase{"test with words", 1, {"32/16"}}, LineCase{"dummy", 1, {}}, LineCase{"d", 1, {}},
                      LineCase{"dum 1 2", 1, {}}, LineCase{"quit", 2, {}}, LineCase{"q", 2, {}},
                      LineCase{"disconnect", 2, {}}, LineCase{"dis", 2, {}},
                      LineCase{"shutdown", 0, {"Fennrow shutdown. Bye!"}},
                      LineCase{"shut", 0, {"Fennrow shutdown. Bye!"}}));

// The same "x = 1" that passes silently with Lua is reported here, since nothing is left to try
// it.
TEST_F(Interpreter, WithoutLuaEveryOtherLineIsUnknown) {
    luaScripting = nullptr;
    CmdParser parser(false);
    EXPECT_EQ(ExecuteCommand(&parser, "x = 1"), 1);
    EXPECT_EQ(parser.log->output(), "Unknown command: x = 1\n");
}

TEST_F(Interpreter, LongUnknownLineIsCutToOneReplyLine) {
    CmdParser parser(false);
    // With the 17 characters of "Unknown command: " in front, the reply would be 2027 long. It is
    // cut to 1022 characters, and the line feed is still added after the cut.
    const std::string line = "nosuchword" + std::string(2000, 'y');
    ::testing::internal::CaptureStderr();
    ExecuteCommand(&parser, line.c_str());
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(parser.log->output(), ("Unknown command: " + line).substr(0, 1022) + "\n");
}

// The second argument is the nesting depth. Depth 0 starts a new log and deeper lines append to
// it, so the three results stand together until the last call clears them.
TEST_F(Interpreter, NestedLinesAppendAndDepthElevenIsRefused) {
    CmdParser parser(false);
    EXPECT_EQ(parser.execute("test", 0), 1);
    EXPECT_EQ(parser.execute("test", 1), 1);
    EXPECT_EQ(parser.execute("test", 10), 1);
    // Depth 10 is the last one to run. From 11 on the line is refused before its command is looked
    // at: the shutdown at depth 12 leaves the loop message and no farewell.
    EXPECT_EQ(parser.execute("test", 11), 0);
    EXPECT_EQ(parser.execute("shutdown", 12), 0);
    EXPECT_EQ(replyLines(parser.log->output()),
              (std::vector<std::string>{"32/16", "32/16", "32/16", "Aborted: Detecting recursive-loop (11)",
                                        "Aborted: Detecting recursive-loop (12)"}));
    EXPECT_EQ(parser.execute("test", 0), 1);
    EXPECT_EQ(parser.log->output(), "32/16\n");
}

// A null line throws here, unlike in splitTokens, which turns null into an empty list.
TEST_F(Interpreter, NullLineIsACallerError) {
    CmdParser parser(false);
    EXPECT_THROW(parser.execute(nullptr, 0), std::logic_error);
    EXPECT_THROW(ExecuteCommand(&parser, nullptr), std::logic_error);
    EXPECT_THROW(ExecuteCommand(nullptr, "test"), std::logic_error);
}

// The constructor's flag decides both the parser's name and the kind of log it owns.
TEST(CmdParserObject, NameAndLogFollowTheConsole) {
    CmdParser window(true);
    CmdParser session(false);
    EXPECT_EQ(window.name, "gui");
    EXPECT_TRUE(window.log->isGui());
    EXPECT_EQ(session.name, "net");
    EXPECT_FALSE(session.log->isGui());
    EXPECT_EQ(session.log->height, 10);
    EXPECT_EQ(session.log->browse, 19);
}

// The simulation whose main lock the probe below tests from another thread.
WaterCA* probedSimulation = nullptr;

// Asks from a second thread because the calling one may hold the lock: a recursive mutex would let
// its owner in again, and for a std::mutex asking as the owner is undefined. Joining first makes
// it certain that the answer is written before it is read.
int lockIsHeld(lua_State* L) {
    bool free = false;
    std::thread other([&free] {
        free = probedSimulation->mainLock.try_lock();
        // A lock won by the probe is given back at once, so asking does not block the simulation.
        if (free) probedSimulation->mainLock.unlock();
    });
    other.join();
    lua_pushboolean(L, !free);
    // Tells Lua that one value, the boolean just pushed, is the function's result.
    return 1;
}

TEST_F(Interpreter, LinesRunUnderTheSimulationsMainLock) {
    auto sim = std::make_unique<WaterCA>();
    probedSimulation = sim.get();
    // theCA is global, so the earlier simulation is put back at the end, before this test's own
    // one is destroyed.
    CA* savedCA = theCA;
    theCA = sim.get();
    lua_register(lua->state(), "lockIsHeld", lockIsHeld);
    CmdParser parser(false);
    ::testing::internal::CaptureStderr();
    // If the lock were free, error() would make the Lua line fail and leave an unknown-command
    // reply, so an empty log shows that the lock was held while the line ran.
    EXPECT_EQ(ExecuteCommand(&parser, "if not lockIsHeld() then error() end"), 1);
    EXPECT_EQ(parser.log->output(), "");
    // The probe itself tells: outside a console line the lock is free.
    EXPECT_FALSE(lua->runLine("if not lockIsHeld() then error() end"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ExecuteCommand(&parser, "q"), 2);
    theCA = savedCA;
    probedSimulation = nullptr;
}

// With no simulation there is no main lock to take, and a line must still run and reply.
TEST(ExecuteCommand, RunsWithoutASimulation) {
    CA* savedCA = theCA;
    theCA = nullptr;
    CmdParser parser(false);
    EXPECT_EQ(ExecuteCommand(&parser, "shutdown"), 0);
    EXPECT_EQ(parser.log->output(), "Fennrow shutdown. Bye!\n");
    theCA = savedCA;
}

}  // namespace
