// Memory for photograph-sized buffers. A fresh page costs the kernel a
// clearing on first touch; a photograph's buffer touched page by page
// otherwise costs more than the work done in it.
#pragma once

#include <cstddef>

namespace platform {

// The huge page's size, which large buffers are aligned to and rounded up to.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// At least bytes of memory on huge pages where the system gives them,
// aligned to and rounded up to kHugePageBytes; freed with std::free.
// nullptr when there is not enough memory or bytes is too large to round.
void* AllocateLargeBuffer(std::size_t bytes);

// Maps the pages of [data, data + bytes) now (each cleared once), changing
// no byte, so another thread may write them meanwhile. False where the
// system cannot; the pages are then mapped when first touched.
bool PopulatePages(void* data, std::size_t bytes);

}  // namespace platform
