// Double clicks told from the event pumps that delivered the two presses,
// not from frame time. The interface library times a double click in frame
// time: a slow frame after the first press (the re-render it started) pushes
// the second past the limit, and two presses that arrive in one pump look
// like one held press. Here the second press counts when the least time
// that can have passed between the presses is within the limit: the time
// from the pump that delivered the first to the pump before the one that
// delivered the second (zero for consecutive pumps, whatever their length).
#pragma once

#include <cstdint>

namespace input {

class DoubleClicks {
public:
    // The interface library's defaults.
    static constexpr double kSeconds = 0.30;
    static constexpr float kMaxDistance = 6.0f;

    // A pump of events starts at `seconds` (any steady clock).
    void BeginPump(double seconds);
    // A left press at window position (x, y) delivered by the current pump.
    void Press(float x, float y);
    // Whether the current pump completed a double click inside the rectangle.
    bool DoubleClickedIn(float x0, float y0, float x1, float y1) const;

private:
    int64_t pump_ = 0;
    double pumpSeconds_ = 0.0, previousPumpSeconds_ = 0.0;
    // The last single press (pump < 0: none waiting for a second).
    int64_t pressPump_ = -1;
    double pressSeconds_ = 0.0;
    float pressX_ = 0.0f, pressY_ = 0.0f;
    // The double click completed in this pump, if any.
    int64_t doublePump_ = -1;
    float doubleX_ = 0.0f, doubleY_ = 0.0f;
};

}  // namespace input
