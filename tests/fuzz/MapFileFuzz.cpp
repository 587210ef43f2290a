// The map file, whole: the input is written to a file and loaded through the
// automaton's loadMap, as the console and the map dialog do (tiles, then the
// water state). One attached world serves every input.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzWorlds.h"

namespace {

Map* map = nullptr;
WaterCA* ca = nullptr;
std::string path;
int fd = -1;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_map: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    map = new Map();
    map->setShapeMasks(fuzz::sheetMasks());
    ca = new WaterCA();
    ca->attachTo(*map);
    ca->setLoadsOnly(true);  // nothing but loads happen here
    path = fuzz::scratchFolder() + "/input.map";
    fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create the input file");
    return 0;
}

// Now and then, that a load-only clear would leave nothing behind: every cell
// outside the chunks the loads filled is zero.
void checkFilledChunks() {
    static unsigned runs = 0;
    if (++runs % 8192 != 0 || !ca->filledKnown) return;
    std::vector<std::uint8_t> filled(static_cast<std::size_t>(ca->chunkCols) * ca->chunkRows, 0);
    for (std::int32_t c : ca->filledChunks) filled[static_cast<std::size_t>(c)] = 1;
    const std::uint8_t* wetLayer = map->wetCellData();
    for (int y = 0; y < ca->gridHeight; ++y)
        for (int x = 0; x < ca->gridWidth; ++x) {
            if (filled[static_cast<std::size_t>(ca->chunkOf(x, y))]) continue;
            const std::size_t i = ca->cellIndex(x, y);
            if (ca->water[i] != 0.0f || ca->newWater[i] != 0.0f || ca->flux[i] != 0.0f || ca->wet[i] != 0 ||
                wetLayer[i] != 0)
                fail("a cell outside the filled chunks is not zero");
        }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Cut to size after the write: the file keeps its pages from input to input.
    if (::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        fail("cannot write");
    ca->loadMap(path);
    if (map->getWidth() != Map::DefaultWidth || map->getHeight() != Map::DefaultHeight) fail("map not 512 x 150");
    if (map->getPath() != path) fail("the path was not taken");
    if (ca->lastStateOutcome == WaterCA::StateOutcome::Loaded && map->getBlob().empty()) fail("state from no blob");
    checkFilledChunks();
    return 0;
}
