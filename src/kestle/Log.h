// Log lines: "<date time.ms> <file>:<line>: <function> <level word><text>".
//
// KLOG builds the whole line from one clock reading and writes it with a single
// call, so lines from several threads never interleave and the milliseconds
// always belong to the second in front of them.
#pragma once

#include <cstdio>
#include <string>

namespace kestle {

enum LogLevel : int { LogError = 1, LogWarn = 2, LogInfo = 4 };

// Date, time, a point and three digits of milliseconds; no line end.
void logTimestamp();
// Level word ("error: ", "warn: ", "info: ", none for other levels), the formatted
// text, then a flush. Adds no line end.
void logMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One whole line: timestamp, " file:line: function ", level word, text, "\n".
void logLine(const char* file, int line, const char* function, int level, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

int setLogStream(std::FILE* stream);
int setLogMask(int mask);
// Part of a path behind its last "\" (the whole text when there is none).
std::string baseName(const std::string& path);

// The timestamp as logTimestamp writes it, for a given time (seconds, milliseconds).
std::string formatTimestamp(long long unixSeconds, long milliseconds);

}  // namespace kestle

#define KLOG(level, ...) ::kestle::logLine(__FILE__, __LINE__, __func__, (level), __VA_ARGS__)
