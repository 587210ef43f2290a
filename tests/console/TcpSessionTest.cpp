// TCP sessions against a live console: replies, farewells, the running flag,
// the order of service, refused input, and the way out at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <lua.hpp>

#include "TcpTestKit.h"
#include "console/CommandQueue.h"
#include "console/TcpConsole.h"
#include "kestle/Log.h"

namespace {

using boost::asio::ip::address_v4;

const std::string bye = "Disconnecting from fennrow. Bye!\n";

TEST(TcpSession, RepliesToEveryLineAsItArrives) {
    struct Case {
        const char* name;
        std::string sent;
        std::string transcript;  // everything received up to the program's close
    };
    const Case cases[] = {
        {"one command", "test\nquit\n", "32/16\n" + bye},
        {"carriage returns go wherever they are", "te\rst\r\nq\ruit\r\n", "32/16\n" + bye},
        {"a NUL ends a line", std::string("test\0quit\0", 10), "32/16\n" + bye},
        {"empty lines and lone carriage returns", "\n\r\n\r\r\n\ntest\nquit\n", "32/16\n" + bye},
        {"commands without output send nothing", "dummy\nplaceholder x\nd\ntest\nquit\n", "32/16\n" + bye},
        {"two lines in one packet", "test\nhelp\nquit\n", "32/16\n\nhelp (key|cmd)\n" + bye},
        {"nothing after quit runs", "quit\ntest\n", bye},
        {"disconnect closes as quit does", "dis\ntest\n", bye},
        {"a line that is no command and no Lua", "nosuch(\nquit\n", "Unknown command: nosuch(\n" + bye},
        {"Lua without output", "x = 1\nquit\n", bye},
    };
    ConsoleRig rig;
    ASSERT_TRUE(rig.listening());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient client(rig.host, rig.port);
        ASSERT_TRUE(client.connected());
        client.send(c.sent);
        EXPECT_EQ(client.readAll(), c.transcript);
    }
    EXPECT_EQ(rig.running.load(), 1);
}

TEST(TcpSession, KeepsTheLinesInItsOwnHistory) {
    ConsoleRig rig;
    TcpClient other(rig.host, rig.port);
    other.send("test\n");
    ASSERT_EQ(other.read(6), "32/16\n");

    TcpClient client(rig.host, rig.port);
    testing::internal::CaptureStdout();
    client.send("du\rmmy\n\n\r\nhistory\nquit\n");
    const std::string transcript = client.readAll();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(transcript, bye) << "history prints to standard output, not into the reply";
    std::string expected;
    for (int i = 0; i < 18; ++i) expected += std::to_string(i) + ": \n";
    expected += "18: dummy\n19: history\n";
    EXPECT_EQ(printed, expected);
}

TEST(TcpSession, ShutdownClearsTheRunningFlag) {
    ConsoleRig rig;
    TcpClient watcher(rig.host, rig.port);
    watcher.send("test\n");
    ASSERT_EQ(watcher.read(6), "32/16\n");

    TcpClient client(rig.host, rig.port);
    client.send("shutdown\ntest\n");
    EXPECT_EQ(client.readAll(), "Fennrow shutdown. Bye!\n");
    EXPECT_EQ(rig.running.load(), 0);

    // The engine's wake-up is accepted, runs nothing, and the idle watcher is let go.
    rig.wake();
    EXPECT_TRUE(rig.networkEnds());
    EXPECT_EQ(rig.networkResult, 0);
    EXPECT_EQ(watcher.readAll(), "");
}

// A line that holds the main thread until the test opens the gate, and one
// that fails unless the watched client has its reply waiting.
std::mutex gateMutex;
std::condition_variable gateChanged;
bool gateEntered = false;
bool gateOpen = false;
std::atomic<int> watchedFd{-1};

int luaGate(lua_State*) {
    std::unique_lock<std::mutex> lock(gateMutex);
    gateEntered = true;
    gateChanged.notify_all();
    gateChanged.wait(lock, [] { return gateOpen; });
    return 0;
}

