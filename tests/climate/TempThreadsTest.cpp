// The temperature view read by the renderer and the temp command run by the
// console while the tick runs; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
