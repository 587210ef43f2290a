#include "Map.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kestle/LargePages.h"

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

// What a tile of this id covers, given the drawn shape of its frame.
std::uint64_t coveredCells(int id, std::uint64_t mask) {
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
    // Rows of the cell layers are padded: rows a multiple of 4 KiB apart (4096 cells)
    // put the same cell of every row and grid into one cache set.
    const int cellCols = w * CellsPerTile;
    const int stride = cellCols > 0 ? (cellCols + 15) / 16 * 16 + 16 : 0;
    const std::size_t cells = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h) * CellsPerTile;

    if (w == width && h == height && tiles > 0 && layers[0].size() == tiles) {
        // Same size: zero in place, the automaton may hold pointers into the cell grids.
        for (auto& layer : layers) relaxedFill(layer.data(), layer.size(), TileId{0});
        relaxedFill(tileState.data(), tileState.size(), std::uint16_t{0});
        openSolidCells();
        relaxedFill(wetCells.data(), wetCells.size(), std::uint8_t{0});
        wetLayerZero = false;
        cellsFollowTiles.store(true, std::memory_order_relaxed);
        raiseChangeCounter();
        return;
    }

    for (auto& layer : layers) layer = std::vector<TileId>(tiles, 0);
    tileState = std::vector<std::uint16_t>(tiles, 0);
    // Fresh cell layers (the passes read them beside their own grids: large pages).
    for (std::vector<std::uint8_t>* layer : {&solidCells, &wetCells}) {
        std::vector<std::uint8_t>().swap(*layer);
        kestle::assignGrid(*layer, cells, std::uint8_t{0});
    }
    width = w;
    height = h;
    cellWidth = w * CellsPerTile;
    cellHeight = h * CellsPerTile;
    cellStride = stride;
    openSolidCells();
    cellsFollowTiles.store(true, std::memory_order_relaxed);
}

void Map::prepareLoad() {
    const std::size_t tiles = static_cast<std::size_t>(DefaultWidth) * DefaultHeight;
    if (width != DefaultWidth || height != DefaultHeight || layers[0].size() != tiles) {
        resize(DefaultWidth, DefaultHeight);
        return;
    }
    // Every tile is written by the rows and the covered cells follow: only the
    // state and wet layers are zeroed here (a load is their only writer now).
    kestle::relaxedZero(tileState.data(), tileState.size());
    if (!wetLayerZero) kestle::relaxedZero(wetCells.data(), wetCells.size());
    wetLayerZero = false;
    raiseChangeCounter();
}

