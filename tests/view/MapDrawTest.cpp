// Map drawing against a recorder of texture copies: which picture goes where,
// with which colour and alpha. Textures are fake handles, never dereferenced.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "Map.h"
#include "view/TileAtlas.h"

namespace {

// Checks what the map draws by putting a recorder in place of the real texture copy, so no window
// or picture is needed. A test places tiles, wet or solid cells, scroll and time in the fixture's
// map, runs one of its drawing methods, and then reads the vector filled by the recorder. Kind and
// variant are packed into the fake handle, which is how a copy tells which picture it came from.
// Surface rows have to be updated before a single tile is drawn, and the vector emptied between
// drawings, or older copies would be counted again.
std::vector<TextureCopy> copies;
// The renderer is ignored, which is why the tests can pass nullptr for it. The copy is stored by
// value and so outlives the call.
void record(SDL_Renderer*, const TextureCopy& c) { copies.push_back(c); }

// Handle = kind * 16 + variant + 16.
enum Kind {
    EarthA = 1,
    EarthB,
    // Takes 3 to 6, one number for each combination of open sides, so Fringe has to start at 7.
    Grass0,  // + open sides 0..3
    Fringe = Grass0 + 4,
    Strip,
    Stone0,  // closed, open, overlay
    // Comes to 12, and ice uses 12 and 13. That stays below Sheet, so a generated picture can't be
    // mistaken for a sheet tile.
    Ice0 = Stone0 + 3,
    Sheet = 32,  // + tile id
};
// The added 16 keeps a handle from being null even for kind 0, variant 0. A variant must stay
// below 16 or it would spill into the kind: handle(EarthB, 3) is 2 * 16 + 3 + 16 = 51, and 51 - 16
// = 35 gives back kind 2 and variant 3.
TextureHandle handle(int kind, int v) { return reinterpret_cast<TextureHandle>(std::uintptr_t(kind * 16 + v + 16)); }
int kindOf(const TextureCopy& c) { return int((reinterpret_cast<std::uintptr_t>(c.texture) - 16) / 16); }
int variantOf(const TextureCopy& c) { return int((reinterpret_cast<std::uintptr_t>(c.texture) - 16) % 16); }

// One bit for each cell of a tile, 8 by 8. Shifting by 32 therefore leaves four of the eight rows
// covered.
constexpr std::uint64_t Full = ~std::uint64_t{0};

// Builds a small map with a full set of fake pictures. The recorder is installed globally, so
// TearDown has to take it out again for tests outside this fixture.
class MapDrawTest : public ::testing::Test {
protected:
    // In pixels the map is 128 by 192, at 16 to a tile.
    static constexpr int W = 8;
    static constexpr int H = 12;

    void SetUp() override {
        setTextureCopyFn(record);
        copies.clear();
        map.resize(W, H);
        // Tiles whose mask stays 0, such as Sun and Seed, cover no cells and so don't form ground.
        std::vector<std::uint64_t> masks(42, 0);
        masks[tile::Stone] = masks[tile::Ice] = masks[tile::Earth] = Full;
        masks[tile::PassageTop] = Full << 32;  // bottom half
        masks[tile::Passage] = Full >> 32;     // top half
        masks[tile::Spring] = Full;
        map.setShapeMasks(masks);
        map.tileTextures.resize(42);
        for (int id = 0; id < 42; ++id) {
            TileTexture& t = map.tileTextures[static_cast<std::size_t>(id)];
            // Adding the id to Sheet lets a test read the tile id back from a recorded copy.
            t.texture = handle(Sheet + id, 0);
            t.src = TexRect{0, 0, 16, 16};
            t.dst = TexRect{0, 0, 16, 16};
        }
        SurfaceArt& a = map.surfaceArt;
        // Eight variants, because the variant is picked by three bits of the position hash.
        for (int v = 0; v < 8; ++v) {
            a.earthA[v] = handle(EarthA, v);
            a.earthB[v] = handle(EarthB, v);
            for (int k = 0; k < 4; ++k) a.grassTop[v][k] = handle(Grass0 + k, v);
            a.grassFringe[v] = handle(Fringe, v);
            a.passageStrip[v] = handle(Strip, v);
            for (int k = 0; k < 3; ++k) a.stone[v][k] = handle(Stone0 + k, v);
            for (int k = 0; k < 2; ++k) a.ice[v][k] = handle(Ice0 + k, v);
        }
        // With these flags set, ground is drawn from the generated pictures; a test that wants the
        // sheet tiles clears them.
        a.hasEarth = a.hasStone = true;
        map.refreshAll();
    }
    void TearDown() override { setTextureCopyFn(nullptr); }

