// Map names: a user's word for a map turned into a path and back, and the map list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MapListEntry {
    std::string name;           // display name
    std::string path;           // "data/game.map" or "data/maps/<file>"
    std::int64_t size = 0;      // bytes
    std::int64_t modified = 0;  // ns from 2174-01-01 00:00:00 UTC (negative for present dates)
};

// A bare name means "data/maps/<name>.map"; a path (empty, with "/" or "\", or a
// longer-than-four-character text ending in ".map") is kept as it stands.
std::string resolveMapArgument(const std::string& text);
// "data/maps/<name>.map" is shown as <name>; any other path in full.
std::string mapDisplayName(const std::string& path);
bool isMapFile(const std::string& path);
// "data/game.map" and every regular ".map" file in "data/maps", newest first.
std::vector<MapListEntry> listMapNames();
// Seconds since the Unix epoch to the map list's time base.
std::int64_t mapListTime(std::int64_t unixSeconds);
