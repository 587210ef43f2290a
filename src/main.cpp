// The program entry: command line, log redirection, screenplay and map
// choice, working directory, then the engine's start-up and run.
#include <SDL.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "ArgumentParser.h"
#include "DemoRunner.h"
#include "FennrowEngine.h"
#include "MapNames.h"
#include "platform/LogSink.h"
#include "platform/Platform.h"
#include "platform/Plugin.h"
#include "platform/Signals.h"

namespace {

const char* const usageText =
    "Usage: app --log <logfile> --testmode --window --load <map>\n"
    "           [--window-size WIDTHxHEIGHT|fullscreen] [--demo <file> [--demo-speed F]]\n"
    "  --load <map>  start with this map and save it there on exit;\n"
    "                a bare name is data/maps/<map>.map, a name with a\n"
    "                directory or .map is a path (default data/game.map),\n"
    "                a missing map starts as an empty world\n"
    "  --window-size start in a window of this size (1 to 8192) or in\n"
    "                fullscreen (default fullscreen, --window: 1024x768)\n"
    "  --demo <file> play a screenplay (see src/DemoRunner), the map is\n"
    "                not saved on exit; exit status 1 if it fails, 2 if the\n"
    "                file is invalid; --demo-speed divides its durations\n"
    "  --log <file>  stdout, stderr and SDL_Log (with time stamps) into file\n"
    "  --testmode    play demo/rundgang.demo (or --demo) and exit;\n"
    "                exit status 0 = played to the end, 1 = failed,\n"
    "                2 = invalid call or screenplay\n";

const char* const versionName = "FENNROW 0.0.0";
const char* const buildStamp = "20261112174311";

bool isRegularFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

int runProgram(int argc, char** argv, bool& testMode) {
    ArgumentParser args(argc, argv);
    if (args.hasFlag("help")) {
        std::fputs(usageText, stdout);
        std::fflush(stdout);
        return 0;
    }
    testMode = args.hasFlag("testmode");

    const std::string logFile = args.getOption("log", "");
    if (!logFile.empty()) {
        if (!platform::redirectStandardStreams(logFile)) {
            SDL_Log("Cannot create log file \"%s\"", logFile.c_str());
            return 2;
        }
        installLogOutput();
    }
    SDL_Log("%s, build %s", versionName, buildStamp);

    const std::filesystem::path home = platform::programLocation();

    std::string screenplay;
    if (args.hasOption("demo")) {
        // A name that is no path is a wrong call: running without the
        // screenplay would also save the map it was meant to leave alone.
        std::string error;
        if (!platform::makeAbsolute(args.getOption("demo", ""), screenplay, &error)) {
            std::fprintf(stderr, "--demo: %s\n", error.c_str());
            return 2;
        }
    } else if (testMode) {
        const std::filesystem::path nextTo = home / "demo" / "rundgang.demo";
        const std::filesystem::path above = home / ".." / ".." / "demo" / "rundgang.demo";
        if (isRegularFile(nextTo)) {
            screenplay = nextTo.string();
        } else if (isRegularFile(above)) {
            screenplay = above.string();
        } else {
            SDL_Log("--testmode: demo/rundgang.demo not found (next to %s)", home.string().c_str());
            return 2;
        }
    }

    std::string map;
    if (args.hasOption("load")) {
        const std::string text = args.getOption("load", "");
        // A name that is no path is a wrong call, never the default map in its
        // place: that one would be saved over at exit.
        std::string error;
        std::filesystem::path checked;
        if (!platform::utf8ToPath(text, checked, &error)) {
            std::fprintf(stderr, "--load: %s\n", error.c_str());
            return 2;
        }
        map = resolveMapArgument(text);
        // A path comes back as it stands (a bare name never does); it is made
        // absolute before the working directory changes.
        if (!text.empty() && map == text) {
            std::string absolute;
            if (!platform::makeAbsolute(map, absolute, &error)) {
                std::fprintf(stderr, "--load: %s\n", error.c_str());
                return 2;
            }
            map = absolute;
        }
    }

    if (!home.empty()) {
        std::string error;
        if (!platform::changeDirectory(home, &error)) {
            SDL_Log("Cannot change to %s: %s", home.string().c_str(), error.c_str());
        }
    }
    if (testMode) SDL_Log("Test mode: screenplay %s", screenplay.c_str());

    std::unique_ptr<FennrowEngine> engine = std::make_unique<FennrowEngine>();
    theEngine = engine.get();
    engine->fullscreenWanted = !args.hasFlag("window");
    if (!map.empty()) engine->mapPath = map;

    const char* const sizeMessage = "--window-size needs WIDTHxHEIGHT (1 to 8192) or fullscreen\n";
    if (args.hasOption("window-size")) {
        const std::string value = args.getOption("window-size", "");
        int w = 0, h = 0;
        if (value == "fullscreen") {
            engine->fullscreenWanted = true;
        } else if (parseWindowSize(value, &w, &h)) {
            windowWidth = w;
            windowHeight = h;
            engine->fullscreenWanted = false;
            engine->windowedSize = IntPoint{w, h};
        } else {
            std::fputs(sizeMessage, stderr);
            return 2;
        }
    } else if (args.hasFlag("window-size")) {
        std::fputs(sizeMessage, stderr);
        return 2;
    }

    DemoRunner runner(engine.get());
    if (!screenplay.empty()) {
        if (!runner.loadScript(screenplay)) {
            std::fprintf(stderr, "%s\n", runner.error.c_str());
            return 2;
        }
        const double speed = parseDemoSpeed(args.getOption("demo-speed", "1"));
        if (!(speed > 0.0)) {
            std::fputs("--demo-speed needs a positive factor\n", stderr);
            return 2;
        }
        runner.speed = speed;
        engine->runner = &runner;
    }

    engine->init(windowWidth, windowHeight, nullptr, 0);
    engine->run();
    const bool saveFailed = engine->exitSaveFailed;
    const std::string savedPath = theMap ? theMap->getPath() : engine->mapPath;
    engine.reset();
    theEngine = nullptr;

    if (saveFailed) {
        // The log says why; this is the line a caller of the program sees.
        std::fprintf(stderr, "fennrow: the map could not be saved to '%s'\n", savedPath.c_str());
        return 1;
    }
    if (runner.state == DemoState::Failed) return 1;
    if (testMode) {
        if (runner.state == DemoState::Played) {
            SDL_Log("Test mode: passed");
            return 0;
        }
        SDL_Log("Test mode: screenplay not played to the end");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Ctrl+C and kill end the program as Escape does; SDL would make them a
    // quit event that nothing reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    platform::installCloseSignals();
    bool testMode = false;
    int status = 0;
    try {
        status = runProgram(argc, argv, testMode);
    } catch (const FennrowEngine::Error&) {
        // Raised by start-up before any thread or map exists.
        std::fputs("fennrow: the window or the font engine could not be started\n", stderr);
        std::fflush(stderr);
        status = testMode ? 1 : 2;
    } catch (const std::exception& e) {
        // Anything else that ends start-up or the run (run has joined its threads
        // by now): one line rather than an abort.
        std::fprintf(stderr, "fennrow: %s\n", e.what());
        std::fflush(stderr);
        status = testMode ? 1 : 2;
    }
    theEngine = nullptr;
    // The plug-in library goes before the frame images and the simulation.
    releasePlugin();
    return status;
}
