#include "view/CellColours.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "FennrowEngine.h"
#include "Map.h"
#include "kestle/Relaxed.h"

namespace render {

namespace {

int channel(double c) {
    // Truncation as the colour rules ask, kept inside a byte.
    if (!(c > 0.0)) return 0;
    if (c >= 255.0) return 255;
    return static_cast<int>(c);
}

int clampByte(int c) { return std::clamp(c, 0, 255); }

struct Rgb {
    double r, g, b;
};

constexpr Rgb AlgaeColour{52, 150, 58};
constexpr Rgb DepositColour{128, 92, 48};
constexpr Rgb OrganicColour{70, 105, 42};
constexpr Rgb TemperatureRamp[6] = {{30, 50, 200},  {30, 170, 220}, {60, 190, 90},
                                    {235, 215, 60}, {240, 140, 40}, {215, 45, 35}};

Rgb temperatureRampAt(double t) {
    int segment;
    double fraction;
    if (t <= 4.0) {
        segment = 0;
        fraction = t / 4.0;
    } else if (t <= 10.0) {
        segment = 1;
        fraction = (t - 4.0) / 6.0;
    } else if (t <= 16.0) {
        segment = 2;
        fraction = (t - 10.0) / 6.0;
    } else if (t <= 22.0) {
        segment = 3;
        fraction = (t - 16.0) / 6.0;
    } else {
        segment = 4;
        fraction = (t - 22.0) / 6.0;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    const Rgb& a = TemperatureRamp[segment];
    const Rgb& b = TemperatureRamp[segment + 1];
    return {a.r + (b.r - a.r) * fraction, a.g + (b.g - a.g) * fraction, a.b + (b.b - a.b) * fraction};
}

void blendTemperature(double c[3], std::uint8_t temperature) {
    const Rgb ramp = temperatureRampAt(temperature / 6.0);
    c[0] = std::trunc(0.15 * c[0] + 0.85 * ramp.r);
    c[1] = std::trunc(0.15 * c[1] + 0.85 * ramp.g);
    c[2] = std::trunc(0.15 * c[2] + 0.85 * ramp.b);
}

std::uint32_t word(const double c[3], std::uint32_t alpha) {
    return rgba(static_cast<std::uint32_t>(channel(c[0])), static_cast<std::uint32_t>(channel(c[1])),
                static_cast<std::uint32_t>(channel(c[2])), alpha);
}

constexpr int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

double latticeValue(int ix, int iy) { return (positionMix(ix, iy) & 0xFFFFu) / 65535.0; }

double bilinear(double topLeft, double topRight, double bottomLeft, double bottomRight, double fx, double fy) {
    const double top = topLeft * (1.0 - fx) + topRight * fx;
    const double bottom = bottomLeft * (1.0 - fx) + bottomRight * fx;
    return top * (1.0 - fy) + bottom * fy;
}

constexpr int IcePeriod = 6;
constexpr int VeinPeriod = 9;
constexpr int VeinOffset = 1000;

// The surface row and the underside of an ice cell, then the clamp.
[[gnu::always_inline]] inline std::uint32_t iceSurface(int r, int g, int b, int a, const IceCell& cell, int j) {
    if (cell.top) {
        if (j == 0) return rgba(238, 246, 252, 248);
        r += 22;
        g += 14;
        b += 6;
    }
    if (cell.under && j == 1) {
        r -= 34;
        g -= 22;
        b -= 8;
    }
    return rgba(static_cast<std::uint32_t>(clampByte(r)), static_cast<std::uint32_t>(clampByte(g)),
                static_cast<std::uint32_t>(clampByte(b)), static_cast<std::uint32_t>(a));
}

// The ice colour rules once both noise values are known.
std::uint32_t iceWord(double v, double w, int px, int py, const IceCell& cell, int j) {
    const int d = std::clamp(cell.above, 0, 4);
    const int shade = static_cast<int>(12.0 * v);
    int r = static_cast<int>(160.0 + 34.0 * v) - 7 * d;
    int g = static_cast<int>(204.0 + 24.0 * v) - 4 * d;
    int b = 236 + shade;
    int a = 236 - 6 * d;

    const int q = ((px + 2 * py) % 23 + 23) % 23;
    if (q < 2) {
        b = 246 + shade;
        r += 30;
        g += 22;
    } else if (q == 2) {
        b = 240 + shade;
        r += 12;
        g += 8;
    }
    if (std::fabs(w - 0.5) < 0.025) {
        r = 236;
        g = 246;
        b = 252;
    }
    const std::uint32_t sparkle = positionMix(px, py) % 400u;
    if (sparkle == 0) {
        r = 248;
        g = 252;
        b = 255;
    } else if (sparkle == 1) {
        r -= 26;
        g -= 18;
        b -= 8;
    }
    return iceSurface(r, g, b, a, cell, j);
}

}  // namespace

std::uint32_t temperatureTint(std::uint32_t colour, std::uint8_t temperature) {
    double c[3] = {static_cast<double>(colour >> 24), static_cast<double>((colour >> 16) & 0xFFu),
                   static_cast<double>((colour >> 8) & 0xFFu)};
    blendTemperature(c, temperature);
    return word(c, colour & 0xFFu);
}

std::uint32_t wetCellColour(float water, std::uint32_t dirt, std::uint8_t temperature) {
    return wetCellTint(depthColour(water, 2.0f), dirt, temperature);
}

std::uint32_t wetCellTint(std::uint32_t base, std::uint32_t dirt, std::uint8_t temperature) {
    const bool tinted = dirt != 0 && !dirtDry(dirt);
    if (!tinted && temperature == NoTemperature) return base;

    double c[3] = {static_cast<double>(base >> 24), static_cast<double>((base >> 16) & 0xFFu),
                   static_cast<double>((base >> 8) & 0xFFu)};
    if (tinted) {
        const double a = dirtAlgaeBits(dirt) / 127.0 * 0.75;
        if (a > 0.0) {
            c[0] = c[0] * (1.0 - a) + a * AlgaeColour.r;
            c[1] = c[1] * (1.0 - a) + a * AlgaeColour.g;
            c[2] = c[2] * (1.0 - a) + a * AlgaeColour.b;
        }
        const double r = dirtDeposit(dirt) / 255.0;
        const double g = dirtMud(dirt) / 255.0;
        const double m = std::max(r, g);
        const double t = dirtOrganic(dirt) / 255.0 + m;
        if (t > 0.0) {
            const double f = 0.85 * std::min(t, 1.0);
            const double share = m / t;
            const double k = 1.0 - 0.35 * r;
            const double target[3] = {share * DepositColour.r + (1.0 - share) * OrganicColour.r,
                                      share * DepositColour.g + (1.0 - share) * OrganicColour.g,
                                      share * DepositColour.b + (1.0 - share) * OrganicColour.b};
            for (int i = 0; i < 3; ++i) c[i] = std::trunc(target[i] * k * f + c[i] * (1.0 - f));
        }
    }
    if (temperature != NoTemperature) blendTemperature(c, temperature);
    return word(c, base & 0xFFu);
}

// --- the depth colour table ---

std::uint32_t DepthColours::exact(float depth) { return depthColour(depth, 2.0f); }

namespace {

float floatOf(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The first bit pattern in (from, end) whose colour differs from from's, else
// end. Non-negative floats order like their bit patterns, and every channel is
// monotone in the depth: a colour, once left, never comes back.
std::uint32_t nextChange(std::uint32_t from, std::uint32_t end) {
    const std::uint32_t c = depthColour(floatOf(from), 2.0f);
    std::uint32_t lo = from, hi = end;  // colour(lo) == c; colour(hi) != c or hi == end
    while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (depthColour(floatOf(mid), 2.0f) == c)
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

}  // namespace

DepthColours::DepthColours() {
    constexpr float never = std::numeric_limits<float>::infinity();
    shallowest = exact(0.0f);
    deepest = exact(Deepest);
    for (int i = 0; i < Slices; ++i) {
        // The slice [i / 512, (i + 1) / 512): those divisions are exact.
        const std::uint32_t first = std::bit_cast<std::uint32_t>(static_cast<float>(i) / SlicesPerUnit);
        const std::uint32_t end = std::bit_cast<std::uint32_t>(static_cast<float>(i + 1) / SlicesPerUnit);
        Slice& s = slices[i];
        s.next[0] = s.next[1] = never;
        s.colour[0] = exact(floatOf(first));
        s.colour[1] = s.colour[2] = s.colour[0];
        std::uint32_t at = first;
        int k = 0;
        while ((at = nextChange(at, end)) != end) {
            if (k == 2) {
                s.colour[0] = s.colour[1] = s.colour[2] = 0;  // a fourth colour: exactly
                ++exactCount;
                break;
            }
            s.next[k] = floatOf(at);
            const std::uint32_t c = exact(floatOf(at));
            for (int j = k + 1; j < 3; ++j) s.colour[j] = c;
            ++k;
        }
    }
}

const DepthColours& DepthColours::shared() {
    static const std::unique_ptr<DepthColours> table = std::make_unique<DepthColours>();
    return *table;
}

std::uint32_t snowColour(int x, int y, bool top) {
    const std::uint32_t h = (positionMix(x, y) >> 24) & 7u;
    if (top) return rgba(248 + h, std::min(249u + h, 255u), 252 + h / 2, 255);
    return rgba(226 + h, 234 + h, 247 + h, 255);
}

std::uint32_t dryDirtColour(std::uint32_t dirt) {
    const int m = std::max(dirtMud(dirt), dirtDeposit(dirt));
    const int o = dirtOrganic(dirt);
    const int s = m + o;
    const int d = std::max(s, 1);
    return rgba(static_cast<std::uint32_t>((96 * m + 66 * o) / d), static_cast<std::uint32_t>((70 * m + 74 * o) / d),
                static_cast<std::uint32_t>((32 * m + 40 * o) / d),
                static_cast<std::uint32_t>(112 + 143 * std::min(s, 255) / 255));
}

namespace {

[[gnu::always_inline]] inline IceCell neighboursOf(const std::uint8_t* solid, std::size_t cols, int rows, int x, int y) {
    IceCell cell;
    const std::uint8_t* at = solid + static_cast<std::size_t>(y) * cols + static_cast<std::size_t>(x);
    const int reach = std::min(y, 4);
    for (int k = 1; k <= reach; ++k) {
        if (kestle::relaxedLoad(at[-static_cast<std::ptrdiff_t>(k * cols)]) != Map::CellIce) break;
        ++cell.above;
    }
    cell.top = y == 0 || kestle::relaxedLoad(at[-static_cast<std::ptrdiff_t>(cols)]) == Map::CellOpen;
    cell.under = y + 1 < rows && kestle::relaxedLoad(at[cols]) == Map::CellOpen;
    return cell;
}

}  // namespace

IceCell iceCellAt(const Map& map, int x, int y) {
    return neighboursOf(map.solidCellData(), static_cast<std::size_t>(map.getCellStride()), map.getCellHeight(), x, y);
}

double valueNoise(int px, int py, int period) {
    const int ix = floorDiv(px, period);
    const int iy = floorDiv(py, period);
    const double fx = static_cast<double>(px - ix * period) / period;
    const double fy = static_cast<double>(py - iy * period) / period;
    return bilinear(latticeValue(ix, iy), latticeValue(ix + 1, iy), latticeValue(ix, iy + 1),
                    latticeValue(ix + 1, iy + 1), fx, fy);
}

std::uint32_t icePixel(int px, int py, const IceCell& cell, int j) {
    return iceWord(valueNoise(px, py, IcePeriod), valueNoise(px + VeinOffset, py, VeinPeriod), px, py, cell, j);
}

void icePixels(const Map& map, int x, int y, std::uint32_t out[4]) {
    const IceCell cell = iceCellAt(map, x, y);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) out[2 * j + i] = icePixel(2 * x + i, 2 * y + j, cell, j);
}

namespace {

// Blocks of 512 x 16 world pixels (256 x 8 cells): wide, so that a row of
// cells crosses few blocks and reads long runs of memory.
constexpr int BlockWidthShift = 9;
constexpr int BlockHeightShift = 4;
constexpr int BlockWidth = 1 << BlockWidthShift;
constexpr int BlockHeight = 1 << BlockHeightShift;
constexpr int BlockCells = BlockWidth / 2;     // cells across a block
constexpr int BlockCellRows = BlockHeight / 2;  // cells down a block

// One noise along a row of block pixels. The horizontal blends of the lattice
// are worked out once per lattice row and kept for the rows of pixels that
// share it; a pixel then only adds the vertical blend. The operations and
// their order are valueNoise's, so are the values.
template <int Period>
class NoiseRow {
public:
    // Moves to pixel row py of the pixels from px0 on.
    void moveTo(int px0, int py) {
        // rem / Period exactly as the plain rule divides; the period is a
        // constant so that no division by a run-time value is left per pixel.
        static constexpr auto weights = [] {
            std::array<double, Period> w{};
            for (int i = 0; i < Period; ++i) w[static_cast<std::size_t>(i)] = static_cast<double>(i) / Period;
            return w;
        }();
        const int iy = floorDiv(py, Period);
        fy = weights[static_cast<std::size_t>(py - iy * Period)];
        if (iy == latticeRow) return;
        latticeRow = iy;
        int ix = INT_MIN;
        double topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
        for (std::size_t i = 0; i < top.size(); ++i) {
            const int px = px0 + static_cast<int>(i);
            const int cx = floorDiv(px, Period);
            if (cx != ix) {
                ix = cx;
                topLeft = latticeValue(ix, iy);
                topRight = latticeValue(ix + 1, iy);
                bottomLeft = latticeValue(ix, iy + 1);
                bottomRight = latticeValue(ix + 1, iy + 1);
            }
            const double fx = weights[static_cast<std::size_t>(px - ix * Period)];
            top[i] = topLeft * (1.0 - fx) + topRight * fx;
            bottom[i] = bottomLeft * (1.0 - fx) + bottomRight * fx;
        }
    }
    double at(int i) const {
        const auto k = static_cast<std::size_t>(i);
        return top[k] * (1.0 - fy) + bottom[k] * fy;
    }

private:
    int latticeRow = INT_MIN;
    double fy = 0;
    std::array<double, BlockWidth> top{}, bottom{};
};

// Within a block the four pixels of a cell lie side by side, cells row by row:
// a cell is one 8-byte read, and a row of cells one run of memory.
constexpr std::size_t cellSlot(int cx, int cy) { return static_cast<std::size_t>(cy * BlockCells + cx) * 4; }

// The position's share of an ice pixel, as if no ice lay above: red, green and
// blue before the surface rules (blue may exceed 255 until the final clamp) and
// whether the ice above still darkens red and green (veins and the brightest
// sparkles set them outright).
constexpr std::uint32_t DarkensBit = 1u << 25;

std::uint32_t packBase(int r, int g, int b, bool darkens) {
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
           (darkens ? DarkensBit : 0u);
}

std::uint32_t baseOf(double v, double w, int px, int py) {
    const int shade = static_cast<int>(12.0 * v);
    int r = static_cast<int>(160.0 + 34.0 * v);
    int g = static_cast<int>(204.0 + 24.0 * v);
    int b = 236 + shade;
    bool darkens = true;
    const int q = ((px + 2 * py) % 23 + 23) % 23;
    if (q < 2) {
        b = 246 + shade;
        r += 30;
        g += 22;
    } else if (q == 2) {
        b = 240 + shade;
        r += 12;
        g += 8;
    }
    if (std::fabs(w - 0.5) < 0.025) {
        r = 236;
        g = 246;
        b = 252;
        darkens = false;
    }
    const std::uint32_t sparkle = positionMix(px, py) % 400u;
    if (sparkle == 0) {
        r = 248;
        g = 252;
        b = 255;
        darkens = false;
    } else if (sparkle == 1) {
        r -= 26;
        g -= 18;
        b -= 8;
    }
    return packBase(r, g, b, darkens);
}

[[gnu::always_inline]] inline std::uint32_t finishIce(std::uint32_t base, const IceCell& cell, int d, int j) {
    const int darken = (base & DarkensBit) ? d : 0;
    int r = static_cast<int>(base & 0xFFu) - 7 * darken;
    int g = static_cast<int>((base >> 8) & 0xFFu) - 4 * darken;
    int b = static_cast<int>((base >> 16) & 0x1FFu);
    int a = 236 - 6 * d;
    return iceSurface(r, g, b, a, cell, j);
}

// Two neighbouring pixels in one store.
[[gnu::always_inline]] inline void storePair(std::uint32_t* p, std::uint32_t first, std::uint32_t second) {
    const std::uint64_t pair = std::endian::native == std::endian::little
                                   ? static_cast<std::uint64_t>(second) << 32 | first
                                   : static_cast<std::uint64_t>(first) << 32 | second;
    std::memcpy(p, &pair, sizeof pair);
}

}  // namespace

struct IceShader::Blocks {
    // A share's index is 16 bits; the channels' ranges keep the shares far fewer.
    static constexpr std::size_t PaletteCapacity = 65536;

