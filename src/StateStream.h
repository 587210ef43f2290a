// The byte stream of the water state: raw little-endian values, no padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

class StateWriter {
public:
    explicit StateWriter(std::string& out) : out(out) {}

    template <class T>
    void put(T value) {
        static_assert(std::is_arithmetic_v<T>);
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));  // x86-64 is little-endian
        out.append(bytes, sizeof(T));
    }
    void putBytes(const void* data, std::size_t n) { out.append(static_cast<const char*>(data), n); }

private:
    std::string& out;
};

// Reads from a byte string; a read past the end fails and keeps failing.
class StateReader {
public:
    StateReader(const char* data, std::size_t size) : data(data), size(size) {}
    explicit StateReader(const std::string& s) : StateReader(s.data(), s.size()) {}

    template <class T>
    bool get(T& value) {
        static_assert(std::is_arithmetic_v<T>);
        if (failed || size - pos < sizeof(T)) {
            failed = true;
            return false;
        }
        std::memcpy(&value, data + pos, sizeof(T));
        pos += sizeof(T);
        return true;
    }
    // n raw bytes (values in the byte order of get).
    bool getBytes(void* out, std::size_t n) {
        if (failed || size - pos < n) return fail();
        std::memcpy(out, data + pos, n);
        pos += n;
        return true;
    }
    // A count of records of recordBytes each: read, not negative, and no more
    // records than the bytes that remain can hold.
    bool getCount(std::int32_t& n, std::size_t recordBytes) {
        if (!get(n) || n < 0) return fail();
        if (recordBytes > 0 && static_cast<std::size_t>(n) > remaining() / recordBytes) return fail();
        return true;
    }
    bool fail() {
        failed = true;
        return false;
    }
    std::size_t remaining() const { return size - pos; }
    bool atEnd() const { return !failed && pos == size; }
    bool ok() const { return !failed; }

private:
    const char* data;
    std::size_t size;
    std::size_t pos = 0;
    bool failed = false;
};

inline bool readRaw4(StateReader& in, void* out) {
    std::uint32_t v;
    if (!in.get(v)) return false;
    std::memcpy(out, &v, 4);
    return true;
}

inline bool readRaw8(StateReader& in, void* out) {
    std::uint64_t v;
    if (!in.get(v)) return false;
    std::memcpy(out, &v, 8);
    return true;
}
