// The main window in a real window under Xvfb: the strength slider, zoom and
// pan, mask painting and its keys, the hold button, pending errors and toasts.
// Input goes into ImGui's state frame by frame; results are read from the
// engine and from drawn pixels.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/MaskEditing.h"
#include "engine/Parameters.h"
#include "engine/ToastQueue.h"
#include "platform/Keys.h"
#include "support/PrivateXServer.h"
#include "support/TestSupport.h"
#include "window/UiHarness.h"

namespace {

using uitest::FramePhase;
using uitest::TestEngine;

// Channels chosen so that the blend is easy to follow: at full mask and strength 0.5 the red goes
// from 0.2 to 0.2 + 0.5 x 0.8 = 0.6.
constexpr float kPhoto[3] = {0.2f, 0.4f, 0.6f};     // the photograph's colour
constexpr float kRetouch[3] = {1.0f, 0.8f, 0.0f};   // what the "network" made of it

// A stand-in render pass: the preview is the photograph blended towards a
// flat retouch by strength x mask, or the mask as grey while it is shown.
// Counts its passes, so a test sees what re-rendered.
class BlendEngine : public TestEngine {
public:
    // The order counts: the photograph sets up the preview that Render fills, and the mask must
    // exist before Render reads it. The mask has one byte per photograph pixel and Render walks it
    // by preview size, so the preview must not be larger than the photograph.
    BlendEngine(int width, int height, float maximum = 200.0f) {
        maxStrength = maximum;
        blendLabel = "BLEND";
        makeMaskLabel = "Make Mask";
        SetFlatPhotograph(width, height, kPhoto[0], kPhoto[1], kPhoto[2]);
        mask = std::make_unique<uint8_t[]>(std::size_t(width) * height);
        // 255 everywhere lets the retouch through fully; tests that paint or invert set their own
        // mask first.
        std::memset(mask.get(), 255, std::size_t(width) * height);
        barHeight = 60;
        batchStripHeight = 182;
        Render(true, nullptr, true);
        CreateImageTexture(preview, &originalTexture);
    }

    bool Render(bool, ProgressFn, bool force) override {
        // An unforced call during a pass draws nothing, leaves the count alone and still reports
        // success. The constructor forces its call, so the first preview is there in any case.
        if (processingThreads.load() > 0 && !force) return true;
        ++renders;
        const float a = ReadParameter(alpha1Target);
        // The mask shows in two ways: while showMask is set, or because the selected tool displays
        // it.
        const bool maskView = showMask || maskPainting.ToolShowsMask();
        float* p = preview.data();
        // The preview holds four floats per pixel and the mask one byte, so p advances by 4 for
        // each step of i.
        for (int64_t i = 0; i < int64_t{previewWidth} * previewHeight; ++i, p += 4) {
            const float m = mask[i] / 255.0f;
            for (int c = 0; c < 3; ++c) {
                // The clamp matters above strength 1: at strength 2 and full mask, red would be
                // 0.2 + 2 x 0.8 = 1.8 and blue 0.6 - 2 x 0.6 = -0.6, and they become 1 and 0.
                p[c] = maskView ? m : std::clamp(kPhoto[c] + a * m * (kRetouch[c] - kPhoto[c]), 0.0f, 1.0f);
            }
            p[3] = 1.0f;
        }
        CreateImageTexture(preview, &resultTexture);
        return true;
    }

    // What the editions draw as their mask-view button.
    bool DrawMaskViewButton() override {
        DrawHoldButton("Hold to view mask");
        return false;
    }

    // The slider's frame, as last drawn.
    bool DrawStrengthSlider(int width) override {
        // ImGui reports the rectangle of the last item drawn, so it has to be read directly after
        // the slider. The tests aim their mouse by these corners.
        const bool hovered = PhotoEngine::DrawStrengthSlider(width);
        sliderMin = ImGui::GetItemRectMin();
        sliderMax = ImGui::GetItemRectMax();
        return hovered;
    }

    // Rows lie one after another without padding. The coordinates are not checked, so they must
    // lie inside the preview.
    uint8_t MaskAt(int x, int y) const { return mask[std::size_t(y) * previewWidth + x]; }

