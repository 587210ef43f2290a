// The console command `plain` with our sample plug-in, without a plug-in file,
// with a file that is no library and with a library that exports nothing.
//
// Built a second time as a module with FNR_MODULE_WITHOUT_PLUGIN: a library
// that loads but has no "plugin" object.
#ifdef FNR_MODULE_WITHOUT_PLUGIN

extern "C" {
__attribute__((visibility("default"))) int somethingElse = 1;
}

#else

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CommandTestKit.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "view/Canvas.h"

int cmdPlainImpl(CmdParser& p, const Tokens& t, int depth);

namespace fs = std::filesystem;

namespace {

constexpr int canvasW = 64, canvasH = 48;

// A program folder of its own as the working directory, with a small canvas.
class PlainCommand : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fnr-plain-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        previous = fs::current_path();
        fs::current_path(folder);
        ASSERT_NE(overlayCanvas, nullptr);
        savedWidth = overlayCanvas->width;
        savedHeight = overlayCanvas->height;
        overlayCanvas->width = canvasW;
        overlayCanvas->height = canvasH;
        std::fill_n(overlayCanvas->pixels(), canvasW * canvasH, 0u);
    }
    void TearDown() override {
        overlayCanvas->width = savedWidth;
        overlayCanvas->height = savedHeight;
        fs::current_path(previous);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    void install(const fs::path& library) {
        fs::create_directories(folder / "plugins");
        fs::copy_file(library, folder / "plugins" / "plugin_plain.so", fs::copy_options::overwrite_existing);
    }

    std::vector<std::string> plain() {
        parser.log->clearOutput();
        EXPECT_EQ(cmdPlainImpl(parser, {"plain"}, 0), 1);
        return replyLines(parser.log->output());
    }

    std::uint32_t pixel(int x, int y) const { return overlayCanvas->pixels()[y * canvasW + x]; }

    bool canvasUntouched() const {
        for (int i = 0; i < canvasW * canvasH; ++i)
            if (overlayCanvas->pixels()[i] != 0u) return false;
        return true;
    }

    fs::path folder;
    fs::path previous;
    int savedWidth = 0, savedHeight = 0;
    CmdParser parser{false};
};

TEST_F(PlainCommand, OurPluginDrawsItsFramedPattern) {
    install(FNR_PLAIN_PLUGIN);
    EXPECT_EQ(plain(), std::vector<std::string>{"Plain"});

    // The canvas was cleared to opaque black, then a yellow frame around a red
    // and blue checkerboard painted at (10, 10), 32 x 16.
    const std::uint32_t yellow = 0xFFFF00FFu, red = 0xFF0000FFu, blue = 0x0000FFFFu, black = 255u;
    struct Case {
        int x, y;
        std::uint32_t word;
    };
    const Case cases[] = {
        {0, 0, black},   {9, 10, black},   {10, 9, black},    {42, 10, black},  {10, 26, black},
        {63, 47, black}, {10, 10, yellow}, {41, 10, yellow},  {41, 25, yellow}, {10, 25, yellow},
        {25, 10, yellow}, {11, 11, red},   {12, 11, blue},    {40, 24, red},    {39, 24, blue},
    };
    for (const Case& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.word) << c.x << "," << c.y;

    // The command holds the library only while it runs.
    const std::string loaded = (folder / "plugins" / "plugin_plain.so").string();
    EXPECT_EQ(dlopen(loaded.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A second call loads it again and draws the same.
    std::fill_n(overlayCanvas->pixels(), canvasW * canvasH, 0u);
    EXPECT_EQ(plain(), std::vector<std::string>{"Plain"});
    EXPECT_EQ(pixel(10, 10), yellow);
    EXPECT_EQ(pixel(0, 0), black);
}

TEST_F(PlainCommand, BrokenPluginsGiveOneErrorLine) {
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& folder);
        const char* start;  // of the one reply line
    };
    const Case cases[] = {
        {"no plug-in file", [](const fs::path&) {}, "Plugin 'plugins/plugin_plain.so' not found"},
        {"not a library",
         [](const fs::path& f) {
             fs::create_directories(f / "plugins");
             std::ofstream(f / "plugins" / "plugin_plain.so") << "no library here";
         },
         "Plugin 'plugins/plugin_plain.so' not loaded: "},
        {"no plugin object",
         [](const fs::path& f) {
             fs::create_directories(f / "plugins");
             fs::copy_file(FNR_MODULE_WITHOUT_PLUGIN_FILE, f / "plugins" / "plugin_plain.so",
                           fs::copy_options::overwrite_existing);
         },
         "Plugin 'plugins/plugin_plain.so' not loaded: "},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        fs::remove_all(folder / "plugins", ignored);
        c.prepare(folder);
        const std::vector<std::string> lines = plain();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << c.what << ": " << lines[0];
        EXPECT_TRUE(canvasUntouched()) << c.what;
    }
}

}  // namespace

#endif