    // Copies made by drawing one tile (layer 0) after the surface rows are known.
    std::vector<TextureCopy> drawOne(int x, int y) {
        // drawTile relies on the surface rows to tell open ground from buried ground, so they are
        // renewed after whatever the test has just changed.
        map.updateSurfaceRows(W * 16);
        copies.clear();
        map.drawTile(nullptr, 0, x, y);
        // Returned by value, so a caller can keep the result while the next call empties the
        // shared vector.
        return copies;
    }
    // Both end rows are included.
    void column(int x, int fromRow, int toRow, int id) {
        for (int y = fromRow; y <= toRow; ++y) map.setTile(x, y, id, 0);
    }

    Map map;
};

// Gives the first copy of that kind, or nullptr if that picture wasn't drawn. The pointer leads
// into the caller's vector and is good only as long as that vector lives.
const TextureCopy* find(const std::vector<TextureCopy>& cs, int kind) {
    for (const TextureCopy& c : cs)
        if (kindOf(c) == kind) return &c;
    return nullptr;
}

// Compares field by field, so a failure shows which of the four numbers is off.
void expectRect(const TexRect& r, TexRect want) {
    EXPECT_EQ(r.x, want.x);
    EXPECT_EQ(r.y, want.y);
    EXPECT_EQ(r.w, want.w);
    EXPECT_EQ(r.h, want.h);
}

// Each row below the surface takes 7 off white, down to a floor at six rows: 255 - 3 * 7 = 234,
// and 255 - 6 * 7 = 213 for row 6 and also for row 9.
TEST_F(MapDrawTest, EarthDarkensWithDepthBelowTheSurface) {
    column(2, 2, H - 1, tile::Earth);
    struct Case {
        int below;
        int grey;
    } cases[] = {{1, 248}, {2, 241}, {3, 234}, {5, 220}, {6, 213}, {9, 213}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.below);
        const auto cs = drawOne(2, 2 + c.below);
        // Buried earth: no grass, no moss line; body A alone, shaded.
        ASSERT_EQ(cs.size(), 1u);
        EXPECT_EQ(kindOf(cs[0]), EarthA);
        EXPECT_TRUE(cs[0].modulate);
        EXPECT_EQ(cs[0].red, c.grey);
        EXPECT_EQ(cs[0].green, c.grey);
        EXPECT_EQ(cs[0].blue, c.grey);
        EXPECT_EQ(cs[0].alpha, 255);
        expectRect(cs[0].dst, {32, 16 * (2 + c.below), 16, 16});
    }
}

