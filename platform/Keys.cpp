#include "platform/Keys.h"

#include <SDL.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<KeyStateFn> testKeyState{nullptr};
}

void SetDigitKeyStateForTesting(KeyStateFn fn) { testKeyState.store(fn); }

bool IsDigitKeyDown(int k) {
    if (k < 0 || k > 9) return false;
    if (KeyStateFn fn = testKeyState.load()) return fn(k);
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // SDL lists the digit row as 1..9 then 0.
    const int scancode = k == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + (k - 1);
    return state != nullptr && scancode < count && state[scancode] != 0;
}

}  // namespace platform
