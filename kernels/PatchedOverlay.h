// A network output given as rectangles over the photograph (the library
// changes only the regions around the eyes): inside a rectangle its own
// pixels, everywhere else the photograph's colours with an eye mask of 0.
// Blending from it gives, byte for byte, what blending the whole output
// gives, without a photograph-sized copy of the unchanged pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace kernels {

// One rectangle [x, x + width) x [y, y + height) of a four-channel overlay.
struct OverlayPatch {
    int64_t x = 0, y = 0, width = 0, height = 0;
    float* data = nullptr;  // width x height x 4 floats, top row first
};

// BlendSlice for pixels whose overlay is the base itself with an alpha of 0.
void BlendUnchangedSlice(const float* base, int baseChannels, float* destination, int destinationChannels,
                         const uint8_t* mask, float strength, int64_t begin, int64_t end);

// Pixels [begin, end) (row-major over a width-wide image) of BlendSlice with
// the patched overlay: base and mask (null: none) are the whole image's,
// destination holds pixels [begin, end) from its start. Patches that overlap
// must hold the same values there.
void BlendPatchedSlice(const std::vector<OverlayPatch>& patches, const float* base, int baseChannels, int64_t width,
                       float* destination, int destinationChannels, const uint8_t* mask, float strength, int64_t begin,
                       int64_t end);

// SetMaskAlpha with the patched overlay's eye mask (0 outside the patches)
// for pixels [begin, end) held in rgba from its start.
void SetPatchedMaskAlpha(const std::vector<OverlayPatch>& patches, int64_t width, float* rgba, int64_t begin,
                         int64_t end);

}  // namespace kernels
