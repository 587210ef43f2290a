// Screenshots: the default path, the console command's request, the picture of
// a window's renderer and what a failing write leaves behind.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "LogCapture.h"
#include "EngineInput.h"
#include "FennrowEngine.h"
#include "Screenshot.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "kestle/Log.h"

// The handler is declared by hand here, so its parameter types must match the definition or the
// test program does not link.
int cmdScreenshotImpl(CmdParser& p, const Tokens& t, int depth);

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable for one scope.
class EnvSetting {
public:
    // A null value unsets the variable, while an empty string sets it to empty; the path tests
    // need both. Only the name's pointer is kept, so it must outlive the object, as a string
    // literal does.
    EnvSetting(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string because the setenv or unsetenv below may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvSetting() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(ScreenshotPath, TempThenTmpThenTheWorkingDirectory) {
    struct Case {
        const char* temp;  // null: unset
        const char* tmp;
        const char* expected;
    };
    // An empty variable counts as unset. With TEMP empty and TMP "/b" the result is
    // "/b/fennrow.png"; with neither usable, the bare file name remains, relative to the working
    // directory.
    const Case cases[] = {
        {"/a", "/b", "/a/fennrow.png"},     {"", "/b", "/b/fennrow.png"},   {nullptr, "/b", "/b/fennrow.png"},
        {"/a", nullptr, "/a/fennrow.png"},  {"/a", "", "/a/fennrow.png"},   {"", "", "fennrow.png"},
        {nullptr, nullptr, "fennrow.png"},  {nullptr, "", "fennrow.png"},
    };
    for (const Case& c : cases) {
        EnvSetting temp("TEMP", c.temp);
        EnvSetting tmp("TMP", c.tmp);
        EXPECT_EQ(screenshotPath(), c.expected) << (c.temp ? c.temp : "(unset)") << " " << (c.tmp ? c.tmp : "(unset)");
    }
}

// A fresh folder of its own for each test.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/fnr-shot-XXXXXX";
        if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        path = pattern;
    }
    ~TempFolder() {
        // Taking the error code keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};


// Counts calls of the click hook. SetUp sets it back to zero, so each window test reads only its
// own clicks.
int clicks = 0;
void countClick(FennrowEngine&) { ++clicks; }

// A window of its own under the dummy video driver, drawn in two colours.
class WindowShot : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SDL reads the driver name during SDL_Init, so the variable has to be set first.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }

