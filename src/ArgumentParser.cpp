#include "ArgumentParser.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {
bool isOptionWord(const std::string& word) { return word.size() >= 2 && word[0] == '-' && word[1] == '-'; }
}  // namespace

ArgumentParser::ArgumentParser(int count, const char* const* argv) {
    for (int i = 1; i < count; ++i) {
        const std::string word = argv[i] ? argv[i] : "";
        if (!isOptionWord(word)) {
            words.push_back(word);
            continue;
        }
        const std::string name = word.substr(2);
        if (i + 1 < count && argv[i + 1] && !isOptionWord(argv[i + 1])) {
            options[name] = argv[i + 1];
            ++i;
        } else {
            flags.push_back(name);
        }
    }
}

bool ArgumentParser::hasFlag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

bool ArgumentParser::hasOption(const std::string& name) const { return options.count(name) != 0; }

std::string ArgumentParser::getOption(const std::string& name, const std::string& fallback) const {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

namespace {
// Leading digits up to the first non-digit; values beyond the limit saturate.
int readDigits(const std::string& text, std::size_t& pos) {
    long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = std::min(value * 10 + (text[pos] - '0'), 100000L);
        ++pos;
    }
    return static_cast<int>(value);
}
}  // namespace

bool parseWindowSize(const std::string& text, int* width, int* height) {
    // With only digits and "x" allowed, "%d x%d%c" yields exactly two values for
    // digits, one "x", digits, and nothing after; read without sscanf's overflow.
    if (text.find_first_not_of("0123456789x") != std::string::npos) return false;
    std::size_t pos = 0;
    const int w = readDigits(text, pos);
    if (pos == 0 || pos >= text.size() || text[pos] != 'x') return false;
    const std::size_t second = ++pos;
    const int h = readDigits(text, pos);
    if (pos == second || pos != text.size()) return false;
    if (w < 1 || w > 8192 || h < 1 || h > 8192) return false;
    *width = w;
    *height = h;
    return true;
}

double parseDemoSpeed(const std::string& text) {
    // Only the leading decimal number counts: strtod alone would also take
    // "0x2" as two and "inf" or "nan", which make every duration 0 or none.
    std::size_t end = 0;
    while (end < text.size() && std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    const std::size_t start = end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    const auto digits = [&] {
        const std::size_t from = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end - from;
    };
    std::size_t mantissa = digits();
    if (end < text.size() && text[end] == '.') {
        ++end;
        mantissa += digits();
    }
    if (mantissa == 0) return 0.0;
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        const std::size_t mark = end++;
        if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
        if (digits() == 0) end = mark;
    }
    const std::string number = text.substr(start, end - start);
    const double value = std::strtod(number.c_str(), nullptr);
    return std::isfinite(value) ? value : 0.0;
}
