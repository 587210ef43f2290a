/*
 * Places and erases tiles on in-memory maps, then checks which layer a hose lands on, which shape
 * id it takes from its neighbours, and what a walk along the hoses from a pump reports. All but
 * the long-network test run lists of Step values through play() on a map from smallMap(). The
 * order of steps matters, because a placement re-shapes hoses already beside it. The trace tests
 * walk the shapes those placements left behind, so a change to the shape rules can show up in both
 * groups.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Map.h"

// googletest finds PrintTo by argument-dependent lookup, so both overloads stand in the global
// namespace with their types, not in the unnamed one below. They make a failed list comparison
// readable.
static void PrintTo(const HosePiece& p, std::ostream* os) {
    *os << "{" << p.x << "," << p.y << " d" << p.distance << " entry " << p.entrySide << " mask " << p.mask << "}";
}
// An end names the position just past the last hose and the side of that position facing the hose:
// a run whose last hose is (3,2) ends at 4,2 with side Left.
static void PrintTo(const HoseEnd& e, std::ostream* os) {
    *os << "{" << e.x << "," << e.y << " side " << e.side << " d" << e.distance << "}";
}

namespace {

constexpr int H = tile::HoseFirst;  // any hose id: the piece is always derived
constexpr int P = tile::Pump;

// An id of 0 erases. The layer is the one asked for; a hose may land on another.
struct Step {
    int x, y, id, layer;
};
// Layer comes before id here, the reverse of Step: {3, 3, 0, 31} expects id 31 on layer 0, but as
// a Step it would ask for id 0 on layer 31.
struct Want {
    int x, y, layer, id;
};

// An 8 x 6 map whose sheet gives every id a full shape.
std::unique_ptr<Map> smallMap() {
    auto map = std::make_unique<Map>();
    map->resize(8, 6);
    // The 42 entries cover ids 0 to 41, which includes the highest id placed by number here, 40.
    map->setShapeMasks(std::vector<std::uint64_t>(42, ~std::uint64_t{0}));
    map->refreshAll();
    return map;
}

void play(Map& map, const std::vector<Step>& steps) {
    for (const Step& s : steps) map.placeTile(s.x, s.y, s.id, s.layer);
}

// A position's hose is found whatever layer is asked for. Id 31 placed on layer 0 over a hose on
// layer 2 leaves it on layer 2, derived again as 30. An erase aimed at layer 2 takes the hose from
// layer 0 first, and the earth on 2 needs a second erase.
TEST(MapPlacement, Scenarios) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        // Just the listed layers are compared, so a case that must prove a layer stayed empty has
        // to name it, as in {2, 2, 0, 0}.
        std::vector<Want> want;
    };
    // Id 30 joins left and right, 31 up and down, 34 left and down, 37 left, right and down. A
    // hose with one neighbour is straight along that axis. A hose whose layer is taken tries the
    // next ones and wraps: asked for 3 with earth there, it lands on 0. With all four taken, the
    // newcomer replaces what is on the asked layer.
    const std::vector<Case> cases = {
        {"a lone hose is horizontal", {{3, 3, 40, 0}}, {{3, 3, 0, 30}}},
        {"a hose below a pump turns towards it", {{3, 2, P, 0}, {3, 3, H, 0}}, {{3, 3, 0, 31}}},
        {"a pump set above a hose turns it", {{3, 3, H, 0}, {3, 2, P, 1}}, {{3, 3, 0, 31}, {3, 2, 1, P}}},
        {"three in a row and one below the middle",
         {{2, 2, H, 0}, {3, 2, H, 0}, {4, 2, H, 0}, {3, 3, H, 0}},
         {{2, 2, 0, 30}, {3, 2, 0, 37}, {4, 2, 0, 30}, {3, 3, 0, 31}}},
        {"a bend", {{2, 2, H, 0}, {3, 2, H, 0}, {3, 3, H, 0}}, {{2, 2, 0, 30}, {3, 2, 0, 34}, {3, 3, 0, 31}}},
        {"neighbours turn when a hose goes",
         {{2, 2, H, 0}, {3, 2, H, 0}, {3, 3, H, 0}, {2, 2, 0, 0}},
         {{2, 2, 0, 0}, {3, 2, 0, 31}, {3, 3, 0, 31}}},
        {"earth on the hose's layer moves the hose", {{2, 2, H, 0}, {2, 2, tile::Earth, 0}},
         {{2, 2, 0, tile::Earth}, {2, 2, 1, 30}}},
        {"the moved hose skips taken layers", {{2, 2, H, 0}, {2, 2, tile::Stone, 1}, {2, 2, tile::Earth, 0}},
         {{2, 2, 0, tile::Earth}, {2, 2, 1, tile::Stone}, {2, 2, 2, 30}}},
        {"the moved hose wraps round to layer 0",
         {{2, 2, tile::Stone, 1}, {2, 2, tile::Stone, 2}, {2, 2, H, 3}, {2, 2, tile::Earth, 3}},
         {{2, 2, 0, 30}, {2, 2, 3, tile::Earth}}},
        {"with all layers taken the hose is overwritten",
         {{2, 2, H, 0}, {2, 2, tile::Stone, 1}, {2, 2, tile::Stone, 2}, {2, 2, tile::Stone, 3},
          {2, 2, tile::Earth, 0}},
         {{2, 2, 0, tile::Earth}, {2, 2, 1, tile::Stone}, {2, 2, 2, tile::Stone}, {2, 2, 3, tile::Stone}}},
        {"a tile on another layer leaves the hose alone", {{2, 2, H, 0}, {2, 2, tile::Earth, 1}},
         {{2, 2, 0, 30}, {2, 2, 1, tile::Earth}}},
        {"a new hose avoids a taken layer", {{2, 2, tile::Earth, 1}, {2, 2, H, 1}},
         {{2, 2, 1, tile::Earth}, {2, 2, 2, 30}}},
        {"a new hose wraps round to layer 0", {{2, 2, tile::Earth, 3}, {2, 2, H, 3}},
         {{2, 2, 3, tile::Earth}, {2, 2, 0, 30}}},
        {"a new hose on a full position takes the asked layer",
         {{2, 2, tile::Earth, 0}, {2, 2, tile::Earth, 1}, {2, 2, tile::Earth, 2}, {2, 2, tile::Earth, 3},
          {2, 2, H, 1}},
         {{2, 2, 0, tile::Earth}, {2, 2, 1, 30}, {2, 2, 2, tile::Earth}}},
        {"a hose onto a hose keeps its layer", {{2, 2, H, 2}, {2, 2, 31, 0}}, {{2, 2, 2, 30}, {2, 2, 0, 0}}},
        {"erasing takes the hose first", {{2, 2, tile::Earth, 2}, {2, 2, H, 0}, {2, 2, 0, 2}},
         {{2, 2, 0, 0}, {2, 2, 2, tile::Earth}}},
        {"a second erase takes the tile", {{2, 2, tile::Earth, 2}, {2, 2, H, 0}, {2, 2, 0, 2}, {2, 2, 0, 2}},
         {{2, 2, 0, 0}, {2, 2, 2, 0}}},
        {"free ids are refused", {{2, 2, 15, 0}, {2, 2, 7, 1}, {2, 2, 22, 2}},
         {{2, 2, 0, 0}, {2, 2, 1, 0}, {2, 2, 2, 0}}},
        {"no layer 4", {{2, 2, tile::Earth, 4}, {2, 2, H, 4}},
         {{2, 2, 0, 0}, {2, 2, 1, 0}, {2, 2, 2, 0}, {2, 2, 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map per case keeps one case's hoses from turning those of the next.
        auto map = smallMap();
        play(*map, c.steps);
        for (const Want& w : c.want)
            EXPECT_EQ(map->tileAt(w.x, w.y, w.layer), w.id) << "at " << w.x << "," << w.y << " layer " << w.layer;
    }
}

// The map is 8 wide and 6 high with layers 0 to 3, so x 8, y 6 and layer 4 are each the first
// value out of range.
TEST(MapPlacement, RefusedPlacementWritesNothing) {
    auto map = smallMap();
    // Read after the set-up, so that only the refused steps could move it.
    const int before = map->getChangeCounter();
    play(*map, {{2, 2, 15, 0}, {-1, 0, tile::Earth, 0}, {8, 0, tile::Earth, 0}, {0, 6, H, 0},
                {2, 2, tile::Earth, 4}, {2, 2, tile::Earth, -1}});
    EXPECT_EQ(map->getChangeCounter(), before);
}

// The pump turns the hose vertical before earth takes layer 0, so the mask must still be Up and
// Down once the hose sits on layer 1. Without a hose, or outside the map, the layer query gives
// -1.
TEST(MapPlacement, MovedHoseKeepsItsCellsAndQueriesFollowIt) {
    auto map = smallMap();
    play(*map, {{3, 2, P, 0}, {3, 3, H, 0}, {3, 3, tile::Earth, 0}});
    EXPECT_EQ(map->hoseLayerAt(3, 3), 1);
    EXPECT_EQ(map->hoseMaskAt(3, 3), hose::Up | hose::Down);
    EXPECT_TRUE(map->isPumpAt(3, 2));
    EXPECT_FALSE(map->isPumpAt(3, 3));
    EXPECT_FALSE(map->isPumpAt(-1, 2));
    EXPECT_EQ(map->hoseLayerAt(3, 2), -1);
    EXPECT_EQ(map->hoseLayerAt(8, 3), -1);
    EXPECT_EQ(map->hoseMaskAt(8, 3), 0);
    // A 64-bit mask gives a tile 8 by 8 cells, so position (3,3) starts at cell 3 * 8 = 24.
    EXPECT_EQ(map->solidCellAt(24, 24), Map::CellCovered) << "the earth covers its cells";
}

TEST(MapHoseTrace, Networks) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
        int pumpX, pumpY;
        std::vector<HosePiece> pieces;
        std::vector<HoseEnd> ends;
    };
    constexpr int U = hose::Up, R = hose::Right, D = hose::Down, L = hose::Left;
    // Pieces are expected nearest first, and at equal distance left comes before right and right
    // before up or down; comparing whole vectors makes that order binding. In the hose leading
    // back into the pump, (2,2) and (1,1) both have distance 1, and (2,1) is entered from below
    // because (2,2) is walked first. A side pointing off the map, such as the left of (0,2), gives
    // no end.
    const std::vector<Case> cases = {
        {"a run with one end in the open and one at the border",
         {{0, 2, H, 0}, {1, 2, P, 0}, {2, 2, H, 0}, {3, 2, H, 0}},
         1, 2,
         {{0, 2, 1, R, L | R}, {2, 2, 1, L, L | R}, {3, 2, 2, L, L | R}},
         {{4, 2, L, 2}}},
        {"a branch ends twice",
         {{1, 2, P, 0}, {2, 2, H, 0}, {3, 2, H, 0}, {4, 2, H, 0}, {3, 3, H, 0}},
         1, 2,
         {{2, 2, 1, L, L | R}, {3, 2, 2, L, L | R | D}, {4, 2, 3, L, L | R}, {3, 3, 3, U, U | D}},
         {{5, 2, L, 3}, {3, 4, U, 3}}},
        {"a loop lists each piece once",
         {{1, 2, P, 0}, {2, 2, H, 0}, {3, 2, H, 0}, {2, 3, H, 0}, {3, 3, H, 0}},
         1, 2,
         {{2, 2, 1, L, L | R | D}, {3, 2, 2, L, L | D}, {2, 3, 2, U, U | R}, {3, 3, 3, U, U | L}},
         {}},
        {"a hose leading back into the pump has no end there",
         {{1, 2, P, 0}, {2, 2, H, 0}, {2, 1, H, 0}, {1, 1, H, 0}},
         1, 2,
         {{2, 2, 1, L, U | L}, {1, 1, 1, D, R | D}, {2, 1, 2, D, D | L}},
         {}},
        {"a hose into another pump has no end there",
         {{1, 2, P, 0}, {2, 2, H, 0}, {3, 2, H, 0}, {4, 2, P, 0}},
         1, 2,
         {{2, 2, 1, L, L | R}, {3, 2, 2, L, L | R}},
         {}},
        // Only the written position's neighbours are re-shaped: (3,3) turns down
        // towards the bend at (3,4), which is two away from the write and keeps
        // facing left and down.
        {"a neighbour turned away is an end",
         {{3, 1, P, 0}, {2, 4, H, 0}, {3, 4, H, 0}, {3, 5, H, 0}, {4, 3, H, 0}, {3, 3, H, 0}, {4, 3, 0, 0},
          {3, 2, H, 0}},
         3, 1,
         {{3, 2, 1, U, U | D}, {3, 3, 2, U, U | D}},
         {{3, 4, U, 2}}},
        {"a pump on a higher layer, the hose beside it on another",
         {{4, 0, P, 2}, {4, 1, tile::Earth, 0}, {4, 1, H, 0}},
         4, 0,
         {{4, 1, 1, U, U | D}},
         {{4, 2, U, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto map = smallMap();
        play(*map, c.steps);
        // Both lists start with a junk entry, so a trace that appended instead of replacing would
        // fail.
        std::vector<HoseEnd> ends{{9, 9, 9, 9}};
        std::vector<HosePiece> pieces{{9, 9, 9, 9, 9}};
        map->traceHoseNetwork(c.pumpX, c.pumpY, ends, pieces);
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(ends, c.ends);
    }
}

// Starting on a hose or outside the map must leave both lists empty, whatever they held before.
TEST(MapHoseTrace, NoPumpNoNetwork) {
    auto map = smallMap();
    play(*map, {{2, 2, H, 0}, {3, 2, H, 0}});
    std::vector<HoseEnd> ends{{1, 1, 1, 1}};
    std::vector<HosePiece> pieces{{1, 1, 1, 1, 1}};
    map->traceHoseNetwork(2, 2, ends, pieces);
    EXPECT_TRUE(ends.empty());
    EXPECT_TRUE(pieces.empty());
    map->traceHoseNetwork(-1, 2, ends, pieces);
    EXPECT_TRUE(pieces.empty());

    // A pump's own open sides are not ends; those come from hose pieces alone.
    play(*map, {{5, 5, P, 0}});
    map->traceHoseNetwork(5, 5, ends, pieces);
    EXPECT_TRUE(ends.empty()) << "a lone pump";
    EXPECT_TRUE(pieces.empty());
}

TEST(MapHoseTrace, LongNetworkGrowsWhileWalked) {
    // A snake across the whole map: the piece list reallocates many times while walked.
    Map map;
    map.resize(40, 40);
    map.placeTile(0, 0, P, 0);
    int count = 0;
    // Hose rows use the odd y values, joined by single hoses on the even rows, so the path never
    // touches itself. Twenty rows of 40 plus 19 joints make 819 pieces.
    for (int y = 1; y < 40; y += 2) {
        // y 1 gives 0 and runs right, y 3 gives 1 and runs left, so each row starts under the last
        // joint.
        const bool rightward = (y / 2) % 2 == 0;
        for (int i = 0; i < 40; ++i) {
            map.placeTile(rightward ? i : 39 - i, y, H, 0);
            ++count;
        }
        // Row 39 gets no joint. It runs left and stops at x 0, facing the border.
        if (y + 1 < 40) {
            map.placeTile(rightward ? 39 : 0, y + 1, H, 0);
            ++count;
        }
    }
    std::vector<HoseEnd> ends;
    std::vector<HosePiece> pieces;
    map.traceHoseNetwork(0, 0, ends, pieces);
    // Must be an ASSERT: the loop below indexes pieces up to count.
    ASSERT_EQ(static_cast<int>(pieces.size()), count);
    // With no branches, index and distance advance together, from 1 for the first piece to 819 for
    // the last.
    for (int i = 0; i < count; ++i) ASSERT_EQ(pieces[static_cast<std::size_t>(i)].distance, i + 1) << i;
    EXPECT_TRUE(ends.empty()) << "the far end points at the border";
}

}  // namespace
