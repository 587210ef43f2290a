/*
 * Serves the command console over TCP. NetworkConsole::run owns the event loop and a server, which
 * accepts clients and gives each one a session. A session reads a line, passes it on through
 * submitAndWait, sends the answer and only then reads again, so a client's commands run in the
 * order sent. The pending read keeps its session alive, while the server holds weak pointers just
 * to close it. Two flags end the work: running at 0 says that the program is ending, and stopping,
 * set by shutdown, also breaks off a reply that is still being sent.
 */
#include "console/TcpConsole.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/socket_base.hpp>

#include "console/CmdParser.h"
#include "console/CommandQueue.h"
#include "console/ConsoleLog.h"
#include "kestle/Log.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// Used when no port is given or when the number lies outside 1 to 65535.
constexpr std::uint16_t defaultPort = 25000;
// Upper limit for what one write_some call is offered; longer replies go out in several turns of
// the loop in send.
constexpr std::size_t writePiece = 65536;
// A write to a client that doesn't read waits in slices, so that shutdown can end it.
constexpr int writeWaitMs = 100;

void printError(const std::string& text) {
    std::fprintf(stdout, "error: %s\n", text.c_str());
    // Flushed at once, since stdout is usually buffered when it goes to a pipe or a file.
    std::fflush(stdout);
}

}  // namespace

std::uint16_t consolePortFrom(const char* text) {
    if (text == nullptr) return defaultPort;
    const int value = readInt(text);
    // 0 is refused too, as bind would take it as "any free port". 70000 gives the default port and
    // isn't cut down to 16 bits.
    if (value < 1 || value > 65535) return defaultPort;
    return static_cast<std::uint16_t>(value);
}

std::uint16_t readConsolePort() { return consolePortFrom(std::getenv("FNR_PORT")); }

namespace {

// False for a value that is no IPv4 address in dotted form.
bool parseAddress(const char* text, asio::ip::address_v4* out) {
    error_code ec;
    asio::ip::address_v4 address = asio::ip::make_address_v4(text, ec);
    // The error_code form doesn't throw. On failure *out stays untouched, and both callers rely on
    // that to keep the loopback address.
    if (ec) return false;
    *out = address;
    return true;
}

}  // namespace

asio::ip::address_v4 bindAddressFrom(const char* text) {
    asio::ip::address_v4 address = asio::ip::address_v4::loopback();
    // The result can be ignored because the address already holds the fallback.
    if (text != nullptr && *text != '\0') parseAddress(text, &address);
    return address;
}

// Makes the same choice as bindAddressFrom but logs a warning when the value is unusable or isn't
// the loopback address.
asio::ip::address_v4 readBindAddress() {
    const char* text = std::getenv("FNR_BIND");
    asio::ip::address_v4 address = asio::ip::address_v4::loopback();
    if (text == nullptr || *text == '\0') return address;
    if (!parseAddress(text, &address)) {
        KLOG(kestle::LogWarn, "FNR_BIND \"%s\" is no IPv4 address; the TCP console listens on 127.0.0.1", text);
    } else if (address != asio::ip::address_v4::loopback()) {
        KLOG(kestle::LogWarn, "the TCP console listens on %s: anyone who can reach its port can run commands",
             address.to_string().c_str());
    }
    return address;
}

asio::ip::address_v4 wakeAddressFor(asio::ip::address_v4 bound) {
    // The unspecified address means "all interfaces" to a listener but is no proper target for a
    // connection. The loopback address reaches such a listener.
    return bound.is_unspecified() ? asio::ip::address_v4::loopback() : bound;
}

std::string consoleWakeHost() { return wakeAddressFor(bindAddressFrom(std::getenv("FNR_BIND"))).to_string(); }

// Returns the position just after the terminator, so the size given to onLine includes it. Without
// a match it returns end, and the next search starts there and doesn't scan the same bytes again.
std::pair<LineIterator, bool> matchLineEnd(LineIterator begin, LineIterator end) {
    for (LineIterator i = begin; i != end; ++i) {
        if (*i == '\n' || *i == '\0') return {++i, true};
    }
    return {end, false};
}

