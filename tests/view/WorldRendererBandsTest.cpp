// The frame drawn row by row, in bands on helper threads, against the plain
// rule of one cell at a time: whole frames over varied worlds must agree pixel
// for pixel for any number of bands and helpers. Also the depth colour table
// against depthColour, and the automaton's row operations against its cell
// operations.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FennrowEngine.h"
#include "NullCA.h"
#include "WaterTestWorld.h"
#include "view/CellColours.h"
#include "view/CellLayerStats.h"
#include "view/PixelImage.h"
#include "view/WorldRenderer.h"

namespace {

using Quad = std::array<std::uint32_t, 4>;

// Wall time stands still and sleeping costs nothing, so a frame cannot depend on real time. The
// counter moves 1000 ticks per reading, which at the stated frequency is one millisecond, so two
// readings always differ.
class FixedClock final : public RefreshClock {
public:
    std::uint32_t millis() override { return 0; }
    void sleep(std::uint32_t) override {}
    std::uint64_t counter() override { return ticks += 1000; }
    std::uint64_t counterFrequency() override { return 1000000; }
    std::uint64_t ticks = 0;
};

// The cell rules one cell at a time, straight from the per-cell operations, the
// plain ice rule and the renderer's view buffers of the frame just drawn.
std::vector<std::uint32_t> plainFrame(CA& sim, const Map& map, const WorldRenderer& renderer, int width, int height,
                                      bool mapMask, bool temperatureOn) {
    // Pixels that belong to no drawn cell keep this zero. A view that reaches past the world is
    // therefore expected to show 0 there.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
    const render::RendererViews& v = renderer.views();
    const render::CellRect& r = v.rect();
    // The views and the frame number describe the last frame drawn, so this function must run
    // after drawFrame and before the next one.
    const std::int64_t now = renderer.frameNumber();
    for (int y = r.y0; y <= r.drawnY1(); ++y) {
        for (int x = r.x0; x <= r.drawnX1(); ++x) {
            std::uint32_t scene[4] = {0, 0, 0, 0};
            const int covered = sim.scenePixels(x, y, scene);
            std::uint32_t q[4];
            // A count of four means the scene hides the whole cell, so the layers beneath are not
            // looked at.
            if (covered >= 4) {
                std::copy_n(scene, 4, q);
            } else {
                const std::uint8_t solid = map.solidCellAt(x, y);
                std::uint32_t base[4];
                if (solid == Map::CellIce) {
                    render::icePixels(map, x, y, base);
                } else {
                    std::uint32_t colour = 0;
                    bool cloud = false;
                    // The order of these branches is the rule under test: the first match hides
                    // those after it. A covered cell without the mask falls through and is drawn
                    // as if it were open.
                    if (solid == Map::CellCovered && mapMask) {
                        colour = render::MapMaskColour;
                    } else if (map.wetCellAt(x, y) != 0) {
                        colour = render::wetCellColour(sim.waterAt(x, y), v.dirtWordAt(x, y),
                                                       temperatureOn ? v.temperatureAt(x, y) : render::NoTemperature);
                    } else if (v.snowMarkAt(x, y) != 0) {
                        colour = render::snowColour(x, y, v.snowMarkAt(x, y) == 2);
                    } else if (render::dirtDry(v.dirtWordAt(x, y))) {
                        // A cell stamped in frame 10 gives 0 in frame 10 and 1 in frame 11, so it
                        // shows in both; in frame 12 the difference is 2 and the cloud sample is
                        // taken instead.
                        colour = render::dryDirtColour(v.dirtWordAt(x, y));
                    } else if (now - v.stampAt(x, y) < 2) {
                        colour = render::FallingWaterColour;
                    } else {
                        cloud = sim.sampleCloudPixels(x, y, base);
                    }
                    // A cloud that answers true has already written its four words into base. In
                    // the other cases the single colour fills them, which also wipes words left by
                    // a cloud sample that answered false: {0, 0, 5, 0} becomes four zeros.
                    if (!cloud) std::fill_n(base, 4, colour);
                }
                // A scene word of 0 is transparent, so a partly covered cell takes its remaining
                // pixels from the layer beneath.
                for (int k = 0; k < 4; ++k) q[k] = scene[k] != 0 ? scene[k] : base[k];
            }
            for (int k = 0; k < 4; ++k) {
                // Words 0 and 1 are the upper pair, 2 and 3 the lower. For a cell 5 to the right
                // and 2 down from the corner, word 3 lands on pixel 11,5.
                const int px = 2 * (x - r.x0) + (k & 1), py = 2 * (y - r.y0) + (k >> 1);
                out[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)] =
                    q[k];
            }
        }
    }
    return out;
}

