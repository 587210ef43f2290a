// Console log: collected reply lines, the shared window-console screen and the
// 20-line input history.
#include "console/ConsoleLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "FennrowEngine.h"
#include "console/LuaScripting.h"
#include "kestle/Kestle.h"
#include "view/TextBox.h"

char consoleScreen[ConsoleLog::screenLines][ConsoleLog::lineBytes] = {};
ConsoleLog* engineConsole = nullptr;
TextBox* consoleTextBox = nullptr;

namespace {

const char emptyLine[1] = {'\0'};

// Copies at most lineBytes - 1 bytes and always terminates.
void copyLine(char* to, const char* from) {
    const std::size_t n = strnlen(from, ConsoleLog::lineBytes - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

}  // namespace

ConsoleLog::ConsoleLog(bool gui) : flags(gui ? guiFlag : 0u) { clear(); }

void ConsoleLog::clear() {
    if (isGui()) std::memset(consoleScreen, 0, sizeof consoleScreen);
    std::memset(history, 0, sizeof history);
}

// Screen lines height-1 down to 0, oldest first, one line feed each. The height
// is a public field, so it is kept inside the screen here.
static std::string visibleText(int height) {
    const int lines = std::clamp(height, 0, ConsoleLog::screenLines);
    std::string text;
    for (int i = lines - 1; i >= 0; --i) {
        text += consoleScreen[i];
        text += '\n';
    }
    return text;
}

// The screen keeps the replies as they came (UTF-8, as the cell information and
// Lua strings are); the text box shows Latin-1.
void ConsoleLog::showScreen() {
    if (consoleTextBox) consoleTextBox->print("%s", kestle::toLatin1(visibleText(height)).c_str());
}

void ConsoleLog::logPrintf(const char* format, ...) {
    if (!format) return;
    // 1023 with the terminating zero: a line holds at most 1022 bytes.
    char message[lineBytes];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(message, lineBytes - 1, format, args);
    va_end(args);
    if (written < 0) message[0] = '\0';

    output_ += message;
    output_ += '\n';

    if (!isGui()) return;
    const int moved = std::clamp(height, 0, screenLines - 1);
    for (int i = moved - 1; i >= 0; --i) std::memcpy(consoleScreen[i + 1], consoleScreen[i], lineBytes);
    copyLine(consoleScreen[0], message);
    showScreen();
}

void ConsoleLog::redraw() {
    if (isGui()) {
        showScreen();
        return;
    }
    const std::string text = visibleText(height);
    std::fputs(text.c_str(), stdout);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

void ConsoleLog::dumpHistory() {
    for (int i = 0; i < historyLines; ++i) std::printf("%d: %s\n", i, history[i]);
    std::fflush(stdout);
}

void ConsoleLog::pushHistory(const char* line) {
    if (!line || line[0] == '\0') return;
    std::memmove(history[0], history[1], sizeof history - sizeof history[0]);
    copyLine(history[historyLines - 1], line);
    browse = historyLines;
}

// browse is a public field; both walks keep it within 0..20 and never read a
// line beyond the 20 stored ones (20 is the empty line past the newest).
const char* ConsoleLog::historyBack() {
    browse = std::clamp(browse, 0, historyLines);
    if (browse == 0) return history[0];
    if (history[browse - 1][0] != '\0') {
        --browse;
        return history[browse];
    }
    return browse < historyLines ? history[browse] : emptyLine;
}

const char* ConsoleLog::historyForward() {
    if (browse > historyLines - 2) {
        browse = historyLines;
        return emptyLine;
    }
    browse = std::max(browse + 1, 0);
    return history[browse];
}

void toggleFlag(ConsoleLog* log, bool* flag, const char* name) {
    if (flag) setFlag(log, flag, !*flag, name);
}
