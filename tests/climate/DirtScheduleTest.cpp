// Where the dirt pass cuts its chunk columns: a seam goes where few chunks wait at it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "WaterStripes.h"
#include "climate/DirtSchedule.h"

namespace {

constexpr std::int32_t Cols = 40;

// Chunks of one row (cy 0) by column: count[cx] chunks in column cx, each in a row of its own.
std::vector<std::int32_t> listOf(const std::vector<int>& count) {
    std::vector<std::int32_t> list;
    for (int row = 0;; ++row) {
        bool any = false;
        for (std::int32_t cx = 0; cx < static_cast<std::int32_t>(count.size()); ++cx)
            if (count[static_cast<std::size_t>(cx)] > row) {
                list.push_back(row * Cols + cx);
                any = true;
            }
        if (!any) return list;
    }
}

struct Case {
    const char* name;
    std::vector<int> count;  // chunks per column
    int threads;
    std::size_t stripes, edgeChunks;  // edge chunks: those that wait for another
    std::vector<std::int32_t> seams;  // first column of stripes 1..
};

TEST(DirtSchedule, SeamsGoWhereFewChunksWait) {
    const std::vector<int> flat(Cols, 4);
    std::vector<int> lakes(Cols, 0);  // two lakes, a dry gap off the middle
    for (int cx = 2; cx < 17; ++cx) lakes[static_cast<std::size_t>(cx)] = 6;
    for (int cx = 23; cx < 38; ++cx) lakes[static_cast<std::size_t>(cx)] = 6;
    std::vector<int> lopsided(Cols, 0);  // the gap lies too far off the middle to be worth it
    for (int cx = 0; cx < 4; ++cx) lopsided[static_cast<std::size_t>(cx)] = 6;
    for (int cx = 10; cx < 40; ++cx) lopsided[static_cast<std::size_t>(cx)] = 6;
    std::vector<int> shallow(Cols, 8);  // a shallow stretch beside the balanced cut
    for (int cx = 20; cx < 26; ++cx) shallow[static_cast<std::size_t>(cx)] = 1;
    const Case cases[] = {
        {"flat", flat, 2, 2, 15, {20}},
        {"flat, four stripes", flat, 4, 4, 45, {10, 20, 30}},
        {"two lakes", lakes, 2, 2, 0, {19}},
        {"lopsided", lopsided, 2, 2, 23, {23}},
        {"shallow", shallow, 2, 2, 3, {22}},
    };
    for (const Case& c : cases) {
        const std::vector<std::int32_t> list = listOf(c.count);
        dirt::Schedule plan;
        plan.chunksPerStripe = 1;
        water::Stripes stripes;
        plan.plan(list, list.size(), Cols, stripes, c.threads);
        ASSERT_EQ(plan.stripes(), c.stripes) << c.name;
        EXPECT_EQ(plan.edgeChunks(), c.edgeChunks) << c.name;
        std::size_t planned = 0;
        for (std::size_t k = 0; k < stripes.count(); ++k) {
            if (k > 0) {
                EXPECT_EQ(stripes[k].c0, c.seams[k - 1]) << c.name << " seam " << k;
                EXPECT_EQ(stripes[k - 1].c1, stripes[k].c0) << c.name;
            }
            EXPECT_LT(stripes[k].c0, stripes[k].c1) << c.name << " stripe " << k;
            for (std::int32_t p : plan.tasks(k)) {
                const std::int32_t cx = list[static_cast<std::size_t>(p)] % Cols;
                EXPECT_TRUE(cx >= stripes[k].c0 && cx < stripes[k].c1) << c.name;
            }
            planned += plan.tasks(k).size();
        }
        EXPECT_EQ(planned, list.size()) << c.name;
        EXPECT_EQ(stripes[stripes.count() - 1].c1, Cols) << c.name;
    }
}

}  // namespace