int luaWatchedHasReply(lua_State* L) {
    char c;
    if (::recv(watchedFd.load(), &c, 1, MSG_PEEK | MSG_DONTWAIT) != 1) return luaL_error(L, "no reply yet");
    return 0;
}

void registerGate(lua_State* L) {
    lua_register(L, "gate", luaGate);
    lua_register(L, "watchedHasReply", luaWatchedHasReply);
}

TEST(TcpSession, ServesOneRequestAtATime) {
    ConsoleRig rig(true, address_v4::loopback(), registerGate);
    TcpClient first(rig.host, rig.port);
    TcpClient second(rig.host, rig.port);

    first.send("gate() error()\n");
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [] { return gateEntered; });
    }
    // The second line may be read only once the first one's reply has gone out.
    watchedFd.store(first.fd);
    second.send("watchedHasReply()\nquit\n");
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateOpen = true;
    }
    gateChanged.notify_all();
    EXPECT_EQ(second.readAll(), bye);
    first.send("quit\n");
    EXPECT_EQ(first.readAll(), "Unknown command: gate() error()\n" + bye);

    // Lines of two clients in flight at once: each gets its own replies, in order.
    TcpClient a(rig.host, rig.port);
    TcpClient b(rig.host, rig.port);
    a.send("test\nhelp\ntest\nquit\n");
    b.send("help\ntest\nhelp\nquit\n");
    EXPECT_EQ(a.readAll(), "32/16\n\nhelp (key|cmd)\n32/16\n" + bye);
    EXPECT_EQ(b.readAll(), "\nhelp (key|cmd)\n32/16\n\nhelp (key|cmd)\n" + bye);
}

TEST(TcpSession, AnHttpRequestRunsNothing) {
    const std::string requests[] = {
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nmark = 1\n",
        "POST /console HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nmark = 1\n",
        "OPTIONS * HTTP/1.1\nmark = 1\n",
        "\r\nPUT /x HTTP/1.0\nmark = 1\n",
    };
    ConsoleRig rig;
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        TcpClient browser(rig.host, rig.port);
        browser.send(request);
        EXPECT_EQ(browser.readAll(), "");
        TcpClient check(rig.host, rig.port);
        check.send("assert(mark == nil)\nquit\n");
        EXPECT_EQ(check.readAll(), bye);
    }
    // Only the first line counts, and the check does see a line that ran.
    TcpClient late(rig.host, rig.port);
    late.send("test\nGET / HTTP/1.1\nmark = 1\nquit\n");
    EXPECT_EQ(late.readAll(), "32/16\nUnknown command: GET / HTTP/1.1\n" + bye);
    TcpClient check(rig.host, rig.port);
    check.send("assert(mark == nil)\nquit\n");
    EXPECT_EQ(check.readAll(), "Unknown command: assert(mark == nil)\n" + bye);
}

TEST(TcpSession, AnOverlongLineClosesOnlyItsConnection) {
    ConsoleRig rig;
    TcpClient bystander(rig.host, rig.port);
    bystander.send("test\n");
    ASSERT_EQ(bystander.read(6), "32/16\n");

    testing::internal::CaptureStdout();
    // The longest line that fits, its line end included: a Lua comment.
    TcpClient longest(rig.host, rig.port);
    longest.send("--" + std::string(maxConsoleLine - 3, 'x') + "\ntest\nquit\n");
    EXPECT_EQ(longest.readAll(), "32/16\n" + bye);

    TcpClient overlong(rig.host, rig.port);
    overlong.send(std::string(maxConsoleLine, 'x') + "\ntest\n");
    EXPECT_EQ(overlong.readAll(), "");

    bystander.send("test\nquit\n");
    EXPECT_EQ(bystander.readAll(), "32/16\n" + bye);
    rig.wake();
    EXPECT_TRUE(rig.networkEnds());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: console line longer than 65536 bytes; connection closed\n");
}

