// The window's batch in lanes: headless engines of the edition retouch and
// save the list beside the window, and the interface thread marks each entry
// as its file is written. What they write must be, byte for byte, what the
// window's engine writes when it works through the list alone; a failing
// photograph marks only its own entry; a Cancel leaves no half-written file
// and no mark on what was not written, and Resume writes each photograph once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "engine/PortraitScale.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "platform/MonitorProfile.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The window's engine of the edition, with a stand-in device (the batch then
// opens on the open thread as in the window) and the stand-in library; its
// lanes are engines of the same kind with stand-ins of their own.
class WindowEngine : public PhotoCreator {
public:
    // The stand-ins outlive the engine: its end gives their pixels back.
    WindowEngine(std::list<FakeSynaptor>& fakes, std::list<FakeSynaptor>& laneFakes)
        : PhotoCreator(true), fake_(fakes.emplace_back()) {
        device = &fakeDevice_;
        fake_.Attach(*this);
        // The open thread runs the face-size model while the processing
        // thread runs the network: each binding gets a stand-in of its own.
        bindings[1]->context = &fakes.emplace_back();
        scaleFactor = 100;
        batchRun.makeLaneEngine = [&laneFakes] {
            laneFakes.emplace_back();
            auto lane = std::make_unique<PhotoCreator>(true);
            laneFakes.back().Attach(*lane);
            return std::unique_ptr<PhotoEngine>(std::move(lane));
        };
        batchRun.loadLaneEngine = [](PhotoEngine&) { return true; };
    }
    ~WindowEngine() override {
        EndBatchLanes(batchRun);
        CollectSaveThread(true);
        batchList.Clear();
        JoinProcessing();
        photoOpening.Stop();  // it reads with the device
        device = nullptr;
    }

    FakeSynaptor& fake_;

private:
    int fakeDevice_ = 0;
};

// One frame of the main loop without drawing: textures released, a save step
// on every third frame, then the deferred actions (which advance the run).
void RunFrame(PhotoEngine& engine, unsigned& frame) {
    engine.releaseQueue.ReleaseAll();
    if (engine.savePending && !engine.saveOnThread && frame % 3 == 0) engine.SaveStep(false);
    ++frame;
    engine.RunDeferredActions();
}

bool RunFramesUntil(PhotoEngine& engine, const std::function<bool()>& done) {
    unsigned frame = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "step " << static_cast<int>(engine.batchRun.step) << " state "
                          << static_cast<int>(engine.batchList.batchState.load());
            return false;
        }
        RunFrame(engine, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::vector<int32_t> Statuses(PhotoEngine& engine) {
    std::lock_guard lock(engine.batchList.listMutex);
    std::vector<int32_t> out;
    for (const BatchItem& item : engine.batchList.batchItems) out.push_back(item.batchStatus);
    return out;
}

bool Finished(PhotoEngine& engine) { return engine.batchList.batchState.load() == BatchState::Done; }

// A gate the writing threads wait at until the test opens it.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

class BatchLanes : public ::testing::Test {
protected:
    void SetUp() override { platform::OverrideMonitorProfile("test", {}); }
    void TearDown() override {
        batchrun_testing::SetWriteHook({});
        platform::ClearMonitorProfileOverride();
    }

    // Photographs named in order into folder: "bad" ones hold none, ".tif"
    // ones have 16 bits per channel; each a size of its own.
    static void Fill(PhotoEngine& engine, const fs::path& folder, const std::vector<std::string>& names) {
        fs::create_directories(folder);
        int n = 0;
        for (const std::string& name : names) {
            const fs::path p = folder / name;
            if (name.rfind("bad", 0) == 0) {
                std::ofstream(p, std::ios::binary) << "\xFF\xD8\xFF\xE0 this is not a photograph";
            } else if (!fs::exists(p)) {
                renderfixtures::WritePhotoFile(p, 61 + 7 * n, 43 + 3 * n, p.extension() == ".tif");
            }
            engine.batchList.Add(W(p));
            ++n;
        }
        engine.batchList.batchState = BatchState::LoadingPreviews;
    }

    // What the run wrote into folder, by file name.
    static std::map<std::string, std::vector<uint8_t>> Outputs(const fs::path& folder) {
        std::map<std::string, std::vector<uint8_t>> out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_retouched") != std::string::npos) out[name] = Bytes(entry.path());
        }
        return out;
    }

    testsupport::TempDir dir_;
    std::list<FakeSynaptor> fakes_, laneFakes_;  // outlive the engines
};

