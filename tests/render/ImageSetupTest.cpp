// A new photograph: preview sizing, buffers, the face-size estimate and the
// portrait scale's network steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "PhotoCreator.h"
#include "base/Settings.h"
#include "engine/PortraitScale.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace {

// PreviewSizeFor returns the size and the factor used for it, and the factor is checked too, as
// 3000 divided by the longer side. A photograph already within 3000 keeps its size and factor 1,
// so 100 x 80 is not enlarged.
TEST(PreviewSize, LongerSideAtMost3000AndNeverEmpty) {
    struct Case {
        int w, h, pw, ph;
        float scale;
    };
    // Sides are truncated, not rounded: 3001 x 3000 / 4500 is 2000.67 and gives 2000, and 2999 x
    // 0.6 is 1799.4 and gives 1799. A side that would truncate to 0 is raised to 1.
    const Case cases[] = {
        {6000, 4000, 3000, 2000, 0.5f},
        {4500, 3001, 3000, 2000, 3000.0f / 4500.0f},
        {2999, 5000, 1799, 3000, 0.6f},
        {3000, 3000, 3000, 3000, 1.0f},
        {3001, 3001, 3000, 3000, 3000.0f / 3001.0f},  // width not greater: s from the height
        {100, 80, 100, 80, 1.0f},
        {100000, 1, 3000, 1, 0.03f},  // would truncate to 0 rows
        {1, 100000, 1, 3000, 0.03f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const PreviewSize p = PreviewSizeFor(c.w, c.h);
        EXPECT_EQ(p.width, c.pw);
        EXPECT_EQ(p.height, c.ph);
        EXPECT_FLOAT_EQ(p.scale, c.scale);
    }
}

TEST(PortraitScale, FaceRatioClasses) {
    struct Case {
        float ratio;
        PortraitScale want;
    };
    // The limits belong to half-length: exactly 0.25 is not yet a close-up. Ratios too small to be
    // a face, zero, negative values and NaN all fall back to close-up, so a failed estimate of -1
    // still gives a usable class.
    const Case cases[] = {
        {0.26f, PortraitCloseUp},    {0.25f, PortraitHalfLength}, {0.2f, PortraitHalfLength},
        // 0.14 in single precision lies just above 0.14 in double precision.
        {0.14f, PortraitHalfLength}, {0.1399f, PortraitFullLength}, {0.05f, PortraitFullLength},
        {0.0005f, PortraitCloseUp},  {0.0f, PortraitCloseUp},       {-1.0f, PortraitCloseUp},
        {NAN, PortraitCloseUp},
    };
    for (const Case& c : cases) EXPECT_EQ(FaceRatioClass(c.ratio), c.want) << c.ratio;
}

TEST(PortraitScale, FaceRatioBandsTellNoEstimateApart) {
    struct Case {
        float ratio;
        FaceRatioBand want;
    };
    // The rows 0.0011 and 0.0005 lie on either side of the smallest ratio taken as a face. Below
    // it the band is Unknown, while FaceRatioClass answers close-up there; only the band tells a
    // missing estimate from a real close-up.
    const Case cases[] = {
        {0.26f, FaceRatioBand::CloseUp},      {0.25f, FaceRatioBand::HalfLength},
        {0.14f, FaceRatioBand::HalfLength},   {0.1399f, FaceRatioBand::FullLength},
        {0.0011f, FaceRatioBand::FullLength}, {0.0005f, FaceRatioBand::Unknown},
        {0.0f, FaceRatioBand::Unknown},       {-1.0f, FaceRatioBand::Unknown},
        {NAN, FaceRatioBand::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_EQ(FaceRatioBandOf(c.ratio), c.want);
        // The automatic choice takes the band's class, close-up without one.
        const PortraitScale cls = c.want == FaceRatioBand::HalfLength   ? PortraitHalfLength
                                  : c.want == FaceRatioBand::FullLength ? PortraitFullLength
                                                                        : PortraitCloseUp;
        EXPECT_EQ(FaceRatioClass(c.ratio), cls);
    }
}

TEST(PortraitScale, ScaleSteps) {
    struct Case {
        int mode, w, h, ref, factor, steps;
    };
    // Close-up steps are (w + h) / 2 / (ref x 1000 / factor) in whole numbers, held to 1..25: 5000
    // / 2000 = 2 in the first row, and 60000 / 500 = 120, cut to 25, for factor 400. A mode other
    // than the three classes gives 1 whatever the size. In the last row w + h no longer fits 32
    // bits, so the sum needs a wider type.
    const Case cases[] = {
        {PortraitCloseUp, 6000, 4000, 200, 100, 2},
        {PortraitHalfLength, 6000, 4000, 200, 100, 1},
        {PortraitFullLength, 6000, 4000, 200, 100, 1},  // 0, clamped
        {PortraitUnset, 60000, 40000, 200, 100, 1},
        {PortraitAuto, 6000, 4000, 200, 100, 1},  // Auto is resolved by the caller
        {7, 6000, 4000, 200, 100, 1},
        {PortraitCloseUp, 60000, 60000, 200, 400, 25},
        {PortraitCloseUp, 8000, 8000, 80, 100, 10},  // the engine's own reference size
        {PortraitCloseUp, 6000, 4000, 0, 100, 25},   // no division by zero
        {PortraitCloseUp, 6000, 4000, -200, 100, 1},
        {PortraitCloseUp, 2147483647, 2147483647, 200, 100, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.w << "x" << c.h << " ref " << c.ref);
        EXPECT_EQ(ScaleStepsFor(c.mode, c.w, c.h, c.ref, c.factor), c.steps);
    }
}

TEST(SetImage, SizesBuffersEstimatesTheFaceAndFillsThePreview) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    // The step counts expected from this engine are worked out for a factor of 100, so it is fixed
    // here rather than left to a stored setting.
    engine.scaleFactor = 100;
    engine.scale = PortraitAuto;
    fake.faceRatio = 0.3f;
    renderfixtures::LoadPhoto(engine, 3600, 60);
    ASSERT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));

    EXPECT_TRUE(engine.busy.load());  // until the first pass
    EXPECT_FALSE(engine.outputValid.load());
    EXPECT_EQ(engine.previewWidth, 3000);
    // 60 rows x 3000 / 3600 = 50. The preview shrinks with the longer side, while the result
    // buffer keeps the photograph's 3600 columns.
    EXPECT_EQ(engine.previewHeight, 50);
    EXPECT_EQ(engine.preview.width, 3000);
    EXPECT_EQ(engine.preview.channels, 4);
    EXPECT_EQ(engine.result.width, 3600);
    EXPECT_EQ(engine.outputDisplay.channels, 4);
    ASSERT_TRUE(engine.mask);
    // A new mask is 255 throughout, so the retouch applies everywhere until something is erased.
    // ASSERT stops at the first wrong pixel; EXPECT could print 216000 failures.
    for (int i = 0; i < 3600 * 60; ++i) ASSERT_EQ(engine.mask[i], 255) << i;

    EXPECT_EQ(fake.faceCalls, 1);
    // The face-size network gets a square of 256 x 256 even for a strip of 3600 x 60.
    EXPECT_EQ(fake.faceWidth, 256);
    EXPECT_EQ(fake.faceHeight, 256);
    EXPECT_FLOAT_EQ(engine.faceRatio, 0.3f);
    // Auto with ratio 0.3 is close-up: (3600 + 60) / 2 / (200 x 1000 / 100) = 0, so 1.
    EXPECT_EQ(engine.scaleSteps, 1);

    // The expected preview comes from the same downscale, so the bytes can be compared exactly. A
    // match shows that SetImage leaves the plain photograph in the preview, with no network result
    // blended in yet.
    FloatImage want;
    ASSERT_TRUE(want.Allocate(3000, 50, 4));
    FloatImage::DownscaleToRgba(engine.imageHandler.sourceImage, want);
    EXPECT_EQ(0, std::memcmp(want.data(), engine.preview.data(), 3000 * 50 * 4 * sizeof(float)));
    EXPECT_FALSE(engine.GetErrorSnapshot().pending);
}

