// The interface's batch run: a state machine advanced after every frame.
// Start, cancel and resume, a scale change, removal, clearing, failing
// photographs, and outputs that would replace a photograph of the list.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "BatchFixtures.h"
#include "ImageFixtures.h"
#include "base/Text.h"
#include "engine/PhotoOpening.h"
#include "imageio/SavePaths.h"
#include "platform/MonitorProfile.h"
#include "support/TestSupport.h"
#include "ui/MainWindowRules.h"

namespace fs = std::filesystem;
using batchfixtures::BatchEngine;
using batchfixtures::FinishLoader;
using batchfixtures::Gate;
using batchfixtures::Paths;
using batchfixtures::RunFrame;
using batchfixtures::RunFramesUntil;
using batchfixtures::Statuses;
using batchfixtures::W;
using batchfixtures::WriteCorrupt;
using batchfixtures::WritePhoto;
using testsupport::TempDir;

namespace {

using Step = BatchRun::Step;

class BatchRunTest : public ::testing::Test {
protected:
    void SetUp() override { platform::OverrideMonitorProfile("test", {}); }
    void TearDown() override { platform::ClearMonitorProfileOverride(); }

    // Photographs named in order; "bad" ones hold no photograph. The list
    // is filled without the loader, as the run must cope with files that
    // were never checked.
    void Fill(const std::vector<std::string>& names) {
        for (const std::string& n : names) {
            const fs::path p = dir_ / n;
            if (n.rfind("bad", 0) == 0) {
                WriteCorrupt(p);
            } else {
                WritePhoto(p);
            }
            engine_.batchList.Add(W(p));
        }
        engine_.batchList.batchState = BatchState::LoadingPreviews;
    }
    fs::path Output(const std::string& name) {
        const fs::path p = dir_ / name;
        return dir_ / (p.stem().string() + "_retouched" + p.extension().string());
    }
    bool Finished() { return engine_.batchList.batchState.load() == BatchState::Done; }
    bool At(Step step) { return engine_.batchRun.step == step; }

    TempDir dir_;
    BatchEngine engine_;
};

TEST_F(BatchRunTest, AFailingPhotographIsMarkedAndTheRunGoesOn) {
    Fill({"a.png", "bad.jpg", "b.jpg", "c.png"});
    engine_.StartBatch();
    EXPECT_EQ(engine_.batchList.batchState.load(), BatchState::Processing);
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 3, 4, 4}));
    for (const char* name : {"a.png", "b.jpg", "c.png"}) {
        const fs::path out = Output(name);
        ASSERT_TRUE(fs::exists(out)) << name;
        int w = 0, h = 0;
        EXPECT_FALSE(savefixtures::FileRgbBytes(out, &w, &h).empty());
        EXPECT_EQ(w, 24);  // the full photograph
        EXPECT_EQ(h, 16);
    }
    EXPECT_FALSE(fs::exists(Output("bad.jpg")));
    const auto error = engine_.GetErrorSnapshot();
    EXPECT_NE(error.text.find("bad.jpg"), std::string::npos);
    EXPECT_EQ(error.title, "Load Image Error");
    const auto toasts = engine_.TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.back().type, ToastType::Warning);
    EXPECT_EQ(toasts.back().text, "Saved 3 of 4 photographs.\nNot saved:\nbad.jpg");
    EXPECT_EQ(engine_.fullSizePasses, 3);  // each written once
}

