// The batch in a real window: photographs dropped on it fill the strip, the
// batch is started, the progress popup shows while it runs, and every
// photograph that is one is retouched and saved in full.
#include <FreeImage.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/Text.h"
#include "engine/PhotoOpening.h"
#include "imageio/SavePaths.h"
#include "platform/GlRenderer.h"
#include "platform/ThreadPriority.h"
#include "ui/Style.h"
#include "window/UiHarness.h"

namespace fs = std::filesystem;
using uitest::FramePhase;
using uitest::TestEngine;

namespace {

// v -> 0.5 v + 0.25 over the whole photograph: a retouch whose every output
// pixel is known. The display pass marks the output ready, as the network
// run does.
class RetouchEngine : public TestEngine {
public:
    bool Render(bool forDisplay, ProgressFn, bool) override {
        const FloatImage& photo = imageHandler.sourceImage;
        if (photo.Empty() || result.Empty()) return false;
        for (std::size_t i = 0; i < photo.pixelCount() * 3; ++i) result.data()[i] = 0.5f * photo.data()[i] + 0.25f;
        if (forDisplay) outputValid = true;
        return true;
    }
};

uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>((x * 37 + y * 11 + c * 71) % 256); }

void WritePhoto(const fs::path& path, int w, int h) {
    FIBITMAP* b = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(b, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + FI_RGBA_RED] = Sample(x, y, 0);
            row[3 * x + FI_RGBA_GREEN] = Sample(x, y, 1);
            row[3 * x + FI_RGBA_BLUE] = Sample(x, y, 2);
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, b, path.c_str(), 0));
    FreeImage_Unload(b);
}

// Largest difference between the saved file and the retouch of the input.
int RetouchError(const fs::path& path, int w, int h) {
    FIBITMAP* b = FreeImage_Load(FIF_PNG, path.c_str(), 0);
    if (b == nullptr) return 1000;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(b);
    FreeImage_Unload(b);
    int worst = 0;
    if (static_cast<int>(FreeImage_GetWidth(rgb)) != w || static_cast<int>(FreeImage_GetHeight(rgb)) != h) worst = 1000;
    for (int y = 0; y < h && worst < 1000; ++y) {
        const BYTE* row = FreeImage_GetScanLine(rgb, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const int channel[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
            for (int c = 0; c < 3; ++c) {
                const int want = static_cast<int>(std::lround((0.5 * Sample(x, y, c) / 255.0 + 0.25) * 255.0));
                worst = std::max(worst, std::abs(row[3 * x + channel[c]] - want));
            }
        }
    }
    FreeImage_Unload(rgb);
    return worst;
}

// Whether the strip holds `count` photographs, each with its thumbnail.
bool StripIsFull(TestEngine& e, std::size_t count) {
    std::lock_guard lock(e.batchList.listMutex);
    const auto& items = e.batchList.batchItems;
    return items.size() == count &&
           std::all_of(items.begin(), items.end(), [](const BatchItem& i) { return i.thumbnail; });
}

class BatchWindow : public uitest::WindowTest {};

TEST_F(BatchWindow, TenDroppedOneCorruptNineRetouchedAndSaved) {
    const fs::path dir = config_.path() / "photos";
    fs::create_directories(dir);
    std::vector<std::string> drop;
    for (int i = 0; i < 10; ++i) {
        const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
        if (i == 4) {
            std::ofstream(p, std::ios::binary) << "\x89PNG\r\n\x1a\n but nothing after";
        } else {
            WritePhoto(p, 64 + i, 48);
        }
        drop.push_back(p.string());
    }
    RetouchEngine engine;
    std::string reported;
    bool started = false;
    int startFrame = 0, pressFrame = -1, presses = 0;
    ImVec2 startButton(-100.0f, -100.0f);
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == 1) uitest::PushDrop(drop);
        // The mouse stays off the window until the button is found, then
        // presses it for one frame: ImGui takes the click on release.
        if (phase == FramePhase::AfterBackendNewFrame) uitest::SetMouse(startButton.x, startButton.y, frame == pressFrame);
        if (phase != FramePhase::AfterDraw) return true;
        for (const Toast& t : e.TakeToasts()) reported += t.title + ": " + t.text + "\n";
        reported += e.GetErrorSnapshot().text;
        if (pressFrame < 0) {
            if (!StripIsFull(e, 9)) return true;
            uitest::SaveScreenshot(e, fs::path(::testing::TempDir()) / "quorvelle-batch-strip.png");
            // " Start Processing ": the blue in the middle column above the strip.
            const int x = e.clientWidth / 2;
            for (int y = 0; y < e.clientHeight - e.batchStripHeight - e.barHeight; ++y) {
                if (uitest::Near(uitest::PixelAt(e, x, y), 10, 122, 255, 8)) {
                    startButton = ImVec2(static_cast<float>(x), y + 18.0f * ui::StyleScale());
                    pressFrame = frame + 2;
                    break;
                }
            }
            EXPECT_GE(pressFrame, 0) << "no start button in the batch prompt";
            return pressFrame >= 0;
        }
        if (!started) {
            // The batch starts in the frame the click is taken; a press that
            // did not start it (the pointer another window on the display
            // moved, the prompt still settling) is made again, found afresh.
            if (e.batchList.batchState.load() != BatchState::Processing) {
                if (frame <= pressFrame + 4) return true;
                if (++presses == 5) {
                    ADD_FAILURE() << "five presses of the start button did not start the batch";
                    return false;
                }
                pressFrame = -1;
                startButton = ImVec2(-100.0f, -100.0f);
                return true;
            }
            started = true;
            startFrame = frame;
            startButton = ImVec2(-100.0f, -100.0f);
        }
        if (frame == startFrame + 8) uitest::SaveScreenshot(e, fs::path(::testing::TempDir()) / "quorvelle-batch-run.png");
        if (e.batchList.batchState.load() != BatchState::Done) return true;
        uitest::SaveScreenshot(e, fs::path(::testing::TempDir()) / "quorvelle-batch-done.png");
        return false;
    }, 4000);
    EXPECT_TRUE(started);
    for (int i = 0; i < 10; ++i) {
        const fs::path out = dir / ("photo" + std::to_string(i) + "_retouched.png");
        if (i == 4) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        EXPECT_LE(RetouchError(out, 64 + i, 48), 1) << out;
    }
    EXPECT_NE(reported.find("photo4.png"), std::string::npos) << reported;
    EXPECT_NE(reported.find("Saved 9 of 9 photographs."), std::string::npos) << reported;
}