// Every value the renderer asks for, scripted per cell; the rows come from NullCA.
class RandomCA final : public NullCA {
public:
    // The sizes of scene and clouds are read from water, so water must stay declared before them:
    // members are built in the order of their declaration, not of this list.
    RandomCA(int c, int r) : cols(c), rows(r), water(static_cast<std::size_t>(c * r)), scene(water.size()), clouds(water.size()) {}

    int cols, rows;
    std::vector<float> water;
    std::vector<Quad> scene, clouds;
    std::vector<DropViewEntry> drops;
    std::vector<SnowViewItem> snow;
    std::vector<DirtViewItem> dirt;
    std::vector<std::int32_t> tempChunks;
    std::vector<std::uint8_t> tempBytes;
    // One number serves the snow, dirt and temperature copies. Each caller passes the revision it
    // last saw; an equal one returns false and leaves the caller's vectors untouched.
    std::int32_t revision = 1;
    bool temperatureOn = false;

    // Does no range check; the cell operations below call inside first and answer zero beyond the
    // edges.
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y * cols + x); }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < cols && y < rows; }

    float waterAt(int x, int y) override { return inside(x, y) ? water[at(x, y)] : 0.0f; }
    bool sampleCloudPixels(int x, int y, std::uint32_t out[4]) override {
        const Quad q = inside(x, y) ? clouds[at(x, y)] : Quad{};
        std::copy(q.begin(), q.end(), out);
        // Only the upper pair decides, so a cell may answer false with words in the lower pair.
        return q[0] != 0 || q[1] != 0;
    }
    int scenePixels(int x, int y, std::uint32_t out[4]) override {
        const Quad q = inside(x, y) ? scene[at(x, y)] : Quad{};
        std::copy(q.begin(), q.end(), out);
        // The answer counts non-zero words, 0 to 4, and must agree with the words written, since
        // the caller takes 4 to mean that all of them are opaque.
        return (q[0] != 0) + (q[1] != 0) + (q[2] != 0) + (q[3] != 0);
    }
    void copyDropView(std::vector<DropViewEntry>& out) override { out = drops; }
    bool copySnowView(std::vector<SnowViewItem>& out, std::int32_t& rev) override {
        if (rev == revision) return false;
        out = snow;
        rev = revision;
        return true;
    }
    bool copyDirtView(std::vector<DirtViewItem>& out, std::int32_t& rev) override {
        if (rev == revision) return false;
        out = dirt;
        rev = revision;
        return true;
    }
    bool temperatureView() override { return temperatureOn; }
    bool copyTempView(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values, std::int32_t& rev) override {
        if (rev == revision) return false;
        chunks = tempChunks;
        values = tempBytes;
        rev = revision;
        return true;
    }
};

