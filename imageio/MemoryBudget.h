// How much memory retouching a photograph takes, and how much this process
// may still use. The loader refuses a photograph whose header declares more
// than fits, before anything is decoded, so a batch reports it and goes on
// instead of being killed by the system.
#pragma once

#include <cstdint>

// Peak bytes per pixel of retouching one photograph, from the first read of
// the file to its written result: the decoded bitmap, the float photograph,
// the network's input and output, the result, the mask, the output image and
// the output bitmap. Measured as the peak resident size of a batch run on a
// 12-megapixel 8-bit JPEG, less that of a tiny one, divided by the pixels
// (88 in the larger edition), plus the wider bitmap of a 16-bit source.
// Change it here when the processing's buffers change.
constexpr uint64_t RetouchBytesPerPixel() { return 96; }

// Bytes the process can still take without the system running short: the
// smaller of the system's available memory (MemAvailable) and what is left
// under the process's control-group limit. UINT64_MAX when neither is known.
uint64_t AvailableMemoryBytes();