// The steps build on each other: grass and moss strength carry over in the map from one drawing to
// the next, so their order matters. An hour is 5000 units of game time. Grass is lost in 6 wet
// hours but needs 12 dry ones to return, as 6 dry hours bring back only half. Alphas are cut to
// whole numbers: 3/24 * 255 = 31.9 gives 31.
TEST_F(MapDrawTest, GrassFadesWhenWaterCoversTheSurfaceAndReturns) {
    column(2, 2, 4, tile::Earth);
    // Three different values, so that swapped colour channels would show.
    map.tint[0] = 200;
    map.tint[1] = 180;
    map.tint[2] = 160;
    // -1: not drawn. Water above the tile is the cell (8x + 4, 8y - 3).
    struct Step {
        double time;
        bool wet;
        int bodyA, bodyB, grass, fringe;
    } steps[] = {
        {0, false, -1, -1, 255, 255},         // new open earth: full grass at once
        {15000, true, 255, 31, 127, 127},     // 3 hours wet: grass 1 - 3/6, moss line 3/24
        {30000, true, 255, 63, -1, -1},       // 6 hours: grass gone, moss line 0.25
        {60000, false, 255, -1, 127, 127},    // 6 dry hours: grass back to 0.5, moss line gone
        {120000, false, -1, -1, 255, 255},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.time);
        map.gameTime = s.time;
        // This is cell (20, 13). The tile's own cells start at row 16, so the cell lies in the
        // tile above.
        map.setWetCell(2 * 8 + 4, 2 * 8 - 3, s.wet ? 1 : 0);
        const auto cs = drawOne(2, 2);
        auto alphaOf = [&](int kind) {
            const TextureCopy* c = find(cs, kind);
            // A picture that wasn't drawn gives -1, which keeps it apart from one drawn with alpha
            // 0.
            return c ? int(c->alpha) : -1;
        };
        EXPECT_EQ(alphaOf(EarthA), s.bodyA);
        EXPECT_EQ(alphaOf(EarthB), s.bodyB);
        EXPECT_EQ(alphaOf(Grass0 + 3), s.grass) << "lone earth: open on both sides";
        EXPECT_EQ(alphaOf(Fringe), s.fringe);
        if (const TextureCopy* g = find(cs, Grass0 + 3)) {
            EXPECT_EQ(g->red, 200);
            EXPECT_EQ(g->green, 180);
            EXPECT_EQ(g->blue, 160);
        }
        if (const TextureCopy* f = find(cs, Fringe)) {
            EXPECT_EQ(f->red, 200);
            // The tile's top is at pixel 32, so the four fringe rows end exactly where the tile
            // begins.
            expectRect(f->dst, {32, 28, 16, 4});
        }
        if (const TextureCopy* a = find(cs, EarthA)) {
            EXPECT_EQ(a->red, 255) << "the surface row is not shaded";
        }
    }
}

