// Builds the default world: a landscape of earth hills over stone, a spring
// with a waterfall feeding a lake that drains through a culvert into a sinkhole,
// a pond with a pump whose hose waters a garden pool, a big lake in the east,
// mountains with ice on their summit, and sun tiles in the sky. The lakes are
// filled by the simulation itself (temporary springs above them), the water is
// left to settle, and the world is saved with its water state.
//
//   make_world <tiles.png> <out.map> [--if-missing]
//
// With --if-missing an existing file is left alone: a player's world is never
// replaced by a rebuild.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Map.h"
#include "WaterCA.h"
#include "WaterTunables.h"
#include "view/TileArt.h"
#include "view/TileAtlas.h"

namespace {

constexpr int W = Map::DefaultWidth;
constexpr int H = Map::DefaultHeight;
constexpr int C = Map::CellsPerTile;

// A basin the simulation fills: columns [x0, x1], water up to the top of row level.
struct Basin {
    const char* name;
    int x0, x1;
    int level;
    int springRow;  // row of the temporary springs that fill it
};

// The shape of the land, column by column.
struct Landscape {
    int surface[W];     // first solid row
    int earthDepth[W];  // earth rows above the stone
};

int roundi(double v) { return static_cast<int>(std::lround(v)); }

// Surface rows along the map, left to right.
Landscape shapeLand() {
    Landscape land{};
    auto set = [&](int x, int s) { land.surface[x] = std::clamp(s, 4, H - 2); };
    for (int x = 0; x < W; ++x) land.earthDepth[x] = 3 + static_cast<int>(art::hash(std::uint32_t(x), 7u, 0u) % 3u);

    // Highlands at the left edge; the cliff at column 13 holds the spring.
    for (int x = 0; x <= 2; ++x) set(x, 10);
    for (int x = 3; x <= 12; ++x) set(x, 13 + (x - 3) / 3);
    set(13, 17);
    // The slope below the waterfall.
    const int slope[] = {26, 27, 28, 29, 31};
    for (int i = 0; i < 5; ++i) set(14 + i, slope[i]);
    // The spring lake, its rim and the ground before the culvert.
    for (int x = 19; x <= 44; ++x) set(x, 34 + roundi(6.0 * std::sin(M_PI * (x - 18.5) / 26.5)));
    for (int x = 45; x <= 47; ++x) set(x, 33);
    for (int x = 48; x <= 50; ++x) set(x, 34);
    set(51, 31);  // above the culvert; the shaft is cut below it
    // A hill behind the sinkhole, then a meadow falling gently to the pond.
    const int hill[] = {31, 30, 29, 29, 30, 31, 32, 33, 34};
    for (int i = 0; i < 9; ++i) set(52 + i, hill[i]);
    for (int x = 61; x <= 94; ++x) set(x, 34 + roundi(1.2 * std::sin((x - 61) * 0.35)) + (x - 61) / 17);
    for (int x = 81; x <= 83; ++x) set(x, 35);  // the pool's left rim stands higher than its right
    for (int x = 84; x <= 88; ++x) set(x, 38);  // garden pool
    for (int x = 89; x <= 94; ++x) set(x, 36);
    set(95, 37);
    // The pump pond.
    for (int x = 96; x <= 118; ++x) set(x, 38 + roundi(6.0 * std::sin(M_PI * (x - 95.5) / 23.5)));
    set(119, 36);
    // Hills and woodland.
    for (int x = 120; x <= 330; ++x) {
        const double t = x - 120;
        const double s = 33.0 - 8.0 * std::sin(M_PI * t / 60.0) * std::exp(-t / 160.0) + 3.0 * std::sin(t / 23.0) +
                         1.5 * std::sin(t / 9.0 + 1.0);
        set(x, roundi(s));
    }
    // The great lake.
    for (int x = 331; x <= 335; ++x) set(x, 34 + (x - 331) / 3);
    for (int x = 336; x <= 389; ++x) set(x, 41 + roundi(8.0 * std::sin(M_PI * (x - 335.5) / 54.5)));
    for (int x = 390; x <= 396; ++x) set(x, 37 - (x - 390) / 2);
    // The mountains towards the right edge.
    for (int x = 397; x < W; ++x) {
        const double t = x - 397;
        const double peak = 34.0 - 22.0 * std::exp(-std::pow((x - 468.0) / 28.0, 2.0));
        set(x, roundi(peak + 1.5 * std::sin(t / 7.0) - std::min(t, 12.0) / 4.0));
    }
    for (int x = 505; x < W; ++x) set(x, std::min(land.surface[x], 20));
    // Thin soil on the mountains, bare stone at the left edge.
    for (int x = 440; x < W; ++x) land.earthDepth[x] = land.surface[x] < 20 ? 1 : 2;
    for (int x = 0; x <= 2; ++x) land.earthDepth[x] = 0;
    return land;
}

void fillColumn(Map& map, int x, int surface, int earthDepth) {
    for (int y = surface; y < H; ++y) map.setTile(x, y, y < surface + earthDepth ? tile::Earth : tile::Stone, 0);
}

void buildTiles(Map& map, const Landscape& land) {
    for (int x = 0; x < W; ++x) fillColumn(map, x, land.surface[x], land.earthDepth[x]);

    // The spring sits in the cliff; water leaves it through the notch below and falls.
    for (int y = 19; y <= 23; ++y) map.setTile(13, y, tile::Stone, 0);
    map.setTile(13, 20, tile::Spring, 0);
    map.setTile(13, 21, tile::Empty, 0);

    // The lake's overflow enters a culvert at row 33 and drops down a shaft to
    // the bottom of the map, where the water leaves the world.
    map.setTile(51, 33, tile::Passage, 0);
    for (int y = 34; y < H; ++y) map.setTile(51, y, tile::Empty, 0);
    for (int y = 34; y < H; ++y) {
        map.setTile(50, y, tile::Stone, 0);
        map.setTile(52, y, tile::Stone, 0);
    }

    // Stone outcrops on the hills, a ledge open above.
    for (int x : {150, 151, 212, 268, 269, 270}) map.setTile(x, land.surface[x] - 1, tile::Stone, 0);
    map.setTile(296, land.surface[296] - 1, tile::PassageTop, 0);
    map.setTile(297, land.surface[297] - 1, tile::PassageTop, 0);

    // Ice on the summit.
    for (int x = 0; x < W; ++x)
        if (x > 440 && land.surface[x] <= 14) map.setTile(x, land.surface[x] - 1, tile::Ice, 0);

    // Sun tiles: one over each lake (close enough to warm the water), one high up.
    map.setTile(31, 26, tile::Sun, 0);
    map.setTile(362, 34, tile::Sun, 0);
    map.setTile(205, 6, tile::Sun, 0);

    // The pump at the bottom of the pond; its hose rises out of the water and
    // runs along the ground to the garden pool.
    int deepest = 96;
    for (int x = 96; x <= 118; ++x)
        if (land.surface[x] > land.surface[deepest]) deepest = x;
    const int pumpY = land.surface[deepest] - 1;
    map.setTile(deepest, pumpY, tile::Pump, 0);
    const int hoseRow = 35;
    for (int y = pumpY - 1; y >= hoseRow; --y) map.placeTile(deepest, y, tile::HoseFirst, 0);
    for (int x = deepest - 1; x >= 89; --x) map.placeTile(x, hoseRow, tile::HoseFirst, 0);
}

// Water held by the cells of columns [x0, x1] from the top of row `top` down.
double basinWater(WaterCA& ca, const Basin& b, int top) {
    double sum = 0.0;
    for (int y = C * top; y < C * H; ++y)
        for (int x = C * b.x0; x < C * (b.x1 + 1); ++x) sum += ca.waterAt(x, y);
    return sum;
}

// Open cells of the basin below its level: the water it holds when full.
double basinVolume(const Map& map, const Basin& b) {
    double cells = 0.0;
    for (int x = C * b.x0; x < C * (b.x1 + 1); ++x) {
        for (int y = C * b.level; y < C * H; ++y) {
            if (map.solidCellAt(x, y) != Map::CellOpen) break;
            cells += 1.0;
        }
    }
    return cells;
}

void setSprings(Map& map, const Basin& b, bool on) {
    for (int x = b.x0 + 1; x < b.x1; ++x) map.setTile(x, b.springRow, on ? tile::Spring : tile::Empty, 0);
}

int usage() {
    std::fprintf(stderr, "usage: make_world <tiles.png> <out.map> [--if-missing]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) return usage();
    const char* sheet = argv[1];
    const std::string out = argv[2];
    const bool ifMissing = argc == 4 && std::strcmp(argv[3], "--if-missing") == 0;
    if (argc == 4 && !ifMissing) return usage();
    std::error_code ec;
    if (ifMissing && std::filesystem::exists(out, ec)) {
        std::printf("make_world: %s exists, kept\n", out.c_str());
        return 0;
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint64_t> masks;
    const int count = computeTileMasks(sheet, masks);
    if (count <= tile::Passage) {
        std::fprintf(stderr, "make_world: tile sheet %s unusable (%d tiles)\n", sheet, count);
        return 1;
    }

    auto map = std::make_unique<Map>();
    map->setShapeMasks(masks);
    const Landscape land = shapeLand();
    buildTiles(*map, land);
    map->refreshAll();

    auto ca = std::make_unique<WaterCA>();
    ca->attachTo(*map);

    const Basin basins[] = {
        {"spring lake", 19, 44, 33, 27},
        {"pump pond", 96, 118, 38, 31},
        {"great lake", 336, 389, 40, 32},
        {"garden pool", 84, 88, 36, 33},
    };
    constexpr int BasinCount = static_cast<int>(std::size(basins));
    double volume[BasinCount];
    bool filling[BasinCount];
    for (int i = 0; i < BasinCount; ++i) {
        volume[i] = basinVolume(*map, basins[i]);
        filling[i] = true;
        setSprings(*map, basins[i], true);
    }

    // Fill at full nozzle rate and top speed: each basin's springs run until the
    // water below them (falling water included) is what the basin holds.
    const float defaultSourceRate = sourceRate;
    const int defaultSpeed = waterSpeedLevel.load();
    sourceRate = 1.0f;
    waterSpeedLevel.store(2);
    constexpr int MaxFillTicks = 3000;
    int fillTicks = 0;
    for (bool any = true; any && fillTicks < MaxFillTicks; ++fillTicks) {
        ca->step();
        if (fillTicks % 10 != 9) continue;
        any = false;
        for (int i = 0; i < BasinCount; ++i) {
            if (!filling[i]) continue;
            if (basinWater(*ca, basins[i], basins[i].springRow + 1) >= volume[i]) {
                setSprings(*map, basins[i], false);
                filling[i] = false;
            } else {
                any = true;
            }
        }
    }
    for (int i = 0; i < BasinCount; ++i)
        if (filling[i]) setSprings(*map, basins[i], false);
    sourceRate = defaultSourceRate;

    // Settle: until the basins together change by less than a cell's worth each
    // over 200 ticks. The stream from the spring keeps running through it all.
    constexpr int SettleStep = 200;
    constexpr double CalmChange = BasinCount;
    constexpr int MaxSettleTicks = 6000;
    auto held = [&] {
        double sum = 0.0;
        for (const Basin& b : basins) sum += basinWater(*ca, b, b.level);
        return sum;
    };
    double before = held();
    int settleTicks = 0;
    while (settleTicks < MaxSettleTicks) {
        for (int k = 0; k < SettleStep; ++k) ca->step();
        settleTicks += SettleStep;
        const double now = held();
        if (std::fabs(now - before) < CalmChange) break;
        before = now;
    }
    // The last stretch at the normal speed, so the saved flow is what the game runs.
    waterSpeedLevel.store(defaultSpeed);
    for (int k = 0; k < SettleStep; ++k) ca->step();
    settleTicks += SettleStep;

    if (!ca->saveMap(out)) {
        std::fprintf(stderr, "make_world: cannot write %s\n", out.c_str());
        return 1;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("make_world: %s written (%d fill ticks, %d settle ticks, %.1f s)\n", out.c_str(), fillTicks,
                settleTicks, seconds);
    for (int i = 0; i < BasinCount; ++i)
        std::printf("make_world:   %s holds %.0f of %.0f cells\n", basins[i].name,
                    basinWater(*ca, basins[i], basins[i].level), volume[i]);
    return 0;
}
