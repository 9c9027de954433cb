#include "platform/Processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

long UsableProcessors() {
    long usable = ::sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t set;
    // A benchmark or a script confined with taskset gets the processors it was given.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) usable = std::min<long>(usable, CPU_COUNT(&set));
    return std::max<long>(usable, 1);
}

}  // namespace platform
