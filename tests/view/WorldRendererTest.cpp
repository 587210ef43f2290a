// The world renderer on a small scripted world: cell colours pixel by pixel,
// drops and falling water, the view buffers, the order of the simulation calls
// and the drawing statistics.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "NullCA.h"
#include "CA.h"
#include "FennrowEngine.h"
#include "Map.h"
#include "console/CmdParser.h"
#include "view/CellLayerStats.h"
#include "view/FrameImages.h"
#include "view/PixelImage.h"
#include "view/WorldRenderer.h"

namespace {

using Quad = std::array<std::uint32_t, 4>;

// A simulation whose every published value the test sets by hand.
class ScriptedCA final : public NullCA {
public:
    // Members are initialised in declaration order, so water has to stay declared before scene and
    // clouds: both take their length from water.size(). The grid starts dry, with no scene pixels
    // and no clouds.
    ScriptedCA(int c, int r)
        : cols(c), rows(r), water(static_cast<std::size_t>(c * r), 0.0f), scene(water.size()), clouds(water.size()) {}

    int cols, rows;
    std::vector<float> water;
    std::vector<Quad> scene;
    std::vector<Quad> clouds;
    std::vector<DropViewEntry> drops;
    std::vector<SnowViewItem> snow;
    // The copy method compares the caller's revision with this one. A test that edits the snow
    // list must also raise the number, as Scenery::snowAt() does, or the renderer goes on drawing
    // its older copy. The dirt and temperature lists follow the same rule.
    std::int32_t snowRevision = 1;
    std::vector<DirtViewItem> dirt;
    std::int32_t dirtRevision = 1;
    bool temperatureOn = false;
    std::vector<std::int32_t> tempChunks;
    std::vector<std::uint8_t> tempBytes;
    std::int32_t tempRevision = 1;

    // Frame-level calls in the order they came; per-cell calls are not listed.
    std::vector<std::string> calls;
    // Counts real copies, not calls: copySnowView() raises it after the revision check has found a
    // difference.
    int snowCopies = 0;
    // The arguments of the latest drawCreatures() call, all zero or null before the first one, so
    // that a test can check the target buffer, its size and the world pixel it starts at.
    struct CreatureCall {
        std::uint32_t* pixels;
        std::int32_t width, height, originX, originY;
    } creatures{};

    // Row by row: with 32 columns, cell (3, 2) is entry 2 * 32 + 3 = 67. There is no range check,
    // so callers must stay inside the grid.
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y * cols + x); }

    // Runs the job at once on the calling thread, so a test sees its effects as soon as the call
    // returns.
    void run(const Job& job) override { job(); }
    float waterAt(int x, int y) override { return water[at(x, y)]; }
    // Copies the four pixels in any case, but the result looks at the upper two alone. A cloud set
    // by a test must therefore have a non-zero pixel in its upper row to be reported.
    bool sampleCloudPixels(int x, int y, std::uint32_t out[4]) override {
        const Quad& q = clouds[at(x, y)];
        for (int k = 0; k < 4; ++k) out[k] = q[k];
        return q[0] != 0 || q[1] != 0;
    }
    // Returns how many of the four pixels are non-zero. Zero stands for an empty pixel, so 4 means
    // that the scene fills the cell and 1 to 3 that something beneath may show through.
    int scenePixels(int x, int y, std::uint32_t out[4]) override {
        int n = 0;
        for (int k = 0; k < 4; ++k) {
            out[k] = scene[at(x, y)][k];
            n += out[k] != 0;
        }
        return n;
    }
    void plantImageStats(std::int32_t out[3]) override { out[0] = out[1] = out[2] = 0; }
    void latchScenes() override { calls.push_back("latch"); }
    void drawCreatures(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int32_t originX,
                       std::int32_t originY) override {
        calls.push_back("creatures");
        creatures = {pixels, width, height, originX, originY};
    }
    void takeSoundSources(std::vector<SplashSound>& out) override { out.clear(); }
    void copyDropView(std::vector<DropViewEntry>& out) override {
        calls.push_back("drops");
        out = drops;
    }
    // The call is logged before the revision check, so the list of calls also shows the frames in
    // which nothing was copied. On a match, out and revision stay as the caller left them.
    bool copySnowView(std::vector<SnowViewItem>& out, std::int32_t& revision) override {
        calls.push_back("snow");
        if (revision == snowRevision) return false;
        ++snowCopies;
        out = snow;
        revision = snowRevision;
        return true;
    }
    bool copyDirtView(std::vector<DirtViewItem>& out, std::int32_t& revision) override {
        calls.push_back("dirt");
        if (revision == dirtRevision) return false;
        out = dirt;
        revision = dirtRevision;
        return true;
    }
    // Returns the previous state and leaves the call log alone.
    bool setTemperatureView(bool on) override {
        const bool was = temperatureOn;
        temperatureOn = on;
        return was;
    }
    bool temperatureView() override {
        calls.push_back("tempView");
        return temperatureOn;
    }
    // The two lists run in parallel: the 256 bytes from values[i * 256] on belong to the chunk
    // numbered chunks[i].
    bool copyTempView(std::vector<std::int32_t>& chunks, std::vector<std::uint8_t>& values,
                      std::int32_t& revision) override {
        calls.push_back("tempCopy");
        if (revision == tempRevision) return false;
        chunks = tempChunks;
        values = tempBytes;
        revision = tempRevision;
        return true;
    }
    // The comma expression stores the value first and then yields true as the result.
    bool yearFraction(double* out) override { return *out = 0.0, true; }
    bool yearNumber(std::int32_t* out) override { return *out = 1, true; }
    void copyPlantTops(std::vector<PlantTopItem>& out) override { out.clear(); }
    bool simTime(double* out) override { return *out = 0.0, true; }
    bool timeLapse(double* out) override { return *out = 1.0, true; }
    void saveState(std::string& blob) override { blob.clear(); }
    void takeTileEvents(std::vector<TilePos>& out) override { out.clear(); }
};

// Each frame reads the counter three times (start, after the cells, end); this
// clock makes the cells take 2 ms, the frame 5 ms and frames start 16 ms apart.
class SteppingClock final : public RefreshClock {
public:
    std::uint32_t millis() override { return 0; }
    void sleep(std::uint32_t) override {}
    // Returns the time before the step is added. From a start at t the three reads give t, t +
    // 2000 and t + 5000, and the next frame starts at t + 16000. One read more or less per frame
    // would shift this pattern and break the times expected by the statistics test.
    std::uint64_t counter() override {
        static constexpr std::uint64_t steps[3] = {2000, 3000, 11000};
        const std::uint64_t now = ticks;
        ticks += steps[reads++ % 3];
        return now;
    }
    // One million ticks per second, so a tick is a microsecond and the steps above need no
    // conversion.
    std::uint64_t counterFrequency() override { return 1000000; }

    std::uint64_t ticks = 1000000;
    int reads = 0;
};

// 4 x 2 tiles: 32 x 16 cells, drawn whole by a 64 x 32 view at scroll (0, 0).
constexpr int Cols = 32;
constexpr int Rows = 16;