    // Screen position of photograph pixel (x, y) with the canvas's current scroll.
    ImVec2 ScreenOf(float x, float y) const {
        const ImVec2 scroll = CanvasScroll();
        // The zoom enters squared: at zoom 2 a photograph pixel is four times as large on screen
        // as at zoom 1.
        const float k = previewScale * fitScale * zoom * zoom;
        return ImVec2(imageOriginX + x * k - scroll.x, imageOriginY + y * k - scroll.y);
    }
    // The exact inverse of ScreenOf, with the same factor and scroll, so a test can tell which
    // photograph point lies under the mouse.
    ImVec2 ImageOf(ImVec2 screen) const {
        const ImVec2 scroll = CanvasScroll();
        const float k = previewScale * fitScale * zoom * zoom;
        return ImVec2((screen.x - imageOriginX + scroll.x) / k, (screen.y - imageOriginY + scroll.y) / k);
    }
    static ImVec2 CanvasScroll() {
        // ImGui builds a child window's name from its parent's name, a slash, its own name and an
        // id, so the canvas is found by the middle part. Before it has been drawn there is no
        // match, and the scroll counts as 0, 0.
        for (ImGuiWindow* w : GImGui->Windows) {
            if (std::strstr(w->Name, "/Images_") != nullptr) return w->Scroll;
        }
        return ImVec2(0, 0);
    }

