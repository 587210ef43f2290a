/*
 * Checks the water automaton from the outside: its fresh and cleared state, its lock, and the
 * views and queries that other code reads. Most tests build a TestWorld, a small map with an
 * attached automaton, and change it through `w.ca` and `w.map`. The lock tests rest on one order
 * of steps: a thread first raises `lockWaiters`, then takes `mainLock`, and the thread that runs
 * `step` gives way to it. Jobs handed to `run` may call back into the automaton, because the same
 * thread can take the lock again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "NullCA.h"
#include "WaterTestWorld.h"

namespace {

TEST(WaterCAObject, ConstructedThenAttachedToAFullMap) {
    WaterCA ca;
    EXPECT_EQ(ca.gridWidth, 4100);
    EXPECT_EQ(ca.gridHeight, 1200);
    EXPECT_TRUE(ca.water.empty());

    Map map;
    ca.attachTo(map);
    // attachTo replaces the constructor's width of 4100 with 4096. Chunks are 16 cells wide and
    // high, so 4096 / 16 = 256 columns and 1200 / 16 = 75 rows, 19200 chunks together. A stored
    // row has 16 cells more than the grid is wide, so cell indexes must use gridStride and not
    // gridWidth.
    EXPECT_EQ(ca.gridWidth, 4096);
    EXPECT_EQ(ca.gridHeight, 1200);
    EXPECT_EQ(ca.chunkCols, 256);
    EXPECT_EQ(ca.chunkRows, 75);
    EXPECT_EQ(ca.chunkState.size(), 19200u);
    EXPECT_EQ(ca.gridStride, 4112);
    EXPECT_EQ(ca.water.size(), 4112u * 1200u);
    EXPECT_EQ(ca.reservoirAmount(), 500000.0);
    EXPECT_EQ(ca.waterBaseline, 500000.0);

    double t = 0, f = 0;
    std::int32_t year = 0;
    ca.simTime(&t);
    ca.yearFraction(&f);
    ca.yearNumber(&year);
    EXPECT_EQ(t, 40000.0);
    EXPECT_EQ(f, 0.1);
    EXPECT_EQ(year, 1);
}

TEST(WaterCAObject, ClearResetsWorldButKeepsTimeLapse) {
    TestWorld w;
    w.ca->setTimeLapse(50.0);
    w.ca->setSeason(0.7);
    w.put(10, 10, 0.5f);
    w.ca->mapChangeSeen = 123;
    w.ca->clear();

    double lapse = 0, t = 0, f = 0;
    w.ca->timeLapse(&lapse);
    w.ca->simTime(&t);
    w.ca->yearFraction(&f);
    EXPECT_EQ(lapse, 50.0);
    EXPECT_EQ(t, 40000.0);
    EXPECT_EQ(f, 0.1);
    EXPECT_EQ(w.at(10, 10), 0.0f);
    EXPECT_EQ(w.map.wetCellAt(10, 10), 0);
    // The change mark goes back to -1, not 0, whatever it held before.
    EXPECT_EQ(w.ca->mapChangeSeen, -1);
    EXPECT_EQ(w.ca->reservoirAmount(), 500000.0);
}

TEST(WaterCALock, JobsReenterAndExceptionsReleaseTheLock) {
    TestWorld w;
    bool ran = false;
    w.ca->run([&] {
        WaterStats s;
        EXPECT_TRUE(w.ca->waterStatistics(&s));  // takes the lock again on this thread
        w.ca->tileChanged(1, 1, 2);
        ran = true;
    });
    EXPECT_TRUE(ran);
    // The tileChanged call made inside the job has left one entry here, so nested calls take
    // effect at once and are not dropped.
    EXPECT_EQ(w.ca->seedTileKinds.size(), 1u);

    EXPECT_THROW(w.ca->run([] { throw std::runtime_error("boom"); }), std::runtime_error);
    // An empty job throws like any failing job, and the lock must be released on that path too.
    EXPECT_THROW(w.ca->run(CA::Job()), std::bad_function_call);

    // Another thread can take the lock now: nothing was left held.
    std::thread other([&] { w.ca->clear(); });
    // The join would hang if either throwing job had left mainLock held.
    other.join();
    EXPECT_EQ(w.ca->lockWaiters.load(), 0);
}

TEST(WaterCALock, BaseRunCallsWithoutLocking) {
    // Only run has a body of its own; nothing else is called here.
    struct Plain : NullCA {
    } plain;
    int calls = 0;
    plain.run([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(plain.run(CA::Job()), std::bad_function_call);
}

TEST(WaterCALock, WaiterGetsTheLockBeforeTheNextTickCompletes) {
    TestWorld w;
    std::atomic<bool> stop{false};
    std::atomic<long> ticks{0};
    std::thread water([&] {
        while (!stop.load()) {
            w.ca->step();
            ticks.fetch_add(1);
        }
    });
    while (ticks.load() < 3) std::this_thread::yield();
    // Once our wish for the lock is counted, at most the tick in progress may
    // finish before we hold it (the protocol of Lock, step by step).
    for (int round = 0; round < 20; ++round) {
        w.ca->lockWaiters.fetch_add(1);
        // Read after the wish is counted: read earlier, it would miss ticks that finished before
        // the wish was visible, and the difference could exceed 1.
        const long before = ticks.load();
        w.ca->mainLock.lock();
        w.ca->lockWaiters.fetch_sub(1);
        // The count rises after step has returned, outside the lock, so a tick that was under way
        // or just done may still add one.
        EXPECT_LE(ticks.load() - before, 1);
        w.ca->mainLock.unlock();
        w.ca->run([] {});  // and the real thing does not hang
    }
    stop = true;
    water.join();
}

TEST(WaterCAViews, RevisionedCopiesAndSwappedQueues) {
    TestWorld w;
    std::vector<SoilViewItem> soil;
    std::int32_t revision = 0;
    EXPECT_TRUE(w.ca->copySoilView(soil, revision));  // first call copies even an empty view
    EXPECT_EQ(revision, 1);
    soil.push_back({});
    // The caller's revision already matches, so nothing is copied and the item pushed above
    // survives.
    EXPECT_FALSE(w.ca->copySoilView(soil, revision));
    EXPECT_EQ(soil.size(), 1u);  // untouched

    w.ca->pushTileEvent(3, 4);
    // The old entry (9, 9) must be gone afterwards: the caller's vector is replaced, not appended
    // to.
    std::vector<TilePos> events{{9, 9}};
    w.ca->takeTileEvents(events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (TilePos{3, 4}));
    w.ca->takeTileEvents(events);
    EXPECT_TRUE(events.empty());

    // The setter returns the previous setting, here off, and then on in the last call.
    EXPECT_FALSE(w.ca->setTemperatureView(true));
    EXPECT_TRUE(w.ca->temperatureView());
    EXPECT_TRUE(w.ca->setTemperatureView(false));
}

TEST(WaterCAViews, OpenWaterNeedsAnOpenCellWithHalfACell) {
    TestWorld w;
    w.put(5, 5, 0.5f);
    w.put(6, 5, 0.49f);
    w.put(7, 5, 0.9f);
    w.map.setSolidCell(7, 5, Map::CellCovered);
    EXPECT_TRUE(w.ca->isOpenWater(5, 5));
    EXPECT_FALSE(w.ca->isOpenWater(6, 5));
    EXPECT_FALSE(w.ca->isOpenWater(7, 5));
    EXPECT_FALSE(w.ca->isOpenWater(-1, 5));
    // The world is 64 cells wide, so column 64 is the first one outside; positions outside the
    // grid give false.
    EXPECT_FALSE(w.ca->isOpenWater(64, 5));
    EXPECT_EQ(w.ca->grazingAt(1, 1, true), 1.0);
    EXPECT_EQ(w.ca->planktonAt(1, 1), 1.0);
    EXPECT_TRUE(w.ca->plantRootCells().empty());
}

}  // namespace
