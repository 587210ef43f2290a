/*
 * Checks the text that logging produces by sending the log stream to a temporary file and reading
 * it back whole. The fixture does the redirecting around each test that logs, and threads started
 * by a test write to the same stream. Timestamp and base name are plain functions, tested without
 * the fixture.
 */
#include "kestle/Log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Captures the log stream into a temporary file for one test.
class LogCapture : public testing::Test {
protected:
    void SetUp() override {
        file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        kestle::setLogStream(file);
    }
    void TearDown() override {
        // The log leaves the file before it is closed, so a later log call cannot write to a
        // closed stream.
        kestle::setLogStream(stdout);
        std::fclose(file);
    }
    std::string text() {
        // Flushing first brings buffered lines into the file; reading then leaves the position at
        // its end.
        std::fflush(file);
        std::string out;
        std::rewind(file);
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) out.append(buf, n);
        return out;
    }
    std::FILE* file = nullptr;
};

TEST_F(LogCapture, LineShapeWithLevelWords) {
    struct Case {
        int level;
        const char* word;
    };
    // Levels 1, 2 and 4 have a word; the others tried here print none, and the text follows the
    // function name directly.
    const Case cases[] = {{1, "error: "}, {2, "warn: "}, {4, "info: "}, {0, ""}, {3, ""}, {-1, ""}};
    for (const auto& c : cases) {
        kestle::setLogStream(file);
        // Back to the start before the cut: a write at the old position would leave a gap of NUL
        // bytes before the next line.
        std::rewind(file);
        std::fflush(file);
        if (ftruncate(fileno(file), 0) != 0) FAIL();
        KLOG(c.level, "Map '%s' not found, starting with an empty map", "data/x.map");
        const std::string line = text();
        // The whole line must match, so an absolute source path fails. TestBody is the function
        // googletest makes of a test's body.
        const std::regex shape(R"(^\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} tests/kestle/LogTest\.cpp:\d+: TestBody )" +
                               std::string(c.word) + R"(Map 'data/x\.map' not found, starting with an empty map\n$)");
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
}

TEST_F(LogCapture, TextEndingInLineEndGivesAnEmptyLine) {
    KLOG(4, "two\n");
    const std::string t = text();
    ASSERT_GE(t.size(), 2u);
    // One line end comes from the text and one from KLOG.
    EXPECT_EQ(t.substr(t.size() - 5), "two\n\n");
}

TEST_F(LogCapture, MessageAddsNoLineEnd) {
    kestle::logMessage(2, "%d apples", 3);
    kestle::logMessage(-1, "%s", "|");
    // logMessage writes the level word but no timestamp or place, and level -1 adds nothing before
    // the bar.
    EXPECT_EQ(text(), "warn: 3 apples|");
}

TEST_F(LogCapture, LinesOfTwoThreadsNeverInterleave) {
    constexpr int perThread = 500;
    auto writer = [](char tag) {
        const std::string payload(120, tag);
        for (int i = 0; i < perThread; ++i) KLOG(4, "%s", payload.c_str());
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const std::string t = text();
    // The four leading fields are date, time, place and function; the last is matched loosely
    // because the call sits in a lambda. A payload that is mixed or cut short fails.
    const std::regex whole(R"(^[^ ]+ [^ ]+ [^ ]+ \S+ info: (a{120}|b{120})$)");
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = t.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        ASSERT_TRUE(std::regex_match(t.substr(start, end - start), whole)) << t.substr(start, end - start);
    // Lost lines would pass the shape check, so they are counted: 2 * 500 = 1000.
    EXPECT_EQ(lines, 2 * perThread);
}

TEST(LogTimestamp, MillisecondsAlwaysThreeDigits) {
    const std::string stamp = kestle::formatTimestamp(0, 7);
    EXPECT_EQ(stamp.substr(stamp.size() - 4), ".007");
    // Date and hour are checked by shape only, which keeps the result independent of the time
    // zone.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.007)"))) << stamp;
    // Date (10), blank (1), time (8) and point (1) take 20 characters, so the milliseconds start
    // at index 20.
    EXPECT_EQ(kestle::formatTimestamp(0, 999).substr(20), "999");
}

TEST(BaseName, BehindTheLastBackslash) {
    EXPECT_EQ(kestle::baseName("a\\b\\c.map"), "c.map");
    EXPECT_EQ(kestle::baseName("plain"), "plain");
    EXPECT_EQ(kestle::baseName("dir\\"), "");
}

}  // namespace
