// The world's tile grid: four tile layers, the tile-state layer, the two cell
// layers, the per-id cell shapes and the list of changed tile positions.
//
// Threads: tiles are written on the main thread; the water thread reads the
// layers and the covered-cell layer during its tick, the refresh thread reads the
// wet layer. Those unlocked accesses go through relaxed element access (tileAt,
// solidCellAt, ...); changeMutex guards only the change list and its flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kestle/Relaxed.h"

using TileId = std::uint16_t;

struct SDL_Renderer;

namespace tile {
constexpr TileId Empty = 0;
constexpr TileId SeedFirst = 1;  // 1..5: mushroom, broadleaf, conifer, bush, flower seeds
constexpr TileId SeedLast = 5;
constexpr TileId PassageTop = 6;
constexpr TileId FreeFirst = 7;  // 7..22: former water-level tiles, now free
constexpr TileId FreeLast = 22;
constexpr TileId Stone = 23;
constexpr TileId Ice = 24;
constexpr TileId Earth = 25;
constexpr TileId Spring = 26;
constexpr TileId Sun = 27;
constexpr TileId Seed = 28;
constexpr TileId Pump = 29;
constexpr TileId HoseFirst = 30;
constexpr TileId HoseLast = 40;
constexpr TileId Passage = 41;

constexpr bool isFree(int id) { return id >= FreeFirst && id <= FreeLast; }
constexpr bool isHose(int id) { return id >= HoseFirst && id <= HoseLast; }
}  // namespace tile

// Connection bits of a hose piece.
namespace hose {
constexpr int Up = 1;
constexpr int Right = 2;
constexpr int Down = 4;
constexpr int Left = 8;
// The order in which the four sides are always examined.
constexpr int Order[4] = {Left, Right, Up, Down};

constexpr int opposite(int side) {
    return side == Up ? Down : side == Down ? Up : side == Right ? Left : Right;
}
constexpr int dx(int side) { return side == Right ? 1 : side == Left ? -1 : 0; }
constexpr int dy(int side) { return side == Down ? 1 : side == Up ? -1 : 0; }

// Mask of hose piece 30 + i.
constexpr int PieceMask[11] = {10, 5, 3, 6, 12, 9, 7, 14, 13, 11, 15};
// Piece shown for a connection mask.
constexpr TileId PieceFor[16] = {30, 31, 30, 32, 31, 31, 33, 36, 30, 35, 30, 39, 34, 38, 37, 40};

constexpr int maskOf(int id) { return tile::isHose(id) ? PieceMask[id - tile::HoseFirst] : 0; }
}  // namespace hose

struct TilePos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const TilePos&) const = default;
};

// One hose tile reached from a pump.
struct HosePiece {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t distance = 0;   // 1 next to the pump, +1 per piece
    std::int32_t entrySide = 0;  // side facing the piece or pump it was reached from
    std::int32_t mask = 0;       // its own connections
    bool operator==(const HosePiece&) const = default;
};

// One open end of a hose network: the position just beyond the last piece.
struct HoseEnd {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t side = 0;      // side of that position that faces the hose
    std::int32_t distance = 0;  // distance of the last piece
    bool operator==(const HoseEnd&) const = default;
};

// Drawing records, filled by the tile atlas. Texture handles are opaque here so
// that the map builds and is tested without a window.
using TextureHandle = void*;

// A rectangle of a texture copy (destination or source), in pixels.
struct TexRect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The rectangle of one tile frame in the tile sheet; its index is the tile id.
struct TileRect {
    std::int32_t index = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

struct TileTexture {
    int angle = 0;  // whole degrees
    TexRect dst;
    TexRect src;
    int centerX = 0, centerY = 0;
    int flip = 0;
    TextureHandle texture = nullptr;
};

// Generated ground art, eight variants each (chosen by the position hash).
struct SurfaceArt {
    TextureHandle earthA[8] = {};
    TextureHandle earthB[8] = {};
    TextureHandle grassTop[8][4] = {};  // by open sides: bit 1 left, bit 2 right
    TextureHandle grassFringe[8] = {};
    TextureHandle passageStrip[8] = {};
    TextureHandle stone[8][3] = {};  // closed above, open above, overlay
    TextureHandle ice[8][3] = {};    // closed above, open above, bright top (not drawn)
    bool hasEarth = false;
    bool hasStone = false;
};

struct SurfaceFade {
    float levelA = 0.0f;
    float levelB = 0.0f;
    double lastTime = 0.0;
    std::uint8_t valid = 0;
};

// What the last Map::load found; only Damaged keeps the engine from saving over the file.
enum class MapLoadOutcome {
    NotFound,  // no file: a new world, a later save writes there
    Clean,
    Damaged,   // present but unreadable, cut short, or not a map we can read whole
};

class Map {
public:
    static constexpr int DefaultWidth = 512;
    static constexpr int DefaultHeight = 150;
    static constexpr int CellsPerTile = 8;
    static constexpr std::uint8_t CellOpen = 0;
    static constexpr std::uint8_t CellCovered = 1;
    static constexpr std::uint8_t CellIce = 2;

