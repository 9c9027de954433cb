/*
 * Blends a network output stored as patches by cutting a pixel range into runs, each within one
 * row and drawn from one patch or from none. ForEachRun does the cutting for both the blend and
 * the eye-mask pass. In the blend, patch runs go to BlendSlice and the rest to
 * BlendUnchangedSlice.
 */
#include "kernels/PatchedOverlay.h"

#include <algorithm>

#include "kernels/Blend.h"

namespace kernels {

namespace {

// A run [begin, end) of one row's pixels (whole-image indices) taken from a
// patch, or from none (unchanged) when patch is null.
struct Run {
    int64_t begin, end;
    const OverlayPatch* patch;
};

// Calls visit(run) for the runs that make up pixels [begin, end), in order.
template <class Visit>
void ForEachRun(const std::vector<OverlayPatch>& patches, int64_t width, int64_t begin, int64_t end, Visit visit) {
    std::vector<Run> crossing;
    crossing.reserve(patches.size());
    for (int64_t p = begin; p < end;) {
        // A range may start and end inside a row: with width 10, pixels [7, 25) are handled as [7,
        // 10), [10, 20) and [20, 25). A non-empty range needs a positive width.
        const int64_t y = p / width, rowStart = y * width;
        const int64_t rowEnd = std::min(end, rowStart + width);
        crossing.clear();
        for (const OverlayPatch& patch : patches) {
            if (y < patch.y || y >= patch.y + patch.height) continue;
            const int64_t b = std::max(p, rowStart + patch.x), e = std::min(rowEnd, rowStart + patch.x + patch.width);
            if (b < e) crossing.push_back(Run{b, e, &patch});
        }
        std::sort(crossing.begin(), crossing.end(), [](const Run& a, const Run& b) { return a.begin < b.begin; });
        // One sweep suffices because the runs are sorted by start. With width 10, patches over
        // columns [2, 5) and [4, 8) give none [0, 2), first [2, 5), second [5, 8), none [8, 10).
        int64_t at = p;
        for (const Run& run : crossing) {
            if (run.end <= at) continue;  // within a patch already taken: the values agree
            const int64_t from = std::max(at, run.begin);
            if (at < from) visit(Run{at, from, nullptr});
            visit(Run{from, run.end, run.patch});
            at = run.end;
        }
        if (at < rowEnd) visit(Run{at, rowEnd, nullptr});
        p = rowEnd;
    }
}

// The overlay's first pixel of a run taken from a patch.
const float* PatchPixels(const Run& run, int64_t width) {
    const OverlayPatch& patch = *run.patch;
    const int64_t y = run.begin / width, x = run.begin % width;
    // With width 10, a run beginning at 23 is row 2, column 3; in a patch at x 2, y 1 of width 4
    // that lies (1 x 4 + 1) x 4 = 20 floats in.
    return patch.data + ((y - patch.y) * patch.width + (x - patch.x)) * 4;
}

}  // namespace

void BlendUnchangedSlice(const float* base, int baseChannels, float* destination, int destinationChannels,
                         const uint8_t* mask, float strength, int64_t begin, int64_t end) {
    const bool destinationAlpha = destinationChannels == 4;
    for (int64_t p = begin; p < end; ++p) {
        float a = mask != nullptr ? static_cast<float>(mask[p]) / 255.0f * strength : strength;
        const float* b = base + p * baseChannels;
        float* d = destination + p * destinationChannels;
        // For a finite strength a is now 0 and a finite colour comes out as its clamped base
        // value. The full formula still matters: an infinite base value makes 0 x infinity a NaN,
        // which clamps to 0, where clamping the base directly could give 1.
        a *= 0.0f;  // the overlay's alpha
        const float keep = 1.0f - a;
        d[0] = Clamp01(keep * b[0] + a * b[0]);
        d[1] = Clamp01(keep * b[1] + a * b[1]);
        d[2] = Clamp01(keep * b[2] + a * b[2]);
        if (destinationAlpha) d[3] = 1.0f;
    }
}

void BlendPatchedSlice(const std::vector<OverlayPatch>& patches, const float* base, int baseChannels, int64_t width,
                       float* destination, int destinationChannels, const uint8_t* mask, float strength, int64_t begin,
                       int64_t end) {
    ForEachRun(patches, width, begin, end, [&](const Run& run) {
        const float* b = base + run.begin * baseChannels;
        // Base and mask advance by the whole-image index, the destination by the distance from
        // begin: for begin 20 and a run at 23, 23 pixels against 3.
        float* d = destination + (run.begin - begin) * destinationChannels;
        const uint8_t* m = mask != nullptr ? mask + run.begin : nullptr;
        const int64_t n = run.end - run.begin;
        if (run.patch == nullptr) {
            BlendUnchangedSlice(b, baseChannels, d, destinationChannels, m, strength, 0, n);
        } else {
            BlendSlice(PatchPixels(run, width), 4, b, baseChannels, d, destinationChannels, m, strength, 0, n);
        }
    });
}

void SetPatchedMaskAlpha(const std::vector<OverlayPatch>& patches, int64_t width, float* rgba, int64_t begin,
                         int64_t end) {
    ForEachRun(patches, width, begin, end, [&](const Run& run) {
        float* d = rgba + (run.begin - begin) * 4;
        // Points at the fourth value of the run's first patch pixel; the loop then steps four
        // floats at a time and leaves the colours in rgba untouched.
        const float* eye = run.patch != nullptr ? PatchPixels(run, width) + 3 : nullptr;
        for (int64_t i = 0; i < run.end - run.begin; ++i) d[4 * i + 3] = eye != nullptr ? eye[4 * i] : 0.0f;
    });
}

}  // namespace kernels