// One complete setup: a map, the scripted simulation, a clock, separate statistics and a renderer
// that joins them. A test changes the world through the helpers, calls draw() and reads pixels
// back. The renderer is given the members declared above it, so they must stay above it: they are
// then built first and destroyed last.
struct Scenery {
    Map map;
    ScriptedCA sim{Cols, Rows};
    SteppingClock clock;
    CellLayerStats stats;
    WorldRenderer renderer{sim, map, clock, stats};
    // A little larger than the view, so the image has to take on the view's size when a frame is
    // drawn. The pointer is owned here and released in the destructor.
    PixelImage* image = createPixelImage(2 * Cols + 4, 2 * Rows + 4);
    RenderView view;

    // The map gets its size after the renderer has been built on it. 32 / 8 by 16 / 8 gives 4 x 2
    // tiles.
    Scenery() {
        map.resize(Cols / Map::CellsPerTile, Rows / Map::CellsPerTile);
        view.width = 2 * Cols;
        view.height = 2 * Rows;
    }
    ~Scenery() { destroyPixelImage(image); }
    // A copy would release the same image twice, and its renderer would still refer to the first
    // object's members.
    Scenery(const Scenery&) = delete;
    Scenery& operator=(const Scenery&) = delete;

    // The depth lives in the simulation and the wet flag in the map, so both are set together to
    // make a cell count as water.
    void wet(int x, int y, float w) {
        sim.water[sim.at(x, y)] = w;
        map.setWetCell(x, y, 1);
    }
    // The five bytes are stored in the order given: mud, organic, deposit, dry, algae. Raising the
    // revision makes the next frame fetch the list again.
    void dirtAt(int x, int y, std::uint8_t mud, std::uint8_t organic, std::uint8_t deposit, std::uint8_t dry,
                std::uint8_t algae) {
        sim.dirt.push_back({x, y, mud, organic, deposit, dry, algae});
        ++sim.dirtRevision;
    }
    // Switches the temperature view on and records one cell's byte.
    void temperatureAt(int x, int y, std::uint8_t byte) {
        sim.temperatureOn = true;
        // Rounded up, so that a partly filled last chunk counts too: (32 + 15) / 16 = 2 chunks in
        // a row. Cell (20, 13) then falls into chunk 0 * 2 + 1 = 1.
        const int chunkCols = (Cols + 15) / 16;
        const std::int32_t chunk = (y / 16) * chunkCols + x / 16;
        // The size of the list serves as "not found". It is also the index the chunk gets when it
        // is appended, so slot needs no change afterwards.
        std::size_t slot = sim.tempChunks.size();
        for (std::size_t i = 0; i < sim.tempChunks.size(); ++i)
            if (sim.tempChunks[i] == chunk) slot = i;
        if (slot == sim.tempChunks.size()) {
            sim.tempChunks.push_back(chunk);
            // A new chunk starts with 255 in its 256 bytes, the value for "no temperature", so
            // neighbours of the recorded cell stay untinted.
            sim.tempBytes.resize(sim.tempBytes.size() + 256, 255);
        }
        // Rows of 16 within the chunk: cell (20, 13) is byte 13 * 16 + 4 = 212 of its block.
        sim.tempBytes[slot * 256 + static_cast<std::size_t>((y % 16) * 16 + x % 16)] = byte;
        ++sim.tempRevision;
    }
    void snowAt(int x, int y, float depth) {
        sim.snow.push_back({x, y, depth});
        ++sim.snowRevision;
    }
    void ice(int x, int y) { map.setSolidCell(x, y, Map::CellIce); }
    void covered(int x, int y) { map.setSolidCell(x, y, Map::CellCovered); }
    // flag picks the kind of drop: 's' splash, 'f' falling water, 'r' resting, '*' snowflake. Any
    // other value, such as 0, sets none of them, which is how the tests ask for a rain streak. The
    // default originY, far above the grid, stands for falling water without a start row.
    void drop(float x, float y, float vx, float vy, int flag, float originY = -1e9f) {
        DropViewEntry d;
        d.x = x;
        d.y = y;
        d.vx = vx;
        d.vy = vy;
        d.splash = flag == 's';
        d.falling = flag == 'f';
        d.resting = flag == 'r';
        d.snowflake = flag == '*';
        d.originY = originY;
        sim.drops.push_back(d);
    }

    void draw() { renderer.drawFrame(*image, view); }
    // The stride is the image's current width, which a frame sets to the view's width. Coordinates
    // are therefore those of the last frame drawn, and reading before the first draw() uses the
    // size the image was created with.
    std::uint32_t pixel(int px, int py) const { return image->pixels()[py * image->width + px]; }
    // The four pixels of a cell (scroll 0): top-left, top-right, bottom-left, bottom-right.
    Quad cell(int x, int y) const {
        return {pixel(2 * x, 2 * y), pixel(2 * x + 1, 2 * y), pixel(2 * x, 2 * y + 1), pixel(2 * x + 1, 2 * y + 1)};
    }
};

Quad all(std::uint32_t c) { return {c, c, c, c}; }

// Comparing the text instead of the numbers makes a failed check print colours in the same
// hexadecimal form as the table. Four groups of eight digits with three spaces take 35 characters,
// well within the buffer.
std::string hex(const Quad& q) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X %08X %08X %08X", q[0], q[1], q[2], q[3]);
    return text;
}

// One row of the table: setup changes a fresh Scenery, and after one frame cell (x, y) must show
// the expected four pixels. The remaining cells are not looked at.
struct CellCase {
    const char* what;
    std::function<void(Scenery&)> setup;
    int x, y;
    Quad expected;
};

