// The processing thread and its scheduling: one thread at most, requests
// during a pass folded into exactly one more pass, no request lost at the
// thread's exit, a failed thread start, re-rendering and cancelling.
// Every wait is on a latch or on a state the test itself brings about.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <stdexcept>
#include <thread>

#include "PhotoCreator.h"
#include "engine/Processing.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace {

// A new thread starts with its own false, so it is counted once however many passes it runs. On
// the test's own thread the flag stays set from one test to the next, so threadsSeen is meaningful
// for processing threads only.
thread_local bool countedThisThread = false;

// An engine whose render pass is a script: it counts passes and threads and
// runs the test's body inside the pass.
class ScriptedEngine : public PhotoEngine {
public:
    bool Render(bool forDisplay, ProgressFn, bool force) override {
        // Behaves like the real pass: unforced, it gives way to a counted thread and still reports
        // success.
        if (processingThreads.load() > 0 && !force) return true;
        // Set before the body runs, so that a request arriving during the body can clear it again
        // and the loop sees that another pass is due. Set afterwards, it would wipe out that
        // request.
        passStarted.store(true);
        const int pass = passes.fetch_add(1) + 1;
        // Read after passStarted is set. A test raises requests before it calls StartProcessing,
        // so a request is either seen by this read or leads to one more pass.
        lastRequestSeen.store(requests.load());
        lastForced.store(force);
        lastOnCaller.store(std::this_thread::get_id() == callerThread);
        if (!countedThisThread) {
            countedThisThread = true;
            threadsSeen.fetch_add(1);
        }
        // The body gets the pass number, counted from 1, and its return value is that of the pass.
        // With no body a pass succeeds at once.
        return body ? body(pass) : true;
    }

    // Not atomic, so a test has to set it before it starts the processing thread.
    std::function<bool(int pass)> body;
    std::atomic<int> passes{0}, threadsSeen{0}, requests{0}, lastRequestSeen{-1};
    std::atomic<bool> lastForced{false}, lastOnCaller{false};
    // The thread that builds the engine counts as the caller, which is how lastOnCaller tells a
    // direct render from one on the processing thread.
    std::thread::id callerThread = std::this_thread::get_id();
};

// Waits for the count to fall without joining, so the finished thread is still joinable
// afterwards.
void WaitUntilIdle(PhotoEngine& engine) {
    while (engine.processingThreads.load() != 0) std::this_thread::yield();
}

// One request or five during the first pass must give the same total: the pass that was running
// plus one more, on the same thread.
TEST(Scheduling, RequestsDuringAPassFoldIntoOneMorePass) {
    for (int extraRequests : {1, 5}) {
        SCOPED_TRACE(extraRequests);
        ScriptedEngine engine;
        std::latch inFirstPass(1), release(1);
        engine.body = [&](int pass) {
            // Only the first pass is held. The second runs straight through, since the latch it
            // would wait on is already open.
            if (pass == 1) {
                inFirstPass.count_down();
                release.wait();
            }
            return true;
        };
        engine.StartProcessing(true);
        EXPECT_TRUE(engine.busy.load());
        // From here until release the first pass cannot end, so the requests below certainly
        // arrive while it runs.
        inFirstPass.wait();
        for (int i = 0; i < extraRequests; ++i) engine.StartProcessing(true);
        EXPECT_EQ(engine.processingThreads.load(), 1);
        release.count_down();
        engine.JoinProcessing();
        EXPECT_EQ(engine.passes.load(), 2);
        EXPECT_EQ(engine.threadsSeen.load(), 1);
        EXPECT_TRUE(engine.lastForced.load());
        EXPECT_EQ(engine.processingThreads.load(), 0);
        EXPECT_FALSE(engine.busy.load());
        EXPECT_FALSE(engine.processingThread.joinable());
    }
}

// Assigning to a std::thread that is still joinable ends the program, so the second start has to
// join the finished thread first. Two threads seen proves that a new one was made.
TEST(Scheduling, StartAfterAFinishedPassJoinsAndStartsAnotherThread) {
    ScriptedEngine engine;
    engine.StartProcessing(true);
    WaitUntilIdle(engine);
    EXPECT_TRUE(engine.processingThread.joinable());  // finished, not yet joined
    engine.StartProcessing(true);
    engine.JoinProcessing();
    EXPECT_EQ(engine.passes.load(), 2);
    EXPECT_EQ(engine.threadsSeen.load(), 2);
}

