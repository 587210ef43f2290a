// The screenplay reader: the input is a screenplay file, read and checked as
// the program does before its window exists.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DemoRunner.h"
#include "FuzzWorlds.h"

namespace {

std::string path;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_demo: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Set once before the first input; each run then writes and reads this one file.
    path = fuzz::scratchFolder() + "/input.demo";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        // The inner scope closes the stream before loadScript opens the same path, so the reader
        // gets the whole input. Truncation drops the tail that a longer earlier input would leave.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) fail("cannot write the screenplay");
    }
    DemoRunner runner(nullptr);
    const bool ok = runner.loadScript(path);
    // Success must come with an empty error text and refusal with a filled one; either mismatch
    // aborts.
    if (ok != runner.error.empty()) fail("result and error text disagree");
    if (!ok && !runner.commands.empty()) fail("a refused screenplay kept commands");
    for (const DemoCommand& c : runner.commands) {
        // This check comes first because the id indexes demoCommands just below.
        if (c.id < 0 || static_cast<std::size_t>(c.id) >= demoCommandCount) fail("command id out of range");
        if (c.line < 1) fail("line number below 1");
        const DemoCommandRule& rule = demoCommands[c.id];
        const auto args = static_cast<std::int32_t>(c.args.size());
        // Both bounds are themselves allowed.
        if (args < rule.minArgs || args > rule.maxArgs) fail("argument count outside the rule");
        if (c.id == DemoType && c.args[0].size() > demoTypeMaxBytes) fail("type text too long");
    }
    return 0;
}