TEST(WorldRendererCells, ColoursOfOneCell) {
    // Colours are written with red in the highest byte and opacity in the lowest. For plain water
    // the expected values lose 50 of green and 25 of blue per unit of depth: 0.5 gives 7D F2, 1.0
    // gives 64 E6 and 2.0 gives 32 CD. From 2.0 on, these two stay and red rises, to 7F at 2.75
    // and to FF at 5.0.
    const CellCase cases[] = {
        // Water by depth; the ramp runs from light to deep blue, then reddens.
        {"shallow water", [](Scenery& s) { s.wet(3, 2, 0.5f); }, 3, 2, all(0x007DF2FF)},
        {"water at the end of the blue ramp", [](Scenery& s) { s.wet(3, 2, 2.0f); }, 3, 2, all(0x0032CDFF)},
        {"deep water turns red", [](Scenery& s) { s.wet(3, 2, 2.75f); }, 3, 2, all(0x7F32CDFF)},
        {"very deep water", [](Scenery& s) { s.wet(3, 2, 5.0f); }, 3, 2, all(0xFF32CDFF)},
        // Tints of wet cells.
        {"algae",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             s.dirtAt(3, 2, 0, 0, 0, 0, 254);
         },
         3, 2, all(0x277D5EFF)},
        {"mud",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             s.dirtAt(3, 2, 255, 0, 0, 0, 0);
         },
         3, 2, all(0x6C5547FF)},
        {"deposit and organic matter",
         [](Scenery& s) {
             s.wet(3, 2, 1.0f);
             s.dirtAt(3, 2, 0, 64, 128, 0, 0);
         },
         3, 2, all(0x39566BFF)},
        {"organic matter alone",
         [](Scenery& s) {
             s.wet(3, 2, 0.5f);
             s.dirtAt(3, 2, 0, 100, 0, 0, 0);
         },
         3, 2, all(0x1776AFFF)},
        {"algae under mud",
         [](Scenery& s) {
             s.wet(3, 2, 1.0f);
             s.dirtAt(3, 2, 60, 0, 0, 0, 100);
         },
         3, 2, all(0x256E98FF)},
        {"a dirt word with the dry flag leaves water untinted",
         [](Scenery& s) {
             // Mud of 200 would tint the water strongly, but the fourth byte marks the entry as
             // dry, so the colour is that of clean water at depth 1.0.
             s.wet(3, 2, 1.0f);
             s.dirtAt(3, 2, 200, 0, 0, 1, 0);
         },
         3, 2, all(0x0064E6FF)},
        {"0 degrees",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             s.temperatureAt(3, 2, 0);
         },
         3, 2, all(0x1932C8FF)},
        {"7 degrees",
         [](Scenery& s) {
             // The byte counts sixths of a degree: 7 * 6 = 42. The other cases use the same scale,
             // such as 78 for 13 degrees and 168 for 28.
             s.wet(3, 2, 2.0f);
             s.temperatureAt(3, 2, 42);
         },
         3, 2, all(0x26A0A2FF)},
        {"13 degrees in the second chunk row",
         [](Scenery& s) {
             // Cell (20, 13) lies in the right-hand chunk, at column 4 and row 13 of it. This
             // catches a lookup that forgets the chunk's own origin.
             s.wet(20, 13, 0.5f);
             s.temperatureAt(20, 13, 78);
         },
         20, 13, all(0x7DBE64FF)},
        {"28 degrees: the ramp's end at full strength",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             s.temperatureAt(3, 2, 168);
         },
         3, 2, all(0xB62D3CFF)},
        {"40 degrees",
         [](Scenery& s) {
             // 240 is well beyond the 168 of the previous case, yet the same colour is expected:
             // the ramp holds its last value instead of running on.
             s.wet(3, 2, 2.0f);
             s.temperatureAt(3, 2, 240);
         },
         3, 2, all(0xB62D3CFF)},
        {"mud, then temperature",
         [](Scenery& s) {
             s.wet(3, 2, 1.0f);
             // Both tints apply to one cell. Blending is not symmetric, so swapping the two steps
             // in the renderer would change this colour.
             s.dirtAt(3, 2, 200, 0, 0, 0, 0);
             s.temperatureAt(3, 2, 114);
         },
         3, 2, all(0xD6A43AFF)},
        {"temperature bytes are ignored while the view is off",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             s.temperatureAt(3, 2, 240);
             // The helper has just switched the view on. Switching it off again leaves the
             // recorded byte in place, so the case shows that the switch decides and not the
             // presence of data.
             s.sim.temperatureOn = false;
         },
         3, 2, all(0x0032CDFF)},
        {"no temperature recorded",
         [](Scenery& s) {
             s.wet(3, 2, 2.0f);
             // Recording the neighbour creates the chunk that also holds (3, 2), whose own byte
             // stays 255. The case therefore tests the "none" value and not a missing chunk.
             s.temperatureAt(4, 2, 240);
         },
         3, 2, all(0x0032CDFF)},
        // Snow: a depth of 2.5 marks three cells, the upper one as the top.
        {"snow top", [](Scenery& s) { s.snowAt(7, 5, 2.5f); }, 7, 3, all(0xFFFFFFFF)},
        {"snow below the top", [](Scenery& s) { s.snowAt(7, 5, 2.5f); }, 7, 4, all(0xE3EBF8FF)},
        {"snow at the entry's own cell", [](Scenery& s) { s.snowAt(7, 5, 2.5f); }, 7, 5, all(0xE8F0FDFF)},
        {"snow ends above the top", [](Scenery& s) { s.snowAt(7, 5, 2.5f); }, 7, 2, all(0)},
        {"thin snow is one top cell", [](Scenery& s) { s.snowAt(12, 9, 0.3f); }, 12, 9, all(0xFDFEFEFF)},
        {"snow below 0.25 marks nothing", [](Scenery& s) { s.snowAt(12, 9, 0.2f); }, 12, 9, all(0)},
        {"water hides snow",
         [](Scenery& s) {
             // The snow is deep enough to show on dry ground, as the 0.3 case above proves, so its
             // absence here is due to the water.
             s.snowAt(12, 9, 0.3f);
             s.wet(12, 9, 2.0f);
         },
         12, 9, all(0x0032CDFF)},
        // Ice: the column (5, 3) to (5, 8), open above and below.
        {"ice top row",
         [](Scenery& s) {
             // Six cells of ice in one column. The same column serves three cases, because the
             // shading of a cell depends on how much ice lies above it and on whether its upper or
             // lower side is open.
             for (int y = 3; y <= 8; ++y) s.ice(5, y);
         },
         5, 3, {0xEEF6FCF8, 0xEEF6FCF8, 0xE1F9FFEC, 0xD0ECFBEC}},
        {"ice two cells down",
         [](Scenery& s) {
             for (int y = 3; y <= 8; ++y) s.ice(5, y);
         },
         5, 5, {0x9FCDF0E0, 0x9DCBEFE0, 0x9FCDF0E0, 0x9CCBEFE0}},
        {"ice underside, four cells of ice above",
         [](Scenery& s) {
             for (int y = 3; y <= 8; ++y) s.ice(5, y);
         },
         5, 8, {0xECF6FCD4, 0xECF6FCD4, 0x73B2EAD4, 0xCAE0F4D4}},
        {"ice in the grid's top row", [](Scenery& s) { s.ice(6, 0); }, 6, 0,
         {0xEEF6FCF8, 0xEEF6FCF8, 0xB0D7F3EC, 0xADD6F3EC}},
        {"ice wins over water",
         [](Scenery& s) {
             // The expected pixels equal those of the case before it, where the cell held no
             // water: the water leaves no trace in them.
             s.ice(6, 0);
             s.wet(6, 0, 1.0f);
         },
         6, 0, {0xEEF6FCF8, 0xEEF6FCF8, 0xB0D7F3EC, 0xADD6F3EC}},
        // Dry dirt on the ground.
        {"dry dirt", [](Scenery& s) { s.dirtAt(9, 10, 100, 50, 20, 1, 0); }, 9, 10, all(0x564722C4)},
        {"a dry deposit", [](Scenery& s) { s.dirtAt(9, 10, 10, 0, 200, 1, 0); }, 9, 10, all(0x604620E0)},
        {"wet dirt on a dry cell shows nothing", [](Scenery& s) { s.dirtAt(9, 10, 100, 50, 20, 0, 0); }, 9, 10,
         all(0)},
        // Covered cells and the map mask.
        {"map mask",
         [](Scenery& s) {
             s.covered(1, 1);
             s.view.mapMask = true;
         },
         1, 1, all(0xFF000090)},
        {"covered cell without the mask", [](Scenery& s) { s.covered(1, 1); }, 1, 1, all(0)},
        {"covered cell without the mask shows clouds",
         [](Scenery& s) {
             // Without the mask a covered cell paints nothing of its own, so the cloud pixels
             // arrive unchanged.
             s.covered(1, 1);
             s.sim.clouds[s.sim.at(1, 1)] = {0x11223344, 0x55667788, 0x11223344, 0x55667788};
         },
         1, 1, {0x11223344, 0x55667788, 0x11223344, 0x55667788}},
        {"the mask leaves open cells alone",
         [](Scenery& s) {
             s.view.mapMask = true;
             s.wet(1, 1, 2.0f);
         },
         1, 1, all(0x0032CDFF)},
        // Clouds and scene pixels.
        {"clouds in open air",
         [](Scenery& s) { s.sim.clouds[s.sim.at(2, 3)] = {0xAABBCCDD, 0, 0xAABBCCDD, 0}; },
         2, 3, {0xAABBCCDD, 0, 0xAABBCCDD, 0}},
        {"a full scene covers water",
         [](Scenery& s) {
             s.wet(2, 3, 2.0f);
             // Four non-zero pixels make scenePixels() return 4. The small values are no realistic
             // colours, but any trace of water mixed in would show at once.
             s.sim.scene[s.sim.at(2, 3)] = {1, 2, 3, 4};
         },
         2, 3, {1, 2, 3, 4}},
        {"a half scene over water",
         [](Scenery& s) {
             s.wet(2, 3, 2.0f);
             // The zero pixels in the lower half are holes, through which the water has to appear
             // in its usual colour.
             s.sim.scene[s.sim.at(2, 3)] = {0x10203040, 0x50607080, 0, 0};
         },
         2, 3, {0x10203040, 0x50607080, 0x0032CDFF, 0x0032CDFF}},
        {"a scene pixel over ice",
         [](Scenery& s) {
             s.ice(6, 0);
             // Only the lower left pixel is set. The other three must keep the shading this ice
             // cell has without a scene.
             s.sim.scene[s.sim.at(6, 0)] = {0, 0, 0x0A0B0C0D, 0};
         },
         6, 0, {0xEEF6FCF8, 0xEEF6FCF8, 0x0A0B0C0D, 0xADD6F3EC}},
        {"a scene pixel over clouds",
         [](Scenery& s) {
             s.sim.clouds[s.sim.at(2, 3)] = {0xAABBCCDD, 0, 0xAABBCCDD, 0};
             s.sim.scene[s.sim.at(2, 3)] = {0, 0x01020304, 0, 0};
         },
         2, 3, {0xAABBCCDD, 0x01020304, 0xAABBCCDD, 0}},
        {"nothing at all", [](Scenery&) {}, 2, 3, all(0)},
    };
    for (const CellCase& c : cases) {
        // A new setup for each case, since the renderer keeps snow marks, copied lists and
        // falling-water stamps from one frame to the next.
        Scenery s;
        c.setup(s);
        s.draw();
        EXPECT_EQ(hex(s.cell(c.x, c.y)), hex(c.expected)) << c.what;
    }
}