TEST_F(BatchLanes, LanesWriteWhatTheWindowsEngineWritesAlone) {
    const std::vector<std::string> names = {"a.png", "b.jpg", "c.tif", "d.png", "e.bmp", "f.jpg"};
    struct Case {
        const char* name;
        int lanes;  // 0: the window's engine alone
        bool lanesLoad = true;  // false: no lane's engine can be loaded
    };
    const Case cases[] = {
        {"alone", 0}, {"one lane", 1}, {"three lanes", 3}, {"no lane loads", 2, false}};
    std::map<std::string, std::vector<uint8_t>> alone;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        WindowEngine engine(fakes_, laneFakes_);
        if (c.lanes == 0) {
            engine.batchRun.makeLaneEngine = nullptr;
        } else {
            engine.batchRun.laneCount = c.lanes;
        }
        if (!c.lanesLoad) engine.batchRun.loadLaneEngine = [](PhotoEngine&) { return false; };
        // The window's settings reach every lane: strength and portrait scale
        // (its network steps: many on these small photographs with a small
        // reference size).
        engine.SetAlpha1(1.3f);
        engine.scale = PortraitCloseUp;
        engine.scaleReferenceSize = 1;
        Fill(engine, folder, names);
        const std::size_t fakesBefore = laneFakes_.size();
        engine.StartBatch();
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
        EXPECT_EQ(Statuses(engine), std::vector<int32_t>(names.size(), BatchStatusSaved));
        EXPECT_EQ(engine.TakeToasts().back().text, "Saved 6 of 6 photographs.");
        const auto written = Outputs(folder);
        ASSERT_EQ(written.size(), names.size());
        if (c.lanes == 0) alone = written;
        if (c.lanes == 0 || !c.lanesLoad) {
            // The window's engine did it all.
            EXPECT_EQ(engine.fake_.predictCalls, 6);
            for (const auto& [name, bytes] : alone) EXPECT_TRUE(written.at(name) == bytes) << name;
            continue;
        }
        // The window's engine retouched nothing: the lanes did it all.
        EXPECT_EQ(engine.fake_.predictCalls, 0);
        EXPECT_EQ(laneFakes_.size() - fakesBefore, static_cast<std::size_t>(c.lanes));
        int predicted = 0;
        for (auto it = std::next(laneFakes_.begin(), static_cast<long>(fakesBefore)); it != laneFakes_.end(); ++it) {
            predicted += it->predictCalls;
            if (it->predictCalls == 0) continue;
            // Negated by the edition; more than one step here.
            const SynaptorImage& in = it->lastInput;
            EXPECT_EQ(it->lastScale, -ScaleStepsFor(PortraitCloseUp, in.width, in.height, 1, 100));
            EXPECT_LT(it->lastScale, -1);
        }
        EXPECT_EQ(predicted, 6);
        for (const auto& [name, bytes] : alone) {
            ASSERT_EQ(written.count(name), 1u) << name;
            EXPECT_TRUE(written.at(name) == bytes) << name;
        }
    }
}

// Each failure marks its own entry, with its message under its own title;
// the lanes' other photographs are saved.
TEST_F(BatchLanes, AFailingPhotographMarksOnlyItsEntry) {
    WindowEngine engine(fakes_, laneFakes_);
    engine.batchRun.laneCount = 2;
    // x.png's output name is a photograph of the list.
    Fill(engine, dir_.path(), {"a.png", "bad.jpg", "x.png", "b.png", "x_retouched.png", "c.png"});
    const auto listed = Bytes(dir_ / "x_retouched.png");
    engine.StartBatch();
    ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
    EXPECT_EQ(Statuses(engine), (std::vector<int32_t>{4, 3, 3, 4, 4, 4}));
    EXPECT_FALSE(fs::exists(dir_ / "bad_retouched.jpg"));
    EXPECT_EQ(Bytes(dir_ / "x_retouched.png"), listed);
    for (const char* out : {"a_retouched.png", "b_retouched.png", "c_retouched.png", "x_retouched_retouched.png"}) {
        EXPECT_TRUE(fs::exists(dir_ / out)) << out;
    }
    const std::vector<PhotoEngine::TitledError> errors = engine.TakePendingErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].title, "Load Image Error");
    EXPECT_NE(errors[0].text.find("bad.jpg"), std::string::npos) << errors[0].text;
    EXPECT_EQ(errors[1].title, "Saving Image Error");
    EXPECT_NE(errors[1].text.find("it would replace a photograph of the list"), std::string::npos) << errors[1].text;
    EXPECT_EQ(engine.TakeToasts().back().text, "Saved 4 of 6 photographs.\nNot saved:\nbad.jpg\nx.png");
}

