/*
 * Places tiles among the four layers with special care for hoses, fits hose pieces to their
 * neighbours and traces the hoses leading from a pump. A hose's openings are a bit mask of sides
 * taken from its tile id, and two tiles are linked where a neighbour is a pump or its mask points
 * back. connectHose reads the neighbours' present masks but rewrites only its own tile, so the
 * outcome depends on the order in which tiles are connected. The trace changes nothing in the map
 * and follows the masks as they stand.
 */
#include <bit>

#include "Map.h"

namespace {

int sideCount(int mask) { return std::popcount(static_cast<unsigned>(mask)); }

}  // namespace

// Returns the lowest layer with a hose. The other methods work with this one alone, so a tile
// should hold no more than one hose.
int Map::hoseLayerAt(int x, int y) const {
    if (!inside(x, y)) return -1;
    for (int layer = 0; layer < 4; ++layer)
        if (tile::isHose(rawTile(layer, x, y))) return layer;
    return -1;
}

bool Map::isPumpAt(int x, int y) const {
    if (!inside(x, y)) return false;
    for (int layer = 0; layer < 4; ++layer)
        if (rawTile(layer, x, y) == tile::Pump) return true;
    return false;
}

// Gives 0 both without a hose and outside the map, so callers can ask about neighbours without
// checking bounds.
int Map::hoseMaskAt(int x, int y) const {
    const int layer = hoseLayerAt(x, y);
    return layer < 0 ? 0 : hose::maskOf(rawTile(layer, x, y));
}

// Looks only at what the neighbours offer, not at the piece lying here.
int Map::linkMask(int x, int y) const {
    int mask = 0;
    for (int side : hose::Order) {
        const int nx = x + hose::dx(side);
        const int ny = y + hose::dy(side);
        if (isPumpAt(nx, ny) || (hoseMaskAt(nx, ny) & hose::opposite(side)) != 0) mask |= side;
    }
    return mask;
}

// The first of layer+1, layer+2, layer+3 (wrapping) that holds nothing, -1 if none.
static int freeLayerAfter(const Map& map, int x, int y, int layer) {
    for (int k = 1; k < 4; ++k) {
        const int candidate = (layer + k) % 4;
        if (map.isFree(x, y, candidate)) return candidate;
    }
    return -1;
}

void Map::placeTile(int x, int y, int id, int layer) {
    if (!inside(x, y) || layer < 0 || layer > 3 || tile::isFree(id)) return;
    const int h = hoseLayerAt(x, y);

    if (tile::isHose(id)) {
        // A hose keeps its layer; a new one goes where it does not hide another tile.
        if (h >= 0) {
            setTile(x, y, id, h);
            return;
        }
        // With all four layers taken, the hose replaces the tile in the layer asked for.
        int target = layer;
        if (!isFree(x, y, layer)) {
            const int other = freeLayerAfter(*this, x, y, layer);
            if (other >= 0) target = other;
        }
        setTile(x, y, id, target);
        return;
    }

    if (id == tile::Empty) {
        // The eraser takes the hose first, whatever layer it was pointed at.
        setTile(x, y, tile::Empty, h >= 0 ? h : layer);
        return;
    }

    // Another tile aimed at the hose's layer moves the hose to a free one; if there is none, the
    // hose is overwritten. Without a hose h is -1, which no valid layer equals.
    if (layer == h) {
        const int other = freeLayerAfter(*this, x, y, layer);
        if (other >= 0) {
            const TileId hoseId = rawTile(h, x, y);
            // The old slot is emptied first, so the tile never holds two hoses at once.
            writeTile(h, x, y, tile::Empty);
            setTile(x, y, hoseId, other);
        }
    }
    setTile(x, y, id, layer);
}

void Map::connectHose(int x, int y) {
    const int layer = hoseLayerAt(x, y);
    if (layer < 0) return;
    const TileId current = rawTile(layer, x, y);

    int links = linkMask(x, y);

    // Neighbour hoses that could still turn towards this one: fewer than two
    // links of their own, leaving out the side that faces here.
    int available = 0;
    for (int side : hose::Order) {
        if (links & side) continue;
        const int nx = x + hose::dx(side);
        const int ny = y + hose::dy(side);
        if (hoseLayerAt(nx, ny) < 0) continue;
        // The side facing here is masked out because the piece now lying here may already link to
        // that neighbour. One with a single other link can still turn; one with two is left alone.
        if (sideCount(linkMask(nx, ny) & ~hose::opposite(side)) < 2) available |= side;
    }

    if (sideCount(links) < 2) {
        // Fills up to two links in the order of hose::Order: with one link and two available
        // neighbours, only the first is taken.
        for (int side : hose::Order) {
            if (sideCount(links) >= 2) break;
            if (available & side) links |= side;
        }
    } else {
        // A junction also takes up loose hose ends next to it.
        for (int side : hose::Order) {
            if (links & side) continue;
            const int nx = x + hose::dx(side);
            const int ny = y + hose::dy(side);
            if (hoseLayerAt(nx, ny) < 0) continue;
            if ((linkMask(nx, ny) & ~hose::opposite(side)) == 0) links |= side;
        }
    }

    const TileId piece = hose::PieceFor[links];
    // An unchanged piece leaves the change counter and the cells alone.
    if (piece == current) return;
    writeTile(layer, x, y, piece);
    raiseChangeCounter();
    updateTileCells(x, y);
}

// Walks outwards from the pump breadth first, with pieces serving as both queue and result, so
// distance is the fewest pieces from the pump. With a pump at (5, 5) and straight hoses at (6, 5)
// and (7, 5), the pieces get distances 1 and 2 and the end is (8, 5) with distance 2. Where there
// is no pump both lists come back empty.
void Map::traceHoseNetwork(int x, int y, std::vector<HoseEnd>& ends, std::vector<HosePiece>& pieces) const {
    ends.clear();
    pieces.clear();
    if (!isPumpAt(x, y)) return;

    // One mark per tile lets a ring of hoses come to an end.
    std::vector<std::uint8_t> visited(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);

    for (int side : hose::Order) {
        const int nx = x + hose::dx(side);
        const int ny = y + hose::dy(side);
        const int mask = hoseMaskAt(nx, ny);
        if ((mask & hose::opposite(side)) == 0) continue;
        visited[tileIndex(nx, ny)] = 1;
        pieces.push_back(HosePiece{nx, ny, 1, hose::opposite(side), mask});
    }

    // The list grows while it is walked: index, never hold a reference into it.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const HosePiece p = pieces[i];
        for (int side : hose::Order) {
            if ((p.mask & side) == 0 || side == p.entrySide) continue;
            const int qx = p.x + hose::dx(side);
            const int qy = p.y + hose::dy(side);
            // An opening onto the map's edge or onto a pump is neither a piece nor an end.
            if (!inside(qx, qy) || isPumpAt(qx, qy)) continue;
            const int back = hose::opposite(side);
            const int qmask = hoseMaskAt(qx, qy);
            if (qmask & back) {
                std::uint8_t& seen = visited[tileIndex(qx, qy)];
                if (seen) continue;
                seen = 1;
                pieces.push_back(HosePiece{qx, qy, p.distance + 1, back, qmask});
            } else {
                // An end names the tile the hose opens into, not the hose's own. Such tiles aren't
                // marked as visited, so two hoses opening into one give two ends.
                ends.push_back(HoseEnd{qx, qy, back, p.distance});
            }
        }
    }
}