// Plain remainders of mt19937, whose sequence the standard fixes, so a seed names the same world
// on every platform. Each call that draws moves the sequence on, so adding or removing one changes
// everything generated after it.
struct Seeded {
    std::mt19937 rng;
    explicit Seeded(unsigned seed) : rng(seed) {}
    // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
    int below(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    bool chance(int percent) { return below(100) < percent; }
    // The low bit is forced on because a word of 0 stands for a transparent pixel.
    std::uint32_t word() { return static_cast<std::uint32_t>(rng()) | 1u; }
    float depth() {
        switch (below(12)) {
            case 0: return 0.0f;
            case 1: return -0.5f;
            case 2: return std::numeric_limits<float>::quiet_NaN();
            case 3: return 7.5f;
            // 0x40800000 is the bit pattern of 4.0f. Drawing the pattern rather than the value
            // favours tiny depths: about 98 in 100 of these lie below 1.
            case 4: return std::bit_cast<float>(static_cast<std::uint32_t>(rng() % 0x40800000u));  // any in [0, 4]
            // Seven of the twelve draws end here: thousandths up to 3.199, plus a remainder below
            // 0.0001 so that depths do not sit only on round values.
            default: return static_cast<float>(below(3200)) / 1000.0f + static_cast<float>(below(1000)) * 1e-7f;
        }
    }
};

// A world of cols x rows cells with a bit of everything, different per seed:
// water of all depths, ice patches with holes, covered cells, snow, wet and dry
// dirt, temperatures, clouds, scenes and falling water.
void fillWorld(RandomCA& sim, Map& map, unsigned seed) {
    Seeded s(seed);
    const int cols = sim.cols, rows = sim.rows;
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            const std::size_t i = sim.at(x, y);
            // Ice in broad patches, so that runs are long and cross the texture's blocks.
            const bool icy = ((x / 37 + y / 9 + static_cast<int>(seed)) % 4 == 0) && !s.chance(8);
            if (icy) {
                map.setSolidCell(x, y, Map::CellIce);
            } else if (s.chance(6)) {
                map.setSolidCell(x, y, Map::CellCovered);
            }
            // Drawn independently of the ice and covered flags, so wet cells also lie under both
            // and the precedence between the layers is exercised. With 48 rows, the wetter part
            // starts at row 17.
            if (s.chance(y > rows / 3 ? 55 : 10)) {
                map.setWetCell(x, y, 1);
                sim.water[i] = s.depth();
            } else if (s.chance(3)) {
                sim.water[i] = s.depth();  // water without the wet flag shows nothing of it
            }
            if (y < rows / 2 && s.chance(30)) {
                Quad q{};
                // The upper words are missing one time in five each, so about 4 in 100 of these
                // cells have neither and answer false, often with words still in the lower pair.
                q[0] = s.chance(80) ? s.word() : 0;
                q[1] = s.chance(80) ? s.word() : 0;
                q[2] = s.chance(50) ? s.word() : 0;
                q[3] = s.chance(50) ? s.word() : 0;
                sim.clouds[i] = q;
            }
            if (s.chance(4)) {
                Quad q{};
                for (auto& w : q) w = s.chance(60) ? s.word() : 0;
                // Makes a share of the scene cells fully opaque, so that the branch for four
                // covered pixels is met often enough.
                if (s.chance(30)) q = {s.word(), s.word(), s.word(), s.word()};
                sim.scene[i] = q;
            }
        }
    }
    for (int k = 0; k < cols / 3; ++k)
        sim.snow.push_back({s.below(cols), s.below(rows), static_cast<float>(s.below(40)) / 10.0f});
    // Positions are drawn with repeats, so one cell can get several entries, with differing
    // values. For 320 x 48 cells this makes 768 entries.
    for (int k = 0; k < cols * rows / 20; ++k) {
        DirtViewItem d;
        d.x = s.below(cols);
        d.y = s.below(rows);
        d.mud = static_cast<std::uint8_t>(s.below(256));
        d.organic = static_cast<std::uint8_t>(s.chance(50) ? s.below(256) : 0);
        d.deposit = static_cast<std::uint8_t>(s.chance(50) ? s.below(256) : 0);
        d.dry = static_cast<std::uint8_t>(s.chance(40));
        d.algae = static_cast<std::uint8_t>(s.chance(50) ? s.below(256) : 0);
        sim.dirt.push_back(d);
    }
    // Rounds up, so that a partial chunk at an edge still counts; 320 x 48 cells give 20 x 3
    // chunks.
    const int chunkCols = (cols + 15) / 16, chunkRows = (rows + 15) / 16;
    for (int c = 0; c < chunkCols * chunkRows; ++c) {
        if (!s.chance(70)) continue;
        sim.tempChunks.push_back(c);
        // The two vectors run in parallel: the values of the n-th listed chunk start at byte 256 *
        // n. A skipped chunk must add to neither.
        for (int b = 0; b < 256; ++b) sim.tempBytes.push_back(static_cast<std::uint8_t>(s.chance(10) ? 255 : s.below(241)));
    }
    for (int k = 0; k < 12; ++k) {
        DropViewEntry d;
        d.x = static_cast<float>(s.below(cols * 10)) / 10.0f;
        d.y = static_cast<float>(s.below(rows * 10)) / 10.0f;
        d.vy = static_cast<float>(s.below(30)) / 10.0f;
        d.falling = 1;
        sim.drops.push_back(d);
    }
    // Marks the lists as changed, so that a reader holding the earlier revision copies them again.
    ++sim.revision;
}

std::string where(int px, int py, int width) { return std::to_string(px) + "," + std::to_string(py) + " of " + std::to_string(width); }