TEST(WorldRendererCells, ShadedIceMatchesThePlainRule) {
    // The renderer keeps the noise lattice between cells; every pixel must be the
    // one the plain per-pixel rule gives, in any order of cells.
    Map map;
    // 8 x 4 tiles of 8 cells give 64 x 32 cells. The pattern below leaves one cell in five of a
    // row open, so the ice has many tops, undersides and depths.
    map.resize(8, 4);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x)
            if ((x * 7 + y * 3) % 5 != 0) map.setSolidCell(x, y, Map::CellIce);
    // One shader serves the whole test, across both passes and all three grids. That is what puts
    // its kept blocks to the test.
    render::IceShader shader;
    for (int pass = 0; pass < 2; ++pass) {
        // Going from the bottom row upwards means that the blocks are first needed in reverse
        // order, which a cache relying on top-down drawing would not survive.
        for (int y = 31; y >= 0; --y) {
            for (int i = 0; i < 64; ++i) {
                // 37 and 64 share no factor, so the second pass still visits each column once, but
                // in leaps: 0, 37, 10, 47 and so on.
                const int x = pass == 0 ? i : (i * 37) % 64;  // second pass jumps about
                if (map.solidCellAt(x, y) != Map::CellIce) continue;
                std::uint32_t fast[4], plain[4];
                shader.shade(map, x, y, fast);
                render::icePixels(map, x, y, plain);
                for (int k = 0; k < 4; ++k) ASSERT_EQ(fast[k], plain[k]) << x << "," << y << " pixel " << k;
            }
        }
        // 128 x 64 world pixels: four blocks of 16 pixel rows, worked out once.
        EXPECT_EQ(shader.blockCount(), 4u);
    }

    // Another grid lays the blocks out anew.
    map.resize(4, 4);
    // Ice in the bottom row alone, so that a single block is needed out of the four that this grid
    // of 32 x 32 cells spans.
    for (int x = 0; x < 32; ++x) map.setSolidCell(x, 31, Map::CellIce);
    for (int x = 0; x < 32; ++x) {
        std::uint32_t fast[4], plain[4];
        shader.shade(map, x, 31, fast);
        render::icePixels(map, x, 31, plain);
        for (int k = 0; k < 4; ++k) ASSERT_EQ(fast[k], plain[k]) << x << " pixel " << k;
    }
    // One, not five: the blocks of the former grid no longer count, and blocks that nobody asked
    // for have not been worked out.
    EXPECT_EQ(shader.blockCount(), 1u);

    // Across the edges of blocks, left and right as well as up and down
    // (blocks are 256 cells wide and 8 high).
    map.resize(40, 3);
    // Columns 240 to 271 straddle the block edge at 256, and 24 rows make three block rows. Two by
    // three gives the six blocks expected at the end.
    for (int y = 0; y < 24; ++y)
        for (int x = 240; x < 272; ++x)
            if ((x + y) % 7 != 0) map.setSolidCell(x, y, Map::CellIce);
    for (int y = 23; y >= 0; --y) {
        for (int x = 240; x < 272; ++x) {
            if (map.solidCellAt(x, y) != Map::CellIce) continue;
            std::uint32_t fast[4], plain[4];
            shader.shade(map, x, y, fast);
            render::icePixels(map, x, y, plain);
            for (int k = 0; k < 4; ++k) ASSERT_EQ(fast[k], plain[k]) << x << "," << y << " pixel " << k;
        }
    }
    EXPECT_EQ(shader.blockCount(), 6u);
}

