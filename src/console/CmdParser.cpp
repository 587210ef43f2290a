// The command interpreter: tokens, the command chain, the Lua fallback, the
// entry under the simulation's lock and the small readers the commands share.
#include "console/CmdParser.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <limits>
#include <stdexcept>

#include "CA.h"
#include "FennrowEngine.h"
#include "console/Commands.h"
#include "console/LuaScripting.h"

// Turns one line of console text into a command call and its reply lines. ExecuteCommand wraps the
// parser's execute in a job, which goes through theCA when there is one and runs directly
// otherwise. Execute splits the line at spaces, walks the chain from top to bottom and hands the
// parser, the tokens and the depth to the first entry that fits; a line that no entry takes goes
// to Lua. Replies collect in the parser's log, which is cleared only at depth 0. The readers
// further down keep no state between calls.
CmdParser* guiParser = nullptr;

namespace {

// Depths 0 to 10 run; a line arriving at depth 11 is refused.
constexpr int maxDepth = 10;

using Command = int (*)(CmdParser&, const Tokens&, int);

// One entry of the chain: the names (null-terminated list) and the condition
// on the tokens under which the entry takes the line.
struct ChainEntry {
    // Room for three names at most: nameMatches stops only at the null pointer, so the fourth slot
    // must stay free for it.
    const char* names[4];
    bool (*accepts)(const Tokens&);
    Command command;
};

bool always(const Tokens&) { return true; }
bool statWater(const Tokens& t) { return t.size() >= 2 && t[1] == "water"; }
bool statDraw(const Tokens& t) { return t.size() >= 2 && t[1] == "draw"; }
bool fourTokens(const Tokens& t) { return t.size() == 4; }
bool threeTokens(const Tokens& t) { return t.size() == 3; }

// Order matters, since the first entry that fits wins: the plain "stat" entry accepts any tokens
// and must stay behind "stat water" and "stat draw". Where no entry accepts, as with "probe" and
// three tokens, the line falls through to Lua.
const ChainEntry chain[] = {
    {{"dummy", "d", "dum", nullptr}, always, cmdDummy},
    {{"set", "s", nullptr}, always, cmdSet},
    {{"clear", nullptr}, always, cmdClear},
    {{"help", "?", "h", nullptr}, always, cmdHelp},
    {{"shutdown", "shut", nullptr}, always, cmdShutdown},
    {{"quit", "q", nullptr}, always, cmdQuit},
    {{"disconnect", "dis", nullptr}, always, cmdDisconnect},
    {{"test", "t", nullptr}, always, cmdTest},
    {{"reload", nullptr}, always, cmdReload},
    {{"load", nullptr}, always, cmdLoad},
    {{"save", nullptr}, always, cmdSave},
    {{"maps", nullptr}, always, cmdMaps},
    {{"start", nullptr}, always, cmdStart},
    {{"stat", nullptr}, statWater, cmdStatWater},
    {{"stat", nullptr}, statDraw, cmdStatDraw},
    {{"stat", nullptr}, always, cmdStat},
    {{"plain", nullptr}, always, cmdPlain},
    {{"speed", nullptr}, always, cmdSpeed},
    {{"source", nullptr}, always, cmdSource},
    {{"probe", nullptr}, fourTokens, cmdProbe},
    {{"info", nullptr}, threeTokens, cmdInfo},
    {{"heat", nullptr}, always, cmdHeat},
    {{"plant", nullptr}, always, cmdPlant},
    {{"pump", nullptr}, always, cmdPump},
    {{"season", nullptr}, always, cmdSeason},
    {{"time", nullptr}, always, cmdTime},
    {{"animal", nullptr}, always, cmdAnimal},
    {{"dirt", nullptr}, always, cmdDirt},
    {{"temp", nullptr}, always, cmdTemp},
    {{"animals", nullptr}, always, cmdAnimals},
    {{"sound", nullptr}, always, cmdSound},
    {{"screenshot", nullptr}, always, cmdScreenshot},
    {{"timelapse", nullptr}, always, cmdTimelapse},
    {{"history", "hi", nullptr}, always, cmdHistory},
};

bool nameMatches(const std::string& word, const char* const* names) {
    for (; *names; ++names)
        if (word == *names) return true;
    return false;
}

}  // namespace

CmdParser::CmdParser(bool gui) : log(new ConsoleLog(gui)), name(gui ? "gui" : "net") {}

// The parser owns its log, made in the constructor.
CmdParser::~CmdParser() { delete log; }

