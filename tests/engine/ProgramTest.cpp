// The program as a user starts it: a copy of the build's program folder in a
// temporary place, run as a subprocess under SDL's dummy video and audio
// drivers, driven over its TCP console.
#include "CaseName.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string versionLine = "INFO: FENNROW 0.0.0, build 20261112174311\n";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[maybe_unused]] void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A TCP port on the loopback address for one program run. The test processes
// run side by side, and a port taken from the system and closed again could go
// to another test's program, or be the source port of someone's connection,
// before this one's program binds it. So the ports lie below the range the
// system gives to connections, and each is held for the rest of this process by
// an abstract local socket named after it, which no other test process can bind.
std::uint16_t freePort() {
    constexpr std::uint32_t First = 20000, Count = 12000;  // up to 31999
    static std::uint32_t next = static_cast<std::uint32_t>(::getpid()) * 7919u;
    for (std::uint32_t tries = 0; tries < Count; ++tries) {
        const auto port = static_cast<std::uint16_t>(First + next++ % Count);
        if (port == 25000) continue;  // the program's own default
        const int hold = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un u{};
        u.sun_family = AF_UNIX;
        const std::string name = "fennrow-test-port-" + std::to_string(port);
        std::memcpy(u.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (::bind(hold, reinterpret_cast<sockaddr*>(&u), length) != 0) {
            ::close(hold);
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool open = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (open) return port;  // `hold` stays open until the process ends
        ::close(hold);
    }
    throw std::runtime_error("no free loopback port from 20000 to 31999");
}

// A copy of the program's folder: the program, data/, demo/, plugins/.
class Installation {
public:
    explicit Installation(bool withDemo = true, bool keepWorld = false) {
        char pattern[] = "/tmp/fnr-program-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root = pattern;
        bin = root / "a" / "b" / "bin";  // two folders above it hold no screenplay
        fs::create_directories(bin);
        const fs::path build = FNR_BUILD_DIR;
        fs::copy_file(build / "fennrow", bin / "fennrow");
        for (const char* folder : {"data", "demo", "plugins"}) {
            if (!withDemo && std::string(folder) == "demo") continue;
            fs::create_directories(bin / folder);
            if (fs::exists(build / folder)) fs::copy(build / folder, bin / folder, fs::copy_options::recursive);
        }
        // Each test brings its own world, unless it wants the default one: the
        // build's test copy, never the player's data/game.map.
        fs::remove(bin / "data" / "game.map");
        fs::remove_all(bin / "data" / "maps");
        if (keepWorld) fs::copy_file(FNR_TEST_WORLD_FILE, bin / "data" / "game.map");
    }
    ~Installation() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    fs::path root;
    fs::path bin;
};

struct Outcome {
    int status = -1;        // exit status, or -1 when killed
    bool timedOut = false;
    std::string out, err;
};

// One run of the program. Output goes to files, so nothing blocks on a pipe.
class Program {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    // inChild runs in the program's process just before it starts (limits and the like).
    Program(const Installation& inst, const std::vector<std::string>& args, std::uint16_t port = 0,
            const std::vector<std::string>& wrapper = {}, const Environment& env = {},
            void (*inChild)() = nullptr)
        : outPath(inst.root / ("out" + std::to_string(++runs))), errPath(inst.root / ("err" + std::to_string(runs))) {
        std::vector<std::string> argv = wrapper;
        argv.push_back((inst.bin / "fennrow").string());
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string cwd = inst.root.string();
        const std::string portText = std::to_string(port ? port : freePort());
        pid = ::fork();
        if (pid == 0) {
            ::chdir(cwd.c_str());
            ::setenv("SDL_VIDEODRIVER", "dummy", 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("FNR_PORT", portText.c_str(), 1);
            ::unsetenv("FNR_BIND");
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            if (inChild) inChild();
            std::vector<char*> raw;
            for (auto& a : argv) raw.push_back(a.data());
            raw.push_back(nullptr);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid > 0 && !reaped) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void signal(int number) { ::kill(pid, number); }

    Outcome wait(std::chrono::milliseconds limit = 60s) {
        Outcome o;
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) break;
            if (std::chrono::steady_clock::now() > end) {
                o.timedOut = true;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        reaped = true;
        if (!o.timedOut && WIFEXITED(status)) o.status = WEXITSTATUS(status);
        o.out = readFile(outPath);
        o.err = readFile(errPath);
        return o;
    }

private:
    static inline int runs = 0;
    fs::path outPath, errPath;
    pid_t pid = -1;
    bool reaped = false;
};

[[maybe_unused]] Outcome runToEnd(const Installation& inst, const std::vector<std::string>& args) {
    Program p(inst, args);
    return p.wait();
}

// A blocking loopback client.
class Client {
public:
    explicit Client(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return fd >= 0; }
    void send(const std::string& s) { (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }
    // Up to and including the next line end; empty on close or after the limit.
    std::string line(std::chrono::milliseconds limit = 30s) {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char c = 0;
            if (::recv(fd, &c, 1, 0) != 1) return text;
            text += c;
            if (c == '\n') return text;
        }
        return text;
    }
    // True when the peer closed the connection within the limit.
    bool closedWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            char c;
            const ssize_t n = ::recv(fd, &c, 1, 0);
            if (n <= 0) return true;
        }
        return false;
    }

    int fd = -1;
};

// Waits until the program's console accepts connections.
bool waitForConsole(std::uint16_t port, std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        Client c(port);
        if (c.connected()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::string command(std::uint16_t port, const std::string& line) {
    Client c(port);
    if (!c.connected()) return "<no connection>";
    c.send(line + "\n");
    return c.line();
}

// The map file's header, blob length and the water state's magic and version.
struct MapFileFacts {
    bool magic = false;
    int version = -1;
    bool blobMagic = false;
    std::uint32_t blobVersion = 0;
};

[[maybe_unused]] MapFileFacts factsOf(const std::string& bytes) {
    constexpr std::size_t layersEnd = 64 + 4 * 150 * 512 * 2;
    MapFileFacts f;
    if (bytes.size() < 5) return f;
    f.magic = bytes.compare(0, 4, "FNRM") == 0;
    f.version = static_cast<unsigned char>(bytes[4]);
    if (bytes.size() < layersEnd + 8 + 8) return f;
    std::uint64_t length = 0;
    std::memcpy(&length, bytes.data() + layersEnd, 8);
    if (length < 8 || bytes.size() != layersEnd + 8 + length) return f;
    f.blobMagic = bytes.compare(layersEnd + 8, 4, "FNWS") == 0;
    std::memcpy(&f.blobVersion, bytes.data() + layersEnd + 12, 4);
    return f;
}

#ifndef FNR_TSAN_PROGRAM

// --- the command line ---

const char* const usage =
    "Usage: app --log <logfile> --testmode --window --load <map>\n"
    "           [--window-size WIDTHxHEIGHT|fullscreen] [--demo <file> [--demo-speed F]]\n"
    "  --load <map>  start with this map and save it there on exit;\n"
    "                a bare name is data/maps/<map>.map, a name with a\n"
    "                directory or .map is a path (default data/game.map),\n"
    "                a missing map starts as an empty world\n"
    "  --window-size start in a window of this size (1 to 8192) or in\n"
    "                fullscreen (default fullscreen, --window: 1024x768)\n"
    "  --demo <file> play a screenplay (see src/DemoRunner), the map is\n"
    "                not saved on exit; exit status 1 if it fails, 2 if the\n"
    "                file is invalid; --demo-speed divides its durations\n"
    "  --log <file>  stdout, stderr and SDL_Log (with time stamps) into file\n"
    "  --testmode    play demo/rundgang.demo (or --demo) and exit;\n"
    "                exit status 0 = played to the end, 1 = failed,\n"
    "                2 = invalid call or screenplay\n";

struct CallCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // exact
    std::string err;  // exact; "@" stands for the temporary folder
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const CallCase& c, std::ostream* os) { printCaseName(c.name, os); }

std::string expand(std::string text, const Installation& inst) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, inst.root.string());
    return text;
}

class CommandLine : public ::testing::TestWithParam<CallCase> {};

TEST_P(CommandLine, MessageAndStatus) {
    const CallCase& c = GetParam();
    Installation inst;
    writeFile(inst.root / "plainfile", "x");
    const Outcome o = runToEnd(inst, c.args);
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, expand(c.out, inst));
    EXPECT_EQ(o.err, expand(c.err, inst));
}

