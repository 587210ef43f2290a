// The dirt pass interval, read once from FNR_DIRTTICKS: CTest runs this program
// once per setting, with the interval it expects as the first argument.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "WaterTestWorld.h"

namespace {

std::uint32_t expected = 0;

TEST(DirtTicks, PassesRunEveryNthTick) {
    const char* text = std::getenv("FNR_DIRTTICKS");
    ASSERT_EQ(WaterCA::dirtPassInterval(), expected) << (text ? text : "(unset)");

    // Still water over stone: the first pass settles 0.002 N of the mud, at the N-th tick.
    TestWorld w;
    w.activateAll();
    w.solidCell(20, 21);
    w.put(20, 20, 1.0f);
    WaterCA& ca = *w.ca;
    ca.dirtChunkAt(20, 20).kinds[Mud][DirtChunk::slot(20, 20)] = 0.5f;
    const float& deposit = ca.dirtChunkAt(20, 20).deposit[DirtChunk::slot(20, 20)];
    for (std::uint32_t t = 1; t < expected; ++t) {
        ca.dirtTick();
        ASSERT_EQ(deposit, 0.0f) << "tick " << t;
    }
    ca.dirtTick();
    EXPECT_NEAR(deposit, 0.5 * 0.002 * expected, 1e-9);
    // At the largest interval a pass settles all of it, and never more.
    EXPECT_GE(ca.dirtChunkAt(20, 20).kinds[Mud][DirtChunk::slot(20, 20)], 0.0f);
    EXPECT_EQ(ca.dirtPassCounter, 0u);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <expected interval>\n", argv[0]);
        return 2;
    }
    expected = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    return RUN_ALL_TESTS();
}
