// Between the window's start-up and loop and its event handling.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

class PhotoEngine;

namespace ui {

// SDL's DROPBEGIN / DROPFILE / DROPCOMPLETE gathered into one drop.
struct DropCollector {
    bool open = false;
    std::vector<std::wstring> paths;
};

// The window procedure: keeps the geometry fields current, follows the
// display, gathers drops; every event then goes to the interface library.
// Sets quit when the window is to close.
void HandleWindowEvent(PhotoEngine& engine, const SDL_Event& event, DropCollector& drops, bool& quit);

// Points the interface library's mouse at where the window's own events put
// the pointer. Call right after the backend's new frame.
void UseWindowMousePosition(SDL_Window* window);

// The usable areas of all displays.
std::vector<struct Rect> UsableDisplays();

}  // namespace ui
