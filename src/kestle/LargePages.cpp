/*
 * Narrows a memory range to whole 2 MiB blocks and advises Linux to use huge pages there.
 */
#include "kestle/LargePages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace kestle {

void preferLargePages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t Large = std::uintptr_t{2} << 20;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(p);
    // Start rounds up, end down: 3 to 9 MiB leaves 4 to 8, while 3 to 5 MiB leaves nothing.
    const std::uintptr_t first = (start + Large - 1) & ~(Large - 1);
    const std::uintptr_t end = (start + bytes) & ~(Large - 1);
    if (p == nullptr || end <= first) return;
    void* at = reinterpret_cast<void*>(first);
    const std::size_t length = end - first;
    madvise(at, length, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace kestle
