/*
 * Converts text for the panels, probes paths, prints numbers and builds printf-style strings, with
 * no state kept between calls. The functions stand alone, except that formatted only gathers its
 * arguments and leaves the work to appendFormatted, which also serves callers that hold a va_list.
 */
#include "kestle/Kestle.h"

#include <sys/stat.h>

#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <vector>

namespace kestle {

std::string toLatin1(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    const std::size_t n = utf8.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (b >= 0xC0 && b <= 0xDF && i + 1 < n) {
            // The second byte is taken as it comes: the panels only need a best effort.
            const unsigned next = static_cast<unsigned char>(utf8[i + 1]);
            // Five bits of the lead byte and six of the next: C3 A9 gives 233 and fits, C4 80
            // gives 256 and becomes "?".
            const unsigned code = ((b & 0x1Fu) << 6) | (next & 0x3Fu);
            out.push_back(code < 256 ? static_cast<char>(code) : '?');
            i += 2;
            continue;
        }
        out.push_back('?');
        ++i;
        // Skips the continuation bytes, so E2 82 AC gives one "?", not three.
        while (i < n) {
            const unsigned char c = static_cast<unsigned char>(utf8[i]);
            if (c < 0x80 || c > 0xBF) break;
            ++i;
        }
    }
    return out;
}

bool pathExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string toString(double value, int precision) {
    std::ostringstream s;
    // Keeps the decimal point a "." whatever the global locale is.
    s.imbue(std::locale::classic());
    if (precision > 0) s << std::fixed << std::setprecision(precision);
    s << value;
    return s.str();
}

void appendFormatted(std::string& out, const char* format, va_list args) {
    // The first pass consumes its list, so it gets a copy; args stays fresh for the second.
    va_list copy;
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return;
    // n leaves out the terminating zero: 511 characters still fit, 512 take the heap buffer.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    out.append(big.data(), static_cast<std::size_t>(n));
}

std::string formatted(const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    appendFormatted(text, format, args);
    va_end(args);
    return text;
}

}  // namespace kestle