    int renders = 0;
    ImVec2 sliderMin, sliderMax;
};

// Mouse state for one frame; buttons 0 left, 1 right, 2 middle.
void Mouse(ImVec2 at, bool left = false, bool right = false, bool middle = false, float wheel = 0.0f) {
    // Written straight into ImGui's state, after the backend has filled in the real mouse for the
    // frame; set earlier, it would be overwritten. Buttons left out are up and the wheel is at
    // rest, so a button stays held only if each frame passes it again.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = left;
    io.MouseDown[1] = right;
    io.MouseDown[2] = middle;
    io.MouseWheel = wheel;
}

// Keys go in as events, not as state, so the tests push them before the frame's events are read. A
// key stays down until its release is pushed.
void Key(int code, bool down) { uitest::PushKey(code, down); }

// The key the program reads for a character on the current keyboard layout.
int Code(char c) {
    // Signs have keys of their own in the platform code; every other character is looked up as a
    // letter.
    switch (c) {
        case '[':
            return platform::KeyIndex(platform::Key::LeftBracket);
        case ']':
            return platform::KeyIndex(platform::Key::RightBracket);
        case '=':
            return platform::KeyIndex(platform::Key::Equal);
        default:
            return platform::LetterKeyIndex(c);
    }
}

// Runs hook with frames counted from the first frame (0 there) after the
// window's start-up pass has ended and its progress popup has closed: until
// then the popup keeps input away from the main window.
uitest::Hook FromIdle(uitest::Hook hook) {
    // The start frame is shared, so all copies of the returned hook agree on it; -1 means that the
    // window is not idle yet.
    auto start = std::make_shared<int>(-1);
    return [hook, start](TestEngine& e, FramePhase phase, int frame) {
        if (*start < 0) {
            // Idleness is judged only before events, so the test's hook gets its frame 0 from the
            // first phase on, never from the middle of a frame.
            const bool idle = phase == FramePhase::BeforeEvents && frame > 0 && !e.busy.load() &&
                              e.processingThreads.load() == 0 && GImGui->OpenPopupStack.Size == 0;
            if (!idle) {
                // Until then the pointer is parked in the corner, where it hovers over nothing a
                // test cares about.
                if (phase == FramePhase::AfterBackendNewFrame) Mouse(ImVec2(1, 1));
                return true;
            }
            *start = frame;
        }
        // If the window falls idle at its frame 7, the hook sees that one as 0 and frame 9 as 2.
        return hook(e, phase, frame - *start);
    };
}

// Each test on an X server of its own: other tests on the shared display
// (monitor profiles written to the root window, windows taking the pointer)
// would start passes and move focus at random moments.
class MainWindowUi : public uitest::WindowTest {
protected:
    // DISPLAY is switched while the fixture is built, before a test opens its window. If the
    // server has no display name, the variable stays as it was.
    MainWindowUi() {
        if (!server_.display().empty()) display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", server_.display().c_str());
    }
    // Declared before the environment override, so it is destroyed after it and DISPLAY does not
    // name a stopped server in between.
    testsupport::PrivateXServer server_;
    std::unique_ptr<testsupport::ScopedEnv> display_;
};

// Whatever is dragged or typed, the strength stays between 0 and the edition's maximum, and
// slider, parameter and canvas agree on it. Infinities end at the nearest limit, while "nan"
// leaves the old value.
TEST_F(MainWindowUi, SliderFollowsDragDoubleClickAndTypedValues) {
    struct Case {
        const char* name;
        enum { Drag, Type } action;
        float dragTo;        // fraction of the slider's width (drag)
        const char* typed;   // (type)
        // Both in percent of the strength; the parameter itself is a fraction, so 150 is stored as
        // 1.5.
        float start, expected;
        float maxStrength = 200;  // 100 in Venalis
    };
    const Case cases[] = {
        {"drag to the left end", Case::Drag, -0.2f, nullptr, 100, 0},
        {"drag to the right end", Case::Drag, 1.2f, nullptr, 100, 200},
        {"drag to the middle", Case::Drag, 0.5f, nullptr, 30, 100},
        {"typed value", Case::Type, 0, "150", 100, 150},
        {"typed infinity", Case::Type, 0, "1e999", 100, 200},
        {"typed minus infinity", Case::Type, 0, "-1e999", 100, 0},
        {"typed nan", Case::Type, 0, "nan", 70, 70},
        // Out of range: kept at the slider's ends, never an inverted retouch.
        {"typed negative", Case::Type, 0, "-5", 100, 0},
        {"typed above the top", Case::Type, 0, "250", 100, 200},
        {"typed above the top, top 100", Case::Type, 0, "250", 50, 100, 100},
        {"typed in range, top 100", Case::Type, 0, "80", 50, 80, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlendEngine engine(40, 30);
        engine.maxStrength = c.maxStrength;
        WriteParameter(engine.alpha1Target, c.start / 100.0f);
        int rendersBefore = -1;
        uitest::Rgba canvas;
        RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
            auto& e = static_cast<BlendEngine&>(te);
            // The corners come from the last frame drawn, so the mouse follows the slider if the
            // layout moves.
            const ImVec2 mid((e.sliderMin.x + e.sliderMax.x) / 2, (e.sliderMin.y + e.sliderMax.y) / 2);
            const float w = e.sliderMax.x - e.sliderMin.x;
            if (phase == FramePhase::AfterBackendNewFrame) {
                ImGuiIO& io = ImGui::GetIO();
                io.KeyCtrl = false;
                if (frame < 2) {
                    Mouse(ImVec2(1, 1));
                } else if (frame == 2) {
                    // Counted just before the first press, so start-up passes are left out.
                    rendersBefore = e.renders;
                    Mouse(mid, true);
                    // Ctrl with a click turns an ImGui slider into a text field. It is held for
                    // this one frame only, as typing with Ctrl down would not enter text.
                    io.KeyCtrl = c.action == Case::Type;
                } else if (c.action == Case::Drag) {
                    // The button is held in frames 2 to 4 and released at 5. A fraction of -0.2 or
                    // 1.2 puts the mouse outside the slider, where the drag must stop at its end.
                    Mouse(ImVec2(e.sliderMin.x + c.dragTo * w, mid.y), frame < 5);
                } else if (frame == 4) {
                    Mouse(mid);
                    // The field opened by the click has its old value selected, so the typed
                    // characters replace it.
                    io.AddInputCharactersUTF8(c.typed);
                } else {
                    Mouse(ImVec2(1, 1));
                }
            }
            if (phase == FramePhase::BeforeEvents && c.action == Case::Type && (frame == 6 || frame == 7)) {
                // Return goes down at frame 6 and up at 7, which ends the editing and commits the
                // value before frame 9 reads it.
                Key(SDL_SCANCODE_RETURN, frame == 6);
            }
            if (phase == FramePhase::AfterDraw && frame == 9) {
                // The middle of the 40 x 30 photograph, read as drawn on the screen.
                const ImVec2 p = e.ScreenOf(20, 15);
                canvas = uitest::PixelAt(e, int(p.x), int(p.y));
                return false;
            }
            return true;
        }));
        const float strength = ReadParameter(engine.alpha1Target);
        EXPECT_NEAR(strength * 100.0f, c.expected, 1.0f);
        EXPECT_NEAR(engine.strengthPercent, c.expected, 1.0f);  // the slider shows the value in use
        // With "nan" nothing changes, so no new render is required there.
        if (c.expected != c.start) {
            EXPECT_GT(engine.renders, rendersBefore);
        }
        // The canvas shows the blend at the new strength.
        const float a = std::min(strength, 2.0f);
        // The same sum as in Render, rounded to a byte: strength 0.7 gives 0.2 + 0.7 x 0.8 = 0.76
        // and thus 194, strength 0 gives 51.
        const int r = int(std::clamp(kPhoto[0] + a * (kRetouch[0] - kPhoto[0]), 0.0f, 1.0f) * 255 + 0.5f);
        EXPECT_NEAR(canvas.r, r, 3) << "green " << int(canvas.g);
    }
}

