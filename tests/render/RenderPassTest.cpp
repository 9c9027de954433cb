// The Ocelline render pass: the network once per photograph, the hard eye
// mask, the blend at the current strength and mask, the mask preview, the
// display copies, and the preview texture.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "PhotoCreator.h"
#include "engine/Parameters.h"
#include "kernels/Blend.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"

namespace {

using renderfixtures::Pixels;
using renderfixtures::PlainBlend;

// The fake is declared before the engine, so it is destroyed after it: the engine stays attached
// to it until its own teardown is over.
struct Rig {
    FakeSynaptor fake;
    PhotoCreator engine{true};
    // The fake goes in first, then the photograph, then SetImage, which makes the buffers that
    // Render needs. Without that last step a pass fails, as WithoutBuffersFailsAndLeavesBusy
    // shows.
    explicit Rig(int w = 64, int h = 40, bool overshoot = false) {
        fake.Attach(engine);
        engine.scaleFactor = 100;
        renderfixtures::LoadPhoto(engine, w, h, overshoot);
        // EXPECT rather than ASSERT, because the ASSERT macros return from the function and a
        // constructor cannot use them.
        EXPECT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
    }
    int64_t pixels() const { return static_cast<int64_t>(engine.imageHandler.sourceImage.pixelCount()); }
    // The network output with its eye mask binarised, as the pass must leave it.
    std::vector<float> output() const {
        const SynaptorImage& o = engine.networkOutput;
        // A copy, so that later passes cannot change the values a test compares against. The width
        // is widened to 64 bits before the multiplication, which keeps the product from
        // overflowing an int.
        return std::vector<float>(o.data, o.data + int64_t{o.width} * o.height * o.channels);
    }
    // The full-size result as a reader gets it (made now when it is behind),
    // box-filtered as the preview was made before.
    std::vector<float> downscaledResult() {
        // This must come before the downscale below: a display pass may leave the full-size result
        // behind, and the filter would then read pixels of an earlier strength or mask.
        EXPECT_TRUE(engine.EnsureResult());
        FloatImage p;
        p.Allocate(engine.preview.width, engine.preview.height, 4);
        FloatImage::DownscaleToRgba(engine.result, p);
        return Pixels(p);
    }
};

// The expected pixels come from the plain single-threaded blend and are compared for exact
// equality, so the engine has to produce the same floats however it divides the work.
TEST(RenderPass, RunsTheNetworkOnceAndBlendsAtTheCurrentStrength) {
    Rig rig(80, 50, true);
    // Paint part of the mask, as a brush would.
    for (int64_t p = 0; p < rig.pixels(); p += 3) rig.engine.mask[p] = static_cast<uint8_t>(p % 256);
    // The arguments are: for display, no progress callback, forced.
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    EXPECT_EQ(rig.fake.predictCalls, 1);
    EXPECT_TRUE(rig.engine.passStarted.load());
    EXPECT_FALSE(rig.engine.busy.load());

    const auto out = rig.output();
    for (int64_t p = 0; p < rig.pixels(); ++p) {
        // The output has four floats per pixel and the eye mask is the fourth: pixel 2 has its
        // mask at index 11.
        const float eye = out[p * 4 + 3];
        ASSERT_TRUE(eye == 0.0f || eye == 1.0f) << p;
    }
    const auto photo = Pixels(rig.engine.imageHandler.sourceImage);
    // Zero has to stay last, because the check after the loop reads the result that the final
    // strength leaves behind.
    for (float strength : {1.0f, 0.35f, 2.0f, 0.0f}) {
        SCOPED_TRACE(strength);
        rig.engine.SetAlpha1(strength);
        // RerunIfChanged renders only when this flag is set. If it were false, no pass would run
        // here and the result would still belong to the previous strength.
        rig.engine.parametersChanged = true;
        rig.engine.RerunIfChanged();
        EXPECT_EQ(rig.fake.predictCalls, 1);  // blending only
        const auto want = PlainBlend(out.data(), 4, photo.data(), rig.engine.mask.get(), strength, rig.pixels());
        ASSERT_TRUE(rig.engine.EnsureResult());
        EXPECT_EQ(Pixels(rig.engine.result), want);
        EXPECT_EQ(Pixels(rig.engine.preview), rig.downscaledResult());
    }
    // Strength 0: the photograph, clamped to 0..1.
    const auto result = Pixels(rig.engine.result);
    // The rig was made with overshoot, so the clamp has something to cut: a photograph value of
    // 1.2 has to come out as 1, and one of 0.4 unchanged.
    for (std::size_t i = 0; i < photo.size(); ++i) {
        ASSERT_EQ(result[i], kernels::Clamp01(photo[i])) << i;
    }
}

TEST(RenderPass, EyeMaskThresholdIsStrict) {
    Rig wide(8, 1);  // one side above 4 pixels is enough to be sent
    // The values sit on and close to both sides of one half: 0.5 itself must become 0, while
    // 0.5001 becomes 1. A comparison with "at least" would turn pixels 0 and 7 into 1.
    const float values[8] = {0.5f, 0.5001f, 0.4999f, 1.0f, 0.0f, 0.75f, 0.25f, 0.5f};
    wide.fake.fill = [&](const SynaptorImage&, float* out, int) {
        for (int p = 0; p < 8; ++p) {
            out[p * 4 + 0] = out[p * 4 + 1] = out[p * 4 + 2] = 0.9f;
            out[p * 4 + 3] = values[p];
        }
    };
    ASSERT_TRUE(wide.engine.Render(true, nullptr, true));
    const float want[8] = {0, 1, 0, 1, 0, 1, 0, 0};
    for (int p = 0; p < 8; ++p) EXPECT_EQ(wide.engine.networkOutput.data[p * 4 + 3], want[p]) << p;
    // Index 7 is the eye mask of pixel 1, whose network value is 0.5001. A display copy taken
    // before the threshold step would still hold that number.
    EXPECT_EQ(wide.engine.outputDisplay.data()[1 * 4 + 3], 1.0f);  // the display copy is the binarised one
}

// The table fixes two rules. Holding the view button shows the mask in display and full-size
// passes, except a save's full-size one. A mask tool shows it in display passes only, so the
// full-size result stays a blend while a brush is selected.
TEST(RenderPass, ShowsTheMaskPreviewWhenAskedOrWithAMaskTool) {
    struct Case {
        const char* name;
        bool showMask;
        int32_t tool;
        bool forDisplay;
        bool preview;  // mask preview rather than blend
        bool forSave = false;  // the pass is a save's (saveRenderPass)
    };
    const Case cases[] = {
        {"pan and zoom: blend", false, MaskToolPanZoom, true, false},
        {"hold to view mask", true, MaskToolPanZoom, true, true},
        {"brush", false, MaskToolBrush, true, true},
        {"eraser", false, MaskToolEraser, true, true},
        {"brush, full-size pass: blend", false, MaskToolBrush, false, false},
        {"hold, full-size pass", true, MaskToolPanZoom, false, true},
        {"hold, a save's full-size pass: blend", true, MaskToolPanZoom, false, false, true},
        {"hold, display pass during a save", true, MaskToolPanZoom, true, true, true},
    };
    // A new rig for each case, so that no preview, mask or tool carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(60, 45);
        rig.engine.SetAlpha1(1.2f);
        rig.engine.showMask = c.showMask;
        rig.engine.maskPainting.SelectTool(c.tool);
        rig.engine.saveRenderPass = c.forSave;
        // Since 7 and 256 share no factor, the mask runs through all 256 values before it repeats:
        // pixel 36 gets 252 and pixel 37 gets 259 % 256 = 3. The 2700 pixels cover that cycle more
        // than ten times.
        for (int64_t p = 0; p < rig.pixels(); ++p) rig.engine.mask[p] = static_cast<uint8_t>((p * 7) % 256);
        // Taken before the pass, to show later that a full-size blend leaves the preview alone.
        std::vector<float> previewBefore = Pixels(rig.engine.preview);
        ASSERT_TRUE(rig.engine.Render(c.forDisplay, nullptr, true));
        const FloatImage& photo = rig.engine.imageHandler.sourceImage;
        if (c.preview) {
            FloatImage want;
            want.Allocate(rig.engine.preview.width, rig.engine.preview.height, 4);
            // The expected preview comes straight from the kernel, at preview size and with the
            // strength set above. The 1.2 here and in SetAlpha1 must stay equal.
            kernels::RenderMaskPreview({photo.data(), photo.width, photo.height, 3},
                                       {want.data(), want.width, want.height, 4}, rig.engine.networkOutput.data,
                                       rig.engine.mask.get(), 1.2f, want.width, want.height, 4);
            EXPECT_EQ(Pixels(rig.engine.preview), Pixels(want));
        } else {
            const auto out = rig.output();
            const auto photoPixels = Pixels(photo);
            ASSERT_TRUE(rig.engine.EnsureResult());
            EXPECT_EQ(Pixels(rig.engine.result),
                      PlainBlend(out.data(), 4, photoPixels.data(), rig.engine.mask.get(), 1.2f, rig.pixels()));
            // Only a display pass brings the preview up to date. A full-size blend pass is judged
            // by its result alone.
            if (c.forDisplay) {
                EXPECT_EQ(Pixels(rig.engine.preview), rig.downscaledResult());
            } else {
                EXPECT_EQ(Pixels(rig.engine.preview), previewBefore);  // nothing downscaled
            }
        }
        EXPECT_FALSE(rig.engine.busy.load());
    }
}

