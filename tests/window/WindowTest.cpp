// The window and its main loop, driven through the harness.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <optional>
#include <thread>

#include "platform/GlRenderer.h"
#include "platform/QuitSignals.h"
#include "support/PrivateXServer.h"
#include "ui/Window.h"
#include "ui/WindowInternal.h"
#include "window/UiHarness.h"

namespace {

using uitest::FramePhase;
using uitest::TestEngine;

class Window : public uitest::WindowTest {};

// Values are gathered in the hook, because the window and its textures are gone when RunWindow
// returns; the checks after it also look at what the shutdown left behind: the stored geometry,
// the cancelled state and cleared pointers. Nothing is written to the settings first, so the
// defaults apply.
TEST_F(Window, FirstStartShowsThePhotographAndWritesTheGeometry) {
    TestEngine engine;
    engine.SetFlatPhotograph(64, 48, 1.0f, 0.0f, 0.0f);
    uitest::Rgba centre, corner;
    int width = 0, height = 0, x = 0, y = 0;
    // Computed with the size the window really got, so the expected place follows the display the
    // test runs on instead of a fixed number.
    ui::Rect fitted;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::AfterDraw && frame == 3) {
            centre = uitest::PixelAt(e, e.clientWidth / 2, e.clientHeight / 2);
            corner = uitest::PixelAt(e, 2, 2);
            SDL_GetWindowSize(static_cast<SDL_Window*>(e.window), &width, &height);
            SDL_GetWindowPosition(static_cast<SDL_Window*>(e.window), &x, &y);
            // The default place, fitted onto the test display.
            fitted = ui::FitOnDisplay({100, 100, width, height}, ui::UsableDisplays());
            return false;
        }
        return true;
    });
    EXPECT_TRUE(uitest::Near(centre, 255, 0, 0)) << int(centre.r) << "," << int(centre.g) << "," << int(centre.b);
    // Beside the photograph: the window background of the palette.
    EXPECT_TRUE(uitest::Near(corner, 30, 30, 30)) << int(corner.r);
    // The stored default size is below the minimum size.
    EXPECT_EQ(width, ui::kMinWindowWidth);
    EXPECT_EQ(height, ui::kMinWindowHeight);
    EXPECT_EQ(ReadSetting("WIN_MAX"), "0");
    EXPECT_EQ(ReadSetting("width"), std::to_string(ui::kMinWindowWidth));
    EXPECT_EQ(ReadSetting("height"), std::to_string(ui::kMinWindowHeight));
    EXPECT_EQ(x, fitted.x);
    EXPECT_EQ(y, fitted.y);
    EXPECT_EQ(ReadSetting("x"), std::to_string(fitted.x));
    EXPECT_EQ(ReadSetting("y"), std::to_string(fitted.y));
    EXPECT_EQ(ReadSetting("resolution"), "0");
    EXPECT_EQ(engine.runState.load(), RunState::Cancelled);
    EXPECT_EQ(engine.window, nullptr);
    EXPECT_EQ(engine.resultTexture, nullptr);
}