// While a photograph is retouched the open thread reads the next one; a
// read that failed beside it is tried once more alone (it may not have
// fitted in memory then) and reported once.
TEST_F(BatchRunTest, TheNextPhotographIsReadWhileOneIsRetouched) {
    std::mutex mutex;
    std::vector<std::string> read;
    opening_testing::SetStageHook([&](const std::wstring& path) {
        std::lock_guard lock(mutex);
        read.push_back(fs::path(WideToUtf8(path)).filename().string());
    });
    struct HookReset {
        ~HookReset() { opening_testing::SetStageHook({}); }
    } hookReset;
    auto readSoFar = [&] {
        std::lock_guard lock(mutex);
        return read;
    };
    Fill({"a.png", "bad.jpg", "b.png"});
    engine_.holdRender = true;
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return engine_.renderEntered.load() && readSoFar().size() >= 2; }));
    EXPECT_EQ(readSoFar(), (std::vector<std::string>{"a.png", "bad.jpg"}));  // a.png's pass is still held
    engine_.holdRender = false;
    engine_.renderGate.Open();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 3, 4}));
    EXPECT_EQ(readSoFar(), (std::vector<std::string>{"a.png", "bad.jpg", "bad.jpg", "b.png"}));
    const std::string text = engine_.GetErrorSnapshot().text;
    EXPECT_NE(text.find("bad.jpg"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad.jpg"), text.rfind("bad.jpg")) << text;
}

// A photograph's file is written on a thread of its own while the next one
// is opened and rendered; its entry is marked once the write is done, and
// the next one's save waits for it.
TEST_F(BatchRunTest, TheFileIsWrittenWhileTheNextPhotographRenders) {
    Gate writeGate;
    std::atomic<int> writesEntered{0};
    batchrun_testing::SetWriteHook([&] {
        ++writesEntered;
        writeGate.Wait();
    });
    struct HookReset {
        Gate& gate;
        ~HookReset() {
            gate.Open();
            batchrun_testing::SetWriteHook({});
        }
    } hookReset{writeGate};
    Fill({"a.png", "b.png"});
    engine_.StartBatch();
    // a.png's write is held; b.png is opened and its pass runs meanwhile.
    // The write's thread may reach its hook after b.png's pass has ended.
    ASSERT_TRUE(RunFramesUntil(engine_, [&] {
        return engine_.batchRun.itemPath == W(dir_ / "b.png") && At(Step::Render) && engine_.outputValid.load() &&
               engine_.processingThreads.load() == 0 && writesEntered.load() > 0;
    }));
    EXPECT_EQ(writesEntered.load(), 1);
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{0, 0}));
    EXPECT_FALSE(fs::exists(Output("a.png")));
    for (int i = 0; i < 10; ++i) RunFrame(engine_);
    EXPECT_TRUE(At(Step::Render));  // b.png's save waits for a.png's write
    EXPECT_FALSE(engine_.savePending);
    writeGate.Open();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 4}));
    EXPECT_TRUE(fs::exists(Output("a.png")));
    EXPECT_TRUE(fs::exists(Output("b.png")));
    EXPECT_EQ(engine_.TakeToasts().back().text, "Saved 2 of 2 photographs.");
}

// The errors of a run are shown when it ends: every photograph's line kept,
// one toast per kind of failure, each titled for what failed.
TEST(BatchRunErrors, EachFailureKeepsItsLineUnderItsTitle) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::pair<std::string, std::vector<std::string>>> toasts;  // title, names its text holds
    };
    const Case cases[] = {
        {"save errors only", {"x.png", "x_retouched.png"}, {{"Saving Image Error", {"x_retouched.png"}}}},
        {"loads and a save",
         {"bad1.jpg", "x.png", "x_retouched.png", "bad2.jpg"},
         {{"Load Image Error", {"bad1.jpg", "bad2.jpg"}}, {"Saving Image Error", {"x_retouched.png"}}}},
    };
    platform::OverrideMonitorProfile("test", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        BatchEngine engine;
        for (const std::string& n : c.files) {
            const fs::path p = dir / n;
            if (n.rfind("bad", 0) == 0) {
                WriteCorrupt(p);
            } else {
                WritePhoto(p);
            }
            engine.batchList.Add(W(p));
        }
        engine.batchList.batchState = BatchState::LoadingPreviews;
        engine.StartBatch();
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return engine.batchList.batchState.load() == BatchState::Done; }));
        engine.TakeToasts();  // the run's summary
        ASSERT_TRUE(mainwindow::ShowPendingErrorAsToast(engine));
        const auto toasts = engine.TakeToasts();
        ASSERT_EQ(toasts.size(), c.toasts.size());
        for (std::size_t i = 0; i < toasts.size(); ++i) {
            EXPECT_EQ(toasts[i].title, c.toasts[i].first);
            for (const std::string& name : c.toasts[i].second) {
                EXPECT_NE(toasts[i].text.find(name), std::string::npos) << toasts[i].text;
            }
        }
    }
    platform::ClearMonitorProfileOverride();
}

TEST_F(BatchRunTest, StartIsRefusedWhenThereIsNothingToRunOrARunIsActive) {
    engine_.StartBatch();  // no list
    EXPECT_TRUE(At(Step::Idle));
    Fill({"a.png"});
    engine_.holdRender = true;
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return At(Step::Render); }));
    engine_.StartBatch();  // a second start changes nothing
    EXPECT_TRUE(At(Step::Render));
    engine_.clearListRequested = true;  // nor can the list be cleared or shrunk
    engine_.batchList.removeRequested = true;
    engine_.batchList.removePath = W(dir_ / "a.png");
    RunFrame(engine_);
    EXPECT_FALSE(engine_.batchList.removeRequested);
    EXPECT_EQ(Paths(engine_).size(), 1u);
    EXPECT_EQ(engine_.batchList.batchState.load(), BatchState::Processing);
    engine_.renderGate.Open();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(engine_.TakeToasts().back().type, ToastType::Success);
}