TEST(Scheduling, JoinWithoutAThreadReturnsAtOnce) {
    ScriptedEngine engine;
    engine.JoinProcessing();
    EXPECT_EQ(engine.passes.load(), 0);
}

// The request arrives after the thread's last look at passStarted but
// before it gives up the count: it sees a running thread and relies on it.
std::latch* exitReached = nullptr;
std::latch* exitRelease = nullptr;
std::atomic<int> exitCalls{0};
// The hook is a plain function pointer and cannot capture anything, which is why its latches are
// reached through globals.
void HoldAtFirstExit(PhotoEngine*) {
    // Only the first exit is held. The extra pass brings the thread here a second time, and
    // counting the latch down again would take it below zero.
    if (exitCalls.fetch_add(1) == 0) {
        exitReached->count_down();
        exitRelease->wait();
    }
}

// The thread is stopped on its way out with the count still at 1. The new request therefore starts
// no thread, and after the release the old one has to look again and run pass 2 itself.
TEST(Scheduling, ARequestAtTheThreadsExitIsNotLost) {
    ScriptedEngine engine;
    std::latch reached(1), release(1);
    exitReached = &reached;
    exitRelease = &release;
    exitCalls = 0;
    processing_testing::SetLoopExitHook(&HoldAtFirstExit);
    engine.StartProcessing(true);
    reached.wait();
    EXPECT_EQ(engine.processingThreads.load(), 1);
    // Stored before the call, so that the pass answering this request reads 1.
    engine.requests.store(1);
    engine.StartProcessing(true);  // sees the thread still counted
    release.count_down();
    engine.JoinProcessing();
    // Removed only after the join, when no thread can still be inside it. The latches it points to
    // end with this test.
    processing_testing::SetLoopExitHook(nullptr);
    EXPECT_EQ(engine.passes.load(), 2);
    EXPECT_EQ(engine.lastRequestSeen.load(), 1);
    EXPECT_EQ(engine.threadsSeen.load(), 1);
    EXPECT_EQ(engine.processingThreads.load(), 0);
}

// How many passes run depends on timing, anywhere up to 300. What is fixed is that the last of
// them saw request 300 and that two threads were not counted at once.
TEST(Scheduling, ManyRequestsTheLastIsAlwaysServed) {
    ScriptedEngine engine;
    constexpr int kRequests = 300;
    for (int i = 1; i <= kRequests; ++i) {
        engine.requests.store(i);
        engine.StartProcessing(false);
        // Giving way now and then varies the moment at which a request meets the thread: during a
        // pass, at its exit or after it.
        if (i % 7 == 0) std::this_thread::yield();
        ASSERT_LE(engine.processingThreads.load(), 1);
    }
    engine.JoinProcessing();
    EXPECT_EQ(engine.lastRequestSeen.load(), kRequests);
    EXPECT_LE(engine.passes.load(), kRequests);
    EXPECT_EQ(engine.processingThreads.load(), 0);
}

// A false return ends the loop without another try, and the thread still clears busy and gives up
// its count.
TEST(Scheduling, AFailedPassEndsTheThread) {
    ScriptedEngine engine;
    engine.body = [](int) { return false; };
    engine.StartProcessing(true);
    engine.JoinProcessing();
    EXPECT_EQ(engine.passes.load(), 1);
    EXPECT_FALSE(engine.busy.load());
    EXPECT_EQ(engine.processingThreads.load(), 0);
}

// An exception that leaves a thread's function ends the whole program, so the processing thread
// has to catch it and turn it into the fatal error state.
TEST(Scheduling, AnExceptionInAPassIsFatalNotATerminate) {
    ScriptedEngine engine;
    engine.productName = "P";
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not fit body.
    engine.body = [](int) -> bool { throw std::runtime_error("oops"); };
    engine.StartProcessing(true);
    engine.JoinProcessing();
    EXPECT_EQ(engine.runState.load(), RunState::FatalError);
    const auto e = engine.GetErrorSnapshot();
    EXPECT_EQ(e.title, "Fatal error");
    // The product name is put in front with nothing between: "P" and "Fatal error: oops" give this
    // text.
    EXPECT_EQ(e.text, "PFatal error: oops");
    EXPECT_EQ(engine.processingThreads.load(), 0);
}

