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
