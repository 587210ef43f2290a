// The program's layer over the operating system (Linux): where the program
// lives, text to path, the standard streams, the locale, the working directory.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The executable's full path from /proc/self/exe; empty when it can't be read.
std::filesystem::path executablePath();
// The folder that holds the executable; empty when its name can't be had.
std::filesystem::path programLocation();

// A UTF-8 text as a path. False for a text that is not valid UTF-8; the error
// text is then "Cannot convert character sequence".
bool utf8ToPath(const std::string& text, std::filesystem::path& out, std::string* error = nullptr);
bool isValidUtf8(const std::string& text);
// The path made absolute against the current directory (not normalised).
// False with the reason when the text is no path or the directory is gone.
bool makeAbsolute(const std::string& text, std::string& out, std::string* error = nullptr);

// Creates the file empty, then reopens standard output and standard error onto
// it for appending, both unbuffered. False when the file or a stream fails.
bool redirectStandardStreams(const std::string& file);

// Locale from the environment for every category except numbers, which stay
// "C" (the console and the files write decimal points); then the text domain.
void setUpLocale();

// False with the system's text when the working directory can't be changed.
bool changeDirectory(const std::filesystem::path& folder, std::string* error);

}  // namespace platform
