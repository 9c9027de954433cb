// The settings popup and the "Not happy?" popup in a real window: a device
// chosen with the mouse is stored after "Ok"; "Send photo" shows
// "Sending..." until the reply arrives, which closes the popup with a toast.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "support/LoopbackServer.h"
#include "ui/Style.h"
#include "window/UiHarness.h"

using uitest::FramePhase;
using uitest::TestEngine;

namespace {

// Drives two popups with simulated mouse input inside a running window, frame by frame. Each test
// gives the engine a draw function and passes RunWindow a callback: the pointer is placed before a
// frame is drawn, and the popup's rectangle is measured after it, to aim the clicks of later
// frames. The settings test follows a fixed timetable of frames, while the feedback test waits for
// a local server's reply and so is bounded by a clock as well. Results are collected in locals and
// mostly checked when the loop has ended.
class SettingsAndFeedbackWindow : public uitest::WindowTest {};

// Where screenshots go when QUORVELLE_SCREENSHOTS names a folder.
void Screenshot(const PhotoEngine& engine, const char* name) {
    // Unset or empty means no screenshots; the tests pass or fail without them.
    const char* folder = std::getenv("QUORVELLE_SCREENSHOTS");
    if (folder != nullptr && *folder != '\0') uitest::SaveScreenshot(engine, std::filesystem::path(folder) / name);
}

ImRect WindowRect(const char* name) {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    // ImGui keeps a window's record after it has closed, so finding the name is not enough: Active
    // tells whether it was begun in this frame. The empty rectangle has width 0, which the tests
    // read as "closed".
    if (window == nullptr || !window->Active) return ImRect();
    return window->Rect();
}

// The main window's part of the settings popup: begun as the main window begins it.
void DrawSettings(TestEngine& e, int width, int height) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
    ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    e.DrawSettingsButton();
    const float s = ui::StyleScale();
    // The pivot 0.5, 0.5 puts the popup's middle, not its corner, at the centre of the viewport.
    // It has to precede BeginPopupModal, as it applies to the next window begun.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 1));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(65 / 255.0f, 65 / 255.0f, 65 / 255.0f, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12 * s);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(24 * s, 24 * s));
    if (ImGui::BeginPopupModal("##Settings", nullptr,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize)) {
        // ImGui wants an EndPopup for a BeginPopupModal that returned true. None is called here,
        // so it falls to DrawSettingsPopup.
        e.DrawSettingsPopup();
    }
    // Popped outside the `if`, because the two variables and two colours are pushed whether or not
    // the popup is open.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(2);
    ImGui::End();
}

TEST_F(SettingsAndFeedbackWindow, ADeviceChosenInTheComboIsStoredByOk) {
    TestEngine engine;
    engine.registryFolder = kFolder;
    engine.productName = "Quorvelle Ocelline";
    engine.deviceNames = {"First device", "Second device"};
    // Starts from the first device, so that the "1" read at the end can only come from the choice
    // made in this run.
    WriteSetting("gpuIndex", "0");
    engine.draw = DrawSettings;

    ImRect popup, combo;
    float rowHeight = 0;
    std::deque<Toast> toasts;
    // Starts as true so that a run ending before frame 45 fails the check.
    bool openAfterOk = true;
    const float s0 = 1.0f;
    auto click = [](const ImVec2& at, int frame, int downFrame) {
        // The button is down in `downFrame` alone; the frames before it let the pointer hover, the
        // ones after it release the button.
        uitest::SetMouse(at.x, at.y, frame == downFrame);
    };
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        const float s = frame > 0 ? ui::StyleScale() : s0;
        if (phase == FramePhase::AfterBackendNewFrame) {
            uitest::SetFrameTime(1.0f / 60.0f);
            const ImVec2 settingsButton(30 * s, static_cast<float>(e.clientHeight) - 30 * s);
            // The timetable: settings button pressed at frame 4, combo at 16, second row of its
            // list at 26, "Ok" at 36. `combo` is empty until frame 12 has been drawn, so the
            // pointer reaches it from frame 13, still ahead of the press. Row n spans n to n + 1
            // row heights below the combo, so 1.5 is the middle of the second row: with rows of 20
            // pixels at scale 1, 30 + 4 = 34 pixels down.
            if (frame < 8) click(settingsButton, frame, 4);
            else if (frame < 20) click(combo.GetCenter(), frame, 16);
            else if (frame < 30) click(ImVec2(combo.GetCenter().x, combo.Max.y + rowHeight * 1.5f + 4 * s), frame, 26);
            else if (frame < 40) click(ImVec2(popup.Max.x - 57 * s, popup.Max.y - 42 * s), frame, 36);
        }
        if (phase == FramePhase::AfterDraw) {
            popup = WindowRect("##Settings");
            rowHeight = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
            if (frame == 12) {
                EXPECT_GT(popup.GetWidth(), 520 * s);
                Screenshot(e, "settings-popup.png");
                // The combo: the first frame in the button colour down the
                // right edge of the table, below the product panel.
                const int x = static_cast<int>(popup.Max.x - 24 * s - 12 * s);
                // Scans downwards in one pixel column, 36 * s inside the popup's right edge. Only
                // the top edge is found this way; the left edge and the height of 28 * s are fixed
                // offsets, enough for the centre and the bottom that the clicks use.
                for (int y = static_cast<int>(popup.Min.y + 200 * s); y < popup.Max.y; ++y) {
                    if (uitest::Near(uitest::PixelAt(e, x, y), 65, 65, 65, 6)) {
                        combo = ImRect(ImVec2(popup.Min.x + 300 * s, static_cast<float>(y)),
                                       ImVec2(static_cast<float>(x), y + 28 * s));
                        break;
                    }
                }
                EXPECT_GT(combo.GetHeight(), 0) << "no combo box found";
            }
            if (frame == 22) Screenshot(e, "settings-combo.png");
            // Before "Ok" is pressed at 36: the choice already shows in the engine, and the stored
            // setting is checked after the run.
            if (frame == 32) {
                EXPECT_EQ(e.gpuIndex, 1);
            }
            if (frame == 45) {
                openAfterOk = WindowRect("##Settings").GetWidth() > 0;
                toasts = e.TakeToasts();
                return false;
            }
        }
        return true;
    });
    EXPECT_FALSE(openAfterOk);
    EXPECT_EQ(ReadSetting("gpuIndex"), "1");
    // Must stop the test here, as the next line indexes the first toast.
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "Please restart the program to implement changes");
}

