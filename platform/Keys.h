// Key state of the current frame, for the few keys the interface queries by
// name (the interface library in use predates named keys).
#pragma once

namespace platform {

// Digit k (0..9) of the main keyboard row is held down.
bool IsDigitKeyDown(int k);

// Tests replace the key state with their own (null restores the real one).
using KeyStateFn = bool (*)(int digit);
void SetDigitKeyStateForTesting(KeyStateFn fn);

}  // namespace platform