// The number of the grass picture is a sum: 1 for an open left side and 2 for an open right side.
// The run's first tile at 4 has only its left side open and gives 1; the lone earth at 2 gives 3.
// The map edge counts as open, which is why column 0 gives 3 as well.
TEST_F(MapDrawTest, GrassVersionFollowsTheOpenSides) {
    // Row 2: earth at 0 (map edge), a lone earth at 2, a run at 4..6 with stone at 7.
    for (int x : {0, 2, 4, 5, 6}) map.setTile(x, 2, tile::Earth, 0);
    // Stone closes the side of the earth at 6 just as earth would, so that tile expects 0.
    map.setTile(7, 2, tile::Stone, 0);
    struct Case {
        int x, sides;
    } cases[] = {{0, 3}, {2, 3}, {4, 1}, {5, 0}, {6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const auto cs = drawOne(c.x, 2);
        EXPECT_NE(find(cs, Grass0 + c.sides), nullptr);
    }
    // The variant is the low 3 bits of the position hash: (2, 2) gives 3, (0, 2) gives 2.
    EXPECT_EQ(variantOf(*find(drawOne(2, 2), Grass0 + 3)), 3);
    // The vector from drawOne is a temporary, but it lives to the end of the full expression, so
    // the pointer from find is still good when variantOf reads it.
    EXPECT_EQ(variantOf(*find(drawOne(0, 2), Grass0 + 3)), 2);
}

// A culvert fills only part of its tile, so its earth, grass and fringe have to move with the part
// that is there.
TEST_F(MapDrawTest, CulvertsDrawTheirEarthInTheirOwnRows) {
    map.setTile(2, 2, tile::PassageTop, 0);  // open surface
    map.setTile(4, 2, tile::Passage, 0);     // open surface
    column(6, 2, 4, tile::Earth);
    map.setTile(6, 5, tile::Passage, 0);  // buried three rows deep
    map.setTile(6, 6, tile::Earth, 0);
    map.setTile(6, 7, tile::PassageTop, 0);  // buried
    {
        const auto cs = drawOne(2, 2);
        const TextureCopy* g = find(cs, Grass0);
        ASSERT_NE(g, nullptr) << "culverts take the grass without open sides";
        // The tile starts at pixel 32 and its earth fills the lower half, hence 32 + 8 = 40. The
        // fringe sits on that edge, at 40 - 4 = 36, not on the tile's top.
        expectRect(g->dst, {32, 40, 16, 8});
        expectRect(g->src, {0, 0, 16, 8});
        expectRect(find(cs, Fringe)->dst, {32, 36, 16, 4});
        EXPECT_EQ(find(cs, Strip), nullptr);
    }
    {
        const auto cs = drawOne(4, 2);
        const TextureCopy* g = find(cs, Grass0);
        ASSERT_NE(g, nullptr);
        expectRect(g->dst, {64, 32, 16, 7});
        expectRect(g->src, {0, 0, 16, 7});
        const TextureCopy* s = find(cs, Strip);
        ASSERT_NE(s, nullptr);
        // Follows directly below the seven grass rows: 32 + 7 = 39.
        expectRect(s->dst, {64, 39, 16, 4});
        EXPECT_EQ(s->alpha, 255);
        expectRect(find(cs, Fringe)->dst, {64, 28, 16, 4});
    }
    {
        // Buried culvert: shaded body in its top seven rows, the strip shaded too.
        const auto cs = drawOne(6, 5);
        const TextureCopy* a = find(cs, EarthA);
        ASSERT_NE(a, nullptr);
        expectRect(a->dst, {96, 80, 16, 7});
        // The surface is row 2 and this is row 5, so three steps of shade: 255 - 3 * 7 = 234.
        EXPECT_EQ(a->red, 234);
        const TextureCopy* s = find(cs, Strip);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->red, 234);
        EXPECT_EQ(find(cs, Grass0), nullptr);
        EXPECT_EQ(find(cs, Fringe), nullptr);
    }
    {
        // Buried open-topped culvert: its open top shows the moss line in full, body A not at all.
        const auto cs = drawOne(6, 7);
        EXPECT_EQ(find(cs, EarthA), nullptr);
        const TextureCopy* b = find(cs, EarthB);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->alpha, 255);
        // Row 7 starts at pixel 112, and the earth of this culvert 8 pixels lower.
        expectRect(b->dst, {96, 120, 16, 8});
    }
}