TEST_F(SettingsAndFeedbackWindow, SendPhotoShowsSendingUntilTheReplyClosesThePopup) {
    // The reply is held until the window has drawn ten frames while the
    // upload ran (a minute at most, should it never draw them).
    feedbacktest::Answer answer{200, "ok"};
    answer.delayMs = 60000;
    constexpr int kFramesWhileSending = 10;
    feedbacktest::LoopbackServer server(answer);
    // Set before the engine exists and, like the server, declared ahead of it: locals are
    // destroyed in reverse, so the engine goes first and the server last.
    testsupport::ScopedEnv endpoint("QUORVELLE_FEEDBACK_ENDPOINT", server.Url().c_str());
    TestEngine engine;
    engine.registryFolder = kFolder;
    engine.productName = "Quorvelle Ocelline";
    // A small image filled by hand, 40 * 30 * 3 = 3600 floats, so no file has to be opened before
    // sending.
    ASSERT_TRUE(engine.imageHandler.sourceImage.Allocate(40, 30, 3));
    std::fill_n(engine.imageHandler.sourceImage.data(), 40 * 30 * 3, 0.25f);
    ImRect button;
    engine.draw = [&](TestEngine& e, int width, int height) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(width), static_cast<float>(height)));
        ImGui::Begin("main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize);
        ImGui::SetCursorPos(ImVec2(40, 40));
        e.DrawNotHappyButton();
        // Must directly follow the button, since ImGui reports the rectangle of the last item
        // submitted.
        button = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        ImGui::NewLine();
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        e.DrawNotHappyPopup();
        ImGui::End();
    };
    ImRect popup;
    // The wait depends on a real reply, not on a frame count, so the clock is the practical limit;
    // the frame limit passed to RunWindow is set very high. 120 seconds leaves room for the 60
    // second delay.
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int sendingFrames = 0, pressFrame = -1, replyFrame = -1;
    bool closedWithToast = false;
    std::deque<Toast> toasts;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        const float s = ui::StyleScale();
        if (phase == FramePhase::AfterBackendNewFrame) {
            if (frame < 8) {
                // The press on "Send photo" comes at frame 14. `pressFrame` is the first frame in
                // which the upload was seen running, and the pointer is still fed for a few frames
                // after it so that the release is delivered too.
                uitest::SetMouse(button.GetCenter().x, button.GetCenter().y, frame == 4);
            } else if (pressFrame < 0 || frame < pressFrame + 4) {
                const ImVec2 send(popup.Min.x + 300 * s, popup.Max.y - 24 * s - 18 * s);
                uitest::SetMouse(send.x, send.y, frame == 14);
            }
        }
        if (phase == FramePhase::AfterDraw) {
            popup = WindowRect("Not happy?");
            if (frame == 10) Screenshot(e, "not-happy-popup.png");
            if (e.uploads.Running()) {
                if (pressFrame < 0) pressFrame = frame;
                // Equality, not >=, so the screenshot and the release happen once, at the tenth
                // frame.
                if (++sendingFrames == kFramesWhileSending) {
                    Screenshot(e, "not-happy-sending.png");
                    server.Release();
                }
                EXPECT_GT(popup.GetWidth(), 0);  // stays open while sending
            }
            if (pressFrame >= 0 && !e.uploads.Running()) {
                // The reply was taken in this frame; the popup is gone by the next.
                if (replyFrame < 0) replyFrame = frame;
                for (const Toast& t : e.TakeToasts()) toasts.push_back(t);
                // Overwritten in each frame, so the last one counts, three frames after
                // `replyFrame`. It records the popup's side; the toast itself is checked after the
                // run.
                closedWithToast = popup.GetWidth() == 0;
                if (frame > replyFrame + 2) return false;
            }
            // Giving up only ends the loop; the checks below then fail on what was not reached.
            if (std::chrono::steady_clock::now() > giveUpAt) return false;
        }
        return true;
    }, 1000000);
    // The window kept drawing while the upload ran.
    EXPECT_GE(sendingFrames, kFramesWhileSending);
    EXPECT_TRUE(closedWithToast);
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts[0].type, ToastType::Success);
    EXPECT_EQ(toasts[0].text, "Thank you!");
}

}  // namespace
