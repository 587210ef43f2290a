// The water-state blob alone, on a small world: every accepted blob is saved,
// read again and saved again (the same bytes), then runs two ticks, and what the
// program saves then must load again.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzWorlds.h"
#include "kestle/Log.h"

namespace {

fuzz::SmallWorld* world = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_state: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    world = new fuzz::SmallWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WaterCA& ca = world->automaton();
    const std::string blob(reinterpret_cast<const char*>(data), size);
    if (!ca.loadState(blob)) {
        if (ca.lastStateOutcome == WaterCA::StateOutcome::Loaded) fail("refused blob reported as loaded");
        return 0;
    }
    std::string saved, again;
    ca.saveState(saved);
    if (!ca.loadState(saved)) fail("our own save of an accepted blob is refused");
    ca.saveState(again);
    if (saved != again) fail("save -> parse -> save changed the bytes");

    ca.step();
    ca.step();
    std::string later;
    ca.saveState(later);
    if (!ca.loadState(later)) fail("the state after two ticks is saved but refused");
    return 0;
}
