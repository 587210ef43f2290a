// One Lua 5.2 state with the program's globals; console lines that are no
// command run here.
#pragma once

struct lua_State;

class LuaScripting {
public:
    LuaScripting();
    ~LuaScripting();
    LuaScripting(const LuaScripting&) = delete;
    LuaScripting& operator=(const LuaScripting&) = delete;

    // Runs a line as a chunk; false when it fails to load or run.
    bool runLine(const char* line);
    lua_State* state() const { return L; }

private:
    lua_State* L = nullptr;
};

// Sets a flag; with a name, prints the change into the log.
class ConsoleLog;
void setFlag(ConsoleLog* log, bool* flag, bool value, const char* name);