// Recognises the first line of a web request so that onLine can drop the connection before
// anything is run. "GET / HTTP/1.1" passes: a known method in capitals, a path that isn't empty,
// then "HTTP/". "GET HTTP/1.1" fails for lack of a second blank.
bool isHttpRequestLine(const std::string& line) {
    static const char* const methods[] = {"GET",   "POST",  "PUT",     "OPTIONS", "HEAD",
                                          "DELETE", "PATCH", "CONNECT", "TRACE"};
    std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    std::string method = line.substr(0, blank);
    if (std::none_of(std::begin(methods), std::end(methods), [&](const char* m) { return method == m; })) return false;
    std::size_t pathEnd = line.find(' ', blank + 1);
    if (pathEnd == std::string::npos || pathEnd == blank + 1) return false;
    // pathEnd + 1 is at most the length of the line, so compare doesn't throw even when the line
    // ends with the blank.
    return line.compare(pathEnd + 1, 5, "HTTP/") == 0;
}

// ---- session ----

session::session(tcp::socket s, std::shared_ptr<const std::atomic<bool>> stoppingFlag)
    : socket(std::move(s)), parser(new CmdParser(false)), stopping(std::move(stoppingFlag)) {}

// The session owns the parser. The socket is closed with an error_code so that no exception can
// leave the destructor.
session::~session() {
    delete parser;
    error_code ec;
    socket.close(ec);
}

// Kept apart from the constructor because do_read calls shared_from_this, which needs a shared_ptr
// that already owns the session.
void session::start(std::atomic<int>* runningFlag) {
    running = runningFlag;
    // Replies are whole answers: send them at once, not after the next segment.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    do_read();
}

void session::close() {
    error_code ec;
    // Closing makes a pending read finish with operation_aborted. onLine then returns, and the
    // session's own reference goes with the handler.
    socket.close(ec);
}

// A missing flag, null in either pointer, counts as "go on".
bool session::keepGoing() const {
    if (stopping && stopping->load(std::memory_order_acquire)) return false;
    return running == nullptr || running->load(std::memory_order_acquire) != 0;
}

void session::do_read() {
    // The handler holds this reference, so the session lives as long as a read is pending.
    // Wherever onLine returns without a new do_read, the last reference goes and the destructor
    // closes the socket.
    auto self = shared_from_this();
    asio::async_read_until(socket, buffer, &matchLineEnd,
                           [self](const error_code& error, std::size_t size) { self->onLine(error, size); });
}

void session::onLine(const error_code& error, std::size_t size) {
    if (stopping && stopping->load(std::memory_order_acquire)) return;
    if (error) {
        // The peer closing, or our own close at shutdown, ends the session quietly.
        if (error == asio::error::eof || error == asio::error::operation_aborted) return;
        // Reported by the read when the buffer is full and still holds no line end.
        if (error == asio::error::not_found) {
            printError("console line longer than " + std::to_string(maxConsoleLine) + " bytes; connection closed");
            return;
        }
        printError(std::string(error.category().name()) + ":" + std::to_string(error.value()));
        return;
    }

    auto data = buffer.data();
    // The buffer may already hold further lines. Only size bytes are copied and consumed, and the
    // next read finds the rest.
    std::string line(asio::buffers_begin(data), asio::buffers_begin(data) + static_cast<std::ptrdiff_t>(size));
    buffer.consume(size);
    // Removes the terminator that matchLineEnd counted in: "stat\r\n" arrives with size 6 and is
    // "stat" after the next line.
    line.pop_back();
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());

    // An empty line runs nothing and leaves firstLine set, so blank lines before a web request
    // don't hide it.
    if (line.empty()) {
        if (keepGoing()) do_read();
        return;
    }
    // Lines a client sent before it went away stay unread.
    if (peerGone()) return;
    if (firstLine) {
        firstLine = false;
        if (isHttpRequestLine(line)) return;
    }

    parser->log->pushHistory(line.c_str());
    int result = 1;
    std::string output;
    if (!submitAndWait(parser, line, &result, &output)) {
        send("Fennrow is shutting down. Bye!\n");
        return;
    }
    const bool delivered = send(output);
    // Handled before the delivery is looked at: a command that ends the program takes effect even
    // if its client has already gone.
    if (result == 0) {
        if (running != nullptr) running->store(0, std::memory_order_release);
        return;
    }
    if (!delivered) return;
    // Ends this connection only; the program and the other sessions go on.
    if (result == 2) {
        send("Disconnecting from fennrow. Bye!\n");
        return;
    }
    if (keepGoing()) do_read();
}

