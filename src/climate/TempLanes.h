// The lane operations of the chunk update: four lanes (SSE2), eight (AVX2) and
// sixteen, a chunk row (AVX-512).
// Both sets do per lane what the other does, comparison predicates included, so
// a stage written once over them gives the same bits in either width.
#pragma once

#include <cstdint>

#include "kestle/Intrinsics.h"
#include "kestle/LaneTargets.h"

namespace templanes {

namespace four {

// Lanes to a vector, and so also the count of vectors widen fills: 16 / 4 = 4 here, two with eight
// lanes, one with sixteen. Loops over a chunk row should step by it.
constexpr int L = 4;
using V = __m128;
using VI = __m128i;

// An unaligned load, so p needs no 16-byte alignment, but all four floats from p on must be
// readable. The store below has the same rule for writing.
inline V ld(const float* p) { return _mm_loadu_ps(p); }
inline void st(float* p, V v) { _mm_storeu_ps(p, v); }
inline V set(float f) { return _mm_set1_ps(f); }
inline V zero() { return _mm_setzero_ps(); }
inline V add(V a, V b) { return _mm_add_ps(a, b); }
inline V sub(V a, V b) { return _mm_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm_mul_ps(a, b); }
inline V div(V a, V b) { return _mm_div_ps(a, b); }
// The order of arguments matters for NaN: where either lane is NaN the result is b, and the same
// holds for max. The wider sets follow this rule too, so swapping a and b in a stage can change
// its result.
inline V min(V a, V b) { return _mm_min_ps(a, b); }
inline V max(V a, V b) { return _mm_max_ps(a, b); }
inline V band(V a, V b) { return _mm_and_ps(a, b); }
inline V bor(V a, V b) { return _mm_or_ps(a, b); }
inline V bandn(V a, V b) { return _mm_andnot_ps(a, b); }  // ~a & b
inline V bxor(V a, V b) { return _mm_xor_ps(a, b); }
// A compare fills a lane with ones where it holds and zeros where it doesn't. A pick between two
// values is then bor(band(m, x), bandn(m, y)), which gives x where m holds and y elsewhere.
inline V eq(V a, V b) { return _mm_cmpeq_ps(a, b); }
// The one compare here that is true when a lane is NaN; the others are false then. So ne(v, v)
// finds NaN lanes, and ne isn't interchangeable with a pair of lt and gt.
inline V ne(V a, V b) { return _mm_cmpneq_ps(a, b); }
inline V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V ge(V a, V b) { return _mm_cmpge_ps(a, b); }
inline V lt(V a, V b) { return _mm_cmplt_ps(a, b); }
// Collects the sign bit of each lane, lane 0 in bit 0: a compare that holds in lanes 0 and 2 gives
// 5. On plain numbers it reports the sign, -0.0 included, not whether they are nonzero.
inline int mask(V v) { return _mm_movemask_ps(v); }
// The sixteen bytes of b as floats, L to a vector.
inline void widen(__m128i b, V out[16 / L]) {
    // Interleaving with zero bytes, then with zero words, extends each byte without a sign, so 200
    // stays 200 and doesn't become -56. The low halves come first at both steps, which keeps
    // out[0] on bytes 0 to 3 and out[3] on bytes 12 to 15.
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z));
    out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z));
    out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z));
    out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z));
}

inline VI ild(const std::int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void ist(std::int32_t* p, VI v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline VI iset(std::int32_t v) { return _mm_set1_epi32(v); }
inline VI iadd(VI a, VI b) { return _mm_add_epi32(a, b); }
inline VI imin(VI a, VI b) {  // SSE2 has no 32-bit minimum
    // A signed compare, so over is all ones where a is the larger. With a = 7 and b = 3 the and
    // keeps 3 and the andnot drops 7; equal lanes take a, which is the same value.
    const VI over = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(over, b), _mm_andnot_si128(over, a));
}
inline VI iand(VI a, VI b) { return _mm_and_si128(a, b); }
inline VI ior(VI a, VI b) { return _mm_or_si128(a, b); }
inline VI iandn(VI a, VI b) { return _mm_andnot_si128(a, b); }
inline VI ixor(VI a, VI b) { return _mm_xor_si128(a, b); }
// True only if all four lanes are zero: each zero lane sets four of the sixteen byte bits, so a
// single nonzero lane leaves a gap in 0xFFFF.
inline bool izero(VI v) { return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF; }
// Reinterprets the bits without converting the number: 1.0f becomes 0x3F800000, not 1. This lets
// compare masks take part in the integer operations.
inline VI asInt(V v) { return _mm_castps_si128(v); }
inline std::int32_t first(VI v) { return _mm_cvtsi128_si32(v); }

// Lanes where lower is lighter than upper by the overturn's test, in double:
// (l - 4)^2 - (u - 4)^2 > 0.01.
inline int lighterBits(V upper, V lower) {
    // The squares are distances from 4 degrees, where water is densest, so colder and warmer water
    // can both be the lighter. Upper 4 over lower 6 gives 4 - 0 and sets the bit; upper 5 over
    // lower 3 gives 1 - 1 and doesn't. The margin stops near-equal cells from counting, and a NaN
    // lane gives no bit.
    const __m128d four = _mm_set1_pd(4.0), margin = _mm_set1_pd(0.01);
    auto pairs = [&](__m128 u, __m128 l) {
        const __m128d du = _mm_sub_pd(_mm_cvtps_pd(u), four), dl = _mm_sub_pd(_mm_cvtps_pd(l), four);
        return _mm_movemask_pd(_mm_cmpgt_pd(_mm_sub_pd(_mm_mul_pd(dl, dl), _mm_mul_pd(du, du)), margin));
    };
    // A double vector holds two lanes, so movehl brings lanes 2 and 3 down for the second call.
    // Its bits move up by two before the or, since << binds tighter than |, and bit i stands for
    // lane i.
    return pairs(upper, lower) | pairs(_mm_movehl_ps(upper, upper), _mm_movehl_ps(lower, lower)) << 2;
}

}  // namespace four

