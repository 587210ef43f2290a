// Console, display and session commands: every form of set, help and the
// session words, with and without an engine, and the input history.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CommandTestKit.h"
#include "FennrowEngine.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "view/TextBox.h"

namespace {

// A window console with its engine log; no engine unless a test makes one.
class SessionCommands : public ::testing::Test {
protected:
    // The old globals are saved before they are overwritten. consoleTextBox and theEngine then
    // stay null, which is the state without a window, and engineConsole is set before the parser
    // is built.
    void SetUp() override {
        savedConsole = engineConsole;
        savedBox = consoleTextBox;
        savedEngine = theEngine;
        consoleTextBox = nullptr;
        theEngine = nullptr;
        console = std::make_unique<ConsoleLog>(true);
        engineConsole = console.get();
        parser = std::make_unique<CmdParser>(true);
    }
    void TearDown() override {
        // The parser goes first, while engineConsole still points to a live log. The ConsoleLog is
        // freed with the fixture, after the global has stopped pointing to it.
        parser.reset();
        theEngine = savedEngine;
        engineConsole = savedConsole;
        consoleTextBox = savedBox;
    }

    // Runs one line through the window parser and returns its output split into lines. The result
    // code is checked here, so a test names it only when it differs from 1; a line that is not
    // understood also gives 1, with no output. The reply holds just the text of the last command,
    // so calls can follow each other.
    std::vector<std::string> reply(const char* line, int expectedResult = 1) {
        EXPECT_EQ(ExecuteCommand(parser.get(), line), expectedResult) << line;
        return replyLines(parser->log->output());
    }

    std::unique_ptr<ConsoleLog> console;
    std::unique_ptr<CmdParser> parser;
    ConsoleLog* savedConsole = nullptr;
    TextBox* savedBox = nullptr;
    FennrowEngine* savedEngine = nullptr;
};

using Reply = std::vector<std::string>;

// An empty string in the reply stands for a blank line, an empty list for a command that prints
// nothing.
struct LineCase {
    const char* line;
    Reply reply;
};

// GoogleTest finds this overload through the namespace of LineCase and shows the case by its
// command line.
void PrintTo(const LineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

const Reply keyHelp = {
    "",
    "F1..Help         F2..Toolbar       F3..Monitor   F4..Sprite-Mask  F5..CallDebug  F6..Raster  F7..Map-Mask",
    "F8..Layer-focus  F9..Minimap  F10..Tile-Cursor  F11..Fullscreen  F12..Screenshot  ^ (left of 1)..Console  "
    "PAUSE..Pause",
    "PgUp/PgDn..FPS (10-70)  simulation speed: console command \"speed <0-2>\"",
    "Ctrl +/Ctrl -..time-lapse faster/slower (1-1000)  Ctrl End..time-lapse off",
    "Mouse wheel..zoom (50-400%)  Ctrl 0..zoom 100%  middle button: drag..scroll, click..pick tile",
    "Ctrl 1-3..layer (Shift F1..layer 0)"};

const Reply commandHelp = {
    "",
    "set, clear, quit, reload, save, load, maps, stat, speed, source, heat, plant, pump, screenshot, animal, "
    "animals, dirt, info, probe",
    "save [name], load [name], maps  (name = data/maps/<name>.map, a path with / or .map as it is)",
    "stat water [reset]  (water mass bookkeeping)",
    "dirt [add <mud|organic|nutrient|algae> <tx> <ty> <amount> | area <tx0> <ty0> <tx1> <ty1> | clear]  (dirty "
    "water)"};

class SessionReply : public SessionCommands, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SessionReply, IsExactly) { EXPECT_EQ(reply(GetParam().line), GetParam().reply); }

// Words are split at single spaces: one trailing space gives no second word and thus the general
// hint, while two give an empty word that is looked up and echoed as ''. The topic may be cut to c
// only as the last word; before field it must be cmd in full. "%s%n" must come back unchanged, so
// typed text may not end up as a format string.
INSTANTIATE_TEST_SUITE_P(
    Help, SessionReply,
    ::testing::Values(LineCase{"help", {"", "help (key|cmd)"}}, LineCase{"?", {"", "help (key|cmd)"}},
                      LineCase{"h", {"", "help (key|cmd)"}}, LineCase{"help key", keyHelp},
                      LineCase{"h k", keyHelp}, LineCase{"help cmd", commandHelp}, LineCase{"? c", commandHelp},
                      LineCase{"help stat", {"Help for 'stat' not available."}},
                      LineCase{"help %s%n", {"Help for '%s%n' not available."}},
                      LineCase{"help ", {"", "help (key|cmd)"}},
                      LineCase{"help  ", {"Help for '' not available."}},
                      LineCase{"help cmd field", {"field <layer> <x> <y> <num>", "field <x> <y> <num>"}},
                      LineCase{"help c field", {"Invalid syntax"}}, LineCase{"help key field", {"Invalid syntax"}},
                      LineCase{"help cmd other", {}}, LineCase{"help cmd field x", {"Invalid syntax"}},
                      LineCase{"help a b c", {"Invalid syntax"}}));

// Heights from 1 to 100 are accepted. Leading digits count, so 12abc is 12, and a word without
// digits reads as 0 and is too low. 99999999999 does not fit into 32 bits and must still be too
// high instead of wrapping to another number. A wrong word count, a capital letter or an unknown
// setting prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Set, SessionReply,
    ::testing::Values(LineCase{"set console 100", {"Setting console-height to 100 lines"}},
                      LineCase{"set console 1", {"Setting console-height to 1 lines"}},
                      LineCase{"s c 7", {"Setting console-height to 7 lines"}},
                      LineCase{"set console 12abc", {"Setting console-height to 12 lines"}},
                      LineCase{"set console 101", {"value too high"}},
                      LineCase{"set console 99999999999", {"value too high"}},
                      LineCase{"set console 0", {"value too low"}}, LineCase{"set console -4", {"value too low"}},
                      LineCase{"set console lots", {"value too low"}}, LineCase{"set", {}},
                      LineCase{"set console", {}}, LineCase{"set console 5 6", {}}, LineCase{"set Console 5", {}},
                      LineCase{"set height 5", {}},
                      // The display switches need the window's engine.
                      LineCase{"set raster on", {}}, LineCase{"set cr swap", {}}));

