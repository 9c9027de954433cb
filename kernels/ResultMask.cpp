/*
 * Fills the alpha channel of interleaved float RGBA pixels, from a given mask or from how far the
 * result differs from the photograph, and can then mark the empty pixels that border the mask. The
 * functions keep no state and work pixel by pixel in the caller's buffers. The ring step belongs
 * after the alphas are set, as it looks for values of exactly 0 and 1.
 */
#include "kernels/ResultMask.h"

#include <algorithm>
#include <cmath>

namespace kernels {

namespace {

float ChangeAlpha(const float* r, const float* s) {
    // Three channels off by 0.004 sum to 0.012 and count as changed; a single one off by 0.009
    // does not. A NaN sum compares false and gives 0.
    const float change = std::fabs(r[0] - s[0]) + std::fabs(r[1] - s[1]) + std::fabs(r[2] - s[2]);
    return change > 0.01f ? 1.0f : 0.0f;
}

}  // namespace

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
        float* o = out + 4 * p;
        o[0] = firstChannelOne ? 1.0f : r[0];
        o[1] = r[1];
        o[2] = r[2];
        // Compares the result's own red, not the 1 that may just have gone into o[0].
        o[3] = ChangeAlpha(r, photo + p * photoChannels);
    }
}

void SetMaskAlpha(float* rgba, const float* mask, int maskStride, int64_t pixels) {
    for (int64_t p = 0; p < pixels; ++p) rgba[4 * p + 3] = mask[p * maskStride];
}

void SetChangeAlpha(float* rgba, const float* photo, int photoChannels, int64_t pixels) {
    for (int64_t p = 0; p < pixels; ++p) rgba[4 * p + 3] = ChangeAlpha(rgba + 4 * p, photo + p * photoChannels);
}

void MarkMaskRing(float* rgba, int64_t width, int64_t height) {
    MarkMaskRingRows(rgba, nullptr, nullptr, width, height, 0, height);
}

void MarkMaskRingRows(float* rgba, const float* above, const float* below, int64_t width, int64_t height,
                      int64_t firstRow, int64_t rows) {
    const int64_t begin = firstRow * width;       // first pixel held in rgba
    const int64_t end = begin + rows * width;     // one past the last
    // In a 5 x 4 image the walk runs from 6 to 13, so p - width and p + width stay inside the
    // image.
    const int64_t last = width * height - width - 2;
    // Neighbours reach at most one row beyond the rows held.
    auto alpha = [&](int64_t p) -> float {
        if (p < begin) return above[4 * (p - (begin - width)) + 3];
        if (p >= end) return below[4 * (p - end) + 3];
        return rgba[4 * (p - begin) + 3];
    };
    // A marked pixel becomes 0.99, which marks nothing further, so the
    // order of the walk (and where the rows are cut) does not change the outcome.
    for (int64_t p = std::max(begin, width + 1); p <= last && p < end; ++p) {
        float& a = rgba[4 * (p - begin) + 3];
        // Partial alphas such as 0.5 are neither marked nor count as mask for their neighbours.
        if (a != 0.0f) continue;
        if (alpha(p - 1) == 1.0f || alpha(p + 1) == 1.0f || alpha(p - width) == 1.0f || alpha(p + width) == 1.0f)
            a = 0.99f;
    }
}

}  // namespace kernels
