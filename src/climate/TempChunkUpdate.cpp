// One chunk's temperature update, in named stages over an 18 x 18 window, four,
// eight or sixteen cells at a time. tests/climate/TempReference.cpp holds the
// same update cell by cell; all of them agree to the bit.
#include "climate/TempLanes.h"  // first: it brings in the lane headers

#include <algorithm>
#include <cstring>

#include "climate/TempModel.h"
#include "kestle/Relaxed.h"

namespace {

constexpr int CS = 16;
constexpr int WS = TempModel::Window;
constexpr float Unset = TempChunk::Unset;
constexpr float Wet = 0.0001f;  // the water threshold of a wet cell
constexpr int BelowRows = 256;  // how far an overturn reaches below its chunk

// A cell joins the layer above it while it is the lighter one (further from 4 degrees).
bool lighter(double t, double mean) { return (t - 4.0) * (t - 4.0) - (mean - 4.0) * (mean - 4.0) > 0.01; }

// Window cell (x, y) of the chunk, x and y from -1 to 16.
inline int at(int x, int y) { return (y + 1) * WS + x + 1; }

// The border of a window into another: all the conduction steps read of it (the
// corners are never read).
void copyBorder(float* to, const float* from) {
    std::memcpy(to + 1, from + 1, CS * sizeof(float));
    std::memcpy(to + (WS - 1) * WS + 1, from + (WS - 1) * WS + 1, CS * sizeof(float));
    for (int y = 1; y <= CS; ++y) {
        to[y * WS] = from[y * WS];
        to[y * WS + WS - 1] = from[y * WS + WS - 1];
    }
}

// Conduction into a second window, four cells at a time, in the order the plain sum takes.
void conductFour(float* window, const TempWeights& w, int steps) {
    alignas(16) float other[WS * WS];
    copyBorder(other, window);
    float* src = window;
    float* dst = other;
    for (int s = 0; s < steps; ++s) {
        for (int y = 0; y < CS; ++y) {
            const float* c = src + (y + 1) * WS + 1;
            float* out = dst + (y + 1) * WS + 1;
#pragma GCC unroll 4
            for (int q = 0; q < CS; q += 4) {
                // Four cells at a time, in the order the plain sum takes.
                const __m128 t = _mm_loadu_ps(c + q);
                __m128 sum = _mm_mul_ps(_mm_load_ps(&w.plane[0][y * CS + q]), _mm_sub_ps(_mm_loadu_ps(c + q - WS), t));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[1][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + WS), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[2][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q - 1), t)));
                sum = _mm_add_ps(sum, _mm_mul_ps(_mm_load_ps(&w.plane[3][y * CS + q]),
                                                 _mm_sub_ps(_mm_loadu_ps(c + q + 1), t)));
                _mm_storeu_ps(out + q, _mm_add_ps(t, sum));
            }
        }
        std::swap(src, dst);
    }
    if (src != window)
        for (int y = 1; y <= CS; ++y) std::memcpy(window + y * WS + 1, src + y * WS + 1, CS * sizeof(float));
}

// The same with eight lanes, where the processor has them: the same operations
// in the same order, so the same bits. In place, as the sixteen lanes work: the
// row above stays in registers as it was, a row's new values are stored once
// both its halves are done, and the row below is not yet written.
__attribute__((target("avx"))) void conductEight(float* window, const TempWeights& w, int steps) {
    for (int s = 0; s < steps; ++s) {
        __m256 up[2], mid[2];
#pragma GCC unroll 4
        for (int h = 0; h < 2; ++h) {
            up[h] = _mm256_loadu_ps(window + 1 + 8 * h);
            mid[h] = _mm256_loadu_ps(window + WS + 1 + 8 * h);
        }
        for (int y = 0; y < CS; ++y) {
            float* const c = window + (y + 1) * WS + 1;
            __m256 next[2];
#pragma GCC unroll 4
            for (int h = 0; h < 2; ++h) {
                const int q = 8 * h;
                const __m256 t = mid[h];
                const __m256 down = _mm256_loadu_ps(c + q + WS);
                __m256 sum = _mm256_mul_ps(_mm256_loadu_ps(&w.plane[0][y * CS + q]), _mm256_sub_ps(up[h], t));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[1][y * CS + q]), _mm256_sub_ps(down, t)));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[2][y * CS + q]),
                                                       _mm256_sub_ps(_mm256_loadu_ps(c + q - 1), t)));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(&w.plane[3][y * CS + q]),
                                                       _mm256_sub_ps(_mm256_loadu_ps(c + q + 1), t)));
                next[h] = _mm256_add_ps(t, sum);
                up[h] = t;
                mid[h] = down;
            }
#pragma GCC unroll 4
            for (int h = 0; h < 2; ++h) _mm256_storeu_ps(c + 8 * h, next[h]);
        }
    }
}

// The update's conduction below sixteen lanes: eight where the processor has them.
void conductNarrow(float* window, const TempWeights& w, int steps) {
    static const bool eight = __builtin_cpu_supports("avx");
    if (eight)
        conductEight(window, w, steps);
    else
        conductFour(window, w, steps);
}

}  // namespace

namespace {
namespace four {
using namespace templanes::four;
#include "climate/TempChunkStages.inc"
}  // namespace four

FNR_LANES_AVX2_BEGIN
namespace eight {
using namespace templanes::eight;
#include "climate/TempChunkStages.inc"
}  // namespace eight
FNR_LANES_END

FNR_LANES_AVX512_BEGIN
namespace sixteen {
using namespace templanes::sixteen;
#include "climate/TempChunkStages.inc"
}  // namespace sixteen
FNR_LANES_END
}  // namespace

void TempModel::blockUpdate(std::int32_t chunk, const TempParams& p, std::int32_t ahead) {
    if (lanes == 16)
        sixteen::update(*this, g, chunk, p, ahead);
    else if (lanes == 8)
        eight::update(*this, g, chunk, p, ahead);
    else
        four::update(*this, g, chunk, p, ahead);
}

void TempModel::conduct(float* window, const TempWeights& w, int steps, int lanes) {
    if (lanes == 16)
        sixteen::conduct(window, w, steps);
    else if (lanes == 8)
        conductEight(window, w, steps);
    else
        conductFour(window, w, steps);
}
