// One console line through the interpreter, on the default world, with the
// working directory a fresh temporary folder. File commands run only on paths
// inside that folder, the plug-in command is left out, and Lua runs in a narrowed
// state: no io, os or package functions that reach files or processes, text-only
// chunks, an instruction budget no line can switch off, and a memory cap.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <lua.hpp>

#include "FennrowEngine.h"
#include "FuzzWorlds.h"
#include "MapNames.h"
#include "WaterTunables.h"
#include "console/CmdParser.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"

namespace {

namespace fs = std::filesystem;

std::string sandbox;
Map* world = nullptr;
WaterCA* automaton = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_console: %s\n", what);
    std::abort();
}

// --- the narrowed Lua state ---

constexpr int HookEvery = 1000;          // VM instructions between two budget checks
constexpr long BudgetChecks = 1000;      // so at most a million instructions per line
constexpr std::size_t MemoryCap = 64u << 20;
long budgetUsed = 0;
std::size_t luaBytes = 0;
const char LineHookKey = 0;  // registry key of the line hook the program's chunk installs

void* cappedAlloc(void*, void* block, std::size_t oldSize, std::size_t newSize) {
    // Blocks from before the switch were not counted: never go below zero.
    const std::size_t before = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        luaBytes -= std::min(luaBytes, before);
        return nullptr;
    }
    if (newSize > before && luaBytes + (newSize - before) > MemoryCap) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) luaBytes = luaBytes - std::min(luaBytes, before) + newSize;
    return grown;
}

void sandboxHook(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) {
        if (++budgetUsed > BudgetChecks) luaL_error(L, "fuzz: instruction budget spent");
        return;
    }
    if (ar->event != LUA_HOOKLINE) return;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &LineHookKey);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushliteral(L, "line");
    lua_pushinteger(L, ar->currentline);
    lua_call(L, 2, 0);
}

// debug.sethook as the program's abort counter uses it: the Lua line hook is kept
// (or dropped), the budget hook stays in place whatever a line asks.
int sandboxSethook(lua_State* L) {
    if (lua_isfunction(L, 1))
        lua_pushvalue(L, 1);
    else
        lua_pushnil(L);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &LineHookKey);
    lua_sethook(L, sandboxHook, LUA_MASKLINE | LUA_MASKCOUNT, HookEvery);
    return 0;
}

const char NarrowChunk[] =
    "io = nil; package = nil; require = nil; dofile = nil; loadfile = nil; module = nil\n"
    "os = { time = os.time, clock = os.clock, date = os.date, difftime = os.difftime }\n"
    "string.dump = nil; string.match = nil; string.gmatch = nil; string.gsub = nil\n"
    "local find = string.find\n"
    "string.find = function(s, p, i) return find(s, p, i, true) end\n"
    "local textLoad = load\n"
    "load = function(chunk, name, mode, ...)\n"
    "  if select('#', ...) > 0 then return textLoad(chunk, name, 't', ...) end\n"
    "  return textLoad(chunk, name, 't')\n"
    "end\n"
    "loadstring = load\n";

void narrow(LuaScripting& lua) {
    lua_State* L = lua.state();
    if (luaL_dostring(L, NarrowChunk) != LUA_OK) fail("cannot narrow the Lua state");
    lua_newtable(L);
    lua_pushcfunction(L, sandboxSethook);
    lua_setfield(L, -2, "sethook");
    lua_setglobal(L, "debug");
    lua_setallocf(L, cappedAlloc, nullptr);
    lua_sethook(L, sandboxHook, LUA_MASKCOUNT, HookEvery);
}

// --- the world ---

struct Fingerprint {
    int changes = 0;
    std::string path;
    double time = 0.0, season = 0.0, lapse = 0.0, reservoir = 0.0, baseline = 0.0;
    std::int32_t year = 0;
    int outcome = 0;
    bool tempView = false;
    bool operator==(const Fingerprint&) const = default;
};

