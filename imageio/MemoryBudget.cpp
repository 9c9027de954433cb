/*
 * Reports how much memory the process may still take and how much one photograph may, the latter
 * from an atomic bound shared between threads.
 */
#include "imageio/MemoryBudget.h"

#include <algorithm>
#include <atomic>

#include "platform/MemoryProbe.h"

namespace {

std::atomic<uint64_t> photoMemoryBound{0};

}  // namespace

uint64_t AvailableMemoryBytes() {
    return std::min(platform::SystemAvailableMemory(), platform::ControlGroupRoom());
}

uint64_t PhysicalMemoryBytes() { return platform::PhysicalMemory(); }

void SetPhotoMemoryBound(uint64_t bytes) { photoMemoryBound.store(bytes); }

uint64_t PhotoMemoryBound() {
    const uint64_t bound = photoMemoryBound.load();
    if (bound != 0) return bound;
    // Zero means no bound is set, so half the physical memory applies; UINT64_MAX passes through
    // unhalved.
    const uint64_t physical = PhysicalMemoryBytes();
    return physical == UINT64_MAX ? UINT64_MAX : physical / 2;
}
