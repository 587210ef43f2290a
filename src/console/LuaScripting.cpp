// The program's Lua state: console lines that are no command run here, each
// guarded by a line counter; also the display-flag switch with a message.
#include "console/LuaScripting.h"

#include <charconv>
#include <cstdio>
#include <new>
#include <string>

#include <lua.hpp>

#include "FennrowEngine.h"
#include "console/ConsoleLog.h"

LuaScripting* luaScripting = nullptr;

namespace {

// Run before every console line: a line hook that stops the chunk after 20000
// executed lines; one source line of 231 bytes.
const char abortCounterChunk[] =
    "line_counter = 0\t"
    "function line_trace(event, line)\t\t\t"
    "line_counter = line_counter + 1\t\t\t"
    "if line_counter > 20000 then\t\t\t\t\t"
    "debug.sethook()\t\t\t\t\t"
    "print(\"Script timeout!\")\t\t\t\t\t"
    "error(\"Script timeout!\")\t"
    "end\t"
    "end\t"
    "debug.sethook(line_trace, \"l\")";
static_assert(sizeof abortCounterChunk - 1 == 231);

// A number as an output stream writes it by default ("%g"), whatever the locale.
void appendNumber(std::string& text, lua_Number value) {
    char buffer[64];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::general, 6);
    text.append(buffer, done.ptr);
}

// Joins the arguments without separator, as print shows them.
bool joinArguments(lua_State* L, std::string& text) {
    try {
        const int n = lua_gettop(L);
        for (int i = 1; i <= n; ++i) {
            switch (lua_type(L, i)) {
            case LUA_TNIL:
                text += "nil";
                break;
            case LUA_TBOOLEAN:
                text += lua_toboolean(L, i) ? "true" : "false";
                break;
            case LUA_TNUMBER:
                appendNumber(text, lua_tonumber(L, i));
                break;
            case LUA_TSTRING:
                if (lua_isnumber(L, i)) {
                    appendNumber(text, lua_tonumber(L, i));
                } else {
                    const char* s = lua_tostring(L, i);
                    if (s) text += s;  // up to the first NUL
                }
                break;
            case LUA_TTABLE:
                text += "table: ";
                break;
            default:
                break;
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

int luaPrint(lua_State* L) {
    bool joined;
    {
        std::string text;
        joined = joinArguments(L, text);
        if (joined && engineConsole) {
            try {
                engineConsole->logPrintf("%s", text.c_str());
            } catch (const std::bad_alloc&) {
                joined = false;
            }
        }
    }
    // Raised only here, after every C++ object above is gone.
    if (!joined) return luaL_error(L, "out of memory");
    return 0;
}

// The shape interface has no provider in this program: the three functions
// take their arguments and answer nil.
int luaGetShapePosition(lua_State* L) {
    (void)lua_tonumber(L, 1);
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
}

int luaSetShapePosition(lua_State* L) {
    (void)lua_tonumber(L, 1);
    (void)lua_tonumber(L, 2);
    (void)lua_tonumber(L, 3);
    return 0;
}

int luaGetSelectedShape(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

// What os.exit raises to leave the chunk; its address is all that matters.
const char quitMark = 0;

// os.exit in place of the library's: ending the process from a console line
// would skip the threads' end and the exit save (and can hang in the static
// destructors). It asks the program to quit, as the shutdown command does,
// and leaves the chunk; the arguments are not used.
int luaExit(lua_State* L) {
    auto* self = static_cast<LuaScripting*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (self) self->quitAsked = true;
    lua_pushlightuserdata(L, const_cast<char*>(&quitMark));
    return lua_error(L);
}

// Loads and runs a chunk protected; on failure the error value is removed.
bool runChunk(lua_State* L, const char* source) {
    const int top = lua_gettop(L);
    const bool ran = luaL_loadstring(L, source) == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK;
    lua_settop(L, top);
    return ran;
}

}  // namespace

LuaScripting::LuaScripting() {
    L = luaL_newstate();
    if (!L) throw std::bad_alloc();
    luaL_openlibs(L);
    lua_pushcclosure(L, luaPrint, 0);
    lua_setglobal(L, "print");
    lua_pushcclosure(L, luaGetShapePosition, 0);
    lua_setglobal(L, "GetShapePosition");
    lua_pushcclosure(L, luaSetShapePosition, 0);
    lua_setglobal(L, "SetShapePosition");
    lua_pushcclosure(L, luaGetSelectedShape, 0);
    lua_setglobal(L, "GetSelectedShape");
    lua_getglobal(L, "os");
    if (lua_istable(L, -1)) {
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, luaExit, 1);
        lua_setfield(L, -2, "exit");
    }
    lua_pop(L, 1);
}

LuaScripting::~LuaScripting() { lua_close(L); }

bool LuaScripting::runLine(const char* line) {
    quitAsked = false;
    if (!line) return false;
    if (!runChunk(L, abortCounterChunk)) {
        std::fputs("*** Can't install abort-counter!\n", stderr);
        return false;
    }
    // A chunk left through os.exit has done what it asked for.
    if (!runChunk(L, line) && !quitAsked) {
        std::fputs("*** Error in executing script!\n", stderr);
        return false;
    }
    return true;
}

bool LuaScripting::takeQuitRequest() {
    const bool asked = quitAsked;
    quitAsked = false;
    return asked;
}

void setFlag(ConsoleLog* log, bool* flag, bool value, const char* name) {
    if (!flag) return;
    *flag = value;
    if (name && log) log->logPrintf("%s switched %s", name, value ? "on" : "off");
}