TEST_F(MapDrawTest, SurfaceNeedsOpenDryGroundOnTop) {
    struct Case {
        const char* what;
        int y;
        int extraTile;  // on layer 1
        std::uint8_t wet, solid;
        bool open;
    } cases[] = {
        {"dry", 3, 0, 0, 0, true},
        {"wet above", 3, 0, 1, 0, false},
        {"ice above", 3, 0, 0, Map::CellIce, false},
        {"a seed tile on it", 3, tile::Seed, 0, 0, true},
        {"a spring on it", 3, tile::Spring, 0, 0, false},
        {"top row of the map", 0, 0, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is set up again so that a case doesn't build on the tiles and cells of the
        // one before.
        SetUp();
        map.setTile(3, c.y, tile::Earth, 0);
        // Id 0 stands for no extra tile. Of the two used here, Spring has a full shape mask and
        // Seed an empty one.
        if (c.extraTile) map.setTile(3, c.y, c.extraTile, 1);
        // Row 0 has no cell above it, so the wet value of the last case is not applied; ground
        // there counts as open.
        if (c.y > 0) {
            map.setWetCell(3 * 8 + 4, c.y * 8 - 3, c.wet);
            if (c.solid) map.setSolidCell(3 * 8 + 4, c.y * 8 - 3, c.solid);
        }
        map.updateSurfaceRows(W * 16);
        EXPECT_EQ(map.surfaceInfo(3, c.y), c.open);
    }
    // Not the column's surface row: earth below earth.
    map.setTile(3, 4, tile::Earth, 0);
    map.updateSurfaceRows(W * 16);
    // Column 3 still has earth in row 0 from the last case, so row 4 can't be its surface row.
    EXPECT_FALSE(map.surfaceInfo(3, 4));
    // Columns outside the map on either side are answered with false.
    EXPECT_FALSE(map.surfaceInfo(-1, 0));
    EXPECT_FALSE(map.surfaceInfo(W, 0));
}

// Water over a stone takes away the overlay but not the open version of the stone. Column 1 shows
// this: its hash would give an overlay, yet only the open stone is expected. Column 0 is wet too
// but has no overlay by its hash.
TEST_F(MapDrawTest, StoneOverlayOnOneSurfaceStoneInThree) {
    for (int x = 0; x < W; ++x) {
        map.setTile(x, 3, tile::Stone, 0);
        map.setTile(x, 4, tile::Stone, 0);
    }
    map.setWetCell(0 * 8 + 4, 3 * 8 - 3, 1);
    map.setWetCell(1 * 8 + 4, 3 * 8 - 3, 1);
    // Position hash of row 3: (h1 >> 8) % 3 is 0 at x = 1, 6 and 7; x = 1 is wet above.
    const bool overlay[W] = {false, false, false, false, false, false, true, true};
    for (int x = 0; x < W; ++x) {
        SCOPED_TRACE(x);
        const auto cs = drawOne(x, 3);
        const TextureCopy* s = find(cs, Stone0 + 1);
        ASSERT_NE(s, nullptr) << "open above";
        EXPECT_EQ(s->red, 255);
        const TextureCopy* o = find(cs, Stone0 + 2);
        EXPECT_EQ(o != nullptr, overlay[x]);
        if (o) {
            EXPECT_EQ(o->alpha, 255);
        }
    }
    // Below the surface: the closed stone, shaded, never an overlay.
    const auto cs = drawOne(6, 4);
    ASSERT_EQ(cs.size(), 1u);
    EXPECT_EQ(kindOf(cs[0]), Stone0);
    // One row below the surface is one step of shade, 255 - 7.
    EXPECT_EQ(cs[0].red, 248);
}

TEST_F(MapDrawTest, IceIsWhiteClosedOrOpen) {
    map.setTile(5, 3, tile::Ice, 0);
    map.setTile(5, 4, tile::Ice, 0);
    auto top = drawOne(5, 3);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(kindOf(top[0]), Ice0 + 1);
    auto below = drawOne(5, 4);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(kindOf(below[0]), Ice0);
    EXPECT_EQ(below[0].red, 255) << "ice takes no depth shade";
}

TEST_F(MapDrawTest, WithoutGeneratedArtGroundComesFromTheSheet) {
    map.surfaceArt.hasEarth = false;
    map.surfaceArt.hasStone = false;
    // Angle, flip and a source of unusual height are set on one record to see that they reach the
    // copy unchanged.
    map.tileTextures[tile::Stone].angle = 90;
    map.tileTextures[tile::Stone].flip = 1;
    map.tileTextures[tile::Stone].src = TexRect{0, 0, 16, 12};
    const int ids[] = {tile::Earth, tile::Passage, tile::PassageTop, tile::Stone, tile::Ice};
    for (int i = 0; i < 5; ++i) map.setTile(i, 3, ids[i], 0);
    // The negative scroll moves the picture down: row 3 is drawn at 48 + 2 = 50, and column 3 at
    // 48 - 3 = 45.
    map.scrollX = 3;
    map.scrollY = -2;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(ids[i]);
        const auto cs = drawOne(i, 3);
        ASSERT_EQ(cs.size(), 1u);
        EXPECT_EQ(kindOf(cs[0]), Sheet + ids[i]);
        EXPECT_FALSE(cs[0].modulate);
        expectRect(cs[0].dst, {16 * i - 3, 48 + 2, 16, 16});
    }
    const auto stone = drawOne(3, 3);
    EXPECT_EQ(stone[0].angle, 90);
    EXPECT_EQ(stone[0].flip, 1);
    expectRect(stone[0].src, {0, 0, 16, 12});
    // drawTile writes the screen position into the shared tile record, so dst there holds the
    // place of the last tile drawn with that id.
    EXPECT_EQ(map.tileTextures[tile::Stone].dst.x, 45) << "the record's destination moves";
}

