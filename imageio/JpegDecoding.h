// The common JPEG, three 8-bit components, decoded by libjpeg straight into
// the float image, row by row: no bitmap of the whole photograph is made,
// filled with zeros, turned over and converted, which took twice libjpeg's
// own time on a 24-megapixel photograph.
#pragma once

#include <cstdint>
#include <cstdio>

#include "kernels/FloatImage.h"

// Decodes the JPEG that starts at file's current position into image (width
// x height x 3 floats, each byte divided by 255, top row first, with
// extraPixels pixels more storage), with the decoder settings FreeImage uses
// for the same flags (accurate: the slow integer transform and smooth
// upsampling; else the fast transform without), so the floats are those of
// FreeImage's bitmap converted. False, with image freed, for anything it
// leaves to FreeImage: another number of components or colour space, an
// error or any warning of libjpeg, or memory it cannot have.
bool DecodeJpegRgbToFloat(std::FILE* file, FloatImage& image, int32_t extraPixels, bool accurate);
