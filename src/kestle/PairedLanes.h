// Sixteen float lanes on a processor without AVX-512: each 512-bit vector is a
// pair of AVX2 vectors, so code written for the sixteen-lane instructions runs
// here as it is (PairedLanesNames.inc maps the names). Every operation does per
// lane exactly what its AVX-512 original does, so both give the same bits.
#pragma once

#include <cstdint>
#include <type_traits>

#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"

FNR_LANES_AVX2_BEGIN
namespace kestle::paired {

#define FNR_PAIRED [[gnu::always_inline]] inline

struct F16 {
    __m256 lo, hi;
};
struct D8 {
    __m256d lo, hi;
};
struct I16 {
    __m256i lo, hi;
};
using K8 = __mmask8;

// --- masks ---
// The lanes of eight bits of k as a vector mask.
FNR_PAIRED __m256 lanes8(unsigned k) {
    const __m256i bit = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(k)), bit), bit));
}
constexpr __m256 constantLanes8(unsigned k) {
    constexpr float on = __builtin_bit_cast(float, 0xFFFFFFFFu);
    auto lane = [&](int i) { return (k >> i) & 1u ? on : 0.0f; };
    return __m256{lane(0), lane(1), lane(2), lane(3), lane(4), lane(5), lane(6), lane(7)};
}
FNR_PAIRED __m256d lanes4(unsigned k) {
    const __m256i bit = _mm256_setr_epi64x(1, 2, 4, 8);
    return _mm256_castsi256_pd(
        _mm256_cmpeq_epi64(_mm256_and_si256(_mm256_set1_epi64x(static_cast<long long>(k)), bit), bit));
}
// The bytes of sixteen bits of k as a vector mask.
FNR_PAIRED __m128i bytes16(unsigned k) {
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i b = _mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(k)), spread);
    return _mm_cmpeq_epi8(_mm_and_si128(b, bit), bit);
}

// A sixteen-lane mask as its bits and as the two vector masks: compares give
// both, the masked operations take the vectors, and whichever of the two a
// mask's users never read is dropped by the compiler. So a mask that goes from
// a compare to a blend never passes through the bits, as it doesn't in AVX-512.
struct K16 {
    unsigned bits;
    __m256 lo, hi;

    K16() = default;
    constexpr K16(unsigned b) : bits(b & 0xFFFFu), lo(), hi() {
        if (std::is_constant_evaluated()) {
            lo = constantLanes8(b & 0xFFu);
            hi = constantLanes8((b >> 8) & 0xFFu);
        } else {
            lo = lanes8(b & 0xFFu);
            hi = lanes8((b >> 8) & 0xFFu);
        }
    }
    FNR_PAIRED K16(unsigned b, __m256 l, __m256 h) : bits(b), lo(l), hi(h) {}
    constexpr operator unsigned() const { return bits; }
};
// Between two masks only: a mask and a number meet as numbers.
template <class A, class B>
concept TwoMasks = std::is_same_v<A, K16> && std::is_same_v<B, K16>;
template <class A, class B>
    requires TwoMasks<A, B>
FNR_PAIRED K16 operator&(A a, B b) {
    return {a.bits & b.bits, _mm256_and_ps(a.lo, b.lo), _mm256_and_ps(a.hi, b.hi)};
}
template <class A, class B>
    requires TwoMasks<A, B>
FNR_PAIRED K16 operator|(A a, B b) {
    return {a.bits | b.bits, _mm256_or_ps(a.lo, b.lo), _mm256_or_ps(a.hi, b.hi)};
}
template <class A, class B>
    requires TwoMasks<A, B>
FNR_PAIRED K16& operator&=(A& a, B b) {
    return a = a & b;
}
template <class A, class B>
    requires TwoMasks<A, B>
FNR_PAIRED K16& operator|=(A& a, B b) {
    return a = a | b;
}
template <class A>
    requires std::is_same_v<A, K16>
