// What the main window decides without drawing: the pending error's handover
// to toasts, the bars' layout sums and the batch strip's thumbnail slots.
// The drawing (ui/MainWindow.cpp) calls these once per frame.
#pragma once

#include <optional>

class PhotoEngine;

namespace mainwindow {

// Turns the collected error into error toasts (ten hours, click to
// dismiss), one per title, and empties the collection, so that text is never
// shown twice. While a batch is Processing the error stays pending. Returns
// whether a toast was queued.
bool ShowPendingErrorAsToast(PhotoEngine& engine);

// Width of the strength slider in the middle bar of width barWidth, leaving
// room for the "Make Mask" label (labelWidth 0 when there is none); never
// below 1 pixel.
int StrengthSliderWidth(float barWidth, float labelWidth, float scale);

// Where the portrait-scale row goes in the bottom bar. Returns the cursor x
// that centres the row under the viewport, or nothing when the bar is too
// narrow and the row follows the settings button.
struct BottomBarLayout {
    float windowWidth;       // W
    float scale;             // s
    float viewportCentreX;
    int sidePanelWidth;
    bool batchInUse;
    bool showNotHappyButton;
    float notHappyTextWidth;
    float itemSpacingX;
    float framePaddingX;
};
float PortraitRowWidth(float scale);
std::optional<float> PortraitRowX(const BottomBarLayout& layout);

// A thumbnail's place in the batch strip: 132 x scale high, as wide as the
// picture at that height but never narrower than the room its delete button
// and name need. A narrower picture fills that room with its middle rows
// (texture rows v0 to v1), so it is cut, not stretched.
struct ThumbnailSlot {
    float width;
    float v0, v1;
};
ThumbnailSlot ThumbnailSlotFor(int thumbWidth, int thumbHeight, float scale);

}  // namespace mainwindow