TEST_F(BatchRunTest, CancelThenResumeTakesUpWhereItStopped) {
    struct Case {
        const char* name;
        Step cancelAt;
    };
    const Case cases[] = {{"while rendering", Step::Render}, {"while saving", Step::Save}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Before the engine: its end waits for the save thread.
        Gate saveGate;
        std::atomic<bool> saveHeld{false};
        struct HookReset {
            Gate& gate;
            ~HookReset() {
                gate.Open();
                save_testing::SetStepHook({});
            }
        } hookReset{saveGate};
        BatchEngine engine;
        std::vector<std::wstring> paths;
        for (const char* n : {"a.png", "b.png", "c.png"}) {
            paths.push_back(W(WritePhoto(dir / n)));
            engine.batchList.Add(paths.back());
        }
        engine.batchList.batchState = BatchState::LoadingPreviews;
        engine.StartBatch();
        // The first photograph is saved (its file may still be written
        // beside the next one), then the second is interrupted (its save
        // held on the save thread before its second step).
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return Statuses(engine)[0] == 4 || engine.batchRun.writing; }));
        engine.holdRender = c.cancelAt == Step::Render;
        if (c.cancelAt == Step::Save) {
            save_testing::SetStepHook([&](int step) {
                if (step != 1) return;
                saveHeld = true;
                saveGate.Wait();
            });
        }
        ASSERT_TRUE(RunFramesUntil(engine, [&] {
            return engine.batchRun.step == c.cancelAt && engine.batchRun.itemPath == paths[1] &&
                   (c.cancelAt != Step::Save || saveHeld.load());
        }));
        engine.cancelRequested = true;
        RunFrame(engine);
        EXPECT_EQ(engine.batchList.batchState.load(), BatchState::Stopped);
        if (c.cancelAt == Step::Render) {
            EXPECT_EQ(engine.batchRun.step, Step::Idle);
        }
        // The save thread ends once it may go on: between two steps, before the file.
        saveGate.Open();
        ASSERT_TRUE(RunFramesUntil(engine, [&] {
            return engine.batchRun.step == Step::Idle && !engine.savePending && !engine.batchRun.writing;
        }));
        EXPECT_EQ(Statuses(engine), (std::vector<int32_t>{4, 0, 0}));
        EXPECT_FALSE(fs::exists(dir / "b_retouched.png"));
        EXPECT_TRUE(engine.currentPath.empty());

        engine.holdRender = false;
        engine.StartBatch();  // " Resume "
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return engine.batchList.batchState.load() == BatchState::Done; }));
        EXPECT_EQ(Statuses(engine), (std::vector<int32_t>{4, 4, 4}));
        EXPECT_EQ(engine.fullSizePasses, c.cancelAt == Step::Save ? 4 : 3);  // a.png was not redone
        EXPECT_EQ(engine.TakeToasts().back().text, "Saved 3 of 3 photographs.");
    }
}

TEST_F(BatchRunTest, AScaleChangeStopsTheRunAndStartOverRedoesTheList) {
    Fill({"a.png", "b.png"});
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Statuses(engine_)[0] == 4 || engine_.batchRun.writing; }));
    engine_.holdRender = true;
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return At(Step::Render) && engine_.renderEntered.load(); }));
    // The progress popup's scale row: busy cleared, the change flagged.
    engine_.busy = false;
    engine_.resolutionChanged = true;
    RunFrame(engine_);
    EXPECT_TRUE(At(Step::Render));  // the run waits for the next frame's verdict
    // The next frame of the main window turns the flag into Stopped.
    engine_.resolutionChanged = false;
    engine_.batchList.batchState = BatchState::Stopped;
    RunFrame(engine_);
    EXPECT_TRUE(At(Step::Idle));
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return !engine_.batchRun.writing; }));  // a.png's file
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 0}));

    // " Start over ": every mark cleared, the whole list again.
    engine_.holdRender = false;
    engine_.StartBatchOver();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 4}));
    EXPECT_EQ(engine_.TakeToasts().back().text, "Saved 2 of 2 photographs.");
}