const std::string sizeError = "--window-size needs WIDTHxHEIGHT (1 to 8192) or fullscreen\n";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        CallCase{"help", {"--help"}, 0, usage, ""},
        // Help is answered first: the log file is not even made.
        CallCase{"help_before_log", {"--log", "never.log", "--help"}, 0, usage, ""},
        CallCase{"size_one_value", {"--window-size", "1024x"}, 2, "", versionLine + sizeError},
        CallCase{"size_three_values", {"--window-size", "1024x768x"}, 2, "", versionLine + sizeError},
        CallCase{"size_double_x", {"--window-size", "1024xx768"}, 2, "", versionLine + sizeError},
        CallCase{"size_no_width", {"--window-size", "x768"}, 2, "", versionLine + sizeError},
        CallCase{"size_zero", {"--window-size", "0x768"}, 2, "", versionLine + sizeError},
        CallCase{"size_too_wide", {"--window-size", "8193x600"}, 2, "", versionLine + sizeError},
        CallCase{"size_empty", {"--window-size", ""}, 2, "", versionLine + sizeError},
        CallCase{"size_blank", {"--window-size", "800 x600"}, 2, "", versionLine + sizeError},
        CallCase{"size_last_word", {"--window", "--window-size"}, 2, "", versionLine + sizeError},
        CallCase{"size_before_option", {"--window-size", "--window"}, 2, "", versionLine + sizeError},
        // The valid value counts, not the bare repeat: the run gets on to the screenplay.
        CallCase{"size_value_wins_over_flag", {"--window-size", "800x600", "--window-size", "--demo", "missing.demo"},
                 2, "", versionLine + "Drehbuch nicht lesbar: @/missing.demo\n"},
        // Followed by a word, help is an option with a value and no request for help.
        CallCase{"help_takes_a_word", {"--help", "me", "--window-size", "0x0"}, 2, "", versionLine + sizeError},
        CallCase{"demo_missing", {"--demo", "missing.demo"}, 2, "",
                 versionLine + "Drehbuch nicht lesbar: @/missing.demo\n"},
        CallCase{"demo_speed_zero", {"--demo", "a/b/bin/demo/rundgang.demo", "--demo-speed", "0"}, 2, "",
                 versionLine + "--demo-speed needs a positive factor\n"},
        CallCase{"demo_speed_no_number", {"--demo", "a/b/bin/demo/rundgang.demo", "--demo-speed", "fast"}, 2, "",
                 versionLine + "--demo-speed needs a positive factor\n"},
        CallCase{"demo_speed_negative", {"--demo", "a/b/bin/demo/rundgang.demo", "--demo-speed", "-2"}, 2, "",
                 versionLine + "--demo-speed needs a positive factor\n"},
        // A name that is no UTF-8 is a wrong call, never the default map or no screenplay.
        CallCase{"load_path_not_utf8", {"--load", "karten/\xff.map"}, 2, "",
                 versionLine + "--load: Cannot convert character sequence\n"},
        CallCase{"load_name_not_utf8", {"--load", "welt\xc3"}, 2, "",
                 versionLine + "--load: Cannot convert character sequence\n"},
        CallCase{"demo_not_utf8", {"--demo", "\xed\xa0\x80.demo"}, 2, "",
                 versionLine + "--demo: Cannot convert character sequence\n"},
        // The parent of the log file is a regular file: nothing can be made there.
        CallCase{"log_unusable", {"--log", "plainfile/fennrow.log"}, 2, "",
                 "INFO: Cannot create log file \"plainfile/fennrow.log\"\n"}),
    [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

TEST(CommandLine, TestModeWithoutItsScreenplay) {
    Installation inst(false);
    const Outcome o = runToEnd(inst, {"--testmode"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, versionLine + "INFO: --testmode: demo/rundgang.demo not found (next to " + inst.bin.string() + ")\n");
}

TEST(CommandLine, AnInvalidScreenplayLine) {
    Installation inst;
    writeFile(inst.root / "bad.demo", "wait 100\nno_such_step 1\n");
    const Outcome o = runToEnd(inst, {"--demo", "bad.demo"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.rfind(versionLine + "Zeile 2: ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.back(), '\n');
    EXPECT_EQ(o.err.find('\n', versionLine.size()), o.err.size() - 1) << "one line: " << o.err;
}

TEST(CommandLine, LogFileStartsWithTheVersionLine) {
    Installation inst;
    writeFile(inst.root / "run.log", "old text that must go\n");
    const Outcome o = runToEnd(inst, {"--log", "run.log", "--window-size", "0x0"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const std::string log = readFile(inst.root / "run.log");
    const std::regex versionFirst(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} INFO: FENNROW 0\\.0\\.0, build 20261112174311\n");
    const std::size_t firstEnd = log.find('\n') + 1;
    EXPECT_TRUE(std::regex_match(log.substr(0, firstEnd), versionFirst)) << log;
    EXPECT_EQ(log.substr(firstEnd), sizeError);
}

// Without a usable video driver the window can't be made: one line, status 2
// (1 in test mode, where 2 means an invalid call).
TEST(CommandLine, NoWindowEndsWithOneClearLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {{{"--window"}, 2}, {{"--window", "--testmode"}, 1}};
    for (const Case& c : cases) {
        Installation inst;
        Program p(inst, c.args, 0, {}, {{"SDL_VIDEODRIVER", "no-such-driver"}});
        const Outcome o = p.wait();
        EXPECT_EQ(o.status, c.status);
        EXPECT_NE(o.err.find("fennrow: the window or the font engine could not be started\n"), std::string::npos)
            << o.err;
        EXPECT_FALSE(fs::exists(inst.bin / "data" / "game.map"));
    }
}

// --- runs with the console ---

class ConsoleRun : public ::testing::Test {
protected:
    Installation inst;
    std::uint16_t port = freePort();
    fs::path gameMap() const { return inst.bin / "data" / "game.map"; }
};

TEST_F(ConsoleRun, TestShutdownAndTheSavedMap) {
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "test"), "32/16\n");
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const MapFileFacts f = factsOf(readFile(gameMap()));
    EXPECT_TRUE(f.magic);
    EXPECT_EQ(f.version, 2);
    EXPECT_TRUE(f.blobMagic);
    EXPECT_EQ(f.blobVersion, 24u);
}

TEST_F(ConsoleRun, FullscreenStartSwitchesTheDisplay) {
    Program p(inst, {}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "test"), "32/16\n");
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0) << o.out << o.err;
}

TEST_F(ConsoleRun, MissingMapNameIsSavedAsANewWorld) {
    // Without a screenplay the speed is never read, so a bad one does no harm.
    Program p(inst, {"--window", "--load", "neuland", "--demo-speed", "0"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const MapFileFacts f = factsOf(readFile(inst.bin / "data" / "maps" / "neuland.map"));
    EXPECT_TRUE(f.magic);
    EXPECT_TRUE(f.blobMagic);
    EXPECT_FALSE(fs::exists(gameMap()));
}

TEST_F(ConsoleRun, AnIdleClientDoesNotHoldTheShutdown) {
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait(30s);
    ASSERT_FALSE(o.timedOut) << "the idle connection kept the program alive";
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(idle.closedWithin(5s));
}

// Lua's os.exit ends the program as shutdown does: threads joined, map saved.
TEST_F(ConsoleRun, OsExitQuitsAsShutdownDoes) {
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    Client idle(port);
    ASSERT_TRUE(idle.connected());
    EXPECT_EQ(command(port, "os.exit(3)"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait(30s);
    ASSERT_FALSE(o.timedOut) << "os.exit left the program hanging";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    const MapFileFacts f = factsOf(readFile(gameMap()));
    EXPECT_TRUE(f.blobMagic);
    EXPECT_EQ(f.blobVersion, 24u);
}

// Map files this program can't read whole: it must not save over them at exit.
struct DamagedCase {
    const char* name;
    std::string bytes;
    const char* reason;
};

// Shows the case by its text in test lists rather than as raw bytes.
[[maybe_unused]] void PrintTo(const DamagedCase& c, std::ostream* os) { printCaseName(c.name, os); }

std::string header(int version) {
    std::string h(64, '\0');
    std::memcpy(h.data(), "FNRM", 4);
    h[4] = static_cast<char>(version);
    return h;
}

std::string withBlob(const std::string& blob) {
    std::string bytes = header(2) + std::string(4 * 150 * 512 * 2, '\0');
    const std::uint64_t n = blob.size();
    bytes.append(reinterpret_cast<const char*>(&n), 8);
    return bytes + blob;
}

class DamagedMap : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedMap, IsLeftUntouchedAtExit) {
    Installation inst;
    const std::uint16_t port = freePort();
    const fs::path map = inst.bin / "data" / "game.map";
    writeFile(map, GetParam().bytes);
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(readFile(map), GetParam().bytes);
    EXPECT_NE(o.out.find("Map 'data/game.map' not saved at exit: " + std::string(GetParam().reason)), std::string::npos)
        << o.out;
}

TEST_P(DamagedMap, AnExplicitSaveLiftsTheGuard) {
    Installation inst;
    const std::uint16_t port = freePort();
    const fs::path map = inst.bin / "data" / "game.map";
    writeFile(map, GetParam().bytes);
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    Client c(port);
    c.send("save\n");
    c.line();  // its reply
    // The save has replaced the unreadable file; the exit save may write it again.
    std::this_thread::sleep_for(200ms);
    c.send("shutdown\n");
    EXPECT_EQ(c.line(), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0);
    const MapFileFacts f = factsOf(readFile(map));
    EXPECT_TRUE(f.magic);
    EXPECT_TRUE(f.blobMagic);
    EXPECT_EQ(f.blobVersion, 24u);
    EXPECT_EQ(o.out.find("not saved at exit"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedMap,
    ::testing::Values(DamagedCase{"cut_short", header(2) + std::string(1000, '\x17'), "its file could not be read whole"},
                      DamagedCase{"water_state_unreadable", withBlob(std::string("FNWS\x63\0\0\0garbage", 15)),
                                  "its water state could not be read"}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The guard follows the current path through a console load, both ways.
TEST(DamagedMapLoad, TheGuardFollowsTheCurrentPath) {
    const std::string damaged = header(2) + std::string(300, '\x01');
    const std::string clean = withBlob("");  // whole layers, no water state
    struct Case {
        const char* what;
        bool gameMapDamaged;  // else no game.map: a new world
        std::string loaded;   // the bytes of data/maps/other.map
        bool otherSaved;      // other.map rewritten at exit
    };
    const Case cases[] = {{"from a damaged map to a readable one", true, clean, true},
                          {"from a new world to a damaged map", false, damaged, false}};
    for (const Case& c : cases) {
        Installation inst;
        const std::uint16_t port = freePort();
        const fs::path game = inst.bin / "data" / "game.map";
        const fs::path other = inst.bin / "data" / "maps" / "other.map";
        if (c.gameMapDamaged) writeFile(game, damaged);
        writeFile(other, c.loaded);
        Program p(inst, {"--window"}, port);
        ASSERT_TRUE(waitForConsole(port)) << c.what;
        EXPECT_EQ(command(port, "load other"), "'other' loaded\n") << c.what;
        EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
        const Outcome o = p.wait();
        EXPECT_EQ(o.status, 0) << c.what;
        if (c.gameMapDamaged) {
            EXPECT_EQ(readFile(game), damaged) << c.what;
        } else {
            EXPECT_FALSE(fs::exists(game)) << c.what;
        }
        const std::string after = readFile(other);
        if (c.otherSaved) {
            EXPECT_EQ(factsOf(after).blobVersion, 24u) << c.what;
        } else {
            EXPECT_EQ(after, c.loaded) << c.what;
        }
    }
}

// Ctrl+C and kill close the program as Escape does: threads joined, the map
// saved by its rules (a map that could not be read whole stays as it was).
TEST(SignalRun, ASignalClosesTheProgram) {
    struct Case {
        int signal;
        const char* name;
        bool damagedMap;
    };
    const Case cases[] = {{SIGTERM, "SIGTERM", false}, {SIGINT, "SIGINT", false}, {SIGTERM, "SIGTERM", true}};
    const std::string damaged = header(2) + std::string(1000, '\x17');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.damagedMap ? ", damaged map" : ""));
        Installation inst;
        const std::uint16_t port = freePort();
        const fs::path map = inst.bin / "data" / "game.map";
        if (c.damagedMap) writeFile(map, damaged);
        Program p(inst, {"--window"}, port);
        ASSERT_TRUE(waitForConsole(port));
        p.signal(c.signal);
        const Outcome o = p.wait(30s);
        ASSERT_FALSE(o.timedOut);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find(std::string(c.name) + " received: closing\n"), std::string::npos) << o.out;
        if (c.damagedMap) {
            EXPECT_EQ(readFile(map), damaged);
        } else {
            EXPECT_EQ(factsOf(readFile(map)).blobVersion, 24u);
        }
    }
}

// A second signal while the program closes ends it at once, unsaved.
TEST(SignalRun, ASecondSignalEndsTheProcessAtOnce) {
    Installation inst;
    const std::uint16_t port = freePort();
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    // Sent together, two threads may take them in either order: whichever is
    // second ends the process with its own status.
    p.signal(SIGINT);
    p.signal(SIGTERM);
    const Outcome o = p.wait(30s);
    ASSERT_FALSE(o.timedOut);
    EXPECT_TRUE(o.status == 143 || o.status == 130) << o.status;
    EXPECT_FALSE(fs::exists(inst.bin / "data" / "game.map"));
}

// The world file that is no regular file, or reached through a link.
TEST(MapRun, AFifoAsMapIsReportedAndKept) {
    Installation inst;
    const std::uint16_t port = freePort();
    const fs::path map = inst.bin / "data" / "game.map";
    ASSERT_EQ(::mkfifo(map.c_str(), 0600), 0);
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port)) << "the FIFO blocked the start";
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(map)));
    EXPECT_NE(o.out.find("Map 'data/game.map' is unreadable (not a regular file), starting with an empty map; the "
                         "file is kept\n"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("not found"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Map 'data/game.map' not saved at exit: "), std::string::npos) << o.out;
}

TEST(MapRun, ALinkAsMapIsSavedIntoTheFileItPointsTo) {
    Installation inst;
    const std::uint16_t port = freePort();
    const fs::path link = inst.bin / "data" / "game.map";
    const fs::path real = inst.root / "worlds" / "real.map";
    writeFile(real, withBlob(""));
    fs::create_symlink(real, link);
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "save"), "'data/game.map' saved\n");
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), real);
    EXPECT_EQ(factsOf(readFile(real)).blobVersion, 24u);
    EXPECT_EQ(fs::directory_iterator(inst.root / "worlds")->path(), real) << "no temporary file stays";
}

// A disk that is full at exit: the world is not saved, and the caller is told.
void smallFileLimit() {
    ::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of killing
    const rlimit limit{256 * 1024, 256 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(MapRun, AFailedExitSaveEndsWithStatusOne) {
    Installation inst;
    const std::uint16_t port = freePort();
    Program p(inst, {"--window"}, port, {}, {}, smallFileLimit);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("error: Error writing map 'data/game.map'\n"), std::string::npos) << o.out;
    const std::string line = "fennrow: the map could not be saved to 'data/game.map'\n";
    ASSERT_GE(o.err.size(), line.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - line.size()), line) << o.err;
    EXPECT_EQ(o.err.find(line), o.err.size() - line.size()) << "one line: " << o.err;
    for (const auto& entry : fs::directory_iterator(inst.bin / "data")) {
        EXPECT_EQ(entry.path().filename().string().find("game.map"), std::string::npos) << entry.path();
    }
}

TEST(PluginRun, ABrokenPluginFileIsReportedAndTheProgramRunsOn) {
    Installation inst;
    const std::uint16_t port = freePort();
    writeFile(inst.bin / "plugins" / "plugin_plain.so", "no library");
    Program p(inst, {"--window"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "test"), "32/16\n");
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Found plugin 'plugins/plugin_plain.so'\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Plugin 'plugins/plugin_plain.so' not loaded: "), std::string::npos) << o.out;
}

// Which screenplay a run takes and how test mode reports it. The runner plays
// nothing yet, so a run ended over the console has not played it to the end.
TEST(ScreenplayRun, TestModeChoosesItsScreenplay) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path file;     // the screenplay written, below the temporary folder
        std::string shown; // the path in the "Test mode: screenplay" line, likewise
    };
    const Case cases[] = {
        {"two folders above the program", {"--window", "--testmode"}, "a/demo/rundgang.demo",
         "a/b/bin/../../demo/rundgang.demo"},
        {"--demo wins and nothing is looked for", {"--window", "--testmode", "--demo", "mine.demo"}, "mine.demo",
         "mine.demo"},
    };
    for (const Case& c : cases) {
        Installation inst(false);
        const std::uint16_t port = freePort();
        writeFile(inst.root / c.file, "finish\n");
        Program p(inst, c.args, port);
        ASSERT_TRUE(waitForConsole(port)) << c.what;
        EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n") << c.what;
        const Outcome o = p.wait();
        EXPECT_EQ(o.status, 1) << c.what << o.err;
        EXPECT_EQ(o.err.rfind(versionLine + "INFO: Test mode: screenplay " + (inst.root / c.shown).string() + "\n", 0),
                  0u)
            << c.what << o.err;
        EXPECT_NE(o.err.find("INFO: Test mode: screenplay not played to the end\n"), std::string::npos) << c.what;
        EXPECT_EQ(o.err.find("Test mode: passed"), std::string::npos) << c.what;
        EXPECT_FALSE(fs::exists(inst.bin / "data" / "game.map")) << c.what;
    }
}