TEST(WorldRendererCells, IceFramesMatchThePlainRule) {
    // Whole frames over ice with holes, open cells and scenes in it: the ice is
    // drawn in runs of cells, which must give each cell the plain rule's pixels
    // and leave every scene pixel where it was. 40 x 3 tiles: 320 x 24 cells,
    // so that runs cross the edges of the texture's blocks both ways.
    Map map;
    map.resize(40, 3);
    const int cols = map.getCellWidth(), rows = map.getCellHeight();
    // Sized from the map, because the renderer asks both with the same cell coordinates.
    ScriptedCA sim(cols, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            if ((x * 5 + y * 11) % 37 == 0) continue;  // open cells: tops and undersides in the ice
            map.setSolidCell(x, y, Map::CellIce);
            // A full scene in some cells and, in the next line, a single pixel in others. Both
            // conditions hold together only where x + 3 * y is 0, since the next common multiple,
            // 899, is beyond the largest sum of 388. That cell, (0, 0), has been skipped as open.
            if ((x + 3 * y) % 29 == 0) sim.scene[sim.at(x, y)] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF01};
            if ((x + 3 * y) % 31 == 0) sim.scene[sim.at(x, y)] = {0, 0x0A0B0C0D, 0, 0};
        }
    map.setSolidCell(255, 10, Map::CellOpen);  // a run that ends at a block's last column
    SteppingClock clock;
    CellLayerStats stats;
    WorldRenderer renderer(sim, map, clock, stats);
    // Exactly as large as the view, two pixels per cell: 640 x 48.
    PixelImage* image = createPixelImage(2 * cols, 2 * rows);
    RenderView view;
    view.width = 2 * cols;
    view.height = 2 * rows;
    for (int frame = 0; frame < 2; ++frame) {  // blocks worked out, then read from the cache
        renderer.drawFrame(*image, view);
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                // Open cells are left out of the comparison, as the plain ice rule has no say over
                // them.
                if (map.solidCellAt(x, y) != Map::CellIce) continue;
                std::uint32_t plain[4];
                render::icePixels(map, x, y, plain);
                const Quad& scene = sim.scene[sim.at(x, y)];
                const bool whole = scene[0] != 0 && scene[1] != 0 && scene[2] != 0 && scene[3] != 0;
                for (int k = 0; k < 4; ++k) {
                    // A scene pixel wins wherever it is non-zero, and the plain rule supplies the
                    // rest.
                    const std::uint32_t want = whole || scene[k] != 0 ? scene[k] : plain[k];
                    // The low bit of k picks the column and the next bit the row: k = 2 is the
                    // lower left pixel, (2 * x, 2 * y + 1).
                    const int px = 2 * x + (k & 1), py = 2 * y + (k >> 1);
                    ASSERT_EQ(image->pixels()[py * image->width + px], want)
                        << "frame " << frame << " cell " << x << "," << y << " pixel " << k;
                }
            }
        }
    }
    destroyPixelImage(image);
}

TEST(WorldRendererCells, OnlyTheViewsCellsAreDrawn) {
    // A 20 x 10 view holds 10 x 5 cells; cell column 10 lies in the rectangle but
    // past the view, and drawing it would spill into the next pixel row.
    Scenery s;
    // Water in column 10 alone. The cells that belong to the view stay dry, so any coloured pixel
    // must have come from the column past it.
    for (int y = 0; y < Rows; ++y) s.wet(10, y, 2.0f);
    s.view.width = 20;
    s.view.height = 10;
    s.draw();
    // The image was created as 68 x 36 and must have taken on the size of the view.
    EXPECT_EQ(s.image->width, 20);
    EXPECT_EQ(s.image->height, 10);
    for (int py = 0; py < 10; ++py)
        for (int px = 0; px < 20; ++px) EXPECT_EQ(s.pixel(px, py), 0u) << px << "," << py;
}

TEST(WorldRendererCells, ScrolledViewDrawsFromItsOrigin) {
    Scenery s;
    s.wet(12, 7, 2.0f);
    s.view.scrollX = 20;  // cell 10
    s.view.scrollY = 8;   // cell 4
    s.view.width = 20;
    s.view.height = 10;
    s.draw();
    // Cell (12, 7) is cell (2, 3) of the image.
    EXPECT_EQ(s.pixel(4, 6), 0x0032CDFFu);
    EXPECT_EQ(s.pixel(5, 7), 0x0032CDFFu);
    EXPECT_EQ(s.pixel(3, 6), 0u);
    EXPECT_EQ(s.sim.creatures.originX, 20);
    EXPECT_EQ(s.sim.creatures.originY, 8);

    // An odd scroll (keyboard steps of one pixel) still draws whole cells: the
    // frame's origin is the world pixel its first pixel shows.
    s.view.scrollX = 21;
    s.view.scrollY = 9;
    const FrameOrigin origin = s.renderer.drawFrame(*s.image, s.view);
    EXPECT_EQ(origin.x, 20);
    EXPECT_EQ(origin.y, 8);
    EXPECT_EQ(s.pixel(4, 6), 0x0032CDFFu);
}

TEST(WorldRendererCells, ResizedViewClearsTheImage) {
    Scenery s;
    s.wet(0, 0, 2.0f);
    s.draw();
    // Shrink the view: the old rows are laid out with the new stride, so stale
    // pixels would show unless the image is cleared.
    std::fill(s.image->pixels(), s.image->pixels() + 64 * 32, 0xDEADBEEFu);
    // At the grid's right edge the last two pixel columns show no cell at all.
    s.view.scrollX = 56;
    s.view.width = 10;
    s.view.height = 6;
    s.map.setWetCell(0, 0, 0);
    s.draw();
    // Reads the buffer in one run of 60 pixels, because the stride is now 10 and no longer 64.
    for (int i = 0; i < 10 * 6; ++i) EXPECT_EQ(s.image->pixels()[i], 0u) << i;
}

// --- falling water and drops ---

struct TrailCase {
    const char* what;
    float x, y, vx, vy, originY;
    int firstRow, lastRow;  // stamped rows of column floor(x)
};

TEST(WorldRendererDrops, FallingWaterTrails) {
    // The trail ends at the drop's own row, floor(12.5) = 12, and reaches back 4 rows or 4 * vy
    // rows, whichever is more: at vy = 2 that is 8 rows, 5 to 12. A start row cuts it short. With
    // vy = 3 it would reach up to row 1, but a start at 10.5 leaves rows 11 and 12. The drop's own
    // row is stamped even when the start row lies below it.
    const TrailCase cases[] = {
        {"no start row, fast: the last 4 vy rows", 20.5f, 12.5f, 0.0f, 2.0f, -1e9f, 5, 12},
        {"no start row, slow: the last 4 rows", 20.5f, 12.5f, 0.0f, 0.5f, -1e9f, 9, 12},
        {"a start row half a cell up", 20.5f, 12.5f, 0.0f, 0.5f, 12.0f, 12, 12},
        {"fast, started two rows up", 20.5f, 12.5f, 0.0f, 3.0f, 10.5f, 11, 12},
        {"not yet below its start row", 20.5f, 12.5f, 0.0f, 3.0f, 13.0f, 12, 12},
        {"standing still", 20.5f, 12.5f, 0.0f, 0.0f, 10.0f, 10, 12},
    };
    for (const TrailCase& c : cases) {
        Scenery s;
        s.drop(c.x, c.y, c.vx, c.vy, 'f', c.originY);
        s.draw();
        // The whole column is checked, so a trail that is too long fails as surely as one that is
        // too short.
        for (int y = 0; y < Rows; ++y) {
            const bool stamped = y >= c.firstRow && y <= c.lastRow;
            EXPECT_EQ(s.cell(20, y), all(stamped ? 0x1A78F0FFu : 0u)) << c.what << ", row " << y;
        }
    }
}

TEST(WorldRendererDrops, FallingWaterShowsForTwoFrames) {
    Scenery s;
    s.drop(10.5f, 8.5f, 0.0f, 0.5f, 'f', 8.0f);
    s.draw();
    EXPECT_EQ(s.cell(10, 8), all(0x1A78F0FF));
    // The simulation now reports no drops at all. What the next frame shows can only come from the
    // stamps that the renderer kept.
    s.sim.drops.clear();
    s.draw();
    EXPECT_EQ(s.cell(10, 8), all(0x1A78F0FF)) << "the frame after";
    s.draw();
    EXPECT_EQ(s.cell(10, 8), all(0)) << "two frames after";
}