// Width and height stand or fall together: an unreadable or absurd width discards the good height
// of 800 as well and gives 1280 x 720. A scale that cannot be read or is out of range becomes 0,
// while an empty one becomes -1. A window off every display is brought back and narrowed from 1300
// to 1280, but right after the start the stored width is still 1300.
TEST_F(Window, StoredGeometryIsRestoredOrReplaced) {
    struct Case {
        const char* name;
        const char *width, *height, *x, *y, *resolution;
        int expectWidth, expectHeight, expectX, expectY, expectScale;
        const char *storedWidth, *storedResolution;  // right after start
    };
    const Case cases[] = {
        {"stored values", "1300", "800", "40", "60", "2", 1300, 800, 40, 60, 2, "1300", "2"},
        {"unreadable size and scale", "wide", "800", "40", "60", "zz", 1280, 720, 40, 60, 0, "", "0"},
        {"scale out of range", "1300", "800", "40", "60", "99", 1300, 800, 40, 60, 0, "1300", "0"},
        {"absurd size", "99999", "800", "40", "60", "1", 1280, 720, 40, 60, 1, "", "1"},
        {"off every display", "1300", "800", "-9000", "-9000", "", 1280, 800, 0, 112, -1, "1300", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each value is written anew in each case, since the previous run stored its own geometry
        // when it closed.
        WriteSetting("width", c.width);
        WriteSetting("height", c.height);
        WriteSetting("x", c.x);
        WriteSetting("y", c.y);
        WriteSetting("resolution", c.resolution);
        TestEngine engine;
        int w = 0, h = 0, x = 0, y = 0;
        std::string storedWidth, storedResolution;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::AfterDraw || frame < 2) return true;
            SDL_GetWindowSize(static_cast<SDL_Window*>(e.window), &w, &h);
            SDL_GetWindowPosition(static_cast<SDL_Window*>(e.window), &x, &y);
            // Read while the window is open, because closing writes the settings again; an empty
            // scale, for example, ends up stored as -1.
            storedWidth = ReadSetting("width");
            storedResolution = ReadSetting("resolution");
            return false;
        });
        EXPECT_EQ(w, c.expectWidth);
        EXPECT_EQ(h, c.expectHeight);
        EXPECT_EQ(x, c.expectX);
        EXPECT_EQ(y, c.expectY);
        EXPECT_EQ(engine.scale, c.expectScale);
        EXPECT_EQ(storedWidth, c.storedWidth);
        EXPECT_EQ(storedResolution, c.storedResolution);
        EXPECT_EQ(ReadSetting("resolution"), std::to_string(c.expectScale));
    }
}

// The size stored at the end is the one to restore to, 1300 x 760, not the size of the maximised
// window.
TEST_F(Window, MaximisedWindowKeepsTheRestoredSize) {
    WriteSetting("WIN_MAX", "1");
    WriteSetting("width", "1300");
    WriteSetting("height", "760");
    TestEngine engine;
    RunWindow(engine, [&](TestEngine&, FramePhase phase, int frame) { return !(phase == FramePhase::AfterDraw && frame == 3); });
    EXPECT_EQ(ReadSetting("WIN_MAX"), "1");
    EXPECT_EQ(ReadSetting("width"), "1300");
    EXPECT_EQ(ReadSetting("height"), "760");
}

// The state is set in the first phase of frame 2. A closing state ends the loop within that frame,
// so 2 stays the last frame seen; ApplyPending must not close the window, and there the hook
// itself ends the run at frame 6.
TEST_F(Window, AFailingStateClosesTheWindowAndShowsTheError) {
    struct Case {
        RunState state;
        bool closes;
    };
    for (const Case c : {Case{RunState::FatalError, true}, Case{RunState::ApplyPending, false},
                         Case{RunState::StopRequested, true}}) {
        SCOPED_TRACE(static_cast<int>(c.state));
        TestEngine engine;
        int lastFrame = -1;
        testing::internal::CaptureStderr();
        const int result = RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::BeforeEvents) return true;
            lastFrame = frame;
            if (frame == 2) {
                if (c.state == RunState::FatalError) e.AddError("Fatal error", "the network broke");
                e.runState = c.state;
            }
            return frame < 6;
        });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lastFrame, c.closes ? 2 : 6);
        if (c.state == RunState::FatalError) {
            EXPECT_EQ(result, 1);
            EXPECT_NE(err.find("the network broke"), std::string::npos) << err;
        }
    }
}

// The exception leaves an ImGui window open and a style value pushed, so the shutdown has to cope
// with unbalanced stacks. It must pass on to the caller unchanged, and on the way out the run has
// to release the frame lock, cancel the state, destroy the context and the window, and still store
// the geometry.
TEST_F(Window, AnExceptionInAFrameUnlocksAndShutsDown) {
    TestEngine engine;
    engine.draw = [](TestEngine& e, int, int) {
        ImGui::Begin("half drawn");
        ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
        throw std::runtime_error("drawing failed");
    };
    bool thrown = false;
    try {
        RunWindow(engine, [](TestEngine&, FramePhase, int) { return true; });
    } catch (const std::runtime_error& e) {
        thrown = std::string(e.what()) == "drawing failed";
    }
    EXPECT_TRUE(thrown);
    // Succeeds if the run gave the lock back; the next line releases it again so that the engine
    // is not destroyed with it held.
    EXPECT_TRUE(engine.frameMutex.try_lock());
    engine.frameMutex.unlock();
    EXPECT_EQ(engine.runState.load(), RunState::Cancelled);
    EXPECT_EQ(engine.imguiContext, nullptr);
    EXPECT_EQ(engine.window, nullptr);
    EXPECT_EQ(ReadSetting("WIN_MAX"), "0");
}

