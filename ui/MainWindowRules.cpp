/*
 * Hands the engine's errors over as toasts and works out, from plain numbers, where the main
 * window's bars and thumbnails go. The layout functions keep no state and make no ImGui calls, so
 * equal inputs give equal places. PortraitRowX relies on PortraitRowWidth matching the row that is
 * really drawn.
 */
#include "ui/MainWindowRules.h"

#include <cmath>
#include <mutex>

#include "engine/PhotoEngine.h"

namespace mainwindow {

bool ShowPendingErrorAsToast(PhotoEngine& engine) {
    if (engine.batchList.batchState.load() == BatchState::Processing) return false;
    bool queued = false;
    // Taken after the batch test, since taking empties the collection.
    for (const PhotoEngine::TitledError& error : engine.TakePendingErrors()) {
        engine.AddToast(36000000, ToastType::Error, error.text, error.title);
        queued = true;
    }
    return queued;
}

int StrengthSliderWidth(float barWidth, float labelWidth, float scale) {
    const float l = labelWidth > 0.0f ? labelWidth + 20.0f * scale : 0.0f;
    const float w = barWidth / 3.0f - l;
    if (!(w >= 1.0f)) return 1;  // also NaN
    return static_cast<int>(w);
}

// At scale 1 this is 165: the Auto button's 78 (90 - 12), three buttons of 28, and three gaps of
// one pixel, which do not scale.
float PortraitRowWidth(float s) { return 3.0f * 28.0f * s + 4.5f * 20.0f * s - 12.0f * s + 3.0f; }

std::optional<float> PortraitRowX(const BottomBarLayout& l) {
    const float s = l.scale;
    const float r = PortraitRowWidth(s);
    const float x = l.viewportCentreX - static_cast<float>(l.sidePanelWidth / 2) - r / 2.0f;
    float room;
    if (l.batchInUse) {
        const float n1 = l.showNotHappyButton ? l.notHappyTextWidth + 3.0f * l.itemSpacingX : l.itemSpacingX;
        room = l.windowWidth - n1 - 192.0f * s;
    } else {
        const float n2 = l.showNotHappyButton ? l.notHappyTextWidth + 4.0f * l.itemSpacingX : 2.0f * l.itemSpacingX;
        room = l.windowWidth - n2 - 246.0f * s - 2.0f * l.framePaddingX;
    }
    if (room - x > r) return x;
    return std::nullopt;
}

ThumbnailSlot ThumbnailSlotFor(int thumbWidth, int thumbHeight, float scale) {
    const float height = 132.0f * scale;
    // The delete button (28 wide, 12 from the right edge) with as much room
    // again on its left: a few letters of the name show under it.
    const float minimum = 66.0f * scale;
    const float shown = thumbHeight > 0 && thumbWidth > 0
                            ? static_cast<float>(thumbWidth) * height / static_cast<float>(thumbHeight)
                            : minimum;
    if (shown >= minimum) return {shown, 0.0f, 1.0f};
    // A 100 x 400 picture at scale 1 would be 33 wide, half the minimum, so cut is 0.25 and rows
    // 0.25 to 0.75 show.
    const float cut = (1.0f - shown / minimum) / 2.0f;
    return {minimum, cut, 1.0f - cut};
}

}  // namespace mainwindow
