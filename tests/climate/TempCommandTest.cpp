/*
 * Checks the text command "temp" by comparing its whole replies and the temperatures it stores. A
 * line is split into words and passed to tempCommand(), which reports on the map or an area, sets
 * an area, probes a column or switches the view. The shared Pool world has few enough wet cells
 * that counts and means can be worked out by hand. Temperatures are written through cellTemp() and
 * read back through storedTemp(), which does not create a store.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "WaterTestWorld.h"
#include "climate/TempChunk.h"

namespace {

// Stands for no value in two cases: storedTemp() returns it where a chunk has no store, and a cell
// in an existing store holds it until it is given a temperature.
constexpr float Unset = -1000.0f;

const char* const Usage =
    "temp [area <tx0> <ty0> <tx1> <ty1> | set <tx0> <ty0> <tx1> <ty1> <degrees> | probe <x> <y0> <y1> | view [on|off]]";
const char* const ViewOn = "Water temperature view on (blue 0, turquoise 4, green 10, yellow 16, orange 22, red 28 degrees)";
const char* const ViewOff = "Water temperature view off";

// The command name stays in the list as the first word, so the word counts that decide between the
// forms include "temp" itself.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string run(WaterCA& ca, const std::string& line) { return ca.tempCommand(words(line)); }

float& cellTemp(WaterCA& ca, int x, int y) { return ca.tempChunkAt(x, y).temperature[TempChunk::slot(x, y)]; }

float storedTemp(const WaterCA& ca, int x, int y) {
    // Reads the store pointer directly and accepts null, so that looking at a cell does not change
    // what the test is checking.
    const auto& store = ca.chunkTemp[static_cast<std::size_t>(ca.chunkOf(x, y))];
    return store ? store->temperature[TempChunk::slot(x, y)] : Unset;
}

std::string airText(WaterCA& ca) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ca.airTemperature());
    return text;
}

TEST(TempCommand, EmptyReport) {
    TestWorld w;
    EXPECT_EQ(run(*w.ca, "temp"), "Water temperature: 0 cells in 0 chunks, mean 0.00 C (0.00 to 0.00), surface 0.00, "
                                  "bottom 0.00; air " + airText(*w.ca) + " C; 0.000 ms per tick");
    EXPECT_EQ(run(*w.ca, "temp area 0 0 7 7"), "Temp area 0:0-7:7: 0 cells, mean 0.000, min 0.000, max 0.000, surface "
                                               "0.000 (0), bottom 0.000 (0), air " + airText(*w.ca));

    WaterCA unattached;  // no grid: the same empty answers, nothing read
    EXPECT_EQ(run(unattached, "temp probe 1 2 3"), "");
    EXPECT_EQ(run(unattached, "temp set 0 0 3 3 20"), "Set 0 cells to 20.00 C");
    EXPECT_NE(run(unattached, "temp").find("0 cells in 0 chunks"), std::string::npos);
}

// A pool in the top-left tile: column 2 rows 4..7 wet under a dry cell, one
// covered cell, one damp cell; a thin cell in row 0 of column 5.
struct Pool {
    // Tile (0, 0) has six wet open cells: four in column 2, then (3, 7) and (5, 0). With (9, 7) in
    // the next tile the map has seven, the counts that the tests below expect.
    TestWorld w;
    Pool() {
        for (int y = 4; y < 8; ++y) w.put(2, y, 1.0f);
        w.put(3, 7, 0.5f);
        w.put(4, 7, 0.00005f);  // not wet
        w.put(5, 0, 0.25f);
        w.solidCell(6, 7);
        w.put(9, 7, 1.0f);  // the next tile
    }
};

TEST(TempCommand, SetGivesTheWetOpenCellsOfTheArea) {
    Pool pool;
    WaterCA& ca = *pool.w.ca;
    EXPECT_EQ(run(ca, "temp set 0 0 0 0 25"), "Set 6 cells to 25.00 C");
    // The loop goes past the tile's 8 x 8 cells, so it also shows that the wet cell (9, 7) next
    // door stays untouched.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool wet = (x == 2 && y >= 4 && y < 8) || (x == 3 && y == 7) || (x == 5 && y == 0);
            EXPECT_EQ(storedTemp(ca, x, y), wet ? 25.0f : Unset) << x << "," << y;
        }

    // Text that is no number and NaN give 0, other values are held between 0 and 40, and a number
    // with letters after it counts up to the first letter. A stored NaN would spread into the
    // means.
    const struct {
        const char* degrees;
        const char* reply;
        float stored;
    } cases[] = {
        {"nan", "Set 6 cells to 0.00 C", 0.0f},   {"-nan", "Set 6 cells to 0.00 C", 0.0f},
        {"NaN(1)", "Set 6 cells to 0.00 C", 0.0f}, {"abc", "Set 6 cells to 0.00 C", 0.0f},
        {"-5", "Set 6 cells to 0.00 C", 0.0f},     {"inf", "Set 6 cells to 40.00 C", 40.0f},
        {"1e300", "Set 6 cells to 40.00 C", 40.0f}, {"12.5x", "Set 6 cells to 12.50 C", 12.5f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(ca, std::string("temp set 0 0 0 0 ") + c.degrees), c.reply) << c.degrees;
        EXPECT_EQ(storedTemp(ca, 2, 5), c.stored) << c.degrees;
    }
}

TEST(TempCommand, TileNumbersAreClampedToTheMap) {
    Pool pool;
    WaterCA& ca = *pool.w.ca;
    // The first number does not fit 64 bits and is clamped to 0, and "x" reads as 0, so the area
    // is the single tile (0, 0).
    EXPECT_EQ(run(ca, "temp set -99999999999999999999 -3 0 x 7"), "Set 6 cells to 7.00 C");
    EXPECT_EQ(run(ca, "temp set 0 0 99999999999999999999 99999999999999999999 7"), "Set 7 cells to 7.00 C");
    EXPECT_EQ(run(ca, "temp set 3 0 1 7 7"), "Set 0 cells to 7.00 C");  // reversed: empty
    // rfind with position 0 tests whether the reply starts with this text; the reply shows the
    // clamped tile numbers, not the typed ones.
    EXPECT_EQ(run(ca, "temp area -5 -5 100 100").rfind("Temp area 0:0-7:7: 7 cells", 0), 0u);
}

TEST(TempCommand, Reports) {
    Pool pool;
    WaterCA& ca = *pool.w.ca;
    cellTemp(ca, 2, 4) = 10.0f;  // surface (a dry cell above)
    cellTemp(ca, 2, 5) = 12.0f;
    cellTemp(ca, 2, 7) = 20.0f;  // bottom once row 8 is covered
    cellTemp(ca, 3, 7) = 30.0f;  // half a cell; surface and bottom
    cellTemp(ca, 5, 0) = 2.0f;   // row 0: surface
    cellTemp(ca, 4, 7) = 35.0f;  // not wet: not counted
    pool.w.solidCell(2, 8);
    pool.w.solidCell(3, 8);
    cellTemp(ca, 9, 7) = 8.0f;   // the next tile; surface
    // (2, 6) holds water without a value.

    // cells: (2,4) (2,5) (2,7) (3,7) (5,0) (9,7); water 1, 1, 1, 0.5, 0.25, 1.
    const double mean = (10 + 12 + 20 + 15 + 0.5 + 8) / 4.75;
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "Water temperature: 6 cells in 1 chunks, mean %.2f C (2.00 to 30.00), surface 12.50, bottom 25.00; air "
                  "%.2f C; 0.000 ms per tick",
                  mean, ca.airTemperature());
    EXPECT_EQ(run(ca, "temp"), expected);

    // Without the cell in the next tile the sums are 57.5 / 3.75, about 15.333, and the surface is
    // (10 + 30 + 2) / 3 = 14.
    const double tileMean = (10 + 12 + 20 + 15 + 0.5) / 3.75;
    std::snprintf(expected, sizeof expected,
                  "Temp area 0:0-0:0: 5 cells, mean %.3f, min 2.000, max 30.000, surface 14.000 (3), bottom 25.000 (2), "
                  "air %.2f",
                  tileMean, ca.airTemperature());
    EXPECT_EQ(run(ca, "temp area 0 0 0 0"), expected);
}

TEST(TempCommand, ProbeWalksOneColumn) {
    Pool pool;
    WaterCA& ca = *pool.w.ca;
    cellTemp(ca, 2, 5) = 12.25f;
    // Both ends of the range are included. g tells whether the cell is covered, m is its water,
    // and t shows "-" for a cell without a value.
    EXPECT_EQ(run(ca, "temp probe 2 3 6"),
              "y=3 g=0 m=0.0000 t=-\ny=4 g=0 m=1.0000 t=-\ny=5 g=0 m=1.0000 t=12.250\ny=6 g=0 m=1.0000 t=-\n");
    EXPECT_EQ(run(ca, "temp probe 6 7 7"), "y=7 g=1 m=0.0000 t=-\n");
    // A reversed range is a valid form with no rows, so the reply is empty and not the usage text.
    EXPECT_EQ(run(ca, "temp probe 5 10 3"), "");
    EXPECT_EQ(run(ca, "temp probe -4 -9 0"), "y=0 g=0 m=0.0000 t=-\n");  // clamped to the map
    EXPECT_EQ(run(ca, "temp probe 2 63 99999999999999999999"), "y=63 g=0 m=0.0000 t=-\n");
}

TEST(TempCommand, WrongFormsGiveTheUsage) {
    TestWorld w;
    // Each form needs its exact number of words: five for probe, six for area and seven for set,
    // with "temp" included.
    for (const char* line : {"temp probe 5 10", "temp area 1 2 3", "temp probe 1 2 3 4", "temp area 1 2 3 4 5",
                             "temp set 0 0 0 0", "temp set 0 0 0 0 1 2", "temp bogus", "temp area"})
        EXPECT_EQ(run(*w.ca, line), Usage) << line;
}

TEST(TempCommand, ViewSwitch) {
    TestWorld w;
    WaterCA& ca = *w.ca;
    // The steps build on each other, since the view keeps its state. With exactly three words,
    // "on" in small letters switches it on and anything else switches it off; with another number
    // of words the view toggles.
    const struct {
        const char* line;
        const char* reply;
        bool on;
    } steps[] = {
        {"temp view on", ViewOn, true},    {"temp view on", ViewOn, true},       {"temp view yes", ViewOff, false},
        {"temp view", ViewOn, true},       {"temp view off", ViewOff, false},    {"temp view", ViewOn, true},
        {"temp view on x", ViewOff, false},  // four words toggle
        {"temp view ON", ViewOff, false},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(run(ca, s.line), s.reply) << s.line;
        EXPECT_EQ(ca.temperatureView(), s.on) << s.line;
    }
}

}  // namespace
