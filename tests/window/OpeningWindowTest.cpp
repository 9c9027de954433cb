// Opening photographs in a real window: the file is read on the open thread,
// held here by the stage hook, while the window keeps drawing; the latest
// request is the one shown, a Cancel is answered without waiting for the
// read, and a file that cannot be read is reported as it always was.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/Text.h"
#include "engine/PhotoOpening.h"
#include "window/UiHarness.h"

namespace fs = std::filesystem;
using uitest::FramePhase;
using uitest::TestEngine;

namespace {

void WriteFlatPhoto(const fs::path& path, int w, int h, BYTE r, BYTE g, BYTE b) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + FI_RGBA_RED] = r;
            row[3 * x + FI_RGBA_GREEN] = g;
            row[3 * x + FI_RGBA_BLUE] = b;
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

// A pass that ends at once, as a finished network would.
class QuickEngine : public TestEngine {
public:
    bool Render(bool forDisplay, ProgressFn, bool) override {
        if (forDisplay) outputValid = true;
        return true;
    }
};

// Holds the open thread before it reads while `hold` is set, and records
// every path it was asked to read.
class OpeningWindow : public uitest::WindowTest {
protected:
    OpeningWindow() {
        opening_testing::SetStageHook([this](const std::wstring& path) {
            {
                std::lock_guard lock(mutex_);
                read_.push_back(WideToUtf8(path));
            }
            while (hold_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~OpeningWindow() override { opening_testing::SetStageHook({}); }
    std::vector<std::string> Read() {
        std::lock_guard lock(mutex_);
        return read_;
    }

    std::atomic<bool> hold_{false};
    std::mutex mutex_;
    std::vector<std::string> read_;
};

TEST_F(OpeningWindow, FramesKeepComingWhileAPhotographIsReadThenItShows) {
    const std::string photo = (config_.path() / "red.png").string();
    WriteFlatPhoto(photo, 300, 200, 200, 40, 40);
    QuickEngine engine;
    hold_ = true;
    int dropFrame = 2, heldFrames = 0, shownFrame = -1;
    bool popupWhileHeld = false;
    uitest::Rgba shown;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == dropFrame) uitest::PushDrop({photo});
        if (phase != FramePhase::AfterDraw || frame <= dropFrame) return true;
        if (hold_.load()) {
            // The open thread is held: this frame was drawn without it.
            EXPECT_TRUE(e.currentPath.empty());
            popupWhileHeld = popupWhileHeld || e.opening;
            if (++heldFrames == 20) hold_ = false;
            return true;
        }
        if (e.currentPath != Utf8ToWide(photo)) return true;
        if (shownFrame < 0) shownFrame = frame;
        if (frame < shownFrame + 3 || e.busy.load()) return true;
        shown = uitest::PixelAt(e, e.clientWidth / 2, static_cast<int>(e.imageOriginY) + e.displayHeight / 2);
        return false;
    });
    EXPECT_EQ(heldFrames, 20);
    EXPECT_TRUE(popupWhileHeld);
    EXPECT_GT(shownFrame, 0);
    EXPECT_TRUE(uitest::Near(shown, 200, 40, 40, 4)) << int(shown.r) << " " << int(shown.g) << " " << int(shown.b);
    EXPECT_EQ(Read(), std::vector<std::string>{photo});
}

TEST_F(OpeningWindow, TheLaterOfTwoOpensIsShownAndTheEarlierNever) {
    const std::string first = (config_.path() / "first.png").string();
    const std::string second = (config_.path() / "second.png").string();
    WriteFlatPhoto(first, 300, 200, 200, 40, 40);
    WriteFlatPhoto(second, 300, 200, 40, 40, 200);
    QuickEngine engine;
    hold_ = true;
    bool firstShown = false;
    int settledFrames = 0;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == 2) uitest::PushDrop({first});
        // The second while the first is being read.
        if (phase == FramePhase::BeforeEvents && frame == 6) uitest::PushDrop({second});
        if (phase == FramePhase::BeforeEvents && frame == 10) hold_ = false;
        if (phase != FramePhase::AfterDraw) return true;
        firstShown = firstShown || e.currentPath == Utf8ToWide(first);
        if (frame < 10 || e.opening || e.photoOpening.Pending() || e.busy.load()) return true;
        // Some frames more: a late result of the first would show by now.
        return ++settledFrames < 10;
    });
    EXPECT_FALSE(firstShown);
    EXPECT_EQ(WideToUtf8(engine.currentPath), second);
    EXPECT_FALSE(engine.GetErrorSnapshot().pending);
}

TEST_F(OpeningWindow, AFileThatCannotBeReadIsReportedAndNothingIsShown) {
    const fs::path broken = config_.path() / "broken.png";
    std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\n but nothing after";
    QuickEngine engine;
    std::string toasts;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == 2) uitest::PushDrop({broken.string()});
        if (phase != FramePhase::AfterDraw) return true;
        for (const Toast& t : e.TakeToasts()) toasts += t.title + ": " + t.text + "\n";
        return frame < 3 || e.opening || toasts.empty();
    });
    EXPECT_NE(toasts.find("Load Image Error: Cannot load image"), std::string::npos) << toasts;
    EXPECT_NE(toasts.find("damaged or incomplete"), std::string::npos) << toasts;
    EXPECT_TRUE(engine.currentPath.empty());
}

// Cancel while the batch's photograph is being read: the run stops with that
// frame, the photograph keeps no mark, and the read, once done, shows nothing.
TEST_F(OpeningWindow, CancelDuringABatchOpenIsAnsweredAtOnce) {
    std::vector<std::string> drop;
    for (int i = 0; i < 3; ++i) {
        const fs::path p = config_.path() / ("photo" + std::to_string(i) + ".png");
        WriteFlatPhoto(p, 64, 48, 100, 100, static_cast<BYTE>(50 * i));
        drop.push_back(p.string());
    }
    QuickEngine engine;
    int cancelFrame = -1, after = 0;
    bool stoppedAtOnce = false;
    RunWindow(engine, [&](TestEngine& e, FramePhase phase, int frame) {
        if (phase == FramePhase::BeforeEvents && frame == 2) uitest::PushDrop(drop);
        if (phase != FramePhase::BeforeEvents) return true;
        if (cancelFrame < 0) {
            {
                std::lock_guard lock(e.batchList.listMutex);
                const auto& items = e.batchList.batchItems;
                const bool full = items.size() == 3 && std::all_of(items.begin(), items.end(),
                                                                   [](const BatchItem& i) { return i.thumbnail; });
                if (!full) return true;
            }
            if (e.batchRun.step == BatchRun::Step::Idle) {
                hold_ = true;
                e.StartBatch();  // what " Start Processing " does
                return true;
            }
            if (e.batchRun.step != BatchRun::Step::Opening || Read().empty()) return true;
            e.cancelRequested = true;  // the popup's Cancel, handled after this frame
            cancelFrame = frame;
            return true;
        }
        if (frame == cancelFrame + 1) {
            stoppedAtOnce = e.batchRun.step == BatchRun::Step::Idle &&
                            e.batchList.batchState.load() == BatchState::Stopped && hold_.load();
            hold_ = false;
        }
        return ++after < 30;
    });
    EXPECT_TRUE(stoppedAtOnce);
    EXPECT_TRUE(engine.currentPath.empty()) << WideToUtf8(engine.currentPath);
    std::lock_guard lock(engine.batchList.listMutex);
    for (const BatchItem& item : engine.batchList.batchItems) EXPECT_EQ(item.batchStatus, BatchStatusNone);
}

}  // namespace
