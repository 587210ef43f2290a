/*
 * Turns each message that SDL logs into one line of text with time and priority. After
 * installLogOutput, SDL calls sdlLogOutput, which hands the message to logOutput; that reads the
 * clock, has formatLogOutput build the line and writes it. Building the line is kept apart from
 * clock and stream, so it can be called with a fixed time.
 */
#include "platform/LogSink.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include <SDL.h>

const char* logPriorityName(int priority) {
    static const char* const names[] = {"VERBOSE", "DEBUG", "INFO", "WARN", "ERROR", "CRITICAL"};
    // The names start at priority 1, so 4 gives names[3], "WARN".
    if (priority < 1 || priority > 6) return "";
    return names[priority - 1];
}

namespace {

std::string localTimeText(long long unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    char text[32] = "";
    // localtime_r fills a local struct, where localtime would share one between threads. If it
    // fails, the text stays empty.
    if (::localtime_r(&t, &local)) {
        if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) text[0] = '\0';
    }
    return text;
}

std::string formatWith(const std::string& timeText, long milliseconds, int priority, const char* message) {
    const char* text = message ? message : "";
    // The first call only measures. n leaves out the terminator, hence the extra byte below and
    // the resize that cuts it off again.
    const int n = std::snprintf(nullptr, 0, "%s.%03d %s: %s\n", timeText.c_str(), static_cast<int>(milliseconds),
                                logPriorityName(priority), text);
    if (n <= 0) return {};
    std::string line(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(line.data(), line.size(), "%s.%03d %s: %s\n", timeText.c_str(), static_cast<int>(milliseconds),
                  logPriorityName(priority), text);
    line.resize(static_cast<std::size_t>(n));
    return line;
}

void sdlLogOutput(void* userdata, int category, SDL_LogPriority priority, const char* message) {
    logOutput(userdata, category, static_cast<int>(priority), message);
}

}  // namespace

std::string formatLogOutput(long long unixSeconds, long microseconds, int priority, const char* message) {
    // The division cuts off: 7400 microseconds become 7 and print as ".007".
    return formatWith(localTimeText(unixSeconds), microseconds / 1000, priority, message);
}

void logOutput(void*, int, int priority, const char* message) {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    // One write and one flush per line, so lines of several threads don't mix.
    std::fputs(formatLogOutput(now.tv_sec, now.tv_usec, priority, message).c_str(), stderr);
    std::fflush(stderr);
}

void installLogOutput() { SDL_LogSetOutputFunction(sdlLogOutput, nullptr); }