struct Split {
    int workers, bands;
};
// The first entry, no helpers and one band, supplies the frame the others are compared with. The
// last asks for 500 bands, far more than the 96 pixel rows of the tallest view of the random
// worlds.
constexpr Split Splits[] = {{0, 1}, {0, 3}, {1, 2}, {3, 0}, {3, 7}, {2, 500}};

// 40 x 6 tiles: 320 x 48 cells, two blocks of the ice texture across.
constexpr int TilesWide = 40, TilesHigh = 6;

// Each frame is checked twice: against plainFrame, which names the first wrong pixel, and against
// the frame of the first split, which shows whether the division into bands changed anything.
TEST(WorldRendererBands, FramesMatchThePlainRuleForAnyBands) {
    struct View {
        int scrollX, scrollY, width, height;
    };
    // At two pixels a cell, 640 x 96 is the whole world and 2 x 2 a single cell. The third view
    // asks for an area beyond the right and bottom edges.
    const View views[] = {{0, 0, 640, 96}, {38, 10, 302, 70}, {500, 60, 300, 80}, {0, 0, 2, 2}};
    for (unsigned seed = 1; seed <= 3; ++seed) {
        RandomCA sim(TilesWide * 8, TilesHigh * 8);
        Map map;
        map.resize(TilesWide, TilesHigh);
        fillWorld(sim, map, seed);
        // The drops are halved during each split, so the full list is kept here and put back
        // before the next one.
        const std::vector<DropViewEntry> allDrops = sim.drops;
        for (const View& view : views) {
            for (const bool mapMask : {false, true}) {
                sim.temperatureOn = mapMask;  // both ways, with one pass fewer
                std::vector<std::uint32_t> first;
                for (const Split& split : Splits) {
                    sim.drops = allDrops;
                    FixedClock clock;
                    CellLayerStats stats;
                    // A new renderer for each split starts without stamps or copied lists from the
                    // one before, so the splits can be compared.
                    WorldRenderer renderer(sim, map, clock, stats);
                    renderer.setWorkers(split.workers, split.bands);
                    PixelImage* image = createPixelImage(view.width, view.height);
                    RenderView rv{view.scrollX, view.scrollY, view.width, view.height, mapMask};
                    // Two frames: the falling water of the first still shows in the second.
                    renderer.drawFrame(*image, rv);
                    // Six of the twelve drops vanish before the second frame. Their cells are then
                    // drawn from the stamps of the first frame alone.
                    sim.drops.resize(sim.drops.size() / 2);
                    renderer.drawFrame(*image, rv);
                    const std::vector<std::uint32_t> want =
                        plainFrame(sim, map, renderer, view.width, view.height, mapMask, sim.temperatureOn);
                    std::vector<std::uint32_t> got(image->pixels(), image->pixels() + want.size());
                    // Stops at the first difference to keep the output short. The failure is not
                    // fatal, so the remaining splits still run and the image is still released.
                    for (std::size_t i = 0; i < want.size(); ++i) {
                        if (got[i] == want[i]) continue;
                        ADD_FAILURE() << "seed " << seed << " view " << view.scrollX << "," << view.scrollY << " "
                                      << view.width << "x" << view.height << " mask " << mapMask << ", "
                                      << split.workers << " workers " << split.bands << " bands: pixel "
                                      << where(static_cast<int>(i) % view.width, static_cast<int>(i) / view.width,
                                               view.width)
                                      << std::hex << " got " << got[i] << " want " << want[i];
                        break;
                    }
                    if (first.empty()) first = got;
                    EXPECT_EQ(got, first) << "the same frame for every split";
                    destroyPixelImage(image);
                }
            }
        }
    }
}

// --- the depth colour table ---