// SDL is left to choose its driver: it falls back to ones that draw into
// memory, which must not count as a window.
TEST_F(Window, NoDisplayIsReportedWithAFailure) {
    struct Case {
        const char* display;
        const char* named;
    };
    // An empty DISPLAY is reported in the same words as one that is not set; a name that leads
    // nowhere is quoted in the message.
    for (const Case c : {Case{nullptr, "DISPLAY is not set"}, Case{":999", "DISPLAY is \":999\""},
                         Case{"", "DISPLAY is not set"}}) {
        SCOPED_TRACE(c.named);
        testsupport::ScopedEnv display("DISPLAY", c.display);
        testsupport::ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
        testsupport::ScopedEnv driver("SDL_VIDEODRIVER", nullptr);
        TestEngine engine;
        int frames = 0;
        testing::internal::CaptureStderr();
        const int result = RunWindow(engine, [&](TestEngine&, FramePhase, int) { return ++frames < 3; });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 1);
        EXPECT_EQ(frames, 0);
        // Said once, the product named once (libraries may add lines of their own).
        const std::string said = engine.productName + ": cannot open a window: no display could be opened (" + c.named +
                                 "). Set DISPLAY to a running X server.\n";
        const std::size_t at = err.find(said);
        EXPECT_NE(at, std::string::npos) << err;
        // The message begins with the product name, so this check rules out a second mention after
        // it and the next one rules out a mention before it.
        EXPECT_EQ(err.find(engine.productName, at + 1), std::string::npos) << err;
        EXPECT_EQ(err.find(engine.productName), at) << err;
    }
}

// SaveStep is replaced by one that just notes the frame, so savePending stays set and the steps
// keep coming. SaveStep is not given the frame number, which is why the hook puts it into the
// engine first. Frames 0, 3, 6 and 9 get a step, and the hook ends the run at frame 10.
TEST_F(Window, SaveStepsRunEveryThirdFrame) {
    struct SavingEngine : TestEngine {
        std::vector<int> frames;
        int frame = 0;
        void SaveStep(bool) override { frames.push_back(frame); }
    } engine;
    engine.savePending = true;
    RunWindow(engine, [&](TestEngine&, FramePhase phase, int frame) {
        engine.frame = frame;
        return frame < 10;
    });
    EXPECT_EQ(engine.frames, (std::vector<int>{0, 3, 6, 9}));
}

// However the window is asked to close, a save in progress ends first: its
// remaining steps run, then the window goes.
TEST_F(Window, ClosingDuringASaveFinishesTheSaveFirst) {
    enum class Close { QuitEvent, CloseButton, QuitSignal };
    for (const Close how : {Close::QuitEvent, Close::CloseButton, Close::QuitSignal}) {
        SCOPED_TRACE(static_cast<int>(how));
        struct SavingEngine : TestEngine {
            int steps = 0;
            void SaveStep(bool) override {
                // The fifth step plays the end of the save; until then the closing request has to
                // wait.
                if (++steps == 5) savePending = false;
            }
        } engine;
        std::optional<platform::QuitSignals> signals;
        // The handlers are needed before SIGTERM is raised: with its default action the signal
        // would end the test process.
        if (how == Close::QuitSignal) signals.emplace();
        int lastFrame = -1;
        bool pendingAfterClose = false;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::BeforeEvents) return true;
            lastFrame = frame;
            // Frame 0 has passed by now, so the first step falls on frame 3 and the others on 6,
            // 9, 12 and 15.
            if (frame == 1) e.savePending = true;
            if (frame == 2) {
                if (how == Close::QuitSignal) {
                    raise(SIGTERM);
                } else {
                    SDL_Event event{};
                    event.type = how == Close::QuitEvent ? SDL_QUIT : SDL_WINDOWEVENT;
                    event.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(e.window));
                    event.window.event = SDL_WINDOWEVENT_CLOSE;
                    SDL_PushEvent(&event);
                }
            }
            // The request came in frame 2 and one step of five has run by now, so the save has to
            // be still under way.
            if (frame == 4) pendingAfterClose = e.savePending;
            return true;
        });
        EXPECT_TRUE(pendingAfterClose);
        EXPECT_EQ(engine.steps, 5);
        EXPECT_FALSE(engine.savePending);
        // Steps on every third frame from frame 3: the fifth on frame 15,
        // and the loop ends at the top of the next.
        EXPECT_EQ(lastFrame, 16);
        EXPECT_EQ(engine.runState.load(), RunState::Cancelled);
    }
}

