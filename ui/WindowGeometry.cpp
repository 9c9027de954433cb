// Window geometry rules: stored values read back strictly, and a window kept
// where the user can reach it.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "ui/Window.h"

namespace ui {
namespace {

// The part of the window that must lie on a display for the user to grab it.
constexpr int kVisibleStrip = 48;

// The length two spans share. A gap between them makes the difference negative, which the max
// turns into 0, so spans that only touch also share 0.
int Overlap(int a0, int a1, int b0, int b1) { return std::max(0, std::min(a1, b1) - std::max(a0, b0)); }

// Zero inside the rectangle or on its edge, else the squared distance to the nearest edge or
// corner. No root is needed, as callers only compare. For {0, 0, 1920, 1080} and the point (2000,
// 1100): 80² + 20² = 6800.
long long DistanceSquared(const Rect& r, int px, int py) {
    const long long dx = px < r.x ? r.x - px : (px > r.x + r.w ? px - (r.x + r.w) : 0);
    const long long dy = py < r.y ? r.y - py : (py > r.y + r.h ? py - (r.y + r.h) : 0);
    return dx * dx + dy * dy;
}

}  // namespace

std::optional<int> ParseStoredInt(const std::string& text, int minValue, int maxValue) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    // Parsed wider than int so that the range check comes before the narrowing cast. from_chars
    // takes a minus but no plus sign or leading blank; the end test refuses trailing text.
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    if (value < minValue || value > maxValue) return std::nullopt;
    return static_cast<int>(value);
}

std::optional<int> ParseStoredResolution(const std::string& text) {
    if (text.empty()) return -1;
    return ParseStoredInt(text, -1, 3);
}

Rect PlaceOnDisplays(Rect window, const std::vector<Rect>& displays) {
    if (displays.empty()) return window;
    for (const Rect& d : displays) {
        // Both axes must pass on the same display. A window smaller than the strip needs its whole
        // side visible. At x = 1880 on a 1920-wide display only 40 columns show, so that display
        // does not count.
        if (Overlap(window.x, window.x + window.w, d.x, d.x + d.w) >= std::min(kVisibleStrip, window.w) &&
            Overlap(window.y, window.y + window.h, d.y, d.y + d.h) >= std::min(kVisibleStrip, window.h)) {
            return window;
        }
    }
    // The centre is summed in 64 bits, then clamped because DistanceSquared takes int.
    const long long cx = static_cast<long long>(window.x) + window.w / 2;
    const long long cy = static_cast<long long>(window.y) + window.h / 2;
    const int px = static_cast<int>(std::clamp<long long>(cx, INT_MIN, INT_MAX));
    const int py = static_cast<int>(std::clamp<long long>(cy, INT_MIN, INT_MAX));
    const Rect* nearest = &displays.front();
    for (const Rect& d : displays) {
        if (DistanceSquared(d, px, py) < DistanceSquared(*nearest, px, py)) nearest = &d;
    }
    Rect placed = window;
    placed.w = std::min(window.w, nearest->w);
    placed.h = std::min(window.h, nearest->h);
    // The width is already cut to the display's, so the margin is never negative: 1280 on 1920
    // leaves 320 on the left.
    placed.x = nearest->x + (nearest->w - placed.w) / 2;
    placed.y = nearest->y + (nearest->h - placed.h) / 2;
    return placed;
}

Rect HomeDisplay(const std::vector<Rect>& displays, int x, int y) {
    if (displays.empty()) return {};
    const Rect* home = &displays.front();
    for (const Rect& d : displays) {
        if (DistanceSquared(d, x, y) < DistanceSquared(*home, x, y)) home = &d;
    }
    return *home;
}

Size MinimumWindowSize(float scale, const Rect& display) {
    // At scale 2, base 1280 becomes 2560: room 1920 gives 1920, room 1000 gives 1280. Room 0, as
    // in HomeDisplay's empty rectangle, leaves 2560 uncut.
    auto side = [scale](int base, int room) {
        const int scaled = static_cast<int>(std::lround(base * static_cast<double>(scale)));
        const int floor = std::min(base, scaled);
        return room > 0 ? std::max(floor, std::min(scaled, room)) : scaled;
    };
    return {side(kMinWindowWidth, display.w), side(kMinWindowHeight, display.h)};
}

Rect FitOnDisplay(Rect window, const std::vector<Rect>& displays, Size minimum) {
    if (displays.empty()) return window;
    // Chosen by the window's top left corner, not by its centre as in PlaceOnDisplays.
    const Rect homeRect = HomeDisplay(displays, window.x, window.y);
    const Rect* home = &homeRect;
    Rect fitted = window;
    // The inner min keeps the lower bound at or below the upper one, which std::clamp requires; a
    // window already under the minimum is not enlarged.
    fitted.w = std::clamp(home->w, std::min(window.w, minimum.w), window.w);
    fitted.h = std::clamp(home->h, std::min(window.h, minimum.h), window.h);
    const long long right = static_cast<long long>(home->x) + home->w, bottom = static_cast<long long>(home->y) + home->h;
    // The left edge wins: a window still wider than the display starts at its left and overhangs
    // on the right. Otherwise x = 1000 with width 1280 on 1920 moves to 640.
    fitted.x = static_cast<int>(std::max<long long>(home->x, std::min<long long>(window.x, right - fitted.w)));
    fitted.y = static_cast<int>(std::max<long long>(home->y, std::min<long long>(window.y, bottom - fitted.h)));
    return fitted;
}

std::optional<float> ParseScale(const std::string& text) {
    if (text.empty()) return std::nullopt;
    float value = 0.0f;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return std::nullopt;
    // from_chars also reads "nan", which would pass both range comparisons, hence the isfinite
    // test.
    if (!std::isfinite(value) || value < 0.5f || value > 4.0f) return std::nullopt;
    return value;
}

}  // namespace ui
