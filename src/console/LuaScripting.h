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

    // Runs a line as a chunk; false when it fails to load or run. A chunk
    // that called os.exit has run (it stopped there) and asked to quit.
    bool runLine(const char* line);
    // Whether the last line called os.exit; the request is handed over once.
    bool takeQuitRequest();
    lua_State* state() const { return L; }

    // Set by os.exit; read by runLine.
    bool quitAsked = false;

private:
    lua_State* L = nullptr;
};

// Sets a flag; with a name, prints the change into the log.
class ConsoleLog;
void setFlag(ConsoleLog* log, bool* flag, bool value, const char* name);