// True means that the system has taken the whole text, not that the client has read it. False
// tells the caller to give the connection up.
bool session::send(const std::string& text) {
    if (text.empty()) return true;
    error_code ec;
    // In blocking mode write_some could hang on a client that doesn't read, and neither the
    // deadline nor the stopping flag would be looked at.
    socket.non_blocking(true, ec);
    if (ec) return false;
    // Set once for the whole reply. Partial progress doesn't extend it, so a client that reads
    // very slowly runs into it as well.
    const auto deadline = std::chrono::steady_clock::now() + replyPatience;
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        std::size_t written = socket.write_some(asio::buffer(next, std::min(left, writePiece)), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            if (stopping && stopping->load(std::memory_order_acquire)) return false;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                printError("console client did not take its reply within " +
                           std::to_string(replyPatience.count() / 1000) + " s; connection closed");
                // Reset rather than close: the kernel would keep the unsent
                // reply for a client that never reads.
                socket.set_option(asio::socket_base::linger(true, 0), ec);
                return false;
            }
            // The milliseconds are rounded down, and the added 1 prevents a poll of 0 ms in a
            // tight loop just before the deadline. With 40 ms left the wait is 41, with 5000 it is
            // 100.
            const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            pollfd pfd{socket.native_handle(), POLLOUT, 0};
            ::poll(&pfd, 1, static_cast<int>(std::min<long long>(writeWaitMs, rest + 1)));
            // The result of poll isn't needed: the next write_some shows whether there is room,
            // and the flag and the deadline are tested again.
            continue;
        }
        if (ec == asio::error::interrupted) continue;
        // The peer is gone (or the socket broke): nobody reads what follows.
        if (ec) return false;
        // A write may take only part of the piece, so the next one starts where it ended.
        next += written;
        left -= written;
    }
    return true;
}

bool session::peerGone() {
    // No events are requested, since errors and hang-ups are reported anyway, and the timeout of 0
    // returns at once. On Linux a client that has closed only its sending side isn't a hang-up, so
    // it still gets its answers.
    pollfd pfd{socket.native_handle(), 0, 0};
    if (::poll(&pfd, 1, 0) != 1 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return false;
    // Reading SO_ERROR also clears the error on the socket, so it is fetched once and kept here.
    int pending = 0;
    socklen_t length = sizeof pending;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length);
    // A reset is reported as a read would report it; EPIPE only follows a peer
    // that closed in order, which ends a session quietly.
    if (pending != 0 && pending != EPIPE)
        printError(std::string(boost::system::system_category().name()) + ":" + std::to_string(pending));
    return true;
}

// ---- server ----

server::server(asio::io_context& ioContext, std::uint16_t port, std::atomic<int>* runningFlag)
    : server(ioContext, port, runningFlag, readBindAddress()) {}