TEST_F(MainWindowUi, DoubleClickResetsTheSliderWhateverTheFrameTime) {
    // The presses go in as events, a quarter of the way along the slider
    // (the first one moves the value there), with a slow frame (0.4 s of
    // wall time, a second of frame time) after one of them. Two presses can
    // be a double click when the pumps that delivered them allow it.
    struct Edition {
        const char* name;
        float maximum;
    };
    struct Case {
        const char* name;
        int slowFrame;       // sleeps after drawing
        bool releaseFrame;   // a frame with the button up between the presses
        bool resets;
    };
    const Edition editions[] = {{"Ocelline, 0..200", 200.0f}, {"Venalis, 0..100", 100.0f}};
    const Case cases[] = {
        {"the second press in the pump after a slow frame", 2, false, true},
        {"a release frame, a slow frame, the second press", 3, true, true},
        {"a slow frame between the first press and its release", 2, true, false},
    };
    for (const Edition& ed : editions) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ed.name) + ": " + c.name);
            BlendEngine engine(40, 30, ed.maximum);
            WriteParameter(engine.alpha1Target, 0.3f);
            // Without a release frame the button's release and second press arrive together at
            // frame 3; with one, the release has frame 3 to itself and the press follows at 4.
            const int secondPress = c.releaseFrame ? 4 : 3;
            RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
                auto& e = static_cast<BlendEngine&>(te);
                const ImVec2 q(e.sliderMin.x + 0.25f * (e.sliderMax.x - e.sliderMin.x),
                               (e.sliderMin.y + e.sliderMax.y) / 2);
                // The state ImGui sees. Without a release frame it is down in both 2 and 3, so
                // ImGui alone never notices that the button came up, and only the events tell of
                // two presses.
                const bool down = frame == 2 || frame == secondPress || (!c.releaseFrame && frame == 3);
                if (phase == FramePhase::BeforeEvents) {
                    // The release is pushed before the press, because both can fall into the same
                    // frame and must arrive in that order.
                    if (frame == 3 || frame == secondPress + 1) uitest::PushLeftButton(q.x, q.y, false);
                    if (frame == 2 || frame == secondPress) uitest::PushLeftButton(q.x, q.y, true);
                }
                if (phase == FramePhase::AfterBackendNewFrame) {
                    ImGui::GetIO().KeyCtrl = false;
                    Mouse(frame < 2 ? ImVec2(1, 1) : q, down);
                    // A frame time of one second is longer than ImGui's default double-click time,
                    // so a reset can't rest on ImGui's own clock.
                    if (frame == c.slowFrame + 1) uitest::SetFrameTime(1.0f);
                }
                if (phase == FramePhase::AfterDraw && frame == c.slowFrame) {
                    // A real pause, since the events' timing follows wall time and not the frame
                    // time set above.
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
                }
                return !(phase == FramePhase::AfterDraw && frame == 8);
            }));
            const float percent = ReadParameter(engine.alpha1Target) * 100.0f;
            if (c.resets) {
                // A reset goes to 100 percent in both editions: the middle of one slider and the
                // top of the other.
                EXPECT_NEAR(percent, 100.0f, 0.5f);
            } else {
                // Without a reset the value stays where the presses put it: about 50 on the slider
                // up to 200 and 25 on the one up to 100.
                EXPECT_NEAR(percent, 0.25f * ed.maximum, 0.1f * ed.maximum);
            }
        }
    }
}

TEST_F(MainWindowUi, WheelAndKeysZoomAroundTheMouse) {
    // While the image overflows the canvas, the photograph point under the
    // mouse stays there; while it fits, it grows from the canvas's centre.
    struct Case {
        const char* name;
        float startZoom;
        std::vector<std::pair<int, float>> wheel;  // frame, notches
        bool ctrlEqual;                            // Ctrl + '=' held frames 2..16
        bool ctrlZero;                             // Ctrl + 0 at frame 8
        float expectedTarget;
        bool anchored;
    };
    const Case cases[] = {
        {"three notches in from 2", 2.0f, {{2, 1}, {3, 1}, {4, 1}}, false, false, 2.0f + 5.0f / 15.0f, true},
        {"in, then out", 2.0f, {{2, 1}, {3, 1}, {4, 1}, {12, -1}, {13, -1}}, false, false, 2.0f + 1.0f / 15.0f, true},
        {"wheel out stays at 1", 1.0f, {{2, -1}}, false, false, 1.0f, false},
        {"Ctrl + = for 15 frames", 1.0f, {}, true, false, 1.5f, false},
        {"Ctrl + 0 resets", 2.0f, {{2, 1}}, false, true, 1.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlendEngine engine(400, 300);
        // Setting both keeps the zoom at rest, so that only the case's own input moves it.
        engine.zoom = engine.zoomTarget = c.startZoom;
        ImVec2 anchor, pointBefore, pointAfter;
        RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
            auto& e = static_cast<BlendEngine&>(te);
            if (phase == FramePhase::BeforeEvents) {
                // Ctrl goes down first and comes up last, so the other key is never seen without
                // it, not even for a frame.
                if (c.ctrlEqual && frame == 2) Key(SDL_SCANCODE_LCTRL, true), Key(Code('='), true);
                if (c.ctrlEqual && frame == 17) Key(Code('='), false), Key(SDL_SCANCODE_LCTRL, false);
                if (c.ctrlZero && frame == 8) Key(SDL_SCANCODE_LCTRL, true), Key(SDL_SCANCODE_0, true);
                if (c.ctrlZero && frame == 9) Key(SDL_SCANCODE_0, false), Key(SDL_SCANCODE_LCTRL, false);
            }
            if (phase == FramePhase::AfterBackendNewFrame) {
                // The point is fixed once, relative to the image's origin, and the mouse stays
                // there in all later frames while the image changes beneath it.
                if (frame == 1) anchor = ImVec2(e.imageOriginX + 500, e.imageOriginY + 150);
                float wheel = 0.0f;
                // Sums the notches listed for this frame; in frames without an entry the wheel is
                // at rest.
                for (const auto& [at, notches] : c.wheel) wheel += at == frame ? notches : 0.0f;
                Mouse(frame == 0 ? ImVec2(1, 1) : anchor, false, false, false, wheel);
            }
            // Taken one frame before the first wheel notch, so it is the undisturbed point under
            // the mouse.
            if (phase == FramePhase::AfterDraw && frame == 1) pointBefore = e.ImageOf(anchor);
            // The zoom moves towards its target over several frames, and by frame 36 it must have
            // arrived.
            if (phase == FramePhase::AfterDraw && frame == 36) {
                pointAfter = e.ImageOf(anchor);
                return false;
            }
            return true;
        }));
        EXPECT_NEAR(engine.zoomTarget, c.expectedTarget, 1e-3f);
        // Exact equality is meant: the movement has to end on the target, not just near it.
        EXPECT_EQ(engine.zoom, engine.zoomTarget);
        if (c.anchored) {
            EXPECT_NEAR(pointAfter.x, pointBefore.x, 1.0f);
            EXPECT_NEAR(pointAfter.y, pointBefore.y, 1.0f);
        }
    }
}

