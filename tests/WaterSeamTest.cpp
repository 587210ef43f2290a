// At a stripe edge the right stripe computes the flux across the edge itself, from
// what the left stripe handed over: it must be the left block's own value to the bit,
// whichever way the block goes (all wet and open, partly dry or walled, without any
// water, confined pairs, signed zeros).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "WaterTestWorld.h"

namespace {

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

struct SeamCase {
    const char* name;
    float left, right;           // water of the cells either side of the edge
    bool solidLeft, solidRight;
    bool confinedPair;
    bool blockWet;               // the rest of the left block and the cell beyond hold water
    float fluxBefore, fluxEdge, fluxAfter;  // last tick's fluxes left of, at and right of the edge
    float headLeft, headRight;
};

// The left block's flux of the edge between cells 31 and 32 of row y, and the flux
// computed from the seam records; the run spans the whole row, so the block at 16 is
// an inner one.
std::pair<float, float> bothFluxes(TestWorld& w, const SeamCase& c, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    WaterCA& ca = *w.ca;
    const int y = 20, width = ca.gridWidth;
    std::vector<float> head(static_cast<std::size_t>(width) + 1), cond(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x < width; ++x) {
        const bool inBlock = x >= 16 && x <= 32;
        const float v = inBlock && !c.blockWet ? 0.0f : 0.3f + 1.2f * u(rng);
        w.put(x, y, v);
        const std::size_t i = ca.cellIndex(x, y);
        ca.flux[i] = 0.2f * u(rng) - 0.1f;
        ca.downFlow[i] = v > 0.0f ? 0.05f * u(rng) : 0.0f;
        head[static_cast<std::size_t>(x)] = 2.0f * u(rng);
        cond[static_cast<std::size_t>(x)] = 0.01f + 0.19f * u(rng);
    }
    w.put(31, y, c.left);
    w.put(32, y, c.right);
    const std::size_t i = ca.cellIndex(32, y);
    ca.solid[i - 1] = c.solidLeft ? 1 : 0;
    ca.solid[i] = c.solidRight ? 1 : 0;
    ca.confined[i - 1] = ca.confined[i] = c.confinedPair ? 1 : 0;
    ca.flux[i - 2] = c.fluxBefore;
    ca.flux[i - 1] = c.fluxEdge;
    ca.flux[i] = c.fluxAfter;
    head[31] = c.headLeft;
    head[32] = c.headRight;
    const water::SeamLeft l{head[31], cond[31], ca.flux[i - 2], ca.flux[i - 1], 0.0f, 0.0f};
    const water::SeamRight r{head[32], cond[32], ca.flux[i], 0.0f, 0.0f, 0.0f, 0.0f};
    const float seam = ca.seamFlux(32, y, l, r);
    ca.fluxRunRow({}, {y / water::ChunkSize, 0, width, 0, width}, y, head.data(), cond.data(), c.confinedPair);
    return {ca.flux[i - 1], seam};
}

TEST(WaterSeamFlux, EqualsTheLeftBlocksEdge) {
    const SeamCase cases[] = {
        {"all wet and open", 1.0f, 0.8f, false, false, false, true, 0.01f, 0.05f, -0.02f, 1.5f, 0.4f},
        {"wet beside dry", 0.9f, 0.0f, false, false, false, true, 0.0f, 0.1f, 0.0f, 1.0f, 0.0f},
        {"dry block beside wet", 0.0f, 1.2f, false, false, false, false, 0.0f, -0.05f, 0.03f, 0.0f, 1.4f},
        {"no water at all", 0.0f, 0.0f, false, false, false, false, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {"a trace beside wet", 0.00005f, 0.7f, false, false, false, true, 0.0f, -0.01f, 0.02f, 0.0f, 0.9f},
        {"wet beside a wall", 1.0f, 0.0f, false, true, false, true, 0.02f, 0.0f, 0.0f, 1.0f, 0.0f},
        {"a wall beside wet", 0.0f, 1.0f, true, false, false, true, 0.0f, 0.0f, 0.04f, 0.0f, 1.1f},
        {"confined pair", 1.3f, 1.1f, false, false, true, true, 0.02f, 0.08f, 0.01f, 3.0f, 2.5f},
        {"confined pair pushing left", 0.9f, 1.4f, false, false, true, true, -0.03f, -0.06f, -0.01f, 1.0f, 4.0f},
        {"signed zeros", 0.5f, 0.5f, false, false, false, true, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f},
        {"signed zeros, dry", 0.0f, 0.0f, false, false, false, false, -0.0f, -0.0f, -0.0f, -0.0f, 0.0f},
        {"limited by the water left", 0.2f, 0.0f, false, false, false, true, 0.0f, 0.3f, 0.0f, 6.0f, 0.0f},
    };
    std::mt19937 rng(7);
    TestWorld w(8, 6);
    for (const SeamCase& c : cases) {
        const auto [block, seam] = bothFluxes(w, c, rng);
        EXPECT_EQ(bitsOf(seam), bitsOf(block)) << c.name << ": " << seam << " against " << block;
    }
    // And random mixtures of the above.
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < 300; ++k) {
        auto amount = [&] {
            const float r = u(rng);
            return r < 0.2f ? 0.0f : r < 0.3f ? 0.0001f * u(rng) : 2.0f * u(rng);
        };
        auto flux = [&] { return u(rng) < 0.2f ? (u(rng) < 0.5f ? -0.0f : 0.0f) : 0.4f * u(rng) - 0.2f; };
        const SeamCase c{"random",     amount(),         amount(),  u(rng) < 0.1f, u(rng) < 0.1f, u(rng) < 0.3f,
                         u(rng) < 0.7f, flux(),          flux(),    flux(),        4.0f * u(rng), 4.0f * u(rng)};
        const auto [block, seam] = bothFluxes(w, c, rng);
        ASSERT_EQ(bitsOf(seam), bitsOf(block)) << "case " << k << ": " << seam << " against " << block;
    }
}

}  // namespace