FNR_LANES_AVX2_BEGIN

namespace eight {

constexpr int L = 8;
using V = __m256;
using VI = __m256i;

// The predicates of the four-lane compares: eq, neq, gt, ge, lt.
inline V ld(const float* p) { return _mm256_loadu_ps(p); }
inline void st(float* p, V v) { _mm256_storeu_ps(p, v); }
inline V set(float f) { return _mm256_set1_ps(f); }
inline V zero() { return _mm256_setzero_ps(); }
inline V add(V a, V b) { return _mm256_add_ps(a, b); }
inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }
inline V div(V a, V b) { return _mm256_div_ps(a, b); }
inline V min(V a, V b) { return _mm256_min_ps(a, b); }
inline V max(V a, V b) { return _mm256_max_ps(a, b); }
inline V band(V a, V b) { return _mm256_and_ps(a, b); }
inline V bor(V a, V b) { return _mm256_or_ps(a, b); }
inline V bandn(V a, V b) { return _mm256_andnot_ps(a, b); }
inline V bxor(V a, V b) { return _mm256_xor_ps(a, b); }
// The unmasked compares take the predicate as an argument. The O forms are false for NaN and the U
// form of ne is true; changing one of these letters would part this set from the four-lane one.
inline V eq(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
inline V ne(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_NEQ_UQ); }
inline V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
inline V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
inline V lt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
inline int mask(V v) { return _mm256_movemask_ps(v); }
inline void widen(__m128i b, V out[16 / L]) {
    // The conversion reads only the low eight bytes of b and extends them without a sign.
    out[0] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b));
    // Bytes 8 to 15 are copied to the low half first, because that is where the conversion reads.
    out[1] = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(b, b)));
}

