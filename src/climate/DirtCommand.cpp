// The console's `dirt`: the balance report, chunk statistics, a report on a
// rectangle of tiles, adding dirt to a tile, and removing all dirt.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WaterCA.h"
#include "climate/DirtChunk.h"
#include "climate/DirtLedgerOrder.h"
#include "kestle/Kestle.h"

namespace {

const char* const Usage =
    "dirt  |  dirt add <mud|organic|nutrient|algae> <tx> <ty> <amount>  |  dirt area <tx0> <ty0> <tx1> <ty1>  |  "
    "dirt clear";
const char* const AddUsage = "dirt add <mud|organic|nutrient|algae> <tx> <ty> <amount>  (amount > 0, tile inside the map)";

// Amounts past this would not fit the float planes.
constexpr double LargestAmount = 3.4e38;

// One reply line is formatted in a buffer of this size; what passes it is cut.
constexpr std::size_t LineBuffer = 512;

using kestle::formatted;

// Appends a line cut to what the buffer holds; a cut line keeps its line end.
void putLine(std::string& reply, const std::string& line) {
    // The line end is set aside before the cut, so only text is lost. Of 600 characters and a
    // newline, 510 characters and the newline stay, which is 511 in all; without a newline the
    // text itself may take 511.
    const bool ends = !line.empty() && line.back() == '\n';
    const std::size_t room = LineBuffer - 1 - (ends ? 1 : 0);
    const std::size_t text = line.size() - (ends ? 1 : 0);
    reply.append(line, 0, std::min(text, room));
    if (ends) reply += '\n';
}

// Decimal integers as strtol reads them, held to the 32 bits of a tile coordinate.
std::int32_t readInt(const std::string& word) {
    // A word that does not start with a number reads as 0, and strtol saturates on overflow, so a
    // huge coordinate ends at a limit of the range rather than wrapping to a small one.
    const long v = std::strtol(word.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX));
}

// Unreadable words give 0, and strtod also accepts "inf" and "nan", so the caller has to test the
// result before using it.
double readReal(const std::string& word) { return std::strtod(word.c_str(), nullptr); }

// The index doubles as the plane index into DirtChunk::kinds and the ledger arrays. An unknown
// word gives -1, which must be refused before anything is indexed with it.
int kindOf(const std::string& word) {
    for (int k = 0; k < DirtKinds; ++k)
        if (word == DirtKindWords[k]) return k;
    return -1;
}

// Matches the %ld in the format strings, since std::int64_t is not a long on every platform.
long asLong(std::int64_t v) { return static_cast<long>(v); }

std::string balanceReport(WaterCA& ca) {
    WaterStats s;
    ca.dirtTotals(s);
    std::string reply;
    for (int k = 0; k < DirtKinds; ++k) {
        std::string line = formatted("%-8s %.6f in cells, %.6f in the air, %.6f in hoses, %.6f in the earth; ",
                                     DirtKindWords[k], s.dirtInCells[k], s.dirtInAir[k], s.dirtInHoses[k],
                                     s.dirtInEarth[k]);
        // Each ledger entry is reached through a pointer to a WaterStats member, so the order
        // table alone decides the sequence. Rounding is printed with an exponent because amounts
        // that small would show as zero with six decimals.
        for (int i = 0; i < LedgerArrayCount; ++i) {
            const LedgerArray& a = LedgerArrays[LedgerConsoleOrder[i]];
            const char* separator = i == 0 ? "" : ", ";
            const double v = (s.*a.stats)[k];
            line += LedgerConsoleOrder[i] == LedgerRounding ? formatted("%s%s %.3e", separator, a.word, v)
                                                            : formatted("%s%s %.6f", separator, a.word, v);
        }
        putLine(reply, line + "\n");
    }
    std::string sources = "Sources:";
    for (int i = 0; i < DirtSources; ++i)
        sources += formatted(" %s %.6f%s", DirtSourceWords[i], ca.dirtSourceTotals[i], i + 1 < DirtSources ? "," : "\n");
    putLine(reply, sources);
    // This line carries no newline of its own; the oxygen line below begins with one instead, and
    // the whole reply ends without one.
    putLine(reply, formatted("%ld chunks with dirt, %ld deposits, sediment %.6f; unexplained mud %.3e, organic %.3e, "
                             "nutrient %.3e, algae %.3e",
                             asLong(s.dirtChunks), asLong(s.dirtDeposits), s.dirtReserved, s.unexplainedDirt(Mud),
                             s.unexplainedDirt(Organic), s.unexplainedDirt(Nutrient), s.unexplainedDirt(Algae)));
    // With no entries every chunk is at saturation, hence 1.0. Otherwise the search starts from
    // the first entry and not from 1.0, so that entries of 1.2 and 1.1 report 1.1.
    double lowest = 1.0;
    if (!ca.oxygenMap.empty()) {
        lowest = ca.oxygenMap.begin()->second;
        for (const auto& [chunk, o] : ca.oxygenMap) lowest = std::min(lowest, o);
    }
    putLine(reply, formatted("\nOxygen: %zu chunks off saturation, lowest %.3f", ca.oxygenMap.size(), lowest));
    return reply;
}

