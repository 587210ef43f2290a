// Worlds the fuzz targets and their seed maker share: the tile shapes of the
// shipped sheet, a small world for the water state, and a scratch folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Map.h"
#include "WaterCA.h"

namespace fuzz {

// The cell shapes of data/tiles.png, as the program installs them; aborts when
// the sheet can't be read (a fuzz run without them would test nothing real).
const std::vector<std::uint64_t>& sheetMasks();

// A world of 12 x 8 tiles: stone floor and walls, an earth hill, a spring, a
// sun tile, a pump in the basin with a hose to the hill top, a seed tile and a
// culvert. A blob saved from it fits only it (the header holds the grid size).
class SmallWorld {
public:
    static constexpr int TilesWide = 12;
    static constexpr int TilesHigh = 8;

    SmallWorld();
    // The automaton, its tiles first put back as built when a tick changed them;
    // a load then replaces everything a blob holds (the generators included).
    WaterCA& automaton();

    Map map;
    std::unique_ptr<WaterCA> ca;

private:
    void build();
    std::int32_t builtCounter = 0;
};

// A fresh folder under TMPDIR (or /tmp), made once per process and removed at exit.
const std::string& scratchFolder();

// Log lines are still formatted, but go to /dev/null.
void quietLog();

// Removes everything inside a folder, keeping the folder.
void emptyFolder(const std::string& folder);

}  // namespace fuzz
