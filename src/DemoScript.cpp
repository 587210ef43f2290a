/*
 * Turns screenplay text into a list of steps, or into one error text. loadScript reads the file
 * whole and passes it to parseScript, which cuts it at newlines and gives each piece to parseLine;
 * that one splits it into tokens, finds the command's row, checks the argument count and then the
 * values, and appends a step. The first bad line ends the run, empties commands and leaves its
 * reason in error. Values are checked here but stay strings in the step, so whoever plays it has
 * to convert them again.
 */
#include "DemoScript.h"

#include <SDL_keyboard.h>

#include <cstdio>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <utility>

#include "DemoRunner.h"

// The two numbers are the fewest and most arguments, without the command word: move takes two
// coordinates and an optional time. The word tool has no row, since parseLine turns it into other
// steps.
const DemoCommandRule demoCommands[demoCommandCount] = {
    {"scene", DemoScene, 1, 1},
    {"wait", DemoWait, 1, 1},
    {"move", DemoMove, 2, 3},
    {"move_tile", DemoMoveTile, 2, 3},
    {"move_tool", DemoMoveTool, 1, 2},
    {"move_menu", DemoMoveMenu, 1, 2},
    {"mouse_speed", DemoMouseSpeed, 1, 1},
    {"click", DemoClick, 0, 1},
    {"mouse_down", DemoMouseDown, 0, 1},
    {"mouse_up", DemoMouseUp, 0, 1},
    {"wheel", DemoWheel, 1, 1},
    {"key", DemoKey, 1, 1},
    {"type", DemoType, 1, 1},
    {"cmd", DemoCmd, 1, 1},
    {"camera", DemoCamera, 2, 3},
    {"zoom", DemoZoom, 1, 1},
    {"finish", DemoFinish, 0, 0},
};

namespace {

// CR counts as blank so that a file with CR LF line ends leaves no stray character on the last
// token.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* const badTime = "ungültige Zeit";
const char* const badCoordinate = "ungültige Koordinate";

// Checks a command's arguments in their order; the first failing one decides
// the reason. Empty reason means accepted.
std::string checkArguments(std::int32_t id, const std::vector<std::string>& args) {
    // Both only receive results that are thrown away; what counts is whether parsing succeeds. The
    // caller has already checked the argument count, so a required argument can be indexed
    // directly.
    double number = 0.0;
    long integer = 0;
    switch (id) {
    case DemoWait:
        if (!parseNumber(args[0], number)) return badTime;
        break;
    case DemoMove:
    case DemoMoveTile:
    case DemoCamera:
        if (!parseInteger(args[0], integer) || !parseInteger(args[1], integer)) return badCoordinate;
        if (args.size() > 2 && !parseNumber(args[2], number)) return badTime;
        break;
    case DemoMoveTool:
    case DemoMoveMenu:
        if (args.size() > 1 && !parseNumber(args[1], number)) return badTime;
        break;
    case DemoMouseSpeed:
        // parseNumber lets 0 through, so it is ruled out here.
        if (!parseNumber(args[0], number) || !(number > 0.0)) return "ungültige Geschwindigkeit";
        break;
    case DemoClick:
    case DemoMouseDown:
    case DemoMouseUp: {
        std::uint8_t button = 0;
        // Fails only when an argument was given, so args[0] exists for the message.
        if (!parseMouseButton(args, button)) return "unbekannte Maustaste " + args[0];
        break;
    }
    case DemoWheel:
        if (!parseInteger(args[0], integer)) return "ungültige Schrittzahl";
        break;
    case DemoKey: {
        SDL_Keycode key = SDLK_UNKNOWN;
        std::uint16_t modifiers = 0;
        if (!parseKeyName(args[0], key, modifiers)) return "unbekannte Taste " + args[0];
        break;
    }
    case DemoType:
        // Counts bytes, not characters: an umlaut in UTF-8 takes two of the 31.
        if (args[0].size() > demoTypeMaxBytes) return "Text zu lang";
        break;
    case DemoZoom:
        if (!parseNumber(args[0], number) || !(number > 0.0)) return "ungültiger Zoom";
        break;
    // scene, cmd and finish have no value to check; the argument count is enough for them.
    default:
        break;
    }
    return std::string();
}

}  // namespace

const DemoCommandRule* findDemoCommand(std::string_view word) {
    for (const DemoCommandRule& rule : demoCommands)
        if (word == rule.name) return &rule;
    return nullptr;
}

// A quote groups only at the start of a token: ab"c d" gives the tokens ab"c and d". Text right
// after a closing quote starts a new token. On false, tokens still holds what came before the open
// quote.
bool tokenizeDemoLine(std::string_view line, std::vector<std::string>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        std::string token;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const char c = line[i];
                if (c == '"') {
                    ++i;
                    closed = true;
                    break;
                }
                if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
                    token += '"';
                    i += 2;
                } else if (c == '\\' && i + 1 < n && line[i + 1] == '\\') {
                    // Both stay, so a doubled backslash never escapes the closing quote.
                    token += "\\\\";
                    i += 2;
                } else {
                    token += c;
                    ++i;
                }
            }
            if (!closed) return false;
        } else {
            while (i < n && !isBlank(line[i])) token += line[i++];
        }
        // An empty pair of quotes is pushed too and counts as an argument.
        tokens.push_back(std::move(token));
    }
    return true;
}

bool parseInteger(const std::string& token, long& value) {
    if (token.empty()) return false;
    const char* begin = token.c_str();
    char* end = nullptr;
    const long parsed = std::strtol(begin, &end, 10);
    // Parsing must stop exactly at the end of the token, so 12x is refused.
    if (end == begin || end != begin + token.size()) return false;
    // Out of range strtol gives the bound, which is what is wanted.
    value = parsed;
    return true;
}