    int cols = 0, rows = 0;  // blocks across and down the grid
    int cellCols = 0, cellRows = 0;
    // Per block, per pixel: an index into the palette of position shares. There
    // are only a few hundred different ones, so the blocks stay small and the
    // palette stays in the fastest cache. A slot is set once, when its block is
    // complete, and read by the shading threads without the lock.
    std::unique_ptr<std::atomic<const std::uint16_t*>[]> slots;
    std::atomic<std::size_t> filled{0};
    // The palette has its whole room from the start: it grows in place, so that
    // readers of the entries a published block refers to never see it move.
    std::unique_ptr<std::uint32_t[]> bases = std::make_unique_for_overwrite<std::uint32_t[]>(PaletteCapacity);
    std::unique_ptr<std::uint32_t[]> interior =  // finished for ice on all sides (4 above, none open)
        std::make_unique_for_overwrite<std::uint32_t[]>(PaletteCapacity);

    // Under the lock: the blocks' storage, the palette's size and its index.
    std::mutex mutex;
    std::vector<std::unique_ptr<std::uint16_t[]>> storage;
    std::size_t paletteSize = 0;
    // Open addressing from a share to its palette index; 0 marks a free slot
    // (no share is 0: red is never below 134).
    std::vector<std::uint32_t> keys = std::vector<std::uint32_t>(1024, 0);
    std::vector<std::uint16_t> values = std::vector<std::uint16_t>(1024, 0);

