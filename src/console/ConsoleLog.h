// The output side and the input history of one console.
#pragma once

#include <cstdint>
#include <string>

class ConsoleLog {
public:
    static constexpr int historyLines = 20;
    static constexpr int lineBytes = 1024;
    static constexpr int screenLines = 100;
    static constexpr std::uint32_t guiFlag = 1u << 7;

    explicit ConsoleLog(bool gui);
    ~ConsoleLog() = default;

    void clear();
    void clearOutput() { output_.clear(); }
    std::string& output() { return output_; }
    void logPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void redraw();
    void dumpHistory();
    void pushHistory(const char* line);
    const char* historyBack();
    const char* historyForward();

    bool isGui() const { return (flags & guiFlag) != 0; }
    int height = 10;  // visible lines, 1 to 100
    int browse = 19;  // 0..19 a history line, 20 past the newest

    const char* historyLine(int i) const { return history[i]; }

private:
    std::string output_;
    std::uint32_t flags = 0;
    char history[historyLines][lineBytes] = {};
    void showScreen();
};

// Shared screen of the window-console logs; line 0 is the newest.
extern char consoleScreen[ConsoleLog::screenLines][ConsoleLog::lineBytes];

// Inverts a flag; with a name, prints "%s switched %s" into the log.
void toggleFlag(ConsoleLog* log, bool* flag, const char* name);
