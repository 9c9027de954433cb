// Key state of the current frame, for the keys the interface queries by name
// (the interface library in use predates named keys: its key array is
// indexed by SDL scancode, which is what these helpers look up).
#pragma once

namespace platform {

// Digit k (0..9) of the main keyboard row is held down.
bool IsDigitKeyDown(int k);

// Tests replace the key state with their own (null restores the real one).
using KeyStateFn = bool (*)(int digit);
void SetDigitKeyStateForTesting(KeyStateFn fn);

// Keys the interface reads by their position. Equal, Minus and the brackets
// follow the keyboard layout, as letters do.
enum class Key {
    LeftAlt,
    RightAlt,
    LeftShift,
    RightShift,
    LeftCtrl,
    RightCtrl,
    Left,
    Right,
    Up,
    Down,
    Space,
    Escape,
    Enter,
    Equal,
    Minus,
    LeftBracket,
    RightBracket,
    Digit0,
    KeypadPlus,
    KeypadMinus,
    Keypad0,
};

// The index of a key in the interface library's key array (ImGui::IsKeyDown,
// ImGui::IsKeyPressed), or -1.
int KeyIndex(Key key);
// The index of the key that types letter ('a'..'z', either case) on the
// current keyboard layout, or -1.
int LetterKeyIndex(char letter);

// Inside a frame: the key is held / went down this frame (with the library's
// key repeat when repeat is true).
bool KeyDown(Key key);
bool KeyPressed(Key key, bool repeat);
bool LetterDown(char letter);
bool LetterPressed(char letter, bool repeat);
// Either Ctrl key is held.
bool CtrlDown();

}  // namespace platform
