// The painted mask and the edits on it, as plain functions over its bytes
// (one per photograph pixel, row by row; 255 = full retouch, 0 = none).
//
// A stroke point stamps a soft round brush along the segment from the
// previous point of the same kind: full amount within about half the radius,
// falling linearly to nothing at the radius. Painting adds, erasing subtracts.
#pragma once

#include <cstdint>

#include "kernels/PreviewBlend.h"

namespace maskedit {

enum class StrokeKind { Paint, Erase };

// Squared distance from p to the segment a-b, in 64-bit integers (offsets of
// a few thousand pixels square past 32 bits). The closest point is found in
// 1/256 steps along the segment, as the brush has always measured it.
int64_t SegmentDistanceSquared(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by);

// The amount a pixel at squared distance d2 from the stroke gets from a brush
// of the given radius: 0..255. A radius of 0 reaches only the stroke itself.
int BrushAmount(int64_t d2, int radius);

// Stamps the brush along a-b on a width x height mask (a = b: a dot).
// Pixels outside the mask are skipped.
void StampSegment(uint8_t* mask, int width, int height, int ax, int ay, int bx, int by, int radius, StrokeKind kind);

// The strokes' memory for the whole run: each kind's last point, and which
// kind the previous frame's point had (none: no stroke in that frame).
struct StrokeState {
    float lastPaintX = -1.0f, lastPaintY = -1.0f;
    float lastEraseX = -1.0f, lastEraseY = -1.0f;
    bool previousFrameStroked = false;
    StrokeKind previousKind = StrokeKind::Paint;
    int previousFrame = -1;
};

// One stroke point at (x, y) of the given kind. continues asks to join it to
// the previous point; it is joined only when that point was of the same kind
// and made in the frame just before (frame counts the interface's frames), so
// switching between painting and erasing never draws a line. A point equal
// to its kind's last point changes nothing. Returns whether the mask may
// have changed; `touched` (when given) receives the rectangle it may have
// changed in.
bool ApplyStrokePoint(uint8_t* mask, int width, int height, StrokeState& state, StrokeKind kind, int x, int y,
                      bool continues, int radius, int frame, kernels::PixelRect* touched = nullptr);

// The kind of stroke the buttons make with a tool (MaskTool values): the
// right button swaps painting and erasing.
StrokeKind StrokeKindFor(int maskTool, bool rightButtonDown);

// Whole-mask edits, on ten workers for photograph-sized masks.
void FillMask(uint8_t* mask, int64_t bytes, uint8_t value);
void InvertMask(uint8_t* mask, int64_t bytes);

}  // namespace maskedit
