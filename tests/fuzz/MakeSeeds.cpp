// Writes the seed corpora of the fuzz targets:
//   fuzz_make_seeds <default-world.map> <seed lists folder> <out folder>
// map/: the default world, the same tiles with a dry water state, the empty world;
// state/: blobs saved from fuzz_state's own small world, plain and after running,
// with every store holding something, and the same bytes under each older version
// number; args/ and console/: one seed per line of args.txt and console.txt (the
// blanks of an args line separate the NUL-separated arguments).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzWorlds.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "fuzz_make_seeds: cannot write %s\n", file.c_str());
        std::exit(1);
    }
}

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void mapSeeds(const std::string& world, const fs::path& out) {
    const std::string bytes = read(world);
    if (bytes.size() < 614472) {
        std::fprintf(stderr, "fuzz_make_seeds: %s is no default world\n", world.c_str());
        std::exit(1);
    }
    write(out / "default-world.map", bytes);
    Map map;
    map.setShapeMasks(fuzz::sheetMasks());
    WaterCA ca;
    ca.attachTo(map);
    ca.loadMap(world);
    ca.returnWaterToReservoir(true);
    if (!ca.saveMap((out / "dry-world.map").string())) std::exit(1);
    if (!Map().save((out / "empty.map").string(), std::string())) std::exit(1);
}

// Something in every store of the small world, as a running world has it.
void fillStores(WaterCA& ca) {
    WaterDrop rain;
    rain.x = 40.5;
    rain.y = 6.25;
    rain.vy = 0.5;
    rain.water = 0.02;
    rain.falling = 0;
    WaterDrop flake = rain;
    flake.x = 70.0;
    flake.snowflake = 1;
    WaterDrop stream = rain;
    stream.falling = 1;
    ca.drops = {rain, flake, stream};
    ca.snowCover[ca.gridWidth * 20 + 30] = 0.25;
    ca.iceMap[ca.gridWidth * 30 + 50] = 0.5;
    ca.planktonMap[3] = 0.4;
    ca.grazingHerbivores[5] = 0.3;
    ca.grazingMice[6] = 0.6;
    ca.soilWater[40] = 1.5;
    ca.vapour[7] = 0.125;
    ca.tempChunkAt(40, 40).temperature[TempChunk::slot(40, 40)] = 12.5f;
    DirtChunk& dirt = ca.dirtChunkAt(40, 40);
    dirt.kinds[0][DirtChunk::slot(40, 40)] = 0.01f;
    dirt.deposit[DirtChunk::slot(41, 40)] = 0.02f;
    Plant plant;
    plant.x = 9;
    plant.y = 4;
    plant.water = 0.5;
    plant.health = 1.0;
    ca.plantPopulation.plants.push_back(plant);
    Seed seed;
    seed.x = 30.0;
    seed.y = 20.0;
    seed.water = 0.1;
    ca.plantPopulation.seeds.push_back(seed);
    Fungus fungus;
    fungus.x = 8;
    fungus.y = 4;
    fungus.size = 0.2;
    ca.fungusPopulation.fungi.push_back(fungus);
    Animal fish;
    fish.kind = 1;
    fish.x = 30.0;
    fish.y = 50.0;
    ca.animalPopulation.animals.push_back(fish);
}

void stateSeeds(const fs::path& out) {
    fuzz::SmallWorld world;
    WaterCA& ca = *world.ca;
    std::string blob;
    ca.saveState(blob);
    write(out / "empty-world.blob", blob);

    for (int t = 0; t < 300; ++t) ca.step();  // the spring fills the basin, the pump lifts
    ca.saveState(blob);
    write(out / "running.blob", blob);

    fillStores(ca);
    ca.setSeason(0.9);
    ca.setTimeOfDay(0.3);
    ca.saveState(blob);
    write(out / "every-store.blob", blob);
    if (!ca.loadState(blob)) {
        std::fprintf(stderr, "fuzz_make_seeds: the small world's blob does not load\n");
        std::exit(1);
    }
    for (std::uint32_t v = 1; v < 24; ++v) {
        std::string old = blob;
        std::memcpy(&old[4], &v, sizeof v);
        write(out / ("every-store-as-v" + std::to_string(v) + ".blob"), old);
    }
}

// One seed per line; for the command line the blanks become NUL separators.
void listSeeds(const fs::path& list, const fs::path& out, bool arguments) {
    std::ifstream in(list);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (arguments) {
            for (char& c : line)
                if (c == ' ') c = '\0';
            line += '\0';
        }
        char name[32];
        std::snprintf(name, sizeof name, "seed-%03d", ++n);
        write(out / name, line);
    }
    if (n == 0) {
        std::fprintf(stderr, "fuzz_make_seeds: no seeds in %s\n", list.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <default-world.map> <seed lists> <out>\n");
        return 2;
    }
    fuzz::quietLog();
    const fs::path lists = argv[2], out = argv[3];
    mapSeeds(argv[1], out / "map");
    stateSeeds(out / "state");
    listSeeds(lists / "args.txt", out / "args", true);
    listSeeds(lists / "console.txt", out / "console", false);
    return 0;
}