// A step of the run made slow (held until the window has drawn 20 frames
// with the progress popup up): the photograph's read on the open thread, or
// its save on the save thread. The window keeps drawing with the progress popup up, and the
// run then ends with every photograph saved.
TEST_F(BatchWindow, TheWindowKeepsDrawingWhileABatchStepIsSlow) {
    const fs::path dir = config_.path() / "photos";
    fs::create_directories(dir);
    std::vector<std::string> drop;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
        WritePhoto(p, 64, 48);
        drop.push_back(p.string());
    }
    for (const char* slow : {"open", "save"}) {
        SCOPED_TRACE(std::string("slow ") + slow);
        for (const std::string& p : drop) fs::remove(p.substr(0, p.size() - 4) + "_retouched.png");
        std::atomic<bool> armed{false}, held{false}, release{false};
        // Holds the first call after the run started, for at most a minute.
        auto hold = [&] {
            if (!armed.exchange(false)) return;
            held = true;
            for (int i = 0; i < 60000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        struct Reset {
            std::atomic<bool>& release;
            ~Reset() {
                release = true;
                opening_testing::SetStageHook({});
                save_testing::SetStepHook({});
            }
        } reset{release};
        if (std::string(slow) == "open") {
            opening_testing::SetStageHook([&](const std::wstring&) { hold(); });
        } else {
            save_testing::SetStepHook([&](int step) {
                if (step == 0) hold();
            });
        }
        RetouchEngine engine;
        int heldFrames = 0, popupFrames = 0;
        bool started = false, done = false;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) uitest::PushDrop(drop);
            if (phase != FramePhase::AfterDraw) return true;
            if (!started) {
                if (!StripIsFull(e, 3)) return true;
                armed = true;
                e.StartBatch();  // what " Start Processing " does
                started = true;
                return true;
            }
            if (held.load() && !release.load()) {
                const ImGuiWindow* popup = ImGui::FindWindowByName("Progress###progress");
                ++heldFrames;
                popupFrames += popup != nullptr && popup->Active;
                if (popupFrames == 20) release = true;
            }
            done = e.batchList.batchState.load() == BatchState::Done;
            return !done;
        }, 4000);
        EXPECT_TRUE(done);
        EXPECT_EQ(popupFrames, 20);
        EXPECT_LE(heldFrames, 22);  // the popup was up within two frames
        for (const std::string& p : drop)
            EXPECT_LE(RetouchError(p.substr(0, p.size() - 4) + "_retouched.png", 64, 48), 1) << p;
    }
}

