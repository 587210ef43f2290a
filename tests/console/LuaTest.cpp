// Lua binding: print into the window console, the line limit, failures on
// standard error, the shape functions and the flag setter.
#include "HeadlessConsole.h"
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include <lua.hpp>

#include "FennrowEngine.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"

namespace {

class LuaTest : public HeadlessConsole {
protected:
    // Runs a line and returns what it printed into the window console.
    std::string printed(const std::string& line, bool* ok = nullptr) {
        console->clearOutput();
        const bool ran = lua->runLine(line.c_str());
        if (ok) *ok = ran;
        return console->output();
    }
};

struct PrintCase {
    const char* line;
    const char* shown;
};

// GoogleTest finds this overload through the namespace of PrintCase and names a failing case by
// its script line instead of dumping raw bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.line; }

class LuaPrint : public LuaTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(LuaPrint, ShowsOneConsoleLine) {
    bool ok = false;
    // The newline is added here, so a case with an empty shown text still demands one blank line:
    // print() must log a line end, not nothing.
    EXPECT_EQ(printed(GetParam().line, &ok), std::string(GetParam().shown) + "\n");
    EXPECT_TRUE(ok);
}

// Arguments are joined with no separator, so -0.5 and 3 become -0.53. Numbers keep six significant
// digits: 2^53 is 9007199254740992 and shows as 9.0072e+15. Strings that read as numbers are shown
// as numbers, so '0x10' gives 16. Text ends at a zero byte, a table shows no address, and
// functions and coroutines add nothing.
INSTANTIATE_TEST_SUITE_P(LuaBinding, LuaPrint,
                         ::testing::Values(PrintCase{"print(1, 'a', nil, true)", "1aniltrue"},
                                           PrintCase{"print(false)", "false"},
                                           PrintCase{"print(0.1 + 0.2)", "0.3"},
                                           PrintCase{"print(2^53)", "9.0072e+15"},
                                           PrintCase{"print(1e20)", "1e+20"},
                                           PrintCase{"print(-0.5, 3)", "-0.53"},
                                           PrintCase{"print('007')", "7"},
                                           PrintCase{"print(' 12 ')", "12"},
                                           PrintCase{"print('0x10')", "16"},
                                           PrintCase{"print('a b')", "a b"},
                                           PrintCase{"print('x\\0y')", "x"},
                                           PrintCase{"print('100% %s %d')", "100% %s %d"},
                                           PrintCase{"print({})", "table: "},
                                           PrintCase{"print(print)", ""},
                                           PrintCase{"print(coroutine.create(print))", ""},
                                           PrintCase{"print()", ""}));

TEST_F(LuaTest, LongPrintIsCutLikeEveryConsoleLine) {
    // Of the 3000 characters 1022 remain, and the newline comes on top of them, so the cut never
    // swallows the line end.
    EXPECT_EQ(printed("print(string.rep('z', 3000))"), std::string(1022, 'z') + "\n");
}

TEST_F(LuaTest, GlobalsStayForLaterLines) {
    EXPECT_TRUE(lua->runLine("x = 5"));
    EXPECT_EQ(printed("print(x)"), "5\n");
}

TEST_F(LuaTest, EndlessLoopStopsWithScriptTimeout) {
    bool ok = true;
    ::testing::internal::CaptureStderr();
    // The loop sits on one source line and is still stopped, because Lua also raises a line event
    // on a jump back to the same line.
    const std::string shown = printed("n = 0 while true do n = n + 1 end", &ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "*** Error in executing script!\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(shown, "Script timeout!\n");
    // About one line event per turn of the loop.
    EXPECT_EQ(printed("print(n > 19990 and n <= 20000)"), "true\n");
    // A stopped script must leave nothing on the Lua stack, or repeated failures would make it
    // grow.
    EXPECT_EQ(lua_gettop(lua->state()), 0);
}

TEST_F(LuaTest, LineLimitCountsEachChunkAfresh) {
    // Just under the limit, twice in a row, and just over it.
    EXPECT_TRUE(lua->runLine("for i = 1, 19990 do end"));
    // Together the two runs make about 39980 line events, far past 20000, so this one passes
    // because the count restarts with the chunk.
    EXPECT_TRUE(lua->runLine("for i = 1, 19990 do end"));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lua->runLine("for i = 1, 20010 do end"));
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lua->runLine("for i = 1, 19990 do end"));
}

TEST_F(LuaTest, LinesCountAcrossFunctionCalls) {
    // The limit counts executed lines, also those inside called functions.
    ::testing::internal::CaptureStderr();
    bool ok = true;
    const std::string shown = printed("local function f() return 1 end for i = 1, 1e9 do f() end", &ok);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(shown, "Script timeout!\n");
}

struct FailCase {
    const char* line;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.line; }

class LuaFailure : public LuaTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(LuaFailure, ReportsOnStandardErrorAndGoesOn) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(lua->runLine(GetParam().line));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "*** Error in executing script!\n");
    EXPECT_EQ(lua_gettop(lua->state()), 0);
    EXPECT_EQ(printed("print('next')"), "next\n");
}