// Decade of a chunk's total: bin 0 above 1, bin b above 10^-b up to 10^(1-b), bin 12 up to 1e-11.
int decadeBin(double total) {
    // The limits fall, so the first one passed is the highest. A total of 0.05 fails 1 and 0.1 and
    // passes 0.01, which gives bin 2.
    static const double Decades[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11};
    for (int b = 0; b < 12; ++b)
        if (total > Decades[b]) return b;
    return 12;
}

std::string chunkStatistics(WaterCA& ca) {
    constexpr int Bins = 13;
    std::int64_t chunks = 0, simulated = 0, cells = 0, traces = 0;
    std::int64_t binChunks[Bins] = {}, binSimulated[Bins] = {};
    std::int64_t kindChunks[DirtKinds] = {}, kindSimulated[DirtKinds] = {};
    // Only chunks on the list are visited, and each must still own its dirt because the pointer is
    // used unchecked. Code that releases a chunk therefore has to take it off the list as well, as
    // the ecology step does.
    for (const std::int32_t c : ca.dirtChunkList) {
        const DirtChunk& d = *ca.chunkDirt[static_cast<std::size_t>(c)];
        const bool active = ca.chunkActive[static_cast<std::size_t>(c)] != 0;
        ++chunks;
        simulated += active ? 1 : 0;
        // Chunks are numbered row by row. With 10 chunk columns and 16 cells to a side, chunk 23
        // is column 3 of row 2 and starts at cell 48, 32.
        const int x0 = (c % ca.chunkCols) * water::ChunkSize, y0 = (c / ca.chunkCols) * water::ChunkSize;
        double sums[DirtKinds] = {};
        double deposits = 0.0;
        for (int s = 0; s < 256; ++s) {
            double cell = 0.0;
            for (int k = 0; k < DirtKinds; ++k) {
                sums[k] += static_cast<double>(d.kinds[k][s]);
                cell += static_cast<double>(d.kinds[k][s]);
            }
            deposits += static_cast<double>(d.deposit[s]);
            cell += static_cast<double>(d.deposit[s]);
            if (!(cell > 0.0)) continue;
            ++cells;
            const int x = x0 + s % 16, y = y0 + s / 16;
            // A chunk at the right or lower border can reach past the grid, where there is no
            // water to read; such slots count as dry.
            const double w = ca.insideGrid(x, y) ? static_cast<double>(ca.water[ca.cellIndex(x, y)]) : 0.0;
            // The limit grows with the water but never drops below that of one unit: 5 of water
            // gives 5e-6, while 0.2 gives 1e-6 as a dry cell does.
            if (cell < 1e-6 * std::max(w, 1.0)) ++traces;
        }
        double total = 0.0;
        // A chunk counts once under every kind it holds, so these counts can add up to more than
        // the number of chunks. Deposits enter only the total: a chunk with nothing but settled
        // mud appears in a decade but under no kind.
        for (int k = 0; k < DirtKinds; ++k) {
            total += sums[k];
            if (!(sums[k] > 0.0)) continue;
            ++kindChunks[k];
            kindSimulated[k] += active ? 1 : 0;
        }
        total += deposits;
        const int b = total > 0.0 ? decadeBin(total) : 12;
        ++binChunks[b];
        binSimulated[b] += active ? 1 : 0;
    }
    std::string reply;
    putLine(reply, formatted("Dirt chunks: %ld (simulated now %ld of them)\n", asLong(chunks), asLong(simulated)));
    for (int b = 0; b < Bins; ++b) {
        if (binChunks[b] == 0) continue;
        // Bin b is labelled with its lower limit, 10^-b. The last bin has none and is labelled
        // with its upper limit; it also takes listed chunks whose total is zero.
        putLine(reply, b < 12 ? formatted("  total >= 1e%d: %ld chunks, %ld simulated\n", -b, asLong(binChunks[b]),
                                          asLong(binSimulated[b]))
                              : formatted("  total below 1e%d: %ld chunks, %ld simulated\n", -11,
                                          asLong(binChunks[b]), asLong(binSimulated[b])));
    }
    for (int k = 0; k < DirtKinds; ++k)
        putLine(reply, formatted("  with %s: %ld chunks, %ld simulated\n", DirtKindWords[k], asLong(kindChunks[k]),
                                 asLong(kindSimulated[k])));
    putLine(reply, formatted("  cells with dirt %ld, of them traces (below 1e-6 per water) %ld", asLong(cells),
                             asLong(traces)));
    return reply;
}

