#include "view/CellColours.h"

#include <algorithm>
#include <cmath>

#include "FennrowEngine.h"
#include "Map.h"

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

int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

double latticeValue(int ix, int iy) { return (positionMix(ix, iy) & 0xFFFFu) / 65535.0; }

double bilinear(double topLeft, double topRight, double bottomLeft, double bottomRight, double fx, double fy) {
    const double top = topLeft * (1.0 - fx) + topRight * fx;
    const double bottom = bottomLeft * (1.0 - fx) + bottomRight * fx;
    return top * (1.0 - fy) + bottom * fy;
}

constexpr int IcePeriod = 6;
constexpr int VeinPeriod = 9;
constexpr int VeinOffset = 1000;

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
    if (cell.top) {
        if (j == 0) {
            r = 238;
            g = 246;
            b = 252;
            a = 248;
        } else {
            r += 22;
            g += 14;
            b += 6;
        }
    }
    if (cell.under && j == 1) {
        r -= 34;
        g -= 22;
        b -= 8;
    }
    return rgba(static_cast<std::uint32_t>(clampByte(r)), static_cast<std::uint32_t>(clampByte(g)),
                static_cast<std::uint32_t>(clampByte(b)), static_cast<std::uint32_t>(a));
}

}  // namespace

std::uint32_t temperatureTint(std::uint32_t colour, std::uint8_t temperature) {
    double c[3] = {static_cast<double>(colour >> 24), static_cast<double>((colour >> 16) & 0xFFu),
                   static_cast<double>((colour >> 8) & 0xFFu)};
    blendTemperature(c, temperature);
    return word(c, colour & 0xFFu);
}

std::uint32_t wetCellColour(float water, std::uint32_t dirt, std::uint8_t temperature) {
    const std::uint32_t base = depthColour(water, 2.0f);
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

IceCell iceCellAt(const Map& map, int x, int y) {
    IceCell cell;
    for (int k = 1; k <= 4 && y - k >= 0; ++k) {
        if (map.solidCellAt(x, y - k) != Map::CellIce) break;
        ++cell.above;
    }
    cell.top = y == 0 || map.solidCellAt(x, y - 1) == Map::CellOpen;
    cell.under = y + 1 < map.getCellHeight() && map.solidCellAt(x, y + 1) == Map::CellOpen;
    return cell;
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

double IceShader::noise(Lattice& lattice, int px, int py, int period) {
    const int ix = floorDiv(px, period);
    const int iy = floorDiv(py, period);
    if (iy != lattice.iy) {
        lattice.iy = iy;
        lattice.ix = INT_MIN;
    }
    if (ix != lattice.ix) {
        if (lattice.ix != INT_MIN && ix == lattice.ix + 1) {
            lattice.topLeft = lattice.topRight;
            lattice.bottomLeft = lattice.bottomRight;
        } else {
            lattice.topLeft = latticeValue(ix, iy);
            lattice.bottomLeft = latticeValue(ix, iy + 1);
        }
        lattice.topRight = latticeValue(ix + 1, iy);
        lattice.bottomRight = latticeValue(ix + 1, iy + 1);
        lattice.ix = ix;
    }
    const double fx = static_cast<double>(px - ix * period) / period;
    const double fy = static_cast<double>(py - iy * period) / period;
    return bilinear(lattice.topLeft, lattice.topRight, lattice.bottomLeft, lattice.bottomRight, fx, fy);
}

std::uint32_t IceShader::pixel(int px, int py, const IceCell& cell, int j) {
    const int row = j & 1;
    const double v = noise(lattices[0][row], px, py, IcePeriod);
    const double w = noise(lattices[1][row], px + VeinOffset, py, VeinPeriod);
    return iceWord(v, w, px, py, cell, j);
}

void IceShader::shade(const Map& map, int x, int y, std::uint32_t out[4]) {
    const IceCell cell = iceCellAt(map, x, y);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) out[2 * j + i] = pixel(2 * x + i, 2 * y + j, cell, j);
}

}  // namespace render