// At zoom 1 there is nothing to scroll and the drag must leave the scroll at 0. At zoom 2 the
// photograph follows the mouse.
TEST_F(MainWindowUi, MiddleButtonPansOnlyAZoomedImage) {
    for (float target : {1.0f, 2.0f}) {
        SCOPED_TRACE(target);
        BlendEngine engine(400, 300);
        engine.zoom = engine.zoomTarget = target;
        ImVec2 start, before, after;
        RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
            auto& e = static_cast<BlendEngine&>(te);
            if (phase == FramePhase::AfterBackendNewFrame) {
                if (frame == 1) start = ImVec2(e.imageOriginX + 200, e.imageOriginY + 150);
                // The button goes down at frame 2 with the mouse still at rest; from frame 3 the
                // pointer is 40 left and 20 up, so the scroll must grow by just that.
                const float dx = frame >= 3 ? 40.0f : 0.0f;
                Mouse(frame == 0 ? ImVec2(1, 1) : ImVec2(start.x - dx, start.y - dx / 2), false, false,
                      frame >= 2 && frame <= 4);
            }
            // Read in the frame of the press, before any movement.
            if (phase == FramePhase::AfterDraw && frame == 2) before = BlendEngine::CanvasScroll();
            if (phase == FramePhase::AfterDraw && frame == 6) {
                after = BlendEngine::CanvasScroll();
                return false;
            }
            return true;
        }));
        if (target == 1.0f) {
            EXPECT_EQ(after.x, 0.0f);
            EXPECT_EQ(after.y, 0.0f);
        } else {
            EXPECT_NEAR(after.x - before.x, 40.0f, 1.0f);
            EXPECT_NEAR(after.y - before.y, 20.0f, 1.0f);
        }
    }
}