    Map();
    ~Map();
    Map(const Map&) = delete;
    Map& operator=(const Map&) = delete;

    // --- grid (Map.cpp) ---
    void resize(int width, int height);
    void clear();
    // Raw fills for the console's clear: no hose reshaping; callers refresh.
    void clearLayer(int layer);
    void clearSolidCells();
    int tileAt(int x, int y, int layer) const;
    bool isFree(int x, int y, int layer) const;
    bool isStateFree(int x, int y) const;
    void setTileState(int x, int y, std::uint16_t value);
    std::uint64_t tileMask(int id) const;
    std::uint64_t solidMaskAt(int x, int y) const;
    void setTile(int x, int y, int id, int layer);
    void updateTileCells(int x, int y);
    void refreshAll();
    void findTiles(int id, std::vector<TilePos>& out) const;
    // findTiles for several ids in one pass: outs[k] receives what findTiles(ids[k]) would append.
    void findTileSets(const TileId* ids, int count, std::vector<TilePos>* outs) const;
    void takeChangedTiles(std::vector<TilePos>& list, bool& flag);
    // True when the bottom cell row of the tile above is not completely covered (row 0: true).
    bool isOpenAbove(int x, int y) const;
    // Layer 0 as hexadecimal ids on standard output.
    void dump() const;

    // Installs the tile atlas's shapes (one mask per tile id); count bounds every id lookup.
    void setShapeMasks(std::vector<std::uint64_t> masks);

    // --- drawing (MapDraw.cpp); view sizes are in world pixels ---
    void drawLayers(SDL_Renderer* renderer, int viewW, int viewH);
    void drawCurrentLayer(SDL_Renderer* renderer, int layer, int viewW, int viewH);
    void drawLayer(SDL_Renderer* renderer, int layer, int viewW, int viewH);
    void updateSurfaceRows(int viewW);
    SurfaceFade surfaceFade(int x, int y, bool flagA, bool flagB);
    bool isSurfaceOpen(int x, int y) const;
    bool surfaceInfo(int x, int y) const;
    void drawTile(SDL_Renderer* renderer, int layer, int x, int y);
    void drawPumpsAndHoses(SDL_Renderer* renderer, int viewW, int viewH);

    // --- placement and hoses (MapHoses.cpp) ---
    int hoseLayerAt(int x, int y) const;
    bool isPumpAt(int x, int y) const;
    int hoseMaskAt(int x, int y) const;
    void placeTile(int x, int y, int id, int layer);
    void connectHose(int x, int y);
    void traceHoseNetwork(int x, int y, std::vector<HoseEnd>& ends, std::vector<HosePiece>& pieces) const;

    // --- map file (MapFile.cpp) ---
    bool save(const std::string& path, const std::string& blob);
    bool load(const std::string& path);
    // The caller vouches that the wet layer is all zero (the automaton's load-only
    // mode, which knows what it wrote): the next load need not zero it again.
    void promiseWetLayerZero() { wetLayerZero = true; }
    bool reload();
    MapLoadOutcome lastLoadOutcome() const { return loadOutcome; }

    // --- plain accessors ---
    int getWidth() const { return width; }
    int getHeight() const { return height; }
    int getCellWidth() const { return cellWidth; }
    int getCellHeight() const { return cellHeight; }
    // Cells from one row of the cell layers to the next.
    int getCellStride() const { return cellStride; }
    const std::string& getPath() const { return path; }
    const std::string& getBlob() const { return blob; }
    int getChangeCounter() const { return changeCounter.load(std::memory_order_acquire); }

