/*
 * Runs a console on its own network thread and talks to it through blocking IPv4 sockets. The
 * rig's constructor starts that thread and returns once a port is known or the run has ended, so a
 * client can connect to the rig's host and port right away. The network thread is joined in
 * networkEnds, called by the test or else by the destructor. A rig also deletes the global
 * luaScripting when it goes, so two rigs must not overlap.
 */
#include "TcpTestKit.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "console/CommandQueue.h"
#include "console/LuaScripting.h"

extern LuaScripting* luaScripting;

namespace {

// A safety net against a hang, never a measure: a reply that takes this long is missing.
constexpr int patienceMs = 20000;

}  // namespace

TcpClient::TcpClient() { fd = ::socket(AF_INET, SOCK_STREAM, 0); }

TcpClient::TcpClient(const std::string& host, std::uint16_t port) : TcpClient() { connect(host, port); }

bool TcpClient::connect(const std::string& host, std::uint16_t port) {
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return true;
    // The constructors alone create a socket, so after a failed connect this client stays
    // unconnected for good.
    close();
    return false;
}

TcpClient::~TcpClient() { close(); }

// Loops because the kernel may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of a signal that would end the test process; the rest is then dropped
// silently.
void TcpClient::send(std::string_view bytes) {
    while (fd >= 0 && !bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string TcpClient::read(std::size_t n, std::chrono::milliseconds limit) {
    std::string got;
    char chunk[4096];
    // One deadline for the whole call: a peer that trickles bytes cannot extend it.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (fd >= 0 && got.size() < n) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (rest.count() <= 0) break;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(rest.count())) <= 0) break;
        // The cap leaves bytes beyond n in the socket for the next read: for n = 5000, a full
        // first chunk of 4096 leaves at most 904 to ask for.
        ssize_t r = ::recv(fd, chunk, std::min(sizeof chunk, n - got.size()), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(chunk, static_cast<std::size_t>(r));
    }
    return got;
}

std::string TcpClient::readAll() {
    std::string got;
    char chunk[4096];
    while (fd >= 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, patienceMs) <= 0) {
            // The marker makes a comparison fail even when the right bytes came but the peer never
            // closed. Each wait gets the full patience anew.
            got += "<no end>";
            break;
        }
        ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got.append(chunk, static_cast<std::size_t>(r));
    }
    return got;
}

bool TcpClient::hasUnreadBytes() const {
    char c;
    return fd >= 0 && ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
}

void TcpClient::resetClose() {
    if (fd < 0) return;
    // Lingering for zero seconds makes close drop unsent data and send a reset.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
}

void TcpClient::close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

ConsoleRig::ConsoleRig(bool drain, boost::asio::ip::address_v4 address, void (*prepareLua)(lua_State*)) {
    if (luaScripting == nullptr) luaScripting = new LuaScripting();
    if (prepareLua != nullptr) prepareLua(luaScripting->state());
    network = std::thread([this, address] {
        int result = console.run(&running, 0, address);
        ended.set_value(result);
    });
    // Until the console listens (or gave up).
    while (console.wakeEndpoint().port() == 0 &&
           endedFuture.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    port = console.wakeEndpoint().port();
    host = console.wakeEndpoint().address().to_string();
    if (drain) {
        mainLoop = std::thread([this] {
            while (!stopMain.load()) {
                drainCommandQueue();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
}

// The network thread ends while the main loop still drains, so sessions waiting on a queued
// command can finish. Lua goes last, when neither thread runs any more.
ConsoleRig::~ConsoleRig() {
    console.stop();
    if (!joined) networkEnds();
    stopMain.store(true);
    if (mainLoop.joinable()) mainLoop.join();
    delete luaScripting;
    luaScripting = nullptr;
}

void ConsoleRig::wake() {
    running.store(0);
    TcpClient waker(host, port);
    waker.send("quit");
    waker.close();
}

// Call at most once: the thread can be joined and the future read a single time, and joined tells
// the destructor so.
bool ConsoleRig::networkEnds() {
    bool inTime = endedFuture.wait_for(std::chrono::milliseconds(patienceMs)) == std::future_status::ready;
    if (!inTime) console.stop();
    network.join();
    joined = true;
    networkResult = endedFuture.get();
    return inTime;
}