TEST_F(MainWindowUi, BrushAndEraserStrokesChangeTheMaskUnderThem) {
    BlendEngine engine(200, 150);
    // Starting from an empty mask, a value of 255 can only come from the brush.
    std::memset(engine.mask.get(), 0, 200 * 150);
    ImVec2 a, b, far;
    int rendersAfterStroke = 0;
    RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
        auto& e = static_cast<BlendEngine&>(te);
        if (phase == FramePhase::BeforeEvents && frame == 2) Key(Code('b'), true);
        if (phase == FramePhase::BeforeEvents && frame == 3) Key(Code('b'), false);
        if (phase == FramePhase::AfterBackendNewFrame) {
            // Worked out anew in each frame, so the photograph points stay right if the canvas
            // moves or scrolls.
            a = e.ScreenOf(40, 75);
            b = e.ScreenOf(160, 75);
            far = e.ScreenOf(100, 20);
            // Paint from a to b over frames 5..7, erase at b on 8..9, then a
            // painting press far away on 10: it must not join back to b.
            if (frame < 5) {
                Mouse(ImVec2(1, 1));
            } else if (frame <= 7) {
                Mouse(frame == 5 ? a : frame == 6 ? ImVec2((a.x + b.x) / 2, a.y) : b, true);
            } else if (frame <= 9) {
                // The right button erases even though the brush is the selected tool; the pointer
                // moves 5 screen pixels so that it is a stroke, not a single dot.
                Mouse(ImVec2(b.x, b.y + (frame - 8) * 5.0f), false, true);
            } else if (frame == 10) {
                Mouse(far, true);
            } else {
                Mouse(ImVec2(1, 1));
            }
        }
        if (phase == FramePhase::AfterDraw && frame == 7) rendersAfterStroke = e.renders;
        return frame < 12;
    }));
    EXPECT_EQ(engine.maskPainting.Tool(), MaskToolBrush);
    EXPECT_EQ(engine.MaskAt(40, 75), 255);
    EXPECT_EQ(engine.MaskAt(100, 75), 255);  // joined between frames
    EXPECT_EQ(engine.MaskAt(100, 120), 0);   // far from the stroke
    EXPECT_EQ(engine.MaskAt(160, 78), 0);    // erased by the right button
    EXPECT_EQ(engine.MaskAt(100, 20), 255);  // the far press paints its own dot ...
    // This point lies halfway between b at 160, 75 and the far dot at 100, 20, where a wrongly
    // joined line would pass.
    EXPECT_EQ(engine.MaskAt(130, 48), 0);    // ... and no line back to the stroke
    EXPECT_TRUE(engine.maskPainting.Changed());
    EXPECT_GT(rendersAfterStroke, 0);
}

// Each key is held for six frames. Actions on the mask or the tool must happen once for it, only
// the brush size repeats, and while a pass is running nothing may happen.
TEST_F(MainWindowUi, MaskKeysActOncePerPressAndNeverDuringAPass) {
    struct Case {
        const char* name;
        char key;
        bool ctrl, busy;
        int startTool;
        int expectedTool;
        uint8_t expectedMask;  // from a mask of 100s
        // An upper limit: even a key held for several frames may cause one render at most.
        int maxRenders;
        int expectedRadius = 10;
    };
    // From a mask of 100, inverting gives 255 - 100 = 155. A second inversion would bring back
    // 100, so 155 also shows that the key acted once.
    const Case cases[] = {
        {"S held inverts once", 's', false, false, MaskToolPanZoom, MaskToolPanZoom, 155, 1},
        {"Ctrl+B fills", 'b', true, false, MaskToolPanZoom, MaskToolBrush, 255, 1},
        {"Ctrl+E clears", 'e', true, false, MaskToolPanZoom, MaskToolEraser, 0, 1},
        {"Z held on PanZoom changes nothing", 'z', false, false, MaskToolPanZoom, MaskToolPanZoom, 100, 0},
        {"B held re-renders once", 'b', false, false, MaskToolPanZoom, MaskToolBrush, 100, 1},
        {"Z during a pass is ignored", 'z', false, true, MaskToolBrush, MaskToolBrush, 100, 0},
        {"S during a pass is ignored", 's', false, true, MaskToolPanZoom, MaskToolPanZoom, 100, 0},
        // Held 6 frames: the radius steps every frame, the view stays.
        {"] held grows the brush", ']', false, false, MaskToolBrush, MaskToolBrush, 100, 0, 16},
        {"[ held shrinks the brush", '[', false, false, MaskToolEraser, MaskToolEraser, 100, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlendEngine engine(50, 40);
        std::memset(engine.mask.get(), 100, 50 * 40);
        engine.maskPainting.SelectTool(c.startTool);
        int rendersBefore = 0;
        RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
            auto& e = static_cast<BlendEngine&>(te);
            if (phase == FramePhase::BeforeEvents) {
                // A pass on the processing thread, as far as the window can tell.
                if (frame == 1) e.busy = c.busy;
                // The pass ends only after the key is up, so a key held all through it can't take
                // effect late.
                if (frame == 9) e.busy = false;
                if (frame == 2) {
                    // Taken before the key goes down, so that only renders caused by the key are
                    // counted.
                    rendersBefore = e.renders;
                    if (c.ctrl) Key(SDL_SCANCODE_LCTRL, true);
                    Key(Code(c.key), true);
                }
                if (frame == 8) {
                    // Down in frames 2 to 7, six in all: the radius goes from 10 to 16 or to 4.
                    // Ctrl is released after the key, so the letter never acts on its own.
                    Key(Code(c.key), false);
                    if (c.ctrl) Key(SDL_SCANCODE_LCTRL, false);
                }
            }
            if (phase == FramePhase::AfterBackendNewFrame) Mouse(ImVec2(1, 1));
            return frame < 10;
        }));
        EXPECT_EQ(engine.maskPainting.Tool(), c.expectedTool);
        EXPECT_EQ(engine.MaskAt(10, 10), c.expectedMask);
        EXPECT_LE(engine.renders - rendersBefore, c.maxRenders);
        // The default of 10 also checks that no other key touches the brush size.
        EXPECT_EQ(engine.maskPainting.BrushRadius(), c.expectedRadius);
        engine.busy = false;
    }
}

