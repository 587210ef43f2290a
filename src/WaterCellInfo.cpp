// The cell information: everything the simulation knows about one cell, one
// fact per line, in the order the info panel and the console show it.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "LineWriter.h"
#include "WaterCA.h"
#include "climate/DayCycle.h"

namespace {

// Compared exactly with what cellTemperature returns; a match drops the temperature line.
constexpr float NoTemperature = -1000.0f;
constexpr double SoilHolds = 2.5;       // what the earth keeps before it drains
constexpr double SoilFull = 4.0;
// Sits 0.01 above SoilHolds, so earth filled just to its limit is not reported as draining; the
// test is strict, and 2.51 itself still counts as held.
constexpr double SoilOverflow = 2.51;   // above this the earth drains

// The leaf curve of the fractional year f.
double leafCurve(double f) {
    if (f < 0.03) return 0.0;
    // A first rise from 0 to 0.3; f = 0.045 gives 0.15.
    if (f < 0.06) return std::fmin(0.3, (f - 0.03) * 0.3 / 0.03);
    // The ramp restarts from 0 here, so fmax holds 0.3 until the ramp passes it at f = 0.078; f =
    // 0.09 gives 0.5.
    if (f < 0.12) return std::fmax(0.3, (f - 0.06) / 0.06);
    if (f < 0.6) return 1.0;
    if (f < 0.68) return 1.0 - (f - 0.6) / 0.08;
    return 0.0;
}

// floor rather than truncation, so years before zero wrap forward too: -0.25 gives 0.75.
double fractionalPart(double f) { return f - std::floor(f); }

// The lines of one cell; the grids are attached and (x, y) lies inside them.
class CellText {
public:
    CellText(const WaterCA& ca, int x, int y, CellInfoWriter& out)
        : ca(ca), out(out), x(x), y(y), tx(x / 8), ty(y / 8), cell(ca.cellIndex(x, y)),
          chunk(ca.chunkOf(x, y)), solidity(ca.mapSolidAt(cell)), w(ca.water[cell]) {}

    // A return inside one part ends only that part: a solid cell still gets its dirt, soil and
    // weather lines.
    void write() {
        cellLines();
        dirtLines();
        snowLine();
        soilLine();
        plantLines();
        fungusLines();
        animalLines();
        pumpLines();
        weatherLine();
    }

private:
    bool open() const { return solidity == 0; }
    // Looks at the water alone; callers rule out solid cells with open() first.
    bool wetCell() const { return w >= water::WetLevel; }

    void cellLines() {
        // An ice cell's water comes from iceMap, not from w. Without an entry there, the cell
        // falls through and is reported as solid.
        if (solidity == 2) {
            const auto ice = ca.iceMap.find(ca.cellKey(x, y));
            if (ice != ca.iceMap.end()) {
                out.appendf("Zelle: Eis (%.3f Wasser)", ice->second);
                return;
            }
        }
        if (!open()) {
            out.appendf("Zelle: fest (Tile)");
            return;
        }
        // The numbers are Dry 0, Awake 1 and Asleep 2 of water::chunk.
        const std::uint8_t state = ca.chunkState[static_cast<std::size_t>(chunk)];
        const char* stateName = state == 0 ? "trocken" : state == 1 ? "aktiv" : "schläft";
        out.appendf("Zelle: Wasser %.4f, Chunk %s", static_cast<double>(w), stateName);
        if (wetCell()) {
            const double oxygen = ca.oxygenAt(x, y);
            // The remark tests the unrounded fraction: 0.396 prints as 40 % and still carries it.
            out.appendf("Sauerstoff: %.0f %% der Sättigung%s", 100.0 * oxygen,
                        oxygen < 0.4 ? " (zu wenig für Fische)" : "");
        }
        const float t = ca.cellTemperature(x, y);
        if (t != NoTemperature) out.appendf("Wassertemperatur: %.1f °C", static_cast<double>(t));
    }

    void dirtLines() {
        const DirtChunk* dirt = ca.chunkDirt[static_cast<std::size_t>(chunk)];
        if (!dirt) return;
        const int s = DirtChunk::slot(x, y);
        const double mud = dirt->kinds[0][s], organic = dirt->kinds[1][s];
        const double nutrient = dirt->kinds[2][s], algae = dirt->kinds[3][s];
        const double deposit = dirt->deposit[s];
        // One amount above zero is enough to go on, so a cell holding only algae still gets the
        // "Schmutz" line, with two zeros.
        if (mud == 0.0 && organic == 0.0 && nutrient == 0.0 && algae == 0.0 && deposit == 0.0) return;
        const double ww = w;
        // The order of the branches matters: shares are divided by the water only in the last one,
        // where it is at least WetLevel. Mud 0.02 in water 0.8 reads 2.5 %.
        if (!open())
            out.appendf("Schmutz: Schlamm %.4f, organisch %.4f (eingefroren)", mud, organic);
        else if (!wetCell())
            out.appendf("Schmutz: Ablagerung, Schlamm %.4f, organisch %.4f", mud, organic);
        else
            out.appendf("Schmutz: Schlamm %.4f, organisch %.4f (%.1f %% / %.1f %% des Wassers)", mud, organic,
                        100.0 * mud / ww, 100.0 * organic / ww);
        if (deposit > 0.0) out.appendf("Sediment: %.4f Schlamm am Grund", deposit);
        if (nutrient > 0.0) {
            if (!open())
                out.appendf("Nährstoff: %.4f%s", nutrient, " (eingefroren)");
            else if (!wetCell())
                out.appendf("Nährstoff: %.4f%s", nutrient, " (Ablagerung)");
            else
                out.appendf("Nährstoff: %.4f (%.2f %% des Wassers)", nutrient, 100.0 * nutrient / ww);
        }
        if (algae > 0.0) {
            if (!open())
                out.appendf("Algen: %.4f%s", algae, " (eingefroren)");
            else if (!wetCell())
                out.appendf("Algen: %.4f%s", algae, "");
            else
                out.appendf("Algen: %.4f (%.2f %% des Wassers)", algae, 100.0 * algae / ww);
        }
    }

