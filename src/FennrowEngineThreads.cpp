// The "water", "plant images" and "network" threads. The fourth, "refresh",
// belongs to the world renderer.
#include "FennrowEngineThreads.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>

#include <atomic>
#include <cerrno>

#include "BalanceWatchdog.h"
#include "CA.h"
#include "FennrowEngine.h"
#include "WaterTunables.h"
#include "console/TcpConsole.h"

namespace {

// Holds the bodies of three worker threads and the arithmetic that paces the simulation and the
// frames. Each worker runs until the shared running flag drops to 0. The water thread steps the
// simulation against a schedule, the plant image thread polls for work, and the network thread
// stays inside its console until stopNetworkThread wakes and stops it.
std::atomic<int>& flagOf(void* running) { return *static_cast<std::atomic<int>*>(running); }

// Without an engine nothing holds the ticks. During a display switch or a pause the water thread
// keeps running but does not step.
bool engineHoldsTicks() {
    return theEngine && (theEngine->displaySwitching.load(std::memory_order_acquire) ||
                         theEngine->simulationPaused.load(std::memory_order_acquire));
}

// The console the "network" thread runs; stop may come from the main thread.
NetworkConsole networkConsole;

// Sends "quit" to the console's own address; gives up after a second, since
// the wake-up is only a courtesy before the console is stopped outright.
void sendWakeUp(const boost::asio::ip::tcp::endpoint& endpoint) {
    if (endpoint.port() == 0 || !endpoint.address().is_v4()) return;
    // Non-blocking, so that an unanswered connect can't hold up the shutdown; the wait is bounded
    // by the poll below.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port());
    address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // A socket also becomes writable when the connect has failed, so SO_ERROR has to be read
        // as well. A refused connection gives poll 1 but a non-zero error.
        connected = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                    error == 0;
    }
    if (connected) {
        // MSG_NOSIGNAL keeps a connection closed by the other side from raising SIGPIPE, which
        // would end the process.
        const ssize_t sent = ::send(fd, "quit", 4, MSG_NOSIGNAL);
        (void)sent;
        ::shutdown(fd, SHUT_RDWR);
    }
    ::close(fd);
}

}  // namespace

int tickPeriodMs(int speedLevel) { return speedLevel >= 2 ? 2 : speedLevel == 1 ? 5 : 10; }

std::uint64_t paceTick(std::uint64_t& schedule, std::uint64_t now, std::uint64_t frequency, int periodMs) {
    const std::uint64_t deadline = schedule + (static_cast<std::uint64_t>(periodMs) * frequency) / 1000;
    const std::uint64_t lateness = frequency / 10;
    if (now < deadline) {
        // The schedule moves to the deadline, not to the wake-up time, so rounding and late
        // wake-ups don't add up. At a frequency of 1000000 and 10 ms, a schedule of 0 and now =
        // 4000 give a sleep of 6 ms.
        schedule = deadline;
        return frequency ? (deadline - now) * 1000 / frequency : 0;
    }
    // At the same frequency, 50000 counts late keeps the deadline and catches up; 250000 late
    // drops the missed ticks.
    schedule = now - deadline <= lateness ? deadline : now;
    return 0;
}

std::uint32_t frameSleepMs(std::uint32_t start, std::uint32_t now, int frameTime) {
    const std::uint32_t used = now - start;  // wraps with the millisecond clock
    // The sign is tested before the cast, which would turn a negative frameTime into a huge sleep.
    if (frameTime <= 0 || used >= static_cast<std::uint32_t>(frameTime)) return 0;
    return static_cast<std::uint32_t>(frameTime) - used;
}

int waterThread(void* runningFlag) {
    std::atomic<int>& running = flagOf(runningFlag);
    std::uint32_t lastCheck = SDL_GetTicks();
    const std::uint64_t frequency = SDL_GetPerformanceFrequency();
    std::uint64_t schedule = SDL_GetPerformanceCounter();
    if (running.load() == 0) return 0;
    for (;;) {
        if (SDL_GetTicks() - lastCheck > 4999) {
            lastCheck = SDL_GetTicks();
            CheckWaterBalance();
        }
        const int period = tickPeriodMs(waterSpeedLevel.load(std::memory_order_relaxed));
        // A held tick is skipped but still paced below, so no backlog has to be caught up when the
        // hold ends.
        if (!engineHoldsTicks() && theCA) theCA->step();
        const std::uint64_t sleep = paceTick(schedule, SDL_GetPerformanceCounter(), frequency, period);
        if (sleep > 0) SDL_Delay(static_cast<std::uint32_t>(sleep));
        if (running.load() == 0) return 0;
    }
}

int plantImagesThread(void* runningFlag) {
    std::atomic<int>& running = flagOf(runningFlag);
    while (running.load() != 0) {
        // It sleeps only when there was nothing to build, so waiting images are made back to back.
        if (!theCA || !theCA->buildNextPlantImage()) SDL_Delay(5);
    }
    return 0;
}

int networkThread(void* runningFlag) { return networkConsole.run(&flagOf(runningFlag)); }

void stopNetworkThread() {
    sendWakeUp(networkConsole.wakeEndpoint());
    networkConsole.stop();
}
