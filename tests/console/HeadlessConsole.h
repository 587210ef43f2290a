// A window console's log and Lua binding with no engine, as in a headless run.
// The process-wide pointers are restored afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FennrowEngine.h"
#include "console/ConsoleLog.h"
#include "console/LuaScripting.h"

class HeadlessConsole : public ::testing::Test {
protected:
    void SetUp() override {
        savedConsole = engineConsole;
        savedLua = luaScripting;
        savedBox = consoleTextBox;
        consoleTextBox = nullptr;
        console = std::make_unique<ConsoleLog>(true);
        engineConsole = console.get();
        lua = std::make_unique<LuaScripting>();
        luaScripting = lua.get();
    }
    void TearDown() override {
        engineConsole = savedConsole;
        luaScripting = savedLua;
        consoleTextBox = savedBox;
    }

    std::unique_ptr<ConsoleLog> console;
    std::unique_ptr<LuaScripting> lua;
    ConsoleLog* savedConsole = nullptr;
    LuaScripting* savedLua = nullptr;
    TextBox* savedBox = nullptr;
};