TEST(WorldRendererDrops, FramesPastTheSigned32BitLimit) {
    Scenery s;
    // Drawing raises the number first, so the next frame is 2^31 - 1, the largest that fits a
    // signed 32-bit value, and the one after it no longer fits.
    s.renderer.setFrameNumber((std::int64_t{1} << 31) - 2);
    s.drop(10.5f, 8.5f, 0.0f, 0.5f, 'f', 8.0f);
    s.draw();  // frame 2^31 - 1
    s.sim.drops.clear();
    EXPECT_EQ(s.cell(10, 8), all(0x1A78F0FF));
    s.draw();  // frame 2^31
    EXPECT_EQ(s.renderer.frameNumber(), std::int64_t{1} << 31);
    EXPECT_EQ(s.cell(10, 8), all(0x1A78F0FF));
    // A comparison that wrapped around could make old or missing stamps look recent for a long
    // time, so several frames are tried, on a stamped cell and on one that never had a stamp.
    for (int i = 0; i < 3; ++i) {
        s.draw();
        EXPECT_EQ(s.cell(10, 8), all(0)) << "frame 2^31 + " << i + 1;
        EXPECT_EQ(s.cell(11, 8), all(0)) << "never stamped";
    }
}

TEST(WorldRendererDrops, MovingTheViewForgetsTheStamps) {
    for (const bool move : {false, true}) {
        Scenery s;
        // Smaller than the grid, so that there is room to scroll. Both runs draw the same frames
        // and differ only in the scroll between them.
        s.view.width = 40;
        s.view.height = 20;
        s.drop(12.5f, 8.5f, 0.0f, 0.5f, 'f', 8.0f);
        s.draw();
        s.sim.drops.clear();
        if (move) s.view.scrollX = 2;  // one cell
        s.draw();
        // World pixel 24, the left edge of cell 12, at its place in the scrolled view: 24 without
        // the move and 22 after it. Reading the same world cell shows that the stamp was dropped
        // and not merely shifted.
        const int px = 24 - s.view.scrollX;
        EXPECT_EQ(s.pixel(px, 16), move ? 0u : 0x1A78F0FFu) << (move ? "moved" : "kept");
    }
}

TEST(WorldRendererDrops, FirstFrameHasNoRecentFallingWater) {
    Scenery s;
    s.draw();
    // The count starts at 2, so the first frame is number 3. Cells that were never stamped must
    // not look as if they had been stamped in the frame before.
    EXPECT_EQ(s.renderer.frameNumber(), 3);
    for (int y = 0; y < Rows; ++y)
        for (int x = 0; x < Cols; ++x) ASSERT_EQ(s.cell(x, y), all(0)) << x << "," << y;
}

// A position in image pixels, not in cells, with the colour expected there.
struct DropPixel {
    int px, py;
    std::uint32_t colour;
};

struct DropCase {
    const char* what;
    float x, y, vx, vy;
    int flag;
    // The complete result: a pixel not listed here must be 0, and an empty list means that the
    // drop draws nothing.
    std::vector<DropPixel> pixels;
};

TEST(WorldRendererDrops, DropPixels) {
    // A position in cells is doubled and rounded down to find the pixel: 15.25 gives 30 and 6.75
    // gives 13. A streak starts at the drop and runs back against its motion, losing opacity on
    // the way: AA, 91, 78 and 5F are 170, 145, 120 and 95. The last rows hold values that cannot
    // be turned into a pixel, or that fall outside the view or the grid. These must be dropped
    // before they reach the image.
    const DropCase cases[] = {
        {"snowflake", 15.25f, 6.75f, 0.0f, 0.004f, '*', {{30, 13, 0xFFFFFFEB}}},
        {"snowflake with an odd speed", 15.25f, 6.75f, 0.0f, 0.003f, '*',
         {{30, 13, 0xFFFFFFEB}, {31, 13, 0xF4F8FFC8}}},
        {"splash", 4.5f, 2.5f, 0.0f, 0.0f, 's', {{9, 5, 0xDCEBFFD2}}},
        {"resting drop", 8.5f, 6.5f, 0.0f, 0.0f, 'r', {{17, 12, 0x3C8CF0C8}, {17, 13, 0x1A78F0E6}}},
        {"rain streak", 10.25f, 5.25f, 0.0f, 1.0f, 0,
         {{20, 10, 0xC0D6FFAA}, {20, 9, 0xC0D6FF91}, {20, 8, 0xC0D6FF78}, {20, 7, 0xC0D6FF5F}}},
        {"slow rain: two points, one cell long", 10.25f, 5.25f, 0.0f, 0.25f, 0,
         {{20, 10, 0xC0D6FFAA}, {20, 9, 0xC0D6FF73}}},
        {"slanted streak", 10.25f, 5.25f, 1.0f, 1.0f, 0,
         {{20, 10, 0xC0D6FFAA}, {19, 9, 0xC0D6FF91}, {18, 8, 0xC0D6FF78}, {17, 7, 0xC0D6FF5F}}},
        {"a drop without vertical speed draws no streak", 10.25f, 5.25f, 1.0f, 0.0f, 0, {}},
        {"a drop at no number draws nothing", std::nanf(""), 5.25f, 0.0f, 1.0f, 0, {}},
        {"an endless speed draws nothing", 10.25f, 5.25f, 0.0f, std::numeric_limits<float>::infinity(), 0, {}},
        {"an endless sideways speed draws nothing", 10.25f, 5.25f, -std::numeric_limits<float>::infinity(), 1.0f, 0,
         {}},
        {"a flake out of the view", 40.0f, 6.75f, 0.0f, 0.003f, '*', {}},
        {"a streak beyond the grid's bottom", 10.25f, 30.0f, 0.0f, 1.0f, 0, {}},
    };
    for (const DropCase& c : cases) {
        Scenery s;
        s.drop(c.x, c.y, c.vx, c.vy, c.flag);
        s.draw();
        // A blank picture of 64 x 32 pixels with the listed ones filled in. Comparing it whole
        // also catches stray pixels far from the drop.
        std::vector<std::uint32_t> expected(static_cast<std::size_t>(64 * 32), 0u);
        for (const DropPixel& p : c.pixels) expected[static_cast<std::size_t>(p.py * 64 + p.px)] = p.colour;
        for (int py = 0; py < 32; ++py)
            for (int px = 0; px < 64; ++px)
                EXPECT_EQ(s.pixel(px, py), expected[static_cast<std::size_t>(py * 64 + px)])
                    << c.what << " at " << px << "," << py;
    }
}

TEST(WorldRendererDrops, DropsNeverCoverDrawnPixels) {
    Scenery s;
    // The splash at (4.5, 2.5) lands on pixel (9, 5), which is inside this wet cell.
    s.wet(4, 2, 1.0f);                                 // water below the splash
    // The third pixel of cell (8, 6) is image pixel (16, 13), the lower of the two points that the
    // resting drop wants. The upper one, (16, 12), is free, so each point has to be tested by
    // itself.
    s.sim.scene[s.sim.at(8, 6)] = {0, 0, 0x01020304, 0};  // a scene pixel under the resting drop
    s.drop(4.5f, 2.5f, 0.0f, 0.0f, 's');
    s.drop(8.25f, 6.5f, 0.0f, 0.0f, 'r');
    s.drop(6.25f, 5.25f, 0.0f, 0.0f, 's');  // in open air
    s.draw();
    EXPECT_EQ(s.pixel(9, 5), 0x0064E6FFu) << "water stays";
    EXPECT_EQ(s.pixel(16, 13), 0x01020304u) << "the scene stays";
    EXPECT_EQ(s.pixel(16, 12), 0x3C8CF0C8u) << "the drop's upper point is in the air";
    EXPECT_EQ(s.pixel(12, 10), 0xDCEBFFD2u) << "the splash in the air";
}

