// The tiled network run: what is sent to the library, what is accepted back,
// progress and stop requests, and every failure's report.
#include <gtest/gtest.h>

#include <vector>

#include "PhotoCreator.h"
#include "engine/NetworkRun.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"

namespace {

// The fake is declared before the engine, so it is destroyed after it; the engine's bindings point
// to the fake and must not outlive it.
struct Rig {
    FakeSynaptor fake;
    PhotoCreator engine{true};
    Rig(int w = 48, int h = 32) {
        fake.Attach(engine);
        engine.scaleFactor = 100;
        engine.scale = PortraitCloseUp;
        renderfixtures::LoadPhoto(engine, w, h);
        // SetImage would leave the engine busy until the first render pass. Setting the flag here
        // lets the tests see which outcomes of ProcessImage clear it and which leave it.
        engine.busy = true;
    }
};

TEST(ProcessImage, SendsThePhotographInPlaceWithTileStepAndNegativeScale) {
    Rig rig(12000, 8);  // close-up: (12000 + 8) / 2 / 2000 = 3 steps
    // The second argument is the overlap, and the library gets the step between tiles: 640 - 128 =
    // 512. The scale steps are passed negated, so 3 arrives as -3.
    ASSERT_TRUE(rig.engine.ProcessImage(640, 128, true, nullptr));
    EXPECT_EQ(rig.fake.predictCalls, 1);
    EXPECT_EQ(rig.fake.lastTile, 640);
    EXPECT_EQ(rig.fake.lastStep, 512);
    EXPECT_EQ(rig.fake.lastScale, -3);
    EXPECT_EQ(rig.fake.lastInput.data, rig.engine.imageHandler.sourceImage.data());  // no copy
    EXPECT_EQ(rig.fake.lastInput.width, 12000);
    EXPECT_EQ(rig.fake.lastInput.channels, 3);
    EXPECT_TRUE(rig.engine.outputValid.load());
    EXPECT_EQ(rig.engine.networkOutput.channels, 4);
    EXPECT_TRUE(rig.engine.busy.load());  // the render pass clears it

    // While the output is valid nothing runs again.
    ASSERT_TRUE(rig.engine.ProcessImage(640, 128, true, nullptr));
    EXPECT_EQ(rig.fake.predictCalls, 1);
}

// A re-run (after a model reload) gives the last output back to the library
// first: at most one full-size output is held.
TEST(ProcessImage, ARerunFreesThePreviousOutputFirst) {
    Rig rig;
    ASSERT_TRUE(rig.engine.ProcessImage(640, 128, true, nullptr));
    EXPECT_EQ(rig.fake.deallocateCalls, 0);
    for (int run = 1; run <= 2; ++run) {
        // Clearing the flag by hand stands for the reload: with a valid output ProcessImage would
        // return true without a run. The first run had nothing to free, so frees stay one behind
        // predictions.
        rig.engine.outputValid = false;
        ASSERT_TRUE(rig.engine.ProcessImage(640, 128, true, nullptr));
        EXPECT_EQ(rig.fake.predictCalls, run + 1);
        EXPECT_EQ(rig.fake.deallocateCalls, run);
    }
}

TEST(ProcessImage, SmallImagesAndMissingEntryPoints) {
    struct Case {
        const char* name;
        int w, h;
        bool removeTilesFloat, removeImageFloat;
        bool sent;
        const char* text = "Failed to process image";
    };
    // A photograph is refused only when neither side exceeds 4, so 5 x 1 and 1 x 5 still go to the
    // library. Both float entry points are needed; if either is missing the run fails before any
    // prediction.
    const Case cases[] = {
        {"4 x 4 is never sent", 4, 4, false, false, false,
         "The photograph is too small to retouch: 4x4 pixels (more than 4 across or down are needed)"},
        {"5 x 1 is sent", 5, 1, false, false, true},
        {"1 x 5 is sent", 1, 5, false, false, true},
        {"without predictByTilesFloat", 32, 32, true, false, false},
        {"without predictByTilesImageFloat", 32, 32, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.w, c.h);
        // Entry points are taken away after Attach has filled them, as with a library that lacks
        // the function.
        if (c.removeTilesFloat) rig.engine.bindings[0]->predictByTilesFloat = nullptr;
        if (c.removeImageFloat) rig.engine.bindings[0]->predictByTilesImageFloat = nullptr;
        EXPECT_EQ(rig.engine.ProcessImage(640, 128, true, nullptr), c.sent);
        EXPECT_EQ(rig.fake.predictCalls, c.sent ? 1 : 0);
        const auto e = rig.engine.GetErrorSnapshot();
        EXPECT_EQ(e.pending, !c.sent);
        if (!c.sent) {
            EXPECT_EQ(e.title, "Process Image Error");
            EXPECT_EQ(e.text, c.text);
            // On failure ProcessImage clears busy itself, since no successful render pass follows
            // to do it.
            EXPECT_FALSE(rig.engine.busy.load());
        }
    }
}

TEST(ProcessImage, RefusesOutputOfAnotherShape) {
    struct Case {
        const char* name;
        int widthChange, heightChange, channels;
    };
    // Both size and channel count must match exactly. The blend steps through the output with the
    // edition's channel count, so three channels read as four would run past the end of the
    // pixels.
    const Case cases[] = {
        {"one column short", -1, 0, 4},
        {"one row more", 0, 1, 4},
        {"three channels for a four-channel edition", 0, 0, 3},
        {"one channel", 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.fake.widthChange = c.widthChange;
        rig.fake.heightChange = c.heightChange;
        rig.fake.outChannels = c.channels;
        EXPECT_FALSE(rig.engine.ProcessImage(640, 128, true, nullptr));
        EXPECT_FALSE(rig.engine.outputValid.load());
        // A refused output is not kept: the pointer is null as well as the valid flag false, so
        // later code cannot read pixels of the wrong shape.
        EXPECT_EQ(rig.engine.networkOutput.data, nullptr);
        EXPECT_EQ(rig.engine.GetErrorSnapshot().text, "Failed to process image");
        // The render pass then stops before reading anything.
        EXPECT_FALSE(rig.engine.Render(true, nullptr, true));
    }
}

TEST(ProcessImage, FailuresReportTheLibraryTextOrStaySilentOnStop) {
    struct Case {
        const char* name;
        const char* libraryText;
        RunState state;  // set during the run
        BatchState batch;
        bool errorBefore;
        bool reported;
        const char* text;
    };
    // The library's text comes first, on its own line, and is left out when empty. Whether
    // anything is reported depends on the state found after the run: a stop, a reload or a stopped
    // batch makes the failure expected.
    const Case cases[] = {
        {"empty library text", "", RunState::Running, BatchState::Empty, false, true, "Failed to process image"},
        {"library text on a line of its own", "out of memory", RunState::Running, BatchState::Empty, false, true,
         "out of memory\nFailed to process image"},
        {"cancel: silent and clears a pending flag", "x", RunState::StopRequested, BatchState::Empty, true, false, ""},
        {"model reload: silent", "x", RunState::ReloadingModel, BatchState::Empty, false, false, ""},
        {"batch stopped: silent", "x", RunState::Running, BatchState::Stopped, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.errorBefore) rig.engine.AddError("T", "before");
        rig.fake.returnNothing = true;
        rig.fake.progressSteps = 0;
        // The state changes from inside the run, just before a progress call, so ProcessImage
        // starts normally and meets the stop only when the library comes back empty. The lambda
        // refers to rig and c, which both last until the end of this pass.
        rig.fake.beforeProgress = [&](float) {
            rig.engine.runState = c.state;
            rig.engine.batchList.batchState = c.batch;
        };
        rig.fake.errorText = c.libraryText;
        EXPECT_FALSE(rig.engine.ProcessImage(640, 128, true, nullptr));
        const auto e = rig.engine.GetErrorSnapshot();
        EXPECT_EQ(e.pending, c.reported);
        if (c.reported) {
            EXPECT_EQ(e.title, "Process Image Error");
            EXPECT_EQ(e.text, c.text);
        }
        EXPECT_FALSE(rig.engine.busy.load());
        rig.engine.batchList.batchState = BatchState::Empty;
    }
}

// The output pointer alone is no sign of success: here it is set although the call returns false.
// Readers must go by outputValid.
TEST(ProcessImage, AnOutputInAnyStateButRunningIsNotASuccess) {
    for (RunState state : {RunState::Apply, RunState::ApplyPending}) {
        SCOPED_TRACE(static_cast<int>(state));
        Rig rig;
        rig.engine.runState = state;  // the library runs on in these states
        EXPECT_FALSE(rig.engine.ProcessImage(640, 128, true, nullptr));
        EXPECT_EQ(rig.fake.predictCalls, 1);
        EXPECT_FALSE(rig.engine.outputValid.load());
        EXPECT_NE(rig.engine.networkOutput.data, nullptr);  // as the library left it
    }
}

// The exception must not leave ProcessImage; it becomes the FatalError state, and the library's
// text follows the fixed prefix on the same line. Unlike the other failures, this one does not
// clear busy.
TEST(ProcessImage, AnExceptionIsFatal) {
    Rig rig;
    rig.fake.throwInPredict = true;
    rig.fake.errorText = "lib says";
    EXPECT_FALSE(rig.engine.ProcessImage(640, 128, true, nullptr));
    EXPECT_EQ(rig.engine.runState.load(), RunState::FatalError);
    const auto e = rig.engine.GetErrorSnapshot();
    EXPECT_EQ(e.title, "Fatal error");
    EXPECT_EQ(e.text, "Quorvelle OcellineFatal error: lib says");
    EXPECT_TRUE(rig.engine.busy.load());  // left as it was
}

// The progress callback is a plain function pointer and cannot capture, so it records into this
// shared vector, which a test must clear before use.
std::vector<float> forwarded;
// The two integers belong to the caller and must arrive unchanged; the checks run on every
// forwarded call.
void RecordProgress(PhotoEngine*, float percent, int64_t a, int64_t b) {
    forwarded.push_back(percent);
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 9);
}

TEST(OnSynaptorProgress, PublishesForwardsAndAnswersStop) {
    PhotoCreator engine(true);
    forwarded.clear();
    engine.progressFn = &RecordProgress;
    EXPECT_FALSE(OnSynaptorProgress(&engine, 50.0f, 7, 9));
    EXPECT_FLOAT_EQ(engine.progress.load(), 0.5f);
    ASSERT_EQ(forwarded.size(), 1u);
    // The forwarded percent is percent x 0.98 + 1, which maps 0..100 onto 1..99. 50 is the value
    // that stays the same, while the engine's own progress is a fraction of 1.
    EXPECT_FLOAT_EQ(forwarded[0], 50.0f);
    // Without an engine there is nothing to publish to, and the answer is to carry on.
    EXPECT_FALSE(OnSynaptorProgress(nullptr, 10.0f, 7, 9));

    struct Case {
        RunState state;
        BatchState batch;
        bool stop;
    };
    // The answer true tells the library to stop. Running, Apply and ApplyPending let it go on, the
    // other states listed stop it, and a stopped batch stops it even while the engine is Running.
    const Case cases[] = {
        {RunState::Running, BatchState::Empty, false},       {RunState::Apply, BatchState::Empty, false},
        {RunState::ApplyPending, BatchState::Empty, false},  {RunState::StopRequested, BatchState::Empty, true},
        {RunState::ReloadingModel, BatchState::Empty, true}, {RunState::Cancelled, BatchState::Empty, true},
        {RunState::FatalError, BatchState::Empty, true},     {RunState::Running, BatchState::Stopped, true},
        {RunState::Running, BatchState::Processing, false},
    };
    for (const Case& c : cases) {
        engine.runState = c.state;
        engine.batchList.batchState = c.batch;
        EXPECT_EQ(OnSynaptorProgress(&engine, 0.0f, 7, 9), c.stop)
            << static_cast<int>(c.state) << " " << static_cast<int>(c.batch);
    }
    engine.batchList.batchState = BatchState::Empty;
    EXPECT_FLOAT_EQ(forwarded.back(), 1.0f);  // 0 x 0.98 + 1
}

}  // namespace
