// The preview's blend without the full-size one: what the box-filtered
// preview of the full-size blend shows, made from preview-sized sums.
//
// A preview pixel averages a box of photograph pixels (the boxes of
// DownscaleToRgbaBuffer). Each blended pixel is b + a x (o - b) with
// a = mask/255 x strength x eye, so while no pixel of the box is clamped the
// preview pixel is B + strength x C, where B averages the base and C the
// weighted change w x (o - b), w = mask/255 x eye. Boxes where some strength
// up to the engine's largest could clamp a pixel are listed with the strength
// from which they may; those are blended pixel by pixel from the full-size
// inputs, exactly as the full-size blend and the downscale would.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/Blend.h"

namespace kernels {

// A rectangle of pixels [x0, x1) x [y0, y1).
struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
};

// The smallest rectangle holding both.
PixelRect Union(PixelRect a, PixelRect b);

// The preview pixels whose boxes reach into `source` (a rectangle of the
// photograph), for a photograph sw x sh and a preview dw x dh no larger.
PixelRect PreviewRectFor(PixelRect source, int32_t sw, int32_t sh, int32_t dw, int32_t dh);

// Boxes that may clamp: preview pixel indices in increasing order, each with
// the strength above which one of its pixels may be clamped.
struct ClampList {
    std::vector<int64_t> pixels;
    std::vector<float> limits;
};

// The sums over preview rect `rect`: base (3 floats a preview pixel, may be
// null: left as it is) and change (3 floats). With `clamps` (only for a whole
// preview), the boxes that may clamp at strengths up to maxStrength.
// Overlay, base and mask are full-size; the preview is sums.width x height.
void BuildPreviewSums(ImageIn overlay, ImageIn base, const uint8_t* mask, float* sumBase, float* sumChange,
                      int32_t previewWidth, int32_t previewHeight, PixelRect rect, float maxStrength,
                      ClampList* clamps);

// The display layers of preview rect `rect` for a compositor that draws
// B + strength x C: the base sums as RGBA8 (alpha 255) and the change sums
// as half floats (RGBA, alpha 0), the same sums BuildPreviewSums makes.
// The layers start at the rect's first pixel, rows rowStride pixels apart;
// baseLayer may be null (left as it is). clamps as there.
void BuildPreviewLayers(ImageIn overlay, ImageIn base, const uint8_t* mask, uint8_t* baseLayer,
                        uint16_t* changeLayer, int64_t rowStride, int32_t previewWidth, int32_t previewHeight,
                        PixelRect rect, float maxStrength, ClampList* clamps);

// A listed box blended exactly at one strength, as the compositor draws it
// over B + strength x C.
struct ClampedBox {
    int32_t x, y;
    float rgb[3];
};
// Appends the listed boxes inside `rect` that may clamp at `strength`,
// blended exactly (as RenderPreviewFromSums draws them).
void RenderClampedBoxes(const ClampList& clamps, ImageIn overlay, ImageIn base, const uint8_t* mask, float strength,
                        int32_t previewWidth, int32_t previewHeight, PixelRect rect, std::vector<ClampedBox>& boxes);

// The preview pixels of `rect` at `strength` into the 4-channel preview:
// B + strength x C clamped, and the listed boxes (those that may clamp at
// this strength) blended exactly.
void RenderPreviewFromSums(const float* sumBase, const float* sumChange, const ClampList& clamps, ImageIn overlay,
                           ImageIn base, const uint8_t* mask, float strength, ImageOut preview, PixelRect rect);

// The preview pixels of `rect` blended exactly: every pixel of each box
// blended and clamped, then averaged, as BlendImages followed by
// DownscaleToRgbaBuffer gives them.
void RenderPreviewExact(ImageIn overlay, ImageIn base, const uint8_t* mask, float strength, ImageOut preview,
                        PixelRect rect);

}  // namespace kernels
