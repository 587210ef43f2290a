/*
 * Wraps the system calls the program needs at start-up: finding its own folder, checking and
 * completing paths, redirecting output, setting the locale and changing the directory. Text that
 * names a file goes through utf8ToPath first. Failures come back as false or an empty path, with a
 * reason where the caller passes an error string. Relative paths depend on the working directory,
 * so makeAbsolute has to run before changeDirectory.
 */
#include "platform/Platform.h"

#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace platform {

std::filesystem::path executablePath() {
    // The link's length is unknown: grow the buffer until the name fits.
    std::vector<char> buffer(260);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return {};
        // readlink adds no terminator and cuts a long name without an error. Only a result shorter
        // than the buffer is surely whole; n == 260 leads to another try with 520.
        if (static_cast<std::size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
        if (buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path programLocation() {
    const std::filesystem::path exe = executablePath();
    if (exe.empty()) return {};
    return exe.parent_path();
}

bool isValidUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int follow = 0;
        std::uint32_t code = 0;
        // C0 and C1 could only start overlong forms, and F5 and above lie beyond U+10FFFF, so they
        // fail at once.
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Each following byte adds six bits: E2 82 AC starts with 2, then gives 0x82, then 0x20AC.
        // A sequence cut off by the end of the text is invalid.
        for (int k = 1; k <= follow; ++k) {
            if (i + static_cast<std::size_t>(k) >= n) return false;
            const unsigned char f = s[i + k];
            if ((f & 0xC0) != 0x80) return false;
            code = (code << 6) | (f & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if ((follow == 2 && code < 0x800) || (follow == 3 && code < 0x10000) || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += static_cast<std::size_t>(follow) + 1;
    }
    return true;
}

bool utf8ToPath(const std::string& text, std::filesystem::path& out, std::string* error) {
    if (!isValidUtf8(text)) {
        if (error) *error = "Cannot convert character sequence";
        return false;
    }
    out = std::filesystem::path(text);
    return true;
}

bool makeAbsolute(const std::string& text, std::string& out, std::string* error) {
    std::filesystem::path path;
    if (!utf8ToPath(text, path, error)) return false;
    std::error_code ec;
    // Resolves against the current directory; the file need not exist.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    out = absolute.string();
    return true;
}

bool redirectStandardStreams(const std::string& file) {
    std::filesystem::path path;
    if (!utf8ToPath(file, path)) return false;
    // Creating the file first empties it and shows whether it can be written while stdout is still
    // untouched, since freopen closes the old stream even when it fails.
    std::FILE* created = std::fopen(path.c_str(), "w");
    if (!created) return false;
    std::fclose(created);
    // Both streams append to the same file, so neither overwrites what the other wrote; without
    // buffers their output keeps its order.
    if (!std::freopen(path.c_str(), "a", stdout)) return false;
    if (!std::freopen(path.c_str(), "a", stderr)) return false;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return true;
}

void setUpLocale() {
    std::setlocale(LC_ALL, "");
    // Must follow LC_ALL, which would otherwise set the decimal sign too: under a German locale
    // printf writes 0,5 for 0.5.
    std::setlocale(LC_NUMERIC, "C");
    ::setenv("LANG", "de", 1);
    ::bindtextdomain("fennrow", "./data/locale");
    ::textdomain("fennrow");
}

bool changeDirectory(const std::filesystem::path& folder, std::string* error) {
    if (::chdir(folder.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

}  // namespace platform
