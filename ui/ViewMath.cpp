/*
 * Computes sizes and positions for a preview shown in a canvas, as plain functions that keep no
 * state between calls. ComputeCanvas gives one frame's geometry; StepZoomTarget moves the zoom
 * target, ClampZoomTarget bounds it and SmoothZoom brings the shown zoom towards it. The axis and
 * brush functions multiply or divide by the zoom twice, as ComputeCanvas does, so they agree with
 * the drawn picture up to whole-pixel truncation.
 */
#include "ui/ViewMath.h"

#include <algorithm>
#include <cmath>

namespace viewmath {

namespace {
// The largest float below 2^31: anything larger would overflow an int.
constexpr float kIntLimit = 2147483520.0f;

int ToInt(float v) {
    // Negated so that NaN enters as well: it fails both comparisons and would become the lowest
    // value, hence the test in ToPixel.
    if (!(v > -kIntLimit)) return v > 0.0f ? static_cast<int>(kIntLimit) : -static_cast<int>(kIntLimit);
    if (v > kIntLimit) return static_cast<int>(kIntLimit);
    return static_cast<int>(v);
}
}  // namespace

int ToPixel(float v) { return std::isnan(v) ? 0 : ToInt(v); }

CanvasGeometry ComputeCanvas(float originX, float originY, float width, float height, float barHeight,
                             int previewWidth, int previewHeight, float zoom) {
    CanvasGeometry g;
    g.availWidth = width - originX;
    g.availHeight = height - originY - barHeight;
    if (previewWidth <= 0 || previewHeight <= 0) return g;
    if (!(g.availWidth >= 1.0f) || !(g.availHeight >= 1.0f) || !std::isfinite(zoom) || zoom <= 0.0f) return g;
    const float z = zoom;
    g.fitScale = std::min(g.availWidth / static_cast<float>(previewWidth), g.availHeight / static_cast<float>(previewHeight));
    if (!std::isfinite(g.fitScale) || g.fitScale <= 0.0f) return g;
    // Step by step as drawn: the size at one zoom sets the canvas width and
    // the centring, the size at two zooms is what is drawn.
    const int w1 = ToInt(static_cast<float>(previewWidth) * g.fitScale * z);
    // With 800 x 600 of room, a 1000 x 500 preview and zoom 1.5, fitScale is 0.8, w1 and h1 are
    // 1200 and 600, and 1800 x 900 is drawn in a canvas 800 wide with offsetY 0.
    const int h1 = ToInt(static_cast<float>(previewHeight) * g.fitScale * z);
    g.canvasWidth = std::min(g.availWidth, static_cast<float>(w1) * z);
    g.offsetY = std::max(0, ToInt(g.availHeight - static_cast<float>(h1) * z) / 2);
    g.displayWidth = ToInt(static_cast<float>(w1) * z);
    g.displayHeight = ToInt(static_cast<float>(h1) * z);
    g.drawable = g.displayWidth > 0 && g.displayHeight > 0;
    // Goes back to the defaults but keeps the available space.
    if (!g.drawable) g = CanvasGeometry{false, 1.0f, g.availWidth, g.availHeight};
    return g;
}

float ClampZoomTarget(float target) {
    if (std::isnan(target)) return kMinZoom;
    return std::clamp(target, kMinZoom, kMaxZoom);
}

float StepZoomTarget(float target, float wheel) {
    if (!std::isfinite(wheel)) return ClampZoomTarget(target);
    const float f = target > 2.0f ? 2.0f : 1.0f;
    return ClampZoomTarget(target + f * wheel / 15.0f);
}

float SmoothZoom(float zoom, float target, float frameSeconds) {
    if (zoom == target) return zoom;
    if (!std::isfinite(zoom)) return target;
    const float dt = std::isfinite(frameSeconds) ? frameSeconds : 0.0f;
    const float step = std::max(dt, 1.0f / 30.0f) * 10.0f;
    // The snap distance exceeds the 0.3 x step move, so a move cannot overshoot. At 1/30 s the
    // move is 0.1 and the snap distance about 0.103.
    if (std::fabs(zoom - target) < 0.31f * step) return target;
    return zoom < target ? zoom + 0.3f * step : zoom - 0.3f * step;
}

std::string ZoomLabel(float target) { return std::to_string(ToPixel(target / 0.01f)) + "%"; }

float ScreenToImageAxis(float scroll, float p, float previewScale, float fitScale, float zoom) {
    return (scroll + p) / previewScale / fitScale / zoom / zoom;
}

float ImageToScrollAxis(float cursor, float image, float previewScale, float fitScale, float zoom) {
    return image * previewScale * fitScale * zoom * zoom - cursor;
}

float BrushScreenRadius(int radius, float fitScale, float zoom, float previewScale) {
    return static_cast<float>(radius) * fitScale * zoom * zoom * previewScale;
}

}  // namespace viewmath