    // The first entry of the column whose snow reaches this row or lies just below it.
    void snowLine() {
        const std::int64_t width = ca.gridWidth;
        for (const auto& [key, s] : ca.snowCover) {
            // A key is row * width + column: at width 100, key 4207 is row 42, column 7. Negative
            // keys name no cell and are skipped.
            if (key < 0 || key % width != x) continue;
            const double r = static_cast<double>(key / width);
            // One unit of water stands four cells high, with one row of slack at either end. For r
            // = 42 and s = 1.5, rows 36 to 43 match.
            if (y <= r + 1.0 && y > r - 4.0 * s - 1.0) {
                out.appendf("Schnee: %.3f Wasser, %.1f Zellen hoch", s, 4.0 * s);
                return;
            }
        }
    }

    void soilLine() {
        const Map* map = ca.attachedMap();
        const std::size_t t = static_cast<std::size_t>(ty) * static_cast<std::size_t>(map->getWidth()) + tx;
        // The test of tx is needed beside the size test: at map width 100, tile (100, 0) would
        // give t = 100, which is tile (0, 1). A negative soilIndex means no soil line; the amounts
        // themselves are indexed by t, not by that entry.
        if (tx >= map->getWidth() || t >= ca.soilIndex.size() || ca.soilIndex[t] < 0) return;
        const double soil = ca.soilWater[t];
        out.appendf("Erde: Feuchte %.2f (hält bis %.1f, voll %.0f)%s, Nährstoff %.4f", soil, SoilHolds, SoilFull,
                    soil > SoilOverflow ? ", läuft über" : "", ca.earthNutrient[t]);
    }

    // Filled by the living world: the plants whose root or crown covers the tile.
    void plantLines() {}
    // Filled by the living world: the fungi of the tile.
    void fungusLines() {}
    // Filled by the living world: the animals near the cell.
    void animalLines() {}

    void pumpLines() {
        for (const PumpSite& site : ca.pumpList) {
            if (site.x != tx || site.y != ty) continue;
            // Stays 0 when pumpMap has no queue for the site.
            double inHose = 0.0;
            const auto queue = ca.pumpMap.find({site.x, site.y});
            if (queue != ca.pumpMap.end())
                for (const HoseSegment& segment : queue->second) inHose += segment.water;
            out.appendf("Pumpe: %s, %zu offene Enden, %.2f im Schlauch",
                        site.hasOpenEnd ? "angeschlossen" : "ohne offenes Ende", site.ends.size(), inHose);
        }
    }

    void weatherLine() { out.appendf("Wetter: %.1f °C Lufttemperatur", ca.airTemperature()); }

    const WaterCA& ca;
    CellInfoWriter& out;
    const int x, y, tx, ty;
    // Members initialise in the order declared here, so cell must stay ahead of solidity and w,
    // which are read through it.
    const std::size_t cell;
    const int chunk;
    const std::uint8_t solidity;
    const float w;
};

}  // namespace

double WaterCA::seasonCurve(int kind, double yearFraction) {
    const double f = fractionalPart(yearFraction);
    // Peaks at f = 0.375, where 1.25 is cut to 1, and bottoms out at f = 0.875, where -0.55 is
    // raised to 0.15.
    if (kind == 1) return std::fmin(1.0, std::fmax(0.15, 0.35 + 0.9 * std::cos(climate::TwoPi * (f - 0.375))));
    return leafCurve(f);
}

double WaterCA::leafOnly(double yearFraction) {
    const double f = fractionalPart(yearFraction);
    if (f < 0.06) return 0.0;
    if (f < 0.12) return (f - 0.06) / 0.06;
    if (f < 0.6) return 1.0;
    if (f < 0.68) return 1.0 - (f - 0.6) / 0.08;
    return 0.0;
}

bool WaterCA::cellInfo(int x, int y, std::string& out) {
    // Taken before the checks and held until the text is complete, so all lines describe the same
    // state.
    Lock lock(*this);
    // CellText indexes the grids in its constructor, so these checks must come first. On false,
    // out keeps its old text.
    if (!map || water.empty() || !insideGrid(x, y)) return false;
    out.clear();
    CellInfoWriter writer(out);
    CellText(*this, x, y, writer).write();
    return true;
}