// Columns from scroll / 16 to (scroll + view) / 16, rows one further (the grass
// fringe of the row below reaches up), clamped to the map; every visible tile among them.
TEST_F(MapDrawTest, DrawsEveryTileTheViewTouchesAtAnyScroll) {
    // Sun covers no cells and gives one copy per tile, so copies can be matched to tiles one to
    // one.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) map.setTile(x, y, tile::Sun, 0);
    const int viewW = 40, viewH = 24;
    struct Scroll {
        int x, y;
        int col0, col1, row0, row1;
    } scrolls[] = {
        {0, 0, 0, 2, 0, 2},
        {8, 0, 0, 3, 0, 2},   // 48 / 16: the column at the view's right edge is included
        {7, 9, 0, 2, 0, 3},
        {15, 15, 0, 3, 0, 3},
        {16, 16, 1, 3, 1, 3},
        {24, 8, 1, 4, 0, 3},  // 64 / 16 and 32 / 16 + 1
        {W * 16 - 20, H * 16 - 10, W - 2, W - 1, H - 1, H - 1},
        {300, 400, 1, 0, 1, 0},  // beyond the map: nothing
    };
    for (const Scroll& s : scrolls) {
        SCOPED_TRACE(::testing::Message() << s.x << ", " << s.y);
        map.scrollX = s.x;
        map.scrollY = s.y;
        copies.clear();
        map.drawLayers(nullptr, viewW, viewH);
        std::set<std::pair<int, int>> drawn;
        for (const TextureCopy& c : copies) {
            // Adding the scroll back turns the screen position into map pixels, which also works
            // for tiles partly left of or above the view.
            const int x = (c.dst.x + s.x) / 16, y = (c.dst.y + s.y) / 16;
            EXPECT_TRUE(drawn.insert({x, y}).second) << "drawn twice: " << x << ", " << y;
        }
        std::set<std::pair<int, int>> expected;
        for (int y = s.row0; y <= s.row1; ++y)
            for (int x = s.col0; x <= s.col1; ++x) expected.insert({x, y});
        EXPECT_EQ(drawn, expected);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // A second check by pixel overlap, independent of the column formula. It goes one
                // way only, as the view may draw a tile that just touches its edge: at scroll 8,
                // column 3 starts at 48, where the view ends.
                const bool visible = 16 * x < s.x + viewW && 16 * x + 16 > s.x && 16 * y < s.y + viewH &&
                                     16 * y + 16 > s.y;
                if (visible) {
                    EXPECT_TRUE(drawn.count({x, y})) << "missing " << x << ", " << y;
                }
            }
    }
}