// Each step runs only if the one before succeeded, and step holds the words for the log line. A
// failure doesn't throw: it leaves listening unset, and NetworkConsole::run returns 1.
server::server(asio::io_context& ioContext, std::uint16_t port, std::atomic<int>* runningFlag,
               asio::ip::address_v4 address)
    : acceptor(ioContext), running(runningFlag), io(ioContext), acceptPause(ioContext), bound(address, port) {
    error_code ec;
    const char* step = "open";
    acceptor.open(tcp::v4(), ec);
    if (!ec) {
        step = "set address reuse on";
        // Has to come before bind to have an effect. It allows a restart while connections of the
        // previous run are still winding down in the system.
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        step = "bind";
        acceptor.bind(tcp::endpoint(address, port), ec);
    }
    if (!ec) {
        step = "listen on";
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    // Asks for the real endpoint, because with port 0 the system picks the port.
    if (!ec) bound = acceptor.local_endpoint(ec);
    if (ec) {
        KLOG(kestle::LogWarn, "TCP console: cannot %s %s:%u (%s); running without it", step,
             address.to_string().c_str(), static_cast<unsigned>(port), ec.message().c_str());
        error_code ignored;
        acceptor.close(ignored);
        return;
    }
    listening = true;
    do_accept();
}

void server::do_accept() {
    // The handler holds a plain this, so the server must outlive the running loop.
    // NetworkConsole::run ensures that by keeping both in its own scope.
    acceptor.async_accept([this](const error_code& error, tcp::socket socket) { onAccept(error, std::move(socket)); });
}

// Nothing calls it; the accept start is do_accept.
void server::startAccept() { do_accept(); }

void server::onAccept(const error_code& error, tcp::socket socket) {
    // A handler may already be queued when closeAll runs; this makes it end without touching the
    // closed acceptor.
    if (stopped) return;
    // Once the program is ending (this is most likely its wake-up call) no
    // session is made: it would run nothing, and idle ones would keep the loop
    // alive, so they are closed too.
    const bool ending = running != nullptr && running->load(std::memory_order_acquire) == 0;
    const bool failed = error && error != asio::error::operation_aborted;
    if (!error && !ending) {
        // A successful accept ends the run of failures, so the next one is printed again and
        // starts with the short pause.
        nextAcceptPause = std::chrono::milliseconds(0);
        // Forget sessions that have ended, so that the list stays short.
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                      [](const std::weak_ptr<session>& s) { return s.expired(); }),
                       sessions.end());
        auto s = std::make_shared<session>(std::move(socket), stopping);
        sessions.push_back(s);
        s->start(running);
    } else if (failed) {
        // Out of descriptors, say: the connection waits in the backlog and
        // would fail again at once. One line per run of failures.
        if (nextAcceptPause.count() == 0) {
            printError(error.message());
            nextAcceptPause = firstAcceptPause;
        } else {
            // The pause doubles with each further failure until it reaches longestAcceptPause.
            nextAcceptPause = std::min(2 * nextAcceptPause, longestAcceptPause);
        }
    }
    if (ending) {
        closeSessions();
        // No new accept is started, so with the sessions closed the loop runs out of work and
        // io.run returns.
        return;
    }
    if (failed) {
        acceptPause.expires_after(nextAcceptPause);
        // Cancelling the timer in closeAll also calls this handler, with an error set, and then no
        // accept may follow.
        acceptPause.async_wait([this](const error_code& waited) {
            if (!waited && !stopped) do_accept();
        });
        return;
    }
    do_accept();
}

void server::closeSessions() {
    for (auto& weak : sessions) {
        if (auto s = weak.lock()) s->close();
    }
    sessions.clear();
}

// Runs on the loop's own thread, posted there by shutdown, so it needs no lock for the sessions
// and the acceptor. stopped is set first for handlers that are already queued.
void server::closeAll() {
    stopped = true;
    acceptPause.cancel();
    error_code ec;
    acceptor.close(ec);
    closeSessions();
    io.stop();
}

void server::shutdown() {
    // Set directly and not in the posted handler: the loop may be busy in send, which sees the
    // flag within about one wait slice. The posted closeAll gets its turn only after that.
    stopping->store(true, std::memory_order_release);
    asio::post(io, [this] { closeAll(); });
}

// ---- NetworkConsole ----

int NetworkConsole::run(std::atomic<int>* running) { return run(running, readConsolePort(), readBindAddress()); }

// Returns 1 if the port couldn't be opened and 0 after a normal end. It blocks its thread for as
// long as the console runs.
int NetworkConsole::run(std::atomic<int>* running, std::uint16_t port, asio::ip::address_v4 address) {
    asio::io_context io;
    server console(io, port, running, address);
    if (!console.listening) return 1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The lock settles the race with stop: either stop came first and is seen here, or current
        // is set and stop can reach the server.
        if (stopRequested) return 0;
        current = &console;
        reach = tcp::endpoint(wakeAddressFor(address), console.boundEndpoint().port());
    }
    // Runs without the lock, as otherwise stop and wakeEndpoint would wait until the loop had
    // ended.
    io.run();
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared under the lock before console is destroyed, so stop can't call a server that no
    // longer exists.
    current = nullptr;
    reach = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
    return 0;
}

void NetworkConsole::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    // Stays set, so a run that begins later returns 0 without entering its loop.
    stopRequested = true;
    if (current != nullptr) current->shutdown();
}

tcp::endpoint NetworkConsole::wakeEndpoint() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returned as a copy made under the lock. After run has ended the port in it is 0.
    return reach;
}
