#include "WaterChunkActivity.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "kestle/Lanes.h"

namespace water {

using namespace chunk;

bool chunkActiveAt(const ChunkGrid& g, std::size_t c) {
    const std::uint8_t* state = g.state;
    const std::uint8_t* sides = g.wetSides;
    if (state[c] == Awake) return true;
    const std::size_t cols = static_cast<std::size_t>(g.cols);
    const std::size_t cx = c % cols, cy = c / cols;
    const bool asleep = state[c] == Asleep;
    const std::uint8_t mine = sides[c];
    // Neighbour n pulls this chunk in when its side towards it is wet, or when
    // this one sleeps with water at the side they share.
    auto pulledBy = [&](std::size_t n, std::uint8_t theirSide, std::uint8_t mySide) {
        return state[n] == Awake && ((sides[n] & theirSide) != 0 || (asleep && (mine & mySide) != 0));
    };
    return (cx > 0 && pulledBy(c - 1, SideRight, SideLeft)) || (cx + 1 < cols && pulledBy(c + 1, SideLeft, SideRight)) ||
           (cy > 0 && pulledBy(c - cols, SideBottom, SideTop)) ||
           (cy + 1 < static_cast<std::size_t>(g.rows) && pulledBy(c + cols, SideTop, SideBottom));
}

void markActiveRange(const ChunkGrid& g, std::size_t c0, std::size_t c1, std::uint8_t* active,
                     std::vector<std::int32_t>& awakeRows) {
    const std::size_t cols = static_cast<std::size_t>(g.cols);
    const std::size_t total = cols * static_cast<std::size_t>(g.rows);
    if (c0 >= c1) return;
    // No awake chunk in the range nor in the rows beside it (a sleeping world): none
    // is active, and the flags are cleared where set, as writes cost twice what reads do.
    const std::size_t lo = c0 >= cols ? c0 - cols : 0, hi = std::min(c1 + cols, total);
    if (!std::memchr(g.state + lo, Awake, hi - lo)) {
        kestle::zeroWhereSet(active + c0, c1 - c0);
        return;
    }
    auto noteRow = [&](std::size_t c) {
        const std::int32_t row = static_cast<std::int32_t>(c / cols);
        if (awakeRows.empty() || awakeRows.back() != row) awakeRows.push_back(row);
    };
    auto one = [&](std::size_t c) {
        const std::uint8_t a = chunkActiveAt(g, c) ? 1 : 0;
        if (active[c] != a) active[c] = a;
        if (g.state[c] == Awake) noteRow(c);
    };
    // Sixteen chunks at once where all of them have a row above and below and at
    // most one map edge falls among them; the rest one by one.
    const std::uint8_t* state = g.state;
    const std::uint8_t* sides = g.wetSides;
    const __m128i lane = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i awake = _mm_set1_epi8(static_cast<char>(Awake)), asleep = _mm_set1_epi8(static_cast<char>(Asleep));
    auto has = [](__m128i v, std::uint8_t bit) {
        const __m128i b = _mm_set1_epi8(static_cast<char>(bit));
        return _mm_cmpeq_epi8(_mm_and_si128(v, b), b);
    };
    auto at = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    std::size_t c = c0;
    for (; c < c1 && (cols < 16 || c < cols); ++c) one(c);
    for (; c + 16 <= c1 && c + 16 + cols <= total; c += 16) {
        const std::size_t cx = c % cols;
        // The lanes at the map's left and right edge have no neighbour there.
        const std::size_t leftEdge = (cols - cx) % cols, rightEdge = cols - 1 - cx;
        const __m128i noLeft = _mm_cmpeq_epi8(lane, _mm_set1_epi8(static_cast<char>(leftEdge < 16 ? leftEdge : 255)));
        const __m128i noRight = _mm_cmpeq_epi8(lane, _mm_set1_epi8(static_cast<char>(rightEdge < 16 ? rightEdge : 255)));
        const __m128i s = at(state + c), mine = at(sides + c);
        const __m128i awakeHere = _mm_cmpeq_epi8(s, awake), asleepHere = _mm_cmpeq_epi8(s, asleep);
        auto pulledBy = [&](std::size_t n, std::uint8_t theirSide, std::uint8_t mySide) {
            const __m128i wet = _mm_or_si128(has(at(sides + n), theirSide), _mm_and_si128(asleepHere, has(mine, mySide)));
            return _mm_and_si128(_mm_cmpeq_epi8(at(state + n), awake), wet);
        };
        __m128i a = _mm_or_si128(awakeHere, _mm_andnot_si128(noLeft, pulledBy(c - 1, SideRight, SideLeft)));
        a = _mm_or_si128(a, _mm_andnot_si128(noRight, pulledBy(c + 1, SideLeft, SideRight)));
        a = _mm_or_si128(a, pulledBy(c - cols, SideBottom, SideTop));
        a = _mm_or_si128(a, pulledBy(c + cols, SideTop, SideBottom));
        a = _mm_and_si128(a, _mm_set1_epi8(1));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, at(active + c))) != 0xFFFF)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(active + c), a);
        if (const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(awakeHere)); bits != 0) {
            // At most two chunk rows among the lanes; the first and the last awake
            // lane each hold one of them.
            noteRow(c + static_cast<std::size_t>(__builtin_ctz(bits)));
            noteRow(c + 31 - static_cast<std::size_t>(__builtin_clz(bits)));
        }
    }
    for (; c < c1; ++c) one(c);
}

}  // namespace water