INSTANTIATE_TEST_SUITE_P(Session, SessionReply,
                         ::testing::Values(LineCase{"test", {"32/16"}}, LineCase{"t 1 2 3", {"32/16"}},
                                           LineCase{"dummy", {}}, LineCase{"dum x", {}}));

// The shutdown words return 0 with a farewell. quit and disconnect return 2 and print nothing, so
// only the code tells them from an ignored line. Extra words do not matter.
TEST_F(SessionCommands, ResultCodesOfTheSessionWords) {
    EXPECT_EQ(reply("shutdown", 0), Reply{"Fennrow shutdown. Bye!"});
    EXPECT_EQ(reply("shut now", 0), Reply{"Fennrow shutdown. Bye!"});
    EXPECT_EQ(reply("quit", 2), Reply{});
    EXPECT_EQ(reply("q", 2), Reply{});
    EXPECT_EQ(reply("disconnect", 2), Reply{});
    EXPECT_EQ(reply("dis x", 2), Reply{});
}

TEST_F(SessionCommands, ConsoleHeightChangesBothLogsOnlyWhenInRange) {
    reply("set console 100");
    EXPECT_EQ(parser->log->height, 100);
    EXPECT_EQ(console->height, 100);
    // The height is 100 by now, and each refused form must leave it in both logs. The bare "set
    // console" has no value and must not be read as 0.
    for (const char* refused : {"set console 101", "set console 0", "set console x", "set console"}) {
        reply(refused);
        EXPECT_EQ(parser->log->height, 100) << refused;
        EXPECT_EQ(console->height, 100) << refused;
    }
}

TEST_F(SessionCommands, ConsoleHeightOfASessionRedrawsToStandardOutput) {
    CmdParser session(false);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ExecuteCommand(&session, "set console 2"), 1);
    // The redraw for 2 lines prints three line breaks, while the reply text goes to the session's
    // own log and not to standard output.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n\n\n");
    EXPECT_EQ(session.log->output(), "Setting console-height to 2 lines\n");
    EXPECT_EQ(session.log->height, 2);
    EXPECT_EQ(console->height, 2);
}

