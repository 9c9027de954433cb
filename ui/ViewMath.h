// The image view's sums: fitting the preview into the canvas, the zoom (its
// target, its smooth approach and its label) and the mapping between screen,
// scroll and photograph pixels. The drawn size is preview x fitScale x z x z:
// the zoom acts twice.
#pragma once

#include <string>

namespace viewmath {

constexpr float kMinZoom = 1.0f;
constexpr float kMaxZoom = 3.0f;

// The canvas for one frame. Not drawable (and every size 0) when the preview
// is empty or the space left for it has no area: no NaN or infinity ever
// reaches an integer.
struct CanvasGeometry {
    bool drawable = false;
    float fitScale = 1.0f;
    float availWidth = 0.0f, availHeight = 0.0f;  // aw, ah
    float canvasWidth = 0.0f;                     // cw: the child window's width
    int offsetY = 0;                              // oy: vertical centring
    int displayWidth = 0, displayHeight = 0;      // drawn image size
};

// originX/originY: the cursor on entry; width/height: the space given to the
// canvas; barHeight: room kept below for the middle bar.
CanvasGeometry ComputeCanvas(float originX, float originY, float width, float height, float barHeight,
                             int previewWidth, int previewHeight, float zoom);

// The zoom target after a wheel movement (notches, Ctrl +/- add 0.5 a frame):
// steps of 1/15, twice that above 2; always within 1..3. A non-finite
// movement leaves the target as it is.
float StepZoomTarget(float target, float wheel);
// A target brought back into 1..3 (popup buttons move it by 0.5 freely).
float ClampZoomTarget(float target);

// One frame of the smooth zoom: moves 0.3 x step towards the target, step =
// max(frameSeconds, 1/30) x 10, and snaps when closer than 0.31 x step.
float SmoothZoom(float zoom, float target, float frameSeconds);

// "150%": the target in whole percent.
std::string ZoomLabel(float target);

// A point p relative to the image origin, with the canvas scrolled by scroll,
// in photograph pixels (one axis).
float ScreenToImageAxis(float scroll, float p, float previewScale, float fitScale, float zoom);
// The scroll that puts photograph coordinate image under cursor (one axis).
float ImageToScrollAxis(float cursor, float image, float previewScale, float fitScale, float zoom);

// A photograph coordinate as an int, also for positions far outside.
int ToPixel(float v);

// On-screen radius of a brush of radius photograph pixels: the same mapping
// as the drawn image, so the outline matches what a stroke changes.
float BrushScreenRadius(int radius, float fitScale, float zoom, float previewScale);

}  // namespace viewmath