// Photographs whose display textures are larger than a frame's band: every
// frame of the run sends at most one band of them (plus small textures
// whole), so their 11.2 MB take at least three frames, and the run saves
// them all. Frames are counted, not timed.
// No frame of a batch run makes or fills a photograph's textures: the
// renderer's loader thread does, or, without one, the frames send them in
// bands of at most kTextureBandBytes.
TEST_F(BatchWindow, EveryFrameOfTheRunSendsAtMostOneBandOfTexture) {
    constexpr int kW = 1400, kH = 1000;  // 5.6 MB as RGBA8: two bands
    for (const bool loader : {true, false}) {
        SCOPED_TRACE(loader ? "loader thread" : "bands");
        platform::SetTextureLoaderForTesting(loader);
        const fs::path dir = config_.path() / (loader ? "loader" : "bands");
        fs::create_directories(dir);
        std::vector<std::string> drop;
        for (int i = 0; i < 2; ++i) {
            const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
            WritePhoto(p, kW, kH);
            drop.push_back(p.string());
        }
        const int64_t loadedBefore = platform::TextureBytesLoadedOffFrame();
        RetouchEngine engine;
        bool started = false, done = false;
        int64_t mostSent = 0, mostMade = 0;
        int runFrames = 0, bandFrames = 0;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) uitest::PushDrop(drop);
            if (phase != FramePhase::AfterDraw) return true;
            if (!started) {
                if (!StripIsFull(e, 2)) return true;
                e.StartBatch();
                started = true;
                return true;
            }
            ++runFrames;
            const int64_t sent = platform::TextureBytesSentThisFrame();
            mostSent = std::max(mostSent, sent);
            mostMade = std::max(mostMade, platform::TextureBytesMadeThisFrame());
            bandFrames += sent > platform::kTextureWholeBytes;
            done = e.batchList.batchState.load() == BatchState::Done;
            return !done;
        }, 4000);
        platform::SetTextureLoaderForTesting(true);
        const int64_t loaded = platform::TextureBytesLoadedOffFrame() - loadedBefore;
        EXPECT_TRUE(done);
        EXPECT_GT(runFrames, 0);
        if (loader) {
            EXPECT_LE(mostSent, platform::kTextureWholeBytes);
            EXPECT_LE(mostMade, platform::kTextureWholeBytes);
            EXPECT_GE(loaded, int64_t{2} * kW * kH * 4) << "both photographs' layers";
        } else {
            EXPECT_LE(mostSent, platform::kTextureBandBytes + platform::kTextureWholeBytes);
            EXPECT_GE(bandFrames, 3);
            EXPECT_EQ(loaded, 0);
        }
        for (const std::string& p : drop)
            EXPECT_LE(RetouchError(p.substr(0, p.size() - 4) + "_retouched.png", kW, kH), 1) << p;
    }
}

// A retouch that takes a few frames, as the network does, so that the
// progress popup shows while the photograph renders.
class SlowRetouchEngine : public RetouchEngine {
public:
    bool Render(bool forDisplay, ProgressFn progress, bool force) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return RetouchEngine::Render(forDisplay, progress, force);
    }
};

