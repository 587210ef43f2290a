/*
 * Checks the byte layout of the dirt section in a saved state, its round trip and the input it
 * refuses. Hand-written sections are read by loadDirt after prepare has set up the one drop and
 * one hose segment whose dirt they carry. The helpers give kinds and positions different amounts,
 * so a value read into the wrong place shows as a mismatch. The other tests go through saveDirt,
 * or through saveState and loadState, to check sizes, list order and what a refused load leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/DirtChunk.h"

namespace {

using LedgerArray = double (DirtLedger::*)[DirtKinds];

// The ledger values of one kind as each version stores them, in stream order.
std::vector<LedgerArray> ledgerLayout(std::uint32_t v) {
    // Position in this list is position in the stream, so the same member moves between versions:
    // added is at 0 in version 18, at 2 in version 21 and at 3 from version 22 on. Writer and
    // checks both index through it.
    std::vector<LedgerArray> order;
    if (v >= 21) order.insert(order.end(), {&DirtLedger::formed, &DirtLedger::plankton});
    if (v >= 22) order.push_back(&DirtLedger::algae);
    order.insert(order.end(), {&DirtLedger::added, &DirtLedger::out, &DirtLedger::removed, &DirtLedger::decayed,
                               &DirtLedger::rounding});
    // These two follow rounding, unlike the entries above that go in front: version 20 has plants
    // at 5 and toEarth at 6.
    if (v >= 19) order.push_back(&DirtLedger::plants);
    if (v >= 20) order.push_back(&DirtLedger::toEarth);
    return order;
}

// A version stores the first so many kinds, and the ledger, chunks, drops and hose packets all use
// the same number. With version 21, kinds 0 to 2 are in the stream and kind 3 is not.
int kindsOf(std::uint32_t v) { return v >= 22 ? 4 : v == 21 ? 3 : 2; }

constexpr int ChunkA = 5, ChunkB = 2;  // stored in this order, not by index
// Slots within a chunk's 256 cells. They differ per chunk, so a plane read at the wrong offset or
// into the wrong chunk leaves the expected cell at zero.
constexpr int CellA = 17, CellB = 200;
constexpr int Tile = 9;
constexpr int OxygenChunk = 3;

// Kind and position can both be read off the value: kind 2 at position 3 gives 3003.5. These
// amounts, and those of the two helpers below, are exact in binary, so the tests can compare with
// EXPECT_EQ.
double ledgerValue(int kind, int position) { return 1000.0 * (kind + 1) + position + 0.5; }
float plantValue(int kind) { return 0.25f * static_cast<float>(kind + 1); }
// The first argument is 1 for the drop and 2 for the hose segment: kind 3 gives 13.125 in the drop
// and 23.125 in the hose, so swapped packets cannot pass.
double packetValue(int which, int kind) { return 10.0 * which + kind + 0.125; }

// A dirt section of version v written field by field; the knobs break one thing each.
struct Section {
    std::uint32_t v = 24;
    // Only the number written in the stream. bytes() puts two chunks, one drop packet and one hose
    // packet whatever the counts say, so changing a count makes it disagree with the data behind
    // it.
    std::int32_t chunkCount = 2;
    std::int32_t secondChunk = ChunkB;
    std::int32_t drops = 1;
    std::int32_t segments = 1;
    std::int32_t oxygenChunk = OxygenChunk;
    std::int32_t tile = Tile;
    float depositB = 0.5f;
    double firstLedger = ledgerValue(0, 0);
    double dropAlgae = packetValue(1, Algae);
    double earth = 0.75;

    std::string bytes() const {
        std::string s;
        StateWriter o(s);
        const int K = kindsOf(v);
        const auto layout = ledgerLayout(v);
        // The ledger goes kind by kind, with all positions of one kind together. Only the very
        // first double can be replaced through firstLedger.
        for (int k = 0; k < K; ++k)
            for (std::size_t p = 0; p < layout.size(); ++p)
                o.put(k == 0 && p == 0 ? firstLedger : ledgerValue(k, static_cast<int>(p)));
        o.put(chunkCount);
        // Each chunk is its index, 256 floats per stored kind and, from version 19, 256 deposit
        // floats. With the default knobs the first chunk marks CellA and the second marks CellB
        // and holds the only deposit.
        for (std::int32_t c : {ChunkA, secondChunk}) {
            o.put(c);
            for (int k = 0; k < K; ++k)
                for (int i = 0; i < 256; ++i) o.put(i == (c == ChunkA ? CellA : CellB) ? plantValue(k) : 0.0f);
            if (v >= 19)
                for (int i = 0; i < 256; ++i) o.put(i == CellB && c != ChunkA ? depositB : 0.0f);
        }
        o.put(drops);
        for (int k = 0; k < K; ++k) o.put(k == Algae ? dropAlgae : packetValue(1, k));
        o.put(segments);
        for (int k = 0; k < K; ++k) o.put(packetValue(2, k));
        // Oxygen comes before the earth nutrient although it was added two versions later. Both
        // are a count followed by index and amount, 12 bytes an entry.
        if (v >= 23) {
            o.put(std::int32_t{1});
            o.put(oxygenChunk);
            o.put(0.5);
        }
        if (v >= 21) {
            o.put(std::int32_t{1});
            o.put(tile);
            o.put(earth);
        }
        return s;
    }
};

// What the earlier sections leave before the dirt is read: one drop, one hose segment.
void prepare(WaterCA& ca) {
    // The dirt section holds packets without saying which drop or hose they belong to, so their
    // owners must exist before loadDirt runs. Its counts are held against these, which is why the
    // tests with one drop too many or too few fail.
    ca.clearLocked();
    ca.drops.assign(1, WaterDrop{});
    ca.pumpMap[{3, 4}] = {HoseSegment{}};
}

bool load(WaterCA& ca, const std::string& bytes, std::uint32_t v, bool* atEnd = nullptr) {
    StateReader in(bytes);
    const bool ok = ca.loadDirt(in, v);
    // Asked after the load, this tells whether the reader used up the whole section. A layout that
    // reads too little could otherwise still return true.
    if (atEnd) *atEnd = in.atEnd();
    return ok;
}

TEST(DirtStateLayout, EmptySectionIsLedgerAndFiveCounts) {
    TestWorld w;
    std::string s;
    StateWriter out(s);
    w.ca->saveDirt(out);
    // Four kinds of ten doubles make 320 bytes, and the counts of chunks, drops, hose segments,
    // oxygen and earth entries add 20. These 340 bytes are the base of the size in the next test.
    EXPECT_EQ(s.size(), 4u * 10 * 8 + 5 * 4);
}

TEST(DirtStateLayout, EachChunkAndPacketTakesItsBytes) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    // One chunk gets a single plant cell and the other a single deposit, yet each costs the full
    // 5124 bytes, because chunks are stored whole and not by filled cell.
    ca.dirtChunkAt(40, 20).kinds[Mud][0] = 1.0f;
    ca.dirtChunkAt(3, 3).deposit[7] = 1.0f;
    WaterDrop rain, splash;
    splash.splash = 1;  // not stored
    ca.drops = {rain, splash, rain};
    // Two hoses with three segments between them: packets are counted per segment, giving 3 * 32
    // bytes, while the three drops give 2 * 32 because the splash is left out.
    ca.pumpMap[{5, 1}] = {HoseSegment{}, HoseSegment{}};
    ca.pumpMap[{2, 3}] = {HoseSegment{}};
    ca.oxygenMap = {{1, 0.5}};
    ca.earthNutrient[4] = 1.0;
    std::string s;
    StateWriter out(s);
    ca.saveDirt(out);
    // 4 + 5 * 1024 per chunk, 4 f64 per packet, 12 per oxygen and earth entry.
    EXPECT_EQ(s.size(), 340u + 2 * 5124 + 2 * 32 + 3 * 32 + 12 + 12);
}

TEST(DirtStateRoundTrip, EverythingComesBackByteForByte) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    // Created out of index order: the list order is what is kept.
    ca.dirtChunkAt(40, 20).kinds[Nutrient][DirtChunk::slot(40, 20)] = 0.375f;  // chunk 6
    DirtChunk& second = ca.dirtChunkAt(3, 3);                                    // chunk 0
    second.kinds[Algae][DirtChunk::slot(3, 3)] = 1.5f;
    second.deposit[DirtChunk::slot(3, 3)] = 2.25f;
    const auto layout = ledgerLayout(24);
    for (int k = 0; k < DirtKinds; ++k)
        for (std::size_t p = 0; p < layout.size(); ++p) (ca.dirtLedger.*layout[p])[k] = ledgerValue(k, static_cast<int>(p));
    WaterDrop rain, splash;
    rain.water = 0.25;
    rain.dirt.amount[Organic] = 0.5;
    // The splash sits between two stored drops and carries its own mud. If its packet were written
    // while the drop itself is skipped, the flake's dirt would end up wrong after loading.
    splash.splash = 1;
    splash.dirt.amount[Mud] = 9.0;
    WaterDrop flake = rain;
    flake.snowflake = 1;
    flake.dirt.amount[Algae] = 0.0625;
    ca.drops = {rain, splash, flake};
    HoseSegment seg;
    seg.water = 0.5;
    seg.dirt.amount[Mud] = 0.125;
    HoseSegment other = seg;
    other.dirt.amount[Nutrient] = 4.0;
    ca.pumpMap[{5, 1}] = {seg};
    ca.pumpMap[{2, 3}] = {other, seg};
    ca.oxygenMap = {{7, 0.25}, {1, 1.75}};
    ca.earthNutrient[Tile] = 3.5;
    ca.earthNutrient[Tile + 1] = 0.0;  // zero tiles are not written

    std::string first, again;
    ca.saveState(first);
    ASSERT_TRUE(ca.loadState(first));
    ca.saveState(again);
    // Equal bytes alone would not notice a value that the save drops, since both blobs would lack
    // it. The checks below compare the loaded store with what was set.
    EXPECT_EQ(first, again);

    EXPECT_EQ(ca.dirtChunkList, (std::vector<std::int32_t>{6, 0}));
    EXPECT_EQ(ca.chunkDirt[6]->kinds[Nutrient][DirtChunk::slot(40, 20)], 0.375f);
    EXPECT_EQ(ca.chunkDirt[0]->kinds[Algae][DirtChunk::slot(3, 3)], 1.5f);
    EXPECT_EQ(ca.chunkDirt[0]->deposit[DirtChunk::slot(3, 3)], 2.25f);
    // A chunk that was not in the state stays unallocated after the load.
    EXPECT_FALSE(ca.chunkDirt[1]);
    for (int k = 0; k < DirtKinds; ++k)
        for (std::size_t p = 0; p < layout.size(); ++p)
            EXPECT_EQ((ca.dirtLedger.*layout[p])[k], ledgerValue(k, static_cast<int>(p))) << k << " " << p;
    ASSERT_EQ(ca.drops.size(), 2u);
    EXPECT_EQ(ca.drops[0].dirt.amount[Organic], 0.5);
    EXPECT_EQ(ca.drops[1].dirt.amount[Algae], 0.0625);
    EXPECT_EQ(ca.pumpMap.at({2, 3})[0].dirt.amount[Nutrient], 4.0);
    EXPECT_EQ(ca.pumpMap.at({5, 1})[0].dirt.amount[Mud], 0.125);
    EXPECT_EQ(ca.oxygenMap, (std::map<std::int32_t, double>{{1, 1.75}, {7, 0.25}}));
    EXPECT_EQ(ca.earthNutrient[Tile], 3.5);
}

TEST(DirtStateRoundTrip, ClearEmptiesTheStoreButKeepsTheSourceTotals) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    ca.dirtChunkAt(20, 20).kinds[Mud][0] = 1.0f;
    ca.dirtLedger.added[Mud] = 1.0;
    ca.dirtSourceTotals[DirtFromConsole] = 1.0;
    ca.oxygenMap[2] = 0.5;
    // The ledger goes to zero together with the dirt it accounts for, while the source totals run
    // on across a clear.
    ca.clear();
    EXPECT_TRUE(ca.dirtChunkList.empty());
    EXPECT_FALSE(ca.chunkDirt[static_cast<std::size_t>(ca.chunkOf(20, 20))]);
    EXPECT_EQ(ca.dirtLedger.added[Mud], 0.0);
    EXPECT_TRUE(ca.oxygenMap.empty());
    EXPECT_EQ(ca.dirtSourceTotals[DirtFromConsole], 1.0);
}

// One section per layout change, read where the frame would read it.
TEST(DirtStateVersions, EachLayoutReadsIntoTheStore) {
    for (std::uint32_t v : {18u, 19u, 20u, 21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(v);
        TestWorld w;
        WaterCA& ca = *w.ca;
        prepare(ca);
        Section sec;
        sec.v = v;
        bool atEnd = false;
        // The bytes and the version passed to the reader must match, since the section does not
        // carry its own version.
        ASSERT_TRUE(load(ca, sec.bytes(), v, &atEnd));
        EXPECT_TRUE(atEnd);

        const int K = kindsOf(v);
        const auto layout = ledgerLayout(v);
        // Runs over all kinds of today, not just the stored ones: at version 21, K is 3 and kind 3
        // must read as zero everywhere.
        for (int k = 0; k < DirtKinds; ++k) {
            for (std::size_t p = 0; p < layout.size(); ++p)
                EXPECT_EQ((ca.dirtLedger.*layout[p])[k], k < K ? ledgerValue(k, static_cast<int>(p)) : 0.0)
                    << k << " " << p;
            EXPECT_EQ(ca.chunkDirt[ChunkA]->kinds[k][CellA], k < K ? plantValue(k) : 0.0f) << k;
            EXPECT_EQ(ca.drops[0].dirt.amount[k], k < K ? packetValue(1, k) : 0.0) << k;
            EXPECT_EQ(ca.pumpMap.at({3, 4})[0].dirt.amount[k], k < K ? packetValue(2, k) : 0.0) << k;
        }
        // Entries the version does not store stay at zero.
        const std::size_t stored = layout.size();
        // Fixed numbers, indexed from version 18, because ledgerLayout serves both the writer and
        // the checks and a mistake in it could cancel out. Versions 22 to 24 share one ledger
        // layout.
        const std::size_t expected[] = {5, 6, 7, 9, 10, 10, 10};
        EXPECT_EQ(stored, expected[v - 18]);
        if (v < 22) {
            EXPECT_EQ(ca.dirtLedger.algae[Mud], 0.0);
        }
        if (v < 21) {
            EXPECT_EQ(ca.dirtLedger.formed[Mud], 0.0);
        }
        // The list keeps the stream order 5, 2 and is not sorted by index.
        EXPECT_EQ(ca.dirtChunkList, (std::vector<std::int32_t>{ChunkA, ChunkB}));
        EXPECT_EQ(ca.chunkDirt[ChunkB]->deposit[CellB], v >= 19 ? 0.5f : 0.0f);
        EXPECT_EQ(ca.oxygenMap.size(), v >= 23 ? 1u : 0u);
        EXPECT_EQ(ca.earthNutrient[Tile], v >= 21 ? 0.75 : 0.0);
    }
}

TEST(DirtStateRefusals, BrokenSectionsAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Section sec;
        std::size_t cut = 0;  // bytes taken off the end
    };
    // Starts from the default section, which the version test loads successfully, so a refusal
    // comes from the one change made here. The cut version 18 section is also a layout that loads
    // when whole.
    auto with = [](auto change) {
        Section s;
        change(s);
        return s;
    };
    // The version 18 section ends with 40 bytes of drop and hose data, so cutting 1100 bytes
    // removes 1060 of the second chunk's 2052. Index 16 is the first past the 4 by 4 chunks of the
    // default world.
    const Case cases[] = {
        {"truncated in the earth nutrient", Section{}, 1},
        {"truncated in a chunk", with([](Section& s) { s.v = 18; }), 1100},
        {"chunk count beyond the bytes", with([](Section& s) { s.chunkCount = 0x7fffffff; })},
        {"negative chunk count", with([](Section& s) { s.chunkCount = -1; })},
        {"chunk index past the grid", with([](Section& s) { s.secondChunk = 16; })},
        {"negative chunk index", with([](Section& s) { s.secondChunk = -1; })},
        {"repeated chunk", with([](Section& s) { s.secondChunk = ChunkA; })},
        {"one drop too many", with([](Section& s) { s.drops = 2; })},
        {"one drop too few", with([](Section& s) { s.drops = 0; })},
        {"hose count differs", with([](Section& s) { s.segments = 2; })},
        {"oxygen chunk past the grid", with([](Section& s) { s.oxygenChunk = 16; })},
        {"earth tile past the table", with([](Section& s) { s.tile = 64; })},
        {"NaN in the ledger", with([nan](Section& s) { s.firstLedger = nan; })},
        {"infinite deposit", with([](Section& s) { s.depositB = std::numeric_limits<float>::infinity(); })},
        // More dirt than any world makes: gathered in one cell it overflows the float.
        {"a drop carrying 1e154 algae", with([](Section& s) { s.dropAlgae = 2.68e154; })},
        {"a deposit of 4e30", with([](Section& s) { s.depositB = 4e30f; })},
        {"earth nutrient of -1e300", with([](Section& s) { s.earth = -1e300; })},
        {"amounts summing past 1e30", with([](Section& s) {
             // Each amount is below 1e30 and would pass by itself, but together they make 1.2e30.
             // The limit therefore has to be held against the running sum, not only against single
             // values.
             s.dropAlgae = 0.6e30;
             s.earth = 0.6e30;
         })},
    };
    for (const Case& c : cases) {
        TestWorld w;
        // A fresh world for each case, so nothing left by one refused load can influence the next.
        prepare(*w.ca);
        std::string bytes = c.sec.bytes();
        bytes.resize(bytes.size() - c.cut);
        EXPECT_FALSE(load(*w.ca, bytes, c.sec.v)) << c.name;
    }
}

// The most dirt a load accepts, gathered by the tick: every cell stays finite and
// the state saved after the ticks loads again.
TEST(DirtStateRefusals, TheMostDirtAcceptedStaysFiniteThroughTicks) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    w.activateAll();
    // A stone floor right under the water cell at (30, 40), so the water and the falling drops
    // gather there.
    for (int x = 0; x < 64; ++x) w.solidCell(x, 41);
    w.put(30, 40, 0.5f);
    // 4e29 in the cell and 2.9e29 in each of two drops make 9.8e29, just under the 1e30 limit.
    ca.dirtChunkAt(30, 40).kinds[Algae][DirtChunk::slot(30, 40)] = 4e29f;
    for (double y : {37.5, 35.5}) {
        WaterDrop d;
        d.x = 30.5;
        d.y = y;
        d.vy = 3.5;
        d.water = 0.5;
        d.dirt.amount[Algae] = 2.9e29;
        ca.drops.push_back(d);
    }
    std::string blob;
    ca.saveState(blob);
    ASSERT_TRUE(ca.loadState(blob));
    for (int t = 0; t < 4; ++t) ca.step();
    double inCells = 0.0;
    for (std::int32_t c : ca.dirtChunkList)
        for (float v : ca.chunkDirt[static_cast<std::size_t>(c)]->kinds[Algae]) {
            // Checked before adding, because the sum is a double and says nothing about which
            // float cell overflowed.
            ASSERT_TRUE(std::isfinite(v));
            inCells += v;
        }
    EXPECT_GT(inCells, 4e29);  // a drop has landed
    // The ledger is part of the saved state and a NaN in it is refused, so it must stay finite for
    // the reload below to succeed.
    EXPECT_TRUE(std::isfinite(ca.dirtLedger.rounding[Algae]));
    ca.saveState(blob);
    EXPECT_TRUE(ca.loadState(blob));

    // A little more and the same world is refused before it ticks.
    ca.drops.clear();
    // 1.1e30 is still an ordinary finite float, so this refusal comes from the limit on the amount
    // and not from a test for infinity.
    ca.dirtChunkAt(30, 40).kinds[Algae][DirtChunk::slot(30, 40)] = 1.1e30f;
    ca.saveState(blob);
    EXPECT_FALSE(ca.loadState(blob));
}

TEST(DirtStateRefusals, FrameDiscardsTheStateOfABrokenSection) {
    TestWorld w;
    w.ca->dirtChunkAt(1, 1).kinds[Mud][0] = 1.0f;
    std::string blob;
    w.ca->saveState(blob);
    // Second kind of the ledger's first value: 40 ledger doubles sit before the chunk count.
    std::string owned;
    // Writes again the sections from the dirt to the end of the state, only to learn their length.
    // Counting back from the end of the blob finds the ledger without knowing the sizes before it.
    // This holds as long as dirt and temperature are the last two sections, in this order.
    StateWriter tail(owned);
    w.ca->saveDirt(tail);
    w.ca->saveTemperature(tail);
    const std::size_t ledger = blob.size() - owned.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Kind 0 takes ten doubles, so byte 80 is where kind 1 starts. The copy goes through memcpy
    // because the offset in the string need not be aligned for a double.
    std::memcpy(&blob[ledger + 8 * 10], &nan, sizeof nan);
    EXPECT_FALSE(w.ca->loadState(blob));
    // The world held a chunk before the load. A refused state leaves the store empty and does not
    // bring the old dirt back.
    EXPECT_TRUE(w.ca->dirtChunkList.empty());
}

}  // namespace