// With no save in progress the window closes at once, and a quit signal
// closes it as its close button does.
TEST_F(Window, AQuitSignalClosesTheWindowAtOnce) {
    TestEngine engine;
    platform::QuitSignals signals;
    // Stops here if there is no handler, because the SIGINT raised below would then kill the
    // process.
    ASSERT_TRUE(signals.installed());
    int lastFrame = -1;
    RunWindow(engine, [&](TestEngine&, FramePhase phase, int frame) {
        if (phase != FramePhase::BeforeEvents) return true;
        lastFrame = frame;
        if (frame == 2) raise(SIGINT);
        return true;
    });
    // The signal is raised before the event pass of frame 2 and noticed in the same frame, so
    // frame 3 does not begin.
    EXPECT_EQ(lastFrame, 2);
    EXPECT_EQ(platform::QuitSignalReceived(), SIGINT);
    EXPECT_EQ(ReadSetting("WIN_MAX"), "0");
}

// A window manager that decorates and iconifies windows, on an X server of
// the test's own.
class WindowUnderWindowManager : public uitest::WindowTest {
protected:
    // DISPLAY is redirected just when the server gave a display. server_ is declared before
    // display_, so it is ready when its name is read here, and on destruction display_ goes first,
    // while the server still exists.
    WindowUnderWindowManager() : server_(testsupport::XServerOptions{"1280x1024x24", true}) {
        if (!server_.display().empty()) display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", server_.display().c_str());
    }
    testsupport::PrivateXServer server_;
    std::unique_ptr<testsupport::ScopedEnv> display_;
};

TEST_F(WindowUnderWindowManager, AMinimisedWindowSleepsUntilAnEventComes) {
    if (!server_.windowManagerRunning()) GTEST_SKIP() << "no window manager could be started";
    ui::SetFrameLimiterForTesting(true);
    TestEngine engine;
    // Shared between the loop's thread and the waker, hence atomic. framesWhileMinimised can be a
    // plain int: it is written before done is set and read after the join.
    std::atomic<int> lastFrame{0};
    std::atomic<bool> done{false};
    int framesWhileMinimised = -1;
    std::thread waker;
    RunWindow(
        engine,
        [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::BeforeEvents) return true;
            lastFrame = frame;
            auto* w = static_cast<SDL_Window*>(e.window);
            if (frame == 2) SDL_MinimizeWindow(w);
            // Minimising is asynchronous: the flag may show up some frames after the request.
            // joinable() makes sure that one thread is started, however often the flag is seen.
            if (!waker.joinable() && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) != 0) {
                waker = std::thread([&] {
                    // The window manager's own events about the change come first.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    const int before = lastFrame.load();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    framesWhileMinimised = lastFrame.load() - before;
                    // Set before the event is pushed, so that the woken loop finds it true.
                    done = true;
                    SDL_Event wake{};
                    wake.type = SDL_USEREVENT;
                    SDL_PushEvent(&wake);
                });
            }
            return !done.load();
        },
        3000);
    // Switched back before the ASSERT below, which could leave the test early.
    ui::SetFrameLimiterForTesting(false);
    ASSERT_TRUE(waker.joinable()) << "the window was never minimised";
    waker.join();
    // A loop that kept a pulse would have drawn about 15 frames meanwhile.
    EXPECT_LE(framesWhileMinimised, 1);
}

