#include "Map.h"

#include <cstdio>
#include <cstring>
#include <utility>

using kestle::relaxedFill;
using kestle::relaxedLoad;
using kestle::relaxedStore;

Map* theMap = nullptr;

namespace {

// Bottom row of a tile, columns 3 and 4: where a spring lets its water out.
constexpr std::uint64_t SpringOutlet = (std::uint64_t{1} << 59) | (std::uint64_t{1} << 60);
constexpr std::uint64_t BottomRow = std::uint64_t{0xFF} << 56;

// Ids whose surface art depends on the neighbours; changing one stales the fade record.
constexpr bool affectsSurface(int id) {
    return id == tile::PassageTop || id == tile::Stone || id == tile::Earth || id == tile::Passage;
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

Map::Map() {
    resize(DefaultWidth, DefaultHeight);
    scrollX = 0;
    scrollY = 0;
    clear();
}

Map::~Map() {
    resize(0, 0);
    release(shapeMasks);
    release(surfaceFades);
    release(surfaceRows);
    release(changedTiles);
}

void Map::resize(int w, int h) {
    // A map without tiles keeps no grids; 0 x 0 keeps inside() false everywhere.
    if (w < 1 || h < 1) {
        w = 0;
        h = 0;
    }
    const std::size_t tiles = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const std::size_t cells = tiles * CellsPerTile * CellsPerTile;

    if (w == width && h == height && tiles > 0 && layers[0].size() == tiles) {
        // Same size: zero in place, the automaton may hold pointers into the cell grids.
        for (auto& layer : layers) relaxedFill(layer.data(), layer.size(), TileId{0});
        relaxedFill(tileState.data(), tileState.size(), std::uint16_t{0});
        relaxedFill(solidCells.data(), solidCells.size(), std::uint8_t{0});
        relaxedFill(wetCells.data(), wetCells.size(), std::uint8_t{0});
        wetLayerZero = false;
        forgetStaleTiles();
        cellsFollowTiles.store(true, std::memory_order_relaxed);
        raiseChangeCounter();
        return;
    }

    for (auto& layer : layers) layer = std::vector<TileId>(tiles, 0);
    tileState = std::vector<std::uint16_t>(tiles, 0);
    solidCells = std::vector<std::uint8_t>(cells, 0);
    wetCells = std::vector<std::uint8_t>(cells, 0);
    width = w;
    height = h;
    cellWidth = w * CellsPerTile;
    cellHeight = h * CellsPerTile;
    staleTiles.clear();
    staleFlags.assign(tiles, 0);
    cellsFollowTiles.store(true, std::memory_order_relaxed);
}

void Map::prepareLoad() {
    const std::size_t tiles = static_cast<std::size_t>(DefaultWidth) * DefaultHeight;
    if (width != DefaultWidth || height != DefaultHeight || layers[0].size() != tiles) {
        resize(DefaultWidth, DefaultHeight);
        return;
    }
    // Every tile is written by the rows and the covered cells follow in
    // refreshAll: only the state and wet layers are zeroed here.
    relaxedFill(tileState.data(), tileState.size(), std::uint16_t{0});
    if (!wetLayerZero) relaxedFill(wetCells.data(), wetCells.size(), std::uint8_t{0});
    wetLayerZero = false;
    raiseChangeCounter();
}

long Map::loadRow(int layer, int y, const unsigned char* bytes) {
    long removed = 0;
    TileId ids[DefaultWidth];
    for (int x = 0; x < DefaultWidth; ++x) {
        int id = bytes[2 * x] | (bytes[2 * x + 1] << 8);
        if (tile::isFree(id)) {
            ++removed;
            id = tile::Empty;
        }
        ids[x] = static_cast<TileId>(id);
    }
    // Only this thread writes tiles: a plain comparison of the row is no race.
    const TileId* row = layers[layer].data() + tileIndex(0, y);
    if (std::memcmp(row, ids, sizeof ids) == 0) return removed;
    for (int x = 0; x < DefaultWidth; ++x) {
        if (rawTile(layer, x, y) == ids[x]) continue;
        markStale(x, y);
        writeTile(layer, x, y, ids[x]);
    }
    raiseChangeCounter();
    return removed;
}

void Map::markStale(int x, int y) {
    const std::size_t i = tileIndex(x, y);
    if (staleFlags[i]) return;
    staleFlags[i] = 1;
    staleTiles.push_back(static_cast<std::int32_t>(i));
    staleMasks.push_back(solidMaskAt(x, y));
}

void Map::forgetStaleTiles() {
    for (std::int32_t i : staleTiles) staleFlags[static_cast<std::size_t>(i)] = 0;
    staleTiles.clear();
    staleMasks.clear();
}

void Map::clear() {
    for (auto& layer : layers) relaxedFill(layer.data(), layer.size(), TileId{0});
    relaxedFill(tileState.data(), tileState.size(), std::uint16_t{0});
    cellsFollowTiles.store(false, std::memory_order_relaxed);
    refreshAll();
}

void Map::clearLayer(int layer) {
    if (layer < 0 || layer > 3) return;
    relaxedFill(layers[layer].data(), layers[layer].size(), TileId{0});
    cellsFollowTiles.store(false, std::memory_order_relaxed);
    raiseChangeCounter();
}

void Map::clearSolidCells() {
    relaxedFill(solidCells.data(), solidCells.size(), std::uint8_t{0});
    cellsFollowTiles.store(false, std::memory_order_relaxed);
    raiseChangeCounter();
}

int Map::tileAt(int x, int y, int layer) const {
    if (!inside(x, y) || layer < 0 || layer > 3) return -1;
    return rawTile(layer, x, y);
}

bool Map::isFree(int x, int y, int layer) const {
    return rawTile(layer, x, y) == tile::Empty;
}

bool Map::isStateFree(int x, int y) const {
    return relaxedLoad(tileState[tileIndex(x, y)]) == 0;
}

void Map::setTileState(int x, int y, std::uint16_t value) {
    if (!inside(x, y)) return;
    relaxedStore(tileState[tileIndex(x, y)], value);
}

std::uint64_t Map::tileMask(int id) const {
    if (shapeMasks.empty() || id < 0 || id >= tileKindCount ||
        static_cast<std::size_t>(id) >= shapeMasks.size())
        return 0;
    const std::uint64_t mask = shapeMasks[static_cast<std::size_t>(id)];
    if (id > tile::Passage) return mask;
    switch (id) {
        case tile::PassageTop:
        case tile::Stone:
        case tile::Ice:
        case tile::Earth:
        case tile::Passage:
            return mask;
        case tile::Spring:
            return mask & ~SpringOutlet;
        default:
            // Seeds, free ids, sun, pump and hoses: drawn, but water passes through.
            return 0;
    }
}

std::uint64_t Map::solidMaskAt(int x, int y) const {
    if (!inside(x, y)) return 0;
    std::uint64_t mask = 0;
    for (int layer = 0; layer < 4; ++layer) mask |= tileMask(rawTile(layer, x, y));
    return mask;
}

void Map::setTile(int x, int y, int id, int layer) {
    if (!inside(x, y) || layer < 0 || layer > 3) return;
    const int old = rawTile(layer, x, y);
    if (loading && old != id) markStale(x, y);
    writeTile(layer, x, y, static_cast<TileId>(id));
    raiseChangeCounter();
    updateTileCells(x, y);

    if (old != id && (affectsSurface(old) || affectsSurface(id)) && !surfaceFades.empty())
        surfaceFades[tileIndex(x, y)].valid = 0;

    if (loading) return;
    // The position first, then each neighbour may turn towards it, then the
    // position again so that it sees its neighbours' new pieces.
    connectHose(x, y);
    connectHose(x, y - 1);
    connectHose(x + 1, y);
    connectHose(x, y + 1);
    connectHose(x - 1, y);
    connectHose(x, y);
}

void Map::updateTileCells(int x, int y) {
    if (loading || !inside(x, y) || solidCells.empty()) return;
    const std::uint64_t mask = solidMaskAt(x, y);
    bool changed = false;
    for (int r = 0; r < CellsPerTile; ++r) {
        const int cy = y * CellsPerTile + r;
        if (cy >= cellHeight) break;
        std::uint8_t* row = solidCells.data() + static_cast<std::size_t>(cy) * cellWidth;
        for (int c = 0; c < CellsPerTile; ++c) {
            const int cx = x * CellsPerTile + c;
            if (cx >= cellWidth) break;
            const std::uint8_t before = relaxedLoad(row[cx]);
            std::uint8_t now = CellOpen;
            if ((mask >> (r * CellsPerTile + c)) & 1u)
                now = CellCovered;
            else if (before == CellIce)
                now = CellIce;
            if (now != before) {
                relaxedStore(row[cx], now);
                changed = true;
            }
        }
    }
    if (changed) {
        // Cells are written before the position is queued: a reader that takes it sees them.
        std::lock_guard<std::mutex> lock(changeMutex);
        changedTiles.push_back(TilePos{x, y});
    }
}

void Map::refreshAll() {
    raiseChangeCounter();
    surfaceFades.clear();
    if (solidCells.empty()) return;
    if (cellsFollowTiles.load(std::memory_order_relaxed)) {
        // Every other tile already shows its ids and there is no ice: a stale
        // tile's cells show its old mask, so only the cells whose bit changed are
        // written (the change list is emptied below anyway).
        for (std::size_t k = 0; k < staleTiles.size(); ++k) {
            const int x = staleTiles[k] % width, y = staleTiles[k] / width;
            const std::uint64_t now = solidMaskAt(x, y);
            std::uint64_t changed = now ^ staleMasks[k];
            while (changed) {
                const int bit = __builtin_ctzll(changed);
                changed &= changed - 1;
                const std::size_t cell = static_cast<std::size_t>(y * CellsPerTile + bit / CellsPerTile) * cellWidth +
                                         static_cast<std::size_t>(x * CellsPerTile + bit % CellsPerTile);
                relaxedStore(solidCells[cell], ((now >> bit) & 1u) ? CellCovered : CellOpen);
            }
        }
    } else {
        relaxedFill(solidCells.data(), solidCells.size(), std::uint8_t{0});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) updateTileCells(x, y);
    }
    forgetStaleTiles();
    cellsFollowTiles.store(true, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(changeMutex);
    changedTiles.clear();
    fullRefresh = true;
}

void Map::findTiles(int id, std::vector<TilePos>& out) const {
    for (int layer = 0; layer < 4; ++layer)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (rawTile(layer, x, y) == id) out.push_back(TilePos{x, y});
}

void Map::findTileSets(const TileId* ids, int count, std::vector<TilePos>* outs) const {
    for (int layer = 0; layer < 4; ++layer)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const TileId id = rawTile(layer, x, y);
                if (id == tile::Empty) continue;
                for (int k = 0; k < count; ++k)
                    if (ids[k] == id) outs[k].push_back(TilePos{x, y});
            }
}

void Map::takeChangedTiles(std::vector<TilePos>& list, bool& flag) {
    // Emptied outside the lock so that the lock covers only the swap.
    list.clear();
    std::lock_guard<std::mutex> lock(changeMutex);
    changedTiles.swap(list);
    flag = fullRefresh;
    fullRefresh = false;
}

bool Map::isOpenAbove(int x, int y) const {
    if (y == 0) return true;
    return (solidMaskAt(x, y - 1) & BottomRow) != BottomRow;
}

void Map::dump() const {
    std::printf("W: %d   H: %d\n", width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) std::printf("%04x ", static_cast<unsigned>(rawTile(0, x, y)));
        std::printf("\n");
    }
}

void Map::setShapeMasks(std::vector<std::uint64_t> masks) {
    cellsFollowTiles.store(false, std::memory_order_relaxed);
    shapeMasks = std::move(masks);
    tileKindCount = static_cast<std::int32_t>(shapeMasks.size());
}
