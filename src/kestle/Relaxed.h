// Element access for grids that another thread reads without a lock.
//
// The writer and the readers both go through these; with relaxed order a load or
// store compiles to a plain move, so hot loops pay nothing, yet the access is
// free of data races and ThreadSanitizer sees it as such.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <cstring>

namespace kestle {

template <class T>
inline T relaxedLoad(const T& slot) noexcept {
    return std::atomic_ref<T>(const_cast<T&>(slot)).load(std::memory_order_relaxed);
}

template <class T>
inline void relaxedStore(T& slot, T value) noexcept {
    std::atomic_ref<T>(slot).store(value, std::memory_order_relaxed);
}

// Fills n elements one relaxed store at a time (concurrent readers may be present).
template <class T>
inline void relaxedFill(T* first, std::size_t n, T value) noexcept {
    for (std::size_t i = 0; i < n; ++i) relaxedStore(first[i], value);
}

// relaxedFill(first, n, T{}) for the grid's only writer, which may read it
// plainly (readers on other threads only read): blocks whose bits are all zero
// already are skipped, so a mostly empty grid costs reads, not stores.
template <class T>
inline void relaxedZero(T* first, std::size_t n) noexcept {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<
        sizeof(T) == 1, std::uint8_t,
        std::conditional_t<sizeof(T) == 2, std::uint16_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
    constexpr std::size_t Block = 64;
    for (std::size_t at = 0; at < n; at += Block) {
        const std::size_t m = n - at < Block ? n - at : Block;
        Bits any = 0;
        for (std::size_t k = 0; k < m; ++k) any |= std::bit_cast<Bits>(first[at + k]);
        if (any != 0) relaxedFill(first + at, m, T{});
    }
}

// Eight bytes that other threads may store to one at a time, in one relaxed load;
// src is 8-byte aligned (each byte is one the writer stored; the eight need not
// be from one moment).
inline std::uint64_t relaxedLoadEight(const std::uint8_t* src) noexcept {
    return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(src), __ATOMIC_RELAXED);
}

// Copies n bytes that other threads may store to one at a time: eight bytes per
// relaxed load where the source is aligned (each byte is one the writer stored;
// the eight need not be from one moment).
inline void relaxedCopyBytes(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i < n && (reinterpret_cast<std::uintptr_t>(src + i) & 7u) != 0; ++i) dst[i] = relaxedLoad(src[i]);
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = relaxedLoadEight(src + i);
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i < n; ++i) dst[i] = relaxedLoad(src[i]);
}

}  // namespace kestle
