// Colours of single cells in the world image: water with its tints, snow, dry
// dirt and the ice texture. Pure functions of their inputs, so that the
// "refresh" thread can call them without any lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Map;

namespace render {

// The integer mix that every position hash of the world drawing ends with.
constexpr std::uint32_t mixHash(std::uint32_t h) {
    h ^= h >> 13;
    h *= 0x4BF19F61u;
    h ^= h >> 16;
    return h;
}

constexpr std::uint32_t positionMix(int x, int y) {
    return mixHash(static_cast<std::uint32_t>(x) * 0x165667B1u + static_cast<std::uint32_t>(y) * 0x27D4EB2Fu);
}

constexpr std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return r << 24 | g << 16 | b << 8 | a;
}

constexpr std::uint32_t MapMaskColour = 0xFF000090u;
constexpr std::uint32_t FallingWaterColour = 0x1A78F0FFu;
// Temperature byte of a cell without a recorded temperature.
constexpr std::uint8_t NoTemperature = 255;

// --- the packed dirt word of a cell: 0 means no dirt ---
// bits 24-31 deposit, 17-23 algae / 2, bit 16 dry, 8-15 mud, 0-7 organic.
constexpr std::uint32_t DirtDryBit = 1u << 16;

constexpr std::uint32_t packDirt(std::uint8_t mud, std::uint8_t organic, std::uint8_t deposit, std::uint8_t dry,
                                 std::uint8_t algae) {
    return static_cast<std::uint32_t>(deposit) << 24 | static_cast<std::uint32_t>(algae >> 1) << 17 |
           (dry ? DirtDryBit : 0u) | static_cast<std::uint32_t>(mud) << 8 | organic;
}
constexpr int dirtDeposit(std::uint32_t w) { return static_cast<int>(w >> 24); }
constexpr int dirtAlgaeBits(std::uint32_t w) { return static_cast<int>((w >> 17) & 0x7Fu); }
constexpr bool dirtDry(std::uint32_t w) { return (w & DirtDryBit) != 0; }
constexpr int dirtMud(std::uint32_t w) { return static_cast<int>((w >> 8) & 0xFFu); }
constexpr int dirtOrganic(std::uint32_t w) { return static_cast<int>(w & 0xFFu); }

// A wet cell: the depth colour of its water, then the algae and dirt tints
// (a non-zero word whose dry flag is clear) and the temperature tint (a byte
// other than NoTemperature). Alpha stays the depth colour's.
std::uint32_t wetCellColour(float water, std::uint32_t dirt, std::uint8_t temperature);
// The same from the depth colour base of the water.
std::uint32_t wetCellTint(std::uint32_t base, std::uint32_t dirt, std::uint8_t temperature);
constexpr bool wetCellTinted(std::uint32_t dirt, std::uint8_t temperature) {
    return (dirt != 0 && (dirt & DirtDryBit) == 0) || temperature != NoTemperature;
}

// depthColour(depth, 2.0) from a table, bit for bit. Each channel of the colour
// is a monotone step function of the depth, so a slice of 1/512 of a cell's
// depth holds a few colours at most: the table keeps, per slice, up to three
// colours and the depths at which the next one begins. A slice with more
// (none, with today's ramp) goes to depthColour itself.
class DepthColours {
public:
    static constexpr int SlicesPerUnit = 512;
    static constexpr float Deepest = 4.0f;  // from here on (and for +inf) the colour no longer changes
    static constexpr int Slices = static_cast<int>(Deepest) * SlicesPerUnit;

    DepthColours();
    // The table of the process, built on first use.
    static const DepthColours& shared();

    std::uint32_t colour(float depth) const {
        if (!(depth >= 0.0f)) return shallowest;  // negative and NaN count as 0
        if (depth >= Deepest) return deepest;
        const Slice& s = slices[static_cast<int>(depth * static_cast<float>(SlicesPerUnit))];
        const std::uint32_t c = depth < s.next[0] ? s.colour[0] : depth < s.next[1] ? s.colour[1] : s.colour[2];
        return (c & 0xFFu) != 0 ? c : exact(depth);
    }
    // Slices that go to depthColour.
    int exactSlices() const { return exactCount; }

private:
    struct Slice {
        float next[2];           // depths where colour[1] and colour[2] begin (+inf: never)
        std::uint32_t colour[3];  // alpha 0: look the depth up exactly
    };
    static std::uint32_t exact(float depth);

    Slice slices[Slices];
    std::uint32_t shallowest = 0, deepest = 0;
    int exactCount = 0;
};
// The 0.85 blend of a colour towards the temperature ramp at byte / 6 degrees.
std::uint32_t temperatureTint(std::uint32_t colour, std::uint8_t temperature);
// A dry cell under snow; top is the topmost snow cell of its column.
std::uint32_t snowColour(int x, int y, bool top);
// A dry cell whose dirt word has the dry flag: deposits and organic matter on the ground.
std::uint32_t dryDirtColour(std::uint32_t dirt);

// --- ice ---

// What the ice texture of a cell needs of its neighbours.
struct IceCell {
    int above = 0;       // ice cells directly above, at most 4
    bool top = false;    // row 0, or the cell above is open
    bool under = false;  // the cell below exists and is open
};
IceCell iceCellAt(const Map& map, int x, int y);

// Value noise at a world pixel: hashed lattice values every `period` pixels,
// interpolated bilinearly.
double valueNoise(int px, int py, int period);
// The ice pixel at world pixel (px, py); j is its row within the cell (0 or 1).
std::uint32_t icePixel(int px, int py, const IceCell& cell, int j);
// The four pixels of an ice cell: top-left, top-right, bottom-left, bottom-right.
void icePixels(const Map& map, int x, int y, std::uint32_t out[4]);

// icePixels for the renderer. What the ice texture takes from the position
// alone (noise, glints, veins, sparkles) never changes, so it is worked out
// once per block of 512 x 16 world pixels, when ice is first drawn there, and
// kept; a frame then only adds what the neighbouring cells change. Same
// results as icePixels.
//
// Several threads may shade at once (the renderer's bands): a block, once
// worked out, never changes, and the palette it refers to only grows, in place.
class IceShader {
public:
    IceShader();
    ~IceShader();
    IceShader(const IceShader&) = delete;
    IceShader& operator=(const IceShader&) = delete;

    // Lays the blocks out for a grid of cols x rows cells, dropping those of
    // another grid. Only while no other thread shades; shade and shadeRun do
    // it themselves for a map of another size.
    void prepare(int cols, int rows);
    void shade(const Map& map, int x, int y, std::uint32_t out[4]);
    // shade for the ice cells xa..xb of row y, written straight into the image:
    // their upper pixels from top, their lower ones from bottom, two per cell.
    void shadeRun(const Map& map, int y, int xa, int xb, std::uint32_t* top, std::uint32_t* bottom);
    // Blocks worked out so far.
    std::size_t blockCount() const;

private:
    struct Blocks;
    std::unique_ptr<Blocks> blocks;
    const std::uint16_t* block(int bx, int by);
    const std::uint16_t* buildBlock(int bx, int by);
};

}  // namespace render