// Writing a new texture into a slot that holds one queues the old one for release instead of
// freeing it at once. Hence one entry in the queue right after the replacement and none after the
// following frame.
TEST_F(Window, ReplacedTexturesAreReleasedAtTheNextFrame) {
    TestEngine engine;
    platform::Texture* first = nullptr;
    std::size_t queuedAfterReplace = 0, queuedNextFrame = 0;
    void* nullId = reinterpret_cast<void*>(1);
    uint32_t threadHandle = 0;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        const float red[4] = {1, 0, 0, 1};
        if (phase == FramePhase::AfterDraw && frame == 1) {
            e.CreateTexture(red, &e.resultTexture, 1, 1);
            first = e.resultTexture;
            e.CreateTexture(red, &e.resultTexture, 1, 1);
            queuedAfterReplace = e.releaseQueue.Size();
            nullId = platform::TextureId(nullptr);
            // A texture made on another thread is uploaded by the next frame.
            std::thread([&e, red] { e.CreateTexture(red, &e.originalTexture, 1, 1); }).join();
        }
        if (phase == FramePhase::AfterDraw && frame == 2) {
            queuedNextFrame = e.releaseQueue.Size();
            threadHandle = e.originalTexture->handle();
            return false;
        }
        return true;
    });
    // The texture may be gone by now; the pointer is compared but not dereferenced.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(queuedAfterReplace, 1u);
    EXPECT_EQ(queuedNextFrame, 0u);
    EXPECT_EQ(nullId, nullptr);
    EXPECT_NE(threadHandle, 0u);
    EXPECT_EQ(platform::Texture::PendingCount(), 0u);
}

// Turns the renderer's loader thread on or off for the windows a test
// runs, and back on after it.
class TextureLoaderFor {
public:
    explicit TextureLoaderFor(bool on) { platform::SetTextureLoaderForTesting(on); }
    ~TextureLoaderFor() { platform::SetTextureLoaderForTesting(true); }
    // The destructor of a copy would turn the loader on again too early.
    TextureLoaderFor(const TextureLoaderFor&) = delete;
    TextureLoaderFor& operator=(const TextureLoaderFor&) = delete;
};

