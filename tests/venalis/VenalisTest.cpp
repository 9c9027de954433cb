// The Venalis edition: its values, the clamped three-channel network output,
// its render pass, and the result alpha made from what the retouching
// changed.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "PhotoCreator.h"
#include "engine/Parameters.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace {

TEST(Venalis, EditionValues) {
    PhotoCreator engine(true);
    EXPECT_EQ(engine.modelNames, (std::vector<std::string>{"Venalis", "regression_facesize"}));
    EXPECT_EQ(engine.blendLabel, "Blend");
    EXPECT_EQ(engine.maxStrength, 100.0f);
    EXPECT_EQ(engine.productName, "Quorvelle Venalis");
    EXPECT_EQ(engine.productTitle, L"Quorvelle Venalis");
    EXPECT_EQ(engine.registryFolder, L"Quorvelle Venalis");
    EXPECT_EQ(engine.scaleReferenceSize, 200);
    EXPECT_EQ(engine.networkInputName, "input");
    EXPECT_EQ(engine.networkOutputName, "AddRGB/add");
    EXPECT_EQ(engine.makeMaskLabel, "Make Mask");
    EXPECT_TRUE(engine.standalone);
    EXPECT_EQ(engine.GetEngineInfoJson(),
              R"({"name":"Quorvelle Venalis","registryFolder":"Quorvelle Venalis","renderOutputChannels":["image"]})");
}

struct Rig {
    FakeSynaptor fake;
    PhotoCreator engine{true};
    explicit Rig(int w = 50, int h = 40) {
        fake.Attach(engine);
        fake.outChannels = 3;
        // Values around and outside 0..1: -0.2, 1.3 and the photograph's own.
        fake.fill = [](const SynaptorImage& in, float* out, int channels) {
            const int64_t n = int64_t{in.width} * in.height;
            for (int64_t p = 0; p < n; ++p)
                for (int c = 0; c < channels; ++c) {
                    const int64_t k = p * channels + c;
                    out[k] = k % 3 == 0 ? -0.2f : (k % 3 == 1 ? 1.3f : in.data[p * 3 + c]);
                }
        };
        engine.scaleFactor = 100;
        renderfixtures::LoadPhoto(engine, w, h);
        EXPECT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
    }
};

TEST(Venalis, RenderClampsTheOutputAndUsesTilesOf480) {
    Rig r;
    ASSERT_TRUE(r.engine.Render(false, nullptr, true));
    EXPECT_EQ(r.fake.lastTile, 480);
    EXPECT_EQ(r.fake.lastStep, 384);
    EXPECT_LT(r.fake.lastScale, 0);
    const SynaptorImage& o = r.engine.networkOutput;
    ASSERT_EQ(o.channels, 3);
    const float* photo = r.engine.imageHandler.sourceImage.data();
    for (int64_t k = 0; k < int64_t{o.width} * o.height * 3; ++k) {
        const float expected = k % 3 == 0 ? 0.0f : (k % 3 == 1 ? 1.0f : photo[k]);
        ASSERT_EQ(o.data[k], expected) << k;
    }
    // Full strength with a full mask: the result is the clamped output.
    const int64_t n = int64_t{o.width} * o.height;
    EXPECT_EQ(renderfixtures::Pixels(r.engine.result),
              renderfixtures::PlainBlend(o.data, 3, photo, r.engine.mask.get(), 1.0f, n));
    EXPECT_EQ(r.engine.result.data()[0], 0.0f);
    // Without display transforms the display copy is the output itself.
    EXPECT_EQ(renderfixtures::Pixels(r.engine.outputDisplay), std::vector<float>(o.data, o.data + n * 3));
}

TEST(Venalis, MaskPreviewNeverDimsRed) {
    Rig r(60, 40);
    r.engine.showMask = true;
    ASSERT_TRUE(r.engine.Render(true, nullptr, true));
    // The preview's red is the photograph's red (same size here: no averaging).
    const FloatImage& preview = r.engine.preview;
    const FloatImage& photo = r.engine.imageHandler.sourceImage;
    ASSERT_EQ(preview.width, photo.width);
    for (std::size_t p = 0; p < photo.pixelCount(); ++p)
        ASSERT_FLOAT_EQ(preview.data()[4 * p], photo.data()[3 * p]) << p;
}

