// Defines the engine's HandleResize and Run operations.
//
// PhotoEngine::Run: the interactive window. Restores the window where it was
// left, makes the GL 3.3 context and the interface library's context, loads
// icons and fonts, runs the main loop, and shuts down in a fixed order,
// writing the geometry back.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "base/MessageBox.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "platform/GlRenderer.h"
#include "platform/LostDisplay.h"
#include "platform/QuitSignals.h"
#include "ui/Style.h"
#include "ui/Window.h"
#include "ui/WindowInternal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFramePeriod = std::chrono::microseconds(16667);

// A stored value that cannot be used is written back as its default, so a
// bad value costs one start, not every start.
std::string ReadCheckedSetting(PhotoEngine& e, const char* name, int minValue, int maxValue) {
    const std::string text = ReadRegistryString(e.registryFolder, name, "", true);
    if (text.empty() || ui::ParseStoredInt(text, minValue, maxValue)) return text;
    WriteRegistryString(e.registryFolder, name, "");
    return "";
}

// Returns whether a place was stored (the window goes back where it was).
bool ReadStartSettings(PhotoEngine& e) {
    e.maximized = ReadRegistryString(e.registryFolder, "WIN_MAX", "", true) == "1";
    if (e.standalone) {
        const std::string text = ReadRegistryString(e.registryFolder, "resolution", "0", true);
        std::optional<int> value = ui::ParseStoredResolution(text);
        if (!value) {
            WriteRegistryString(e.registryFolder, "resolution", "0");
            value = 0;
        }
        e.SetPortraitScale(*value);
    }
    const std::string width = ReadCheckedSetting(e, "width", 100, 16384);
    const std::string height = ReadCheckedSetting(e, "height", 100, 16384);
    const std::string x = ReadCheckedSetting(e, "x", -32768, 32767);
    const std::string y = ReadCheckedSetting(e, "y", -32768, 32767);
    if (!width.empty() && !height.empty()) {
        const int w = *ui::ParseStoredInt(width, 100, 16384);
        const int h = *ui::ParseStoredInt(height, 100, 16384);
        e.windowWidth = e.restoredWidth = e.clientWidth = w;
        e.windowHeight = e.restoredHeight = e.clientHeight = h;
    }
    if (!x.empty() && !y.empty()) {
        e.windowX = *ui::ParseStoredInt(x, -32768, 32767);
        e.windowY = *ui::ParseStoredInt(y, -32768, 32767);
        return true;
    }
    return false;
}

// The caption names the product; standard error shows "caption: text".
void ReportWindowFailure(const PhotoEngine& e, const std::string& what) {
    const std::string caption = e.productName.empty() ? std::string("Quorvelle") : e.productName;
    ShowMessageBox(what.c_str(), caption.c_str(), Error, Ok);
}

// SDL falls back to drivers that draw into memory (offscreen, dummy) when no
// display opens: the program would run on, unseen, for ever.
bool DriverShowsWindows(const char* driver) {
    for (const char* shown : {"x11", "wayland"}) {
        if (SDL_strcasecmp(driver, shown) == 0) return true;
    }
    return false;
}

// SDL's video with a driver that shows windows. A display that refuses a
// connection for a moment (a busy X server) gets two more tries.
bool OpenVideo() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) continue;
        const char* driver = SDL_GetCurrentVideoDriver();
        if (driver != nullptr && DriverShowsWindows(driver)) return true;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("%s", "");
    }
    return false;
}

std::string NoDisplayMessage(const std::string& detail) {
    const char* display = std::getenv("DISPLAY");
    const std::string which = display == nullptr || *display == '\0' ? std::string("DISPLAY is not set")
                                                                       : "DISPLAY is \"" + std::string(display) + "\"";
    return "cannot open a window: no display could be opened (" + which + (detail.empty() ? "" : "; " + detail) +
           "). Set DISPLAY to a running X server.";
}

// What the window manager adds around the client area (title bar, borders);
// zero without one.
struct Frame {
    int top = 0, left = 0, bottom = 0, right = 0;
};

Frame FrameOf(SDL_Window* w) {
    Frame f;
    if (SDL_GetWindowBordersSize(w, &f.top, &f.left, &f.bottom, &f.right) != 0) f = {};
    return f;
}

