// Process-wide start and end of the image library and the XMP toolkit.
#include <FreeImage.h>
#include <exempi/xmp.h>

#include <atomic>

#include "shell/StartupServices.h"

namespace {
// Starts of the XMP toolkit that succeeded and were not ended yet: a failed
// start is not matched by an end.
std::atomic<int> xmpStarts{0};
}  // namespace

void InitializeImageLibraries() {
    try {
        FreeImage_Initialise(FALSE);
    } catch (...) {
    }
    try {
        if (xmp_init()) ++xmpStarts;
    } catch (...) {
    }
}

void TerminateImageLibraries() {
    try {
        FreeImage_DeInitialise();
    } catch (...) {
    }
    try {
        int started = xmpStarts.load();
        while (started > 0 && !xmpStarts.compare_exchange_weak(started, started - 1)) {
        }
        if (started > 0) xmp_terminate();
    } catch (...) {
    }
}
