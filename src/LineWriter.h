// Text reports built one printf-formatted line at a time: each line goes through a
// fixed buffer, so an overlong line is cut at Size - 1 bytes, never overruns.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

template <std::size_t Size>
class LineWriter {
public:
    explicit LineWriter(std::string& target) : target(target) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Appends one line and its line feed; the feed survives a cut line.
    __attribute__((format(printf, 2, 3))) void appendf(const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(line, Size, format, args);
        va_end(args);
        if (n < 0) line[0] = '\0';  // an encoding error leaves an empty line
        target += line;
        target += '\n';
    }

private:
    std::string& target;
    char line[Size];
};

// The cell information: lines of at most 255 bytes.
using CellInfoWriter = LineWriter<256>;
// The solver dumps: lines of at most 159 bytes.
using DumpWriter = LineWriter<160>;