// With the engine: the raster switches and the console box's layout.
class SessionCommandsWithEngine : public SessionCommands {
protected:
    void SetUp() override {
        // The base has to run first: it saves the old theEngine and sets the global to null, which
        // would wipe out a pointer set earlier.
        SessionCommands::SetUp();
        engine = std::make_unique<FennrowEngine>();
        theEngine = engine.get();
    }
    void TearDown() override {
        // The engine deletes the console objects start-up made; these are the test's.
        engineConsole = nullptr;
        // The global is cleared before the engine is destroyed, so it does not point to a dying
        // object; the base then puts the saved value back.
        theEngine = nullptr;
        engine.reset();
        SessionCommands::TearDown();
    }
    std::unique_ptr<FennrowEngine> engine;
};

// The lines run in order on one engine, so a later line works on the flags an earlier one left.
// The two flags are the state after the last line.
struct SwitchCase {
    std::vector<const char*> lines;
    Reply reply;  // of the last line
    bool raster;
    bool cellRaster;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    for (const char* line : c.lines) *os << '"' << line << "\" ";
}

class RasterSwitch : public SessionCommandsWithEngine, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(RasterSwitch, SetsTheEngineFlag) {
    Reply last;
    for (const char* line : GetParam().lines) last = reply(line);
    EXPECT_EQ(last, GetParam().reply);
    EXPECT_EQ(engine->showRaster, GetParam().raster);
    EXPECT_EQ(engine->showCellRaster, GetParam().cellRaster);
}

// Both flags start off, so one swap switches on and a second one off again. Repeating on changes
// nothing, and words other than on, off and swap in lower case are ignored. Each case checks both
// flags, so a switch that also moved the other one would fail.
INSTANTIATE_TEST_SUITE_P(
    Set, RasterSwitch,
    ::testing::Values(SwitchCase{{"set raster on"}, {"Raster switched on"}, true, false},
                      SwitchCase{{"set r on", "set r on"}, {"Raster switched on"}, true, false},
                      SwitchCase{{"set raster on", "s raster off"}, {"Raster switched off"}, false, false},
                      SwitchCase{{"set raster swap"}, {"Raster switched on"}, true, false},
                      SwitchCase{{"set raster swap", "set raster swap"}, {"Raster switched off"}, false, false},
                      SwitchCase{{"set raster maybe"}, {}, false, false},
                      SwitchCase{{"set raster On"}, {}, false, false},
                      SwitchCase{{"set craster on"}, {"CRaster switched on"}, false, true},
                      SwitchCase{{"set cr swap"}, {"CRaster switched on"}, false, true},
                      SwitchCase{{"set cr on", "set cr off"}, {"CRaster switched off"}, false, false},
                      SwitchCase{{"set raster"}, {}, false, false}));

TEST_F(SessionCommandsWithEngine, ConsoleHeightLaysTheConsoleBoxOutAgain) {
    // SetUp left consoleTextBox null, so the engine's box is put there for the command to lay out.
    consoleTextBox = engine->consoleBox;
    EXPECT_EQ(reply("set console 20"), Reply{"Setting console-height to 20 lines"});
    // 20 lines give (20 + 1) * 14 = 294, and the refused 101 must leave that height.
    EXPECT_EQ(engine->consoleBox->height(), 21 * 14);
    EXPECT_EQ(reply("set console 101"), Reply{"value too high"});
    EXPECT_EQ(engine->consoleBox->height(), 21 * 14);
}

TEST_F(SessionCommands, HistoryOfTheWindowConsoleIsTheEngineLogs) {
    console->pushHistory("typed in the window");
    parser->log->pushHistory("not this one");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(reply("history"), Reply{});
    const std::string dumped = ::testing::internal::GetCapturedStdout();
    // The newest entry stands at place 19. Unused places are listed too, so a single entry still
    // gives 20 lines.
    EXPECT_NE(dumped.find("19: typed in the window\n"), std::string::npos);
    EXPECT_EQ(dumped.find("not this one"), std::string::npos);
    EXPECT_EQ(replyLines(dumped).size(), 20u);
}

TEST_F(SessionCommands, HistoryOfASessionIsItsOwn) {
    CmdParser session(false);
    console->pushHistory("window line");
    session.log->pushHistory("stat");
    session.log->pushHistory("hi");
    ::testing::internal::CaptureStdout();
    // hi is the short form of history. The two entries pushed above end at places 18 and 19,
    // oldest first, and running the line adds no further one to the list.
    EXPECT_EQ(ExecuteCommand(&session, "hi"), 1);
    const std::string dumped = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(session.log->output(), "");
    EXPECT_NE(dumped.find("18: stat\n19: hi\n"), std::string::npos);
    EXPECT_EQ(dumped.find("window line"), std::string::npos);
}

}  // namespace