// A texture larger than a frame's band is never made or filled whole by a
// frame: the loader thread does it, or, without one, it goes up in bands
// over several frames (no frame sends more than the band). Either way it is
// not drawable until every row is there, each row lands where it belongs,
// and a rectangle written while it goes up is there too.
TEST_F(Window, ALargeTextureGoesUpOffTheFrameOrInBandsAndIsDrawnOnlyWhole) {
    constexpr int kW = 1024, kH = 2500;  // 10 MB: three bands
    // Red and green together encode the row: row 701 gives 701 % 251 = 199 and 701 / 251 * 20 =
    // 40. The highest row, 2499, gives a green of 180, so a row that lands in the wrong place
    // shows up in the colour. Blue holds the column.
    const auto pattern = [](int x, int y) {
        return uitest::Rgba{static_cast<uint8_t>(y % 251), static_cast<uint8_t>(y / 251 * 20),
                            static_cast<uint8_t>(x % 256), 255};
    };
    struct Probe {
        int row;
        uitest::Rgba want;
    };
    const uitest::Rgba green{0, 255, 0, 255};
    // A row in each band (read one texel in and one down), and the rows of
    // the rectangle written after the first frame.
    const Probe probes[] = {{12, green}, {700, pattern(1, 701)}, {1500, pattern(1, 1501)}, {2400, pattern(1, 2401)}};
    for (const bool loader : {true, false}) {
        SCOPED_TRACE(loader ? "loader thread" : "bands");
        const TextureLoaderFor loaderFor(loader);
        std::vector<uint8_t> bytes(std::size_t{kW} * kH * 4);
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                const uitest::Rgba p = pattern(x, y);
                // Relies on Rgba being four bytes in the order red, green, blue, alpha, as the
                // Rgba8 format has them.
                std::memcpy(&bytes[(std::size_t{static_cast<std::size_t>(y)} * kW + x) * 4], &p, 4);
            }
        }
        const int64_t loadedBefore = platform::TextureBytesLoadedOffFrame();
        TestEngine engine;
        platform::Texture* t = nullptr;
        std::vector<int64_t> sent, made;
        int whole = -1;
        std::vector<std::string> wrong;
        engine.draw = [&](TestEngine&, int, int) {
            if (t == nullptr || t->handle() == 0) return;
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 400));
            ImGui::Begin("bands", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoBackground);
            void* id = platform::TextureId(t);
            for (std::size_t i = 0; i < std::size(probes); ++i) {
                // Texels drawn 1:1: each pixel is its texel.
                const float v0 = static_cast<float>(probes[i].row) / kH, v1 = static_cast<float>(probes[i].row + 4) / kH;
                // The images lie 10 pixels apart, and the hook reads at 101 + 10 * i, one pixel
                // inside each. For row 12 that is texel row 13, the last row of the green
                // rectangle.
                ImGui::SetCursorScreenPos(ImVec2(100.0f, 100.0f + 10.0f * static_cast<float>(i)));
                ImGui::Image(id, ImVec2(4, 4), ImVec2(0, v0), ImVec2(4.0f / kW, v1));
            }
            ImGui::End();
        };
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase != FramePhase::AfterDraw) return true;
            if (frame == 2) {
                t = platform::Texture::CreateFromBytes(kW, kH, platform::Texture::Format::Rgba8, std::move(bytes));
                return t != nullptr;
            }
            if (t == nullptr) return true;
            if (whole < 0) {
                sent.push_back(platform::TextureBytesSentThisFrame());
                made.push_back(platform::TextureBytesMadeThisFrame());
            }
            if (frame == 3) {
                // 16 texels wide and 4 rows high, from row 10 to row 13. It is written the frame
                // after the texture was made, when the upload may still be under way.
                std::vector<uint8_t> greenRect(16 * 4 * 4);
                for (std::size_t i = 0; i < greenRect.size(); i += 4) std::memcpy(&greenRect[i], &green, 4);
                t->UpdateRectBytes(0, 10, 16, 4, greenRect.data(), 16 * 4);
            }
            // Gives up at frame 400, below RunWindow's limit of 600, so that the ASSERT on whole
            // reports the failure.
            if (t->handle() == 0) return frame < 400;
            if (whole < 0) {
                whole = frame;
                return true;  // drawn from the next frame
            }
            for (std::size_t i = 0; i < std::size(probes); ++i) {
                const uitest::Rgba got = uitest::PixelAt(e, 101, 101 + 10 * static_cast<int>(i));
                // Tolerance 0: neighbouring rows can differ by just 1 in red, so a shift by one
                // row must not pass.
                if (!uitest::Near(got, probes[i].want.r, probes[i].want.g, probes[i].want.b, 0)) {
                    wrong.push_back("row " + std::to_string(probes[i].row) + ": " + std::to_string(got.r) + "," +
                                    std::to_string(got.g) + "," + std::to_string(got.b));
                }
            }
            return false;
        });
        ASSERT_NE(t, nullptr);
        ASSERT_GT(whole, 0) << "the texture never became drawable";
        const int64_t loaded = platform::TextureBytesLoadedOffFrame() - loadedBefore;
        if (loader) {
            for (int64_t bytesThisFrame : sent) EXPECT_LE(bytesThisFrame, platform::kTextureWholeBytes);
            for (int64_t bytesThisFrame : made) EXPECT_LE(bytesThisFrame, platform::kTextureWholeBytes);
            EXPECT_GE(loaded, int64_t{kW} * kH * 4);
        } else {
            // Made at the end of frame 2, the texture can get its bands in frames 3, 4 and 5 at
            // the earliest.
            EXPECT_GE(whole, 5) << "three bands and the rows sent again take at least three frames";
            for (int64_t bytesThisFrame : sent) EXPECT_LE(bytesThisFrame, platform::kTextureBandBytes);
            EXPECT_EQ(loaded, 0);
        }
        EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
        // The texture sits in no slot of the engine, so the test gives back the reference itself.
        t->Release();
    }
}

// The path is set after the drawing of frame 0 and must be in the title by the end of frame 1.
// With no photograph open, the title keeps the space after the version number.
TEST_F(Window, TitleFollowsTheOpenPhotograph) {
    TestEngine engine;
    std::string before, after;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase != FramePhase::AfterDraw) return true;
        auto* w = static_cast<SDL_Window*>(e.window);
        if (frame == 0) {
            before = SDL_GetWindowTitle(w);
            e.currentPath = L"/photos/a.jpg";
        }
        if (frame == 1) after = SDL_GetWindowTitle(w);
        return frame < 1;
    });
    EXPECT_EQ(before, "Quorvelle Test v.1.200 ");
    EXPECT_EQ(after, "Quorvelle Test v.1.200 /photos/a.jpg");
}

}  // namespace
