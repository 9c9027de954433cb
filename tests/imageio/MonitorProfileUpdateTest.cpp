// PhotoEngine::UpdateMonitorProfile: the display copy and preview follow the
// monitor's profile, and are left alone when the profile did not change.
#include <gtest/gtest.h>

#include <cstring>

#include "ImageFixtures.h"
#include "engine/PhotoEngine.h"
#include "imageio/ColourTransform.h"
#include "platform/MonitorProfile.h"
#include "support/TestSupport.h"

namespace {

class MonitorProfileUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::OverrideMonitorProfile("monitor", {});
        FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, 64, 40);
        ASSERT_TRUE(fixtures::Save(bitmap, FIF_PNG, dir / "photo.png"));
        FreeImage_Unload(bitmap);
        ReportedError error;
        ASSERT_TRUE(engine.imageHandler.Load((dir / "photo.png").wstring(), nullptr, error)) << error.text;
        engine.previewWidth = 32;
        engine.previewHeight = 20;
        ASSERT_TRUE(engine.preview.Allocate(32, 20, 4));
    }
    void TearDown() override {
        engine.imageHandler.Release();
        platform::ClearMonitorProfileOverride();
    }

    // The display copy a photograph in sRGB gets on a monitor with this profile.
    FloatImage ExpectedDisplay(const std::vector<uint8_t>& monitor) {
        const FloatImage& source = engine.imageHandler.sourceImage;
        FloatImage expected;
        EXPECT_TRUE(expected.CopyFrom(source));
        if (monitor.empty()) return expected;
        cmsHPROFILE in = cmsCreate_sRGBProfile();
        cmsHPROFILE out = cmsOpenProfileFromMem(monitor.data(), static_cast<cmsUInt32Number>(monitor.size()));
        cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
        cmsDoTransform(t, source.data(), expected.data(), static_cast<cmsUInt32Number>(source.pixelCount()));
        cmsDeleteTransform(t);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
        return expected;
    }

    testsupport::TempDir dir;
    PhotoEngine engine;
};

TEST_F(MonitorProfileUpdateTest, DisplayCopyFollowsTheMonitor) {
    const std::vector<uint8_t> wide = fixtures::WideGamutProfile();

    // To a wide-gamut monitor: the display copy is made and converted.
    platform::OverrideMonitorProfile("monitor", wide);
    engine.UpdateMonitorProfile();
    EXPECT_TRUE(engine.imageHandler.monitorProfileChanged);
    EXPECT_FALSE(engine.GetErrorSnapshot().pending) << engine.GetErrorSnapshot().text;
    EXPECT_EQ(fixtures::MaxDifference(engine.displaySource, ExpectedDisplay(wide)), 0.0);
    FloatImage preview;
    ASSERT_TRUE(preview.Allocate(32, 20, 4));
    FloatImage::DownscaleToRgba(engine.displaySource, preview);
    EXPECT_EQ(std::memcmp(preview.data(), engine.preview.data(), 32 * 20 * 4 * sizeof(float)), 0);

    // Another monitor with the same profile: nothing is rebuilt.
    engine.displaySource.data()[0] = -7.0f;
    engine.UpdateMonitorProfile();
    EXPECT_FALSE(engine.imageHandler.monitorProfileChanged);
    EXPECT_EQ(engine.displaySource.data()[0], -7.0f);

    // To a monitor without a profile: back to sRGB, the photograph's own values.
    platform::OverrideMonitorProfile("monitor", {});
    engine.UpdateMonitorProfile();
    EXPECT_TRUE(engine.imageHandler.monitorProfileChanged);
    EXPECT_TRUE(engine.imageHandler.monitorProfilePath.empty());
    EXPECT_LE(fixtures::MaxDifference(engine.displaySource, engine.imageHandler.sourceImage), 1e-5);
}

}  // namespace
