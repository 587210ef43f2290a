// SIGINT and SIGTERM as a request to close the program: the frame loop ends
// as on Escape, the threads are joined and the map is saved by its rules. A
// second signal ends the process at once, for a shutdown that hangs.
#pragma once

namespace platform {

// Installs the handlers for SIGINT and SIGTERM (SDL must not install its own).
void installCloseSignals();

// The signal that asked the program to close, 0 while none did.
int closeSignal();

// "SIGINT", "SIGTERM", or "signal" for any other number.
const char* closeSignalName(int signal);

}  // namespace platform
