// Process-wide start and end of the image library and the XMP toolkit.
#include <FreeImage.h>
#include <exempi/xmp.h>

#include <atomic>

#include "imageio/ImageLibraries.h"

namespace {

// Starts that succeeded and were not ended yet. Both libraries count their
// starts; an end without a start would take one away from someone else (and
// FreeImage frees its plug-ins when its count reaches zero).
std::atomic<int> freeImageStarts{0};
std::atomic<int> xmpStarts{0};

// Takes one start away; true when there was one.
bool TakeStart(std::atomic<int>& starts) {
    int current = starts.load();
    while (current > 0 && !starts.compare_exchange_weak(current, current - 1)) {
    }
    return current > 0;
}

}  // namespace

void InitializeImageLibraries() {
    try {
        FreeImage_Initialise(FALSE);
        ++freeImageStarts;
    } catch (...) {
    }
    // A failing XMP start is not reported; the engine goes on without it.
    try {
        if (xmp_init()) ++xmpStarts;
    } catch (...) {
    }
}

void TerminateImageLibraries() {
    try {
        if (TakeStart(freeImageStarts)) FreeImage_DeInitialise();
    } catch (...) {
    }
    try {
        if (TakeStart(xmpStarts)) xmp_terminate();
    } catch (...) {
    }
}