TEST(Venalis, ResultAlphaComesFromTheChangeAgainstThePhotograph) {
    PhotoCreator engine(true);
    renderfixtures::LoadPhoto(engine, 5, 5);
    const FloatImage& photo = engine.imageHandler.sourceImage;
    ASSERT_TRUE(engine.result.Allocate(5, 5, 3));
    struct Case {
        float change;  // added to each of the three colours of pixel 12
        float alpha;
    };
    for (const Case& c : {Case{0.003f, 0.0f}, Case{0.004f, 1.0f}, Case{-0.004f, 1.0f}, Case{0.0f, 0.0f}}) {
        SCOPED_TRACE(c.change);
        for (std::size_t k = 0; k < 75; ++k) engine.result.data()[k] = photo.data()[k];
        for (int ch = 0; ch < 3; ++ch) engine.result.data()[36 + ch] += c.change;
        FloatImage out;
        out.Allocate(5, 5, 4);
        ASSERT_TRUE(engine.GetResultWithMask(out, false));
        EXPECT_EQ(out.data()[4 * 12 + 3], c.alpha);
        // The ring: four neighbours of a changed pixel, nothing around an unchanged one.
        for (int p : {7, 11, 13, 17}) EXPECT_EQ(out.data()[4 * p + 3], c.alpha == 1.0f ? 0.99f : 0.0f);
        EXPECT_EQ(out.data()[4 * 6 + 3], 0.0f);
    }
    // No network output is needed; a missing result gives false.
    EXPECT_EQ(engine.networkOutput.data, nullptr);
    EXPECT_TRUE(engine.GetMask("eyes", false).Empty());
    engine.result.Free();
    FloatImage out;
    out.Allocate(5, 5, 4);
    EXPECT_FALSE(engine.GetResultWithMask(out, false));
}

TEST(Venalis, ReleaseFreesTheDisplayCopy) {
    Rig r;
    ASSERT_TRUE(r.engine.Render(false, nullptr, true));
    EXPECT_EQ(r.engine.outputDisplay.channels, 3);
    r.engine.ReleaseImage();
    EXPECT_TRUE(r.engine.outputDisplay.Empty());
    EXPECT_TRUE(r.engine.result.Empty());
}

TEST(Venalis, DestructionWaitsForTheRunningPass) {
    FakeSynaptor fake;
    std::latch inRun(1);
    std::atomic<bool> release{false};
    fake.progressSteps = 2;
    fake.beforeProgress = [&](float percent) {
        if (percent == 50.0f) {
            inRun.count_down();
            while (!release.load()) std::this_thread::yield();
        }
    };
    {
        PhotoCreator engine(true);
        fake.Attach(engine);
        fake.outChannels = 3;
        engine.scaleFactor = 100;
        renderfixtures::LoadPhoto(engine, 40, 30);
        ASSERT_TRUE(engine.SetImage(engine.imageHandler.sourceImage));
        engine.StartProcessing(true);
        inRun.wait();
        release = true;  // the pass goes on into the edition's display copy while the engine goes
    }
    SUCCEED();  // under the sanitizers a pass outliving its edition is reported
}


// The batch blends its rows while it builds the bitmap and keeps no
// full-size result or display copy; the file is the interface save's, byte
// for byte.
TEST(Venalis, BatchSaveWritesWhatTheFullSizeResultWrites) {
    testsupport::TempDir dir;
    renderfixtures::WritePhotoFile(dir / "photo.png", 61, 47, false);
    renderfixtures::WritePhotoFile(dir / "photo16.tif", 33, 29, true);
    const struct {
        const char* photo;
        const char* extension;
        float strength;
        bool masked;  // alpha where the result differs from the photograph, with its ring
    } cases[] = {{"photo.png", ".jpg", 1.0f, false},  {"photo.png", ".png", 0.7f, false},
                 {"photo16.tif", ".tif", 0.4f, false}, {"photo.png", ".png", 1.0f, true},
                 {"photo16.tif", ".tif", 0.4f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " -> " + c.extension + (c.masked ? " masked" : ""));
        std::vector<std::unique_ptr<FakeSynaptor>> fakes;
        const auto make = [&]() -> std::unique_ptr<PhotoEngine> {
            fakes.push_back(std::make_unique<FakeSynaptor>());
            auto engine = std::make_unique<PhotoCreator>(true);
            fakes.back()->Attach(*engine);
            fakes.back()->outChannels = 3;
            // Changed in patches and unchanged between them, so the change
            // mask has edges for its ring.
            fakes.back()->fill = [](const SynaptorImage& in, float* out, int channels) {
                for (int y = 0; y < in.height; ++y) {
                    for (int x = 0; x < in.width; ++x) {
                        const std::size_t p = static_cast<std::size_t>(y) * in.width + x;
                        const bool changed = (x / 4 + y / 3) % 3 == 0;
                        for (int k = 0; k < 3; ++k) {
                            const float s = in.data[p * in.channels + k];
                            out[p * channels + k] = changed ? 0.5f * s + 0.25f : s;
                        }
                    }
                }
            };
            engine->scaleFactor = 100;
            return engine;
        };
        const auto noOutputDisplay = [](PhotoEngine& e) { return static_cast<PhotoCreator&>(e).outputDisplay.Empty(); };
        const auto saved = renderfixtures::SaveAsBatchAndAsInterface(make, dir / c.photo, dir.path(), c.extension,
                                                                     c.strength, false, noOutputDisplay, c.masked);
        ASSERT_FALSE(saved.batch.empty());
        EXPECT_TRUE(saved.batch == saved.interface);
        EXPECT_TRUE(saved.batchKeptNoFullSizeCopies);
    }
}

}  // namespace