// A refusal must leave busy false: it is the render pass that clears the flag, and none follows
// here. The face-size network is not run either.
TEST(SetImage, RefusesAnEmptyPhotograph) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    FloatImage empty;
    EXPECT_FALSE(engine.SetImage(empty));
    EXPECT_FALSE(engine.busy.load());
    EXPECT_EQ(fake.faceCalls, 0);
}

TEST(EstimateFaceSize, OutcomesAndReports) {
    struct Case {
        const char* name;
        bool faceModel;
        const char* faceSetting;  // null: default
        bool returnsNothing;
        const char* libraryText;
        RunState state;
        float ratio;
        bool reported;
        const char* text;
    };
    // The return value tells the outcomes apart: the ratio when it is used, 0 without a model or
    // with the setting at 0, and -1 after a failure. A library text alone counts as a failure,
    // even though the fake still returns 0.2 in that row. Stopping or reloading suppresses the
    // report but not the -1.
    const Case cases[] = {
        {"estimate used", true, nullptr, false, "", RunState::Running, 0.2f, false, ""},
        {"no face-size model", false, nullptr, false, "", RunState::Running, 0.0f, false, ""},
        {"setting 0: runs, not used", true, "0", false, "", RunState::Running, 0.0f, false, ""},
        {"no output", true, nullptr, true, "", RunState::Running, -1.0f, true, "Failed to process image for face size"},
        {"library error text", true, nullptr, false, "bad input", RunState::Running, -1.0f, true,
         "bad input\nFailed to process image for face size"},
        {"silent while stopping", true, nullptr, true, "", RunState::StopRequested, -1.0f, false, ""},
        {"silent while reloading", true, nullptr, true, "", RunState::ReloadingModel, -1.0f, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty configuration folder, set before the engine exists, so the "0"
        // stored by one case cannot reach the next or the user's own settings.
        testsupport::TempDir config;
        testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
        FakeSynaptor fake;
        PhotoCreator engine(true);
        fake.Attach(engine);
        // Keeping one name leaves the main network without a face-size model beside it.
        if (!c.faceModel) engine.modelNames.resize(1);
        if (c.faceSetting) WriteRegistryString(engine.registryFolder, "faceSize", c.faceSetting);
        fake.faceRatio = 0.2f;
        fake.faceReturnsNothing = c.returnsNothing;
        fake.faceErrorText = c.libraryText;
        engine.runState = c.state;
        renderfixtures::LoadPhoto(engine, 100, 80);
        EXPECT_FLOAT_EQ(engine.EstimateFaceSize(), c.ratio);
        // The setting 0 does not save the run: the network is still called once and only its
        // answer is dropped.
        EXPECT_EQ(fake.faceCalls, c.faceModel ? 1 : 0);
        const auto e = engine.GetErrorSnapshot();
        EXPECT_EQ(e.pending, c.reported);
        if (c.reported) {
            EXPECT_EQ(e.title, "Face Size error");
            EXPECT_EQ(e.text, c.text);
        }
    }
}

// A successful estimate must not clear a waiting error, and a failing one adds its lines below it.
// The first title stays, so the message box is still headed by the earliest error.
TEST(EstimateFaceSize, AnErrorWaitingToBeShownIsKept) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    renderfixtures::LoadPhoto(engine, 64, 64);
    engine.AddError("Earlier", "an earlier error");
    engine.EstimateFaceSize();
    EXPECT_EQ(engine.GetErrorSnapshot().text, "an earlier error");
    fake.faceReturnsNothing = true;
    fake.faceErrorText = "lib";
    engine.EstimateFaceSize();
    const auto e = engine.GetErrorSnapshot();
    EXPECT_EQ(e.text, "an earlier error\nlib\nFailed to process image for face size");
    EXPECT_EQ(e.title, "Earlier");
}

