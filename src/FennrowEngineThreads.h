// The worker threads the engine starts, and the pacing of the "water" thread.
#pragma once

#include <cstdint>

// Tick period in milliseconds for water speed level 0, 1, 2 (other values as the nearest).
int tickPeriodMs(int speedLevel);

// The water thread's schedule on the high-resolution counter: `schedule` is
// the time of the last tick; returns the milliseconds to sleep before the next
// one and moves `schedule` on. Up to a tenth of a second late, ticks follow
// back to back; later than that the schedule restarts from now.
std::uint64_t paceTick(std::uint64_t& schedule, std::uint64_t now, std::uint64_t frequency, int periodMs);

// Milliseconds a frame sleeps when it began at `start` and it is `now`.
std::uint32_t frameSleepMs(std::uint32_t start, std::uint32_t now, int frameTime);

// Thread bodies; each takes a pointer to the engine's running flag (std::atomic<int>).
int waterThread(void* running);
int plantImagesThread(void* running);
int networkThread(void* running);

// Main thread, at shutdown, after the running flag was cleared and the command
// queue shut: wakes the network thread with one connection that sends "quit",
// then stops the console outright (acceptor and every session closed), so an
// idle client can't hold the thread.
void stopNetworkThread();
