// The window procedure: SDL's window, mouse and drop events, before the
// interface library sees them.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cfloat>

#include "base/MessageBox.h"
#include "base/Text.h"
#include "engine/PhotoEngine.h"
#include "imageio/ColourTransform.h"
#include "platform/MonitorProfile.h"
#include "ui/Style.h"
#include "ui/Window.h"
#include "ui/WindowInternal.h"

namespace ui {

std::vector<Rect> UsableDisplays() {
    std::vector<Rect> displays;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(i, &r) == 0 && r.w > 0 && r.h > 0) displays.push_back({r.x, r.y, r.w, r.h});
    }
    return displays;
}

namespace {

// The window now shows on another display: its colour profile and its scale
// may differ.
void FollowDisplay(PhotoEngine& e) {
    platform::RefreshMonitorProfile(e.window);
    if (GetMonitorProfilePath(e.window) != e.imageHandler.monitorProfilePath) {
        e.UpdateMonitorProfile();
        // The pass runs on the processing thread: the interface does not wait.
        if (!e.imageHandler.sourceImage.Empty()) e.StartProcessing(false);
    }
    const float scale = DetectInterfaceScale();
    if (scale != e.interfaceScale) {
        // Fonts keep the size they were built with; the style sizes follow.
        e.interfaceScale = scale;
        ApplyDpiScale(&e, scale > 1.0f ? scale : 1.0f);
    }
}

void HandleWindowChange(PhotoEngine& e, const SDL_WindowEvent& we, bool& quit) {
    auto* w = static_cast<SDL_Window*>(e.window);
    const Uint32 flags = SDL_GetWindowFlags(w);
    switch (we.event) {
        case SDL_WINDOWEVENT_CLOSE: quit = true; break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            // Minimising changes neither the maximised state nor the sizes.
            if ((flags & SDL_WINDOW_MINIMIZED) == 0) {
                e.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
                e.HandleResize();
            }
            break;
        case SDL_WINDOWEVENT_MOVED:
            // Only a normal window's place is worth restoring. It is kept as
            // the frame's, which is where a new window is put: the client
            // area's would move each start down by the title bar.
            if ((flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) == 0) {
                int top = 0, left = 0;
                if (SDL_GetWindowBordersSize(w, &top, &left, nullptr, nullptr) != 0) top = left = 0;
                e.windowX = we.data1 - left;
                e.windowY = we.data2 - top;
            }
            break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED: e.HandleResize(); break;
        case SDL_WINDOWEVENT_DISPLAY_CHANGED: FollowDisplay(e); break;
        default: break;
    }
}

void FinishDrop(PhotoEngine& e, DropCollector& drops) {
    std::vector<std::wstring> paths;
    paths.swap(drops.paths);
    drops.open = false;
    if (!paths.empty()) e.HandleDroppedFiles(paths);
}

}  // namespace

void UseWindowMousePosition(SDL_Window* window) {
    // The backend reads the pointer through SDL's global mouse state, which
    // SDL refreshes only on the X server's raw motion events; a server that
    // sends none (a virtual display, some remote desktops) leaves it where
    // the last button press was, and the window ignores every drag and
    // hover. The window's own pointer state follows each motion event.
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetMouseState(&x, &y);
    ImGuiIO& io = ImGui::GetIO();
    if (SDL_GetMouseFocus() == window || (buttons != 0 && SDL_GetKeyboardFocus() == window)) {
        io.MousePos = ImVec2(static_cast<float>(x), static_cast<float>(y));
    } else {
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
}

void HandleWindowEvent(PhotoEngine& e, const SDL_Event& event, DropCollector& drops, bool& quit) {
    auto* w = static_cast<SDL_Window*>(e.window);
    const Uint32 id = w != nullptr ? SDL_GetWindowID(w) : 0;
    switch (event.type) {
        case SDL_QUIT: quit = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID == id) HandleWindowChange(e, event.window, quit);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button == SDL_BUTTON_LEFT) {
                e.mouseDown = 1;
                e.doubleClicks.Press(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.button == SDL_BUTTON_LEFT) e.mouseDown = 0;
            break;
        case SDL_DROPBEGIN:
            drops.open = true;
            drops.paths.clear();
            break;
        case SDL_DROPFILE:
            if (event.drop.file != nullptr) {
                // An unreadable path is skipped; the rest of the drop goes on.
                std::wstring path;
                if (TryUtf8ToWide(event.drop.file, path) && !path.empty()) drops.paths.push_back(std::move(path));
                SDL_free(event.drop.file);
            }
            // A drop without its frame (older servers) is a drop of its own.
            if (!drops.open) FinishDrop(e, drops);
            break;
        case SDL_DROPCOMPLETE: FinishDrop(e, drops); break;
        default: break;
    }
    ImGui_ImplSDL2_ProcessEvent(&event);
}

}  // namespace ui