// The face ratio counts only when the scale target holds Auto. With a class chosen, -1 changes
// nothing, and with Unset the answer is 1 although 0.2 would mean half-length.
TEST(GetScaleFactor, FollowsTheScaleTargetAndTheFaceClass) {
    struct Case {
        int32_t scale;
        float faceRatio;
        int steps;
    };
    // 12000 x 8000, ref 200, factor 100: close-up 5, half-length 2, full-length 1.
    const Case cases[] = {
        {PortraitCloseUp, -1.0f, 5}, {PortraitHalfLength, -1.0f, 2}, {PortraitFullLength, -1.0f, 1},
        {PortraitAuto, 0.3f, 5},     {PortraitAuto, 0.2f, 2},        {PortraitAuto, -1.0f, 5},
        {PortraitUnset, 0.2f, 1},
    };
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.scaleFactor = 100;
    FloatImage& image = engine.imageHandler.sourceImage;
    // Only the dimensions matter; the test writes no pixels. At 12000 x 8000 x 3 floats this takes
    // about 1.15 GB, which is why one engine serves all cases.
    ASSERT_TRUE(image.Allocate(12000, 8000, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " ratio " << c.faceRatio);
        int32_t hostScale = c.scale;
        engine.SetScaleTarget(&hostScale);
        engine.faceRatio = c.faceRatio;
        EXPECT_EQ(engine.GetScaleFactor(engine.scaleReferenceSize), c.steps);
    }
    // The target still points at the loop's hostScale, which no longer exists. It must go back to
    // the engine's own field before anything reads it again.
    engine.SetScaleTarget(&engine.scale);
}

