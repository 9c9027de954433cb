#include "platform/ThreadPriority.h"

#include <sched.h>

namespace platform {

// On Linux the policy belongs to the thread: pid 0 is the calling thread.
bool RunAsBackgroundThread() {
    const sched_param none{};
    return ::sched_setscheduler(0, SCHED_BATCH, &none) == 0;
}

bool ThreadIsBackground() { return ::sched_getscheduler(0) == SCHED_BATCH; }

}  // namespace platform