// A display profile that differs from sRGB: linear light with sRGB primaries.
cmsHPROFILE LinearProfile() {
    cmsCIExyY white;
    // 6504 K is the white point of sRGB, so this profile and sRGB differ in their tone curve and
    // hardly in anything else.
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // Gamma 1.0 is a straight line. An sRGB value of 0.5 therefore becomes about 0.21 in this
    // profile, a difference too large to be taken for rounding.
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The profile holds its own copy of the curve, so the single one used for three channels is
    // freed once. The profile itself belongs to the caller.
    cmsFreeToneCurve(linear);
    return p;
}

// With transforms present, the blend must take both of its inputs from the display copies, the
// photograph's and the network output's, while networkOutput keeps its untransformed values.
TEST(RenderPass, BlendsTheDisplayCopiesWhenTransformsExist) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.scaleFactor = 100;
    renderfixtures::LoadPhoto(engine, 300, 250);  // more than 65535 pixels: ten slices
    ImageHandler& h = engine.imageHandler;
    // Profiles and transforms must be in place before SetImage, which fills displaySource through
    // them.
    h.inputProfile = cmsCreate_sRGBProfile();
    h.monitorProfile = LinearProfile();
    h.rgbTransform = cmsCreateTransform(h.inputProfile, TYPE_RGB_FLT, h.monitorProfile, TYPE_RGB_FLT,
                                        INTENT_PERCEPTUAL, 0);
    // The fourth channel is the eye mask, not a colour. The flag makes the transform copy it
    // across unchanged; without it the destination's fourth channel would not be written.
    h.rgbaTransform = cmsCreateTransform(h.inputProfile, TYPE_RGBA_FLT, h.monitorProfile, TYPE_RGBA_FLT,
                                         INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    ASSERT_NE(h.rgbTransform, nullptr);
    ASSERT_NE(h.rgbaTransform, nullptr);
    ASSERT_TRUE(engine.SetImage(h.sourceImage));
    const int64_t n = static_cast<int64_t>(h.sourceImage.pixelCount());

    // The display copy and the preview come from the transformed photograph.
    std::vector<float> display = Pixels(h.sourceImage);
    // Source and destination may be the same buffer here, since both sides use the same pixel
    // layout.
    cmsDoTransform(h.rgbTransform, display.data(), display.data(), static_cast<cmsUInt32Number>(n));
    ASSERT_EQ(Pixels(engine.displaySource), display);
    // Guards the line above: if the transform changed nothing, the comparison would also pass for
    // an engine that skipped it.
    ASSERT_NE(display, Pixels(h.sourceImage));

    ASSERT_TRUE(engine.Render(true, nullptr, true));
    const SynaptorImage& o = engine.networkOutput;
    std::vector<float> outputDisplay(o.data, o.data + n * 4);
    cmsDoTransform(h.rgbaTransform, outputDisplay.data(), outputDisplay.data(), static_cast<cmsUInt32Number>(n));
    EXPECT_EQ(Pixels(engine.outputDisplay), outputDisplay);
    ASSERT_TRUE(engine.EnsureResult());
    // The test sets no strength, so 1.0 is what a new engine is expected to start with.
    EXPECT_EQ(Pixels(engine.result), PlainBlend(outputDisplay.data(), 4, display.data(), engine.mask.get(), 1.0f, n));
}

