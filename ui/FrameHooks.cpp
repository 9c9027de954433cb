// The hook the interface tests drive the main loop with.
#include <mutex>

#include "ui/Window.h"

namespace ui {
namespace {
std::mutex hookMutex;
FrameHook frameHook;
bool limiterForced = false;
}  // namespace

void SetFrameHook(FrameHook hook) {
    std::lock_guard lock(hookMutex);
    frameHook = std::move(hook);
    // A newly set hook starts with the limiter unforced, so SetFrameLimiterForTesting has to be
    // called after this.
    limiterForced = false;
}

void SetFrameLimiterForTesting(bool on) {
    std::lock_guard lock(hookMutex);
    limiterForced = on;
}

bool HasFrameHook() {
    std::lock_guard lock(hookMutex);
    return static_cast<bool>(frameHook);
}

bool FrameLimiterOn() {
    std::lock_guard lock(hookMutex);
    return !frameHook || limiterForced;
}

bool CallFrameHook(PhotoEngine& engine, FramePhase phase, int frame) {
    FrameHook hook;
    {
        // The hook is copied under the lock and called after it is released, because a hook that
        // calls the functions here would lock the same mutex again.
        std::lock_guard lock(hookMutex);
        hook = frameHook;
    }
    return !hook || hook(engine, phase, frame);
}

}  // namespace ui
