/*
 * Compares the sixteen-lane operations of kestle::paired with plain loops over arrays. Thin
 * wrappers inside the lane section take and return pointers and plain numbers, so vector types
 * stay out of the test bodies. Each test must ask haveAvx2() before it calls a wrapper, and skips
 * itself where the answer is no. Random inputs come from fixed seeds, so a failure comes back on
 * the next run.
 */
#include "kestle/PairedLanes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>

namespace {

using namespace kestle::paired;

// The checks run in AVX2 code and hand back plain numbers; the tests look at
// the processor first.
FNR_LANES_AVX2_BEGIN

F16 load16(const float* p) { return mm512_loadu_ps(p); }
// Loads and stores are the unaligned kind, since the tests pass ordinary local arrays.
void store16(float* p, F16 v) { mm512_storeu_ps(p, v); }

// Lanes {shift .. shift + 15} of b then a, as the tick's follow and lead use them.
void alignr(const float* a, const float* b, int shift, float* out) {
    // b is the low half of the joined 32 lanes. With shift 5, out[0] is b[5], out[10] is b[15] and
    // out[11] is a[0]. The casts only relabel the bits; no float is converted to an integer.
    store16(out, mm512_castsi512_ps(mm512_alignr_epi32(mm512_castps_si512(load16(a)), mm512_castps_si512(load16(b)),
                                                       shift)));
}

float reduceMax(const float* v) { return mm512_reduce_max_ps(load16(v)); }

// Bit i of k stands for lane i; lanes whose bit is clear come out as zero.
void maskedLoad(unsigned k, const float* p, float* out) { store16(out, mm512_maskz_loadu_ps(K16(k), p)); }
void maskedLoadBytes(unsigned k, const void* p, std::uint8_t* out) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), mm_maskz_loadu_epi8(K16(k), p));
}
// The mask limits only the writing: v is loaded whole and must hold sixteen floats.
void maskedStore(unsigned k, float* p, const float* v) { mm512_mask_storeu_ps(p, K16(k), load16(v)); }
void maskedStoreBytes(unsigned k, void* p, const std::uint8_t* v) {
    mm_mask_storeu_epi8(p, K16(k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
}

// A mask made by compares and combined as the tick combines them: its two
// vector masks give back its bits.
struct MaskPair {
    // The same mask seen twice, as its integer and as rebuilt from the lanes it selects; the two
    // must agree.
    unsigned bits, fromVectors;
};
MaskPair combined(const float* a, const float* b, const std::uint8_t* bytes, int form) {
    const K16 ge = mm512_cmp_ps_mask(load16(a), load16(b), _CMP_GE_OS);
    const K16 lt = mm512_cmp_ps_mask(load16(a), load16(b), _CMP_LT_OS);
    const K16 zero = mm_cmpeq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)), _mm_setzero_si128());
    // Forms 0 to 2 combine compare results, two of them with a complement; form 3 builds a mask
    // from plain bits instead.
    K16 m = form == 0 ? ge & zero : form == 1 ? ~ge | lt : form == 2 ? ~(zero & lt) : K16(ge.bits ^ 0x5A5Au);
    // Adds the lanes where the byte is zero and b > a. With form 2 these are just the lanes the
    // complement left out, so the result is 0xFFFF.
    m |= mm512_mask_cmp_ps_mask(zero, load16(b), load16(a), _CMP_GT_OS);
    const F16 ones = mm512_set1_ps(1.0f);
    float lanes[16];
    // Selected lanes become 1 and the rest 0, so lane i gives back bit i.
    store16(lanes, mm512_maskz_mov_ps(m, ones));
    unsigned fromVectors = 0;
    for (int i = 0; i < 16; ++i)
        if (lanes[i] == 1.0f) fromVectors |= 1u << i;
    return {m.bits, fromVectors};
}

// haveAvx2 stays behind this line because it has to run on processors without AVX2 too.
FNR_LANES_END

bool haveAvx2() { return kestle::widestLanes() >= 8; }

// Two pages, the second unreadable: p points `back` bytes before its start.
struct EdgeOfPage {
    // back must not exceed one page. With 60 bytes, fifteen floats fit before the boundary and a
    // sixteenth would lie on the unreadable page.
    explicit EdgeOfPage(std::size_t back) {
        const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        base = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        size = 2 * page;
        mprotect(base + page, page, PROT_NONE);
        p = base + page - back;
    }
    // Unmaps both pages; the protected one needs no change of rights first.
    ~EdgeOfPage() { munmap(base, size); }
    char* base;
    std::size_t size;
    char* p;
};

}  // namespace

