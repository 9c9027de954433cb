/*
 * Works out how many bytes one image load may plan for, from platform probes and process-wide
 * settings held in atomics, where 0 means not set. An explicit load limit replaces both the
 * free-memory figure and the per-photograph bound. The bytes held beside are kept per thread and
 * subtracted either way.
 */
#include "base/MemoryBudget.h"

#include <algorithm>
#include <atomic>

#include "platform/MemoryProbe.h"

namespace {

std::atomic<uint64_t> photoMemoryBound{0};
std::atomic<uint64_t> loadMemoryLimit{0};
std::atomic<uint64_t> retouchBytesPerPixel{0};
thread_local uint64_t heldBeside = 0;

}  // namespace

uint64_t AvailableMemoryBytes() {
    return std::min(platform::SystemAvailableMemory(), platform::ControlGroupRoom());
}

uint64_t PhysicalMemoryBytes() { return platform::PhysicalMemory(); }

void SetPhotoMemoryBound(uint64_t bytes) { photoMemoryBound.store(bytes); }

uint64_t PhotoMemoryBound() {
    const uint64_t bound = photoMemoryBound.load();
    if (bound != 0) return bound;
    const uint64_t physical = PhysicalMemoryBytes();
    // The unknown marker is passed on whole; halved, it would look like a real size.
    return physical == UINT64_MAX ? UINT64_MAX : physical / 2;
}

void SetImageLoadMemoryLimit(uint64_t bytes) { loadMemoryLimit.store(bytes); }

void SetLoadMemoryHeldBeside(uint64_t bytes) { heldBeside = bytes; }

uint64_t ImageLoadMemoryLimit() {
    const uint64_t limit = loadMemoryLimit.load();
    const uint64_t room = limit != 0 ? limit : AvailableMemoryBytes();
    // Stops at 0 because unsigned subtraction would wrap: room 100 with 150 held gives 0, not a
    // huge figure.
    const uint64_t left = room > heldBeside ? room - heldBeside : 0;
    // The bound is one photograph's, whatever others take.
    return limit != 0 ? left : std::min(left, PhotoMemoryBound());
}

void SetRetouchBytesPerPixel(uint64_t bytes) { retouchBytesPerPixel.store(bytes); }

uint64_t PlannedRetouchBytesPerPixel() {
    const uint64_t bytes = retouchBytesPerPixel.load();
    return bytes != 0 ? bytes : RetouchBytesPerPixel();
}
