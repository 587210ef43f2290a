// The command line: options with two leading dashes, each taking the next word
// as its value unless that word begins with "--".
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

class ArgumentParser {
public:
    // Skips the first word (the program's name). Every word is UTF-8.
    ArgumentParser(int count, const char* const* words);

    bool hasFlag(const std::string& name) const;
    bool hasOption(const std::string& name) const;
    std::string getOption(const std::string& name, const std::string& fallback) const;

    std::vector<std::string> flags;                         // bare options, in order, repeats kept
    std::unordered_map<std::string, std::string> options;   // the last value of each name
    std::vector<std::string> words;                         // everything else; nothing reads them
};

// "WIDTHxHEIGHT", each 1 to 8192: digits and "x" only, and "%d x%d%c" gives two values.
bool parseWindowSize(const std::string& text, int* width, int* height);
// A decimal number as the screenplay speed is read (no number gives 0).
double parseDemoSpeed(const std::string& text);