bool parseNumber(const std::string& token, double& value) {
    if (token.empty()) return false;
    std::istringstream in(token);
    // The classic locale keeps the dot as decimal sign whatever the program's locale is.
    in.imbue(std::locale::classic());
    double parsed = 0.0;
    if (!(in >> parsed)) return false;
    if (in.peek() != std::char_traits<char>::eof()) return false;
    // Written as a negation so that NaN, for which >= is false, is refused along with negative
    // numbers.
    if (!(parsed >= 0.0)) return false;
    value = parsed;
    return true;
}

bool parseMouseButton(const std::vector<std::string>& args, std::uint8_t& button) {
    if (args.empty()) {
        button = SDL_BUTTON_LEFT;
        return true;
    }
    const std::string& name = args[0];
    if (name == "left") button = SDL_BUTTON_LEFT;
    else if (name == "middle") button = SDL_BUTTON_MIDDLE;
    else if (name == "right") button = SDL_BUTTON_RIGHT;
    else return false;
    return true;
}

// Example: ctrl+shift+a takes ctrl, then shift, and looks up a; ctrl++ takes ctrl and looks up +.
// The prefixes set the left-hand modifier bits, because decideKey and textInput test the left keys
// for shift and alt. The outputs are written only on success.
bool parseKeyName(const std::string& name, SDL_Keycode& key, std::uint16_t& modifiers) {
    std::uint16_t mask = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = name.find('+', start);
        // A "+" at the very end belongs to the key name ("+" alone, "ctrl++").
        if (plus == std::string::npos || plus + 1 == name.size()) break;
        const std::string_view word(name.data() + start, plus - start);
        if (word == "ctrl") mask |= KMOD_LCTRL;
        else if (word == "shift") mask |= KMOD_LSHIFT;
        else if (word == "alt") mask |= KMOD_LALT;
        else return false;
        start = plus + 1;
    }
    const SDL_Keycode found = SDL_GetKeyFromName(name.c_str() + start);
    if (found == SDLK_UNKNOWN) return false;
    key = found;
    modifiers = mask;
    return true;
}

bool DemoRunner::loadScript(const std::string& path) {
    commands.clear();
    error.clear();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        error = "Drehbuch nicht lesbar: " + path;
        return false;
    }
    std::string text;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // A folder opens on some systems but gives no text.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = "Drehbuch nicht lesbar: " + path;
        return false;
    }
    return parseScript(text);
}

bool DemoRunner::parseScript(const std::string& text) {
    commands.clear();
    error.clear();
    std::size_t start = 0;
    std::int32_t lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; start then moves past the end and the loop stops.
        if (end == std::string::npos) end = text.size();
        // Blank and comment lines count too, so the number matches the one an editor shows.
        ++lineNumber;
        if (!parseLine(text.substr(start, end - start), lineNumber)) {
            commands.clear();
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool DemoRunner::parseLine(const std::string& line, std::int32_t lineNumber) {
    std::vector<std::string> tokens;
    if (!tokenizeDemoLine(line, tokens)) return lineError(lineNumber, "Anführungszeichen nicht geschlossen");
    if (tokens.empty()) return true;
    // A line that opens with empty quotes has an empty first token, hence the test before [0].
    if (!tokens[0].empty() && tokens[0][0] == '#') return true;

    // tool a b c becomes move_tool a, click, move_menu b, move_menu c, click, all with the same
    // line number; tool a stops after the first click. These steps skip checkArguments, which has
    // nothing to check for a lone name.
    if (tokens[0] == "tool") {
        if (tokens.size() < 2 || tokens.size() > 4)
            return lineError(lineNumber, "falsche Anzahl Argumente für tool");
        auto step = [&](std::int32_t id, std::vector<std::string> args) {
            pushCommand(DemoCommand{id, std::move(args), lineNumber});
        };
        step(DemoMoveTool, {tokens[1]});
        step(DemoClick, {});
        if (tokens.size() >= 3) {
            step(DemoMoveMenu, {tokens[2]});
            // A species row is reached through the animal row, then clicked once.
            if (tokens.size() == 4) step(DemoMoveMenu, {tokens[3]});
            step(DemoClick, {});
        }
        return true;
    }

    const DemoCommandRule* rule = findDemoCommand(tokens[0]);
    if (!rule) return lineError(lineNumber, "unbekannter Befehl " + tokens[0]);
    const std::int32_t argCount = static_cast<std::int32_t>(tokens.size()) - 1;
    if (argCount < rule->minArgs || argCount > rule->maxArgs)
        return lineError(lineNumber, std::string("falsche Anzahl Argumente für ") + rule->name);

    std::vector<std::string> args(std::make_move_iterator(tokens.begin() + 1),
                                  std::make_move_iterator(tokens.end()));
    // Runs after the count check, because it reads required arguments without testing the size.
    const std::string reason = checkArguments(rule->id, args);
    if (!reason.empty()) return lineError(lineNumber, reason);
    pushCommand(DemoCommand{rule->id, std::move(args), lineNumber});
    return true;
}

// The result is always false, so that parseLine can return this call directly.
bool DemoRunner::lineError(std::int32_t lineNumber, const std::string& message) {
    error = "Zeile " + std::to_string(lineNumber) + ": " + message;
    return false;
}

void DemoRunner::pushCommand(DemoCommand&& command) { commands.push_back(std::move(command)); }