int CmdParser::execute(const char* line, int depth) {
    if (!line) throw std::logic_error("CmdParser::execute: no line");
    // Nested lines keep the output gathered so far, so the replies of a whole run of commands stay
    // together.
    if (depth == 0) log->clearOutput();
    if (depth > maxDepth) {
        log->logPrintf("Aborted: Detecting recursive-loop (%d)", depth);
        return 0;
    }

    const Tokens tokens = splitTokens(line);
    if (tokens.empty() || tokens[0] == "placeholder") return 1;

    // A failing command must not take the main loop or a session with it: its
    // failure becomes a reply line like any other.
    try {
        for (const ChainEntry& entry : chain)
            if (nameMatches(tokens[0], entry.names) && entry.accepts(tokens))
                return entry.command(*this, tokens, depth);

        // Lua gets the raw line, not the tokens, so its spacing is intact. The quit request is
        // looked at only after Lua has taken the line.
        if (!luaScripting || !luaScripting->runLine(line)) {
            log->logPrintf("Unknown command: %s", line);
        } else if (luaScripting->takeQuitRequest()) {
            // os.exit: the program quits as the shutdown command makes it.
            return cmdShutdown(*this, tokens, depth);
        }
    } catch (const std::exception& e) {
        log->logPrintf("Command failed: %s", e.what());
    }
    // A blank, unknown or failed line also gives 1; within this function only the depth limit
    // returns 0.
    return 1;
}

int ExecuteCommand(CmdParser* parser, const char* line) {
    if (!parser || !line) throw std::logic_error("ExecuteCommand: no parser or line");
    int result = 1;
    // The job holds references to this call's locals, so it must not be kept and run after this
    // function has returned.
    const std::function<void()> job = [&result, &parser, &line]() { result = parser->execute(line, 0); };
    if (theCA)
        theCA->run(job);
    else
        job();
    return result;
}

// The names must end with a null const char*, or the loop reads past the arguments. The word is
// taken by value because va_start on a reference parameter is undefined.
bool matchesAny(std::string word, ...) {
    va_list names;
    va_start(names, word);
    bool found = false;
    while (const char* name = va_arg(names, const char*)) {
        if (word == name) {
            found = true;
            break;
        }
    }
    va_end(names);
    return found;
}

const char* seasonName(double yearFraction) {
    // Taking off the floor wraps any year into one: 1.3 becomes 0.3, summer, and -0.1 becomes 0.9,
    // winter.
    const double f = yearFraction - std::floor(yearFraction);
    if (f < 0.25) return "spring";
    if (f < 0.5) return "summer";
    if (f < 0.75) return "autumn";
    return "winter";
}

// Cuts off rather than rounds: 2.559 gives 55.
int yearPercent(double yearFraction) {
    return static_cast<int>((yearFraction - std::floor(yearFraction)) * 100.0);
}

// A day is 120000 time units and counting starts at 1: time 0 is day 1, 120000 is day 2 and -1 is
// day 0.
long dayNumber(double time) {
    const double day = std::floor(time / 120000.0) + 1.0;
    // Only NaN differs from itself; it must go before the cast, which would be undefined for it.
    if (!(day == day)) return 0;
    if (day >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if (day <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(day);
}

void clockFromGameTime(double time, int* hour, int* minute) {
    double f = std::fmod(time / 120000.0, 1.0);
    if (f < 0.0) f += 1.0;
    if (!std::isfinite(f)) f = 0.0;  // a time without a clock reading shows midnight
    // The small addend lifts a product that rounding left just under a whole minute. Time 30000 is
    // a quarter of a day: 360 minutes, so 6:00.
    int minutes = static_cast<int>(f * 24.0 * 60.0 + 0.000001);
    // A fraction at the very end of the day can reach 1440 with the addend; it wraps to 0:00
    // instead of showing 24:00.
    minutes %= 1440;
    if (hour) *hour = minutes / 60;
    if (minute) *minute = minutes % 60;
}

// Only the space separates. Each further space in a row adds an empty token, which counts for the
// entries that check the number of tokens: "a  b" gives three. A single trailing space adds none.
Tokens splitTokens(const char* line) {
    Tokens tokens;
    if (!line) return tokens;
    std::string current;
    for (const char* c = line; *c; ++c) {
        if (*c == ' ') {
            tokens.push_back(std::move(current));
            // A moved-from string has no specified content, so it is cleared before reuse.
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

void printLines(ConsoleLog* log, const std::string& text) {
    if (!log) return;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The text goes in as an argument, so a percent sign in it is not read as a format. Empty
        // lines inside the text are printed, but a final newline adds none.
        log->logPrintf("%s", text.substr(start, end - start).c_str());
        start = end + 1;
    }
}

// Reading stops at the first character that is no digit: "12abc" gives 12 and "abc" gives 0.
int readInt(const std::string& token) {
    // atoi without its undefined overflow: out-of-range values stop at the int limits.
    std::size_t i = 0;
    while (i < token.size() && std::isspace(static_cast<unsigned char>(token[i]))) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    long long value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        // Capped at one above INT_MAX, so that "-2147483648" still reaches INT_MIN while long
        // digit strings cannot overflow the long long.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Text without a leading number gives 0.
float readRate(const std::string& token) {
    const double value = std::strtod(token.c_str(), nullptr);
    // Beyond the float range the rate is infinite rather than undefined.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Whole means that the number fills the token, not that it is an integer: "1.5" passes, "12x" does
// not. On false, out is left untouched.
bool readWholeNumber(const std::string& token, double* out) {
    if (token.empty()) return false;
    const char* start = token.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start || end != start + token.size()) return false;
    if (out) *out = value;
    return true;
}
