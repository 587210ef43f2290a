// The main thread writes tiles while another thread reads the layers and cells
// without a lock and takes the change list, as the water thread does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Map.h"

namespace {

constexpr int W = 32;
constexpr int Ht = 16;
constexpr int Rounds = 6;  // even rounds lay earth everywhere, odd rounds take it away

struct ReaderReport {
    int staleTakes = 0;      // a taken position whose tile or cells were not yet written
    int badValues = 0;       // an unlocked read outside the values the writer uses
    int wrongCounts = 0;     // a round that did not queue every position exactly once
    int roundsChecked = 0;
    bool refreshSeen = false;
    bool listAfterRefreshEmpty = false;
};

bool isWrittenId(int id) { return id == 0 || id == tile::Earth || tile::isHose(id); }

void readerLoop(Map& map, std::atomic<int>& writerDone, std::atomic<int>& readerDone, ReaderReport& report) {
    std::uint32_t seed = 0x9E3779B9u;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    std::vector<TilePos> list;
    std::vector<int> seen(W * Ht, 0);
    int round = 0;
    while (round <= Rounds) {
        // Unlocked reads anywhere, as the automaton and the refresh thread do.
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t r = next();
            const int x = static_cast<int>(r % W);
            const int y = static_cast<int>((r / W) % Ht);
            if (!isWrittenId(map.tileAt(x, y, 0)) || !isWrittenId(map.tileAt(x, y, 1))) ++report.badValues;
            const int cx = static_cast<int>((r >> 8) % (W * 8));
            const int cy = static_cast<int>((r >> 20) % (Ht * 8));
            if (map.solidCellAt(cx, cy) > Map::CellCovered || map.wetCellAt(cx, cy) > 1) ++report.badValues;
        }

        const int done = writerDone.load(std::memory_order_acquire);
        bool flag = false;
        map.takeChangedTiles(list, flag);

        if (round == Rounds) {
            // The last round is a full refresh; it leaves only the flag (which an
            // earlier take of this round may already have picked up).
            report.refreshSeen = report.refreshSeen || flag;
            if (done > round) {
                report.listAfterRefreshEmpty = list.empty();
                readerDone.store(++round, std::memory_order_release);
            }
            continue;
        }

        const bool covered = round % 2 == 0;
        for (const TilePos& p : list) {
            ++seen[p.y * W + p.x];
            if (map.tileAt(p.x, p.y, 0) != (covered ? tile::Earth : 0)) ++report.staleTakes;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    if (map.solidCellAt(p.x * 8 + c, p.y * 8 + r) != (covered ? Map::CellCovered : Map::CellOpen))
                        ++report.staleTakes;
        }
        if (done > round) {
            // Taken after the writer finished this round: the list is drained.
            for (int& n : seen) {
                if (n != 1) ++report.wrongCounts;
                n = 0;
            }
            ++report.roundsChecked;
            readerDone.store(++round, std::memory_order_release);
        } else {
            std::this_thread::yield();
        }
    }
}

TEST(MapThreads, UnlockedReadersSeeEveryQueuedPositionWritten) {
    Map map;
    map.resize(W, Ht);
    map.setShapeMasks(std::vector<std::uint64_t>(42, ~std::uint64_t{0}));
    map.refreshAll();
    std::vector<TilePos> drop;
    bool flag = false;
    map.takeChangedTiles(drop, flag);

    std::atomic<int> writerDone{0};
    std::atomic<int> readerDone{0};
    ReaderReport report;
    std::thread reader(readerLoop, std::ref(map), std::ref(writerDone), std::ref(readerDone), std::ref(report));

    for (int round = 0; round < Rounds; ++round) {
        const bool lay = round % 2 == 0;
        for (int y = 0; y < Ht; ++y) {
            for (int x = 0; x < W; ++x) {
                if (lay) {
                    // Both entry points; placeTile goes through setTile and the hose rules.
                    if (x % 2 == 0)
                        map.setTile(x, y, tile::Earth, 0);
                    else
                        map.placeTile(x, y, tile::Earth, 0);
                    if (y % 4 == 1) map.placeTile(x, y, tile::HoseFirst, 1);  // hoses cover no cells
                    map.setWetCell(x * 8 + round % 8, y * 8, 1);
                } else {
                    if (y % 4 == 1) map.placeTile(x, y, tile::Empty, 1);  // takes the hose
                    map.setTile(x, y, tile::Empty, 0);
                    map.setWetCell(x * 8 + (round - 1) % 8, y * 8, 0);
                }
            }
        }
        writerDone.store(round + 1, std::memory_order_release);
        while (readerDone.load(std::memory_order_acquire) <= round) std::this_thread::yield();
    }
    map.placeTile(3, 3, tile::Earth, 0);
    map.refreshAll();
    writerDone.store(Rounds + 1, std::memory_order_release);
    reader.join();

    EXPECT_EQ(report.roundsChecked, Rounds);
    EXPECT_EQ(report.staleTakes, 0);
    EXPECT_EQ(report.wrongCounts, 0);
    EXPECT_EQ(report.badValues, 0);
    EXPECT_TRUE(report.refreshSeen);
    EXPECT_TRUE(report.listAfterRefreshEmpty);
    // The last round took the hoses away with the earth.
    EXPECT_EQ(map.hoseLayerAt(5, 1), -1);
    EXPECT_EQ(map.tileAt(3, 3, 0), tile::Earth);
}

}  // namespace