    static std::size_t slotOf(std::uint32_t key, std::size_t mask) { return (key * 2654435761u >> 7) & mask; }

    void insert(std::uint32_t key, std::uint16_t value) {
        const std::size_t mask = keys.size() - 1;
        std::size_t i = slotOf(key, mask);
        while (keys[i] != 0) i = (i + 1) & mask;
        keys[i] = key;
        values[i] = value;
    }

    std::uint16_t paletteEntry(std::uint32_t base) {
        const std::size_t mask = keys.size() - 1;
        for (std::size_t i = slotOf(base, mask);; i = (i + 1) & mask) {
            if (keys[i] == base) return values[i];
            if (keys[i] == 0) break;
        }
        return addToPalette(base);
    }

    [[gnu::noinline]] std::uint16_t addToPalette(std::uint32_t base) {
        if (paletteSize == PaletteCapacity) return 0;  // cannot happen with these channels; stay inside
        const auto index = static_cast<std::uint16_t>(paletteSize);
        bases[paletteSize] = base;
        interior[paletteSize] = finishIce(base, IceCell{4, false, false}, 4, 0);
        ++paletteSize;
        if (2 * paletteSize > keys.size()) {
            keys.assign(2 * keys.size(), 0);
            values.assign(keys.size(), 0);
            for (std::size_t k = 0; k + 1 < paletteSize; ++k) insert(bases[k], static_cast<std::uint16_t>(k));
        }
        insert(base, index);
        return index;
    }
};

IceShader::IceShader() : blocks(std::make_unique<Blocks>()) {}
IceShader::~IceShader() = default;

std::size_t IceShader::blockCount() const { return blocks->filled.load(std::memory_order_relaxed); }

void IceShader::prepare(int cellCols, int cellRows) {
    Blocks& b = *blocks;
    if (cellCols == b.cellCols && cellRows == b.cellRows && b.slots) return;
    // Another grid: the blocks are laid out anew; the palette stays.
    std::lock_guard<std::mutex> lock(b.mutex);
    b.cellCols = cellCols;
    b.cellRows = cellRows;
    b.cols = (2 * std::max(cellCols, 0) + BlockWidth - 1) >> BlockWidthShift;
    b.rows = (2 * std::max(cellRows, 0) + BlockHeight - 1) >> BlockHeightShift;
    const std::size_t count = static_cast<std::size_t>(b.cols) * static_cast<std::size_t>(b.rows);
    b.slots = std::make_unique<std::atomic<const std::uint16_t*>[]>(count);
    for (std::size_t i = 0; i < count; ++i) b.slots[i].store(nullptr, std::memory_order_relaxed);
    b.storage.clear();
    b.filled.store(0, std::memory_order_relaxed);
}

const std::uint16_t* IceShader::block(int bx, int by) {
    const std::uint16_t* p = blocks->slots[static_cast<std::size_t>(by) * blocks->cols + bx].load(std::memory_order_acquire);
    return p ? p : buildBlock(bx, by);
}

const std::uint16_t* IceShader::buildBlock(int bx, int by) {
    Blocks& b = *blocks;
    // The noise, the costly part, without the lock: threads that meet new
    // blocks at once work them out side by side.
    std::vector<std::uint32_t> shares(BlockWidth * BlockHeight);
    const int px0 = bx << BlockWidthShift;
    NoiseRow<IcePeriod> ice;
    NoiseRow<VeinPeriod> veins;
    for (int j = 0; j < BlockHeight; ++j) {
        const int py = (by << BlockHeightShift) + j;
        ice.moveTo(px0, py);
        veins.moveTo(px0 + VeinOffset, py);
        for (int i = 0; i < BlockWidth; ++i)
            shares[cellSlot(i >> 1, j >> 1) + static_cast<std::size_t>((j & 1) * 2 + (i & 1))] =
                baseOf(ice.at(i), veins.at(i), px0 + i, py);
    }

    std::lock_guard<std::mutex> lock(b.mutex);
    std::atomic<const std::uint16_t*>& slot = b.slots[static_cast<std::size_t>(by) * b.cols + bx];
    if (const std::uint16_t* done = slot.load(std::memory_order_acquire)) return done;  // another thread was first
    auto data = std::make_unique<std::uint16_t[]>(BlockWidth * BlockHeight);
    for (std::size_t k = 0; k < shares.size(); ++k) data[k] = b.paletteEntry(shares[k]);
    const std::uint16_t* p = data.get();
    b.storage.push_back(std::move(data));
    slot.store(p, std::memory_order_release);
    b.filled.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void IceShader::shade(const Map& map, int x, int y, std::uint32_t out[4]) {
    const int cols = map.getCellWidth(), rows = map.getCellHeight();
    prepare(cols, rows);
    const IceCell cell = neighboursOf(map.solidCellData(), static_cast<std::size_t>(map.getCellStride()), rows, x, y);
    const int px = 2 * x, py = 2 * y;
    const std::uint16_t* k =
        block(px >> BlockWidthShift, py >> BlockHeightShift) + cellSlot(x & (BlockCells - 1), y & (BlockCellRows - 1));
    if (cell.above == 4 && !cell.top && !cell.under) {
        const std::uint32_t* finished = blocks->interior.get();
        for (int i = 0; i < 4; ++i) out[i] = finished[k[i]];
        return;
    }
    const std::uint32_t* bases = blocks->bases.get();
    for (int i = 0; i < 4; ++i) out[i] = finishIce(bases[k[i]], cell, cell.above, i >> 1);
}

void IceShader::shadeRun(const Map& map, int y, int xa, int xb, std::uint32_t* top, std::uint32_t* bottom) {
    const int cols = map.getCellWidth(), rows = map.getCellHeight();
    prepare(cols, rows);
    const std::size_t stride = static_cast<std::size_t>(map.getCellStride());
    const std::uint8_t* solid = map.solidCellData();
    const std::uint8_t* row = solid + static_cast<std::size_t>(y) * stride;
    // Most cells lie inside the ice: four cells of ice above, none open below.
    // Those take their finished pixels; the others go through the full rules.
    const bool deep = y >= 4;
    const std::uint8_t* below = y + 1 < rows ? row + stride : nullptr;
    const auto step = static_cast<std::ptrdiff_t>(stride);
    const auto inside = [&](int x) {
        const std::uint8_t* at = row + x;
        for (std::ptrdiff_t k = 1; k <= 4; ++k)
            if (kestle::relaxedLoad(at[-k * step]) != Map::CellIce) return false;
        return !below || kestle::relaxedLoad(below[x]) != Map::CellOpen;
    };
    const int by = (2 * y) >> BlockHeightShift;
    const std::size_t rowSlot = cellSlot(0, y & (BlockCellRows - 1));
    const std::uint32_t* finished = blocks->interior.get();
    const std::uint32_t* bases = blocks->bases.get();
    for (int x = xa; x <= xb;) {
        // The cells of the run that fall into one block.
        const int bx = x / BlockCells;
        const int end = std::min(xb, (bx + 1) * BlockCells - 1);
        const std::uint16_t* k = block(bx, by) + rowSlot + cellSlot(x & (BlockCells - 1), 0);
        for (; x <= end; ++x, k += 4, top += 2, bottom += 2) {
            if (deep && inside(x)) {
                storePair(top, finished[k[0]], finished[k[1]]);
                storePair(bottom, finished[k[2]], finished[k[3]]);
                continue;
            }
            const IceCell cell = neighboursOf(solid, stride, rows, x, y);
            storePair(top, finishIce(bases[k[0]], cell, cell.above, 0), finishIce(bases[k[1]], cell, cell.above, 0));
            storePair(bottom, finishIce(bases[k[2]], cell, cell.above, 1),
                      finishIce(bases[k[3]], cell, cell.above, 1));
        }
    }
}

}  // namespace render
