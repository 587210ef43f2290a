// The console over TCP: one acceptor, one session per connection, every line
// handed to the main thread through the command queue. All of it runs on the
// "network" thread; only server::shutdown and the NetworkConsole calls may be
// made from other threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>

class CmdParser;

// The port from FNR_PORT: leading digits as atoi reads them; 1 to 65535, else 25000.
std::uint16_t consolePortFrom(const char* text);
std::uint16_t readConsolePort();

// The listening address from FNR_BIND: an IPv4 address in dotted form; unset,
// empty or anything else gives 127.0.0.1 (never all addresses).
boost::asio::ip::address_v4 bindAddressFrom(const char* text);
// The same from the environment, with a log line for an address other than
// 127.0.0.1 (anyone who reaches it may run commands) and for an unusable value.
boost::asio::ip::address_v4 readBindAddress();
// Where a local client reaches a console bound to `bound`: the loopback
// address when it listens on all addresses.
boost::asio::ip::address_v4 wakeAddressFor(boost::asio::ip::address_v4 bound);
// The host text for the shutdown wake-up connection, from FNR_BIND (no log line).
std::string consoleWakeHost();

// Longest line a client may send, its line end included.
constexpr std::size_t maxConsoleLine = 65536;
// A client that has not taken a whole reply within this time loses its
// session, so that it cannot hold the console for everyone else.
constexpr std::chrono::milliseconds replyPatience{5000};
// After a failed accept the next one waits, from the first to the longest pause.
constexpr std::chrono::milliseconds firstAcceptPause{100};
constexpr std::chrono::milliseconds longestAcceptPause{1000};

using LineIterator = boost::asio::buffers_iterator<boost::asio::streambuf::const_buffers_type>;
// A line ends at the first LF or NUL byte.
std::pair<LineIterator, bool> matchLineEnd(LineIterator begin, LineIterator end);

// True for "GET / HTTP/1.1" and the like: a method word, a blank, a path, a
// blank and "HTTP/". A browser page can make one of those reach the port.
bool isHttpRequestLine(const std::string& line);

class session : public std::enable_shared_from_this<session> {
public:
    // `stopping` is raised when the server shuts down; a blocked write gives up then.
    session(boost::asio::ip::tcp::socket socket, std::shared_ptr<const std::atomic<bool>> stopping);
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    void start(std::atomic<int>* running);
    // Closes the socket; the pending read ends without a message.
    void close();

private:
    void do_read();
    void onLine(const boost::system::error_code& error, std::size_t size);
    // False when the session must end: a write error, a client that took
    // too long, or the server stopping.
    bool send(const std::string& text);
    // The peer reset or closed the connection: its unread lines are for nobody.
    bool peerGone();
    bool keepGoing() const;

    boost::asio::ip::tcp::socket socket;
    boost::asio::streambuf buffer{maxConsoleLine};
    std::atomic<int>* running = nullptr;
    CmdParser* parser = nullptr;
    std::shared_ptr<const std::atomic<bool>> stopping;
    bool firstLine = true;
};

class server {
public:
    // Listens on FNR_BIND's address (127.0.0.1 by default).
    server(boost::asio::io_context& io, std::uint16_t port, std::atomic<int>* running);
    server(boost::asio::io_context& io, std::uint16_t port, std::atomic<int>* running,
           boost::asio::ip::address_v4 address);
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Any thread: closes the acceptor and every session and stops the loop.
    // Call it after the command queue is shut, so no session is waiting on it.
    void shutdown();

    // The address and port it listens on (port 0 asks the system for a free one).
    boost::asio::ip::tcp::endpoint boundEndpoint() const { return bound; }

    boost::asio::ip::tcp::acceptor acceptor;
    bool listening = false;
    std::atomic<int>* running = nullptr;

private:
    void do_accept();
    // A second copy of the accept start; the server itself uses do_accept.
    void startAccept();
    void onAccept(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void closeSessions();
    void closeAll();

    boost::asio::io_context& io;
    boost::asio::steady_timer acceptPause;
    std::chrono::milliseconds nextAcceptPause{0};  // 0 while accepts succeed
    boost::asio::ip::tcp::endpoint bound;
    std::vector<std::weak_ptr<session>> sessions;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    bool stopped = false;  // network thread only
};

// The console as the engine runs it: the network thread calls run, the main
// thread calls stop at the end; stop may come before run has even started.
class NetworkConsole {
public:
    // Network thread. 1 when the server could not be set up, else 0 once the
    // loop has no work left or stop was called.
    int run(std::atomic<int>* running);
    int run(std::atomic<int>* running, std::uint16_t port, boost::asio::ip::address_v4 address);
    // Any thread.
    void stop();
    // Where the running console can be reached; port 0 while it does not listen.
    boost::asio::ip::tcp::endpoint wakeEndpoint();

private:
    std::mutex mutex;
    server* current = nullptr;
    boost::asio::ip::tcp::endpoint reach{boost::asio::ip::address_v4::loopback(), 0};
    bool stopRequested = false;
};