TEST_F(BatchRunTest, CancelTheChangeRestoresTheScaleFromBeforeIt) {
    Fill({"a.png", "b.png"});
    engine_.scale = PortraitAuto;
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Statuses(engine_)[0] == 4 || engine_.batchRun.writing; }));
    // The progress popup's row noted the scale, then full-length was pressed.
    engine_.scaleBackup = PortraitAuto;
    engine_.scale = PortraitFullLength;
    engine_.NoteScaleChangeDuringBatch();
    EXPECT_TRUE(engine_.resolutionChanged);
    EXPECT_FALSE(engine_.busy.load());
    engine_.resolutionChanged = false;  // the main window's next frame
    engine_.batchList.batchState = BatchState::Stopped;
    RunFrame(engine_);
    // The changed-resolution popup draws the row every frame (its backup now
    // holds the changed scale), and the user presses half-length there too.
    engine_.scaleBackup = PortraitFullLength;
    engine_.scale = PortraitHalfLength;
    engine_.CancelScaleChange();
    EXPECT_EQ(engine_.scale, PortraitAuto);
    engine_.StartBatch();  // " Resume "
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{4, 4}));
}

TEST_F(BatchRunTest, RemovingTheOpenEntryWhileStoppedClosesItAndTheRunSkipsIt) {
    Fill({"a.png", "b.png", "c.png"});
    engine_.batchList.batchState = BatchState::Stopped;
    ASSERT_TRUE(engine_.LoadImage(W(dir_ / "b.png")));  // opened from the strip
    engine_.StartPreview();
    engine_.batchList.removePath = W(dir_ / "b.png");
    engine_.batchList.removeRequested = true;
    RunFrame(engine_);
    FinishLoader(engine_);
    EXPECT_TRUE(engine_.currentPath.empty());
    EXPECT_EQ(Paths(engine_), (std::vector<std::wstring>{W(dir_ / "a.png"), W(dir_ / "c.png")}));
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_FALSE(fs::exists(Output("b.png")));
    EXPECT_TRUE(fs::exists(Output("c.png")));

    // Removing the last entries empties the list: the loader settles Empty.
    for (const char* n : {"a.png", "c.png"}) {
        engine_.batchList.removePath = W(dir_ / n);
        engine_.batchList.removeRequested = true;
        RunFrame(engine_);
        FinishLoader(engine_);
    }
    EXPECT_EQ(engine_.batchList.batchState.load(), BatchState::Empty);
}

TEST_F(BatchRunTest, ClearWhileStoppedEndsTheRun) {
    Fill({"a.png", "b.png"});
    engine_.holdRender = true;
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return At(Step::Render); }));
    engine_.cancelRequested = true;
    engine_.clearListRequested = true;  // both in one frame: cancel first
    engine_.faceRatio = 0.3f;           // the open photograph's face estimate
    RunFrame(engine_);
    EXPECT_TRUE(Paths(engine_).empty());
    EXPECT_EQ(engine_.faceRatio, -1.0f);  // the Auto button shows no face
    EXPECT_EQ(engine_.batchList.batchState.load(), BatchState::Empty);
    EXPECT_TRUE(At(Step::Idle));
    EXPECT_FALSE(engine_.processingThread.joinable() && engine_.processingThreads.load() > 0);
}

TEST_F(BatchRunTest, AFailedPassOrAnOutputThatIsAListedPhotographIsNotSaved) {
    // a.png's output name is the third photograph of the list.
    Fill({"a.png", "b.png", "a_retouched.png"});
    const auto before = fixtures::ReadBytes(dir_ / "a_retouched.png");
    engine_.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Statuses(engine_)[0] != 0; }));
    engine_.failRender = true;
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Statuses(engine_)[1] != 0; }));
    engine_.failRender = false;
    ASSERT_TRUE(RunFramesUntil(engine_, [&] { return Finished(); }));
    EXPECT_EQ(Statuses(engine_), (std::vector<int32_t>{3, 3, 4}));
    EXPECT_EQ(fixtures::ReadBytes(dir_ / "a_retouched.png"), before);
    EXPECT_FALSE(fs::exists(Output("b.png")));
    EXPECT_TRUE(fs::exists(dir_ / "a_retouched_retouched.png"));
    const std::string text = engine_.GetErrorSnapshot().text;
    EXPECT_NE(text.find("it would replace a photograph of the list"), std::string::npos);
    EXPECT_NE(text.find("Failed to process image"), std::string::npos);
    EXPECT_EQ(engine_.TakeToasts().back().text, "Saved 1 of 3 photographs.\nNot saved:\na.png\nb.png");
}

}  // namespace
