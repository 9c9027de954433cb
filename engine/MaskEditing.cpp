/*
 * Turns stroke points into changes of the mask's bytes. A point enters through ApplyStrokePoint,
 * which picks its segment from the StrokeState it updates; StampSegment then walks the pixels
 * around that segment, and each gets its amount from its squared distance. The caller owns mask
 * and state, and must keep the state from one point to the next, or strokes fall apart into dots.
 */
#include "engine/MaskEditing.h"

#include <algorithm>
#include <cmath>

#include "engine/PhotoEngine.h"
#include "kernels/TenSlices.h"

namespace maskedit {

int64_t SegmentDistanceSquared(int64_t px, int64_t py, int64_t ax, int64_t ay, int64_t bx, int64_t by) {
    const int64_t dx = bx - ax, dy = by - ay;
    const int64_t length2 = dx * dx + dy * dy;
    int64_t cx = ax, cy = ay;
    if (length2 != 0) {
        // Projects p onto the segment in 256ths, multiplying before the division to keep the
        // fraction. For a (0,0), b (10,0) and p (5,3) this is 50 * 256 / 100 = 128, so the closest
        // point is (5,0) and the result 9. A negative t leaves a as the closest point.
        const int64_t t = ((px - ax) * dx + (py - ay) * dy) * 256 / length2;
        if (t > 256) {
            cx = bx;
            cy = by;
        } else if (t >= 0) {
            cx = ax + t * dx / 256;
            cy = ay + t * dy / 256;
        }
    }
    return (py - cy) * (py - cy) + (px - cx) * (px - cx);
}

int BrushAmount(int64_t d2, int radius) {
    if (radius <= 0) return d2 == 0 ? 255 : 0;
    if (d2 > int64_t{radius} * radius) return 0;
    const double distance = std::floor(std::sqrt(static_cast<double>(d2)));
    // Falls from 255 at the centre to 0 at the radius; the doubling and cap below make the solid
    // core. With radius 10, distance 4 gives 153, capped to 255, and distance 8 gives 51, so 102.
    const int v = static_cast<int>(255.0f - static_cast<float>(distance * 255.0) / static_cast<float>(radius));
    return v > 0 ? std::min(2 * v, 255) : 0;
}

void StampSegment(uint8_t* mask, int width, int height, int ax, int ay, int bx, int by, int radius, StrokeKind kind) {
    if (mask == nullptr || width <= 0 || height <= 0) return;
    const int64_t r = std::max(radius, 0);
    const int64_t x0 = std::clamp<int64_t>(std::min<int64_t>(ax, bx) - r, 0, width - 1);
    const int64_t x1 = std::clamp<int64_t>(std::max<int64_t>(ax, bx) + r, 0, width - 1);
    const int64_t y0 = std::clamp<int64_t>(std::min<int64_t>(ay, by) - r, 0, height - 1);
    const int64_t y1 = std::clamp<int64_t>(std::max<int64_t>(ay, by) + r, 0, height - 1);
    // A box wholly outside the mask clamps to an edge row or column that the
    // brush does not reach: the distance test below leaves it unchanged.
    for (int64_t i = y0; i <= y1; ++i) {
        uint8_t* row = mask + i * width;
        for (int64_t j = x0; j <= x1; ++j) {
            const int amount = BrushAmount(SegmentDistanceSquared(j, i, ax, ay, bx, by), radius);
            if (amount == 0) continue;
            const int m = row[j];
            // Saturates, since a wrapped byte would turn a nearly full pixel faint: 200 + 102
            // stops at 255 instead of becoming 46.
            row[j] = static_cast<uint8_t>(kind == StrokeKind::Paint ? std::min(255, m + amount) : std::max(0, m - amount));
        }
    }
}

bool ApplyStrokePoint(uint8_t* mask, int width, int height, StrokeState& state, StrokeKind kind, int x, int y,
                      bool continues, int radius, int frame, kernels::PixelRect* touched) {
    const bool joins = continues && state.previousFrameStroked && state.previousKind == kind &&
                       frame == state.previousFrame + 1;
    // Recorded before the repeat check below, so a pointer held still keeps its stroke alive and
    // the next frame's move can join.
    state.previousFrameStroked = true;
    state.previousKind = kind;
    state.previousFrame = frame;

    float& lastX = kind == StrokeKind::Paint ? state.lastPaintX : state.lastEraseX;
    float& lastY = kind == StrokeKind::Paint ? state.lastPaintY : state.lastEraseY;
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (fx == lastX && fy == lastY) return false;
    const int bx = joins ? static_cast<int>(lastX) : x;
    const int by = joins ? static_cast<int>(lastY) : y;
    StampSegment(mask, width, height, x, y, bx, by, radius, kind);
    if (touched != nullptr) {
        // StampSegment's box, one past its last row and column.
        const int64_t r = std::max(radius, 0);
        // Clamping to the full width or height leaves an empty rectangle for a box wholly outside
        // the mask.
        const auto clampTo = [](int64_t v, int64_t hi) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, hi)); };
        *touched = {clampTo(std::min(x, bx) - r, width), clampTo(std::min(y, by) - r, height),
                    clampTo(int64_t{std::max(x, bx)} + r + 1, width), clampTo(int64_t{std::max(y, by)} + r + 1, height)};
    }
    lastX = fx;
    lastY = fy;
    return true;
}

StrokeKind StrokeKindFor(int maskTool, bool rightButtonDown) {
    const bool eraser = maskTool == MaskToolEraser;
    if (rightButtonDown) return eraser ? StrokeKind::Paint : StrokeKind::Erase;
    return eraser ? StrokeKind::Erase : StrokeKind::Paint;
}

void FillMask(uint8_t* mask, int64_t bytes, uint8_t value) {
    if (mask == nullptr || bytes <= 0) return;
    kernels::RunInTenSlices(bytes, [=](int64_t b, int64_t e) { std::fill(mask + b, mask + e, value); });
}

void InvertMask(uint8_t* mask, int64_t bytes) {
    if (mask == nullptr || bytes <= 0) return;
    // Relies on each byte being visited once: a second visit would turn 55 back into 200.
    kernels::RunInTenSlices(bytes, [=](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) mask[i] = static_cast<uint8_t>(255 - mask[i]);
    });
}

}  // namespace maskedit