// Three of these fail to compile, STAT because a bare name is no Lua statement; error('boom') and
// indexing nil fail while running. Both kinds end in the same fixed report, which does not contain
// the reason.
INSTANTIATE_TEST_SUITE_P(LuaBinding, LuaFailure,
                         ::testing::Values(FailCase{"x = = 1"}, FailCase{"STAT"}, FailCase{"error('boom')"},
                                           FailCase{"local t = nil; t.x = 1"}, FailCase{"stat  water"}));

TEST_F(LuaTest, ShapeFunctionsAnswerNil) {
    // select('#', ...) counts returned values including nil, which tells two nils from no value at
    // all: GetShapePosition returns two, SetShapePosition none, GetSelectedShape one.
    EXPECT_EQ(printed("local a, b = GetShapePosition(1) print(a, b, select('#', GetShapePosition(2)))"),
              "nilnil2\n");
    EXPECT_EQ(printed("print(select('#', SetShapePosition('x', {}, 3)))"), "0\n");
    EXPECT_EQ(printed("print(GetSelectedShape(), select('#', GetSelectedShape()))"), "nil1\n");
}

TEST_F(LuaTest, PrintWithoutAWindowConsoleDoesNothing) {
    // The fixture still owns the log, so it can be read below although print no longer reaches it.
    engineConsole = nullptr;
    EXPECT_TRUE(lua->runLine("print('nowhere')"));
    EXPECT_EQ(console->output(), "");
}

TEST_F(LuaTest, ConsoleLinesShareOneStateAndPrintOnlyToTheWindowConsole) {
    CmdParser window(true);
    CmdParser session(false);
    EXPECT_EQ(ExecuteCommand(&window, "x = 5"), 1);
    EXPECT_EQ(window.log->output(), "");
    console->clearOutput();
    // The session reads the x that the window parser set, so both use the same Lua state. Its own
    // log stays empty because print writes to engineConsole, whichever parser ran the line.
    EXPECT_EQ(ExecuteCommand(&session, "print(x)"), 1);
    EXPECT_EQ(session.log->output(), "");
    EXPECT_EQ(console->output(), "5\n");
}

TEST_F(LuaTest, FailedLineIsAnUnknownCommand) {
    CmdParser session(false);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ExecuteCommand(&session, "x = = 1"), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "*** Error in executing script!\n");
    EXPECT_EQ(session.log->output(), "Unknown command: x = = 1\n");
    ::testing::internal::CaptureStderr();
    console->clearOutput();
    EXPECT_EQ(ExecuteCommand(&session, "while true do end"), 1);
    ::testing::internal::GetCapturedStderr();
    // The earlier "Unknown command" text is gone although the test never cleared this log, so
    // ExecuteCommand begins with an empty one.
    EXPECT_EQ(session.log->output(), "Unknown command: while true do end\n");
    EXPECT_EQ(console->output(), "Script timeout!\n");
}

// os.exit must not end the process under the program's threads: the line
// asks to quit as shutdown does, and the chunk stops there.
TEST_F(LuaTest, OsExitAsksToQuitAsShutdownDoes) {
    struct Case {
        const char* line;
        const char* shown;  // in the window console
    };
    // os.exit stops the chunk by raising an error. pcall can catch that error and the script runs
    // on, yet the request to quit stands; it also gets out of a coroutine.
    const Case cases[] = {
        {"os.exit(3)", ""},
        {"print('a') os.exit() print('b')", "a\n"},
        {"os.exit(true, true)", ""},
        {"pcall(os.exit, 0) print('caught, still asked')", "caught, still asked\n"},
        {"coroutine.wrap(function() os.exit(1) end)()", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CmdParser session(false);
        console->clearOutput();
        ::testing::internal::CaptureStderr();
        // 0 asks the caller to quit, where an ordinary line gives 1. The stop is not a script
        // failure, so nothing may appear on standard error.
        EXPECT_EQ(ExecuteCommand(&session, c.line), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(session.log->output(), "Fennrow shutdown. Bye!\n");
        EXPECT_EQ(console->output(), c.shown);
        EXPECT_EQ(lua_gettop(lua->state()), 0);
        // The request is handed over once; the next line runs as ever.
        EXPECT_EQ(ExecuteCommand(&session, "x = 1"), 1);
        EXPECT_EQ(session.log->output(), "");
    }
}

TEST(SetFlag, SetsAndReportsEvenWhenUnchanged) {
    ConsoleLog log(false);
    bool flag = false;
    setFlag(&log, &flag, true, "Raster");
    EXPECT_TRUE(flag);
    setFlag(&log, &flag, true, "Raster");
    EXPECT_TRUE(flag);
    // A null name sets the flag without a log line, which is why three calls leave two lines.
    setFlag(&log, &flag, false, nullptr);
    EXPECT_FALSE(flag);
    EXPECT_EQ(log.output(), "Raster switched on\nRaster switched on\n");
}

}  // namespace