    void SetUp() override {
        window = SDL_CreateWindow("shot", 0, 0, 320, 200, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderer = SDL_CreateRenderer(window, -1, 0);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        // The background 147, 187, 236 is 93 BB EC in hexadecimal and the block's 200, 40, 10 is
        // C8 28 0A, the words the picture test expects behind an alpha of FF.
        SDL_SetRenderDrawColor(renderer, 147, 187, 236, 255);
        SDL_RenderClear(renderer);
        SDL_SetRenderDrawColor(renderer, 200, 40, 10, 255);
        // Covers x 20 to 59 and y 30 to 79, so (30, 40) lies inside and (60, 40) is the first
        // column past the right edge.
        const SDL_Rect block{20, 30, 40, 50};
        SDL_RenderFillRect(renderer, &block);

        engine = std::make_unique<FennrowEngine>();
        engine->renderer = renderer;
        savedHooks = inputHooks();
        inputHooks().click = countClick;
        clicks = 0;
    }

    // GoogleTest calls this even after a fatal failure in SetUp, hence the null checks. The engine
    // goes before the renderer it points to, and the renderer before its window.
    void TearDown() override {
        inputHooks() = savedHooks;
        engine.reset();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
    }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<FennrowEngine> engine;
    InputHooks savedHooks{};
    TempFolder folder;
};

std::uint32_t pixelAt(SDL_Surface* s, int x, int y) {
    // After conversion each pixel is one 32-bit word, 0xAARRGGBB, whatever format the PNG was
    // loaded in. The pitch is in bytes, so a quarter of it is the row length in words: with a
    // pitch of 1280, (30, 40) is word 40 * 320 + 30 = 12830.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
    const std::uint32_t word = static_cast<const std::uint32_t*>(argb->pixels)[y * (argb->pitch / 4) + x];
    SDL_FreeSurface(argb);
    return word;
}

TEST_F(WindowShot, ThePictureHasTheWindowsSizeAndContent) {
    const std::string path = (folder.path / "shot.png").string();
    engine->screenshotRequest = path;
    // The status time follows the frame rate: three seconds at 50 frames per second make the 150
    // frames expected below.
    engine->framesPerSecond = 50;
    takeRequestedScreenshot(*engine);

    EXPECT_EQ(engine->screenshotRequest, "");
    EXPECT_EQ(engine->statusText, "Screenshot: " + path + "\n");
    EXPECT_EQ(engine->statusFrames, 150);
    EXPECT_EQ(clicks, 1);

    SDL_Surface* png = IMG_Load(path.c_str());
    ASSERT_NE(png, nullptr) << IMG_GetError();
    EXPECT_EQ(png->w, 320);
    EXPECT_EQ(png->h, 200);
    EXPECT_EQ(pixelAt(png, 5, 5), 0xFF93BBECu);
    EXPECT_EQ(pixelAt(png, 30, 40), 0xFFC8280Au);
    EXPECT_EQ(pixelAt(png, 60, 40), 0xFF93BBECu);  // right of the block
    SDL_FreeSurface(png);

    // Nothing is pending: nothing happens.
    engine->statusFrames = 0;
    takeRequestedScreenshot(*engine);
    EXPECT_EQ(engine->statusFrames, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(WindowShot, AFailingWriteIsLoggedAndTheProgramGoesOn) {
    // A folder that is a regular file can't hold the picture.
    const fs::path blocker = folder.path / "not-a-folder";
    // The temporary stream closes at the end of this statement, so the regular file exists before
    // the screenshot is tried.
    std::ofstream(blocker) << "x";
    const std::string path = (blocker / "shot.png").string();

    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    kestle::setLogStream(log);
    engine->screenshotRequest = path;
    takeRequestedScreenshot(*engine);
    // The log goes back to stdout before the temporary file is read and closed, so later log lines
    // never reach a closed stream.
    kestle::setLogStream(stdout);
    const std::string logged = readAllFrom(log);
    std::fclose(log);

    EXPECT_NE(logged.find("error: Screenshot " + path + " failed: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("saveScreenshot"), std::string::npos) << logged;
    EXPECT_EQ(engine->statusText, "Screenshot failed: " + path + "\n");
    EXPECT_EQ(engine->statusFrames, 3 * 60);
    EXPECT_EQ(engine->screenshotRequest, "");  // dropped, not retried
    // The click belongs to a successful picture only; a failure shows just the status text.
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(fs::exists(path));

    // The next request works.
    const std::string good = (folder.path / "after.png").string();
    engine->screenshotRequest = good;
    takeRequestedScreenshot(*engine);
    EXPECT_TRUE(fs::exists(good));
    EXPECT_EQ(clicks, 1);
}

// This engine is never given a renderer. Unlike the failing write above, that case must leave the
// log empty, yet the request is still dropped and the status line still reports the failure.
TEST(Screenshot, NoRendererFailsWithoutALogLine) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    kestle::setLogStream(log);
    FennrowEngine engine;
    engine.screenshotRequest = "/tmp/never-written.png";
    takeRequestedScreenshot(engine);
    EXPECT_FALSE(saveScreenshot(nullptr, "/tmp/never-written.png"));
    kestle::setLogStream(stdout);
    EXPECT_EQ(readAllFrom(log), "");
    std::fclose(log);
    EXPECT_EQ(engine.statusText, "Screenshot failed: /tmp/never-written.png\n");
    EXPECT_EQ(engine.screenshotRequest, "");
}

// --- the console command ---

class ScreenshotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<FennrowEngine>();
        theEngine = engine.get();
    }
    void TearDown() override {
        // The global pointer is cleared before the engine is destroyed, so it never dangles; the
        // test without a window also relies on finding it null.
        theEngine = nullptr;
        engine.reset();
    }
    std::string run(const Tokens& tokens) {
        // Clearing first means the returned text comes from this one call, even when a test runs
        // several commands on the same parser.
        parser.log->clearOutput();
        EXPECT_EQ(cmdScreenshotImpl(parser, tokens, 0), 1);
        return parser.log->output();
    }
    CmdParser parser{false};
    std::unique_ptr<FennrowEngine> engine;
};

TEST_F(ScreenshotCommand, TheArgumentOrTheDefaultPathBecomesTheRequest) {
    // An empty TEMP is passed over, so the command without an argument must end at TMP's folder.
    EnvSetting temp("TEMP", "");
    EnvSetting tmp("TMP", "/var/shots");
    struct Case {
        Tokens tokens;
        const char* request;
    };
    const Case cases[] = {
        {{"screenshot", "/x/y.png"}, "/x/y.png"},
        {{"screenshot", "pic.png", "ignored"}, "pic.png"},
        {{"screenshot"}, "/var/shots/fennrow.png"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.tokens), std::string("Screenshot: ") + c.request + " (next frame)\n");
        EXPECT_EQ(engine->screenshotRequest, c.request);
    }
    // Two requests before the next frame keep the second.
    run({"screenshot", "first.png"});
    run({"screenshot", "second.png"});
    EXPECT_EQ(engine->screenshotRequest, "second.png");
}

TEST(ScreenshotCommandWithoutWindow, SaysSoInsteadOfPromising) {
    // Stops the test if an earlier one left an engine behind, since the message below appears only
    // without one. The command's result is 1 here too.
    ASSERT_EQ(theEngine, nullptr);
    CmdParser parser(false);
    EXPECT_EQ(cmdScreenshotImpl(parser, {"screenshot", "a.png"}, 0), 1);
    EXPECT_EQ(parser.log->output(), "Screenshot: no window to take it from\n");
}

}  // namespace
