// Kestle: the in-house utility library (text, files, numbers).
#pragma once

#include <cstdarg>
#include <string>

namespace kestle {

// UTF-8 to Latin-1 for the text panels; anything Latin-1 can't hold becomes "?".
std::string toLatin1(const std::string& utf8);
// Something exists at the UTF-8 path (any file type); false on any error.
bool pathExists(const std::string& path);
// Precision 0: the stream's default notation ("%g"-like); above 0: fixed with that many digits.
std::string toString(double value, int precision);
// printf into a string of any length; an encoding error gives nothing.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
void appendFormatted(std::string& out, const char* format, va_list args);

}  // namespace kestle
