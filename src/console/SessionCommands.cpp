// Console, display and session commands: the console's own height, the raster
// switches, help, the session's end and the input history.
#include "FennrowEngine.h"
#include "console/Commands.h"
#include "console/LuaScripting.h"

namespace {

// Equal to ConsoleLog::screenLines. The log clamps its height to that many stored lines, so
// raising only this number would show no more text.
constexpr int maxConsoleHeight = 100;

// "on", "off" or "swap" applied to a display flag; other words do nothing.
void switchFlag(CmdParser& p, bool* flag, const std::string& value, const char* name) {
    // All three words end in setFlag, as toggleFlag calls it with the inverted value; each
    // therefore logs the same kind of line, such as "Raster switched on".
    if (value == "on")
        setFlag(p.log, flag, true, name);
    else if (value == "off")
        setFlag(p.log, flag, false, name);
    else if (value == "swap")
        toggleFlag(p.log, flag, name);
}

// Accepts 1 to 100, both included, and changes nothing outside that range. A token without a
// number reads as 0 and is answered with "value too low".
void setConsoleHeight(CmdParser& p, const std::string& token) {
    const int n = readInt(token);
    if (n > maxConsoleHeight) {
        p.log->logPrintf("value too high");
        return;
    }
    if (n < 1) {
        p.log->logPrintf("value too low");
        return;
    }
    p.log->height = n;
    // The parser's log and the window's log can be two objects, each with its own height. Setting
    // both lets a change from the "net" console reach the window too.
    if (engineConsole) engineConsole->height = n;
    // Both heights are stored before this call and the redraw, so either can already work with the
    // new value.
    if (theEngine) theEngine->relayout();
    p.log->redraw();
    // Logged last, so on a window console this line is drawn at the new height.
    p.log->logPrintf("Setting console-height to %d lines", n);
}

}  // namespace

int cmdDummy(CmdParser&, const Tokens&, int) { return 1; }

int cmdSet(CmdParser& p, const Tokens& t, int depth) {
    // Decided by count alone: "set f 1 2 3" has five tokens and goes on. cmdSetField checks the
    // second word itself, so other long lines end there without effect.
    if (t.size() > 4) return cmdSetField(p, t, depth);
    if (t.size() != 3) return 1;
    const std::string& what = t[1];
    if (matchesAny(what, "console", "c", nullptr)) {
        setConsoleHeight(p, t[2]);
    } else if (matchesAny(what, "raster", "r", nullptr)) {
        // The display switches belong to the window; without one there is nothing to switch.
        if (theEngine) switchFlag(p, &theEngine->showRaster, t[2], "Raster");
    } else if (matchesAny(what, "craster", "cr", nullptr)) {
        if (theEngine) switchFlag(p, &theEngine->showCellRaster, t[2], "CRaster");
    }
    return 1;
}

int cmdHelp(CmdParser& p, const Tokens& t, int) {
    ConsoleLog& log = *p.log;
    if (t.size() == 1) {
        // The empty text is passed as an argument because GCC can warn about an empty format
        // string.
        log.logPrintf("%s", "");
        log.logPrintf("help (key|cmd)");
    } else if (t.size() == 2 && matchesAny(t[1], "key", "k", nullptr)) {
        log.logPrintf("%s", "");
        log.logPrintf("%s",
                      "F1..Help         F2..Toolbar       F3..Monitor   F4..Sprite-Mask  F5..CallDebug  "
                      "F6..Raster  F7..Map-Mask");
        log.logPrintf("%s",
                      "F8..Layer-focus  F9..Minimap  F10..Tile-Cursor  F11..Fullscreen  F12..Screenshot  "
                      "^ (left of 1)..Console  PAUSE..Pause");
        log.logPrintf("%s", "PgUp/PgDn..FPS (10-70)  simulation speed: console command \"speed <0-2>\"");
        log.logPrintf("%s", "Ctrl +/Ctrl -..time-lapse faster/slower (1-1000)  Ctrl End..time-lapse off");
        // This text contains per cent signs, as in "50-400%". Used as the format itself, they
        // would be read as conversions, so "%s" must stay.
        log.logPrintf("%s", "Mouse wheel..zoom (50-400%)  Ctrl 0..zoom 100%  middle button: drag..scroll, "
                            "click..pick tile");
        log.logPrintf("%s", "Ctrl 1-3..layer (Shift F1..layer 0)");
    } else if (t.size() == 2 && matchesAny(t[1], "cmd", "c", nullptr)) {
        log.logPrintf("%s", "");
        log.logPrintf("%s",
                      "set, clear, quit, reload, save, load, maps, stat, speed, source, heat, plant, pump, "
                      "screenshot, animal, animals, dirt, info, probe");
        log.logPrintf("%s", "save [name], load [name], maps  (name = data/maps/<name>.map, a path with / or .map "
                            "as it is)");
        log.logPrintf("%s", "stat water [reset]  (water mass bookkeeping)");
        log.logPrintf("%s", "dirt [add <mud|organic|nutrient|algae> <tx> <ty> <amount> | area <tx0> <ty0> <tx1> "
                            "<ty1> | clear]  (dirty water)");
    } else if (t.size() == 2) {
        log.logPrintf("Help for '%s' not available.", t[1].c_str());
    } else if (t.size() == 3 && t[1] == "cmd") {
        // Three-word help takes only the full word "cmd", not the short "c". For a topic other
        // than "field" it prints nothing.
        if (t[2] == "field") {
            log.logPrintf("%s", "field <layer> <x> <y> <num>");
            log.logPrintf("%s", "field <x> <y> <num>");
        }
    } else {
        log.logPrintf("Invalid syntax");
    }
    return 1;
}

// Result 0 is what makes the program quit; this handler itself stops nothing.
int cmdShutdown(CmdParser& p, const Tokens&, int) {
    p.log->logPrintf("Fennrow shutdown. Bye!");
    return 0;
}

// Result 2 closes the console, while 0 from cmdShutdown quits the program.
int cmdQuit(CmdParser&, const Tokens&, int) { return 2; }

int cmdDisconnect(CmdParser&, const Tokens&, int) { return 2; }

// Prints "32/16" whatever the tokens are and reads no program state.
int cmdTest(CmdParser& p, const Tokens&, int) {
    p.log->logPrintf("%d/%d", 32, 16);
    return 1;
}

// Forwards to DisplayCommands.cpp, which holds the Boost includes for loading the plug-in; this
// file needs none of them.
int cmdPlain(CmdParser& p, const Tokens& t, int depth) { return cmdPlainImpl(p, t, depth); }

// Filled in with the ambient sound.
int cmdSound(CmdParser&, const Tokens&, int) { return 1; }

int cmdScreenshot(CmdParser& p, const Tokens& t, int depth) { return cmdScreenshotImpl(p, t, depth); }

int cmdHistory(CmdParser& p, const Tokens&, int) {
    // The window console's lines are stored in the engine's log, not the parser's.
    ConsoleLog* log = (p.name == "gui" && engineConsole) ? engineConsole : p.log;
    // dumpHistory prints to standard output and adds nothing to the log's collected reply, so a
    // "net" user gets no history text back.
    log->dumpHistory();
    return 1;
}