// Where a --load value is read and saved: a bare name in the program's map
// folder, a path against the folder the program was started from.
TEST(MapArgument, BareNamesAndPaths) {
    struct Case {
        const char* value;
        const char* underRoot;  // the file written at exit, below the temporary folder
    };
    const Case cases[] = {
        {"neuland", "a/b/bin/data/maps/neuland.map"},
        {".map", "a/b/bin/data/maps/.map.map"},  // four characters: a bare name
        {"my.map", "my.map"},
        {"karten/welt", "karten/welt"},
        {"karten\\welt", "karten\\welt"},  // a backslash makes it a path too
    };
    for (const Case& c : cases) {
        Installation inst;
        fs::create_directories(inst.root / "karten");
        const std::uint16_t port = freePort();
        Program p(inst, {"--window", "--load", c.value}, port);
        ASSERT_TRUE(waitForConsole(port)) << c.value;
        EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n") << c.value;
        const Outcome o = p.wait();
        EXPECT_EQ(o.status, 0) << c.value << o.err;
        EXPECT_TRUE(factsOf(readFile(inst.root / c.underRoot)).blobMagic) << c.value;
        EXPECT_FALSE(fs::exists(inst.bin / "data" / "game.map")) << c.value;
    }
}

TEST(ScreenplayRun, TheMapIsNotSavedWithAScreenplay) {
    Installation inst;
    const std::uint16_t port = freePort();
    Program p(inst, {"--window", "--demo", "a/b/bin/demo/rundgang.demo"}, port);
    ASSERT_TRUE(waitForConsole(port));
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait();
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(fs::exists(inst.bin / "data" / "game.map"));
}

