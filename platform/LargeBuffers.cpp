/*
 * Allocates large buffers aligned for huge pages and maps their pages ahead of use, both through
 * madvise.
 */
#include "platform/LargeBuffers.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace platform {

void* AllocateLargeBuffer(std::size_t bytes) {
    if (bytes > std::numeric_limits<std::size_t>::max() - kHugePageBytes) return nullptr;
    // Rounds up to whole huge pages, so 3 MiB becomes 4 MiB; the check above keeps this sum from
    // wrapping.
    const std::size_t rounded = (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = std::aligned_alloc(kHugePageBytes, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

bool PopulatePages(void* data, std::size_t bytes) { return ::madvise(data, bytes, MADV_POPULATE_WRITE) == 0; }

}  // namespace platform
