/*
 * Runs a real window loop with a test's hook called in each phase, so that the hook can feed
 * input, change engine state and read back pixels. Input goes in by two routes: the Push functions
 * queue SDL events for the loop's event pass, and the Set functions write ImGui's io directly,
 * after the back end has filled it. Pixel reads go through ReadRegion while the frame's drawing is
 * still there. The frame hook is one shared slot holding references to a run's locals, so it has
 * to be cleared after each run.
 */
#include "window/UiHarness.h"

#include <SDL.h>
#include <lodepng.h>

#include <cstring>

#include "base/Settings.h"
#include "platform/GlRenderer.h"

namespace uitest {

TestEngine::TestEngine() {
    productName = "Quorvelle Test";
    productTitle = L"Quorvelle Test";
    // Must equal WindowTest::kFolder: ReadSetting and WriteSetting use that constant, and the
    // engine's own settings go under this name.
    registryFolder = L"Quorvelle UI Test";
    standalone = true;
}

void TestEngine::DrawMainWindow(int width, int height) {
    if (draw) {
        draw(*this, width, height);
    } else {
        PhotoEngine::DrawMainWindow(width, height);
    }
}

void TestEngine::SetFlatPhotograph(int width, int height, float r, float g, float b) {
    imageHandler.sourceImage.Allocate(width, height, 3);
    preview.Allocate(width, height, 4);
    float* p = preview.data();
    for (std::size_t i = 0; i < preview.pixelCount(); ++i, p += 4) {
        p[0] = r;
        p[1] = g;
        p[2] = b;
        p[3] = 1.0f;
    }
    previewWidth = width;
    previewHeight = height;
}

WindowTest::WindowTest() {
    configEnv_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", config_.path().c_str());
}

// Covers a run left by an exception, which skips the clearing line in RunWindow.
WindowTest::~WindowTest() { ui::SetFrameHook({}); }

int WindowTest::RunWindow(TestEngine& engine, Hook hook, int maxFrames) {
    bool ranOut = false;
    // The limit is tested before the hook, so with maxFrames 3 the hook sees frames 0, 1 and 2.
    ui::SetFrameHook([&, hook](PhotoEngine& e, FramePhase phase, int frame) {
        if (frame >= maxFrames) {
            ranOut = true;
            return false;
        }
        return hook(static_cast<TestEngine&>(e), phase, frame);
    });
    const int result = engine.Run(nullptr, nullptr, 0, false);
    ui::SetFrameHook({});
    EXPECT_FALSE(ranOut) << "the window was still open after " << maxFrames << " frames";
    return result;
}

std::string WindowTest::ReadSetting(const std::string& name) {
    return ReadRegistryString(kFolder, name, "<missing>", false);
}

void WindowTest::WriteSetting(const std::string& name, const std::string& value) {
    WriteRegistryString(kFolder, name, value);
}

std::vector<uint8_t> ReadRegion(const PhotoEngine& engine, int x, int y, int width, int height) {
    return platform::ReadPixels(x, y, width, height, engine.clientHeight);
}

Rgba PixelAt(const PhotoEngine& engine, int x, int y) {
    const std::vector<uint8_t> p = ReadRegion(engine, x, y, 1, 1);
    // A read that does not give exactly four bytes yields an all-zero pixel instead of indexing
    // past the end.
    return p.size() == 4 ? Rgba{p[0], p[1], p[2], p[3]} : Rgba{};
}

bool SaveScreenshot(const PhotoEngine& engine, const std::filesystem::path& path) {
    const std::vector<uint8_t> pixels = ReadRegion(engine, 0, 0, engine.clientWidth, engine.clientHeight);
    return lodepng::encode(path.string(), pixels, static_cast<unsigned>(engine.clientWidth),
                           static_cast<unsigned>(engine.clientHeight)) == 0;
}

bool Near(const Rgba& pixel, int r, int g, int b, int tolerance) {
    // Alpha takes no part. The bytes widen to int before the subtraction, so 0 - 3 is -3 and does
    // not wrap.
    return std::abs(pixel.r - r) <= tolerance && std::abs(pixel.g - g) <= tolerance && std::abs(pixel.b - b) <= tolerance;
}

void PushKey(int scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    SDL_PushEvent(&e);
}

void PushLeftButton(float x, float y, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = static_cast<int>(x);
    e.button.y = static_cast<int>(y);
    SDL_PushEvent(&e);
}

void PushDrop(const std::vector<std::string>& paths) {
    // Two paths make four events: begin, two files, complete.
    SDL_Event begin{};
    begin.type = SDL_DROPBEGIN;
    SDL_PushEvent(&begin);
    for (const std::string& path : paths) {
        SDL_Event file{};
        file.type = SDL_DROPFILE;
        // The window frees it, as it frees SDL's own.
        file.drop.file = static_cast<char*>(SDL_malloc(path.size() + 1));
        // The extra byte carries the terminating zero.
        std::memcpy(file.drop.file, path.c_str(), path.size() + 1);
        SDL_PushEvent(&file);
    }
    SDL_Event complete{};
    complete.type = SDL_DROPCOMPLETE;
    SDL_PushEvent(&complete);
}

void SetMouse(float x, float y, bool leftDown) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = leftDown;
}

void SetKey(int scancode, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    // A scancode outside ImGui's key array is ignored.
    if (scancode >= 0 && scancode < static_cast<int>(IM_ARRAYSIZE(io.KeysDown))) io.KeysDown[scancode] = down;
}

void SetFrameTime(float seconds) { ImGui::GetIO().DeltaTime = seconds; }

}  // namespace uitest