// Close-up pressed in the progress popup at a given frame of the run: the
// run stops and the changed-resolution popup asks what to do, whatever step
// the run was at.
TEST_F(BatchWindow, AScaleChangeInTheProgressPopupStopsTheRunAndAsks) {
    const fs::path dir = config_.path() / "photos";
    fs::create_directories(dir);
    std::vector<std::string> drop;
    for (int i = 0; i < 4; ++i) {
        const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
        WritePhoto(p, 64, 48);
        drop.push_back(p.string());
    }
    // While the photograph renders, and between two photographs.
    for (BatchRun::Step at : {BatchRun::Step::Render, BatchRun::Step::Next}) {
        SCOPED_TRACE("pressed at step " + std::to_string(static_cast<int>(at)));
        for (const std::string& p : drop) fs::remove(p.substr(0, p.size() - 4) + "_retouched.png");
        SlowRetouchEngine engine;
        engine.scale = PortraitAuto;
        engine.modelLoadState = 0;  // a loaded model: every press asks for the network again
        engine.modelrevision = 1;
        // Frames are counted from the frame the press changed the scale, not
        // from the press: a press the row did not take is made again.
        int startFrame = -1, pressFrame = -1, changeFrame = -1, askedFrame = -1, askedAfter = -1, shownFrames = 0;
        BatchState stateAsked = BatchState::Empty;
        bool done = false;
        ImVec2 mouseAt(-100.0f, -100.0f);
        bool stoppedUnasked = false;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) uitest::PushDrop(drop);
            if (phase == FramePhase::AfterBackendNewFrame)
                uitest::SetMouse(mouseAt.x, mouseAt.y, frame == pressFrame);
            if (phase != FramePhase::AfterDraw) return true;
            const BatchState state = e.batchList.batchState.load();
            if (startFrame < 0 && !StripIsFull(e, 4)) return true;
            if (startFrame < 0) {
                e.StartBatch();
                startFrame = frame;
                return true;
            }
            const ImGuiWindow* progress = ImGui::FindWindowByName("Progress###progress");
            const ImGuiWindow* asked = ImGui::FindWindowByName("Resolution Was Changed");
            // A step that moved on under the mouse (the save hides the row)
            // takes no press: press again.
            if (askedFrame < 0 && pressFrame >= 0 && frame == pressFrame + 2 && e.scale != PortraitCloseUp)
                pressFrame = -1;
            shownFrames = progress != nullptr && progress->Active && !progress->Appearing ? shownFrames + 1 : 0;
            if (pressFrame < 0 && shownFrames >= 2 && e.batchRun.step == at && !e.savePending &&
                (at != BatchRun::Step::Render || e.busy.load())) {
                const float s = ui::StyleScale();
                const ImVec2 padding = ImGui::GetStyle().WindowPadding;
                mouseAt = ImVec2(progress->Pos.x + padding.x + 78.0f * s + 1.0f + 14.0f * s,
                                 progress->Pos.y + padding.y + 14.0f * s);
                pressFrame = frame + 1;
                return true;
            }
            if (state == BatchState::Done) {
                done = true;
                return false;
            }
            if (pressFrame < 0 || frame <= pressFrame) return true;
            if (changeFrame < 0 && e.scale == PortraitCloseUp) changeFrame = frame;
            if (asked != nullptr && asked->Active) {
                if (askedFrame < 0) {
                    askedFrame = frame;
                    askedAfter = changeFrame >= 0 ? frame - changeFrame : -1;
                    stateAsked = state;
                }
                // " Resume " at the popup's bottom right, pressed once it has
                // stayed open a few frames.
                if (frame == askedFrame + 6) {
                    const float s = ui::StyleScale();
                    const ImVec2 padding = ImGui::GetStyle().WindowPadding;
                    mouseAt = ImVec2(asked->Pos.x + asked->Size.x - padding.x - 45.0f * s,
                                     asked->Pos.y + asked->Size.y - padding.y - 14.0f * s);
                    pressFrame = frame + 1;
                }
                return frame < askedFrame + 30;
            }
            if (state == BatchState::Stopped && askedFrame < 0 && frame > (changeFrame >= 0 ? changeFrame : pressFrame) + 3)
                stoppedUnasked = true;
            return askedFrame >= 0 || frame < pressFrame + 30;  // after the popup: on to Done
        }, 2000);
        ASSERT_GE(pressFrame, 0) << "the progress popup never showed its scale row";
        EXPECT_EQ(engine.scale, PortraitCloseUp);
        EXPECT_TRUE(done) << "Resume did not finish the run";
        for (const std::string& p : drop)
            EXPECT_LE(RetouchError(p.substr(0, p.size() - 4) + "_retouched.png", 64, 48), 1) << p;
        EXPECT_FALSE(stoppedUnasked) << "stopped without the changed-resolution popup";
        EXPECT_GE(askedFrame, 0) << "no changed-resolution popup";
        EXPECT_GE(askedAfter, 0) << "asked before the scale changed";
        EXPECT_LE(askedAfter, 4);
        EXPECT_EQ(stateAsked, BatchState::Stopped);
    }
}