#else  // FNR_TSAN_PROGRAM

// The ThreadSanitizer build of the program with all its threads for a few seconds.
TEST(ThreadedRun, NoRacesWithAllThreadsRunning) {
    Installation inst(true, true);  // the shipped world, with water to draw
    const std::uint16_t port = freePort();
    Program p(inst, {"--window", "--window-size", "640x480"}, port);
    ASSERT_TRUE(waitForConsole(port, 120s));
    EXPECT_EQ(command(port, "test"), "32/16\n");
    const char* lines[] = {"speed 2", "stat water", "speed 0", "set console 5", "test"};
    for (int round = 0; round < 3; ++round) {
        for (const char* line : lines) {
            Client c(port);
            c.send(std::string(line) + "\n");
            c.line();
        }
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(command(port, "shutdown"), "Fennrow shutdown. Bye!\n");
    const Outcome o = p.wait(120s);
    ASSERT_FALSE(o.timedOut);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("ThreadSanitizer"), std::string::npos) << o.err;
}

// The other ways out under the ThreadSanitizer: a signal and Lua's os.exit.
TEST(ThreadedRun, NoRacesOnTheWaysOut) {
    for (const char* end : {"SIGTERM", "os.exit()"}) {
        SCOPED_TRACE(end);
        Installation inst;
        const std::uint16_t port = freePort();
        Program p(inst, {"--window", "--window-size", "640x480"}, port);
        ASSERT_TRUE(waitForConsole(port, 120s));
        EXPECT_EQ(command(port, "test"), "32/16\n");
        if (std::string(end) == "SIGTERM") {
            p.signal(SIGTERM);
        } else {
            EXPECT_EQ(command(port, end), "Fennrow shutdown. Bye!\n");
        }
        const Outcome o = p.wait(120s);
        ASSERT_FALSE(o.timedOut);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("ThreadSanitizer"), std::string::npos) << o.err;
        EXPECT_TRUE(factsOf(readFile(inst.bin / "data" / "game.map")).blobMagic);
    }
}

#endif

}  // namespace
