// The interactive window: geometry rules, the interface scale, dropped files
// and the per-frame hooks the interface tests drive the main loop with.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PhotoEngine;

namespace ui {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The minimum size of the window at interface scale 1, in pixels.
inline constexpr int kMinWindowWidth = 1280;
inline constexpr int kMinWindowHeight = 720;

struct Size {
    int w = 0, h = 0;
};

// The minimum (and default) size at this interface scale: the scale-1 size
// scaled, so the interface's rows fit, cut to the usable area of the display
// but never below the scale-1 size (nor, below scale 1, below the scaled one).
Size MinimumWindowSize(float scale, const Rect& display);

// The display whose usable area is nearest the point (the first of equals);
// none known: an empty rectangle.
Rect HomeDisplay(const std::vector<Rect>& displays, int x, int y);

// A stored size or position: a decimal integer within [minValue, maxValue],
// nothing else (no blanks, no trailing text).
std::optional<int> ParseStoredInt(const std::string& text, int minValue, int maxValue);

// A stored "resolution" (portrait scale): empty gives -1; a value that is not
// a portrait-scale number gives nothing (the caller keeps its default).
std::optional<int> ParseStoredResolution(const std::string& text);

// The window's rectangle as it may be shown on these displays (their usable
// areas): a window that shows less than a strip of itself on every display is
// centred on the nearest one, and a window larger than that display's usable
// area is shrunk to it. No displays: the rectangle unchanged.
Rect PlaceOnDisplays(Rect window, const std::vector<Rect>& displays);

// The first window, with no stored place: moved up and left (and shrunk,
// down to the minimum size) so that it lies within the usable area of the
// display it starts on, or of the nearest one; a window that fits stays.
Rect FitOnDisplay(Rect window, const std::vector<Rect>& displays, Size minimum = {kMinWindowWidth, kMinWindowHeight});

// The interface scale: QUORVELLE_SCALE when set, else the X resource Xft.dpi
// divided by 96, else 1. A value that is not a number, not positive, or
// outside [0.5, 4] is not taken.
float DetectInterfaceScale();
std::optional<float> ParseScale(const std::string& text);

// --- Interface tests --------------------------------------------------------
enum class FramePhase {
    BeforeEvents,         // push SDL events here; they are handled this frame
    AfterBackendNewFrame, // write mouse state into ImGuiIO (the back end has just set it)
    AfterDraw,            // the frame is drawn and not yet shown: read pixels here
};
// Returns false to end the main loop (the window closes as if by the user).
using FrameHook = std::function<bool(PhotoEngine& engine, FramePhase phase, int frame)>;
// Installs a hook for the next windows (an empty one removes it). With a
// hook installed the frame limiter is off unless the hook turns it on.
void SetFrameHook(FrameHook hook);
void SetFrameLimiterForTesting(bool on);
// True while a frame hook is installed.
bool HasFrameHook();
bool CallFrameHook(PhotoEngine& engine, FramePhase phase, int frame);
bool FrameLimiterOn();

}  // namespace ui

namespace ui {

// A save in progress writes the open photograph: while it runs, opening
// another one is refused with a warning. True when refused.
bool RefuseWhileSaving(PhotoEngine& engine);

// Reads a parameter file: a regular file of at most maxBytes, opened so that
// a FIFO or a device cannot block. False with a reason otherwise.
bool ReadParameterFile(const std::wstring& path, std::string& text, std::string& reason,
                       std::size_t maxBytes = 16u << 20);

}  // namespace ui
