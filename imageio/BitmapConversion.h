// Float images (0 to 1, top row first) into the pixel rows of an output
// bitmap (bottom row first, blue-green-red byte order), over plain buffers.
#pragma once

#include <cstdint>

// One grey float per pixel into 4 bytes B, G, R = scale x value + 0.5
// (truncated, clamped to 0..255) and 255; destination rows are width x 4
// bytes, contiguous, source row i going to destination row height - 1 - i.
void ConvertGrayToBgra8(const float* source, uint8_t* destination, unsigned width, unsigned height, float scale);

// R, G, B, A floats into B, G, R, A bytes (scale x value, truncated and
// clamped to 0..255; alpha 255 unless withAlpha), rows flipped as above.
void ConvertRgbaToBgra8(const float* source, uint8_t* destination, int32_t width, int32_t height, bool withAlpha,
                        float scale);

// One row of pixels with `channels` floats each (1: grey, 3 or more: R, G,
// B first) into 3 bytes B, G, R per pixel, each value x 255 truncated and
// clamped. Alpha is never written.
void ConvertRowToBgr8(const float* source, int channels, uint8_t* destination, int32_t width);

// One row into 4 bytes B, G, R, A per pixel for sources of 1 or 3 channels
// (grey copied to the three colours; alpha 255), truncated as above.
void ConvertRowToBgra8(const float* source, int channels, uint8_t* destination, int32_t width);

// One row into 16-bit samples R, G, B (and A when withAlpha; from the fourth
// float, or 65535 when the source has none): value x 65535 truncated and
// clamped to 0..65535. A 1-channel source is grey.
void ConvertRowToRgb16(const float* source, int channels, uint16_t* destination, int32_t width, bool withAlpha);