TEST(RenderPass, UnforcedWhileAThreadRunsDrawsNothing) {
    Rig rig;
    // A made-up count: no thread exists, but Render looks only at this number when it is not
    // forced.
    rig.engine.processingThreads = 1;
    // True means that nothing failed, not that a pass was drawn. The checks below tell the two
    // apart.
    EXPECT_TRUE(rig.engine.Render(true, nullptr, false));
    EXPECT_FALSE(rig.engine.passStarted.load());
    EXPECT_EQ(rig.fake.predictCalls, 0);
    // No thread will lower the made-up count, so it is put back before the engine is destroyed.
    rig.engine.processingThreads = 0;
}

// SetImage is not called, so there are no buffers. The pass still marks itself as started before
// it fails, and it leaves busy to its caller: the processing thread clears it, as
// AFailedPassEndsTheThread shows.
TEST(RenderPass, WithoutBuffersFailsAndLeavesBusy) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.busy = true;
    EXPECT_FALSE(engine.Render(true, nullptr, true));
    EXPECT_TRUE(engine.passStarted.load());
    EXPECT_TRUE(engine.busy.load());
    EXPECT_EQ(fake.predictCalls, 0);
}

TEST(RenderPass, AFailedNetworkRunIsTriedAgainNextPass) {
    Rig rig;
    rig.fake.returnNothing = true;
    EXPECT_FALSE(rig.engine.Render(true, nullptr, true));
    // The failed run must not mark the output valid; otherwise the next pass would skip the
    // network and blend pixels that do not exist.
    EXPECT_FALSE(rig.engine.outputValid.load());
    rig.fake.returnNothing = false;
    EXPECT_TRUE(rig.engine.Render(true, nullptr, true));
    // The failed call counts too, so one failure and one success make two.
    EXPECT_EQ(rig.fake.predictCalls, 2);
}