TEST(ChangePortraitScale, WritesTheTargetAndSaysWhenTheNetworkRunsAgain) {
    struct Case {
        const char* name;
        int32_t before, mode;
        float faceRatio;
        int32_t revision;  // chosen; the loaded one is 0
        bool rerun;
        int steps;
    };
    // 12000 x 8000, ref 200, factor 100: close-up 5, half-length 2, full-length 1.
    const Case cases[] = {
        {"close-up to half-length", PortraitCloseUp, PortraitHalfLength, -1.0f, 0, true, 2},
        {"full-length to close-up", PortraitFullLength, PortraitCloseUp, -1.0f, 0, true, 5},
        {"Auto finding the same steps", PortraitCloseUp, PortraitAuto, 0.3f, 0, false, 5},
        {"Auto without an estimate", PortraitHalfLength, PortraitAuto, -1.0f, 0, true, 5},
        {"the same button", PortraitHalfLength, PortraitHalfLength, 0.3f, 0, false, 2},
        {"another model revision", PortraitHalfLength, PortraitHalfLength, 0.3f, 1, true, 2},
    };
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.scaleFactor = 100;
    ASSERT_TRUE(engine.imageHandler.sourceImage.Allocate(12000, 8000, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t hostScale = c.before;
        engine.SetScaleTarget(&hostScale);
        engine.faceRatio = c.faceRatio;
        // This brings scaleSteps in line with the mode before the change; the next call compares
        // against it, and a count left by the previous case would falsify the answer.
        engine.UpdateScaleSteps();
        engine.modelLoadState = 0;
        engine.modelrevision = c.revision;
        EXPECT_EQ(engine.ChangePortraitScale(c.mode), c.rerun);
        // The host's value is written even when no rerun is needed, and the engine's own scale
        // field stays untouched because the target points elsewhere.
        EXPECT_EQ(hostScale, c.mode);
        EXPECT_EQ(engine.scaleSteps, c.steps);
        EXPECT_EQ(engine.scale, PortraitUnset);
    }
    engine.SetScaleTarget(&engine.scale);
}

// The stored factor is held to 5..400, so 1000 becomes 400 and 1 becomes 5.
TEST(GetScaleFactor, ReadsTheSettingOnceClamped) {
    for (const auto& [stored, used] : {std::pair{"1000", 400}, std::pair{"1", 5}, std::pair{"250", 250}}) {
        SCOPED_TRACE(stored);
        testsupport::TempDir config;
        testsupport::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
        FakeSynaptor fake;
        PhotoCreator engine(true);
        // The setting is written after the engine is built, so a value read in the constructor
        // would miss it. The engine must be new each time, with scaleFactor not yet set. The step
        // count for the 10 x 10 photograph is of no interest.
        WriteRegistryString(engine.registryFolder, "scaleFactor", stored);
        renderfixtures::LoadPhoto(engine, 10, 10);
        engine.GetScaleFactor(200);
        EXPECT_EQ(engine.scaleFactor, used);
    }
}

}  // namespace