// All refusals come before the first write, so a rejected command leaves cells and books as they
// were. The caller has checked that there are six words.
std::string addToTile(WaterCA& ca, const std::vector<std::string>& words) {
    const int kind = kindOf(words[2]);
    const std::int32_t tx = readInt(words[3]), ty = readInt(words[4]);
    const double amount = readReal(words[5]);
    // In 64 bits: a coordinate near the end of its range must not wrap into the map.
    const bool inside = tx >= 0 && ty >= 0 && 8 * static_cast<std::int64_t>(tx) + 8 <= ca.gridWidth &&
                        8 * static_cast<std::int64_t>(ty) + 8 <= ca.gridHeight;
    // Written as !(amount > 0.0) so that NaN is refused along with zero and negative amounts;
    // infinity needs its own test. The upper limit keeps the later conversion to float in range.
    if (kind < 0 || !(amount > 0.0) || !std::isfinite(amount) || amount > LargestAmount || !inside || !ca.mapSolid)
        return AddUsage;
    // The limit applies to the whole world, so every kind in every place counts towards it, not
    // just the kind being added.
    WaterStats present;
    ca.dirtTotals(present);
    double held = 0.0;
    for (int k = 0; k < DirtKinds; ++k)
        held += present.dirtInCells[k] + present.dirtInAir[k] + present.dirtInHoses[k] + present.dirtInEarth[k];
    if (held + amount > MaxDirtHeld / 10.0) return "dirt add: the world would hold more than 1e29 of dirt";

    struct Target {
        int x, y;
        double weight;
    };
    std::vector<Target> targets;
    double weights = 0.0;
    // The first pass takes wet cells weighted by their water, so each gains the same
    // concentration: 8 units over cells holding 3 and 1 of water become 6 and 2. The second pass
    // runs only if the first found nothing; four dry open cells would then get 2 each.
    for (const bool wetOnly : {true, false}) {
        for (int y = 8 * ty; y < 8 * ty + 8; ++y)
            for (int x = 8 * tx; x < 8 * tx + 8; ++x) {
                const std::size_t i = ca.cellIndex(x, y);
                if (ca.mapSolidAt(i) != Map::CellOpen) continue;
                const float w = ca.water[i];
                if (wetOnly && !(w >= water::WetLevel)) continue;
                targets.push_back({x, y, wetOnly ? static_cast<double>(w) : 1.0});
                weights += targets.back().weight;
            }
        if (!targets.empty()) break;  // without water, every open cell gets the same share
    }
    if (targets.empty()) return "dirt add: the tile has no open cell";

    // Books what the floats really took, not what was asked for. A cell at 16777216 given 1 stays
    // unchanged in float and adds nothing to the sum, so the ledger still agrees with the cells.
    double gained = 0.0;
    for (const Target& t : targets) {
        float& v = ca.dirtChunkAt(t.x, t.y).kinds[kind][DirtChunk::slot(t.x, t.y)];
        const float old = v;
        v = old + static_cast<float>(amount * t.weight / weights);
        gained += static_cast<double>(v) - static_cast<double>(old);
    }
    // Both books take the same sum, so the amount added and its source cannot drift apart.
    ca.dirtLedger.added[kind] += gained;
    ca.dirtSourceTotals[DirtFromConsole] += gained;
    // One call is enough: a tile is 8 cells wide and aligned to 8, so it lies entirely within one
    // chunk of 16. Tile column 3, for example, covers cells 24 to 31 of the chunk column from 16
    // to 31.
    ca.wakeChunkAt(8 * tx, 8 * ty);
    std::string reply;
    putLine(reply, formatted("Added %.6f %s to %d cells of tile %d:%d", gained, DirtKindWords[kind],
                             static_cast<int>(targets.size()), tx, ty));
    return reply;
}

