/*
 * Exercises the tile map from outside: tiles on four layers, the 64-bit shape masks that turn a
 * tile id into covered cells, 8 by 8 per position, and the record of what changed. A typical test
 * writes with setTile, reads the cells back as a mask, and takes the change list to see which
 * positions were queued. The MapGrid fixture starts its tests on a 6 by 4 map with full shapes and
 * nothing pending, while the plain tests build their own Map. Resizing, padding and maps without a
 * grid come towards the end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Map.h"

// gtest finds this through argument-dependent lookup, so it has to stand outside the unnamed
// namespace. Failed list comparisons then print positions such as {2,1} instead of raw bytes.
static void PrintTo(const TilePos& p, std::ostream* os) { *os << "{" << p.x << "," << p.y << "}"; }

namespace {

constexpr std::uint64_t AllCells = ~std::uint64_t{0};
// Row r and column c both run from 0 to 7, row 0 being the lowest byte, so bit(7, 3) is bit 59.
// The 1 is widened before the shift because shifting an int that far is undefined.
constexpr std::uint64_t bit(int r, int c) { return std::uint64_t{1} << (r * 8 + c); }

// Every id gets a full shape except a few marker holes in row 1, distinct per id,
// so a lookup of the wrong id shows.
std::vector<std::uint64_t> distinctMasks(int count) {
    std::vector<std::uint64_t> masks(static_cast<std::size_t>(count));
    // The id's own bits become the holes: id 25 is 16 + 8 + 1, so columns 0, 3 and 4 of row 1 are
    // cleared. Id 0 keeps a full mask, and ids from 256 up would spill into row 2.
    for (int id = 0; id < count; ++id) masks[static_cast<std::size_t>(id)] = AllCells ^ (static_cast<std::uint64_t>(id) << 8);
    return masks;
}

// A small map with every tile id of the sheet covering all its cells.
class MapGrid : public ::testing::Test {
protected:
    // drain has to come last. Construction leaves a full refresh pending and refreshAll flags one
    // again, so taking the changes here is what gives a test an empty list and a cleared flag.
    void SetUp() override {
        map.resize(6, 4);
        map.setShapeMasks(std::vector<std::uint64_t>(42, AllCells));
        map.refreshAll();
        drain();
    }

    // The refresh flag is thrown away, so an empty result does not prove that nothing is pending:
    // after refreshAll the list is empty too and only the flag tells. Tests that care about the
    // flag call takeChangedTiles themselves.
    std::vector<TilePos> drain() {
        std::vector<TilePos> list;
        bool flag = false;
        map.takeChangedTiles(list, flag);
        return list;
    }

    // The 64 cells of a tile position as a mask of the cells holding `value`.
    std::uint64_t cellsHolding(int x, int y, std::uint8_t value) const {
        // Uses the same bit order as the shape masks, so the result can be compared with a mask
        // directly. Position (2, 1) reads cells 16 to 23 across and 8 to 15 down.
        std::uint64_t m = 0;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                if (map.solidCellAt(8 * x + c, 8 * y + r) == value) m |= bit(r, c);
        return m;
    }

    Map map;
};

TEST(MapConstruction, DefaultSizeEmptyAndFullRefreshPending) {
    Map map;
    EXPECT_EQ(map.getWidth(), 512);
    EXPECT_EQ(map.getHeight(), 150);
    EXPECT_EQ(map.getCellWidth(), 4096);
    EXPECT_EQ(map.getCellHeight(), 1200);
    // The stride is larger than the 4096 cells of a row because each row carries 16 pad cells
    // here.
    EXPECT_EQ(map.getCellStride(), 4112);
    EXPECT_EQ(map.scrollX, 0);
    EXPECT_EQ(map.scrollY, 0);
    EXPECT_TRUE(map.getPath().empty());
    EXPECT_TRUE(map.getBlob().empty());
    EXPECT_EQ(map.tint[0], 255);
    EXPECT_EQ(map.tint[1], 255);
    EXPECT_EQ(map.tint[2], 255);
    EXPECT_EQ(map.tileKindCount, 0);
    EXPECT_GE(map.getChangeCounter(), 1);
    EXPECT_EQ(map.tileAt(511, 149, 3), 0);
    EXPECT_TRUE(map.isStateFree(511, 149));

    std::vector<TilePos> list;
    bool flag = false;
    map.takeChangedTiles(list, flag);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(flag) << "construction clears, which is a full refresh";
}

TEST(MapMaskRule, EveryIdFollowsTheCellRule) {
    Map map;
    constexpr int Count = 46;  // a few ids beyond the last known one
    const auto masks = distinctMasks(Count);
    map.setShapeMasks(masks);
    EXPECT_EQ(map.tileKindCount, Count);

    enum Rule { None, Sheet, SpringOutlet };
    struct Range {
        int first, last;
        Rule rule;
    };
    // The ranges must follow each other without gap or overlap. The sum of their lengths, 6 + 1 +
    // 16 + 3 + 1 + 14 + 1 + 4, is the 46 that the check after the loop expects.
    const Range table[] = {
        {0, 5, None},     // empty and the seed tiles
        {6, 6, Sheet},    // passage top
        {7, 22, None},    // free ids
        {23, 25, Sheet},  // stone, ice, earth
        {26, 26, SpringOutlet},
        {27, 40, None},   // sun, general seed, pump, hose pieces
        {41, 41, Sheet},  // passage
        {42, Count - 1, Sheet},
    };
    int checked = 0;
    for (const Range& range : table) {
        for (int id = range.first; id <= range.last; ++id, ++checked) {
            const std::uint64_t sheet = masks[static_cast<std::size_t>(id)];
            std::uint64_t want = 0;
            if (range.rule == Sheet) want = sheet;
            // The outlet is the two middle cells of the bottom row, taken out of whatever shape
            // the sheet gives.
            if (range.rule == SpringOutlet) want = sheet & ~(bit(7, 3) | bit(7, 4));
            EXPECT_EQ(map.tileMask(id), want) << "id " << id;
        }
    }
    EXPECT_EQ(checked, Count) << "the table must cover every id";

    EXPECT_EQ(map.tileMask(Count), 0u) << "ids past the sheet have no shape";
    EXPECT_EQ(map.tileMask(-1), 0u);
}

TEST(MapMaskRule, NoSheetMeansNoShapes) {
    Map map;
    for (int id : {0, 6, 23, 25, 26, 41}) EXPECT_EQ(map.tileMask(id), 0u) << id;
    // Entries 0 to 23 exist, so stone at 23 is the last id with a shape and a lookup of 25 must
    // not read past the end.
    map.setShapeMasks(std::vector<std::uint64_t>(24, AllCells));
    EXPECT_EQ(map.tileMask(23), AllCells);
    EXPECT_EQ(map.tileMask(25), 0u) << "earth lies beyond a 24-entry sheet";
}

TEST_F(MapGrid, SetTileCoversTheCellsOfItsShapeOnly) {
    // Top-left and bottom-right cells only: catches a flipped row or column order.
    std::vector<std::uint64_t> masks(42, 0);
    // The third cell is off the diagonal, so swapped axes show: (2, 5) in tile (2, 1) is cell (21,
    // 10), whereas a transposed mask would cover (18, 13). The two corners alone would survive a
    // transposition.
    masks[tile::Earth] = bit(0, 0) | bit(7, 7) | bit(2, 5);
    map.setShapeMasks(masks);

    const int before = map.getChangeCounter();
    map.setTile(2, 1, tile::Earth, 0);
    EXPECT_EQ(map.tileAt(2, 1, 0), tile::Earth);
    EXPECT_EQ(map.getChangeCounter(), before + 1);
    EXPECT_EQ(cellsHolding(2, 1, Map::CellCovered), masks[tile::Earth]);
    EXPECT_EQ(map.solidCellAt(16, 8), Map::CellCovered);
    EXPECT_EQ(map.solidCellAt(23, 15), Map::CellCovered);
    EXPECT_EQ(map.solidCellAt(21, 10), Map::CellCovered);
    // Neighbouring tiles stay open.
    EXPECT_EQ(cellsHolding(1, 1, Map::CellOpen), AllCells);
    EXPECT_EQ(cellsHolding(3, 1, Map::CellOpen), AllCells);
    EXPECT_EQ(cellsHolding(2, 0, Map::CellOpen), AllCells);
    EXPECT_EQ(cellsHolding(2, 2, Map::CellOpen), AllCells);

    EXPECT_EQ(drain(), (std::vector<TilePos>{{2, 1}}));
}

TEST_F(MapGrid, CoveredCellReplacesIceForGood) {
    std::vector<std::uint64_t> masks(42, 0);
    // Tile (1, 1) starts at cell (8, 8), so this single bit covers exactly the first of the two
    // ice cells below.
    masks[tile::Stone] = bit(0, 0);
    map.setShapeMasks(masks);
    map.setSolidCell(8, 8, Map::CellIce);  // under the stone's one cell
    map.setSolidCell(9, 8, Map::CellIce);  // beside it

    map.setTile(1, 1, tile::Stone, 0);
    EXPECT_EQ(map.solidCellAt(8, 8), Map::CellCovered);
    EXPECT_EQ(map.solidCellAt(9, 8), Map::CellIce) << "ice no tile covers survives";

    map.setTile(1, 1, tile::Empty, 0);
    EXPECT_EQ(map.solidCellAt(8, 8), Map::CellOpen) << "the ice is gone, not restored";
    EXPECT_EQ(map.solidCellAt(9, 8), Map::CellIce);
}

TEST_F(MapGrid, LayersCoverIndependently) {
    std::vector<std::uint64_t> masks(42, 0);
    masks[tile::Earth] = 0x00000000FFFFFFFFull;  // top half
    masks[tile::Stone] = 0x0F0F0F0F0F0F0F0Full;  // left half
    map.setShapeMasks(masks);

    map.setTile(0, 0, tile::Earth, 0);
    map.setTile(0, 0, tile::Stone, 2);
    // The two halves share 16 cells, so the union has 32 + 32 - 16 = 48. Removing the earth must
    // leave the stone's 32, including the shared ones, which means cells are worked out from all
    // layers and not just from the layer written.
    EXPECT_EQ(map.solidMaskAt(0, 0), masks[tile::Earth] | masks[tile::Stone]);
    EXPECT_EQ(cellsHolding(0, 0, Map::CellCovered), masks[tile::Earth] | masks[tile::Stone]);

    map.setTile(0, 0, tile::Empty, 0);
    EXPECT_EQ(cellsHolding(0, 0, Map::CellCovered), masks[tile::Stone]);
    EXPECT_EQ(map.tileAt(0, 0, 2), tile::Stone);
}

TEST_F(MapGrid, SameIdAgainCountsButQueuesNothing) {
    map.setTile(3, 2, tile::Earth, 1);
    drain();
    const int before = map.getChangeCounter();
    map.setTile(3, 2, tile::Earth, 1);
    // The counter counts accepted writes, not differences, while the change list follows the
    // cells. A caller cannot conclude from a higher counter that something is queued.
    EXPECT_EQ(map.getChangeCounter(), before + 1);
    EXPECT_TRUE(drain().empty());

    // A different id with the same shape changes no cell either.
    map.setTile(3, 2, tile::Stone, 1);
    EXPECT_TRUE(drain().empty());
}

TEST_F(MapGrid, SpringLeavesItsOutletOpen) {
    map.setTile(4, 3, tile::Spring, 0);
    const std::uint64_t outlet = bit(7, 3) | bit(7, 4);
    // Spring has a full sheet mask in this fixture, so the two open cells come from the id's own
    // rule and 62 remain covered.
    EXPECT_EQ(cellsHolding(4, 3, Map::CellOpen), outlet);
    EXPECT_EQ(cellsHolding(4, 3, Map::CellCovered), AllCells & ~outlet);
}

TEST_F(MapGrid, TilesWithoutShapeCoverNothing) {
    // Their sheet masks are full; the rule still leaves the cells open.
    for (int id : {1, 5, 7, 15, 22, 27, 28, 29, 30, 35, 40}) {
        map.setTile(1, 2, id, 3);
        EXPECT_EQ(cellsHolding(1, 2, Map::CellOpen), AllCells) << "id " << id;
    }
    // The id at this position changed on each pass, yet nothing was queued, because no cell
    // changed.
    EXPECT_TRUE(drain().empty());
}

TEST_F(MapGrid, RefreshAllRecomputesEverythingAndFlagsIt) {
    map.setTile(0, 0, tile::Earth, 0);
    map.setTile(5, 3, tile::Stone, 3);
    map.setSolidCell(20, 20, Map::CellIce);
    // One fade record per position, 6 * 4 = 24. refreshAll is expected to drop them all, not just
    // mark them stale.
    map.surfaceFades.resize(24);
    const int before = map.getChangeCounter();

    map.refreshAll();
    EXPECT_EQ(map.getChangeCounter(), before + 1);
    EXPECT_TRUE(map.surfaceFades.empty());
    EXPECT_EQ(cellsHolding(0, 0, Map::CellCovered), AllCells);
    EXPECT_EQ(cellsHolding(5, 3, Map::CellCovered), AllCells);
    EXPECT_EQ(map.solidCellAt(20, 20), Map::CellOpen) << "refresh drops ice";

    // The dummy entry proves that the output is replaced. The two positions queued by the setTile
    // calls are gone as well, since the flag already stands for the whole map.
    std::vector<TilePos> list{{9, 9}};
    bool flag = false;
    map.takeChangedTiles(list, flag);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(flag);
    map.takeChangedTiles(list, flag);
    EXPECT_FALSE(flag) << "taking clears the flag";
}

TEST_F(MapGrid, TakeChangedTilesHandsOverInOrderAndEmptiesTheMapsList) {
    map.setTile(1, 0, tile::Earth, 0);
    map.setTile(0, 3, tile::Earth, 0);
    map.setTile(1, 0, tile::Empty, 0);

    std::vector<TilePos> list{{4, 4}, {5, 5}};  // stale content is not kept
    bool flag = true;
    map.takeChangedTiles(list, flag);
    // Position (1, 0) appears twice because it was covered and then opened again. The list keeps
    // one entry per change in write order and does not merge duplicates, so a consumer must cope
    // with repeats.
    EXPECT_EQ(list, (std::vector<TilePos>{{1, 0}, {0, 3}, {1, 0}}));
    EXPECT_FALSE(flag);

    map.takeChangedTiles(list, flag);
    EXPECT_TRUE(list.empty());
}

TEST_F(MapGrid, OutsidePositions) {
    struct Pos {
        int x, y;
    };
    // Valid positions run from 0 to 5 and 0 to 3, so {6, 0} and {0, 4} are the first ones past
    // each edge.
    const Pos outside[] = {{-1, 0}, {0, -1}, {6, 0}, {0, 4}, {6, 4}, {-1, -1}, {1000, 2}};
    const int before = map.getChangeCounter();
    for (const Pos& p : outside) {
        // Outside reads give -1, which keeps them apart from 0, the id of an empty tile. A layer
        // past 3 gives the same answer even at a valid position, as the last check shows.
        for (int layer = 0; layer < 4; ++layer) EXPECT_EQ(map.tileAt(p.x, p.y, layer), -1) << p.x << "," << p.y;
        EXPECT_EQ(map.solidMaskAt(p.x, p.y), 0u);
        map.setTile(p.x, p.y, tile::Earth, 0);
        map.setTileState(p.x, p.y, 7);
        map.updateTileCells(p.x, p.y);
    }
    EXPECT_EQ(map.getChangeCounter(), before) << "writes outside are ignored";
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(map.tileAt(5, 3, 0), 0);
    EXPECT_EQ(map.tileAt(0, 0, 4), -1);
}

TEST_F(MapGrid, FindTilesOrderAndDoubleListing) {
    map.setTile(4, 1, tile::Sun, 2);
    map.setTile(1, 2, tile::Sun, 0);
    map.setTile(3, 1, tile::Sun, 2);
    map.setTile(1, 2, tile::Sun, 3);
    map.setTile(0, 0, tile::Spring, 1);

    std::vector<TilePos> found{{9, 9}};
    map.findTiles(tile::Sun, found);
    // Layer 0 yields (1, 2), layer 2 yields (3, 1) before (4, 1) although they were written the
    // other way round, and layer 3 yields (1, 2) again. A tile on two layers is therefore listed
    // twice.
    EXPECT_EQ(found, (std::vector<TilePos>{{9, 9}, {1, 2}, {3, 1}, {4, 1}, {1, 2}}))
        << "appends; layer outer, then rows, then columns";
}

TEST_F(MapGrid, TileStateIsItsOwnLayer) {
    map.setTileState(2, 2, 17);
    EXPECT_FALSE(map.isStateFree(2, 2));
    EXPECT_TRUE(map.isStateFree(3, 2));
    // A state alone does not occupy the tile layers, and a tile on layer 0 leaves layer 1 free.
    // clear resets both kinds.
    EXPECT_TRUE(map.isFree(2, 2, 0));
    map.setTile(2, 2, tile::Earth, 0);
    EXPECT_FALSE(map.isFree(2, 2, 0));
    EXPECT_TRUE(map.isFree(2, 2, 1));

    map.clear();
    EXPECT_TRUE(map.isStateFree(2, 2));
    EXPECT_TRUE(map.isFree(2, 2, 0));
    EXPECT_EQ(cellsHolding(2, 2, Map::CellOpen), AllCells);
}

TEST_F(MapGrid, FadeRecordGoesStaleOnlyForSurfaceTiles) {
    struct Case {
        int before, after;
        bool stale;
    };
    // A record goes stale when the id changes and either the old or the new one is a surface tile.
    // Stone to ice counts because of the stone, empty to ice does not, and earth over earth
    // changes nothing.
    const Case cases[] = {
        {0, tile::Earth, true},        {tile::Earth, 0, true},
        {0, tile::Stone, true},        {0, tile::PassageTop, true},
        {0, tile::Passage, true},      {tile::Stone, tile::Ice, true},
        {0, tile::Ice, false},         {0, tile::Sun, false},
        {tile::Earth, tile::Earth, false},
    };
    for (const Case& c : cases) {
        // The starting tile goes in before the records are made valid, otherwise this write could
        // itself mark the record stale and hide what the second write does.
        map.setTile(2, 1, c.before, 0);
        map.surfaceFades.assign(24, SurfaceFade{});
        for (auto& f : map.surfaceFades) f.valid = 1;
        map.setTile(2, 1, c.after, 0);
        // Records are indexed y * width + x, so (2, 1) on the 6-wide map is record 8 and its
        // right-hand neighbour is 9.
        EXPECT_EQ(map.surfaceFades[1 * 6 + 2].valid, c.stale ? 0 : 1) << c.before << " -> " << c.after;
        EXPECT_EQ(map.surfaceFades[1 * 6 + 3].valid, 1) << "only the written position";
    }
    map.surfaceFades.clear();
    // An empty record list is an ordinary state, the one refreshAll leaves behind, so setTile must
    // check before indexing.
    map.setTile(2, 1, tile::Earth, 0);  // no fade records: nothing to touch
}

TEST_F(MapGrid, OpenAbove) {
    // The top row has nothing above it and counts as open.
    EXPECT_TRUE(map.isOpenAbove(2, 0));
    EXPECT_TRUE(map.isOpenAbove(2, 2));

    map.setTile(2, 1, tile::Earth, 0);
    EXPECT_FALSE(map.isOpenAbove(2, 2));
    // Asks about the tile carrying the earth itself: only the position above matters, not the
    // tile's own cells.
    EXPECT_TRUE(map.isOpenAbove(2, 1));
    EXPECT_TRUE(map.isOpenAbove(3, 2));

    std::vector<std::uint64_t> masks(42, AllCells);
    // One open cell among the eight touching the tile below is enough for isOpenAbove to say yes.
    masks[tile::Stone] = AllCells & ~bit(7, 6);  // one open cell in the bottom row
    masks[tile::Ice] = AllCells & ~bit(6, 6);    // the row above it does not count
    map.setShapeMasks(masks);
    map.setTile(4, 1, tile::Stone, 0);
    EXPECT_TRUE(map.isOpenAbove(4, 2));
    map.setTile(4, 1, tile::Ice, 0);
    EXPECT_FALSE(map.isOpenAbove(4, 2));
}

TEST(MapDump, PrintsLayerZeroAsHex) {
    Map map;
    map.resize(3, 2);
    map.setTile(0, 0, tile::Earth, 0);
    map.setTile(2, 1, tile::Passage, 0);
    map.setTile(1, 0, tile::Stone, 1);  // another layer: not shown
    ::testing::internal::CaptureStdout();
    map.dump();
    // Ids print as four hex digits with a space after each, also at the end of a row: earth is 25,
    // hence 0019, and passage is 41, hence 0029. The stone on layer 1 leaves its place at 0000.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "W: 3   H: 2\n0019 0000 0000 \n0000 0000 0029 \n");
}

TEST(MapResize, SameSizeZeroesInPlace) {
    Map map;
    map.resize(4, 3);
    map.setShapeMasks(std::vector<std::uint64_t>(42, AllCells));
    map.setTile(1, 1, tile::Earth, 2);
    map.setTileState(1, 1, 5);
    map.setWetCell(10, 10, 1);
    map.setSolidCell(0, 0, Map::CellIce);
    const std::uint8_t* solid = map.solidCellData();
    const std::uint8_t* wet = map.wetCellData();
    const int before = map.getChangeCounter();

    map.resize(4, 3);
    // Resizing to the same size counts as a change, unlike a resize to a new size, which leaves
    // the counter alone.
    EXPECT_EQ(map.getChangeCounter(), before + 1);
    EXPECT_EQ(map.solidCellData(), solid) << "the automaton may hold these pointers";
    EXPECT_EQ(map.wetCellData(), wet);
    EXPECT_EQ(map.tileAt(1, 1, 2), 0);
    EXPECT_TRUE(map.isStateFree(1, 1));
    EXPECT_EQ(map.wetCellAt(10, 10), 0);
    EXPECT_EQ(map.solidCellAt(8, 8), 0);
    EXPECT_EQ(map.solidCellAt(0, 0), 0);

    std::vector<TilePos> list;
    bool flag = false;
    map.takeChangedTiles(list, flag);
    // The entry comes from the earlier setTile, so a consumer can receive a position whose tile
    // the resize has since zeroed.
    EXPECT_EQ(list, (std::vector<TilePos>{{1, 1}})) << "the change list is left alone";
}

TEST(MapResize, NewSizeReplacesTheGrids) {
    Map map;
    map.setShapeMasks(std::vector<std::uint64_t>(42, AllCells));
    map.setTile(2, 2, tile::Earth, 0);
    const int before = map.getChangeCounter();

    map.resize(7, 5);
    EXPECT_EQ(map.getWidth(), 7);
    EXPECT_EQ(map.getHeight(), 5);
    EXPECT_EQ(map.getCellWidth(), 56);
    EXPECT_EQ(map.getCellHeight(), 40);
    EXPECT_EQ(map.getChangeCounter(), before);
    // Position (2, 2) lies inside both sizes, so reading 0 shows that the old tiles are dropped
    // and not copied over.
    EXPECT_EQ(map.tileAt(2, 2, 0), 0);
    EXPECT_EQ(map.tileAt(6, 4, 3), 0);
    EXPECT_EQ(map.tileAt(7, 4, 0), -1);
    EXPECT_EQ(map.solidCellAt(55, 39), 0);
    EXPECT_EQ(map.solidCellAt(16, 16), 0);
    EXPECT_EQ(map.wetCellAt(55, 39), 0);
    // The masks set before the resize still apply: earth at (6, 4) covers up to the last cell, 7 *
    // 8 - 1 = 55 across and 5 * 8 - 1 = 39 down.
    map.setTile(6, 4, tile::Earth, 0);
    EXPECT_EQ(map.solidCellAt(55, 39), Map::CellCovered);
}

// Rows of the cell layers are padded so that they do not lie a multiple of 4 KiB
// apart; the pad cells stay covered and dry whatever fills the layers.
TEST(MapResize, CellRowsArePaddedWithCoveredDryCells) {
    struct Case {
        // The strides fit rounding the cell width up to a multiple of 16 and adding 16 more: 3
        // tiles are 24 cells, rounded to 32, giving 48.
        int tilesWide, stride;
    } cases[] = {{1, 32}, {2, 32}, {3, 48}, {7, 80}, {512, 4112}};
    for (const Case& c : cases) {
        Map map;
        map.setShapeMasks(std::vector<std::uint64_t>(42, AllCells));
        map.resize(c.tilesWide, 3);
        // Must stop the test on a mismatch, because the pad checks below index the raw arrays with
        // this stride.
        ASSERT_EQ(map.getCellStride(), c.stride) << c.tilesWide;
        const int width = map.getCellWidth(), height = map.getCellHeight();
        // The pointers are fetched anew on each call since a resize may replace the grids. A
        // failing ASSERT here leaves only the lambda, so the steps after it still run.
        auto padsHold = [&](const char* after) {
            const std::uint8_t* solid = map.solidCellData();
            const std::uint8_t* wet = map.wetCellData();
            for (int y = 0; y < height; ++y)
                for (int x = width; x < c.stride; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * c.stride + x;
                    ASSERT_EQ(solid[i], Map::CellCovered) << c.tilesWide << " after " << after << " at " << x << "/" << y;
                    ASSERT_EQ(wet[i], 0) << c.tilesWide << " after " << after << " at " << x << "/" << y;
                }
        };
        padsHold("resize");
        // The last column's cells are the row's last world cells, not the pads.
        const int last = c.tilesWide - 1;
        map.setTile(last, 1, tile::Earth, 0);
        for (int y = 8; y < 16; ++y) map.setWetCell(width - 1, y, 1);
        EXPECT_EQ(map.solidCellAt(width - 1, 8), Map::CellCovered);
        EXPECT_EQ(map.solidCellAt(width - 8, 15), Map::CellCovered);
        EXPECT_EQ(map.solidCellAt(width - 1, 16), Map::CellOpen);
        // With a single tile column the last column is also the first, so cell (0, 9) belongs to
        // the earth just laid.
        EXPECT_EQ(map.solidCellAt(0, 9), c.tilesWide == 1 ? Map::CellCovered : Map::CellOpen);
        padsHold("setTile");
        map.clearSolidCells();
        EXPECT_EQ(map.solidCellAt(width - 1, 8), Map::CellOpen);
        padsHold("clearSolidCells");
        map.clear();
        padsHold("clear");
        map.setTile(last, 2, tile::Earth, 0);
        map.resize(c.tilesWide, 3);  // the same size: cleared in place
        EXPECT_EQ(map.solidCellAt(width - 1, 16), Map::CellOpen);
        padsHold("resize in place");
    }
}

TEST(MapResize, NoSizeMeansNoGridAndNoAccess) {
    for (auto [w, h] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 5}, std::pair{-3, 4}}) {
        Map map;
        map.setShapeMasks(std::vector<std::uint64_t>(42, AllCells));
        map.resize(w, h);
        // Stored as given, -3 by 4 would make -12, so this also checks that a negative size is not
        // kept.
        EXPECT_EQ(map.getWidth() * map.getHeight(), 0) << w << "x" << h;
        EXPECT_EQ(map.tileAt(0, 0, 0), -1);
        map.setTile(0, 0, tile::Earth, 0);
        map.placeTile(0, 0, tile::HoseFirst, 0);
        map.setTileState(0, 0, 3);
        map.refreshAll();
        map.clear();
        std::vector<TilePos> found;
        // Id 0 would match the empty positions of a real grid, so an empty result shows there is
        // none to search.
        map.findTiles(0, found);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(map.solidMaskAt(0, 0), 0u);

        map.resize(2, 2);  // and back to a usable map
        map.setTile(1, 1, tile::Earth, 0);
        EXPECT_EQ(map.solidCellAt(15, 15), Map::CellCovered);
    }
}

}  // namespace

TEST(MapFindTileSets, OnePassListsWhatFindTilesLists) {
    Map map;
    const struct {
        int x, y, id, layer;
    } placed[] = {{3, 1, tile::Spring, 0}, {3, 1, tile::Spring, 2}, {0, 0, tile::Sun, 1},
                  {9, 4, tile::Pump, 3},   {2, 7, tile::Spring, 1}, {5, 5, 1, 0}};
    for (const auto& p : placed) map.setTile(p.x, p.y, p.id, p.layer);
    // Stone is never placed, so its set must come back empty. The array length is repeated as the
    // bare 5 in the call, the sets and the loop, and all have to change together.
    const TileId ids[] = {tile::Spring, tile::Sun, tile::Pump, 1, tile::Stone};
    std::vector<TilePos> sets[5];
    map.findTileSets(ids, 5, sets);
    for (int k = 0; k < 5; ++k) {
        std::vector<TilePos> one;
        map.findTiles(ids[k], one);
        EXPECT_EQ(sets[k], one) << ids[k];
    }
    // Guards against both searches agreeing on nothing: spring lies on two layers at (3, 1) and
    // once at (2, 7).
    EXPECT_EQ(sets[0].size(), 3u);
}