TEST_F(MainWindowUi, HoldButtonAndPShowTheMask) {
    BlendEngine engine(50, 40);
    // An empty mask tells the two views apart: the photograph would show its own colour, the mask
    // is plain black.
    std::memset(engine.mask.get(), 0, 50 * 40);
    bool shownWhileHeld = false;
    uitest::Rgba heldPixel;
    RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
        auto& e = static_cast<BlendEngine&>(te);
        if (phase == FramePhase::BeforeEvents && frame == 2) Key(Code('p'), true);
        if (phase == FramePhase::BeforeEvents && frame == 5) Key(Code('p'), false);
        if (phase == FramePhase::AfterBackendNewFrame) Mouse(ImVec2(1, 1));
        if (phase == FramePhase::AfterDraw && frame == 4) {
            // Read while the key is still down, two frames after the press, so the mask has been
            // drawn by then.
            shownWhileHeld = e.showMask;
            const ImVec2 p = e.ScreenOf(25, 20);
            heldPixel = uitest::PixelAt(e, int(p.x), int(p.y));
        }
        return frame < 7;
    }));
    EXPECT_TRUE(shownWhileHeld);
    EXPECT_TRUE(uitest::Near(heldPixel, 0, 0, 0, 3)) << int(heldPixel.r);  // an empty mask is black
    // Letting go of the key must bring the photograph back, as the view lasts only while it is
    // held.
    EXPECT_FALSE(engine.showMask);
}

TEST_F(MainWindowUi, PendingErrorBecomesAToastOnce) {
    BlendEngine engine(50, 40);
    // The "%s" is part of the message and must get through as plain text; used as a format it
    // would read an argument that isn't there.
    engine.AddError("Load Image Error", "cannot read %s");
    std::size_t queued = 0;
    RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
        if (phase == FramePhase::AfterBackendNewFrame) Mouse(ImVec2(1, 1));
        if (phase == FramePhase::AfterDraw && frame == 3) {
            // After several frames the queue still holds one toast, so the error was handed over
            // once and not again in each frame.
            queued = te.toastQueue.Shown(toasts::Clock::now()).size();
            return false;
        }
        return true;
    }));
    EXPECT_EQ(queued, 1u);
    const auto error = engine.GetErrorSnapshot();
    // The handover also empties the engine's record, else the next frame would make the same toast
    // again.
    EXPECT_FALSE(error.pending);
    EXPECT_TRUE(error.text.empty());
}

TEST_F(MainWindowUi, ToastsStackKeepTheirPlacesAndGoWhenClicked) {
    BlendEngine engine(50, 40);
    // Sixty seconds is far longer than the test runs, so a toast goes only when the test ages or
    // clicks it.
    for (const char* text : {"first", "second", "third"}) engine.AddToast(60000, ToastType::Plain, text, "");
    uint64_t ids[3];
    {
        const std::vector<Toast> queued = engine.toastQueue.Shown(toasts::Clock::now());
        // Each toast's window is named after its id, so the ids are what the helper below needs to
        // find them.
        for (int i = 0; i < 3; ++i) ids[i] = queued[i].id;
    }
    auto window = [&](int i) {
        // The lookup gives null for a window that was never drawn, and the hook uses the result
        // unchecked, so it may ask only after the toasts have appeared.
        const std::string name = "##TOAST" + std::to_string(ids[i]);
        return ImGui::FindWindowByName(name.c_str());
    };
    float firstBottom = 0, thirdTopBefore = 0, thirdTopAfter = 0, firstTopAfter = 0;
    std::size_t leftAfterClick = 0;
    uitest::Rgba darkest{255, 255, 255, 255};
    RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == 10) {
            // The middle one expires now: queued again, in order, made earlier.
            std::deque<Toast> queued = te.toastQueue.Take();
            // Moved back 61 seconds, past its life of 60, so it has expired by the time this frame
            // draws.
            queued[1].created -= std::chrono::milliseconds(61000);
            // Put back in the old order and with the old ids, by which the windows are still
            // looked up afterwards.
            for (Toast& t : queued) te.toastQueue.Add(std::move(t));
        }
        if (phase == FramePhase::AfterBackendNewFrame) {
            // A press and its release in the middle of the first toast, which dismisses it.
            if (frame == 12 || frame == 13) {
                ImGuiWindow* w = window(0);
                Mouse(ImVec2(w->Pos.x + w->Size.x / 2, w->Pos.y + w->Size.y / 2), frame == 12);
            } else {
                Mouse(ImVec2(1, 1));
            }
        }
        if (phase == FramePhase::AfterDraw && frame == 9) {
            // Places are read one frame before the second toast expires, with all three on the
            // screen.
            firstBottom = window(0)->Pos.y + window(0)->Size.y;
            thirdTopBefore = window(2)->Pos.y;
            // The plain toast's text is dark on its light window.
            const ImGuiWindow* w = window(0);
            const auto pixels = uitest::ReadRegion(te, int(w->Pos.x), int(w->Pos.y), int(w->Size.x), int(w->Size.y));
            // Four bytes per pixel. The red value alone finds the darkest one, which is enough for
            // dark text on a light ground.
            for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
                if (pixels[i] < darkest.r) darkest = uitest::Rgba{pixels[i], pixels[i + 1], pixels[i + 2], 255};
            }
        }
        if (phase == FramePhase::AfterDraw && frame == 10) {
            // The same frame in which the second toast expired: the third must close the gap at
            // once and not a frame later.
            thirdTopAfter = window(2)->Pos.y;
            firstTopAfter = window(0)->Pos.y;
        }
        if (phase == FramePhase::AfterDraw && frame == 15) {
            leftAfterClick = te.toastQueue.Shown(toasts::Clock::now()).size();
            return false;
        }
        return true;
    }));
    EXPECT_GT(thirdTopBefore, firstBottom + 6.0f);      // the second sat between them
    EXPECT_NEAR(thirdTopAfter, firstBottom + 6.0f, 1.0f);  // moved up in the same frame
    EXPECT_LT(firstTopAfter, firstBottom);
    EXPECT_LT(darkest.r, 100);
    EXPECT_EQ(leftAfterClick, 1u);  // clicked away: the third is left
}