TEST(TcpSession, ReportsReadErrorsButNotAPeerThatLeaves) {
    enum class Leave { Close, PartialLineThenClose, Reset };
    struct Case {
        const char* name;
        Leave leave;
        const char* printed;
    };
    const Case cases[] = {
        {"closes", Leave::Close, ""},
        {"closes in the middle of a line", Leave::PartialLineThenClose, ""},
        {"resets", Leave::Reset, "error: system:104\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        TcpClient client(rig.host, rig.port);
        client.send("test\n");
        ASSERT_EQ(client.read(6), "32/16\n");
        testing::internal::CaptureStdout();
        if (c.leave == Leave::PartialLineThenClose) client.send("tes");
        if (c.leave == Leave::Reset) {
            client.resetClose();
        } else {
            client.close();
        }
        // The leaving client's end is handled before a later connection is read.
        TcpClient after(rig.host, rig.port);
        after.send("test\nquit\n");
        EXPECT_EQ(after.readAll(), "32/16\n" + bye);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST(TcpServer, APortInUseLeavesNoConsole) {
    ConsoleRig first;
    ASSERT_TRUE(first.listening());

    std::atomic<int> running{1};
    std::FILE* logFile = std::tmpfile();
    kestle::setLogStream(logFile);
    boost::asio::io_context io;
    server second(io, first.port, &running, address_v4::loopback());
    NetworkConsole third;
    const int thirdResult = third.run(&running, first.port, address_v4::loopback());
    kestle::setLogStream(stdout);

    EXPECT_FALSE(second.listening);
    EXPECT_EQ(thirdResult, 1);
    EXPECT_EQ(third.wakeEndpoint().port(), 0);
    std::rewind(logFile);
    std::vector<std::string> lines;
    char line[1024];
    while (std::fgets(line, sizeof line, logFile)) lines.emplace_back(line);
    std::fclose(logFile);
    ASSERT_EQ(lines.size(), 2u) << "one line per refused bind";
    EXPECT_NE(lines[0].find("cannot bind 127.0.0.1:" + std::to_string(first.port)), std::string::npos) << lines[0];

    // The first console is untouched.
    TcpClient client(first.host, first.port);
    client.send("test\nquit\n");
    EXPECT_EQ(client.readAll(), "32/16\n" + bye);
}

TEST(TcpServer, ListensOnTheChosenAddressOnly) {
    ConsoleRig rig(true, boost::asio::ip::make_address_v4("127.0.0.2"));
    ASSERT_TRUE(rig.listening());
    EXPECT_EQ(rig.host, "127.0.0.2");
    TcpClient there(rig.host, rig.port);
    there.send("test\nquit\n");
    EXPECT_EQ(there.readAll(), "32/16\n" + bye);
    TcpClient loopback("127.0.0.1", rig.port);
    EXPECT_FALSE(loopback.connected());
}

TEST(TcpServer, AllAddressesAreWokenOverTheLoopback) {
    ConsoleRig rig(true, address_v4::any());
    ASSERT_TRUE(rig.listening());
    EXPECT_EQ(rig.host, "127.0.0.1");
    TcpClient client(rig.host, rig.port);
    client.send("test\nquit\n");
    EXPECT_EQ(client.readAll(), "32/16\n" + bye);
    rig.wake();
    EXPECT_TRUE(rig.networkEnds());
}

TEST(TcpServer, IdleClientsDoNotHoldTheNetworkThread) {
    enum class End { Stop, WakeUpOnly, StopBeforeAnything };
    for (End end : {End::Stop, End::WakeUpOnly, End::StopBeforeAnything}) {
        SCOPED_TRACE(static_cast<int>(end));
        ConsoleRig rig;
        TcpClient idle(rig.host, rig.port);
        TcpClient halfLine(rig.host, rig.port);
        TcpClient silent(rig.host, rig.port);
        if (end != End::StopBeforeAnything) {
            idle.send("test\n");
            ASSERT_EQ(idle.read(6), "32/16\n");
            halfLine.send("test\ntes");
            ASSERT_EQ(halfLine.read(6), "32/16\n");
        }
        if (end == End::WakeUpOnly) {
            rig.wake();
        } else {
            rig.running.store(0);
            rig.console.stop();
        }
        EXPECT_TRUE(rig.networkEnds());
        EXPECT_EQ(rig.networkResult, 0);
        EXPECT_EQ(idle.readAll(), "");
        EXPECT_EQ(halfLine.readAll(), "");
        EXPECT_EQ(silent.readAll(), "");
    }
}

// A file for `start` whose lines give some 12 MB of reply.
class LongReplyFile {
public:
    LongReplyFile() {
        const int fd = ::mkstemp(path);
        if (fd < 0) return;
        std::string lines;
        for (int i = 0; i < 20000; ++i) lines += "help key\n";
        made = ::write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
        ::close(fd);
    }
    ~LongReplyFile() { ::unlink(path); }
    LongReplyFile(const LongReplyFile&) = delete;
    LongReplyFile& operator=(const LongReplyFile&) = delete;

    char path[32] = "/tmp/fnr-tcp-startXXXXXX";
    bool made = false;
};

// A client with a small receive buffer asks for the long reply and never
// reads it; returns once the reply has begun to arrive (the network thread
// is in its write).
bool startGreedyReply(TcpClient& greedy, const LongReplyFile& file) {
    int small = 4096;
    ::setsockopt(greedy.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    greedy.send(std::string("start ") + file.path + "\n");
    pollfd arrived{greedy.fd, POLLIN, 0};
    return ::poll(&arrived, 1, 20000) == 1;
}

// A client that asks for a long reply and never reads it must not keep the
// network thread in its write once the program ends.
TEST(TcpServer, StopEndsAWriteToAClientThatDoesNotRead) {
    LongReplyFile file;
    ASSERT_TRUE(file.made);
    ConsoleRig rig;
    TcpClient reader(rig.host, rig.port);
    TcpClient greedy(rig.host, rig.port);
    ASSERT_TRUE(startGreedyReply(greedy, file));
    reader.send("test\n");

    rig.running.store(0);
    rig.console.stop();
    EXPECT_TRUE(rig.networkEnds());
    EXPECT_EQ(reader.readAll(), "") << "its line waited behind the long reply and never ran";
}

// Nor may it hold the console for everyone else while the program runs: its
// session ends once its reply has waited five seconds.
TEST(TcpServer, AClientThatTakesNoReplyIsClosedAndTheOthersAreServed) {
    LongReplyFile file;
    ASSERT_TRUE(file.made);
    ConsoleRig rig;
    TcpClient other(rig.host, rig.port);
    TcpClient greedy(rig.host, rig.port);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(startGreedyReply(greedy, file));
    other.send("test\n");
    EXPECT_EQ(other.read(6, std::chrono::seconds(6)), "32/16\n");
    other.send("quit\n");
    EXPECT_EQ(other.readAll(), bye);
    EXPECT_EQ(greedy.readAll().find("<no end>"), std::string::npos) << "the greedy connection stays open";
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error: console client did not take its reply within 5 s; connection closed\n");
    EXPECT_EQ(rig.running.load(), 1);
}

// The lines a client sent before it left are for nobody: they must not hold
// up the next client. A reset shows at once; an orderly close shows once a
// reply to it has bounced.
TEST(TcpSession, LinesOfAClientThatLeftDoNotRun) {
    struct Case {
        const char* name;
        bool reset;
        const char* printed;
    };
    const Case cases[] = {
        {"resets after sending", true, "error: system:104\n"},
        {"closes after sending", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig(false);
        std::string lines = "test\n";
        for (int i = 1; i < 50; ++i) lines += "left = (left or 0) + 1\n";
        testing::internal::CaptureStdout();
        // A first client holds the network thread until the leaving one has
        // gone, so its lines are read only after it left, however busy the machine.
        TcpClient holder(rig.host, rig.port);
        holder.send("test\n");
        while (queuedCommandCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        {
            TcpClient leaving(rig.host, rig.port);
            leaving.send(lines);
            if (c.reset) {
                leaving.resetClose();
            } else {
                leaving.close();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::atomic<bool> stop{false};
        std::thread mainLoop([&stop] {
            while (!stop.load()) {
                drainCommandQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        struct Join {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~Join() {
                stop.store(true);
                thread.join();
            }
        } join{stop, mainLoop};
        EXPECT_EQ(holder.read(6), "32/16\n");
        holder.send("quit\n");
        EXPECT_EQ(holder.readAll(), bye);
        TcpClient after(rig.host, rig.port);
        after.send("assert(left == nil)\ntest\nquit\n");
        EXPECT_EQ(after.readAll(), "32/16\n" + bye);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

// Out of descriptors, accept fails until some are free again: the console
// waits between tries, says so once per run of failures, and serves the
// waiting client afterwards.
TEST(TcpServer, AFailedAcceptWaitsAndIsReportedOnce) {
    ConsoleRig rig;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct Restore {
        rlimit limit;
        ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{old};

    testing::internal::CaptureStdout();
    const std::pair<int, int> bursts[] = {{1500, 1}, {300, 2}};  // milliseconds of failure, lines printed by then
    std::string printed;
    for (const auto& [failMs, lineCount] : bursts) {
        SCOPED_TRACE(failMs);
        // The client's socket is made first; its connection waits in the backlog.
        TcpClient served;
        ASSERT_GE(served.fd, 0);
        rlimit few = old;
        few.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        std::vector<int> filler;
        for (int fd; (fd = ::dup(served.fd)) >= 0;) filler.push_back(fd);
        ASSERT_TRUE(served.connect(rig.host, rig.port));
        std::this_thread::sleep_for(std::chrono::milliseconds(failMs));
        for (int fd : filler) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &old);

        served.send("test\nquit\n");
        EXPECT_EQ(served.readAll(), "32/16\n" + bye);
        if (lineCount == 2) printed = testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(printed, "error: Too many open files\nerror: Too many open files\n");
}

// Replies are sent at once, not held back for a fuller segment.
TEST(TcpSession, RepliesGoOutWithoutDelay) {
    ConsoleRig rig;
    TcpClient client(rig.host, rig.port);
    client.send("test\n");
    ASSERT_EQ(client.read(6), "32/16\n");
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ASSERT_EQ(::getsockname(client.fd, reinterpret_cast<sockaddr*>(&mine), &length), 0);
    // The session's own socket is in this process: the one whose peer is the client.
    int found = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        length = sizeof peer;
        if (fd == client.fd || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        if (peer.sin_port != mine.sin_port || peer.sin_addr.s_addr != mine.sin_addr.s_addr) continue;
        int noDelay = 0;
        length = sizeof noDelay;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        EXPECT_NE(noDelay, 0);
        ++found;
    }
    EXPECT_EQ(found, 1);
}

TEST(TcpServer, StopBeforeRunReturnsAtOnce) {
    NetworkConsole console;
    console.stop();
    std::atomic<int> running{1};
    EXPECT_EQ(console.run(&running, 0, address_v4::loopback()), 0);
    EXPECT_EQ(console.wakeEndpoint().port(), 0);
}

// Under the leak checker: every session frees its parser and log.
TEST(TcpServer, ManyShortConnectionsLeaveNothingBehind) {
    ConsoleRig rig;
    for (int i = 0; i < 400; ++i) {
        TcpClient client(rig.host, rig.port);
        ASSERT_TRUE(client.connected());
        switch (i % 5) {
        case 0:
            break;
        case 1:
            client.send("test\n");
            ASSERT_EQ(client.read(6), "32/16\n");
            break;
        case 2:
            client.send("quit\n");
            ASSERT_EQ(client.readAll(), bye);
            break;
        case 3:
            client.send("te");
            break;
        case 4:
            client.send("GET / HTTP/1.1\r\n\r\n");
            ASSERT_EQ(client.readAll(), "");
            break;
        }
    }
    TcpClient last(rig.host, rig.port);
    last.send("test\nquit\n");
    EXPECT_EQ(last.readAll(), "32/16\n" + bye);
    rig.wake();
    EXPECT_TRUE(rig.networkEnds());
}

}  // namespace