inline VI ild(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
inline void ist(std::int32_t* p, VI v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline VI iset(std::int32_t v) { return _mm256_set1_epi32(v); }
inline VI iadd(VI a, VI b) { return _mm256_add_epi32(a, b); }
// Signed, like the four-lane version built from a compare: -1 against 3 gives -1.
inline VI imin(VI a, VI b) { return _mm256_min_epi32(a, b); }
inline VI iand(VI a, VI b) { return _mm256_and_si256(a, b); }
inline VI ior(VI a, VI b) { return _mm256_or_si256(a, b); }
inline VI iandn(VI a, VI b) { return _mm256_andnot_si256(a, b); }
inline VI ixor(VI a, VI b) { return _mm256_xor_si256(a, b); }
// testz ands v with itself and answers 1 only if no bit of the whole register is left.
inline bool izero(VI v) { return _mm256_testz_si256(v, v) != 0; }
inline VI asInt(V v) { return _mm256_castps_si256(v); }
inline std::int32_t first(VI v) { return _mm_cvtsi128_si32(_mm256_castsi256_si128(v)); }

inline int lighterBits(V upper, V lower) {
    const __m256d four = _mm256_set1_pd(4.0), margin = _mm256_set1_pd(0.01);
    auto pairs = [&](__m128 u, __m128 l) {
        const __m256d du = _mm256_sub_pd(_mm256_cvtps_pd(u), four), dl = _mm256_sub_pd(_mm256_cvtps_pd(l), four);
        // Four doubles to a call, so each call gives four bits rather than two.
        return _mm256_movemask_pd(
            _mm256_cmp_pd(_mm256_sub_pd(_mm256_mul_pd(dl, dl), _mm256_mul_pd(du, du)), margin, _CMP_GT_OS));
    };
    // The cast takes lanes 0 to 3 and the extract lanes 4 to 7, whose bits are moved up by four to
    // make an eight-bit result in lane order.
    return pairs(_mm256_castps256_ps128(upper), _mm256_castps256_ps128(lower)) |
           pairs(_mm256_extractf128_ps(upper, 1), _mm256_extractf128_ps(lower, 1)) << 4;
}

}  // namespace eight

FNR_LANES_END

FNR_LANES_AVX512_BEGIN

namespace sixteen {

constexpr int L = 16;
using V = __m512;
using VI = __m512i;

// Compares give a lane mask; as a vector of all-ones lanes it serves the and/or picks.
inline V lanes(__mmask16 m) { return _mm512_castsi512_ps(_mm512_movm_epi32(m)); }
inline V ld(const float* p) { return _mm512_loadu_ps(p); }
inline void st(float* p, V v) { _mm512_storeu_ps(p, v); }
inline V set(float f) { return _mm512_set1_ps(f); }
inline V zero() { return _mm512_setzero_ps(); }
inline V add(V a, V b) { return _mm512_add_ps(a, b); }
inline V sub(V a, V b) { return _mm512_sub_ps(a, b); }
inline V mul(V a, V b) { return _mm512_mul_ps(a, b); }
inline V div(V a, V b) { return _mm512_div_ps(a, b); }
inline V min(V a, V b) { return _mm512_min_ps(a, b); }
inline V max(V a, V b) { return _mm512_max_ps(a, b); }
// The float forms of and, or, andnot and xor belong to AVX-512DQ, not to the foundation set, as do
// the moves between masks and vectors in lanes and mask. A processor with the foundation alone
// can't run this set.
inline V band(V a, V b) { return _mm512_and_ps(a, b); }
inline V bor(V a, V b) { return _mm512_or_ps(a, b); }
inline V bandn(V a, V b) { return _mm512_andnot_ps(a, b); }
inline V bxor(V a, V b) { return _mm512_xor_ps(a, b); }
// The compare itself yields one bit per lane; lanes spreads it to full-width ones or zeros, so a
// stage can hand it to band and bandn just as with the narrower sets.
inline V eq(V a, V b) { return lanes(_mm512_cmp_ps_mask(a, b, _CMP_EQ_OQ)); }
inline V ne(V a, V b) { return lanes(_mm512_cmp_ps_mask(a, b, _CMP_NEQ_UQ)); }
inline V gt(V a, V b) { return lanes(_mm512_cmp_ps_mask(a, b, _CMP_GT_OS)); }
inline V ge(V a, V b) { return lanes(_mm512_cmp_ps_mask(a, b, _CMP_GE_OS)); }
inline V lt(V a, V b) { return lanes(_mm512_cmp_ps_mask(a, b, _CMP_LT_OS)); }
// Takes the sign bits as the narrower versions do. Sixteen bits fit in an int without touching its
// sign, so all lanes set reads 65535.
inline int mask(V v) { return static_cast<int>(_mm512_movepi32_mask(_mm512_castps_si512(v))); }
inline void widen(__m128i b, V out[16 / L]) { out[0] = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(b)); }

inline VI ild(const std::int32_t* p) { return _mm512_loadu_si512(p); }
inline void ist(std::int32_t* p, VI v) { _mm512_storeu_si512(p, v); }
inline VI iset(std::int32_t v) { return _mm512_set1_epi32(v); }
inline VI iadd(VI a, VI b) { return _mm512_add_epi32(a, b); }
inline VI imin(VI a, VI b) { return _mm512_min_epi32(a, b); }
inline VI iand(VI a, VI b) { return _mm512_and_si512(a, b); }
inline VI ior(VI a, VI b) { return _mm512_or_si512(a, b); }
inline VI iandn(VI a, VI b) { return _mm512_andnot_si512(a, b); }
inline VI ixor(VI a, VI b) { return _mm512_xor_si512(a, b); }
// The test sets a bit for each lane that is not zero, so no bits at all means every lane is zero.
inline bool izero(VI v) { return _mm512_test_epi32_mask(v, v) == 0; }
inline VI asInt(V v) { return _mm512_castps_si512(v); }
inline std::int32_t first(VI v) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(v)); }

inline int lighterBits(V upper, V lower) {
    const __m512d four = _mm512_set1_pd(4.0), margin = _mm512_set1_pd(0.01);
    auto pairs = [&](__m256 u, __m256 l) {
        const __m512d du = _mm512_sub_pd(_mm512_cvtps_pd(u), four), dl = _mm512_sub_pd(_mm512_cvtps_pd(l), four);
        return static_cast<int>(
            _mm512_cmp_pd_mask(_mm512_sub_pd(_mm512_mul_pd(dl, dl), _mm512_mul_pd(du, du)), margin, _CMP_GT_OS));
    };
    // The lower eight lanes come from a cast and the upper eight from an extract that works on
    // doubles. The casts around it change only the type, not the bits, and the shift puts lanes 8
    // to 15 in bits 8 to 15.
    return pairs(_mm512_castps512_ps256(upper), _mm512_castps512_ps256(lower)) |
           pairs(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(upper), 1)),
                 _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(lower), 1)))
               << 8;
}

}  // namespace sixteen

FNR_LANES_END

}  // namespace templanes