// The surface rows are brought up to date for the drawn columns and one more.
TEST_F(MapDrawTest, SurfaceRowsCoverTheViewAndOneMoreColumn) {
    for (int x = 0; x < W; ++x) map.setTile(x, 5, tile::Stone, 0);
    map.scrollX = 16;
    map.updateSurfaceRows(32);  // columns 1 .. 48 / 16 + 1 = 4
    ASSERT_EQ(map.surfaceRows.size(), static_cast<std::size_t>(W));
    // Columns 0 and 5 to 7 lie outside the updated range and keep their 0, though they hold stone
    // in row 5 as well.
    const int want[W] = {0, 5, 5, 5, 5, 0, 0, 0};
    for (int x = 0; x < W; ++x) EXPECT_EQ(map.surfaceRows[static_cast<std::size_t>(x)], want[x]) << x;
    map.setTile(3, 5, tile::Empty, 0);
    map.updateSurfaceRows(32);
    // The map's height, one past the last row, marks a column without ground.
    EXPECT_EQ(map.surfaceRows[3], H) << "a column without covered cells";
}

TEST_F(MapDrawTest, NothingIsDrawnWithoutTileTextures) {
    map.setTile(1, 1, tile::Sun, 0);
    map.tileTextures.clear();
    map.drawLayers(nullptr, 64, 64);
    map.drawCurrentLayer(nullptr, 0, 64, 64);
    EXPECT_TRUE(copies.empty());
}

// The Sun on layer 0 is inside the view too and must not appear.
TEST_F(MapDrawTest, CurrentLayerOnly) {
    map.setTile(1, 1, tile::Sun, 0);
    map.setTile(2, 1, tile::Seed, 2);
    map.drawCurrentLayer(nullptr, 2, 64, 64);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(kindOf(copies[0]), Sheet + tile::Seed);
}

// The pass picks tiles by id, from Pump to HoseLast. The Sun, Passage and Seed tiles are in view
// to show that others are passed over.
TEST_F(MapDrawTest, PumpsAndHosesPass) {
    map.setTile(1, 1, tile::Pump, 0);
    map.setTile(3, 1, tile::Sun, 1);
    map.setTile(4, 1, tile::Passage, 1);
    map.setTile(5, 1, tile::Seed, 0);
    map.setTile(1, 6, tile::Pump, 0);  // below the view
    copies.clear();
    map.scrollX = 8;
    map.scrollY = 0;
    map.drawPumpsAndHoses(nullptr, 80, 48);
    std::set<std::pair<int, int>> got;
    for (const TextureCopy& c : copies) {
        EXPECT_GE(kindOf(c), Sheet + tile::Pump);
        EXPECT_LE(kindOf(c), Sheet + tile::HoseLast);
        got.insert({c.dst.x, c.dst.y});
    }
    // Only the pump inside the view.
    EXPECT_EQ(got, (std::set<std::pair<int, int>>{{16 - 8, 16}}));
}

// Alpha is scaled by 255, cut to a whole number and held at 255. Zero or less copies nothing,
// while 0.002 gives 0.51 and is still copied with alpha 0.
TEST(DrawTintedTexture, AlphaAndColour) {
    // This test doesn't use the fixture, so it installs the recorder itself and removes it at the
    // end.
    setTextureCopyFn(record);
    const std::uint8_t colour[3] = {10, 20, 30};
    struct Case {
        float alpha;
        int expected;  // -1: nothing copied
    } cases[] = {{-0.5f, -1}, {0.0f, -1}, {0.002f, 0}, {0.5f, 127}, {0.999f, 254}, {1.0f, 255}, {1.5f, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        copies.clear();
        drawTintedTexture(nullptr, handle(EarthA, 0), TexRect{0, 0, 16, 16}, TexRect{1, 2, 16, 16}, colour, c.alpha);
        if (c.expected < 0) {
            EXPECT_TRUE(copies.empty());
            continue;
        }
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].alpha, c.expected);
        EXPECT_EQ(copies[0].red, 10);
        EXPECT_EQ(copies[0].blue, 30);
        EXPECT_TRUE(copies[0].modulate);
    }
    copies.clear();
    // Without a texture nothing is copied, even at full alpha.
    drawTintedTexture(nullptr, nullptr, TexRect{}, TexRect{}, colour, 1.0f);
    EXPECT_TRUE(copies.empty());
    setTextureCopyFn(nullptr);
}

}  // namespace