// A stop while a lane's file is being written: that file is finished and its
// entry marked; nothing else is written or marked, no temporary is left, and
// Resume writes each of the others once. A scale change stops the lanes as
// Cancel does, and " Start over " then writes the whole list again.
TEST_F(BatchLanes, AStopLeavesNoPartialFileAndResumeWritesTheRestOnce) {
    enum class Stop { Cancel, ScaleChange };
    struct Case {
        const char* name;
        Stop stop;
    };
    const Case cases[] = {{"cancel", Stop::Cancel}, {"scale change", Stop::ScaleChange}};
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        Gate gate;
        std::atomic<int> writes{0};
        batchrun_testing::SetWriteHook([&] {
            if (++writes == 1) gate.Wait();
        });
        WindowEngine engine(fakes_, laneFakes_);
        engine.batchRun.laneCount = 2;
        Fill(engine, folder, names);
        engine.StartBatch();
        // The first file's write is held; the lanes retouch the next ones meanwhile.
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return writes.load() == 1; }));
        if (c.stop == Stop::Cancel) {
            engine.cancelRequested = true;
        } else {
            engine.scale = PortraitCloseUp;
            engine.NoteScaleChangeDuringBatch();
        }
        unsigned frame = 0;
        RunFrame(engine, frame);
        // The lanes stop with this frame (also before a scale change has
        // stopped the run): the held write ends and nothing follows it.
        gate.Open();
        while (!engine.CollectBatchLanes(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (c.stop == Stop::ScaleChange) {
            // The next frame of the main window turns the flag into Stopped.
            engine.resolutionChanged = false;
            engine.batchList.batchState = BatchState::Stopped;
            RunFrame(engine, frame);
        }
        EXPECT_EQ(Statuses(engine), (std::vector<int32_t>{4, 0, 0, 0, 0}));
        EXPECT_EQ(writes.load(), 1);
        // Only the photographs and the one finished result: nothing half written.
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path().filename().string());
        std::set<std::string> expected(names.begin(), names.end());
        expected.insert("a_retouched.png");
        EXPECT_EQ(files, expected);

        if (c.stop == Stop::Cancel) {
            engine.StartBatch();  // " Resume "
            ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
            EXPECT_EQ(writes.load(), 5);
            EXPECT_EQ(engine.TakeToasts().back().text, "Saved 5 of 5 photographs.");
        } else {
            engine.StartBatchOver();
            ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
            EXPECT_EQ(writes.load(), 6);
        }
        EXPECT_EQ(Statuses(engine), std::vector<int32_t>(names.size(), BatchStatusSaved));
        EXPECT_EQ(Outputs(folder).size(), names.size());
        batchrun_testing::SetWriteHook({});
    }
}

// The lanes keep their engines from run to run, and load the model anew when
// another model revision was chosen in the window since.
TEST_F(BatchLanes, AnotherModelRevisionGivesTheLanesNewEngines) {
    struct Case {
        const char* name;
        bool newRevision;
        std::size_t newEngines;
    };
    const Case cases[] = {{"same revision", false, 0}, {"another revision", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / c.name;
        WindowEngine engine(fakes_, laneFakes_);
        engine.batchRun.laneCount = 2;
        engine.modelrevision = 1;
        Fill(engine, folder, {"a.png", "b.png", "c.png"});
        engine.StartBatch();
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
        const std::size_t made = laneFakes_.size();
        if (c.newRevision) engine.modelrevision = 2;
        engine.StartBatchOver();  // from Done, as a second start of the whole list
        ASSERT_TRUE(RunFramesUntil(engine, [&] { return Finished(engine); }));
        EXPECT_EQ(laneFakes_.size() - made, c.newEngines);
        EXPECT_EQ(Statuses(engine), std::vector<int32_t>(3, BatchStatusSaved));
    }
}

}  // namespace
