#include "platform/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free state");

// Async-signal-safe: one atomic exchange, and _exit.
extern "C" void onCloseSignal(int signal) {
    // The shell's status for a process ended by this signal.
    if (requested.exchange(signal) != 0) ::_exit(128 + signal);
}

}  // namespace

void installCloseSignals() {
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    ::sigemptyset(&action.sa_mask);
    // One handler at a time, so the second signal always sees the first.
    ::sigaddset(&action.sa_mask, SIGINT);
    ::sigaddset(&action.sa_mask, SIGTERM);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int closeSignal() { return requested.load(); }

const char* closeSignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal";
    }
}

}  // namespace platform