std::string areaReport(WaterCA& ca, const std::vector<std::string>& words) {
    const std::int32_t tx0 = readInt(words[2]), ty0 = readInt(words[3]);
    const std::int32_t tx1 = readInt(words[4]), ty1 = readInt(words[5]);
    // Inclusive tile corners become half-open cell ranges clipped to the grid, in 64 bits so that
    // large coordinates do not overflow. Tiles 1 to 2 give cells 8 up to but not including 24.
    // Corners in reverse order give an empty range, and the sums stay zero.
    const std::int64_t xBegin = std::max<std::int64_t>(0, 8 * static_cast<std::int64_t>(tx0));
    const std::int64_t xEnd = std::min<std::int64_t>(ca.gridWidth, 8 * static_cast<std::int64_t>(tx1) + 8);
    const std::int64_t yBegin = std::max<std::int64_t>(0, 8 * static_cast<std::int64_t>(ty0));
    const std::int64_t yEnd = std::min<std::int64_t>(ca.gridHeight, 8 * static_cast<std::int64_t>(ty1) + 8);

    double kinds[DirtKinds] = {};
    double waterSum = 0.0, depositAmount = 0.0, sediment = 0.0;
    std::int64_t cells = 0, deposits = 0, frozen = 0;
    // Starts above saturation so that an entry between 1 and 2 is still reported as it is; without
    // any entry the value becomes 1.0 below.
    double oxygen = 2.0;
    bool oxygenFound = false;
    if (ca.mapSolid) {
        for (std::int64_t y = yBegin; y < yEnd; ++y)
            for (std::int64_t x = xBegin; x < xEnd; ++x) {
                const int cx = static_cast<int>(x), cy = static_cast<int>(y);
                const std::size_t i = ca.cellIndex(cx, cy);
                const float w = ca.water[i];
                // Added before the test for dirt, so the water figure covers the whole area and
                // not just the cells with dirt.
                waterSum += static_cast<double>(w);
                const DirtChunk* d = ca.chunkDirt[static_cast<std::size_t>(ca.chunkOf(cx, cy))];
                if (!d) continue;
                const int s = DirtChunk::slot(cx, cy);
                bool any = d->deposit[s] != 0.0f;
                for (int k = 0; k < DirtKinds; ++k) any = any || d->kinds[k][s] != 0.0f;
                if (!any) continue;
                double cell = 0.0;
                for (int k = 0; k < DirtKinds; ++k) {
                    kinds[k] += static_cast<double>(d->kinds[k][s]);
                    cell += static_cast<double>(d->kinds[k][s]);
                }
                const double deposit = d->deposit[s];
                // Settled mud counts as mud and again as sediment, so sediment is a part of the
                // mud figure and must not be added to it. It stays out of cell, which is why the
                // deposit amount adds it separately.
                kinds[Mud] += deposit;
                sediment += deposit;
                ++cells;
                const std::uint8_t layer = ca.mapSolidAt(i);
                // Dirt in an open cell below the wet level is a deposit with all its kinds, not
                // just settled mud. Dirt in a cell that is not open counts as frozen, and dirt in
                // open water only as a cell.
                if (layer == Map::CellOpen && w < water::WetLevel) {
                    ++deposits;
                    depositAmount += cell + deposit;
                } else if (layer != Map::CellOpen) {
                    ++frozen;
                }
            }
        // Both ranges start on a multiple of 8, so one cell per tile is enough to find its chunk.
        // Tiles sharing a chunk look up the same entry again, which does not alter a minimum.
        for (std::int64_t y = yBegin; y < yEnd; y += 8)
            for (std::int64_t x = xBegin; x < xEnd; x += 8) {
                const auto it = ca.oxygenMap.find(ca.chunkOf(static_cast<int>(x), static_cast<int>(y)));
                if (it == ca.oxygenMap.end()) continue;
                oxygen = std::min(oxygen, it->second);
                oxygenFound = true;
            }
    }
    if (!oxygenFound) oxygen = 1.0;

    double earth = 0.0;
    if (const Map* m = ca.attachedMap()) {
        const std::int64_t w = m->getWidth(), h = m->getHeight();
        // The earth is stored per tile, so this loop uses the inclusive tile corners directly. The
        // 64-bit counters can pass a corner at the top of the 32-bit range and so end the loop.
        for (std::int64_t ty = std::max<std::int32_t>(0, ty0); ty <= ty1 && ty < h; ++ty)
            for (std::int64_t tx = std::max<std::int32_t>(0, tx0); tx <= tx1 && tx < w; ++tx) {
                const std::size_t t = static_cast<std::size_t>(ty * w + tx);
                // The size test covers a nutrient array shorter than the map, for instance an
                // empty one; tiles beyond it add nothing.
                if (t < ca.earthNutrient.size()) earth += ca.earthNutrient[t];
            }
    }
    std::string reply;
    putLine(reply, formatted("Area %d:%d-%d:%d: mud %.6f, organic %.6f, nutrient %.6f, algae %.6f in %ld cells, "
                             "water %.3f, deposits %ld (%.6f), frozen %ld, sediment %.6f, nutrient in the earth %.6f, "
                             "oxygen %.3f",
                             tx0, ty0, tx1, ty1, kinds[Mud], kinds[Organic], kinds[Nutrient], kinds[Algae],
                             asLong(cells), waterSum, asLong(deposits), depositAmount, asLong(frozen), sediment, earth,
                             oxygen));
    return reply;
}

}  // namespace

std::string WaterCA::dirtCommand(const std::vector<std::string>& words) {
    // Held until the reply is complete, so the figures of a report belong to one state of the
    // world and the limit checked by an addition still holds when the cells are written.
    Lock lock(*this);
    if (words.size() == 1) return balanceReport(*this);
    if (words.size() == 2 && words[1] == "chunks") return chunkStatistics(*this);
    if (words.size() == 2 && words[1] == "clear") {
        removeAllDirt();
        return "All dirt removed";
    }
    // The exact word count is what lets the helpers read words[2] to words[5] without checking; a
    // missing or extra word ends at the usage text.
    if (words.size() == 6 && words[1] == "add") return addToTile(*this, words);
    if (words.size() == 6 && words[1] == "area") return areaReport(*this, words);
    return Usage;
}
