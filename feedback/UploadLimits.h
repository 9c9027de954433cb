// What keeps a feedback upload from hanging: a stalled or crawling
// connection ends with "Failed" instead of waiting for ever. Apart from the
// upload so that its holder (the engine, which tests may tighten) need not
// see the rest of it.
#pragma once

#include <cstddef>

struct UploadLimits {
    long connectTimeoutSeconds = 20;
    long lowSpeedBytesPerSecond = 100;  // slower than this ...
    long lowSpeedSeconds = 30;          // ... for this long ends the transfer
    std::size_t maxReplyBytes = 100000;  // a longer reply ends the transfer
};