TEST(WorldRendererDrops, DropPixelsAreRedrawnEachFrame) {
    Scenery s;
    s.drop(6.25f, 5.25f, 0.0f, 0.0f, 's');
    s.draw();
    EXPECT_EQ(s.pixel(12, 10), 0xDCEBFFD2u);
    // Unlike the trails of falling water, a splash leaves nothing behind for the following frame.
    s.sim.drops.clear();
    s.draw();
    EXPECT_EQ(s.pixel(12, 10), 0u);
}

// --- the view buffers ---

TEST(WorldRendererViews, SnowMarksClipToTheRectangle) {
    // The view buffers are used here without a renderer, so their clipping can be checked on
    // values that a picture would not show.
    render::RendererViews v;
    v.setRect(render::cellRectFor(0, 8, 20, 8, Cols, Rows));  // cells 0..10 x 4..8
    v.snow = {{2, 6, 4.0f},    // rows 3..6; row 3 (the top) lies above the rectangle
              {3, 10, 4.0f},   // rows 7..10; row 7 is its top, rows 9 and 10 lie below
              {4, 9, 2.0f},    // rows 8..9; row 8 is its top
              {11, 6, 2.0f},   // column outside
              {5, 6, -1.0f},   // nothing
              {6, 6, std::nanf("")},
              {7, 6, 1e30f}};  // reaches far above: all rows up to the top of the rectangle
    // An entry marks the cells from its own row upwards, one per unit of depth. With y = 10 and
    // depth 4 these are rows 7 to 10, of which the rectangle keeps 7 and 8.
    v.markSnow();
    // A mark is 0 for no snow, 1 for snow and 2 for its top cell. Where the top lies above the
    // rectangle, the visible rows stay at 1, as in column 2: row 4 must not become a false top.
    const struct {
        int x, y, mark;
    } marks[] = {{2, 4, 1}, {2, 5, 1}, {2, 6, 1}, {2, 7, 0}, {3, 7, 2}, {3, 8, 1}, {4, 8, 2}, {10, 6, 0},
                 {5, 6, 0}, {6, 6, 0}, {7, 4, 1}, {7, 6, 1}, {7, 7, 0}};
    for (const auto& m : marks) EXPECT_EQ(v.snowMarkAt(m.x, m.y), m.mark) << m.x << "," << m.y;

    // Rebuilt from scratch: marks of entries that went away are cleared.
    v.snow = {{4, 9, 2.0f}};
    // The rectangle has not changed, so the old marks have to be cleared by markSnow() itself.
    v.markSnow();
    EXPECT_EQ(v.snowMarkAt(2, 5), 0);
    EXPECT_EQ(v.snowMarkAt(7, 4), 0);
    EXPECT_EQ(v.snowMarkAt(4, 8), 2);
}

TEST(WorldRendererViews, TemperatureChunksAndMissingBytes) {
    render::RendererViews v;
    v.setRect(render::cellRectFor(0, 0, 64, 32, Cols, Rows));
    // Chunk 0's bytes are missing from the list: copying ends before it.
    v.tempChunks = {1, -5, 0};
    // Bytes for two chunks although three are listed. Zero is a valid temperature here, which lets
    // the checks tell a copied chunk from one that was left at 255.
    v.tempValues.assign(2 * 256, 0);
    // The first block belongs to the first listed chunk, number 1, whose cells start at column 16.
    // Byte 5 * 16 + 2 is therefore cell (16 + 2, 5).
    v.tempValues[0 * 256 + 5 * 16 + 2] = 60;  // chunk 1: cell (18, 5)
    v.tempValues[1 * 256 + 0] = 90;           // a negative chunk index lands nowhere
    // The number of columns is needed to place a chunk: 32 columns make two chunks in a row, so
    // chunk 1 lies to the right of chunk 0 and not below it.
    v.fillTemperatures(Cols);
    EXPECT_EQ(v.temperatureAt(18, 5), 60);
    EXPECT_EQ(v.temperatureAt(16, 0), 0);   // chunk 1, recorded 0
    EXPECT_EQ(v.temperatureAt(31, 15), 0);  // chunk 1
    EXPECT_EQ(v.temperatureAt(0, 0), 255);  // chunk 0: none
    EXPECT_EQ(v.temperatureAt(15, 15), 255);

    // With its bytes, chunk 0 is copied too; the next fill starts from "none".
    v.tempValues.resize(3 * 256, 0);
    v.tempValues[2 * 256 + 15 * 16 + 15] = 120;  // chunk 0: cell (15, 15)
    v.fillTemperatures(Cols);
    EXPECT_EQ(v.temperatureAt(15, 15), 120);
    EXPECT_EQ(v.temperatureAt(0, 0), 0);
    // Chunk 1 is no longer listed, so its cells must return to 255 and not keep the 60 of the
    // earlier fill.
    v.tempChunks = {0};
    v.fillTemperatures(Cols);
    EXPECT_EQ(v.temperatureAt(18, 5), 255);
}