Fingerprint fingerprint() {
    Fingerprint f;
    f.changes = world->getChangeCounter();
    f.path = world->getPath();
    automaton->simTime(&f.time);
    automaton->yearFraction(&f.season);
    automaton->yearNumber(&f.year);
    automaton->timeLapse(&f.lapse);
    f.reservoir = automaton->reservoirAmount();
    f.baseline = automaton->waterBaseline;
    f.outcome = static_cast<int>(automaton->lastStateOutcome);
    f.tempView = automaton->temperatureView();
    return f;
}

Fingerprint startState;
float startRates[4] = {};

// The default world as data/game.map, loaded as at start-up; the file goes again.
void restoreWorld() {
    fuzz::emptyFolder(sandbox);
    std::error_code ec;
    fs::create_directories(sandbox + "/data", ec);
    if (!ec) fs::copy_file(FNR_TEST_WORLD_FILE, sandbox + "/data/game.map", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz_console: cannot copy the default world: %s\n", ec.message().c_str());
        std::abort();
    }
    automaton->setTimeLapse(1.0);
    automaton->setTemperatureView(false);
    automaton->loadMap("data/game.map");
    fuzz::emptyFolder(sandbox);
}

// A path a file command may use: relative and without a way up.
bool insideSandbox(const std::string& path) {
    if (path.empty() || path[0] == '/' || path.find('\\') != std::string::npos) return false;
    for (const auto& part : fs::path(path))
        if (part == "..") return false;
    return true;
}

bool allowed(const std::string& line) {
    const Tokens t = splitTokens(line.c_str());
    if (t.empty()) return true;
    if (t[0] == "plain") return false;  // loads and runs a shared library
    if (t.size() >= 2 && (t[0] == "load" || t[0] == "save")) return insideSandbox(resolveMapArgument(t[1]));
    if (t.size() >= 2 && t[0] == "start") return insideSandbox(t[1]);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietLog();
    sandbox = fuzz::scratchFolder() + "/cwd";
    fs::create_directories(sandbox);
    if (::chdir(sandbox.c_str()) != 0) fail("cannot enter the sandbox");
    world = new Map();
    world->setShapeMasks(fuzz::sheetMasks());
    automaton = new WaterCA();
    automaton->attachTo(*world);
    theMap = world;
    theCA = automaton;
    startRates[0] = sourceRate;
    startRates[1] = pumpRate;
    startRates[2] = heatRate;
    startRates[3] = plantUptakeRate;
    restoreWorld();
    startState = fingerprint();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A line ends at its line feed (or a NUL); carriage returns are dropped, as
    // the TCP console does.
    std::string line;
    for (std::size_t i = 0; i < size && data[i] != '\n' && data[i] != 0; ++i)
        if (data[i] != '\r') line += static_cast<char>(data[i]);
    if (!allowed(line)) return -1;  // kept out of the corpus

    waterSpeedLevel.store(0);
    sourceRate = startRates[0];
    pumpRate = startRates[1];
    heatRate = startRates[2];
    plantUptakeRate = startRates[3];
    {
        ConsoleLog console(true);
        engineConsole = &console;
        auto lua = std::make_unique<LuaScripting>();
        narrow(*lua);
        luaScripting = lua.get();
        budgetUsed = 0;
        luaBytes = 0;
        CmdParser parser(false);
        const int result = ExecuteCommand(&parser, line.c_str());
        if (result < 0 || result > 2) fail("result code outside 0..2");
        luaScripting = nullptr;
        engineConsole = nullptr;
    }
    fuzz::emptyFolder(sandbox);
    if (!(fingerprint() == startState)) {
        restoreWorld();
        Fingerprint now = fingerprint();
        now.changes = startState.changes;  // a load raises the map's change counter
        if (!(now == startState)) fail("the world cannot be put back");
        startState = fingerprint();
    }
    return 0;
}
