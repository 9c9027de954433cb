#include "engine/DoubleClick.h"

#include <cmath>

namespace input {

void DoubleClicks::BeginPump(double seconds) {
    ++pump_;
    previousPumpSeconds_ = pumpSeconds_;
    pumpSeconds_ = seconds;
}

void DoubleClicks::Press(float x, float y) {
    if (pressPump_ >= 0) {
        // The second press happened after the previous pump, the first before its own.
        const double least = pressPump_ == pump_ ? 0.0 : previousPumpSeconds_ - pressSeconds_;
        const bool near = std::hypot(x - pressX_, y - pressY_) <= kMaxDistance;
        if (least <= kSeconds && near) {
            doublePump_ = pump_;
            doubleX_ = x;
            doubleY_ = y;
            pressPump_ = -1;  // a third press starts over
            return;
        }
    }
    pressPump_ = pump_;
    pressSeconds_ = pumpSeconds_;
    pressX_ = x;
    pressY_ = y;
}

bool DoubleClicks::DoubleClickedIn(float x0, float y0, float x1, float y1) const {
    return doublePump_ == pump_ && doubleX_ >= x0 && doubleX_ < x1 && doubleY_ >= y0 && doubleY_ < y1;
}

}  // namespace input
