// Test helpers for what the program writes to its log.
#pragma once

#include <cstdio>
#include <string>

#include "kestle/Log.h"

// Everything written to a stream so far, from its start.
inline std::string readAllFrom(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() : file(std::tmpfile()) { kestle::setLogStream(file); }
    ~LogCapture() {
        kestle::setLogStream(stdout);
        std::fclose(file);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() { return readAllFrom(file); }

private:
    std::FILE* file;
};