    // Cell layers, race-free for readers on other threads. Callers check bounds.
    std::uint8_t solidCellAt(int cx, int cy) const {
        return kestle::relaxedLoad(solidCells[static_cast<std::size_t>(cy) * cellStride + cx]);
    }
    void setSolidCell(int cx, int cy, std::uint8_t v) {
        kestle::relaxedStore(solidCells[static_cast<std::size_t>(cy) * cellStride + cx], v);
        cellsFollowTiles.store(false, std::memory_order_relaxed);
        solidCellsWritten();
    }
    // Raised after every write to the covered-cell layer: whoever reads a value
    // sees the cells as they were written before it. The automaton copies the
    // layer's cells again only once it has moved.
    std::uint64_t solidRevision() const { return solidRevisionCount.load(std::memory_order_acquire); }
    std::uint8_t wetCellAt(int cx, int cy) const {
        return kestle::relaxedLoad(wetCells[static_cast<std::size_t>(cy) * cellStride + cx]);
    }
    void setWetCell(int cx, int cy, std::uint8_t v) {
        kestle::relaxedStore(wetCells[static_cast<std::size_t>(cy) * cellStride + cx], v);
    }
    // Row-major cell layers for the automaton (never reallocated once it has attached),
    // rows getCellStride() apart; the cells past getCellWidth() in a row are covered and dry.
    // The covered-cell layer is written by the map alone (setSolidCell for ice).
    const std::uint8_t* solidCellData() const { return solidCells.data(); }
    std::uint8_t* wetCellData() { return wetCells.data(); }
    const std::uint8_t* wetCellData() const { return wetCells.data(); }

    // Public fields, so that drawing, the atlas and the
    // automaton reach them without a wall of getters.
    std::int32_t scrollX = 0;
    std::int32_t scrollY = 0;

private:
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;
    std::int32_t cellStride = 0;
    void openSolidCells();

public:
    std::vector<TileTexture> tileTextures;
    std::int32_t tileKindCount = 0;

private:
    std::string path;
    std::string blob;
    std::vector<TileId> layers[4];
    std::vector<std::uint8_t> solidCells;
    std::vector<std::uint8_t> wetCells;
    std::atomic<std::int32_t> changeCounter{1};
    std::atomic<std::uint64_t> solidRevisionCount{1};
    std::mutex changeMutex;
    std::vector<TilePos> changedTiles;
    bool fullRefresh = false;
    std::vector<std::uint64_t> shapeMasks;  // what a tile of each id covers (tileMask)

public:
    SurfaceArt surfaceArt;
    std::uint8_t tint[3] = {255, 255, 255};
    std::vector<std::int32_t> surfaceRows;
    std::vector<SurfaceFade> surfaceFades;
    double gameTime = 0.0;

private:
    std::vector<std::uint16_t> tileState;
    MapLoadOutcome loadOutcome = MapLoadOutcome::NotFound;
    // The covered-cell layer is what the tiles make of it (no ice): a load then
    // rewrites only the cells of the tiles whose ids it changes. Anything else that
    // writes the layer (ice, clears, new shapes) makes the next refreshAll a whole one.
    std::atomic<bool> cellsFollowTiles{true};
    bool wetLayerZero = false;  // promiseWetLayerZero, for the next load only
    // The layers as the file holds them, read in one go (kept: loads come in runs).
    std::vector<unsigned char> fileLayers;
    // File loading (MapFile.cpp): the grid at the file's size with zeroed state and
    // wet layers, then the four layers of the file (u16 little-endian, free ids
    // counted and made 0); the number of free ids.
    void prepareLoad();
    long loadLayers(const unsigned char* bytes);

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::size_t tileIndex(int x, int y) const { return static_cast<std::size_t>(y) * width + x; }
    TileId rawTile(int layer, int x, int y) const { return kestle::relaxedLoad(layers[layer][tileIndex(x, y)]); }
    void writeTile(int layer, int x, int y, TileId id) { kestle::relaxedStore(layers[layer][tileIndex(x, y)], id); }
    void raiseChangeCounter() { changeCounter.fetch_add(1, std::memory_order_acq_rel); }
    void solidCellsWritten() { solidRevisionCount.fetch_add(1, std::memory_order_acq_rel); }
    // Sides toward which (x, y) links: pump neighbours and hoses that point at it.
    int linkMask(int x, int y) const;
};

// The one map, made by the engine at start-up.
extern Map* theMap;

// Copies a texture with a colour and alpha (0..1) modulation; nothing without a
// texture or at alpha <= 0. The alpha modulation is set back to full afterwards.
void drawTintedTexture(SDL_Renderer* renderer, TextureHandle texture, const TexRect& src, const TexRect& dst,
                       const std::uint8_t colour[3], float alpha);
