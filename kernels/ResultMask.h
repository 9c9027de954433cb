// The result handed to a host with a mask as its alpha channel, over plain
// interleaved float buffers: the colours of the result, the alpha from the
// network's eye mask or from the change against the photograph, and the
// one-pixel ring that marks the mask's outer edge.
#pragma once

#include <cstdint>

namespace kernels {

// For `pixels` pixels: out (4 floats per pixel) red = 1 when firstChannelOne
// else the result's red, green and blue the result's (resultChannels per
// pixel), alpha = mask[p x maskStride].
void FillResultWithMask(const float* result, int resultChannels, const float* mask, int maskStride, float* out,
                        int64_t pixels, bool firstChannelOne);

// As FillResultWithMask, with alpha 1 where the three colours of the result
// differ from the photograph's by more than 0.01 in sum, else 0.
void FillResultWithChangeMask(const float* result, int resultChannels, const float* photo, int photoChannels,
                              float* out, int64_t pixels, bool firstChannelOne);

// The alphas of the two fills above, for RGBA pixels that already hold the
// result's colours (a save that blends its rows as it writes them).
void SetMaskAlpha(float* rgba, const float* mask, int maskStride, int64_t pixels);
void SetChangeAlpha(float* rgba, const float* photo, int photoChannels, int64_t pixels);

// Over the alpha of a width x height RGBA image, pixel indices p (row-major)
// from width + 1 to width x height - width - 2: an alpha of exactly 0 next to
// an alpha of exactly 1 (p - 1, p + 1, p - width, p + width) becomes 0.99.
// The side neighbours are row-major, so they wrap across row ends.
void MarkMaskRing(float* rgba, int64_t width, int64_t height);

// MarkMaskRing for rows [firstRow, firstRow + rows) alone, held in rgba:
// above and below are the RGBA rows just outside them, unmarked (null where
// the image ends). The rows come out as the whole image's walk leaves them.
void MarkMaskRingRows(float* rgba, const float* above, const float* below, int64_t width, int64_t height,
                      int64_t firstRow, int64_t rows);

}  // namespace kernels
