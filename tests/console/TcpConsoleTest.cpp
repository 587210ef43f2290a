// Port, listening address, line ends and request-line recognition of the TCP console.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/streambuf.hpp>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "console/TcpConsole.h"
#include "kestle/Log.h"

namespace {

// Sets or removes an environment variable for one scope.
class EnvValue {
public:
    // A nullopt value removes the variable, while an empty string sets it to nothing; the tests
    // treat these as two separate cases.
    EnvValue(const char* name, std::optional<std::string> value) : name(name) {
        // The old value is copied before anything changes, because setenv and unsetenv may
        // invalidate the pointer that getenv returned.
        if (const char* old = std::getenv(name)) saved = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // A variable that was absent before is removed again, and one that was set but empty comes
    // back empty, since saved then holds "" and not nullopt.
    ~EnvValue() {
        if (saved) {
            ::setenv(name, saved->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    // Just the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the tests pass string literals.
    const char* name;
    std::optional<std::string> saved;
};


TEST(ConsolePort, ReadLikeAtoiWithinRange) {
    struct Case {
        std::optional<std::string> value;
        std::uint16_t port;
    };
    // Digits count up to the first other character, so "8080abc" gives 8080. Out-of-range values
    // must fall back to 25000 and not wrap to 16 bits: 70000 would become 4464, and -25001 would
    // become 40535.
    const Case cases[] = {
        {std::nullopt, 25000},  {"", 25000},       {"0", 25000},       {"70000", 25000},
        {"-1", 25000},          {"abc", 25000},    {"8080abc", 8080},  {"65535", 65535},
        {"65536", 25000},       {"1", 1},          {"  42", 42},       {"+43", 43},
        {"007", 7},             {"99999999999999999999", 25000},       {"-25001", 25000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        // A null pointer stands for an unset variable, just as getenv reports it.
        EXPECT_EQ(consolePortFrom(c.value ? c.value->c_str() : nullptr), c.port);
        // Lives until the end of this pass, so the previous value is back before the next case
        // starts.
        EnvValue env("FNR_PORT", c.value);
        EXPECT_EQ(readConsolePort(), c.port);
    }
}

TEST(ConsoleBindAddress, OnlyAnIpv4AddressLeavesTheLoopback) {
    struct Case {
        std::optional<std::string> value;
        const char* address;
        const char* logged;  // part of the log line, or nullptr for none
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1", nullptr},
        {"", "127.0.0.1", nullptr},
        {"127.0.0.1", "127.0.0.1", nullptr},
        {"0.0.0.0", "0.0.0.0", "anyone who can reach its port can run commands"},
        {"127.0.0.2", "127.0.0.2", "anyone who can reach its port can run commands"},
        {"192.168.1.20", "192.168.1.20", "anyone who can reach its port can run commands"},
        {"garbage", "127.0.0.1", "is no IPv4 address"},
        {"::1", "127.0.0.1", "is no IPv4 address"},
        {"1.2.3", "127.0.0.1", "is no IPv4 address"},
        {"256.1.1.1", "127.0.0.1", "is no IPv4 address"},
        {" 0.0.0.0", "127.0.0.1", "is no IPv4 address"},
        {"0.0.0.0 ", "127.0.0.1", "is no IPv4 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EXPECT_EQ(bindAddressFrom(c.value ? c.value->c_str() : nullptr).to_string(), c.address);
        EnvValue env("FNR_BIND", c.value);
        // Created after the direct bindAddressFrom call, so the text checked below comes from
        // readBindAddress alone.
        LogCapture log;
        EXPECT_EQ(readBindAddress().to_string(), c.address);
        const std::string lines = log.text();
        if (c.logged == nullptr) {
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
            EXPECT_NE(lines.find("warn: "), std::string::npos) << lines;
            // The first line feed must also be the last character, which rules out a second line.
            EXPECT_EQ(lines.find('\n'), lines.size() - 1) << "one line: " << lines;
        }
    }
}

TEST(ConsoleBindAddress, WakeUpGoesWhereTheConsoleListens) {
    struct Case {
        std::optional<std::string> value;
        const char* host;
    };
    const Case cases[] = {
        {std::nullopt, "127.0.0.1"},
        {"0.0.0.0", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"garbage", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        EnvValue env("FNR_BIND", c.value);
        LogCapture log;
        EXPECT_EQ(consoleWakeHost(), c.host);
        EXPECT_EQ(log.text(), "") << "the wake-up repeats no warning";
    }
}

TEST(ConsoleLines, EndAtTheFirstLineFeedOrNul) {
    struct Case {
        std::string bytes;
        bool found;
        std::size_t length;  // of the line with its end
    };
    // Texts with a NUL in the middle need an explicit size, or the string would stop there.
    // Carriage returns count towards the length: "te\rst\r\n" is 7 bytes.
    const Case cases[] = {
        {"test\n", true, 5},
        {std::string("test\0rest", 9), true, 5},
        {std::string("a\0b\n", 4), true, 2},
        {"a\nb\0", true, 2},
        {"\n", true, 1},
        {"te\rst\r\n", true, 7},
        {"no end\r", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        boost::asio::streambuf buffer;
        buffer.sputn(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        auto data = buffer.data();
        // The returned position is one past the line end, so its distance from the start includes
        // that end: 5 for "test\n".
        auto [at, found] = matchLineEnd(boost::asio::buffers_begin(data), boost::asio::buffers_end(data));
        EXPECT_EQ(found, c.found);
        // Without a line end just the flag is checked; the position is left open.
        if (c.found) {
            EXPECT_EQ(static_cast<std::size_t>(at - boost::asio::buffers_begin(data)), c.length);
        }
    }
}

TEST(ConsoleLines, HttpRequestLinesAreRecognised) {
    struct Case {
        const char* line;
        bool http;
    };
    // The match is strict: method and version are case-sensitive, the target may not be empty, as
    // in "GET  HTTP/1.1", and a leading space rules the line out. Ordinary console commands such
    // as "stat water" must not match.
    const Case cases[] = {
        {"GET / HTTP/1.1", true},
        {"POST /run HTTP/1.0", true},
        {"PUT /x HTTP/2", true},
        {"OPTIONS * HTTP/1.1", true},
        {"HEAD / HTTP/1.1", true},
        {"DELETE /a/b?c=d HTTP/1.1", true},
        {"PATCH / HTTP/1.1", true},
        {"CONNECT example.org:443 HTTP/1.1", true},
        {"TRACE / HTTP/1.1", true},
        {"get / HTTP/1.1", false},
        {"GET  HTTP/1.1", false},
        {"GET / http/1.1", false},
        {"GET /", false},
        {"GET", false},
        {"FETCH / HTTP/1.1", false},
        {"test", false},
        {"stat water", false},
        {" GET / HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(isHttpRequestLine(c.line), c.http);
    }
}

}  // namespace