// The retouch, counting the display passes asked for on the interface
// thread during a run (the run's own passes go to the processing thread)
// and the passes on other threads by their priority.
class WatchedRetouchEngine : public RetouchEngine {
public:
    bool DrawMaskViewButton() override {
        DrawHoldButton("Hold to view mask");  // as both editions draw it
        return false;
    }
    bool Render(bool forDisplay, ProgressFn progress, bool force) override {
        const bool running = batchList.batchState.load() == BatchState::Processing;
        const bool onInterface = std::this_thread::get_id() == uiThreadId;
        if (forDisplay && running && onInterface) ++interfacePasses;
        if (!onInterface) {
            ++workerPasses;
            if (!platform::ThreadIsBackground()) ++foregroundWorkerPasses;
        }
        return RetouchEngine::Render(forDisplay, progress, force);
    }
    std::atomic<int> interfacePasses{0};
    // Passes on other threads (the processing and the save thread), and
    // those of them not at background priority.
    std::atomic<int> workerPasses{0}, foregroundWorkerPasses{0};
};

// Drops `count` small photographs, starts the run once the strip is full
// and calls `hook` in every phase of every frame of the run; true when the
// run finished.
class BatchWindowRun : public BatchWindow {
protected:
    bool RunBatch(TestEngine& engine, int count, const std::function<void(TestEngine&, FramePhase)>& hook) {
        const fs::path dir = config_.path() / "photos";
        fs::create_directories(dir);
        for (int i = 0; i < count; ++i) {
            const fs::path p = dir / ("photo" + std::to_string(i) + ".png");
            WritePhoto(p, 64, 48);
            drop_.push_back(p.string());
        }
        bool started = false, done = false;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) uitest::PushDrop(drop_);
            if (started) hook(e, phase);
            if (phase != FramePhase::AfterDraw) return true;
            if (!started) {
                if (!StripIsFull(e, static_cast<std::size_t>(count))) return true;
                e.StartBatch();  // what " Start Processing " does
                started = true;
                return true;
            }
            done = e.batchList.batchState.load() == BatchState::Done;
            return !done;
        }, 4000);
        return done;
    }
    std::vector<std::string> drop_;
};

// P held through a whole run: the mask-view button is disabled while the
// run renders and saves, so the key neither shows the mask nor starts a
// display pass beside the save thread's, and every output is the retouch.
TEST_F(BatchWindowRun, HoldingPDuringARunChangesNothing) {
    WatchedRetouchEngine engine;
    int maskShown = 0;
    ASSERT_TRUE(RunBatch(engine, 3, [&](TestEngine& e, FramePhase phase) {
        if (phase == FramePhase::AfterBackendNewFrame) uitest::SetKey(SDL_SCANCODE_P, true);
        // Once the run is done the button takes the key again.
        const bool running = e.batchList.batchState.load() == BatchState::Processing;
        if (phase == FramePhase::AfterDraw && running) maskShown += std::atomic_ref<bool>(e.showMask).load();
    }));
    EXPECT_EQ(maskShown, 0);
    EXPECT_EQ(engine.interfacePasses.load(), 0);
    for (const std::string& p : drop_)
        EXPECT_LE(RetouchError(p.substr(0, p.size() - 4) + "_retouched.png", 64, 48), 1) << p;
}

// The run's work (opening, the passes, the save and the write of each
// photograph) runs on background threads, the interface thread does not.
TEST_F(BatchWindowRun, TheRunsWorkRunsOnBackgroundThreads) {
    WatchedRetouchEngine engine;
    std::atomic<int> opens{0}, writes{0}, foreground{0};
    const auto note = [&](std::atomic<int>& calls) {
        ++calls;
        if (!platform::ThreadIsBackground()) ++foreground;
    };
    opening_testing::SetStageHook([&](const std::wstring&) { note(opens); });
    batchrun_testing::SetWriteHook([&] { note(writes); });
    struct Reset {
        ~Reset() {
            opening_testing::SetStageHook({});
            batchrun_testing::SetWriteHook({});
        }
    } reset;
    int interfaceBackground = 0;
    ASSERT_TRUE(RunBatch(engine, 2, [&](TestEngine&, FramePhase phase) {
        if (phase == FramePhase::AfterDraw) interfaceBackground += platform::ThreadIsBackground();
    }));
    EXPECT_EQ(interfaceBackground, 0);
    EXPECT_GT(engine.workerPasses.load(), 0);
    EXPECT_EQ(engine.foregroundWorkerPasses.load(), 0);
    EXPECT_GT(opens.load(), 0);
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(foreground.load(), 0);
}

