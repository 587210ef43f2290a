// Test lists show a table case by a short, plain form of its text.
#pragma once

#include <ostream>

inline void printCaseName(const char* text, std::ostream* os) {
    int n = 0;
    for (const char* p = text ? text : ""; *p && n < 48; ++p, ++n) {
        const char ch = *p;
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '_' || ch == '-' || ch == '.';
        *os << (plain ? ch : '_');
    }
}
