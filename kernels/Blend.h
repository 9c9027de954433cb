// The two per-pixel operations of the render pass, over plain interleaved
// float buffers: blending the network output into the photograph, and the
// false-colour mask preview. Each whole-image form splits its work over ten
// worker threads and equals its slice function run over the whole range.
#pragma once

#include <cstdint>

namespace kernels {

// Clamps to 0..1; a NaN becomes 0.
inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A read-only image: width x height pixels of `channels` interleaved floats.
struct ImageIn {
    const float* data;
    int32_t width, height, channels;
};

// A writable image.
struct ImageOut {
    float* data;
    int32_t width, height, channels;
};

// For pixels [begin, end): weight a = mask/255 x strength (strength without a
// mask), times the overlay's fourth value when it has four channels; each of
// the three colours = clamp01((1 - a) x base + a x overlay); a fourth
// destination channel becomes 1. Each image is read with its own channel count.
void BlendSlice(const float* overlay, int overlayChannels, const float* base, int baseChannels, float* destination,
                int destinationChannels, const uint8_t* mask, float strength, int64_t begin, int64_t end);

// BlendSlice over the destination's width x height pixels, on ten workers.
// Overlay, base and mask must cover at least that many pixels.
void BlendImages(ImageIn overlay, ImageIn base, ImageOut destination, const uint8_t* mask, float strength);

// Preview rows [rowBegin, rowEnd) of the mask preview: each preview pixel
// averages its box of source (3 channels, W x H) and network pixels
// (networkChannels per pixel, same W x H); red shows the photograph (dimmed to
// 30 % outside the eye mask when the network has four channels), green and
// blue ten times the network's change where the mask lets it through.
void RenderMaskPreviewSlice(ImageIn source, ImageOut destination, const float* network, int networkChannels,
                            const uint8_t* mask, float strength, int rowBegin, int rowEnd);

// The preview pixels [columnBegin, columnEnd) of rows [rowBegin, rowEnd) of
// the mask preview, as the slice form computes them.
void RenderMaskPreviewRect(ImageIn source, ImageOut destination, const float* network, int networkChannels,
                           const uint8_t* mask, float strength, int rowBegin, int rowEnd, int columnBegin,
                           int columnEnd);

// The mask preview into a 4-channel destination of previewWidth x
// previewHeight (no larger than the source), rows split over ten workers.
void RenderMaskPreview(ImageIn source, ImageOut destination, const float* network, const uint8_t* mask, float strength,
                       int previewWidth, int previewHeight, int networkChannels);

// The mask view's layers for a compositor, from the same box averages as
// RenderMaskPreviewRect: sourceLayer RGBA8 (the photograph's averages, alpha
// 255 where the eye mask at the box's corner lets the change show, 0 where
// it dims), changeLayer two half floats (|nG - sG| + |nR - sR|, |nB - sB|),
// both previewWidth x previewHeight.
void BuildMaskViewLayers(ImageIn source, const float* network, int networkChannels, int previewWidth,
                         int previewHeight, uint8_t* sourceLayer, uint16_t* changeLayer);

// The mask at each box's corner (what the mask view weighs by) for preview
// rows [rowBegin, rowEnd) and columns [columnBegin, columnEnd), into layer
// (rows rowStride bytes apart, from the rect's first pixel). No mask: 255.
void MaskCornerLayer(const uint8_t* mask, int64_t width, int64_t height, int previewWidth, int previewHeight,
                     int rowBegin, int rowEnd, int columnBegin, int columnEnd, uint8_t* layer, int64_t rowStride);

// The network's eye mask (fourth of four channels) becomes 1 where it is
// greater than 0.5 and 0 elsewhere (0.5 and NaN give 0), for `pixels` pixels.
void BinariseEyeMask(float* rgba, int64_t pixels);

}  // namespace kernels
