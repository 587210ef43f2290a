// Console log: collected lines, the shared screen and its text box, the input
// history and its Up/Down walk.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FennrowEngine.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "view/TextBox.h"

namespace {

// Installs a text box for the window-console logs and a clean screen.
class ConsoleLogTest : public ::testing::Test {
protected:
    // The screen and both pointers are globals that other tests share, so the old pointers are
    // kept and the screen is zeroed; a leftover line would otherwise turn up in the expected box
    // text.
    void SetUp() override {
        savedBox = consoleTextBox;
        savedConsole = engineConsole;
        box = std::make_unique<TextBox>(0, 0, 400, 200, 0, 14, 0, 0, 0, 144);
        consoleTextBox = box.get();
        engineConsole = nullptr;
        std::memset(consoleScreen, 0, sizeof consoleScreen);
    }
    // Runs before the fixture's members are destroyed, so the global stops pointing at the box
    // before the box is freed.
    void TearDown() override {
        consoleTextBox = savedBox;
        engineConsole = savedConsole;
    }

    std::unique_ptr<TextBox> box;
    TextBox* savedBox = nullptr;
    ConsoleLog* savedConsole = nullptr;
};

// Both ends are included: prefix "line " with 2 and 11 gives ten lines. It gives an empty string
// when from is greater than to.
std::string numbered(const char* prefix, int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
}

// One step of a history walk: push a line, or press Up/Down and expect a line.
struct HistoryStep {
    char op;  // 'p' push, 'u' Up, 'd' Down
    const char* text;
    // Expected position after the step: 19 is the newest line, 0 the oldest, and 20 the place past
    // the newest, where the answer is an empty line.
    int browseAfter;
};

struct HistoryCase {
    const char* name;
    std::vector<HistoryStep> steps;
};

// Lets the test framework print a failing case by its name instead of dumping its bytes.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class HistoryWalk : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryWalk, FollowsTheKeys) {
    // On the heap so that a read past the 20 lines is caught by the address checker.
    auto log = std::make_unique<ConsoleLog>(false);
    int i = 0;
    for (const HistoryStep& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        if (step.op == 'p') {
            log->pushHistory(step.text);
        } else {
            const char* got = step.op == 'u' ? log->historyBack() : log->historyForward();
            ASSERT_NE(got, nullptr);
            // The place a 21st line would take: nothing may be read from there.
            EXPECT_NE(got, log->historyLine(ConsoleLog::historyLines - 1) + ConsoleLog::lineBytes);
            EXPECT_STREQ(got, step.text);
        }
        EXPECT_EQ(log->browse, step.browseAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleLog, HistoryWalk,
    ::testing::Values(
        HistoryCase{"DownAtStartThenUp", {{'d', "", 20}, {'u', "", 20}, {'u', "", 20}}},
        HistoryCase{"UpAtStart", {{'u', "", 19}, {'d', "", 20}}},
        HistoryCase{"ThreeLines",
                    {{'p', "a", 20}, {'p', "b", 20}, {'p', "c", 20}, {'u', "c", 19}, {'u', "b", 18},
                     {'u', "a", 17}, {'u', "a", 17}, {'d', "b", 18}, {'d', "c", 19}, {'d', "", 20},
                     {'d', "", 20}}},
        HistoryCase{"PushResetsTheWalk", {{'p', "a", 20}, {'p', "b", 20}, {'u', "b", 19}, {'u', "a", 18},
                                          {'p', "c", 20}, {'u', "c", 19}}},
        HistoryCase{"EmptyLineIsNotStored", {{'p', "a", 20}, {'u', "a", 19}, {'p', "", 19}, {'d', "", 20},
                                             {'u', "a", 19}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleLogHistory, UpReachesTheOldestOfTwentyOneLines) {
    auto log = std::make_unique<ConsoleLog>(false);
    for (int i = 1; i <= 21; ++i) log->pushHistory(("line" + std::to_string(i)).c_str());
    EXPECT_STREQ(log->historyLine(0), "line2");
    EXPECT_STREQ(log->historyLine(19), "line21");
    const char* got = nullptr;
    for (int i = 0; i < 25; ++i) got = log->historyBack();
    EXPECT_STREQ(got, "line2");
    EXPECT_EQ(log->browse, 0);
}

// Sets browse directly to values the keys can't produce. 35 is held to 20 before the step, so Up
// lands on 19; -7 is held to 0, where Up finds an empty line and stays.
TEST(ConsoleLogHistory, BrowseOutsideItsRangeStaysInsideTheLines) {
    auto log = std::make_unique<ConsoleLog>(false);
    log->pushHistory("only");
    log->browse = 35;
    EXPECT_STREQ(log->historyBack(), "only");
    EXPECT_EQ(log->browse, 19);
    log->browse = -7;
    EXPECT_STREQ(log->historyBack(), "");  // line 0, empty
    EXPECT_EQ(log->browse, 0);
    log->browse = -7;
    EXPECT_STREQ(log->historyForward(), "");
    EXPECT_GE(log->browse, 0);
    log->browse = 35;
    EXPECT_STREQ(log->historyForward(), "");
    EXPECT_EQ(log->browse, 20);
}

// Input of 2000 bytes keeps its first 1023, which leaves a byte for the terminating zero.
TEST(ConsoleLogHistory, LongInputIsCutTo1023Bytes) {
    auto log = std::make_unique<ConsoleLog>(false);
    const std::string input(2000, 'x');
    log->pushHistory(input.c_str());
    EXPECT_EQ(std::string(log->historyLine(19)), input.substr(0, 1023));
}

TEST(ConsoleLogHistory, DumpWritesAllTwentyLinesOldestFirst) {
    ConsoleLog log(false);
    log.pushHistory("first");
    log.pushHistory("second");
    std::string expected;
    for (int i = 0; i < 18; ++i) expected += std::to_string(i) + ": \n";
    expected += "18: first\n19: second\n";
    ::testing::internal::CaptureStdout();
    log.dumpHistory();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(log.output().empty());
}

// The percent sign arrives through an argument and has to survive, so the finished text must not
// be used as a format again.
TEST_F(ConsoleLogTest, OutputCollectsLinesUntilCleared) {
    ConsoleLog log(false);
    log.logPrintf("%d/%d", 32, 16);
    log.logPrintf("%s", "100% sure");
    EXPECT_EQ(log.output(), "32/16\n100% sure\n");
    log.clearOutput();
    EXPECT_EQ(log.output(), "");
}

TEST_F(ConsoleLogTest, ElevenLinesLeaveTheNewestTenInTheTextBox) {
    ConsoleLog log(true);
    for (int i = 1; i <= 11; ++i) log.logPrintf("line %d", i);
    EXPECT_EQ(box->text(), numbered("line ", 2, 11));
    EXPECT_STREQ(consoleScreen[0], "line 11");
    EXPECT_STREQ(consoleScreen[10], "line 1");
    EXPECT_STREQ(consoleScreen[11], "");
}

TEST_F(ConsoleLogTest, SessionLogLeavesScreenAndTextBoxAlone) {
    ConsoleLog window(true);
    window.logPrintf("window");
    ConsoleLog session(false);
    session.logPrintf("session");
    EXPECT_STREQ(consoleScreen[0], "window");
    // The box gets as many lines as the height, so a single message has nine empty ones above it.
    EXPECT_EQ(box->text(), std::string(9, '\n') + "window\n");
    EXPECT_EQ(session.output(), "session\n");
}

// The cut comes before the line feed is added, so the reply is 1022 bytes plus its line end. A
// height of 1 keeps padding lines out of the box text.
TEST_F(ConsoleLogTest, LongMessageIsCutTo1022Bytes) {
    ConsoleLog log(true);
    log.height = 1;
    const std::string message(1500, 'm');
    log.logPrintf("%s", message.c_str());
    const std::string cut = message.substr(0, 1022);
    EXPECT_EQ(log.output(), cut + "\n");
    EXPECT_EQ(std::string(consoleScreen[0]), cut);
    EXPECT_EQ(box->text(), cut + "\n");
}

// C3 A4 and C2 B0 each become one byte, E4 and B0; the three-byte sequence has no Latin-1 code and
// becomes a question mark. The literals are split because a hex escape would otherwise swallow the
// f or C that follows.
TEST_F(ConsoleLogTest, TextBoxShowsLatin1WhileReplyAndScreenKeepUtf8) {
    ConsoleLog log(true);
    log.height = 1;
    log.logPrintf("%s", "Chunk schl\xC3\xA4" "ft, 4.0 \xC2\xB0" "C \xE2\x82\xAC");
    EXPECT_EQ(log.output(), "Chunk schl\xC3\xA4" "ft, 4.0 \xC2\xB0" "C \xE2\x82\xAC\n");
    EXPECT_STREQ(consoleScreen[0], "Chunk schl\xC3\xA4" "ft, 4.0 \xC2\xB0" "C \xE2\x82\xAC");
    EXPECT_EQ(box->text(), "Chunk schl\xE4" "ft, 4.0 \xB0" "C ?\n");
}

// Both printing and an explicit redraw have to cope with a null box pointer.
TEST_F(ConsoleLogTest, WithoutATextBoxTheScreenStillScrolls) {
    consoleTextBox = nullptr;
    ConsoleLog log(true);
    log.logPrintf("a");
    log.logPrintf("b");
    log.redraw();
    EXPECT_STREQ(consoleScreen[0], "b");
    EXPECT_STREQ(consoleScreen[1], "a");
}

TEST_F(ConsoleLogTest, ScreenMovesOnlyTheVisibleLines) {
    ConsoleLog log(true);
    std::strcpy(consoleScreen[5], "old five");
    std::strcpy(consoleScreen[40], "beyond");
    log.height = 3;
    log.logPrintf("new");
    // Lines 0..2 moved to 1..3; line 5 and the lines beyond stay where they were.
    EXPECT_STREQ(consoleScreen[0], "new");
    EXPECT_STREQ(consoleScreen[5], "old five");
    EXPECT_STREQ(consoleScreen[40], "beyond");
    EXPECT_EQ(box->text(), "\n\nnew\n");
}

TEST_F(ConsoleLogTest, FullHeightKeepsTheHundredthLine) {
    ConsoleLog log(true);
    log.height = 100;
    for (int i = 1; i <= 120; ++i) log.logPrintf("%d", i);
    EXPECT_STREQ(consoleScreen[0], "120");
    EXPECT_STREQ(consoleScreen[99], "21");
    EXPECT_EQ(box->text(), numbered("", 21, 120));
}

TEST_F(ConsoleLogTest, RaisedHeightShowsUnwrittenLinesEmptyAtTheTop) {
    engineConsole = new ConsoleLog(true);
    CmdParser parser(true);
    for (int i = 1; i <= 11; ++i) parser.log->logPrintf("l%d", i);
    EXPECT_EQ(ExecuteCommand(&parser, "set console 20"), 1);
    EXPECT_EQ(parser.log->height, 20);
    EXPECT_EQ(engineConsole->height, 20);
    // Screen lines 11..18 were never written; line 19 scrolled off with the reply.
    EXPECT_EQ(box->text(), std::string(8, '\n') + numbered("l", 1, 11) + "Setting console-height to 20 lines\n");
    delete engineConsole;
    engineConsole = nullptr;
}

// A session log prints the shared screen, not its own lines: with height 2 that is one empty line,
// the window's message and a closing empty line.
TEST_F(ConsoleLogTest, RedrawOfASessionLogGoesToStandardOutput) {
    ConsoleLog window(true);
    window.logPrintf("shown");
    ConsoleLog session(false);
    session.height = 2;
    ::testing::internal::CaptureStdout();
    session.redraw();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nshown\n\n");
}

// The screen is shared, so clearing a session may wipe only that session's history. Clearing keeps
// the height and the collected reply in a window log too.
TEST_F(ConsoleLogTest, ClearEmptiesHistoryAndOnlyAWindowLogClearsTheScreen) {
    ConsoleLog window(true);
    window.logPrintf("kept");
    ConsoleLog session(false);
    session.pushHistory("typed");
    session.clear();
    EXPECT_STREQ(consoleScreen[0], "kept");
    EXPECT_STREQ(session.historyLine(19), "");
    window.pushHistory("typed");
    window.height = 4;
    window.clear();
    EXPECT_STREQ(consoleScreen[0], "");
    EXPECT_STREQ(window.historyLine(19), "");
    EXPECT_EQ(window.height, 4);
    EXPECT_EQ(window.output(), "kept\n");
}

TEST(ToggleFlag, InvertsAndReportsTheNewState) {
    ConsoleLog log(false);
    bool flag = false;
    toggleFlag(&log, &flag, "Map-Mask");
    EXPECT_TRUE(flag);
    toggleFlag(&log, &flag, "Map-Mask");
    EXPECT_FALSE(flag);
    // Without a name the flag still flips, but nothing is logged, so the output holds just the two
    // earlier lines.
    toggleFlag(&log, &flag, nullptr);
    EXPECT_TRUE(flag);
    EXPECT_EQ(log.output(), "Map-Mask switched on\nMap-Mask switched off\n");
}

}  // namespace