TEST_F(BatchWindow, TheProgressPopupStaysOpenBetweenThePhotographsOfARun) {
    TestEngine engine;
    std::vector<bool> open;
    const char* id = "Progress###progress";
    engine.draw = [&](TestEngine& e, int, int) {
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoTitleBar)) {
            e.DrawProgressPopup();
        } else if (e.busy.load()) {
            ImGui::OpenPopup(id);
        }
        open.push_back(ImGui::IsPopupOpen(id));
        ImGui::End();
    };
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase != FramePhase::BeforeEvents) return true;
        if (frame == 1) {
            // A run rendering its photograph (the list itself is empty, so
            // the run finds nothing more after this one).
            e.busy = true;
            e.batchList.batchState = BatchState::Processing;
            e.batchRun.step = BatchRun::Step::Render;
        }
        if (frame == 3) e.busy = false;  // the pass ended; the run moves on
        return frame < 8;
    });
    ASSERT_GE(open.size(), 7u);
    EXPECT_TRUE(open[2]);   // opened
    EXPECT_TRUE(open[3]);   // nothing busy, but the run goes on
    EXPECT_EQ(engine.batchList.batchState.load(), BatchState::Done);
    EXPECT_FALSE(open.back());  // closed once the run was done
}

TEST_F(BatchWindow, ALongStatusIsCutAndLeavesThePopupItsWidth) {
    TestEngine engine;
    engine.draw = nullptr;  // the real main window opens and places the popup
    std::vector<float> widths;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame < 20) {
            e.busy = true;
            e.statusText = frame < 10 ? "Saving... a.png" : "Saving... " + std::string(300, 'n') + "_retouched.png";
        }
        if (phase == FramePhase::AfterDraw) {
            const ImGuiWindow* popup = ImGui::FindWindowByName("Progress###progress");
            if (popup != nullptr && popup->Active) widths.push_back(popup->Size.x);
            if (frame == 15) uitest::SaveScreenshot(e, fs::path(::testing::TempDir()) / "quorvelle-long-status.png");
        }
        if (frame >= 20) e.busy = false;
        return frame < 22;
    });
    ASSERT_GE(widths.size(), 15u);
    EXPECT_FLOAT_EQ(widths[5], widths[14]);
}

// A mask-view button that closes its line (as Ocelline's does) or leaves it
// open for what follows (as Venalis's does).
class MaskButtonEngine : public TestEngine {
public:
    explicit MaskButtonEngine(bool keepsLine) : keepsLine_(keepsLine) {
        blendLabel = "Blend";
        maxStrength = 100.0f;
    }
    bool DrawMaskViewButton() override {
        DrawHoldButton("Hold to view mask");
        if (keepsLine_) ImGui::SameLine();
        return false;
    }

private:
    bool keepsLine_;
};

// With a list and no photograph open, the middle bar (the strength slider)
// ends where the strip begins (its separator's line and spacing below the
// strip's nominal top, above its first row), so the strip's top edge shows.
TEST_F(BatchWindow, WithNoPhotographTheMiddleBarEndsAboveTheStrip) {
    std::vector<float> bottoms;
    for (const bool keepsLine : {false, true}) {
        SCOPED_TRACE(keepsLine ? "line left open" : "line closed");
        MaskButtonEngine engine(keepsLine);
        float barBottom = -1.0f, stripTop = 0.0f;
        RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
            if (phase == FramePhase::BeforeEvents && frame == 1) {
                e.StartPreview();  // the bars' heights, as opening photographs sets them
                e.batchList.Add(L"/nowhere/a.png");
                e.batchList.Add(L"/nowhere/b.png");
                e.batchList.batchState = BatchState::LoadingPreviews;
            }
            if (phase != FramePhase::AfterDraw || frame < 4) return true;
            for (ImGuiWindow* w : GImGui->Windows) {
                if (std::strstr(w->Name, "##middlebar") != nullptr) barBottom = w->Pos.y + w->Size.y;
                if (std::strcmp(w->Name, "##MainWindow") == 0) {
                    stripTop = w->Pos.y + w->Size.y - static_cast<float>(e.barHeight + e.batchStripHeight);
                }
            }
            if (keepsLine) uitest::SaveScreenshot(e, fs::path(::testing::TempDir()) / "quorvelle-batch-no-photo.png");
            return false;
        });
        EXPECT_GE(barBottom, stripTop);
        EXPECT_LT(barBottom, stripTop + 12.0f * ui::StyleScale());
        bottoms.push_back(barBottom);
    }
    ASSERT_EQ(bottoms.size(), 2u);
    EXPECT_EQ(bottoms[0], bottoms[1]);
}

}  // namespace