// The minimum size follows the interface scale, fitted to the display the
// window starts on, title bar included.
void SetMinimumSize(PhotoEngine& e, SDL_Window* w) {
    const Frame f = FrameOf(w);
    ui::Rect room = ui::HomeDisplay(ui::UsableDisplays(), e.windowX, e.windowY);
    if (room.w > 0 && room.h > 0) {
        room.w = std::max(1, room.w - f.left - f.right);
        room.h = std::max(1, room.h - f.top - f.bottom);
    }
    const ui::Size minimum = ui::MinimumWindowSize(e.interfaceScale, room);
    SDL_SetWindowMinimumSize(w, minimum.w, minimum.h);
}

// Keeps the window reachable: off every display, it is centred on the
// nearest one's usable area. The first window (no stored place) is fitted
// onto its display: the default place and the minimum size would put the
// bottom bar's buttons past the edge of a 1280 x 768 screen. Placed by its
// frame, as the user sees it; the place kept is the frame's too, since a
// new window is put by its frame.
void PlaceWindow(PhotoEngine& e, SDL_Window* w, bool placeStored) {
    if (e.maximized) return;
    const Frame f = FrameOf(w);
    ui::Rect r;
    SDL_GetWindowPosition(w, &r.x, &r.y);
    SDL_GetWindowSize(w, &r.w, &r.h);
    int minW = 0, minH = 0;
    SDL_GetWindowMinimumSize(w, &minW, &minH);
    r = {r.x - f.left, r.y - f.top, r.w + f.left + f.right, r.h + f.top + f.bottom};
    const ui::Size minimum{minW + f.left + f.right, minH + f.top + f.bottom};
    const std::vector<ui::Rect> displays = ui::UsableDisplays();
    const ui::Rect placed =
        placeStored ? ui::PlaceOnDisplays(r, displays) : ui::FitOnDisplay(r, displays, minimum);
    if (placed.w != r.w || placed.h != r.h) {
        SDL_SetWindowSize(w, placed.w - f.left - f.right, placed.h - f.top - f.bottom);
    }
    if (placed.x != r.x || placed.y != r.y) SDL_SetWindowPosition(w, placed.x + f.left, placed.y + f.top);
    e.windowX = placed.x;
    e.windowY = placed.y;
}

void SetTitle(PhotoEngine& e, SDL_Window* w) { SDL_SetWindowTitle(w, WideToUtf8(e.GetWindowTitle()).c_str()); }

// Work that needs frames even while nothing shows: a save's steps and a
// batch run's.
bool NeedsFrames(const PhotoEngine& e) { return e.savePending || e.batchRun.step != BatchRun::Step::Idle; }

bool FrameKnown(const Frame& f) { return f.top != 0 || f.left != 0 || f.bottom != 0 || f.right != 0; }

// The window manager tells the frame's size only after it has framed the
// window, so the minimum size and the fit made before did without it: at
// a large scale the frame could reach past the display's edge. Done once,
// when the frame is first known.
void RefitOnceFramed(PhotoEngine& e, SDL_Window* w, bool placeStored, bool& framed) {
    if (framed || !FrameKnown(FrameOf(w))) return;
    framed = true;
    SetMinimumSize(e, w);
    PlaceWindow(e, w, placeStored);
}