TEST(RenderPass, TexturesOnlyWithADevice) {
    Rig rig;
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    EXPECT_EQ(rig.engine.resultTexture, nullptr);  // headless: nothing to upload to
    // The address of any variable will do: the engine sees a device that is not null and prepares
    // textures, whose pixels then wait for their upload.
    int device = 0;
    rig.engine.device = &device;
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    ASSERT_NE(rig.engine.resultTexture, nullptr);
    EXPECT_EQ(rig.engine.resultTexture->pendingPixels(), Pixels(rig.engine.preview));
    platform::Texture* const first = rig.engine.resultTexture;
    // Nothing changed: the texture stays.
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    EXPECT_EQ(rig.engine.resultTexture, first);
    EXPECT_EQ(rig.engine.releaseQueue.Size(), 0u);
    // A stroke's pixels go into the texture shown (here still waiting for
    // its upload).
    for (int64_t p = 0; p < rig.pixels(); ++p) rig.engine.mask[p] = 0;
    // An edit of the mask takes a different path from a change of strength: the same texture
    // object gets new pixels and nothing joins the release queue.
    rig.engine.NoteMaskEdit({0, 0, 5, 5});
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    EXPECT_EQ(rig.engine.resultTexture, first);
    EXPECT_EQ(rig.engine.resultTexture->pendingPixels(), Pixels(rig.engine.preview));
    // A new strength: a new texture.
    rig.engine.SetAlpha1(0.5f);
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    EXPECT_NE(rig.engine.resultTexture, first);
    EXPECT_EQ(rig.engine.releaseQueue.Size(), 1u);  // the replaced one
    // The texture on show joins the one replaced earlier, which makes two in the queue.
    rig.engine.ReleaseImage();
    EXPECT_EQ(rig.engine.resultTexture, nullptr);
    EXPECT_EQ(rig.engine.releaseQueue.Size(), 2u);
    rig.engine.releaseQueue.ReleaseAll();
    // The variable behind this pointer was declared after the rig and is gone before the engine is
    // destroyed, so the engine must not keep its address.
    rig.engine.device = nullptr;
}

