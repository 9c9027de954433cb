/*
 * Derives a toast's look from its creation time and the time the caller passes in, and keeps the
 * waiting toasts behind a mutex. GetToastPhase places the elapsed time on the timeline, and both
 * ToastAlpha and the queue's Shown build on its answer. No timer removes expired toasts: they stay
 * queued until Shown, Take, Clear or a matching Dismiss runs.
 */
#include "engine/ToastQueue.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace toasts {

namespace {
// Starts at 1, which keeps made toasts apart from the default id 0; atomic because several threads
// may make toasts.
std::atomic<uint64_t> nextToastId{1};

constexpr int64_t kFadeMs = 150;
constexpr float kFullAlpha = 0.8f;
}  // namespace

std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // text[cut] is the first byte left out; the size test above guarantees it exists. With
    // maxBytes 2, "a" followed by C3 A9 steps back from A9 to C3 and keeps just "a".
    std::size_t cut = maxBytes;
    // Back up over continuation bytes (10xxxxxx) to the start of the sequence
    // that would be split; a lead byte there goes too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut));
}

Toast MakeToast(int durationMs, ToastType type, std::string_view text, std::string_view title, Clock::time_point now) {
    Toast toast;
    toast.type = type;
    toast.durationMs = durationMs;
    toast.text = CutUtf8(text, kMaxToastBytes);
    toast.title = CutUtf8(title, kMaxToastBytes);
    toast.created = now;
    toast.id = nextToastId.fetch_add(1);
    return toast;
}

int64_t ElapsedMs(const Toast& toast, Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - toast.created).count();
}

int GetToastPhase(const Toast& toast, Clock::time_point now) {
    const int64_t e = ElapsedMs(toast, now);
    const int64_t d = toast.durationMs;
    // Tested from the latest phase back, so one bound per test is enough. A duration of 0 goes
    // from FadingIn at 150 ms straight to FadingOut at 151.
    if (e > d + 2 * kFadeMs) return Expired;
    if (e > d + kFadeMs) return FadingOut;
    if (e <= kFadeMs) return FadingIn;
    return Shown;
}

float ToastAlpha(const Toast& toast, Clock::time_point now) {
    const int64_t e = ElapsedMs(toast, now);
    float a = kFullAlpha;
    switch (GetToastPhase(toast, now)) {
        case FadingIn:
            a = static_cast<float>(e) / kFadeMs * kFullAlpha;
            break;
        case FadingOut:
            // With a duration of 1000, 1225 ms is 75 ms into the fade: (1 - 75 / 150) * 0.8 = 0.4.
            a = (1.0f - static_cast<float>(e - kFadeMs - toast.durationMs) / kFadeMs) * kFullAlpha;
            break;
        case Expired:
            a = 0.0f;
            break;
        default:
            break;
    }
    // A time before creation makes the fade-in alpha negative; it becomes 0 here.
    return a < 0.0f ? 0.0f : (a > kFullAlpha ? kFullAlpha : a);
}

Rgb ToastColour(ToastType type) {
    switch (type) {
        case ToastType::Success:
            return {26, 168, 0};
        case ToastType::Warning:
            return {255, 136, 51};
        case ToastType::Error:
            return {183, 0, 55};
        case ToastType::Notice:
            return {0, 122, 255};
        default:
            return {255, 255, 255};
    }
}

Rgb ToastTextColour(ToastType type) {
    // White text on a white window cannot be read.
    if (ToastColour(type) == Rgb{255, 255, 255}) return {20, 20, 20};
    return {255, 255, 255};
}

ToastIcon ToastIconFor(ToastType type) {
    switch (type) {
        case ToastType::Success:
            return ToastIcon::Info;
        case ToastType::Warning:
        case ToastType::Notice:
            return ToastIcon::Warning;
        case ToastType::Error:
            return ToastIcon::Error;
        default:
            return ToastIcon::None;
    }
}

}  // namespace toasts

void ToastQueue::Add(Toast toast) {
    std::lock_guard lock(mutex_);
    toasts_.push_back(std::move(toast));
}

std::deque<Toast> ToastQueue::Take() {
    std::lock_guard lock(mutex_);
    std::deque<Toast> taken;
    taken.swap(toasts_);
    return taken;
}

void ToastQueue::Clear() {
    std::lock_guard lock(mutex_);
    toasts_.clear();
}

std::vector<Toast> ToastQueue::Shown(toasts::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::erase_if(toasts_, [&](const Toast& t) { return toasts::GetToastPhase(t, now) == toasts::Expired; });
    return {toasts_.begin(), toasts_.end()};
}

void ToastQueue::Dismiss(const std::vector<uint64_t>& ids) {
    if (ids.empty()) return;
    std::lock_guard lock(mutex_);
    // Matches by id, since positions may have shifted after the caller got its copies; an id
    // already gone matches nothing.
    std::erase_if(toasts_, [&](const Toast& t) { return std::find(ids.begin(), ids.end(), t.id) != ids.end(); });
}
