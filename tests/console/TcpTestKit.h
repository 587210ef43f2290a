// A console on a free port with its network thread, a thread in the main
// loop's place, and a plain blocking client.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

struct lua_State;

#include "console/TcpConsole.h"

class TcpClient {
public:
    TcpClient(const std::string& host, std::uint16_t port);
    // A socket only, connected later.
    TcpClient();
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connect(const std::string& host, std::uint16_t port);
    bool connected() const { return fd >= 0; }
    void send(std::string_view bytes);
    // Everything up to the peer's close (end of stream or reset).
    std::string readAll();
    // Exactly n bytes, or fewer when the peer closes first or the limit passes.
    std::string read(std::size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    // Bytes have arrived that nobody has read yet.
    bool hasUnreadBytes() const;
    // Closes with a reset instead of an orderly end.
    void resetClose();
    void close();

    int fd = -1;
};

class ConsoleRig {
public:
    // drain: a thread empties the command queue all the time, as the main loop does.
    // prepareLua runs on the fresh Lua state before any thread starts.
    explicit ConsoleRig(bool drain = true,
                        boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback(),
                        void (*prepareLua)(lua_State*) = nullptr);
    ~ConsoleRig();
    ConsoleRig(const ConsoleRig&) = delete;
    ConsoleRig& operator=(const ConsoleRig&) = delete;

    bool listening() const { return port != 0; }
    // The engine's way out: clear the flag, connect once and send "quit".
    void wake();
    // Waits for the network thread's end; false (and a forced stop) if it never comes.
    bool networkEnds();

    std::atomic<int> running{1};
    NetworkConsole console;
    std::uint16_t port = 0;
    std::string host;
    int networkResult = -1;

private:
    std::promise<int> ended;
    std::future<int> endedFuture = ended.get_future();
    std::thread network;
    std::thread mainLoop;
    std::atomic<bool> stopMain{false};
    bool joined = false;
};