void MainLoop(PhotoEngine& e, SDL_Window* w, bool placeStored) {
    // Once more even when the frame was known at the start: it may have
    // come between the minimum size and the placing.
    bool framed = false;
    uint8_t counter = 0;  // wraps at 255 like the save-step schedule expects
    int frame = 0;
    ui::DropCollector drops;
    std::wstring titlePath = e.currentPath;
    Clock::time_point frameStart = Clock::now();
    bool closing = false;  // asked to close: a save in progress ends first
    for (;;) {
        if (!ui::CallFrameHook(e, ui::FramePhase::BeforeEvents, frame)) break;
        // A quit signal closes the window as its close button does (its
        // listener wakes the wait below).
        closing = closing || platform::QuitSignalReceived() != 0;
        bool quit = false;
        SDL_Event event;
        if (!closing && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0 && !NeedsFrames(e)) {
            // Nothing to show and nothing to move on: sleep until something happens.
            if (SDL_WaitEvent(&event) != 0) ui::HandleWindowEvent(e, event, drops, quit);
        }
        e.doubleClicks.BeginPump(std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        while (!quit && SDL_PollEvent(&event) != 0) ui::HandleWindowEvent(e, event, drops, quit);
        closing = closing || quit;
        if (closing && !e.savePending) break;
        RefitOnceFramed(e, w, placeStored, framed);
        const RunState state = e.runState.load();
        if (state != RunState::Running && state != RunState::ApplyPending) break;
        if (e.currentPath != titlePath) {
            titlePath = e.currentPath;
            SetTitle(e, w);
        }

        bool keepGoing = true;
        {
            std::unique_lock lock(e.frameMutex);
            e.releaseQueue.ReleaseAll();
            platform::UploadPendingTextures();
            platform::RendererNewFrame();
            ImGui_ImplSDL2_NewFrame();
            ui::UseWindowMousePosition(w);
            keepGoing = ui::CallFrameHook(e, ui::FramePhase::AfterBackendNewFrame, frame);
            ImGui::NewFrame();
            e.HandleShortcuts();
            if (e.savePending && !e.saveOnThread && counter % 3 == 0) e.SaveStep(false);
            e.DrawMainWindow(e.clientWidth, e.clientHeight);
            // What this frame's widgets changed is blended once, after they
            // are drawn and before the frame is shown.
            e.RerunIfChanged();
            ImGui::Render();
            const ImVec4& c = ui::kClearColour;
            platform::ClearFrame(e.clientWidth, e.clientHeight, c.x, c.y, c.z, c.w);
            platform::RendererDraw(ImGui::GetDrawData());
            keepGoing = ui::CallFrameHook(e, ui::FramePhase::AfterDraw, frame) && keepGoing;
            SDL_GL_SwapWindow(w);
            ++counter;
        }
        // A texture the driver refused shows as a message, never as a blank canvas.
        if (const std::string failure = platform::TakeDisplayFailure(); !failure.empty()) {
            e.AddToast(10000, ToastType::Error, failure, "Display Error");
        }
        e.RunDeferredActions();
        ++frame;
        if (!keepGoing) break;

        // Xvfb and some drivers have no vertical blank: swapping returns at
        // once, so the loop paces itself near 60 frames a second.
        if (ui::FrameLimiterOn()) {
            const Clock::time_point due = frameStart + kFramePeriod;
            const Clock::time_point now = Clock::now();
            if (now < due) std::this_thread::sleep_for(due - now);
            frameStart = now < due ? due : now;
        }
    }
}

}  // namespace

void PhotoEngine::HandleResize() {
    auto* w = static_cast<SDL_Window*>(window);
    if (w == nullptr) return;
    int width = 0, height = 0;
    SDL_GetWindowSize(w, &width, &height);
    if (width > 0 && height > 0) {
        windowWidth = width;
        windowHeight = height;
        if (!maximized) {
            restoredWidth = width;
            restoredHeight = height;
        }
    }
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(w, &drawableWidth, &drawableHeight);
    if (drawableWidth > 0 && drawableHeight > 0) {
        clientWidth = drawableWidth;
        clientHeight = drawableHeight;
    }
}

