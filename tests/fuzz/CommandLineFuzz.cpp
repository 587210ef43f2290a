// The command line: the input is split at NUL bytes into arguments and read the
// way the entry reads it (options, window size, screenplay speed, map name).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArgumentParser.h"
#include "MapNames.h"

namespace {

[[noreturn]] void fail(const char* what) {
    // Aborting is what makes libFuzzer report a broken rule as a crash and keep the input.
    std::fprintf(stderr, "fuzz_args: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first word stands in for the program name, as in a real argv.
    std::vector<std::string> words{"fennrow"};
    std::string word;
    // The bytes "a", NUL, NUL give the words "a" and "", so empty arguments are tried too.
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (size > 0 && data[size - 1] != 0) words.push_back(word);  // a last NUL only ends its word
    std::vector<const char*> argv;
    // The pointers lead into the strings held by words, so that vector must not change from here
    // on.
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);

    const ArgumentParser args(static_cast<int>(words.size()), argv.data());
    const std::size_t parts = args.flags.size() + args.words.size();
    // A word may add at most one entry to flags or words, and the program name adds none. The
    // program name is always present, so the subtraction can't wrap.
    if (parts > words.size() - 1) fail("more parts than words");
    (void)args.hasFlag("help");
    (void)args.hasFlag("testmode");
    (void)args.hasFlag("window");
    (void)args.getOption("log", "");
    (void)args.getOption("demo", "");

    if (args.hasOption("load")) {
        const std::string text = args.getOption("load", "");
        const std::string map = resolveMapArgument(text);
        if (map.empty() && !text.empty()) fail("a map name resolved to nothing");
        (void)mapDisplayName(map);
    }
    if (args.hasOption("window-size")) {
        int w = 0, h = 0;
        // A refused size is fine; only an accepted one must have both sides within 1 to 8192.
        if (parseWindowSize(args.getOption("window-size", ""), &w, &h) && (w < 1 || w > 8192 || h < 1 || h > 8192))
            fail("window size out of range");
    }
    const double speed = parseDemoSpeed(args.getOption("demo-speed", "1"));
    if (!std::isfinite(speed)) fail("screenplay speed not finite");
    return 0;
}
