// Small SSE2 helpers shared by the row passes that work four cells at a time.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kestle {

// Lanes whose byte of the four from p is zero (all ones), the others all zeros.
inline __m128 zeroBytes(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    const __m128i z = _mm_setzero_si128();
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(v));
    b = _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(b, z));
}

// Zeroes the bytes from p, storing only to the 64-byte blocks that hold a
// set bit: an array that is mostly zero already costs reads, not stores.
inline void zeroWhereSet(void* data, std::size_t bytes) {
    auto* p = static_cast<std::uint8_t*>(data);
    auto at = [p](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
    std::size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(at(i), at(i + 16)), _mm_or_si128(at(i + 32), at(i + 48)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) != 0xFFFF) std::memset(p + i, 0, 64);
    }
    if (i < bytes) std::memset(p + i, 0, bytes - i);
}

// How many of the n bytes from p equal v, sixteen at a time.
inline std::size_t countBytes(const std::uint8_t* p, std::size_t n, std::uint8_t v) {
    const __m128i want = _mm_set1_epi8(static_cast<char>(v)), one = _mm_set1_epi8(1), z = _mm_setzero_si128();
    std::size_t i = 0, count = 0;
    while (i + 16 <= n) {
        // Up to 255 blocks per byte lane before the lanes are summed.
        __m128i lanes = z;
        for (const std::size_t end = std::min(n & ~std::size_t{15}, i + 255 * 16); i < end; i += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_add_epi8(lanes, _mm_and_si128(_mm_cmpeq_epi8(b, want), one));
        }
        const __m128i sums = _mm_sad_epu8(lanes, z);
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; i < n; ++i) count += p[i] == v;
    return count;
}

}  // namespace kestle
