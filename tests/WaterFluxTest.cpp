/*
 * Checks how water moves between cells, from single formulas up to whole passes. downwardMove()
 * plans the fall of each cell, edgeFlux() proposes a sideways flow from heads, depths and the last
 * flux, and limitFlux() cuts it to what the giving cell can spare. The flow pass joins these and
 * writes sideways moves to newWater, while planned falls wait in downFlow for applyFlux(). The
 * block forms must agree with the one-cell forms bit for bit. Further tests cover chunk borders,
 * the rounding books and the tunables read from the environment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "WaterTestWorld.h"
#include "WaterTunables.h"
#include "kestle/LaneTargets.h"

namespace {

// Copies the bits instead of comparing values, because == treats 0.0 and -0.0 as equal and a NaN
// as unequal to itself.
std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// An active world with helpers to set single cells of the grids.
struct FlowWorld : TestWorld {
    FlowWorld() { activateAll(); }
    std::size_t idx(int x, int y) const { return ca->cellIndex(x, y); }
    float& fluxAt(int x, int y) { return ca->flux[idx(x, y)]; }
    float& downAt(int x, int y) { return ca->downFlow[idx(x, y)]; }
    float drift(int x, int y, int side) const {
        return ca->chunkDrift[static_cast<std::size_t>(ca->chunkOf(x, y)) * 4 + side];
    }
    float chunkFlowAt(int x, int y) const { return ca->chunkFlow[static_cast<std::size_t>(ca->chunkOf(x, y))]; }
    // The passes work on runs built from the flags, so changing a flag has no effect on them until
    // the runs are rebuilt. The whole chunk holding the cell is switched, not the cell alone.
    void setActive(int x, int y, bool on) {
        ca->chunkActive[static_cast<std::size_t>(ca->chunkOf(x, y))] = on ? 1 : 0;
        ca->buildActiveRuns();
    }
    // Heads come first because the flow pass reads them. Afterwards newWater holds the sideways
    // moves, but water is unchanged until commit(), and planned falls are not yet carried out.
    void pass() {
        ca->computeHead();
        ca->flowPass();
    }
};

// The values are the positions of the sides within a chunk's four chunkDrift entries, so their
// order must match that layout.
enum Side { Top = 0, Bottom = 1, Left = 2, Right = 3 };

TEST(WaterFluxDownward, PlansTheSettlingOfEachCell) {
    // The damped amounts are 0.75 of the gap to the balance. For 1.0 over 1.0 the lower cell
    // should hold (1 + 2 x 0.02) / 1.02 = 1.0196, so 0.0196 x 0.75 = 0.0147 falls. For 3.0 over 0
    // it is (3 + 0.02) / 2 = 1.51, times 0.75 = 1.1325, unless the cap is lower. A confined pair
    // with 1.9 in total uses the even split as well: 0.96 - 0.9 = 0.06, damped to 0.045.
    const struct {
        const char* name;
        float a, b;
        bool solidHere, solidBelow, confined, edge, belowActive;
        float cap, move;
    } cases[] = {
        {"small cell over an empty one goes whole", 0.3f, 0.0f, false, false, false, false, true, 1.0f, 0.3f},
        {"full over full, damped", 1.0f, 1.0f, false, false, false, false, true, 1.0f, 0.0147059f},
        {"deep pair splits evenly, damped", 3.0f, 0.0f, false, false, false, false, true, 4.0f, 1.1325f},
        {"the move cap holds", 3.0f, 0.0f, false, false, false, false, true, 1.0f, 1.0f},
        {"resting pair stays", 1.0f, 1.02f, false, false, false, false, true, 1.0f, 0.0f},
        {"a trace does not fall", 0.00005f, 0.0f, false, false, false, false, true, 1.0f, 0.0f},
        {"solid below", 0.3f, 0.0f, false, true, false, false, true, 1.0f, 0.0f},
        {"solid cell", 0.3f, 0.0f, true, false, false, false, true, 1.0f, 0.0f},
        {"edge row over an inactive chunk", 0.3f, 0.0f, false, false, false, true, false, 1.0f, 0.0f},
        {"edge row over an active chunk", 0.3f, 0.0f, false, false, false, true, true, 1.0f, 0.3f},
        {"open pair under the compression rule", 1.0f, 0.9f, false, false, false, false, true, 1.0f, 0.0882353f},
        {"confined pair splits evenly", 1.0f, 0.9f, false, false, true, false, true, 1.0f, 0.045f},
        {"confined over a dry cell falls like any", 1.0f, 0.0f, false, false, true, false, true, 1.0f, 0.75f},
        {"confined over an inactive chunk", 1.0f, 0.9f, false, false, true, true, false, 1.0f, 0.0f},
    };
    for (const auto& c : cases) {
        FlowWorld w;
        const int x = 20, y = 31;  // row 31 is the last row of chunk row 1
        w.put(x, y, c.a);
        w.put(x, y + 1, c.b);
        if (c.solidHere) w.solidCell(x, y);
        if (c.solidBelow) w.solidCell(x, y + 1);
        // Set by hand, because no head pass runs here that would work it out from the
        // surroundings.
        w.ca->confined[w.idx(x, y)] = c.confined ? 1 : 0;
        // Row 32 opens the next chunk row, so this switches the chunk below and leaves the cell's
        // own chunk active.
        w.setActive(x, y + 1, c.belowActive);
        w.ca->moveCap = c.cap;
        EXPECT_NEAR(w.ca->downwardMove(x, y, c.edge), c.move, 1e-6) << c.name;
    }
}

TEST(WaterFluxDownward, LastRowOfTheMapPlansNothing) {
    FlowWorld w;
    const int y = w.ca->gridHeight - 1;
    for (int x = 0; x < w.ca->gridWidth; ++x) w.put(x, y, 0.5f);
    std::vector<float>& down = w.ca->downFlow;
    // The value 9 marks cells the kernel did not write. The last row has nothing beneath it, yet
    // its entries must become 0 instead of keeping old plans.
    std::fill(down.begin(), down.end(), 9.0f);
    w.ca->flowRow(y, 0, w.ca->gridWidth, &down[w.idx(0, y)]);
    for (int x = 0; x < w.ca->gridWidth; ++x) ASSERT_EQ(w.downAt(x, y), 0.0f) << x;
}

// Edge (20, 21) of row 20 with the given cells, heads, conductances and last fluxes.
TEST(WaterFluxEdge, HeadDepthMomentumAndViscosity) {
    // The second case keeps 0.1 x 0.99 = 0.099 of the last flux and loses 0.1 x (2 x 0.1 - 0 - 0)
    // = 0.02 to viscosity, which leaves 0.079. With equal neighbours that loss is 0. A head
    // difference counts only beyond 0.0001: 0.0003 leaves 0.0002, times conductance 0.1 gives
    // 0.00002. In the last case the dry cell's 5.0 and 0.01 are ignored, and the depth difference
    // adds its own 0.2 share.
    const struct {
        const char* name;
        float di, dj, hi, hj, ci, cj;
        float left, last, right;  // last fluxes of edges 19, 20, 21
        float flux;
    } cases[] = {
        {"full beside empty", 1.0f, 0.0f, 0, 0, 0.2f, 0.2f, 0, 0, 0, 0.2f},
        {"momentum less viscosity", 0.5f, 0.5f, 0, 0, 0.2f, 0.2f, 0, 0.1f, 0, 0.079f},
        {"neighbours flowing alike keep the momentum", 0.5f, 0.5f, 0, 0, 0.2f, 0.2f, 0.1f, 0.1f, 0.1f, 0.099f},
        {"dead band swallows 0.00005", 0.5f, 0.5f, 0.00005f, 0, 0.2f, 0.2f, 0, 0, 0, 0.0f},
        {"0.0003 drives 0.0002 g", 0.5f, 0.5f, 0.0003f, 0, 0.1f, 0.1f, 0, 0, 0, 0.00002f},
        {"and backwards", 0.5f, 0.5f, 0, 0.0003f, 0.1f, 0.1f, 0, 0, 0, -0.00002f},
        {"the smaller conductance", 0.5f, 0.5f, 1.0f, 0, 0.05f, 0.2f, 0, 0, 0, 0.049995f},
        {"a dry cell's head and conductance do not count", 0.5f, 0.00005f, 1.0f, 5.0f, 0.05f, 0.01f, 0, 0, 0,
         0.049995f + 0.2f * (0.5f - 0.00005f)},
    };
    for (const auto& c : cases) {
        FlowWorld w;
        const int y = 20;
        w.put(20, y, c.di);
        w.put(21, y, c.dj);
        // headRow and condRow are indexed by column alone and hold one row at a time, so
        // edgeFlux() is right only while they describe the row it is asked about.
        w.ca->headRow[20] = c.hi;
        w.ca->headRow[21] = c.hj;
        w.ca->condRow[20] = c.ci;
        w.ca->condRow[21] = c.cj;
        w.fluxAt(19, y) = c.left;
        w.fluxAt(20, y) = c.last;
        w.fluxAt(21, y) = c.right;
        EXPECT_NEAR(w.ca->edgeFlux(20, y), c.flux, 1e-7) << c.name;
    }
}

TEST(WaterFluxEdge, NoFluxLeftOfTheMapEdge) {
    FlowWorld w;
    const int y = 20;
    w.put(0, y, 0.5f);
    w.put(1, y, 0.5f);
    w.fluxAt(1, y) = 0.1f;
    w.fluxAt(w.ca->gridWidth - 1, y - 1) = 5.0f;  // the row above's last cell
    w.ca->flux[w.idx(0, y) - 1] = 5.0f;           // the value just before column 0 in memory
    // The left neighbour counts as 0, so viscosity gives 0.1 x (0 + 0.1) = 0.01. Reading the 5.0
    // stored before column 0 would give 0.51 instead.
    EXPECT_NEAR(w.ca->edgeFlux(0, y), 0.01f, 1e-7);
    float out[16];
    w.ca->edgeFlux16(0, y, out);
    EXPECT_EQ(bitsOf(out[0]), bitsOf(w.ca->edgeFlux(0, y)));
}

TEST(WaterFluxLimit, NoMoreThanHalfOfWhatACellKeeps) {
    // The sign names the giver: a positive flux draws on the left cell and a negative one on the
    // right. The limit is half of what remains after the planned fall, as in (1.0 - 0.4) / 2 =
    // 0.3, because a cell can lose water over both of its edges in the same pass.
    const struct {
        const char* name;
        float a, b, downA, downB;
        bool solidA, solidB;
        float tentative, flux;
    } cases[] = {
        {"inside the limit", 1.0f, 0.0f, 0, 0, false, false, 0.2f, 0.2f},
        {"half of the left cell", 1.0f, 0.0f, 0, 0, false, false, 0.9f, 0.5f},
        {"half of what stays after falling", 1.0f, 0.0f, 0.4f, 0, false, false, 0.9f, 0.3f},
        {"a cell that falls whole gives nothing", 0.3f, 0.0f, 0.3f, 0, false, false, 0.2f, 0.0f},
        {"half of the right cell", 0.0f, 1.0f, 0, 0, false, false, -0.9f, -0.5f},
        {"a dry cell gives nothing", 0.0f, 0.5f, 0, 0, false, false, 0.3f, 0.0f},
        {"solid left cell", 1.0f, 1.0f, 0, 0, true, false, 0.2f, 0.0f},
        {"solid right cell", 1.0f, 1.0f, 0, 0, false, true, -0.2f, 0.0f},
        {"two dry cells", 0.00005f, 0.00009f, 0, 0, false, false, 0.3f, 0.0f},
    };
    for (const auto& c : cases) {
        FlowWorld w;
        const int y = 20;
        w.put(20, y, c.a);
        w.put(21, y, c.b);
        w.downAt(20, y) = c.downA;
        w.downAt(21, y) = c.downB;
        if (c.solidA) w.solidCell(20, y);
        if (c.solidB) w.solidCell(21, y);
        EXPECT_FLOAT_EQ(w.ca->limitFlux(20, y, c.tentative), c.flux) << c.name;
    }
}

// Random rows with every kind of cell; the 16-wide forms must match the one-cell forms to the bit.
struct RandomWorld : FlowWorld {
    std::mt19937 rng{20240611u};
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    // Favours values at which a comparison could turn out differently in the block forms: dry,
    // just under and exactly at the wet level, close to full, compressed, and negative zero.
    float randomWater() {
        switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
            case 0:
            case 1: return 0.0f;
            case 2: return uniform(0.0f, 0.0001f);
            case 3: return uniform(0.0001f, 0.99f);
            case 4: return uniform(0.99f, 1.0f);
            case 5: return uniform(1.0f, 1.06f);
            case 6: return uniform(1.0f, 4.0f);
            case 7: return 1.0f;
            case 8: return chance(0.5) ? water::WetLevel : -0.0f;
            default: return uniform(0.4f, 0.6f);
        }
    }
    void scramble() {
        const int width = ca->gridWidth;
        for (std::size_t i = 0; i < ca->water.size(); ++i) {
            ca->water[i] = randomWater();
            ca->solid[i] = chance(0.1) ? 1 : 0;
            ca->confined[i] = chance(0.15) ? 1 : 0;
            // A planned fall lies between 0 and the cell's water, as the real plan would; the
            // limit subtracts one from the other.
            ca->downFlow[i] = ca->water[i] > 0.0f ? uniform(0.0f, ca->water[i]) : 0.0f;
            ca->flux[i] = uniform(-0.3f, 0.3f);
        }
        // Stretches of dry cells, aligned and not.
        for (int k = 0; k < 40; ++k) {
            const int y = std::uniform_int_distribution<int>(0, ca->gridHeight - 1)(rng);
            const int x = std::uniform_int_distribution<int>(0, width - 20)(rng);
            const int n = std::uniform_int_distribution<int>(15, 20)(rng);
            for (int i = 0; i < n && x + i < width; ++i) ca->water[idx(x + i, y)] = 0.0f;
        }
        for (std::size_t x = 0; x < ca->headRow.size(); ++x) {
            ca->headRow[x] = uniform(-0.5f, 4.0f);
            ca->condRow[x] = uniform(0.01f, 0.2f);
        }
        // The runs are not rebuilt. That is enough for calling the kernels directly, but a whole
        // pass would need buildActiveRuns() first.
        for (auto& a : ca->chunkActive) a = chance(0.7) ? 1 : 0;
        const float caps[] = {1.0f, 2.0f, 4.0f};
        ca->moveCap = caps[std::uniform_int_distribution<int>(0, 2)(rng)];
    }
};

TEST(WaterFluxKernels, SixteenWideFormsMatchOneCellFormsBitForBit) {
    for (const int lanes : rowLaneWidths()) {
        SCOPED_TRACE("lanes " + std::to_string(lanes));
        RandomWorld w;
        w.ca->rowLanes = lanes;
        const int width = w.ca->gridWidth, height = w.ca->gridHeight;
        std::vector<float> tentative(static_cast<std::size_t>(width));
        long compared = 0;
        for (int round = 0; round < 6; ++round) {
            w.scramble();
            for (float& t : tentative) t = w.uniform(-1.0f, 1.0f);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x + 16 <= width; ++x) {
                    float out[16];
                    for (const bool edge : {false, true}) {
                        // Without the edge flag the kernel may read the row below, which does not
                        // exist under the last row.
                        if (!edge && y + 1 == height) continue;
                        w.ca->downwardMove16(x, y, edge, out);
                        for (int k = 0; k < 16; ++k)
                            ASSERT_EQ(bitsOf(out[k]), bitsOf(w.ca->downwardMove(x + k, y, edge)))
                                << "down " << x + k << "," << y << " edge " << edge;
                    }
                    // Fifteen cells everywhere; sixteen where the block's right edge lies inside the map.
                    for (const int n : {15, 16}) {
                        // Edge x + 15 joins cells x + 15 and x + 16. For a block that ends at the
                        // map's right side the second cell would be outside the row, so only
                        // fifteen edges can be compared.
                        if (n == 16 && x + 16 >= width) continue;
                        n == 16 ? w.ca->edgeFlux16(x, y, out) : w.ca->edgeFlux15(x, y, out);
                        for (int k = 0; k < n; ++k)
                            ASSERT_EQ(bitsOf(out[k]), bitsOf(w.ca->edgeFlux(x + k, y)))
                                << "edge" << n << " " << x + k << "," << y;
                        // The proposals are passed from the block's first column on, while the
                        // one-cell form gets a single value.
                        n == 16 ? w.ca->limitFlux16(x, y, &tentative[x], out) : w.ca->limitFlux15(x, y, &tentative[x], out);
                        for (int k = 0; k < n; ++k)
                            ASSERT_EQ(bitsOf(out[k]), bitsOf(w.ca->limitFlux(x + k, y, tentative[x + k])))
                                << "limit" << n << " " << x + k << "," << y;
                    }
                    compared += 16;
                }
                // The row kernels as the pass calls them, over runs that end at the map edge and inside it.
                for (const auto& [x0, x1] : {std::pair{0, width}, std::pair{16, 48}, std::pair{32, 40}}) {
                    std::vector<float> row(static_cast<std::size_t>(width), -1.0f);
                    // The output pointer stands for column 0 and not for x0: the run from 16 to 48
                    // fills row[16] to row[47].
                    w.ca->flowRow(y, x0, x1, row.data());
                    // flowRow() finds out for itself whether a row ends a chunk row of 16 or the
                    // map. The test works it out separately to call the one-cell form the same
                    // way.
                    const bool edge = y + 1 == height || (y + 1) % 16 == 0;
                    for (int x = x0; x < x1; ++x)
                        ASSERT_EQ(bitsOf(row[x]), bitsOf(w.ca->downwardMove(x, y, edge))) << "row " << x << "," << y;
                }
            }
        }
        // Guards against loops that skip everything: on 64 x 64 cells, 49 blocks x 64 rows x 6
        // rounds x 16 cells make 301056.
        EXPECT_GT(compared, 100000);
    }
}

TEST(WaterFluxPass, FullCellBesideAnEmptyOneAcrossAChunkBorder) {
    FlowWorld w;
    const int y = 40;
    // The floor stops the water from falling, so all of it stays available for the sideways move.
    // Cell 31 then sends 0.2 x (1.0 - 0) = 0.2, well inside its limit of 0.5.
    for (int x = 30; x <= 33; ++x) w.solidCell(x, y + 1);
    w.solidCell(30, y);
    w.put(31, y, 1.0f);
    w.pass();
    EXPECT_EQ(w.fluxAt(31, y), 0.2f);
    EXPECT_EQ(w.fluxAt(30, y), 0.0f);
    EXPECT_EQ(w.fluxAt(32, y), 0.0f);
    EXPECT_FLOAT_EQ(w.next(31, y), 0.8f);
    EXPECT_EQ(w.next(32, y), 0.2f);
    // The receiving cell must be marked wet in the same pass.
    EXPECT_EQ(w.ca->wet[w.idx(32, y)], 1);
    // The move crosses from chunk column 1 into chunk column 2.
    EXPECT_EQ(w.drift(31, y, Right), 0.2f);
    // The same move is booked from both chunks' point of view, outflow positive and inflow
    // negative.
    EXPECT_EQ(w.drift(32, y, Left), -0.2f);
    EXPECT_EQ(w.chunkFlowAt(31, y), 0.2f);
    EXPECT_EQ(w.chunkFlowAt(32, y), 0.2f);
}

TEST(WaterFluxPass, ACellThatFallsWholeSendsNothingSideways) {
    FlowWorld w;
    w.put(10, 20, 0.3f);
    w.pass();
    // The fall takes all 0.3, which leaves (0.3 - 0.3) / 2 = 0 for the edges.
    EXPECT_EQ(w.downAt(10, 20), 0.3f);
    EXPECT_EQ(w.fluxAt(9, 20), 0.0f);
    EXPECT_EQ(w.fluxAt(10, 20), 0.0f);
    EXPECT_EQ(w.next(10, 20), 0.3f);  // the cells phase moves it down
}

TEST(WaterFluxPass, ConfinedNeighboursKeepOnlyTheirShareOfMomentum) {
    // The walls on both sides keep the neighbouring fluxes at 0, and the equal cells give no
    // drive, so momentum and viscosity alone decide the result. A ceiling above both cells makes
    // them confined: 0.1 x 0.5 - 0.02 = 0.03.
    const struct {
        const char* name;
        bool ceiling;
        float flux;
    } cases[] = {
        {"open cells keep 99 %", false, 0.079f},
        {"confined cells keep half", true, 0.03f},  // 0.05 - 0.02 viscosity
    };
    for (const auto& c : cases) {
        FlowWorld w;
        const int y = 34;
        w.solidCell(19, y);
        w.solidCell(22, y);
        for (int x = 20; x <= 21; ++x) {
            w.solidCell(x, y + 1);
            if (c.ceiling) w.solidCell(x, y - 1);
            w.put(x, y, 1.0f);
        }
        w.fluxAt(20, y) = 0.1f;
        w.pass();
        EXPECT_EQ(w.ca->confined[w.idx(20, y)], c.ceiling ? 1 : 0) << c.name;
        EXPECT_NEAR(w.fluxAt(20, y), c.flux, 1e-6) << c.name;
    }
}

TEST(WaterFluxPass, NoWaterCrossesTheEndsOfAnActiveRun) {
    FlowWorld w;
    const int y = 20;
    w.setActive(0, y, false);   // the run of chunk row 1 is [16, 48)
    w.setActive(48, y, false);
    w.put(15, y, 1.0f);
    w.put(16, y, 0.5f);
    w.put(47, y, 0.5f);
    w.put(48, y, 1.0f);
    for (int tick = 0; tick < 3; ++tick) {
        // Both edges get an old flux again in each round, since the pass clears them. Edge 15
        // belongs to an inactive cell and edge 47 to an active one, so each end of the run is
        // covered by a different case.
        w.fluxAt(15, y) = 0.3f;
        w.fluxAt(47, y) = 0.3f;
        w.pass();
        EXPECT_EQ(w.fluxAt(15, y), 0.0f);
        EXPECT_EQ(w.fluxAt(47, y), 0.0f);
        EXPECT_EQ(w.next(15, y), 1.0f);
        EXPECT_EQ(w.next(48, y), 1.0f);
        w.commit();
    }
}

TEST(WaterFluxPass, ConservesWaterOnARandomPool) {
    RandomWorld w;
    const int width = w.ca->gridWidth, height = w.ca->gridHeight;
    std::fill(w.ca->water.begin(), w.ca->water.end(), 0.0f);
    std::fill(w.ca->solid.begin(), w.ca->solid.end(), std::uint8_t{0});
    std::fill(w.ca->confined.begin(), w.ca->confined.end(), std::uint8_t{0});
    for (int x = 0; x < width; ++x) w.solidCell(x, height - 2);
    for (int x = 10; x < 30; ++x) w.solidCell(x, 30);  // a ceiling over part of the pool
    for (int y = 20; y < height - 2; ++y)
        for (int x = 0; x < width; ++x) {
            if (w.chance(0.05)) w.solidCell(x, y);
            const float v = w.chance(0.7) ? w.uniform(0.0f, 1.5f) : w.randomWater();
            // Writes the grid directly, so solid cells hold water too. Negative zero and anything
            // not above 0 become plain 0.
            w.ca->water[w.idx(x, y)] = v > 0.0f ? v : 0.0f;
        }
    // Both grids must agree before the first pass: one is read for the flows and the other
    // receives the moves.
    w.ca->newWater = w.ca->water;
    w.activateAll();
    w.setActive(40, 35, false);  // split chunk row 2 into two runs
    w.ca->moveCap = 1.0f;
    // Copies the full width of rows 32 to 47, so a cell is later found at its index with 32 taken
    // off the row. The chunk switched off covers columns 32 to 47 of these rows.
    const std::vector<float> inactiveBefore(w.ca->newWater.begin() + static_cast<long>(w.idx(0, 32)),
                                            w.ca->newWater.begin() + static_cast<long>(w.idx(0, 48)));

    // Float cells lose small amounts when water is added or removed. These are kept in the double
    // residue, and only the sum of both stays constant.
    auto total = [&] {
        double sum = w.ca->roundingResidue;
        for (float v : w.ca->newWater) sum += v;
        return sum;
    };
    for (int tick = 0; tick < 8; ++tick) {
        const double before = total();
        const std::vector<float> start = w.ca->newWater;
        w.pass();
        // Carries out the falls that the pass has planned; both belong to a tick before commit()
        // makes the result current.
        w.ca->applyFlux();
        EXPECT_NEAR(total(), before, 1e-9) << tick;
        // A pass that moved nothing would also conserve water, so some change is required in each
        // tick.
        EXPECT_TRUE(w.ca->newWater != start) << tick;
        w.commit();
    }
    int confinedCells = 0;
    for (int x = 10; x < 30; ++x) confinedCells += w.ca->confined[w.idx(x, 31)];
    // Row 31 lies under the ceiling. Without confined cells there, the pool would not exercise
    // their rules.
    EXPECT_GT(confinedCells, 0);
    for (int y = 32; y < 48; ++y)
        for (int x = 32; x < 48; ++x)
            ASSERT_EQ(w.next(x, y), inactiveBefore[w.idx(x, y - 32)]) << x << "," << y;
}

// One block whose groups of four cells hold water about 2^52 apart or alike: its
// moves' rounding residues add inexactly, so the order in which the block adds them
// shows in the books. The block is alone in the world, so no larger residue hides it.
TEST(WaterFluxPass, EveryLaneWidthAddsTheRoundingInTheSameOrder) {
    if (rowLaneWidths().size() < 2) GTEST_SKIP() << "one lane width here";
    FlowWorld narrow, wide;
    narrow.ca->rowLanes = 4;
    wide.ca->rowLanes = 16;
    std::mt19937 rng(7u);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    const int y = 20, x0 = 16;
    const std::size_t row = narrow.idx(0, y), at = narrow.idx(x0, y);
    const std::size_t rowEnd = row + static_cast<std::size_t>(narrow.ca->gridWidth);
    // Many trials, because a different order of additions changes the last bits of the sum for
    // some values only.
    for (int trial = 0; trial < 1000; ++trial) {
        float cells[16], fluxes[16];
        int order = 0;
        for (int k = 0; k < 16; ++k) {
            // One exponent is drawn per group of four: 0 gives cells of 1 to 2, and 50 to 54 gives
            // cells near 2^52, where a float cannot hold a move of 0.2 and all of it becomes
            // residue.
            if (k % 4 == 0) order = std::uniform_int_distribution<int>(0, 1)(rng) ? 0 : std::uniform_int_distribution<int>(50, 54)(rng);
            cells[k] = std::ldexp(uniform(1.0f, 2.0f), order);
            fluxes[k] = uniform(-0.3f, 0.3f);
        }
        for (FlowWorld* w : {&narrow, &wide}) {
            // The flow pass moves water within the row only.
            for (std::size_t i = row; i < rowEnd; ++i) w->ca->water[i] = w->ca->flux[i] = 0.0f;
            for (int k = 0; k < 16; ++k) {
                w->ca->water[at + k] = cells[k];
                w->ca->flux[at + k] = fluxes[k];
            }
            std::copy(w->ca->water.begin() + static_cast<long>(row), w->ca->water.begin() + static_cast<long>(rowEnd),
                      w->ca->newWater.begin() + static_cast<long>(row));
            // Starts each trial from 0, so that leftovers of the previous trial neither hide nor
            // carry on a difference.
            w->ca->roundingResidue = 0.0;
            w->pass();
        }
        std::uint64_t narrowBits, wideBits;
        // The residues are compared as bits, since even a difference in the last place means that
        // the order of additions was not the same.
        std::memcpy(&narrowBits, &narrow.ca->roundingResidue, sizeof narrowBits);
        std::memcpy(&wideBits, &wide.ca->roundingResidue, sizeof wideBits);
        ASSERT_EQ(wideBits, narrowBits) << "trial " << trial;
        for (std::size_t i = row; i < rowEnd; ++i)
            ASSERT_EQ(bitsOf(wide.ca->newWater[i]), bitsOf(narrow.ca->newWater[i])) << "trial " << trial << " x " << i - row;
    }
}

// A group of four cells where nothing moves adds no rounding, not even its own
// cells' zeros: a NaN left in one of them must stay out of the books.
TEST(WaterFluxPass, AGroupWithoutMovesAddsNothingToTheBooks) {
    double books[2];
    for (const int lanes : rowLaneWidths()) {
        FlowWorld w;
        w.ca->rowLanes = lanes;
        const int y = 20;
        for (int x = 16; x < 32; ++x) {
            w.solidCell(x, y + 1);
            // Cells 23 to 28 are dry. Columns 23 and 28 take in water from 22 and 29, so they
            // shield the group 24 to 27, whose edges all lie between dry cells.
            w.put(x, y, x >= 23 && x <= 28 ? 0.0f : 0.3f + 0.01f * static_cast<float>(x));
        }
        // The NaN goes into newWater alone. In water it would enter the flux formulas and spread
        // to the neighbours.
        w.ca->newWater[w.idx(25, y)] = std::numeric_limits<float>::quiet_NaN();  // in cells 24..27
        w.pass();
        EXPECT_FALSE(std::isnan(w.ca->roundingResidue)) << lanes;
        EXPECT_NE(w.next(22, y), w.at(22, y)) << lanes;  // the other groups move
        // The comparison picks the slot: 16 lanes write entry 1, the other width entry 0. Both are
        // filled only when two widths exist, which is why the final check depends on that.
        books[lanes == 16] = w.ca->roundingResidue;
    }
    if (rowLaneWidths().size() == 2) {
        EXPECT_EQ(std::memcmp(&books[0], &books[1], sizeof books[0]), 0);
    }
}

TEST(WaterFluxBorderProbe, SpillIntoAnInactiveNeighbourKeepsTheChunkAwake) {
    // Outflow is positive whichever side it leaves by: 0.2 x 1.0 to the left or right, and 0.75
    // for a full cell above a dry one. At the top border the wet cell lies in the inactive chunk,
    // so its water would come in and the sign is negative.
    const struct {
        const char* name;
        int x, y;                 // the wet cell
        int solidX, solidY;       // a map-solid cell, or -1
        bool neighbourActive;     // the neighbour on the probed side
        int side;
        float drift;
    } cases[] = {
        {"right border", 31, 20, -1, -1, false, Right, 0.2f},
        {"left border", 16, 20, -1, -1, false, Left, 0.2f},
        {"bottom border", 20, 31, -1, -1, false, Bottom, 0.75f},
        {"top border, water coming in", 20, 15, -1, -1, false, Top, -0.75f},
        {"solid neighbour cell", 31, 20, 32, 20, false, Right, 0.0f},
        {"active neighbour is not probed", 31, 20, -1, -1, true, Right, 0.0f},
    };
    for (const auto& c : cases) {
        FlowWorld w;
        std::fill(w.ca->chunkActive.begin(), w.ca->chunkActive.end(), std::uint8_t{0});
        w.setActive(20, 20, true);  // chunk (1, 1): cells 16..31
        if (c.neighbourActive) w.setActive(32, 20, true);
        w.put(c.x, c.y, 1.0f);
        // The solid cell is set in the map and not in the automaton's own grid: the probe has to
        // respect the map's state in a chunk that is not active.
        if (c.solidX >= 0) w.map.setSolidCell(c.solidX, c.solidY, Map::CellCovered);
        const std::vector<float> before = w.ca->newWater;
        // No flow pass has run, so there are no planned moves and the drift comes from the probe
        // alone. It books what would cross the border, and newWater must stay as it was.
        w.ca->applyFlux();
        EXPECT_FLOAT_EQ(w.drift(20, 20, c.side), c.drift) << c.name;
        EXPECT_FLOAT_EQ(w.chunkFlowAt(20, 20), std::fabs(c.drift)) << c.name;
        EXPECT_EQ(w.ca->newWater, before) << c.name;
    }
}

// Restores the viscosity setting however the test ends.
struct ViscEnvGuard {
    ViscEnvGuard() {
        if (const char* v = std::getenv("FNR_VISC")) {
            // Copied at once, because a later setenv() or unsetenv() may invalidate the pointer
            // from getenv(). The separate flag tells a variable that was unset from one set to
            // empty text.
            saved = v;
            had = true;
        }
    }
    ~ViscEnvGuard() {
        if (had)
            setenv("FNR_VISC", saved.c_str(), 1);
        else
            unsetenv("FNR_VISC");
        // The tunables are globals filled from the environment, so they must be read again after
        // it is restored; otherwise later tests would run with this test's viscosity.
        initWaterTunables();
    }
    std::string saved;
    bool had = false;
};

TEST(WaterFluxTunables, TextThatIsNoNumberGivesZero) {
    ViscEnvGuard guard;
    unsetenv("FNR_VISC");
    EXPECT_EQ(envFloat("FNR_VISC", 0.1f), 0.1f);
    setenv("FNR_VISC", "0.25", 1);
    EXPECT_EQ(envFloat("FNR_VISC", 0.1f), 0.25f);
    setenv("FNR_VISC", "zäh", 1);
    // The default applies only when the variable is unset. Text without a number counts as 0,
    // which here switches viscosity off.
    EXPECT_EQ(envFloat("FNR_VISC", 0.1f), 0.0f);
    // Changing the environment does not reach tuneVisc by itself; this call reads it anew.
    initWaterTunables();
    EXPECT_EQ(tuneVisc, 0.0f);
    EXPECT_EQ(tuneMomentum, 0.99f);

    // Without viscosity the last flux carries over at 99 % alone.
    FlowWorld w;
    w.put(20, 20, 0.5f);
    w.put(21, 20, 0.5f);
    w.fluxAt(20, 20) = 0.1f;
    // Equal cells give no drive, so 0.1 x 0.99 = 0.099 is left. With a viscosity of 0.1 it would
    // be 0.079.
    EXPECT_FLOAT_EQ(w.ca->edgeFlux(20, 20), 0.099f);
}

}  // namespace