TEST(Scheduling, AThreadThatCannotStartLeavesTheEngineUsable) {
    ScriptedEngine engine;
    processing_testing::SetThreadStartFailure(true);
    engine.StartProcessing(true);
    processing_testing::SetThreadStartFailure(false);
    // The count has to be given back when the start fails. If it stayed at 1, later requests would
    // rely on a thread that does not exist and no pass would run again.
    EXPECT_EQ(engine.processingThreads.load(), 0);
    EXPECT_FALSE(engine.busy.load());
    EXPECT_FALSE(engine.processingThread.joinable());
    const auto e = engine.GetErrorSnapshot();
    EXPECT_TRUE(e.pending);
    EXPECT_EQ(e.title, "Process Image Error");
    EXPECT_EQ(engine.passes.load(), 0);

    engine.StartProcessing(true);
    engine.JoinProcessing();
    EXPECT_EQ(engine.passes.load(), 1);
}

TEST(Scheduling, RerunIfChangedRendersOnTheCallerUnlessABatchRuns) {
    struct Case {
        BatchState state;
        bool changed;
        bool renders;
    };
    // A batch that is processing or done holds the render back. An empty or stopped one, or one
    // still loading previews, lets it through.
    const Case cases[] = {
        {BatchState::Empty, true, true},         {BatchState::Stopped, true, true},
        {BatchState::LoadingPreviews, true, true}, {BatchState::Processing, true, false},
        {BatchState::Done, true, false},         {BatchState::Empty, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state) << " changed " << c.changed);
        ScriptedEngine engine;
        engine.batchList.batchState = c.state;
        engine.parametersChanged = c.changed;
        engine.RerunIfChanged();
        EXPECT_EQ(engine.passes.load(), c.renders ? 1 : 0);
        // The flag is used up only by a pass that ran: with a batch processing it stays true, so
        // the change is not forgotten.
        EXPECT_EQ(engine.parametersChanged, c.changed && !c.renders);
        if (c.renders) {
            EXPECT_FALSE(engine.lastForced.load());
            EXPECT_TRUE(engine.lastOnCaller.load());
        }
        engine.batchList.batchState = BatchState::Empty;
    }
}

TEST(Scheduling, RerunIfChangedWaitsForTheRunningPass) {
    ScriptedEngine engine;
    std::latch inPass(1), rerunCalled(1);
    engine.body = [&](int pass) {
        if (pass == 1) {
            inPass.count_down();
            // Holds pass 1 until the second thread is about to call RerunIfChanged, so the
            // processing thread is still counted at that point or has only just finished.
            rerunCalled.wait();
        }
        return true;
    };
    engine.StartProcessing(true);
    inPass.wait();
    engine.parametersChanged = true;
    // The interface thread: its unforced pass must come after the running one,
    // not return early because a thread is still counted.
    std::thread ui([&] {
        // The latch must open before the call: RerunIfChanged waits for the running pass, and that
        // pass waits for this latch. The other way round, both would wait forever.
        rerunCalled.count_down();
        engine.RerunIfChanged();
    });
    ui.join();
    // Both orders of the race end the same way, with the held pass and then the unforced one. One
    // pass would mean that the unforced render had returned early.
    EXPECT_EQ(engine.passes.load(), 2);
    EXPECT_FALSE(engine.lastForced.load());
    EXPECT_FALSE(engine.parametersChanged);
}

TEST(Scheduling, InvalidateOutputAsksForTheNetworkAgain) {
    ScriptedEngine engine;
    engine.passStarted = true;
    engine.outputValid = true;
    // Both flags must fall: outputValid so that the network runs again, passStarted so that a pass
    // is seen to be due.
    engine.InvalidateOutput();
    EXPECT_FALSE(engine.passStarted.load());
    EXPECT_FALSE(engine.outputValid.load());
}

TEST(StartPreview, WithoutAPhotographOnlyThePanelHeightsChange) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        ScriptedEngine engine;
        engine.interfaceScale = scale;
        engine.StartPreview();
        // The heights are cut to whole pixels after scaling: at 1.5 the strip is 273 and the bar
        // 90.
        EXPECT_EQ(engine.batchStripHeight, static_cast<int>(scale * 182.0f));
        EXPECT_EQ(engine.barHeight, static_cast<int>(scale * 60.0f));
        EXPECT_EQ(engine.passes.load(), 0);
        EXPECT_FALSE(engine.processingThread.joinable());
    }
}

