// Hands console lines from the network thread to the main thread and waits
// for their replies.
#pragma once

#include <cstddef>
#include <string>

class CmdParser;

struct CommandRequest {
    CmdParser* parser = nullptr;
    std::string line;
    std::string output;
    int result = 1;
    bool done = false;
};

// Network thread. False: the queue is shutting down and the line did not run.
bool submitAndWait(CmdParser* parser, const std::string& line, int* result, std::string* output);
// Main thread, once per frame.
void drainCommandQueue();
// Main thread, once after the frame loop ended.
void shutdownCommandQueue();
// Requests waiting for the main thread (the FIFO's length).
std::size_t queuedCommandCount();
