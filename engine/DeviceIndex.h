// The one check of a computing-device index against the device list, used by
// start-up (a stored index outside the list is reset) and the settings popup.
#pragma once

#include <cstdint>

// True when index names one of count devices; a negative index never does.
inline bool DeviceIndexInRange(int64_t index, int64_t count) {
    return index >= 0 && index < count;
}
