// Pixel kernels of the loader: bitmap rows to floats, channel expansion and
// EXIF orientation, over plain buffers and FloatImage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/FloatImage.h"

struct FIBITMAP;

// Converts bitmap rows into image (allocated with the bitmap's width, height
// and channels). bitsPerSample 8 (divided by 255; with 3 or more channels the
// colour bytes sit at redOffset, greenOffset, blueOffset, alpha at byte 3),
// 16 (unsigned, divided by 65535) or 32 (floats copied; NaN becomes 0 and
// infinities the largest finite float of their sign). pitch 0 means rows of
// channels x bitsPerSample / 8 x width bytes. With flip, float row i comes
// from bitmap row height - 1 - i (FreeImage keeps the bottom row first).
void ConvertBitsToFloat(const uint8_t* bits, FloatImage& image, int bitsPerSample, uint32_t pitch, int channels,
                        int redOffset, int greenOffset, int blueOffset, bool flip);

// count bytes, each divided by 255 (the same quotients as ConvertBitsToFloat).
void ConvertBytesToFloat(const uint8_t* bytes, float* out, std::size_t count);

// Floats per pixel that ConvertBitsToFloat makes of a bitmap: 1, 3 or 4, or
// -1 for a layout it cannot read faithfully (palette, 1-, 4- or 16-bit
// standard bitmaps, signed or integer 32-bit samples, doubles, complex).
int GetChannelCount(FIBITMAP* bitmap);

// Rebuilds a 1- or 4-channel image with 3 channels: grey goes to R, G and B,
// alpha is dropped (nothing is composited). False when the memory cannot be
// had; the image is then empty. A 3-channel image is left alone.
bool ExpandToRgb(FloatImage& image);

// Turns the image as stored into the image as shown for an EXIF orientation
// (2 to 8; other values change nothing). False when the memory for a turned
// copy cannot be had; the image is then unchanged.
bool ApplyExifOrientation(FloatImage& image, int orientation);
