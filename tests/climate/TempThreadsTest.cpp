// The temperature view read by the renderer and the temp command run by the
// console while the tick runs; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "WaterTestWorld.h"

namespace {

TEST(TempThreads, ViewAndCommandDuringTicks) {
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    w.map.setTile(3, 1, tile::Spring, 0);
    w.map.setTile(4, 0, tile::Sun, 0);
    w.ca->setTimeLapse(1000.0);
    w.ca->setTemperatureView(true);

    std::atomic<bool> stop{false}, viewed{false}, answered{false};
    // However fast the ticks, they go on until the view and the console have had their turn.
    std::thread water([&] {
        for (int i = 0; i < 300 || (i < 20000 && !(viewed.load() && answered.load())); ++i) w.ca->step();
        stop = true;
    });
    std::thread renderer([&] {
        std::vector<std::int32_t> chunks;
        std::vector<std::uint8_t> values;
        std::int32_t revision = 0;
        int copies = 0;
        while (!stop.load())
            if (w.ca->temperatureView() && w.ca->copyTempView(chunks, values, revision)) {
                ++copies;
                viewed = true;
            }
        EXPECT_GT(copies, 0);
        EXPECT_EQ(values.size(), chunks.size() * 256);
    });
    // The console's commands, and tools changing tiles, on the main thread.
    int replies = 0;
    for (int i = 0; !stop.load(); ++i) {
        replies += !w.ca->tempCommand({"temp"}).empty();
        if (replies > 0) answered = true;
        w.ca->tempCommand({"temp", "set", "2", "4", "5", "5", "12"});
        w.ca->tempCommand({"temp", "probe", "30", "40", "47"});
        if (i % 50 == 0) w.ca->tempCommand({"temp", "view", "on"});
        w.map.setTile(6, 3, i % 2 ? tile::Stone : tile::Empty, 0);
    }
    water.join();
    renderer.join();
    EXPECT_GT(replies, 0);
}

// Chunks beside each other in one tick: with 21 chunk columns the chunk up and
// to the right of an updated one is updated too, with 19 the one up and to the
// left, and its overturn writes the column the first one reads. Warm water under
// cold turns over across chunk rows. Every cut of the columns gives the
// one-thread bytes.
TEST(TempThreads, NeighbouringColumnsInOneTickGiveTheSameBytes) {
    auto run = [](int tilesWide, int helpers) {
        auto w = std::make_unique<TestWorld>(tilesWide, 16);
        WaterCA& ca = *w->ca;
        ca.climateStripes.chunksPerThread = 1;
        ca.setTickWorkers(helpers);
        ca.setTimeLapse(200.0);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        for (int y = 8; y < ca.gridHeight; ++y)
            for (int x = 0; x < ca.gridWidth; ++x) {
                w->put(x, y, 1.0f);
                // Bands of warm and cold, broken up, so that layers run on below a chunk.
                const float band = (y / 11) % 2 ? 24.0f : 4.0f;
                ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)] = band + 6.0f * u(rng);
            }
        std::size_t mostStripes = 0;
        for (int t = 0; t < 60; ++t) {
            ca.step();
            mostStripes = std::max(mostStripes, ca.climateStripes.count());
        }
        EXPECT_GE(mostStripes, std::min<std::size_t>(static_cast<std::size_t>(helpers) + 1, 4));
        std::vector<float> bytes;
        for (const auto& store : ca.chunkTemp)
            if (store) bytes.insert(bytes.end(), std::begin(store->temperature), std::end(store->temperature));
        return bytes;
    };
    for (int tilesWide : {42, 38}) {
        const std::vector<float> alone = run(tilesWide, 0);
        ASSERT_FALSE(alone.empty());
        for (int helpers : {1, 3, 8}) {
            const std::vector<float> many = run(tilesWide, helpers);
            ASSERT_EQ(many.size(), alone.size()) << tilesWide << " tiles, " << helpers << " helpers";
            EXPECT_EQ(std::memcmp(many.data(), alone.data(), alone.size() * sizeof(float)), 0)
                << tilesWide << " tiles, " << helpers << " helpers";
        }
    }
}

}  // namespace
