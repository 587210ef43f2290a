// The SDL log sink under --log: every SDL log line with a local timestamp on
// standard error (which then is the log file).
#pragma once

#include <string>

// "VERBOSE" .. "CRITICAL" for 1 .. 6, else an empty text.
const char* logPriorityName(int priority);
// One line as the sink writes it, its line end included.
std::string formatLogOutput(long long unixSeconds, long microseconds, int priority, const char* message);
// The function handed to SDL_LogSetOutputFunction; user data and category unused.
void logOutput(void* userdata, int category, int priority, const char* message);
// Installs logOutput as SDL's log output.
void installLogOutput();
