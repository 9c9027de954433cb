// The toast queue, and the toasts' timeline and looks as plain functions of
// a toast and a time, so they can be checked against any clock.
//
// Timeline of a toast of duration d: fades in over 150 ms to alpha 0.8, stays
// until d + 150 ms, fades out until d + 300 ms, then expires.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Toast.h"

namespace toasts {

using Clock = std::chrono::steady_clock;

// Longest title or text a toast keeps, in bytes.
constexpr std::size_t kMaxToastBytes = 4095;

// The longest prefix of text of at most maxBytes bytes that does not end
// inside a UTF-8 sequence.
std::string CutUtf8(std::string_view text, std::size_t maxBytes);

// A toast ready to queue: text and title cut, created now, with a new id.
Toast MakeToast(int durationMs, ToastType type, std::string_view text, std::string_view title, Clock::time_point now);

// Whole milliseconds since the toast was made (negative for a future time).
int64_t ElapsedMs(const Toast& toast, Clock::time_point now);

enum ToastPhase : int { FadingIn = 1, Shown = 2, FadingOut = 3, Expired = 4 };

int GetToastPhase(const Toast& toast, Clock::time_point now);

// Window alpha at now: 0 .. 0.8.
float ToastAlpha(const Toast& toast, Clock::time_point now);

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Window colour of a type; white for Plain and unknown types.
Rgb ToastColour(ToastType type);
// Text colour on that window: white, or near-black on a white window.
Rgb ToastTextColour(ToastType type);

enum class ToastIcon { None, Info, Warning, Error };
ToastIcon ToastIconFor(ToastType type);

}  // namespace toasts

// The toasts waiting to be shown or being shown, oldest first. Any thread
// adds; the interface thread shows them, which drops the expired ones, and
// takes away the clicked ones; the command line and the batch lanes take
// them all. Every operation holds the queue's own mutex, and none is held
// while a toast is drawn.
class ToastQueue {
public:
    // Queues a toast as it is (MakeToast has cut it and given it its id).
    void Add(Toast toast);
    // Takes and empties the queue.
    std::deque<Toast> Take();
    void Clear();
    // Drops the toasts expired at now and returns copies of the others.
    std::vector<Toast> Shown(toasts::Clock::time_point now);
    // Takes the toasts of these ids away; the others keep their order.
    void Dismiss(const std::vector<uint64_t>& ids);

private:
    std::mutex mutex_;
    std::deque<Toast> toasts_;
};
