// The interface test harness: a real window under Xvfb, driven frame by frame.
//
//   WindowTest fixture   temporary settings folder, hook cleanup
//   TestEngine           a PhotoEngine whose DrawMainWindow a test may replace
//   RunWindow            runs engine.Run with a per-frame hook
//   PixelAt / ReadRegion the drawn frame (AfterDraw phase)
//   PushKey / PushDrop / PushLeftButton   SDL events (BeforeEvents phase)
//   SetMouse / SetKey    mouse and key state (AfterBackendNewFrame phase)
//   SetFrameTime         a fake clock: the frame's delta time (AfterBackendNewFrame)
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/PhotoEngine.h"
#include "support/TestSupport.h"
#include "ui/Window.h"

namespace uitest {

using ui::FramePhase;

class TestEngine : public PhotoEngine {
public:
    TestEngine();
    // Replaces the main window's drawing when set.
    std::function<void(TestEngine&, int width, int height)> draw;
    void DrawMainWindow(int width, int height) override;
    // Gives the engine a width x height photograph of one colour, shown as
    // the preview when the window starts.
    void SetFlatPhotograph(int width, int height, float r, float g, float b);
};

using Hook = std::function<bool(TestEngine& engine, FramePhase phase, int frame)>;

class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // Runs the window until the hook returns false. After maxFrames frames the
    // loop is ended and the test fails. Returns Run's result.
    int RunWindow(TestEngine& engine, Hook hook, int maxFrames = 600);

    std::string ReadSetting(const std::string& name);
    void WriteSetting(const std::string& name, const std::string& value);

    static constexpr const wchar_t* kFolder = L"Quorvelle UI Test";
    testsupport::TempDir config_;
    std::unique_ptr<testsupport::ScopedEnv> configEnv_;
};

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
// The drawn pixel at window coordinates (from the top left). AfterDraw only.
Rgba PixelAt(const PhotoEngine& engine, int x, int y);
// Rows from the top, RGBA8. AfterDraw only.
std::vector<uint8_t> ReadRegion(const PhotoEngine& engine, int x, int y, int width, int height);
// Writes the whole drawn frame as a PNG (to look at). AfterDraw only.
bool SaveScreenshot(const PhotoEngine& engine, const std::filesystem::path& path);
// Every channel within tolerance.
bool Near(const Rgba& pixel, int r, int g, int b, int tolerance = 3);

// Queues a key event (SDL scancode); handled in this frame's event pass.
void PushKey(int scancode, bool down);
// Queues one drop of these paths (DROPBEGIN, a DROPFILE each, DROPCOMPLETE).
void PushDrop(const std::vector<std::string>& paths);
// Queues a left button event at window position (x, y), as the X server's
// pointer would deliver it.
void PushLeftButton(float x, float y, bool down);
// Key state (SDL scancode) over what the events left, for this frame: other
// windows on the same X server cannot take it away by taking the focus.
void SetKey(int scancode, bool down);
// Mouse position and left button, over what the back end read from the X server.
void SetMouse(float x, float y, bool leftDown);
// The frame's delta time in seconds (ImGui::GetTime advances by it).
void SetFrameTime(float seconds);

}  // namespace uitest
