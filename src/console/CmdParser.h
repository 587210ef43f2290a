// The command interpreter: cuts a line into words and runs it through the
// command chain, or as Lua when no command takes it.
#pragma once

#include <string>
#include <vector>

#include "console/ConsoleLog.h"

using Tokens = std::vector<std::string>;

class CmdParser {
public:
    explicit CmdParser(bool gui);
    ~CmdParser();
    CmdParser(const CmdParser&) = delete;
    CmdParser& operator=(const CmdParser&) = delete;

    // depth is 0 for a user's line, one more per nested start file.
    int execute(const char* line, int depth);

    ConsoleLog* log;
    std::string name;  // "gui" or "net"
};

// Runs one line under the simulation's main lock; 1 go on, 0 quit, 2 close.
int ExecuteCommand(CmdParser* parser, const char* line);

// True when word equals one of the names; the list ends with a null pointer.
bool matchesAny(std::string word, ...);
const char* seasonName(double yearFraction);
// Whole percent of the year, from the fractional part.
int yearPercent(double yearFraction);
void clockFromGameTime(double time, int* hour, int* minute);
// Day number (from 1) of a simulation time, kept inside long for any value.
long dayNumber(double time);

// Splits at every blank; a trailing blank adds no token.
Tokens splitTokens(const char* line);
// Prints a text line by line with "%s"; a final line feed adds no empty line.
void printLines(ConsoleLog* log, const std::string& text);
// Number reading as the commands use it.
int readInt(const std::string& token);              // like atoi
float readRate(const std::string& token);           // like atof, kept as f32
bool readWholeNumber(const std::string& token, double* out);  // strtod, must end at the token's end
