/*
 * Builds log text in a string, then writes and flushes it to one shared stream. logLine joins
 * timestamp, call site, level word and message into a line; logTimestamp and logMessage write such
 * pieces separately. The stream pointer is atomic, so it can be swapped while other threads log.
 */
#include "kestle/Log.h"

#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "kestle/Kestle.h"

namespace kestle {

namespace {

std::atomic<std::FILE*> logStream{nullptr};
std::atomic<int> logMask{143};

std::FILE* stream() {
    std::FILE* s = logStream.load(std::memory_order_acquire);
    if (s) return s;
    // Fixed on first use: the first write without a stream takes standard output.
    std::FILE* expected = nullptr;
    // Succeeds only while the pointer is still null; if another thread has just set a stream, that
    // one stays and the reload below returns it.
    logStream.compare_exchange_strong(expected, stdout, std::memory_order_acq_rel);
    return logStream.load(std::memory_order_acquire);
}

const char* levelWord(int level) {
    switch (level) {
        case LogError: return "error: ";
        case LogWarn: return "warn: ";
        case LogInfo: return "info: ";
        default: return "";
    }
}

// One reading of the calendar clock for the whole stamp.
void now(long long& seconds, long& milliseconds) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    seconds = static_cast<long long>(ts.tv_sec);
    milliseconds = static_cast<long>(ts.tv_nsec / 1000000);
}

void write(const std::string& text) {
    std::FILE* s = stream();
    std::fwrite(text.data(), 1, text.size(), s);
    // Hands the text to the system at once, so it isn't lost in the buffer if the program dies.
    std::fflush(s);
}

}  // namespace

std::string formatTimestamp(long long unixSeconds, long milliseconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    localtime_r(&t, &local);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; 5 milliseconds print as
    // ".005".
    std::snprintf(buf, sizeof buf, "%d.%02d.%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return buf;
}

void logTimestamp() {
    long long seconds = 0;
    long ms = 0;
    now(seconds, ms);
    write(formatTimestamp(seconds, ms));
}

void logMessage(int level, const char* format, ...) {
    std::string text = levelWord(level);
    va_list args;
    va_start(args, format);
    appendFormatted(text, format, args);
    va_end(args);
    write(text);
}

void logLine(const char* file, int line, const char* function, int level, const char* format, ...) {
    long long seconds = 0;
    long ms = 0;
    now(seconds, ms);
    std::string text = formatTimestamp(seconds, ms);
    char where[512];
    // A long path or function name is cut to fit the 512 bytes; the message itself is appended to
    // the string and has no such limit.
    std::snprintf(where, sizeof where, " %s:%d: %s ", file, line, function);
    text += where;
    text += levelWord(level);
    va_list args;
    va_start(args, format);
    appendFormatted(text, format, args);
    va_end(args);
    text += '\n';
    write(text);
}

int setLogStream(std::FILE* s) {
    // Null makes the next write fall back to standard output. A write already under way may still
    // use the old stream, so it must stay open until then.
    logStream.store(s, std::memory_order_release);
    return 1;
}

int setLogMask(int mask) {
    logMask.store(mask, std::memory_order_relaxed);
    return 1;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kestle
