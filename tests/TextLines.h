// Test helper for the texts the simulation writes as whole lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The text cut into its lines; every line must end in a line feed.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "every line ends in a line feed";
        if (end == std::string::npos) break;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