TEST(ReleaseImage, GivesTheOutputBackAndFreesTheDisplayCopy) {
    Rig rig;
    ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
    rig.engine.ReleaseImage();
    EXPECT_TRUE(rig.engine.outputDisplay.Empty());
    EXPECT_EQ(rig.engine.networkOutput.data, nullptr);
    EXPECT_FALSE(rig.engine.outputValid.load());
    // At least one, since only the return of the output matters here, not how many calls it takes.
    EXPECT_GE(rig.fake.deallocateCalls, 1);
    EXPECT_FALSE(rig.engine.Render(true, nullptr, true));  // nothing to render any more
}

TEST(AllocateBuffers, OcellineBuffersAndMessage) {
    Rig rig(30, 20);
    EXPECT_EQ(rig.engine.outputDisplay.width, 30);
    EXPECT_EQ(rig.engine.outputDisplay.height, 20);
    EXPECT_EQ(rig.engine.result.channels, 3);
    // A preview size that cannot be had fails with the edition's text.
    rig.engine.previewWidth = -1;
    EXPECT_FALSE(rig.engine.AllocateBuffers());
    const auto e = rig.engine.GetErrorSnapshot();
    EXPECT_EQ(e.title, "Allocation Error");
    EXPECT_EQ(e.text, "Not enough memory RAM!");
}

}  // namespace

namespace {

// The display copy is rebuilt from networkOutput only while that output is valid. Both runs have
// the same network data in place, so the flag alone decides.
TEST(UpdateMonitorProfile, RefreshesTheDisplayCopyOfTheOutput) {
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid);
        Rig rig(50, 40);
        ASSERT_TRUE(rig.engine.Render(true, nullptr, true));
        const int64_t n = rig.pixels();
        // The marker shows which pixels were rewritten: a refresh replaces all of them, and a
        // skipped refresh leaves -5 everywhere.
        std::fill(rig.engine.outputDisplay.data(), rig.engine.outputDisplay.data() + n * 4, -5.0f);
        rig.engine.outputValid = valid;
        rig.engine.UpdateMonitorProfile();  // no window: sRGB on both sides
        const float* shown = rig.engine.outputDisplay.data();
        const float* out = rig.engine.networkOutput.data;
        float worst = 0.0f;
        for (int64_t i = 0; i < n * 4; ++i) worst = std::max(worst, std::fabs(shown[i] - (valid ? out[i] : -5.0f)));
        // Going from sRGB to sRGB through a colour transform is not exact to the last bit, hence a
        // small tolerance instead of equality.
        EXPECT_LT(worst, 2e-3f);
    }
}

}  // namespace
