/*
 * Checks the services around the engine's start: text to path conversion, program location, close
 * signals, locale, log lines, the choice of display and the life of the plug-in. The signal cases
 * run in forked children, because their second signal ends the process. The plug-in tests share
 * process-wide state, namely the working directory, the held plug-in and the overlay canvas. Their
 * fixture therefore gives each test a fresh folder and releases the plug-in before leaving it. In
 * these tests startPlugin does the loading and prints what it finds, and currentPlugin then tells
 * whether a plug-in is held.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "FennrowEngine.h"
#include "FennrowEngineStart.h"
#include "PluginInterface.h"
#include "platform/LogSink.h"
#include "platform/Platform.h"
#include "platform/Plugin.h"
#include "platform/Signals.h"
#include "view/Canvas.h"

namespace fs = std::filesystem;

namespace {

TEST(Platform, Utf8ToPath) {
    struct Case {
        std::string text;
        bool valid;
    };
    // A hex escape takes in every hex digit that follows it, so a new row must not put a digit or
    // a letter from a to f straight after one. In the second row the r ends \xa4.
    const Case cases[] = {
        {"data/game.map", true},
        {"Karten/\xc3\xa4rger.map", true},     // ä
        {"\xe2\x82\xac", true},                // €
        {"\xf0\x9f\x90\x9f.demo", true},       // a fish
        {"", true},
        {"bad\xff", false},
        {"\xc3", false},                       // cut short
        {"\xc0\xaf", false},                   // overlong "/"
        {"\xed\xa0\x80", false},               // surrogate
        {"\xf4\x90\x80\x80", false},           // beyond U+10FFFF
        {"\xe2\x28\xa1", false},
    };
    for (const Case& c : cases) {
        fs::path p;
        std::string error;
        EXPECT_EQ(platform::utf8ToPath(c.text, p, &error), c.valid) << c.text;
        if (c.valid) {
            // The bytes must come back unchanged, without any normalising of the characters.
            EXPECT_EQ(p.string(), c.text);
        } else {
            // Each kind of bad sequence gives the same message, whether cut short, overlong or out
            // of range.
            EXPECT_EQ(error, "Cannot convert character sequence");
        }
    }
}

TEST(Platform, ProgramLocationIsTheTestsFolder) {
    const fs::path exe = platform::executablePath();
    // Fatal, since the checks below mean nothing for an empty path.
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_EQ(platform::programLocation(), exe.parent_path());
}

TEST(Platform, MakeAbsoluteAgainstTheCurrentFolder) {
    std::string out;
    // The file is not created first: a relative name is joined to the current folder whether or
    // not it exists.
    ASSERT_TRUE(platform::makeAbsolute("a/b.demo", out));
    EXPECT_EQ(out, (fs::current_path() / "a/b.demo").string());
    ASSERT_TRUE(platform::makeAbsolute("/x/y", out));
    EXPECT_EQ(out, "/x/y");
    // A byte that is not valid UTF-8 makes the call report failure.
    EXPECT_FALSE(platform::makeAbsolute("\xff", out));
}

// The first SIGINT or SIGTERM is a close request; the second ends the process
// at once with the shell's status for it. Each case in a child of its own.
TEST(Platform, CloseSignals) {
    struct Case {
        int first, second, status;
    };
    // The status is 128 plus the number of the second signal: SIGINT is 2 and gives 130, SIGTERM
    // is 15 and gives 143. The mixed pairs show that the first signal does not count.
    const Case cases[] = {{SIGINT, SIGINT, 130}, {SIGTERM, SIGTERM, 143}, {SIGTERM, SIGINT, 130},
                          {SIGINT, SIGTERM, 143}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(platform::closeSignalName(c.first)) + ", " + platform::closeSignalName(c.second));
        // Handlers and the noted signal stay in the child, so each case starts with none noted and
        // the test process keeps its own handling.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::installCloseSignals();
            // The codes 1 to 3 tell the parent which step failed. _exit skips the exit handlers
            // and stdio flushing, so the child does not write out the parent's buffered test
            // output again.
            if (platform::closeSignal() != 0) ::_exit(1);
            ::raise(c.first);
            // raise returns only after the handler has run, so the noted signal can be read
            // without waiting.
            if (platform::closeSignal() != c.first) ::_exit(2);
            ::raise(c.second);
            ::_exit(3);  // still here: the second signal did not end it
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The child must exit with a status of its own; a death by the signal itself would fail
        // here.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
}

// German number format would print 1,50. LANG is set to de while printf must keep the point.
TEST(Platform, LocaleKeepsDecimalPoints) {
    platform::setUpLocale();
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", 1.5);
    EXPECT_STREQ(text, "1.50");
    EXPECT_STREQ(std::getenv("LANG"), "de");
}

TEST(LogSink, LineFormat) {
    const char* names[] = {"", "VERBOSE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL", ""};
    // Priorities 1 to 6 have names; 0 and 7 lie just outside and give an empty string, not a null
    // pointer.
    for (int p = 0; p <= 7; ++p) EXPECT_STREQ(logPriorityName(p), names[p]) << p;

    const std::time_t t = 1700000000;
    std::tm local{};
    // The expected stamp is built in local time as well, so the test holds in any time zone.
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    // The second argument is in microseconds, cut down to milliseconds and padded to three digits:
    // 7999 gives .007, and 999999 below gives .999 without rounding up.
    EXPECT_EQ(formatLogOutput(t, 7999, 3, "FENNROW 0.0.0, build 1"),
              std::string(stamp) + ".007 INFO: FENNROW 0.0.0, build 1\n");
    EXPECT_EQ(formatLogOutput(t, 999999, 9, "x"), std::string(stamp) + ".999 : x\n");
    // The message is data, never a format.
    EXPECT_EQ(formatLogOutput(t, 0, 5, "%s %n"), std::string(stamp) + ".000 ERROR: %s %n\n");
}

TEST(StartUp, DisplayUnderThePointer) {
    const std::vector<DisplayBounds> two = {{true, 0, 0, 1920, 1080}, {true, 1920, 0, 1280, 1024}};
    struct Case {
        int x, y, display;
    };
    // Left and top edges count as inside, right and bottom edges as outside. The second display
    // thus covers x from 1920 to 3199 and y from 0 to 1023. A point on no display gives 0.
    const Case cases[] = {
        {100, 100, 0}, {1920, 10, 1},  // the left edge belongs to the display
        {1919, 1079, 0}, {3199, 1023, 1}, {3200, 10, 0},  // right edge: outside every display
        {2000, 1024, 0},  // bottom edge of the second
        {-1, -1, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(displayUnderPoint(two, c.x, c.y), c.display) << c.x << "," << c.y;
    // A display whose bounds can't be read is passed over.
    const std::vector<DisplayBounds> unreadable = {{false, 0, 0, 100, 100}, {true, 0, 0, 100, 100}};
    // The result is the index in the list as passed, so an unreadable entry still takes up a
    // number.
    EXPECT_EQ(displayUnderPoint(unreadable, 5, 5), 1);
    // An empty list gives 0 too, so 0 alone does not prove that a display was hit.
    EXPECT_EQ(displayUnderPoint({}, 5, 5), 0);
}

// Runs the test in a fresh folder with a plugins/ subfolder; back at the end.
class PluginFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before anything can fail, because TearDown runs even after a fatal failure in
        // SetUp and goes back to this folder.
        before = fs::current_path();
        // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
        char pattern[] = "/tmp/fnr-plugin-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        fs::create_directories(folder / "plugins");
        fs::current_path(folder);
    }
    void TearDown() override {
        // Runs after each test, also where nothing was loaded or the test has already released the
        // plug-in. One left held would show up in the next test's currentPlugin.
        releasePlugin();
        // Leave the folder before deleting it, or the process would stand in a directory that no
        // longer exists.
        fs::current_path(before);
        fs::remove_all(folder);
    }
    fs::path before;
    fs::path folder;
};

TEST_F(PluginFolder, MissingFileDoesNothing) {
    EXPECT_FALSE(pluginFileExists());
    testing::internal::CaptureStdout();
    startPlugin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(currentPlugin(), nullptr);
}

TEST_F(PluginFolder, BrokenFileIsReportedAndSkipped) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // startPlugin opens the file.
    std::ofstream(pluginFilePath) << "not a library";
    ASSERT_TRUE(pluginFileExists());
    testing::internal::CaptureStdout();
    startPlugin();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Found plugin 'plugins/plugin_plain.so'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("error: Plugin 'plugins/plugin_plain.so' not loaded: "), std::string::npos) << out;
    EXPECT_EQ(currentPlugin(), nullptr);
    std::string error;
    // Called directly, loadPlugin hands back the reason as text, which must include the loader's
    // own message.
    EXPECT_FALSE(loadPlugin(&error));
    EXPECT_NE(error.find("boost::dll::shared_library::load() failed"), std::string::npos) << error;
}

TEST_F(PluginFolder, StartUpCallsSlotZeroWithTheCanvasFunctions) {
    fs::copy_file(FNR_TEST_PLUGIN, pluginFilePath);
    ASSERT_NE(overlayCanvas, nullptr);
    overlayCanvas->width = 16;
    overlayCanvas->height = 8;
    canvasClear();
    // Must be filled before startPlugin, since the plug-in already paints through it during that
    // call.
    canvasFunctions = CanvasFunctions{canvasSetPixel, canvasClear};
    testing::internal::CaptureStdout();
    startPlugin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found plugin 'plugins/plugin_plain.so'\n");
    ASSERT_NE(currentPlugin(), nullptr);
    EXPECT_FALSE(hasDefaultAttach(*currentPlugin()));
    // The test plug-in's slot 0 paints pixel (1, 2) through the table it was given.
    EXPECT_EQ(overlayCanvas->pixels()[2 * 16 + 1], 0xABCDEF01u);
    // Its slot 4 clears the canvas through the table it kept.
    currentPlugin()->run();
    // 255 is opaque black, the cleared value. The pixel held 0xABCDEF01 just before, so the change
    // can only come from run.
    EXPECT_EQ(overlayCanvas->pixels()[2 * 16 + 1], 255u);
    releasePlugin();
    EXPECT_EQ(currentPlugin(), nullptr);
}

}  // namespace