TEST(StartPreview, StartsTheProcessingThreadAndTheTextures) {
    for (bool withDevice : {false, true}) {
        SCOPED_TRACE(withDevice);
        FakeSynaptor fake;
        PhotoCreator engine(true);
        fake.Attach(engine);
        engine.scaleFactor = 100;
        int dummyDevice = 0;
        if (withDevice) engine.device = &dummyDevice;
        renderfixtures::LoadPhoto(engine, 40, 30);
        ASSERT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
        engine.StartPreview();
        // The texture is made at the end of the pass, so the checks below have to wait for the
        // thread to finish.
        engine.JoinProcessing();
        EXPECT_TRUE(engine.outputValid.load());
        EXPECT_FALSE(engine.busy.load());
        EXPECT_EQ(fake.predictCalls, 1);
        if (withDevice) {
            ASSERT_NE(engine.resultTexture, nullptr);
            ASSERT_NE(engine.originalTexture, nullptr);
            EXPECT_EQ(engine.resultTexture->width(), 40);
            // The pass replaced the first result texture; the old one waits.
            EXPECT_EQ(engine.releaseQueue.Size(), 1u);
        } else {
            // Without a window there is nothing to make textures for.
            EXPECT_EQ(engine.resultTexture, nullptr);
            EXPECT_EQ(engine.originalTexture, nullptr);
        }
        // ReleaseImage moves the textures into the queue and ReleaseAll empties it. The device
        // pointer is cleared last, because its variable is destroyed before the engine.
        engine.ReleaseImage();
        engine.releaseQueue.ReleaseAll();
        engine.device = nullptr;
    }
}

// A reload stops the running pass and starts another: two passes in all. A fatal error, whether
// raised before the reload or by the pass it stops, must survive, and then there is no second
// pass.
TEST(ReloadModel, KeepsAFatalErrorAndOtherwiseRunsAgain) {
    struct Case {
        const char* name;
        bool fatalBefore;   // raised earlier in the same frame
        bool passRaisesIt;  // raised by the pass the reload stops
        RunState after;
        int passes;
    };
    const Case cases[] = {
        {"no error", false, false, RunState::Running, 2},
        {"fatal error before the reload", true, false, RunState::FatalError, 1},
        {"fatal error from the stopped pass", false, true, RunState::FatalError, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir config;
        // Points the configuration folder at a temporary one, so that the test does not touch the
        // user's own.
        testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
        ScriptedEngine engine;
        renderfixtures::LoadPhoto(engine, 8, 8);
        std::latch inFirstPass(1);
        engine.body = [&](int pass) -> bool {
            if (pass != 1) return true;
            inFirstPass.count_down();
            // The script waits for the reload to reach it, as an interrupted network run would.
            // FatalError has to end the wait too: in the second case the state stays there, and
            // the reload would otherwise wait forever.
            while (engine.runState.load() != RunState::ReloadingModel && engine.runState.load() != RunState::FatalError) {
                std::this_thread::yield();
            }
            // Thrown while ReloadModel waits for this pass. The thread sets FatalError on the way
            // out, and the reload must not overwrite it.
            if (c.passRaisesIt) throw std::runtime_error("the network broke");
            return true;
        };
        engine.StartProcessing(true);
        inFirstPass.wait();
        if (c.fatalBefore) engine.runState = RunState::FatalError;
        engine.ReloadModel(true);
        engine.JoinProcessing();
        EXPECT_EQ(engine.runState.load(), c.after);
        EXPECT_EQ(engine.passes.load(), c.passes);
        engine.ReleaseImage();
    }
}

// Cancelling in the standalone program closes the photograph, drops messages and makes the engine
// ready for the next one, but keeps the user's strength.
TEST(Cancel, StopsTheNetworkAndClosesThePhotograph) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.scaleFactor = 100;
    renderfixtures::LoadPhoto(engine, 40, 30);
    ASSERT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
    engine.SetAlpha1(1.5f);
    engine.AddToast(1000, ToastType::Plain, "a toast", "");
    std::latch inRun(1);
    // The callback below compares with 50 exactly, so the steps have to land on it; eight equal
    // steps are 12.5 each.
    fake.progressSteps = 8;
    fake.beforeProgress = [&](float percent) {
        // Keeps the network in the middle of its run until Cancel changes the run state, so the
        // cancel certainly meets a working network and not a finished one.
        if (percent == 50.0f) {
            inRun.count_down();
            while (engine.runState.load() == RunState::Running) std::this_thread::yield();
        }
    };
    engine.StartProcessing(true);
    inRun.wait();
    engine.Cancel();
    // Shows that the run was ended by its progress callback and did not simply reach its end.
    EXPECT_TRUE(fake.progressStoppedRun);
    EXPECT_EQ(engine.runState.load(), RunState::Running);
    EXPECT_FALSE(engine.busy.load());
    EXPECT_FALSE(engine.outputValid.load());
    // A run stopped on purpose must not be reported to the user as a failed one.
    EXPECT_FALSE(engine.GetErrorSnapshot().pending);
    EXPECT_TRUE(engine.TakeToasts().empty());
    EXPECT_TRUE(engine.imageHandler.sourceImage.Empty());
    EXPECT_TRUE(engine.result.Empty());
    EXPECT_FALSE(engine.processingThread.joinable());
    EXPECT_EQ(engine.alpha1, 1.5f);
}