long Map::loadLayers(const unsigned char* bytes) {
    constexpr std::size_t RowBytes = DefaultWidth * 2;
    constexpr std::size_t LayerBytes = RowBytes * DefaultHeight;
    // Cells that follow their tiles change only where a tile's shape does; else
    // the refresh after the load redoes them all.
    const bool cellsFollow = cellsFollowTiles.load(std::memory_order_relaxed) && !solidCells.empty();
    const std::size_t kinds = std::min(shapeMasks.size(), static_cast<std::size_t>(std::max(tileKindCount, 0)));
    const auto shape = [&](TileId id) { return id < kinds ? shapeMasks[id] : std::uint64_t{0}; };
    long removed = 0;
    bool changed = false;
    for (int y = 0; y < DefaultHeight; ++y) {
        TileId ids[4][DefaultWidth];
        TileId* rows[4];
        bool same = true;
        for (int layer = 0; layer < 4; ++layer) {
            TileId* in = ids[layer];
            std::memcpy(in, bytes + layer * LayerBytes + y * RowBytes, RowBytes);
            if constexpr (std::endian::native == std::endian::big)
                for (int x = 0; x < DefaultWidth; ++x) in[x] = static_cast<TileId>((in[x] >> 8) | (in[x] << 8));
            // Unsigned arithmetic throughout, so that the loop vectorises.
            unsigned freeIds = 0;
            for (int x = 0; x < DefaultWidth; ++x) {
                const unsigned id = in[x];
                const unsigned free = id - tile::FreeFirst <= unsigned{tile::FreeLast - tile::FreeFirst};
                freeIds += free;
                in[x] = static_cast<TileId>(free ? unsigned{tile::Empty} : id);
            }
            removed += freeIds;
            rows[layer] = layers[layer].data() + tileIndex(0, y);
            // Only this thread writes tiles: plain reads of them are no race.
            same = same && std::memcmp(rows[layer], in, RowBytes) == 0;
        }
        if (same) continue;
        changed = true;
        std::uint8_t differs[DefaultWidth] = {};
        for (int layer = 0; layer < 4; ++layer)
            for (int x = 0; x < DefaultWidth; ++x) differs[x] |= rows[layer][x] != ids[layer][x];
        for (int x = 0; x < DefaultWidth; ++x) {
            if (!differs[x]) continue;
            const TileId old[4] = {rows[0][x], rows[1][x], rows[2][x], rows[3][x]};
            std::uint64_t before = 0, now = 0;
            for (int layer = 0; layer < 4; ++layer) {
                relaxedStore(rows[layer][x], ids[layer][x]);
                before |= shape(old[layer]);
                now |= shape(ids[layer][x]);
            }
            if (!cellsFollow) continue;
            // The cell rows with a changed bit, whole (CellOpen 0, CellCovered 1).
            static_assert(CellOpen == 0 && CellCovered == 1);
            for (int r = 0; r < CellsPerTile; ++r) {
                if ((((before ^ now) >> (r * CellsPerTile)) & 0xFFu) == 0) continue;
                const unsigned bits = static_cast<unsigned>((now >> (r * CellsPerTile)) & 0xFFu);
                std::uint8_t* cells = solidCells.data() + static_cast<std::size_t>(y * CellsPerTile + r) * cellStride +
                                      static_cast<std::size_t>(x * CellsPerTile);
                for (int c = 0; c < CellsPerTile; ++c) relaxedStore(cells[c], static_cast<std::uint8_t>((bits >> c) & 1u));
            }
        }
    }
    if (changed) {
        raiseChangeCounter();
        solidCellsWritten();
    }
    return removed;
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

void Map::openSolidCells() {
    // Pad cells past the end of each row stay covered: no pass may take them for open world.
    for (int y = 0; y < cellHeight; ++y) {
        std::uint8_t* row = solidCells.data() + static_cast<std::size_t>(y) * cellStride;
        relaxedFill(row, static_cast<std::size_t>(cellWidth), CellOpen);
        relaxedFill(row + cellWidth, static_cast<std::size_t>(cellStride - cellWidth), CellCovered);
    }
    solidCellsWritten();
}

void Map::clearSolidCells() {
    openSolidCells();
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
    if (id < 0 || id >= tileKindCount || static_cast<std::size_t>(id) >= shapeMasks.size()) return 0;
    return shapeMasks[static_cast<std::size_t>(id)];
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
    writeTile(layer, x, y, static_cast<TileId>(id));
    raiseChangeCounter();
    updateTileCells(x, y);

    if (old != id && (affectsSurface(old) || affectsSurface(id)) && !surfaceFades.empty())
        surfaceFades[tileIndex(x, y)].valid = 0;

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
    if (!inside(x, y) || solidCells.empty()) return;
    const std::uint64_t mask = solidMaskAt(x, y);
    bool changed = false;
    for (int r = 0; r < CellsPerTile; ++r) {
        const int cy = y * CellsPerTile + r;
        if (cy >= cellHeight) break;
        std::uint8_t* row = solidCells.data() + static_cast<std::size_t>(cy) * cellStride;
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
        solidCellsWritten();
        // Cells are written before the position is queued: a reader that takes it sees them.
        std::lock_guard<std::mutex> lock(changeMutex);
        changedTiles.push_back(TilePos{x, y});
    }
}

void Map::refreshAll() {
    raiseChangeCounter();
    surfaceFades.clear();
    if (solidCells.empty()) return;
    // Cells that follow their tiles need nothing (loads keep them so).
    if (!cellsFollowTiles.load(std::memory_order_relaxed)) {
        openSolidCells();
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) updateTileCells(x, y);
    }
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
    for (std::size_t id = 0; id < shapeMasks.size(); ++id) shapeMasks[id] = coveredCells(static_cast<int>(id), shapeMasks[id]);
}