int PhotoEngine::Run(ModuleHandle instance, WindowHandle parent, int, bool) {
    parentWindow = parent;
    const bool placeStored = ReadStartSettings(*this);
    resourceModule = instance;

    if (!OpenVideo()) {
        ReportWindowFailure(*this, NoDisplayMessage(SDL_GetError()));
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);

    // Before the window: its minimum size follows the scale.
    interfaceScale = ui::DetectInterfaceScale();
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (maximized) flags |= SDL_WINDOW_MAXIMIZED;
    SDL_Window* w = SDL_CreateWindow(WideToUtf8(GetWindowTitle()).c_str(), windowX, windowY, windowWidth, windowHeight,
                                     flags);
    if (w == nullptr) {
        ReportWindowFailure(*this, std::string("cannot create the window: ") + SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(w);
    if (gl == nullptr) {
        ReportWindowFailure(*this, std::string("OpenGL 3.3 (core profile) is not available: ") + SDL_GetError());
        SDL_DestroyWindow(w);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return 1;
    }
    SDL_GL_MakeCurrent(w, gl);
    SDL_GL_SetSwapInterval(1);
    platform::EndAtOnceWhenTheDisplayIsLost(productName.empty() ? std::string("Quorvelle") : productName);
    window = w;
    device = gl;
    deviceContext = gl;
    swapChain = w;
    renderTargetView = w;
    uiThreadId = std::this_thread::get_id();
    SetMinimumSize(*this, w);
    HandleResize();

    IMGUI_CHECKVERSION();
    imguiContext = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // the interface keeps no settings file
    ImGui::StyleColorsDark();
    ImGui_ImplSDL2_InitForOpenGL(w, gl);
    // The photograph is composed on the GPU while the renderer is up.
    composeOnGpu.store(platform::RendererInit());
    // Large textures are made on a thread of the renderer's in a second
    // context sharing this one's objects, current on a hidden window of its
    // own; without it the frames send them in bands.
    SDL_Window* loaderWindow = nullptr;
    SDL_GLContext loaderGl = nullptr;
    if (composeOnGpu.load()) {
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
        loaderWindow = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (loaderWindow != nullptr) loaderGl = SDL_GL_CreateContext(loaderWindow);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
        SDL_GL_MakeCurrent(w, gl);
        if (loaderGl != nullptr) {
            platform::StartTextureLoader([loaderWindow, loaderGl] { return SDL_GL_MakeCurrent(loaderWindow, loaderGl) == 0; },
                                         [] { SDL_GL_MakeCurrent(nullptr, nullptr); });
        }
    }

    PlaceWindow(*this, w, placeStored);

    platform::SetQuitSignalListener([](int) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    std::exception_ptr failure;
    try {
        LoadTextures();
        StartPreview();
        MainLoop(*this, w, placeStored);
    } catch (...) {
        // The frame's lock is already given back; stop the pass and shut
        // down in order before the caller reports what went wrong.
        failure = std::current_exception();
    }
    platform::SetQuitSignalListener({});

    // Exit steps.
    WriteRegistryString(registryFolder, "width", std::to_string(restoredWidth));
    WriteRegistryString(registryFolder, "height", std::to_string(restoredHeight));
    WriteRegistryString(registryFolder, "x", std::to_string(windowX));
    WriteRegistryString(registryFolder, "y", std::to_string(windowY));
    RunState running = RunState::Running;
    runState.compare_exchange_strong(running, RunState::Cancelled);
    if (failure) {
        RunState current = runState.load();
        if (current == RunState::ApplyPending) runState.compare_exchange_strong(current, RunState::Cancelled);
    }
    CollectSaveThread(true);
    JoinProcessing();
    // A photograph still being read is freed; its textures go while GL exists.
    photoOpening.Stop();
    opening = false;
    try {
        ReleaseTextures();
        composeOnGpu.store(false);
        platform::ReleaseComposite(composite);
        batchList.Clear();
    } catch (...) {
    }
    // Everything handed to the queue on the way out goes while GL still exists.
    releaseQueue.ReleaseAll();
    if (ImGuiContext* context = ImGui::GetCurrentContext(); context != nullptr && context->WithinFrameScope) {
        ImGui::ErrorCheckEndFrameRecover(nullptr);
        ImGui::EndFrame();
    }
    platform::RendererShutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(static_cast<ImGuiContext*>(imguiContext));
    imguiContext = nullptr;
    fonts.clear();
    texturesLoaded = false;
    ReleaseDevice();
    resultTexture = nullptr;
    originalTexture = nullptr;
    WriteRegistryString(registryFolder, "WIN_MAX", maximized ? "1" : "0");
    // The loader thread let its context go in RendererShutdown.
    if (loaderGl != nullptr) SDL_GL_DeleteContext(loaderGl);
    if (loaderWindow != nullptr) SDL_DestroyWindow(loaderWindow);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(w);
    window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (standalone) WriteRegistryString(registryFolder, "resolution", std::to_string(ReadParameter(scaleTarget)));
    TakeToasts();

    if (failure) std::rethrow_exception(failure);
    if (runState.load() == RunState::FatalError) {
        // The window closed because of it: the toast that would have shown it is gone.
        const ErrorSnapshot error = GetErrorSnapshot();
        if (error.pending && !error.text.empty()) {
            ShowMessageBox(error.text.c_str(), error.title.empty() ? "Fatal error" : error.title.c_str(), Error, Ok);
        }
    }
    return static_cast<int>(runState.load());
}