// Standalone, the photograph is closed and the engine goes back to Running. With a host, the
// photograph stays and the state remains Cancelled. A batch that was processing or done becomes
// Stopped, while one loading previews goes on.
TEST(Cancel, BatchStatesAndHostMode) {
    struct Case {
        bool standalone;
        BatchState before, after;
        RunState run;
        bool released;
        RunState start = RunState::Running;
    };
    const Case cases[] = {
        {true, BatchState::LoadingPreviews, BatchState::LoadingPreviews, RunState::Running, true},
        {true, BatchState::Processing, BatchState::Stopped, RunState::Running, true},
        {true, BatchState::Done, BatchState::Stopped, RunState::Running, true},
        {false, BatchState::Empty, BatchState::Empty, RunState::Cancelled, false},
        // A fatal error is never turned back into a running state.
        {true, BatchState::Empty, BatchState::Empty, RunState::FatalError, true, RunState::FatalError},
        {false, BatchState::Empty, BatchState::Empty, RunState::FatalError, false, RunState::FatalError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "standalone " << c.standalone << " batch " << static_cast<int>(c.before));
        ScriptedEngine engine;
        engine.standalone = c.standalone;
        engine.batchList.batchState = c.before;
        engine.savePending = true;
        renderfixtures::LoadPhoto(engine, 8, 8);
        // Set after the photograph is loaded, so that Cancel meets exactly the state the row asks
        // for.
        engine.runState = c.start;
        engine.Cancel();
        EXPECT_EQ(engine.batchList.batchState.load(), c.after);
        EXPECT_EQ(engine.runState.load(), c.run);
        // A save that was still waiting is dropped in all these cases, since the photograph it was
        // meant for may be gone.
        EXPECT_FALSE(engine.savePending);
        EXPECT_EQ(engine.imageHandler.sourceImage.Empty(), c.released);
        engine.batchList.batchState = BatchState::Empty;
    }
}

}  // namespace

namespace {

// C++ destroys the derived part of an object before its base. Waiting for the thread in the base
// destructor alone would be too late, as the pass could still be using members of PhotoCreator.
TEST(Destruction, WaitsForTheRunningPassBeforeTheEditionGoes) {
    FakeSynaptor fake;
    std::latch inRun(1);
    fake.progressSteps = 2;
    // The fake, the latch and this flag live outside the inner block, because the pass still uses
    // them while the engine is being destroyed.
    std::atomic<bool> release{false};
    fake.beforeProgress = [&](float percent) {
        if (percent == 50.0f) {
            inRun.count_down();
            while (!release.load()) std::this_thread::yield();
        }
    };
    {
        PhotoCreator engine(true);
        fake.Attach(engine);
        engine.scaleFactor = 100;
        renderfixtures::LoadPhoto(engine, 40, 30);
        ASSERT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
        engine.StartProcessing(true);
        // The pass is now known to be inside the network run, so the end of the block meets a
        // thread that has work left.
        inRun.wait();
        release = true;  // the pass goes on into the edition's blend while the engine is deleted
    }
    SUCCEED();  // under the sanitizers a pass outliving its edition is reported
}

}  // namespace
