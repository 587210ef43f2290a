// The dirt view the renderer copies: levels by concentration, only visible dirt
// of open cells, and a revision that changes once per publication.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "WaterTestWorld.h"

namespace {

struct ViewWorld : TestWorld {
    using TestWorld::TestWorld;
    DirtChunk& chunk(int x, int y) { return ca->dirtChunkAt(x, y); }
    void set(int x, int y, int kind, float v) { chunk(x, y).kinds[kind][DirtChunk::slot(x, y)] = v; }
    std::vector<DirtViewItem> view() {
        std::vector<DirtViewItem> items;
        std::int32_t revision = 0;
        ca->copyDirtView(items, revision);
        return items;
    }
};

TEST(DirtView, LevelsFollowTheConcentration) {
    const struct {
        const char* name;
        float water, mud, organic, algae, deposit;
        bool shown;
        int levels[5];  // mud, organic, deposit, dry, algae
    } cases[] = {
        {"mud at 2.5 % of a full cell", 1.0f, 0.025f, 0.0f, 0.0f, 0.0f, true, {128, 0, 0, 0, 0}},
        {"mud at 5 % or more", 1.0f, 0.2f, 0.0f, 0.0f, 0.0f, true, {255, 0, 0, 0, 0}},
        {"organic in half a cell", 0.5f, 0.0f, 0.0125f, 0.0f, 0.0f, true, {0, 128, 0, 0, 0}},
        {"algae at 0.1 %", 1.0f, 0.0f, 0.0f, 0.001f, 0.0f, true, {0, 0, 0, 0, 51}},
        {"a deposit under water", 1.0f, 0.0f, 0.0f, 0.0f, 0.25f, true, {0, 0, 128, 0, 0}},
        {"mud in a dry cell", 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, true, {128, 0, 0, 1, 0}},
        {"a dry cell's algae does not show", 0.0f, 0.0f, 0.0f, 0.5f, 0.0f, false, {}},
        {"too little to see", 1.0f, 0.0004f, 0.0004f, 0.00004f, 0.0004f, false, {}},
        {"candidate that rounds to nothing", 100.0f, 0.0005f, 0.0f, 0.0f, 0.0f, false, {}},
    };
    for (const auto& c : cases) {
        ViewWorld w;
        w.put(20, 20, c.water);
        w.set(20, 20, Mud, c.mud);
        w.set(20, 20, Organic, c.organic);
        w.set(20, 20, Algae, c.algae);
        w.chunk(20, 20).deposit[DirtChunk::slot(20, 20)] = c.deposit;
        w.ca->buildDirtView();
        const std::vector<DirtViewItem> items = w.view();
        ASSERT_EQ(items.size(), c.shown ? 1u : 0u) << c.name;
        if (!c.shown) continue;
        const DirtViewItem& i = items[0];
        EXPECT_EQ(i.x, 20) << c.name;
        EXPECT_EQ(i.y, 20) << c.name;
        const int got[5] = {i.mud, i.organic, i.deposit, i.dry, i.algae};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], c.levels[k]) << c.name << " field " << k;
    }
}

TEST(DirtView, ListsOpenCellsInChunkAndCellOrder) {
    ViewWorld w;
    w.set(40, 2, Mud, 0.5f);   // chunk 2, created first
    w.solidCell(3, 3);
    w.set(3, 3, Mud, 0.5f);    // covered: never shown
    w.set(5, 1, Mud, 0.5f);    // chunk 0
    w.set(2, 6, Mud, 0.5f);    // chunk 0, later cell
    w.ca->buildDirtView();
    const std::vector<DirtViewItem> items = w.view();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].x, 40);
    EXPECT_EQ(items[1].x, 5);
    EXPECT_EQ(items[2].x, 2);
}

TEST(DirtView, PublishesOnceWhenEmptyAndKeepsItsRevisionProtocol) {
    ViewWorld w;
    std::vector<DirtViewItem> items{DirtViewItem{}};
    std::int32_t revision = 0;
    ASSERT_TRUE(w.ca->copyDirtView(items, revision));
    EXPECT_EQ(revision, 1);

    // Empty at the start: nothing to publish.
    w.ca->buildDirtView();
    EXPECT_FALSE(w.ca->copyDirtView(items, revision));

    w.set(10, 10, Mud, 0.5f);
    w.ca->buildDirtView();
    ASSERT_TRUE(w.ca->copyDirtView(items, revision));
    EXPECT_EQ(revision, 2);
    EXPECT_EQ(items.size(), 1u);
    items.push_back(DirtViewItem{});
    EXPECT_FALSE(w.ca->copyDirtView(items, revision));  // same revision: the copy is left alone
    EXPECT_EQ(items.size(), 2u);

    // The dirt gone: one empty view, then nothing until there is dirt again.
    w.ca->removeAllDirt();
    w.ca->buildDirtView();
    ASSERT_TRUE(w.ca->copyDirtView(items, revision));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(revision, 3);
    w.ca->buildDirtView();
    EXPECT_FALSE(w.ca->copyDirtView(items, revision));

    // Dirt too faint to show is still dirt: its empty view goes out each time.
    w.set(10, 10, Mud, 0.0001f);
    w.ca->buildDirtView();
    w.ca->buildDirtView();
    ASSERT_TRUE(w.ca->copyDirtView(items, revision));
    EXPECT_EQ(revision, 5);
    EXPECT_TRUE(items.empty());
}

TEST(DirtView, TheTickPublishesEveryTenthBorderPhase) {
    ViewWorld w;
    w.put(20, 20, 1.0f);
    w.set(20, 20, Mud, 0.5f);
    std::vector<DirtViewItem> items;
    std::int32_t revision = 1;
    for (int t = 1; t <= 9; ++t) w.ca->step();
    EXPECT_FALSE(w.ca->copyDirtView(items, revision));
    w.ca->step();
    ASSERT_TRUE(w.ca->copyDirtView(items, revision));
    EXPECT_EQ(revision, 2);
    EXPECT_FALSE(items.empty());
}

// Built in parts on the workers, the view lists the same cells in the same
// order: dirt chunks made in scattered order, covered cells, water and dry cells.
TEST(DirtView, PartsListWhatOneThreadLists) {
    auto build = [](int helpers) {
        auto w = std::make_unique<ViewWorld>(64, 40);  // 640 chunks, several parts
        w->ca->setTickWorkers(helpers);
        std::mt19937 rng(5);
        for (int k = 0; k < 30000; ++k) {
            const int x = static_cast<int>(rng() % 512), y = static_cast<int>(rng() % 320);
            w->set(x, y, static_cast<int>(rng() % 4), 0.001f * static_cast<float>(rng() % 100));
            if (k % 7 == 0) w->solidCell(x, y);
            if (k % 3 == 0) w->put(x, y, 0.01f * static_cast<float>(rng() % 150));
        }
        w->ca->buildDirtView();
        return w->view();
    };
    auto bytes = [](const std::vector<DirtViewItem>& items) {
        std::vector<int> out;
        for (const DirtViewItem& i : items) out.insert(out.end(), {i.x, i.y, i.mud, i.organic, i.deposit, i.algae, i.dry});
        return out;
    };
    const std::vector<DirtViewItem> alone = build(0);
    EXPECT_GT(alone.size(), 5000u);
    for (int helpers : {1, 3}) EXPECT_EQ(bytes(build(helpers)), bytes(alone)) << helpers << " helpers";
}

}  // namespace