FNR_PAIRED K16 operator~(A a) {
    const __m256 ones = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    return {~a.bits & 0xFFFFu, _mm256_xor_ps(a.lo, ones), _mm256_xor_ps(a.hi, ones)};
}

FNR_PAIRED K16 maskOf(__m256 lo, __m256 hi) {
    return {static_cast<unsigned>(_mm256_movemask_ps(lo)) | static_cast<unsigned>(_mm256_movemask_ps(hi)) << 8, lo,
            hi};
}
// Of sixteen bytes that are 0 or all ones.
FNR_PAIRED K16 maskOfBytes(__m128i bytes) {
    return {static_cast<unsigned>(_mm_movemask_epi8(bytes)), _mm256_castsi256_ps(_mm256_cvtepi8_epi32(bytes)),
            _mm256_castsi256_ps(_mm256_cvtepi8_epi32(_mm_unpackhi_epi64(bytes, bytes)))};
}

// --- loads, stores, constants ---
FNR_PAIRED F16 mm512_loadu_ps(const void* p) {
    const float* f = static_cast<const float*>(p);
    return {_mm256_loadu_ps(f), _mm256_loadu_ps(f + 8)};
}
FNR_PAIRED void mm512_storeu_ps(void* p, F16 v) {
    float* f = static_cast<float*>(p);
    _mm256_storeu_ps(f, v.lo);
    _mm256_storeu_ps(f + 8, v.hi);
}
FNR_PAIRED I16 mm512_loadu_si512(const void* p) {
    const __m256i* q = static_cast<const __m256i*>(p);
    return {_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1)};
}
// Masked lanes are neither read nor written, as with AVX-512: no fault past an end.
FNR_PAIRED F16 mm512_maskz_loadu_ps(K16 k, const void* p) {
    const float* f = static_cast<const float*>(p);
    if (k == 0xFFFF) return mm512_loadu_ps(f);
    return {_mm256_maskload_ps(f, _mm256_castps_si256(k.lo)),
            _mm256_maskload_ps(f + 8, _mm256_castps_si256(k.hi))};
}
FNR_PAIRED void mm512_mask_storeu_ps(void* p, K16 k, F16 v) {
    float* f = static_cast<float*>(p);
    if (k == 0xFFFF) return mm512_storeu_ps(f, v);
    if (k & 0xFFu) _mm256_maskstore_ps(f, _mm256_castps_si256(k.lo), v.lo);
    if (k >> 8) _mm256_maskstore_ps(f + 8, _mm256_castps_si256(k.hi), v.hi);
}
FNR_PAIRED F16 mm512_set1_ps(float v) { return {_mm256_set1_ps(v), _mm256_set1_ps(v)}; }
FNR_PAIRED F16 mm512_setzero_ps() { return {_mm256_setzero_ps(), _mm256_setzero_ps()}; }
FNR_PAIRED D8 mm512_setzero_pd() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
FNR_PAIRED I16 mm512_setzero_si512() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }
FNR_PAIRED F16 mm512_broadcastss_ps(__m128 v) { return {_mm256_broadcastss_ps(v), _mm256_broadcastss_ps(v)}; }
FNR_PAIRED F16 mm512_broadcast_f32x4(__m128 v) {
    const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(v), v, 1);
    return {b, b};
}

