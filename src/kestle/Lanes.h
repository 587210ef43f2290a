// Small SSE2 helpers shared by the row passes that work four cells at a time.
#pragma once

#include <emmintrin.h>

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

}  // namespace kestle
