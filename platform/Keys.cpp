/*
 * Turns key names and letters into SDL scancodes and looks those up in ImGui's key state for the
 * current frame. KeyDown, KeyPressed and their letter counterparts first get an index, then pass
 * it through a range check, so a key without one reads as not pressed. The digit row goes another
 * way: IsDigitKeyDown asks SDL's keyboard state directly, or the test function when one is set.
 */
#include "platform/Keys.h"

#include <SDL.h>
#include <imgui.h>

#include <atomic>

namespace platform {
namespace {
std::atomic<KeyStateFn> testKeyState{nullptr};

// The range check must come first: the lookups below return -1 for a key they cannot place, and
// ImGui would index its array with it.
bool IndexDown(int index) {
    return index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) && ImGui::IsKeyDown(index);
}
bool IndexPressed(int index, bool repeat) {
    return index >= 0 && index < static_cast<int>(IM_ARRAYSIZE(ImGui::GetIO().KeysDown)) &&
           ImGui::IsKeyPressed(index, repeat);
}
}  // namespace

void SetDigitKeyStateForTesting(KeyStateFn fn) { testKeyState.store(fn); }

bool IsDigitKeyDown(int k) {
    if (k < 0 || k > 9) return false;
    // Loaded once, so the pointer tested is the pointer called even if it is reset in between.
    if (KeyStateFn fn = testKeyState.load()) return fn(k);
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    // SDL lists the digit row as 1..9 then 0.
    const int scancode = k == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + (k - 1);
    return state != nullptr && scancode < count && state[scancode] != 0;
}

int KeyIndex(Key key) {
    switch (key) {
        case Key::LeftAlt: return SDL_SCANCODE_LALT;
        case Key::RightAlt: return SDL_SCANCODE_RALT;
        case Key::LeftShift: return SDL_SCANCODE_LSHIFT;
        case Key::RightShift: return SDL_SCANCODE_RSHIFT;
        case Key::LeftCtrl: return SDL_SCANCODE_LCTRL;
        case Key::RightCtrl: return SDL_SCANCODE_RCTRL;
        case Key::Left: return SDL_SCANCODE_LEFT;
        case Key::Right: return SDL_SCANCODE_RIGHT;
        case Key::Up: return SDL_SCANCODE_UP;
        case Key::Down: return SDL_SCANCODE_DOWN;
        case Key::Space: return SDL_SCANCODE_SPACE;
        case Key::Escape: return SDL_SCANCODE_ESCAPE;
        case Key::Enter: return SDL_SCANCODE_RETURN;
        case Key::Equal: return SDL_GetScancodeFromKey(SDLK_EQUALS);
        case Key::Minus: return SDL_GetScancodeFromKey(SDLK_MINUS);
        case Key::LeftBracket: return SDL_GetScancodeFromKey(SDLK_LEFTBRACKET);
        case Key::RightBracket: return SDL_GetScancodeFromKey(SDLK_RIGHTBRACKET);
        case Key::Digit0: return SDL_SCANCODE_0;
        case Key::KeypadPlus: return SDL_SCANCODE_KP_PLUS;
        case Key::KeypadMinus: return SDL_SCANCODE_KP_MINUS;
        case Key::Keypad0: return SDL_SCANCODE_KP_0;
    }
    return -1;
}

int LetterKeyIndex(char letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return -1;
    // SDL's letter keycodes are consecutive ASCII codes: 'C' becomes 'c', then SDLK_a + 2, which
    // is SDLK_c.
    const SDL_Scancode code = SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(SDLK_a + (letter - 'a')));
    // SDL_SCANCODE_UNKNOWN is 0, which would pass the range check as a real index, so it becomes
    // -1.
    return code == SDL_SCANCODE_UNKNOWN ? -1 : static_cast<int>(code);
}

bool KeyDown(Key key) { return IndexDown(KeyIndex(key)); }
bool KeyPressed(Key key, bool repeat) { return IndexPressed(KeyIndex(key), repeat); }
bool LetterDown(char letter) { return IndexDown(LetterKeyIndex(letter)); }
bool LetterPressed(char letter, bool repeat) { return IndexPressed(LetterKeyIndex(letter), repeat); }
bool CtrlDown() { return KeyDown(Key::LeftCtrl) || KeyDown(Key::RightCtrl); }

}  // namespace platform