TEST(DepthColourTable, AgreesWithDepthColourBitForBit) {
    const render::DepthColours& table = render::DepthColours::shared();
    // ASSERT_EQ returns from this lambda only, so the loops go on after a mismatch and later
    // depths are still checked.
    const auto check = [&](float d) {
        ASSERT_EQ(table.colour(d), depthColour(d, 2.0f)) << std::hexfloat << d;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (float d : {0.0f, -0.0f, -1.0f, -inf, inf, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), 2.0f, 2.5f, 3.0f, 4.0f,
                    std::nextafter(4.0f, 0.0f), 1e30f})
        check(d);
    // Around every slice's edges, a few patterns either side.
    for (int i = 0; i <= render::DepthColours::Slices; ++i) {
        // For positive floats, adding 1 to the bit pattern gives the next representable value, so
        // edge + k and edge - k are the closest neighbours of the edge.
        const auto edge = std::bit_cast<std::uint32_t>(static_cast<float>(i) / render::DepthColours::SlicesPerUnit);
        for (std::uint32_t k = 0; k < 4; ++k) {
            check(std::bit_cast<float>(edge + k));
            // The first edge is 0.0f with pattern 0; subtracting from it would wrap round to the
            // pattern of a NaN.
            if (edge >= k) check(std::bit_cast<float>(edge - k));
        }
    }
    // Every colour step is met: a sweep dense enough to land on each side of every step
    // (the finest lie 1/510 of a cell apart) plus patterns spread over all of [0, 4].
    for (float d = 0.0f; d < 4.25f; d += 1.0f / 8192.0f) check(d);
    // Equal strides through the patterns give about 108,500 depths, spread over every magnitude,
    // including the tiny ones that an even sweep jumps over.
    const std::uint32_t end = std::bit_cast<std::uint32_t>(4.0f);
    for (std::uint32_t bits = 0; bits < end; bits += 9973) check(std::bit_cast<float>(bits));
    // At each step: the last depth of one colour and the first of the next.
    int steps = 0;
    // A power of two, so that every sum below 4 is exact in a float and d - stride is precisely
    // the sample before.
    const float stride = 1.0f / 65536.0f;
    for (float d = stride; d < 4.0f; d += stride) {
        auto lo = std::bit_cast<std::uint32_t>(d - stride), hi = std::bit_cast<std::uint32_t>(d);
        const std::uint32_t before = depthColour(std::bit_cast<float>(lo), 2.0f);
        if (depthColour(d, 2.0f) == before) continue;
        ++steps;
        // Halves the interval between two patterns. The colour at lo stays equal to before and the
        // one at hi stays different, until they are adjacent. Just above depth 2 a stride spans 64
        // patterns, so six rounds are enough.
        while (hi - lo > 1) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            (depthColour(std::bit_cast<float>(mid), 2.0f) == before ? lo : hi) = mid;
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            check(std::bit_cast<float>(lo - k));
            check(std::bit_cast<float>(hi + k));
        }
    }
    // Without this, a ramp in which no step was found would pass with the loop body never reached.
    EXPECT_GT(steps, 300) << "the ramp's steps were found";
}

// --- the automaton's rows ---

// Clouds over the whole band of a test world, rendered and published.
void cloudySky(TestWorld& w) {
    for (int k = 0; k < 6; ++k) {
        Cloud c;
        c.x = 2.0 * k + 0.5;
        c.water = 300.0 + 50.0 * k;
        c.altitude = c.target = 4.0 + 0.5 * k;
        w.ca->sky.clouds.push_back(c);
    }
    // The tests do not step the sky again after this, so a row and its cells are sampled from the
    // same clouds.
    for (int t = 0; t < 200; ++t) w.ca->sky.step();
}