// --- arithmetic, lane by lane ---
FNR_PAIRED F16 mm512_add_ps(F16 a, F16 b) { return {_mm256_add_ps(a.lo, b.lo), _mm256_add_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_sub_ps(F16 a, F16 b) { return {_mm256_sub_ps(a.lo, b.lo), _mm256_sub_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_mul_ps(F16 a, F16 b) { return {_mm256_mul_ps(a.lo, b.lo), _mm256_mul_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_div_ps(F16 a, F16 b) { return {_mm256_div_ps(a.lo, b.lo), _mm256_div_ps(a.hi, b.hi)}; }
// The same operand rule as the originals: the second where a lane compares unordered or equal.
FNR_PAIRED F16 mm512_min_ps(F16 a, F16 b) { return {_mm256_min_ps(a.lo, b.lo), _mm256_min_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_max_ps(F16 a, F16 b) { return {_mm256_max_ps(a.lo, b.lo), _mm256_max_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_xor_ps(F16 a, F16 b) { return {_mm256_xor_ps(a.lo, b.lo), _mm256_xor_ps(a.hi, b.hi)}; }
FNR_PAIRED F16 mm512_or_ps(F16 a, F16 b) { return {_mm256_or_ps(a.lo, b.lo), _mm256_or_ps(a.hi, b.hi)}; }
FNR_PAIRED I16 mm512_or_si512(I16 a, I16 b) { return {_mm256_or_si256(a.lo, b.lo), _mm256_or_si256(a.hi, b.hi)}; }
FNR_PAIRED D8 mm512_add_pd(D8 a, D8 b) { return {_mm256_add_pd(a.lo, b.lo), _mm256_add_pd(a.hi, b.hi)}; }
FNR_PAIRED D8 mm512_sub_pd(D8 a, D8 b) { return {_mm256_sub_pd(a.lo, b.lo), _mm256_sub_pd(a.hi, b.hi)}; }

// --- with a mask ---
// k ? b : a
FNR_PAIRED F16 mm512_mask_blend_ps(K16 k, F16 a, F16 b) {
    return {_mm256_blendv_ps(a.lo, b.lo, k.lo), _mm256_blendv_ps(a.hi, b.hi, k.hi)};
}
FNR_PAIRED D8 mm512_mask_blend_pd(K8 k, D8 a, D8 b) {
    return {_mm256_blendv_pd(a.lo, b.lo, lanes4(k & 0xFu)), _mm256_blendv_pd(a.hi, b.hi, lanes4(k >> 4))};
}
FNR_PAIRED F16 mm512_mask_mov_ps(F16 src, K16 k, F16 a) { return mm512_mask_blend_ps(k, src, a); }
FNR_PAIRED F16 mm512_maskz_mov_ps(K16 k, F16 a) {
    return {_mm256_and_ps(k.lo, a.lo), _mm256_and_ps(k.hi, a.hi)};
}
FNR_PAIRED F16 mm512_mask_add_ps(F16 src, K16 k, F16 a, F16 b) {
    return mm512_mask_blend_ps(k, src, mm512_add_ps(a, b));
}
FNR_PAIRED F16 mm512_mask_sub_ps(F16 src, K16 k, F16 a, F16 b) {
    return mm512_mask_blend_ps(k, src, mm512_sub_ps(a, b));
}
FNR_PAIRED F16 mm512_mask_mul_ps(F16 src, K16 k, F16 a, F16 b) {
    return mm512_mask_blend_ps(k, src, mm512_mul_ps(a, b));
}
FNR_PAIRED F16 mm512_maskz_add_ps(K16 k, F16 a, F16 b) { return mm512_maskz_mov_ps(k, mm512_add_ps(a, b)); }
FNR_PAIRED F16 mm512_maskz_sub_ps(K16 k, F16 a, F16 b) { return mm512_maskz_mov_ps(k, mm512_sub_ps(a, b)); }
FNR_PAIRED __m256d mm256_mask_add_pd(__m256d src, K8 k, __m256d a, __m256d b) {
    return _mm256_blendv_pd(src, _mm256_add_pd(a, b), lanes4(k & 0xFu));
}
FNR_PAIRED __m128d mm_mask_add_sd(__m128d src, K8 k, __m128d a, __m128d b) {
    return (k & 1u) ? _mm_add_sd(a, b) : _mm_move_sd(a, src);
}

// --- compares, to sixteen bits ---
// The predicate is a constant once inlined; the switch keeps every
// instruction's immediate a literal.
FNR_PAIRED __m256 cmp8(__m256 a, __m256 b, int predicate) {
    switch (predicate) {
        case _CMP_GE_OS: return _mm256_cmp_ps(a, b, _CMP_GE_OS);
        case _CMP_GT_OS: return _mm256_cmp_ps(a, b, _CMP_GT_OS);
        case _CMP_LT_OS: return _mm256_cmp_ps(a, b, _CMP_LT_OS);
        case _CMP_LE_OS: return _mm256_cmp_ps(a, b, _CMP_LE_OS);
        case _CMP_NEQ_UQ: return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ);
        case _CMP_NGT_UQ: return _mm256_cmp_ps(a, b, _CMP_NGT_UQ);
        case _CMP_UNORD_Q: return _mm256_cmp_ps(a, b, _CMP_UNORD_Q);
        default: __builtin_trap();
    }
}
FNR_PAIRED K16 mm512_cmp_ps_mask(F16 a, F16 b, int predicate) {
    return maskOf(cmp8(a.lo, b.lo, predicate), cmp8(a.hi, b.hi, predicate));
}
FNR_PAIRED K16 mm512_mask_cmp_ps_mask(K16 k, F16 a, F16 b, int predicate) {
    return k & mm512_cmp_ps_mask(a, b, predicate);
}
FNR_PAIRED K16 mm512_cmpneq_epi32_mask(I16 a, I16 b) {
    return ~maskOf(_mm256_castsi256_ps(_mm256_cmpeq_epi32(a.lo, b.lo)),
                   _mm256_castsi256_ps(_mm256_cmpeq_epi32(a.hi, b.hi)));
}
FNR_PAIRED K16 mm512_test_epi32_mask(I16 a, I16 b) {
    const __m256i z = _mm256_setzero_si256();
    return ~maskOf(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(a.lo, b.lo), z)),
                   _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(a.hi, b.hi), z)));
}

// --- sixteen bytes with a mask ---
FNR_PAIRED K16 mm_cmpeq_epi8_mask(__m128i a, __m128i b) {
    return maskOfBytes(_mm_cmpeq_epi8(a, b));
}
FNR_PAIRED K16 mm_test_epi8_mask(__m128i a, __m128i b) {
    return ~maskOfBytes(_mm_cmpeq_epi8(_mm_and_si128(a, b), _mm_setzero_si128()));
}
FNR_PAIRED __m128i mm_maskz_mov_epi8(K16 k, __m128i a) { return _mm_and_si128(bytes16(k.bits), a); }
FNR_PAIRED __m128i mm_maskz_loadu_epi8(K16 k, const void* p) {
    if (k == 0xFFFF) return _mm_loadu_si128(static_cast<const __m128i*>(p));
    alignas(16) std::uint8_t b[16] = {};
    const std::uint8_t* s = static_cast<const std::uint8_t*>(p);
    for (int i = 0; i < 16; ++i)
        if ((k >> i) & 1u) b[i] = s[i];
    return _mm_load_si128(reinterpret_cast<const __m128i*>(b));
}
// The unmasked bytes are stored back as they were: the callers own all sixteen.
FNR_PAIRED void mm_mask_storeu_epi8(void* p, K16 k, __m128i v) {
    __m128i* q = static_cast<__m128i*>(p);
    if (k == 0) return;
    _mm_storeu_si128(q, k == 0xFFFF ? v : _mm_blendv_epi8(_mm_loadu_si128(q), v, bytes16(k)));
}

// --- moving lanes ---
FNR_PAIRED I16 mm512_castps_si512(F16 v) { return {_mm256_castps_si256(v.lo), _mm256_castps_si256(v.hi)}; }
FNR_PAIRED F16 mm512_castsi512_ps(I16 v) { return {_mm256_castsi256_ps(v.lo), _mm256_castsi256_ps(v.hi)}; }
FNR_PAIRED __m256 mm512_castps512_ps256(F16 v) { return v.lo; }
FNR_PAIRED __m128 mm512_castps512_ps128(F16 v) { return _mm256_castps256_ps128(v.lo); }
// The upper lanes are undefined in the original; zero here.
FNR_PAIRED F16 mm512_castps256_ps512(__m256 v) { return {v, _mm256_setzero_ps()}; }
FNR_PAIRED F16 mm512_insertf32x8(F16 v, __m256 x, int half) { return half ? F16{v.lo, x} : F16{x, v.hi}; }
FNR_PAIRED __m256 mm512_extractf32x8_ps(F16 v, int half) { return half ? v.hi : v.lo; }
FNR_PAIRED __m128 mm512_extractf32x4_ps(F16 v, int quarter) {
    switch (quarter) {
        case 0: return _mm256_castps256_ps128(v.lo);
        case 1: return _mm256_extractf128_ps(v.lo, 1);
        case 2: return _mm256_castps256_ps128(v.hi);
        default: return _mm256_extractf128_ps(v.hi, 1);
    }
}
FNR_PAIRED __m256d mm512_castpd512_pd256(D8 v) { return v.lo; }
FNR_PAIRED __m128d mm512_castpd512_pd128(D8 v) { return _mm256_castpd256_pd128(v.lo); }
FNR_PAIRED __m256d mm512_extractf64x4_pd(D8 v, int half) { return half ? v.hi : v.lo; }
FNR_PAIRED __m128d mm512_extractf64x2_pd(D8 v, int quarter) {
    return _mm_castps_pd(mm512_extractf32x4_ps(F16{_mm256_castpd_ps(v.lo), _mm256_castpd_ps(v.hi)}, quarter));
}
FNR_PAIRED float mm512_cvtss_f32(F16 v) { return _mm256_cvtss_f32(v.lo); }
FNR_PAIRED D8 mm512_cvtps_pd(__m256 v) {
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(v)), _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1))};
}
FNR_PAIRED __m256 mm512_cvtpd_ps(D8 v) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(v.lo)), _mm256_cvtpd_ps(v.hi), 1);
}
// Lanes shift+i .. shift+15+i of b then a (b the low half); the tick uses 1 and 15.
FNR_PAIRED I16 mm512_alignr_epi32(I16 a, I16 b, int shift) {
    if (shift == 15) {
        // {b15, a0, ..., a14}
        const __m256i r = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
        const __m256i alo = _mm256_permutevar8x32_epi32(a.lo, r), ahi = _mm256_permutevar8x32_epi32(a.hi, r);
        const __m256i bhi = _mm256_permutevar8x32_epi32(b.hi, r);
        return {_mm256_blend_epi32(alo, bhi, 0x01), _mm256_blend_epi32(ahi, alo, 0x01)};
    }
    if (shift == 1) {
        // {b1, ..., b15, a0}
        const __m256i l = _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 0);
        const __m256i blo = _mm256_permutevar8x32_epi32(b.lo, l), bhi = _mm256_permutevar8x32_epi32(b.hi, l);
        const __m256i alo = _mm256_permutevar8x32_epi32(a.lo, l);
        return {_mm256_blend_epi32(blo, bhi, 0x80), _mm256_blend_epi32(bhi, alo, 0x80)};
    }
    alignas(32) std::int32_t t[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(t), b.lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t + 8), b.hi);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t + 16), a.lo);
    _mm256_store_si256(reinterpret_cast<__m256i*>(t + 24), a.hi);
    const int s = shift & 15;
    return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s)),
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + s + 8))};
}
// The halves, then the quarters, then pairs: the original's order.
FNR_PAIRED float mm512_reduce_max_ps(F16 v) {
    const __m256 h = _mm256_max_ps(v.hi, v.lo);
    const __m128 q = _mm_max_ps(_mm256_extractf128_ps(h, 1), _mm256_castps256_ps128(h));
    const __m128 p = _mm_max_ps(q, _mm_shuffle_ps(q, q, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_cvtss_f32(_mm_max_ps(p, _mm_shuffle_ps(p, p, _MM_SHUFFLE(0, 1, 0, 1))));
}

#undef FNR_PAIRED

}  // namespace kestle::paired
FNR_LANES_END