TEST(PairedLanes, ShiftsAndMaximumAsTheSixteenLaneInstructions) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 here";
    float a[16], b[16], out[16];
    for (int i = 0; i < 16; ++i) {
        a[i] = 100.0f + static_cast<float>(i);
        b[i] = static_cast<float>(i);
    }
    // Shift 0 must give b unchanged; shift 15 gives b[15] followed by a[0] to a[14].
    for (int shift : {1, 15, 5, 0}) {
        alignr(a, b, shift, out);
        for (int i = 0; i < 16; ++i) {
            const int j = i + shift;
            EXPECT_EQ(out[i], j < 16 ? b[j] : a[j - 16]) << "shift " << shift << " lane " << i;
        }
    }
    std::mt19937 rng(3);
    for (int round = 0; round < 50; ++round) {
        float v[16];
        for (float& x : v) x = std::uniform_real_distribution<float>(-5.0f, 5.0f)(rng);
        // Exact equality is right here: a maximum is one of the inputs, with no rounding.
        EXPECT_EQ(reduceMax(v), *std::max_element(v, v + 16));
    }
}

// The masked-off lanes are neither read (no fault on the page beyond) nor
// written (the bytes there keep their values).
TEST(PairedLanes, MaskedLoadsAndStoresTouchOnlyTheirLanes) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 here";
    {
        EdgeOfPage edge(15 * sizeof(float));
        float* f = reinterpret_cast<float*>(edge.p);
        for (int i = 0; i < 15; ++i) f[i] = static_cast<float>(i + 1);
        float out[16];
        // 0x7FFF selects lanes 0 to 14. Touching lane 15 would end the test program with a fault
        // rather than a failed expectation.
        maskedLoad(0x7FFF, f, out);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(out[i], static_cast<float>(i + 1));
        EXPECT_EQ(out[15], 0.0f);
    }
    {
        EdgeOfPage edge(15);
        std::uint8_t* s = reinterpret_cast<std::uint8_t*>(edge.p);
        for (int i = 0; i < 15; ++i) s[i] = static_cast<std::uint8_t>(i + 1);
        std::uint8_t out[16];
        maskedLoadBytes(0x7FFF, s, out);
        for (int i = 0; i < 15; ++i) EXPECT_EQ(out[i], i + 1);
        EXPECT_EQ(out[15], 0);
    }
    std::mt19937 rng(5);
    // No lane, all lanes, each half of eight, only the outer two, all but those, and a mixed
    // pattern.
    for (unsigned k : {0x0000u, 0xFFFFu, 0x00FFu, 0xFF00u, 0x8001u, 0x7FFEu, 0x1234u}) {
        float dst[16], v[16];
        std::uint8_t bytes[16], vb[16];
        for (int i = 0; i < 16; ++i) {
            // Old values are negative and new ones are not, so a kept lane can't pass for a
            // written one. The bytes work alike: 0xEE against 0 to 15.
            dst[i] = -1.0f - static_cast<float>(i);
            v[i] = static_cast<float>(rng() % 1000);
            bytes[i] = 0xEE;
            vb[i] = static_cast<std::uint8_t>(i);
        }
        maskedStore(k, dst, v);
        maskedStoreBytes(k, bytes, vb);
        for (int i = 0; i < 16; ++i) {
            const bool on = (k >> i) & 1u;
            EXPECT_EQ(dst[i], on ? v[i] : -1.0f - static_cast<float>(i)) << std::hex << k << " lane " << i;
            EXPECT_EQ(bytes[i], on ? vb[i] : 0xEE) << std::hex << k << " byte " << i;
        }
    }
}

TEST(PairedLanes, AMaskKeepsItsBitsAndItsVectorsAlike) {
    if (!haveAvx2()) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        float a[16], b[16];
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i) {
            // Only the values 0 to 3 occur, so ties are frequent and >= is told apart from >.
            a[i] = static_cast<float>(rng() % 4);
            b[i] = static_cast<float>(rng() % 4);
            // About a third of the bytes are zero; the others range from 1 to 255.
            bytes[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng() % 255 + 1);
        }
        for (int form = 0; form < 4; ++form) {
            const MaskPair m = combined(a, b, bytes, form);
            EXPECT_EQ(m.bits, m.fromVectors) << "round " << round << " form " << form;
            // A complement taken in a wider integer could set bits above the sixteen lanes; none
            // may remain.
            EXPECT_EQ(m.bits & ~0xFFFFu, 0u);
        }
    }
}
