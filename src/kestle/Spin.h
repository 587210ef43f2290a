// One pause in a spin-wait: on x86 the pause instruction (it frees the core's
// other hyperthread and keeps the loop from flooding the memory order buffer).
#pragma once

#include <thread>

namespace kestle {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace kestle
