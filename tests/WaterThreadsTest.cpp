// Runs the tick on its own thread while other threads read what they are
// allowed to read without the lock; the ThreadSanitizer job checks the accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "WaterTestWorld.h"

namespace {

TEST(WaterThreads, RendererReadsAndLockedCallsDuringTicks) {
    TestWorld w;
    for (int tx = 1; tx <= 6; ++tx) w.stone(tx, 6);
    w.map.setTile(3, 1, tile::Spring, 0);
    // A pump in the pool with a hose up and over: its view is republished as it fills.
    w.map.setTile(4, 5, tile::Pump, 0);
    for (int ty = 4; ty >= 2; --ty) w.map.placeTile(5, ty, tile::HoseFirst, 0);

    std::atomic<bool> stop{false}, rendered{false}, jobsRan{false};
    // However fast the ticks, they go on until the readers have had their turn.
    std::thread water([&] {
        for (int i = 0; i < 300 || (i < 20000 && !(rendered.load() && jobsRan.load())); ++i) w.ca->step();
        stop = true;
    });
    std::thread renderer([&] {
        double seen = 0.0;
        std::vector<SoilViewItem> soil;
        std::vector<HoseViewEntry> hoses;
        std::vector<SnowViewItem> snow;
        std::vector<DirtViewItem> dirt;
        std::vector<DropViewEntry> drops;
        std::vector<PlantTopItem> tops;
        std::vector<SplashSound> sounds;
        std::vector<std::int32_t> tempChunks;
        std::vector<std::uint8_t> tempValues;
        std::int32_t revision = 0, hoseRevision = 0, snowRevision = 0, dirtRevision = 0, tempRevision = 0;
        while (!stop.load()) {
            double sum = 0.0;
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x) {
                    sum += w.ca->waterAt(x, y);
                    sum += w.map.wetCellAt(x, y) + w.map.solidCellAt(x, y);
                }
            double t = 0;
            w.ca->simTime(&t);
            PhaseTimings p;
            w.ca->phaseTimings(&p);
            w.ca->copySoilView(soil, revision);
            w.ca->copyHoseView(hoses, hoseRevision);
            w.ca->copySnowView(snow, snowRevision);
            w.ca->copyDirtView(dirt, dirtRevision);
            w.ca->copyTempView(tempChunks, tempValues, tempRevision);
            w.ca->copyDropView(drops);
            w.ca->copyPlantTops(tops);
            w.ca->takeSoundSources(sounds);
            std::int32_t year = 0;
            w.ca->yearNumber(&year);
            w.ca->temperatureView();
            seen += sum + t;
            if (seen > 0.0 && hoseRevision > 1) rendered = true;
        }
        EXPECT_GT(seen, 0.0);
        EXPECT_GT(hoseRevision, 1);  // the hose view was republished while we read
    });
    // The main thread changes tiles and runs locked jobs, as tools and the console do.
    int jobs = 0;
    while (!stop.load()) {
        w.map.setTile(7, 2, jobs % 2 ? tile::Stone : tile::Empty, 0);
        w.ca->run([&] { ++jobs; });
        jobsRan = true;
        WaterStats s;
        w.ca->waterStatistics(&s);
    }
    water.join();
    renderer.join();
    EXPECT_GT(jobs, 0);
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_GT(s.cellWater, 0.0);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-6);
}

TEST(WaterThreads, CloudSamplesWhilePassesSwapAndTheSkyClears) {
    TestWorld w(32, 4);
    auto cloudy = [&] {
        Cloud c;
        c.water = 600.0;
        c.fed = 1;
        c.altitude = 6.0;
        c.target = 7.0;
        for (int k = 0; k < 4; ++k) {
            c.x = 4.0 + 8.0 * k;
            w.ca->sky.clouds.push_back(c);
        }
        w.ca->reservoir -= 2400.0;
    };
    w.ca->run(cloudy);
    std::atomic<bool> stop{false};
    std::thread water([&] {
        for (int i = 0; i < 600; ++i) w.ca->step();
        stop = true;
    });
    std::thread renderer([&] {
        long drawn = 0;
        while (!stop.load()) {
            std::uint32_t quad[4];
            for (int y = 0; y < 96; y += 2)
                for (int x = 0; x < 256; ++x) {
                    drawn += w.ca->sampleCloudPixels(x, y, quad) ? 1 : 0;
                    drawn += w.ca->cloudPixelAt(x, y) != 0 ? 1 : 0;
                }
        }
        EXPECT_GE(drawn, 0);
    });
    // The console clears the world now and then; the clouds come back.
    for (int k = 0; k < 6 && !stop.load(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w.ca->clear();
        w.ca->run(cloudy);
    }
    water.join();
    renderer.join();
    WaterStats s;
    w.ca->waterStatistics(&s);
    EXPECT_NEAR(s.storeSum(), s.baseline, 1e-6);
}

}  // namespace
