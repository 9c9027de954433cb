/*
 * Packs a result into four-channel pixels whose alpha is a mask, either given or made from the
 * difference to the photograph. MarkMaskRing then edits that alpha in place, so it has to follow a
 * fill. It compares exactly with 0 and 1, so partial alphas neither start a ring nor get
 * overwritten.
 */
#include "engine/kernels/ResultMask.h"

#include <cmath>

namespace kernels {

void FillResultWithMask(const float* result, int resultChannels, const float* mask, int maskStride, float* out,
                        int64_t pixels, bool firstChannelOne) {
    for (int64_t p = 0; p < pixels; ++p) {
        const float* r = result + p * resultChannels;
        float* o = out + 4 * p;
        o[0] = firstChannelOne ? 1.0f : r[0];
        o[1] = r[1];
        o[2] = r[2];
        o[3] = mask[p * maskStride];
    }
}

void FillResultWithChangeMask(const float* result, int resultChannels, const float* photo, int photoChannels,
                              float* out, int64_t pixels, bool firstChannelOne) {
    for (int64_t p = 0; p < pixels; ++p) {
        const float* r = result + p * resultChannels;
        const float* s = photo + p * photoChannels;
        float* o = out + 4 * p;
        // The differences add up: 0.004 in each channel gives 0.012 and marks the pixel.
        const float change = std::fabs(r[0] - s[0]) + std::fabs(r[1] - s[1]) + std::fabs(r[2] - s[2]);
        o[0] = firstChannelOne ? 1.0f : r[0];
        o[1] = r[1];
        o[2] = r[2];
        o[3] = change > 0.01f ? 1.0f : 0.0f;
    }
}

void MarkMaskRing(float* rgba, int64_t width, int64_t height) {
    // Keeps p - width and p + width inside the image: 4x3 walks pixels 5 and 6, fewer than three
    // rows none.
    const int64_t last = width * height - width - 2;
    auto alpha = [rgba](int64_t p) -> float& { return rgba[4 * p + 3]; };
    // A marked pixel becomes 0.99, which marks nothing further, so the
    // order of the walk does not change the outcome.
    for (int64_t p = width + 1; p <= last; ++p) {
        if (alpha(p) != 0.0f) continue;
        if (alpha(p - 1) == 1.0f || alpha(p + 1) == 1.0f || alpha(p - width) == 1.0f || alpha(p + width) == 1.0f)
            alpha(p) = 0.99f;
    }
}

}  // namespace kernels