TEST(WorldRendererViews, RectangleFromScrollAndView) {
    // x1 and y1 are inclusive and reach one cell past the view unless the grid ends first. For
    // "inside", x0 = 4 / 2 = 2 and x1 = 2 + 20 / 2 = 12, while the last cell drawn is 11. At the
    // right edge 20 + 20 is cut to 31, and both bounds agree.
    const struct {
        const char* what;
        int scrollX, scrollY, w, h;
        int x0, y0, x1, y1, lastX, lastY;
    } cases[] = {
        {"whole grid", 0, 0, 64, 32, 0, 0, 31, 15, 31, 15},
        {"inside", 4, 2, 20, 10, 2, 1, 12, 6, 11, 5},
        {"at the right edge", 40, 0, 40, 32, 20, 0, 31, 15, 31, 15},
        {"past the grid", 80, 40, 20, 10, 40, 20, 31, 15, 31, 15},
        {"negative scroll counts as 0", -6, -2, 20, 10, 0, 0, 10, 5, 9, 4},
        {"empty view", 0, 0, 0, 0, 0, 0, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        const render::CellRect r = render::cellRectFor(c.scrollX, c.scrollY, c.w, c.h, Cols, Rows);
        EXPECT_EQ(r.x0, c.x0) << c.what;
        EXPECT_EQ(r.y0, c.y0) << c.what;
        EXPECT_EQ(r.x1, c.x1) << c.what;
        EXPECT_EQ(r.y1, c.y1) << c.what;
        // The drawn bounds are compared only for a rectangle that has an extent in that direction.
        // Past the grid x0 = 40 lies beyond x1 = 31, and there is no last cell to speak of.
        if (r.width() > 0) {
            EXPECT_EQ(r.drawnX1(), c.lastX) << c.what;
        }
        if (r.height() > 0) {
            EXPECT_EQ(r.drawnY1(), c.lastY) << c.what;
        }
    }
    // Past the grid nothing is drawn, and a frame there is harmless.
    Scenery s;
    // Cell (40, 20), outside the grid of 32 x 16. The snow, dirt and falling drop added below
    // still have to pass through the view buffers, which have no room for them.
    s.view.scrollX = 80;
    s.view.scrollY = 40;
    s.view.width = 20;
    s.view.height = 10;
    s.snowAt(3, 3, 2.0f);
    s.dirtAt(3, 3, 9, 9, 9, 1, 0);
    s.drop(3.5f, 3.5f, 0.0f, 2.0f, 'f');
    s.draw();
    for (int i = 0; i < 20 * 10; ++i) EXPECT_EQ(s.image->pixels()[i], 0u);
}

// --- calls to the simulation ---

TEST(WorldRendererFrame, CallsTheSimulationInOrder) {
    Scenery s;
    s.sim.temperatureOn = true;
    s.draw();
    // The scenes are latched before anything is read, and the creatures come last because they are
    // painted onto the finished picture. A change of this order in the renderer should be
    // deliberate.
    const std::vector<std::string> frame = {"latch", "drops", "snow", "dirt", "tempView", "tempCopy", "creatures"};
    EXPECT_EQ(s.sim.calls, frame);
    // The creatures are drawn straight into the frame's own pixels, not into a buffer that is
    // merged later.
    EXPECT_EQ(s.sim.creatures.pixels, s.image->pixels());
    EXPECT_EQ(s.sim.creatures.width, 64);
    EXPECT_EQ(s.sim.creatures.height, 32);

    s.sim.calls.clear();
    s.sim.temperatureOn = false;
    s.draw();
    // Snow and dirt are asked for again although nothing changed, since the revision is compared
    // inside those calls. The temperature copy is left out as soon as the view reports itself off.
    EXPECT_EQ(s.sim.calls, (std::vector<std::string>{"latch", "drops", "snow", "dirt", "tempView", "creatures"}));
}

TEST(WorldRendererFrame, UnchangedViewsAreNotCopiedAgain) {
    Scenery s;
    s.snowAt(7, 5, 1.0f);
    s.draw();
    s.draw();
    s.draw();
    // Three frames, one copy: the renderer has to hand back the revision it received, or each
    // frame would copy anew.
    EXPECT_EQ(s.sim.snowCopies, 1);
    EXPECT_EQ(s.cell(7, 5), all(0xFEFFFFFF)) << "the kept copy still draws";
    // Adds an entry and raises the revision, so exactly one more copy is due.
    s.snowAt(7, 9, 1.0f);
    s.draw();
    EXPECT_EQ(s.sim.snowCopies, 2);
}

// --- the pass and the display switch ---

TEST(WorldRendererPass, NothingIsDrawnWhileTheDisplaySwitches) {
    struct Kept {
        // The initialisers save the globals as the object is created, and the destructor puts them
        // back even if an ASSERT leaves the test early.
        Map* map = theMap;
        int width = viewWidth, height = viewHeight;
        ~Kept() {
            theMap = map;
            viewWidth = width;
            viewHeight = height;
            // Published after the assignments, so that the restored view is what gets announced.
            publishView();
            allocateFrameImages(1024, 768);  // room for the default view again
        }
    } kept;
    Scenery s;
    s.wet(3, 2, 2.0f);
    // refreshPass() is handed nothing but the renderer, so the map and the view size have to be in
    // place in the globals first.
    theMap = &s.map;
    viewWidth = 64;
    viewHeight = 32;
    publishView();
    ASSERT_TRUE(allocateFrameImages(64, 32));

    enterDisplaySwitch();
    refreshPass(s.renderer);
    leaveDisplaySwitch();
    EXPECT_EQ(s.renderer.frameNumber(), 2) << "no frame while the flag was up";
    EXPECT_TRUE(s.sim.calls.empty());
    // No frame was finished, so there is nothing to take and the callback has no work to do.
    EXPECT_FALSE(takeNewFrame([](const PixelImage&, const FrameOrigin&) {}));

    // The same call as before, now with the flag down. This shows that the switch held the first
    // pass back and not some fault in the setup.
    refreshPass(s.renderer);
    EXPECT_EQ(s.renderer.frameNumber(), 3);
    std::uint32_t shown = 0;
    int width = 0;
    EXPECT_TRUE(takeNewFrame([&](const PixelImage& image, const FrameOrigin& origin) {
        width = image.width;
        // The stride is the width of the image handed in. Cell (3, 2) starts at pixel (6, 4),
        // hence 4 * width + 6.
        shown = image.pixels()[4 * image.width + 6];  // cell (3, 2)
        EXPECT_EQ(origin.x, 0);
        EXPECT_EQ(origin.y, 0);
    }));
    // The width was 0 before, so this also proves that the callback ran.
    EXPECT_EQ(width, 64);
    EXPECT_EQ(shown, 0x0032CDFFu);
}

// --- statistics ---

struct GlobalsKept {
    // Saves the globals that the statistics command needs and restores them at the end of the
    // test. Created before the objects they will point to, it is destroyed after them, and the
    // pointers are then put back.
    CA* ca = theCA;
    Map* map = theMap;
    int width = viewWidth;
    int height = viewHeight;
    // The record is shared by the whole process, and frames drawn by earlier tests would otherwise
    // be counted here.
    GlobalsKept() { cellLayerStats.reset(); }
    ~GlobalsKept() {
        theCA = ca;
        theMap = map;
        viewWidth = width;
        viewHeight = height;
        cellLayerStats.reset();
    }
};

TEST(WorldRendererStats, StatDrawReportsTheFramesDrawn) {
    GlobalsKept kept;
    Map map;
    map.resize(4, 2);
    ScriptedCA sim(Cols, Rows);
    SteppingClock clock;
    WorldRenderer renderer(sim, map, clock);  // books into the process-wide record
    PixelImage* image = createPixelImage(64, 32);
    RenderView view;
    view.width = 64;
    view.height = 32;
    // Several frames, because an interval can be measured only from the second frame on.
    for (int i = 0; i < 5; ++i) renderer.drawFrame(*image, view);
    destroyPixelImage(image);

    EXPECT_EQ(cellLayerStats.framesDrawn.load(), 5);
    // Straight from the clock's steps: 2000 for the cells, 2000 + 3000 for the frame and 2000 +
    // 3000 + 11000 between the starts of two frames.
    EXPECT_EQ(cellLayerStats.cellsMicros.load(), 2000);
    EXPECT_EQ(cellLayerStats.frameMicros.load(), 5000);
    EXPECT_EQ(cellLayerStats.intervalMicros.load(), 16000);

    // The command is given no renderer or view, so the simulation, map and view size are supplied
    // through the globals.
    theCA = &sim;
    theMap = &map;
    viewWidth = 64;
    viewHeight = 32;
    CmdParser parser(false);
    ExecuteCommand(&parser, "stat draw");
    const std::string out = parser.log->output();
    // Only the first line of the output is compared. The rate follows from the interval: 1000 /
    // 16.0 = 62.5 frames per second.
    EXPECT_EQ(out.substr(0, out.find('\n')),
              "Cell layer: 5 frames, 16.0 ms between frames (62.5 fps), drawing 5.0 ms (cells 2.0 ms), view 64x32");
}

}  // namespace
