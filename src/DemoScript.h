// The screenplay file: one step per line, read and checked before the window
// exists, so that a broken screenplay never starts playing.
#pragma once

#include <SDL_keycode.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One parsed step of a screenplay.
struct DemoCommand {
    std::int32_t id = 0;            // row of demoCommands
    std::vector<std::string> args;  // the tokens after the command word
    std::int32_t line = 0;          // 1-based line of the file
};

struct DemoCommandRule {
    const char* name;
    std::int32_t id;
    std::int32_t minArgs;
    std::int32_t maxArgs;
};

// Ids of the screenplay commands; each equals its row in demoCommands.
enum DemoCommandId : std::int32_t {
    DemoScene = 0,
    DemoWait = 1,
    DemoMove = 2,
    DemoMoveTile = 3,
    DemoMoveTool = 4,
    DemoMoveMenu = 5,
    DemoMouseSpeed = 6,
    DemoClick = 7,
    DemoMouseDown = 8,
    DemoMouseUp = 9,
    DemoWheel = 10,
    DemoKey = 11,
    DemoType = 12,
    DemoCmd = 13,
    DemoCamera = 14,
    DemoZoom = 15,
    DemoFinish = 16,
};

inline constexpr std::size_t demoCommandCount = 17;
extern const DemoCommandRule demoCommands[demoCommandCount];

// The longest text a type step may carry (an SDL text-input event holds 32 bytes).
inline constexpr std::size_t demoTypeMaxBytes = 31;

// Row of the command word (exact comparison), nullptr when there is none.
const DemoCommandRule* findDemoCommand(std::string_view word);

// Splits a line into tokens: blanks (space, tab, CR) separate them, double
// quotes group them. False when a quote is not closed.
bool tokenizeDemoLine(std::string_view line, std::vector<std::string>& tokens);

// A signed decimal integer filling the whole token.
bool parseInteger(const std::string& token, long& value);
// A number of 0 or more filling the whole token.
bool parseNumber(const std::string& token, double& value);
// No argument is the left button; "left", "middle", "right" are 1, 2, 3.
bool parseMouseButton(const std::vector<std::string>& args, std::uint8_t& button);
// "ctrl+", "shift+", "alt+" prefixes, then an SDL key name.
bool parseKeyName(const std::string& name, SDL_Keycode& key, std::uint16_t& modifiers);