TEST_F(MainWindowUi, TheLoopBlendsAFrameChangeOnceBeforeItIsShown) {
    // Whatever the window draws, what its widgets changed is blended in the
    // same frame, once; a frame without a change blends nothing.
    BlendEngine engine(50, 40);
    // The draw callback and the hook share this flag: the hook sets it before the events, the
    // callback reads it while drawing the same frame.
    bool change = false;
    engine.draw = [&change](TestEngine& e, int, int) {
        if (!change) return;
        e.SetStrengthPercent(50.0f);
        // A widget only raises this flag; the blending is left to the loop, so several changes in
        // a frame cost one render.
        e.parametersChanged = true;
    };
    int before = -1, quiet = -1, changed = -1, next = -1;
    RunWindow(engine, FromIdle([&](TestEngine& te, FramePhase phase, int frame) {
        auto& e = static_cast<BlendEngine&>(te);
        if (phase == FramePhase::BeforeEvents) {
            if (frame == 1) before = e.renders;
            // True for frame 2 alone, so frames 1 and 3 show what happens without a change.
            change = frame == 2;
        }
        if (phase == FramePhase::AfterDraw && frame >= 1) {
            // The flag must already be down when drawing ends, or the next frame would blend the
            // same change again.
            EXPECT_FALSE(e.parametersChanged) << "frame " << frame;
            (frame == 1 ? quiet : frame == 2 ? changed : next) = e.renders - before;
            return frame < 3;
        }
        return true;
    }));
    // The three counts are totals since frame 1: 0 before the change, 1 with it, and still 1 after
    // it, so the last frame added nothing.
    EXPECT_EQ(quiet, 0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(next, 1);
    // The blend was made with the new value: 50 percent is stored as 0.5.
    EXPECT_FLOAT_EQ(engine.alpha1, 0.5f);
}

TEST_F(MainWindowUi, NoCanvasWithoutAPreview) {
    BlendEngine engine(50, 40);
    // Only the size is taken away after the engine has been set up, so the zero size alone has to
    // keep the canvas from being drawn.
    engine.previewWidth = 0;
    engine.previewHeight = 0;
    bool canvas = true;
    RunWindow(engine, FromIdle([&](TestEngine&, FramePhase phase, int frame) {
        // The wheel turns in every frame over the place where a canvas would be, and the zoom
        // target must still be 1 at the end.
        if (phase == FramePhase::AfterBackendNewFrame) Mouse(ImVec2(300, 200), false, false, false, 1.0f);
        if (phase == FramePhase::AfterDraw && frame == 3) {
            canvas = false;
            // ImGui keeps windows in its list after they stop being drawn, so only an active one
            // counts as a canvas.
            for (ImGuiWindow* w : GImGui->Windows) canvas |= w->Active && std::strstr(w->Name, "/Images_") != nullptr;
            return false;
        }
        return true;
    }));
    EXPECT_FALSE(canvas);
    EXPECT_EQ(engine.zoomTarget, 1.0f);
}

}  // namespace
