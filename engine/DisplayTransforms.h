// The render path's use of the photograph's display transforms (from its
// own colour profile to the monitor's), in one place.
#pragma once

#include <cstdint>

#include "imageio/ImageHandler.h"
#include "kernels/FloatImage.h"

// Whether the handler has the RGB (photograph) or RGBA (network output)
// display transform.
bool HasRgbDisplayTransform(const ImageHandler& handler);
bool HasRgbaDisplayTransform(const ImageHandler& handler);

// The 3-channel image in place, on ten workers; unchanged without a transform.
void TransformToDisplayRgb(const ImageHandler& handler, FloatImage& image);

// `pixels` RGBA pixels from source into target (alpha copied), on ten
// workers from 65536 pixels on; copied unchanged without a transform.
void TransformToDisplayRgba(const ImageHandler& handler, const float* source, float* target, int64_t pixels);