// The operations on one cell serve as the reference. Each row call is compared with them cell by
// cell, inside and outside the world.
TEST(WaterCARows, RowsAnswerWhatTheCellsAnswer) {
    TestWorld w(12, 16);
    cloudySky(w);
    for (int y = 60; y < 128; ++y)
        for (int x = 0; x < 96; ++x) w.put(x, y, 0.01f * static_cast<float>((x * 7 + y) % 300));
    const int cols = w.map.getCellWidth(), rows = w.map.getCellHeight();
    long cloudy = 0;
    struct Run {
        int x0, n;
    };
    // A full row, runs across the left and right edges, a single cell, runs wholly outside on
    // either side, and an empty one. The run from cols - 7 has 7 cells inside and 8 outside.
    const Run runs[] = {{0, cols}, {-5, 20}, {cols - 7, 15}, {13, 1}, {-30, 10}, {cols + 3, 4}, {40, 0}};
    for (int y = -2; y < rows + 2; ++y) {
        for (const Run& run : runs) {
            const auto n = static_cast<std::size_t>(run.n);
            // One element more than the run needs, holding a value that must survive the call; the
            // colour rows below have two spare words each for the same purpose.
            std::vector<float> water(n + 1, -7.0f);
            std::vector<std::uint32_t> top(2 * n + 2, 0xDEADBEEFu), bottom(2 * n + 2, 0xDEADBEEFu);
            w.ca->waterRow(y, run.x0, run.n, water.data());
            const bool anyCloud = w.ca->sampleCloudRow(y, run.x0, run.n, top.data(), bottom.data());
            bool sampled = false;
            for (int i = 0; i < run.n; ++i) {
                const int x = run.x0 + i;
                // Compares bit patterns, so that 0.0f and -0.0f count as different and equal NaN
                // patterns as the same.
                ASSERT_EQ(std::bit_cast<std::uint32_t>(water[static_cast<std::size_t>(i)]),
                          std::bit_cast<std::uint32_t>(w.ca->waterAt(x, y)))
                    << x << "," << y;
                std::uint32_t q[4];
                const bool here = w.ca->sampleCloudPixels(x, y, q);
                sampled = sampled || here;
                if (!anyCloud) continue;  // nothing need be written
                const std::size_t k = 2 * static_cast<std::size_t>(i);
                // Where the cell operation answers false, the row must hold zeros, whatever that
                // operation left in q.
                const std::uint32_t want[4] = {here ? q[0] : 0, here ? q[1] : 0, here ? q[2] : 0, here ? q[3] : 0};
                ASSERT_EQ(top[k], want[0]) << x << "," << y;
                ASSERT_EQ(top[k + 1], want[1]) << x << "," << y;
                ASSERT_EQ(bottom[k], want[2]) << x << "," << y;
                ASSERT_EQ(bottom[k + 1], want[3]) << x << "," << y;
                cloudy += here;
            }
            // The row's answer is true exactly when at least one cell of the run has a cloud.
            EXPECT_EQ(anyCloud, sampled) << "row " << y << " from " << run.x0;
            EXPECT_EQ(water[n], -7.0f) << "nothing past the run";
            EXPECT_EQ(top[2 * n], 0xDEADBEEFu);

            // No scenes yet: the row and the cells agree that nothing is covered.
            int covered = 0;
            for (int i = 0; i < run.n; ++i) {
                std::uint32_t q[4];
                covered += w.ca->scenePixels(run.x0 + i, y, q) > 0;
            }
            // This call may overwrite top and bottom, so it comes after their checks. It is
            // compared with a number of cells, not of pixels.
            EXPECT_EQ(w.ca->scenePixelRow(y, run.x0, run.n, top.data(), bottom.data()), covered);
        }
    }
    // Guards against a sky so empty that the comparisons above would prove little.
    EXPECT_GT(cloudy, 1000) << "the sky has clouds to sample";
}

TEST(WaterCARows, FramesOfTheAutomatonMatchThePlainRule) {
    // The real row operations in whole frames: water, ice, covered cells and clouds.
    TestWorld w(12, 16);
    cloudySky(w);
    const int cols = w.map.getCellWidth(), rows = w.map.getCellHeight();
    // The rows above 50 get no water or solid cells and are left to the clouds.
    for (int y = 50; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            // Patches of 11 x 5 cells, every fifth along a row: cells 0 to 10 of rows 50 to 54
            // give 0 + 10 and are ice.
            if ((x / 11 + y / 5) % 5 == 0) {
                w.map.setSolidCell(x, y, Map::CellIce);
            } else if ((x + y) % 13 == 0) {
                w.map.setSolidCell(x, y, Map::CellCovered);
            } else {
                w.put(x, y, 0.002f * static_cast<float>((x * 31 + y * 17) % 1700));
            }
        }
    for (const Split& split : Splits) {
        FixedClock clock;
        CellLayerStats stats;
        WorldRenderer renderer(*w.ca, w.map, clock, stats);
        renderer.setWorkers(split.workers, split.bands);
        const int width = 2 * cols - 6, height = 2 * rows - 20;
        PixelImage* image = createPixelImage(width, height);
        const RenderView view{4, 10, width, height, true};
        renderer.drawFrame(*image, view);
        const std::vector<std::uint32_t> want = plainFrame(*w.ca, w.map, renderer, width, height, true, false);
        const std::vector<std::uint32_t> got(image->pixels(), image->pixels() + want.size());
        long clouds = 0;
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i], want[i]) << split.workers << " workers " << split.bands << " bands: pixel "
                                       << where(static_cast<int>(i) % width, static_cast<int>(i) / width, width);
            // The first 80 pixel rows end above cell row 50, where the filling starts, so a
            // non-zero pixel there is not water, ice or a covered cell.
            clouds += i < static_cast<std::size_t>(width) * 80 && got[i] != 0;
        }
        EXPECT_GT(clouds, 1000);
        destroyPixelImage(image);
    }
}

}  // namespace
