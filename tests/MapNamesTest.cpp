/*
 * Checks how map names typed by a user become paths, how paths become display names, and how map
 * files on disk are listed. The first three tests are pure tables of input and expected output.
 * The others use relative paths such as data/maps, so their fixture moves the whole process into a
 * temporary folder and back, which means they cannot share a process with tests running in
 * parallel.
 */
#include "MapNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(MapNames, ResolveArgument) {
    // Only a bare name gets the folder and extension. A slash, a backslash or a lower-case .map
    // ending leaves the text as it is, but .map alone counts as a name because nothing precedes
    // the ending.
    const std::pair<std::string, std::string> cases[] = {
        {"garden", "data/maps/garden.map"},
        {"garden.map", "garden.map"},
        {"maps/garden", "maps/garden"},
        {"c:\\x", "c:\\x"},
        {"", ""},
        {".map", "data/maps/.map.map"},
        {"x.map", "x.map"},
        {"garden.MAP", "data/maps/garden.MAP.map"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(resolveMapArgument(text), expected) << text;
}

TEST(MapNames, DisplayName) {
    // The name is shortened just for files directly in data/maps with a non-empty stem; other
    // paths come back whole, even ./data/maps/garden.map, which means the same file.
    const std::pair<std::string, std::string> cases[] = {
        {"data/maps/garden.map", "garden"},
        {"data/maps/a.map", "a"},
        {"data/maps/we\\ird.map", "we\\ird"},
        {"data/game.map", "data/game.map"},
        {"data/maps/sub/garden.map", "data/maps/sub/garden.map"},
        {"data/maps/.map", "data/maps/.map"},
        {"data/maps/garden.MAP", "data/maps/garden.MAP"},
        {"./data/maps/garden.map", "./data/maps/garden.map"},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(mapDisplayName(path), expected) << path;
}

TEST(MapNames, ListTime) {
    // The result is (seconds - 6437664000) * 1000000000, so earlier times are negative: 6437664001
    // gives one billion, 0 gives about -6.4e18, which still fits 64 bits.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {6437664000, 0},
        {6437664001, 1000000000},
        {1700000000, (1700000000LL - 6437664000LL) * 1000000000LL},
        {0, -6437664000LL * 1000000000LL},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(mapListTime(seconds), expected) << seconds;
}

// A fresh working directory for one test; the old one comes back afterwards.
class MapNamesInFolder : public testing::Test {
protected:
    void SetUp() override {
        // With a null buffer getcwd allocates the result, hence the free below.
        char* cwd = ::getcwd(nullptr, 0);
        ASSERT_NE(cwd, nullptr);
        previous = cwd;
        std::free(cwd);
        std::string pattern = testing::TempDir() + "fnr_mapnames_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, so either path may still be empty.
        if (!previous.empty()) {
            EXPECT_EQ(::chdir(previous.c_str()), 0);
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    static void file(const std::string& path, std::size_t size, std::int64_t mtime) {
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream closes at the end of this statement; a later flush would overwrite
        // the time set below.
        std::ofstream(path, std::ios::binary) << std::string(size, 'm');
        const struct timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    }

    std::string previous;
    std::string dir;
};

// The rejected regular files carry the newest times, t + 50 to t + 70, so one slipping through
// would head the list.
TEST_F(MapNamesInFolder, ListsRegularMapFilesNewestFirst) {
    const std::int64_t t = 1700000000;
    file("data/game.map", 100, t + 20);
    file("data/maps/a.map", 10, t + 10);
    file("data/maps/b.map", 30, t + 40);
    file("data/maps/garden.MAP", 5, t + 50);
    file("data/maps/notes.txt", 5, t + 60);
    file("data/maps/sub/c.map", 5, t + 70);
    file("data/other.bin", 7, t + 30);
    fs::create_directories("data/maps/x.map");
    // The target is relative to the link's folder, so it means data/other.bin, whose size 7 and
    // time t + 30 the entry must show.
    fs::create_symlink("../other.bin", "data/maps/link.map");
    fs::create_symlink("missing", "data/maps/broken.map");

    const std::vector<MapListEntry> list = listMapNames();
    struct Expected {
        std::string name, path;
        std::int64_t size, seconds;
    };
    const Expected expected[] = {
        {"b", "data/maps/b.map", 30, t + 40},
        {"link", "data/maps/link.map", 7, t + 30},
        {"data/game.map", "data/game.map", 100, t + 20},
        {"a", "data/maps/a.map", 10, t + 10},
    };
    ASSERT_EQ(list.size(), std::size(expected));
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(list[i].name, expected[i].name);
        EXPECT_EQ(list[i].path, expected[i].path);
        EXPECT_EQ(list[i].size, expected[i].size);
        EXPECT_EQ(list[i].modified, mapListTime(expected[i].seconds));
    }

    // Links are followed here too: link.map counts as a file, broken.map does not.
    const std::pair<std::string, bool> mapFiles[] = {
        {"", false},
        {"data/game.map", true},
        {"data/maps/link.map", true},
        {"data/maps/broken.map", false},
        {"data/maps/x.map", false},
        {"data/maps/none.map", false},
    };
    for (const auto& [path, isFile] : mapFiles) EXPECT_EQ(isMapFile(path), isFile) << path;
}

TEST_F(MapNamesInFolder, GameMapOnlyWhenARegularFile) {
    EXPECT_TRUE(listMapNames().empty());  // neither data/game.map nor data/maps

    // A directory with the game map's name must be skipped without hiding the maps in data/maps.
    fs::create_directories("data/game.map");
    file("data/maps/only.map", 3, 1700000000);
    const std::vector<MapListEntry> list = listMapNames();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "data/maps/only.map");
    EXPECT_EQ(list[0].name, "only");
}

}  // namespace
