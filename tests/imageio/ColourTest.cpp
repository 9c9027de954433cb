// Colour management: the parallel transforms against one transform call,
// the profile set-up against the monitor's profile, and the monitor profile
// read from the X display.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "ImageFixtures.h"
#include "RootWindowAtoms.h"
#include "imageio/ColourTransform.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"
#include "support/TestSupport.h"

namespace {

// A transform that changes every value: wide-gamut photograph to sRGB.
struct WideToSrgb {
    WideToSrgb() {
        const std::vector<uint8_t> wide = fixtures::WideGamutProfile();
        in = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
        out = cmsCreate_sRGBProfile();
        rgb = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
        rgba = cmsCreateTransform(in, TYPE_RGBA_FLT, out, TYPE_RGBA_FLT, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    }
    ~WideToSrgb() {
        cmsDeleteTransform(rgb);
        cmsDeleteTransform(rgba);
        cmsCloseProfile(in);
        cmsCloseProfile(out);
    }
    cmsHPROFILE in, out;
    cmsHTRANSFORM rgb, rgba;
};

FloatImage RandomImage(int w, int h, int channels, unsigned seed) {
    FloatImage image;
    image.Allocate(w, h, channels);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.1f, 1.2f);
    for (std::size_t i = 0; i < image.capacity(); ++i) image.data()[i] = value(random);
    return image;
}

bool SamePixels(const FloatImage& a, const FloatImage& b) {
    return std::memcmp(a.data(), b.data(), a.pixelCount() * static_cast<std::size_t>(a.channels) * sizeof(float)) == 0;
}

//------------------------------------------------------------------------------
// Parallel transforms
//------------------------------------------------------------------------------

struct SizeCase {
    int width, height, channels;
};

class ParallelTransformTest : public ::testing::TestWithParam<SizeCase> {
protected:
    void TearDown() override { SetTransformThreadFailureForTesting(-1); }
    WideToSrgb cms;
};

// Ten slices on threads give exactly what one call over all pixels gives,
// into another image or in place, also when threads cannot be started.
TEST_P(ParallelTransformTest, EqualsOneTransformCall) {
    const SizeCase c = GetParam();
    cmsHTRANSFORM transform = c.channels == 3 ? cms.rgb : cms.rgba;
    const FloatImage source = RandomImage(c.width, c.height, c.channels, 7);
    FloatImage expected;
    ASSERT_TRUE(expected.CopyFrom(source));
    cmsDoTransform(transform, source.data(), expected.data(), static_cast<cmsUInt32Number>(source.pixelCount()));

    for (int failFrom : {-1, 0, 4, 9}) {
        SCOPED_TRACE(failFrom);
        SetTransformThreadFailureForTesting(failFrom);
        FloatImage target;
        ASSERT_TRUE(target.Allocate(c.width, c.height, c.channels));
        FloatImage inPlace;
        ASSERT_TRUE(inPlace.CopyFrom(source));
        if (c.channels == 3) {
            TransformRgbParallel(source, target, transform);
            TransformRgbParallel(inPlace, inPlace, transform);
        } else {
            TransformRgbaParallel(source, target, transform);
            TransformRgbaParallel(inPlace, inPlace, transform);
        }
        EXPECT_TRUE(SamePixels(target, expected));
        EXPECT_TRUE(SamePixels(inPlace, expected));
    }
    if (c.channels == 4) {
        for (std::size_t i = 0; i < source.pixelCount(); ++i)
            ASSERT_EQ(expected.data()[i * 4 + 3], source.data()[i * 4 + 3]) << "alpha is copied";
    }
}

const SizeCase kSizes[] = {
    {1, 1, 3},    {5, 1, 3},     // fewer pixels than slices
    {10, 10, 3},  {101, 1, 3},   // even slices; a short last slice
    {640, 479, 3},
    {256, 255, 4},  // RGBA below 65536 pixels: one call on this thread
    {256, 256, 4},  // RGBA from 65536 pixels: ten slices
    {1001, 77, 4},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ParallelTransformTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "x" +
                                    std::to_string(info.param.channels);
                         });

TEST(ParallelTransformTest, WithoutTransformCopies) {
    for (int channels : {3, 4}) {
        const FloatImage source = RandomImage(300, 301, channels, 3);
        FloatImage target;
        ASSERT_TRUE(target.Allocate(300, 301, channels));
        FloatImage inPlace;
        ASSERT_TRUE(inPlace.CopyFrom(source));
        if (channels == 3) {
            TransformRgbParallel(source, target, nullptr);
            TransformRgbParallel(inPlace, inPlace, nullptr);
        } else {
            TransformRgbaParallel(source, target, nullptr);
            TransformRgbaParallel(inPlace, inPlace, nullptr);
        }
        EXPECT_TRUE(SamePixels(target, source));
        EXPECT_TRUE(SamePixels(inPlace, source));
    }
}

//------------------------------------------------------------------------------
// Profiles of the photograph and of the monitor
//------------------------------------------------------------------------------

class LoadProfilesTest : public ::testing::Test {
protected:
    void TearDown() override { platform::ClearMonitorProfileOverride(); }

    void Rebuild(const uint8_t* icc = nullptr, uint32_t size = 0) {
        ReportedError error;
        handler.LoadProfiles(icc, size, nullptr, error);
        EXPECT_FALSE(error.failed) << error.text;
    }

    // The display colour of one photograph colour (no transform: a copy).
    std::array<float, 3> Shown(std::array<float, 3> rgb) {
        if (handler.rgbTransform == nullptr) return rgb;
        std::array<float, 3> out{};
        cmsDoTransform(handler.rgbTransform, rgb.data(), out.data(), 1);
        return out;
    }

    ImageHandler handler;
};

// Direct Little CMS conversion between two profiles given as bytes (empty: sRGB).
std::array<float, 3> Convert(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, std::array<float, 3> rgb) {
    auto open = [](const std::vector<uint8_t>& b) {
        return b.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromMem(b.data(), static_cast<cmsUInt32Number>(b.size()));
    };
    cmsHPROFILE a = open(from), b = open(to);
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_FLT, b, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0);
    std::array<float, 3> out{};
    cmsDoTransform(t, rgb.data(), out.data(), 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    return out;
}

void ExpectNear(std::array<float, 3> a, std::array<float, 3> b) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-6f) << c;
}

// The change flag follows the monitor profile's identity through a series of
// monitors, and the transform follows the profile.
TEST_F(LoadProfilesTest, MonitorChangesTracked) {
    const std::vector<uint8_t> wide = fixtures::WideGamutProfile();
    const std::vector<uint8_t> srgb = fixtures::SrgbProfile();
    std::vector<uint8_t> corrupt = wide;
    std::fill(corrupt.begin() + 128, corrupt.end(), 0xEE);
    const std::vector<uint8_t> grey = fixtures::GreyProfile();
    const std::array<float, 3> colour = {0.3f, 0.6f, 0.2f};

    struct Step {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: the monitor has no profile
        bool changed;
        bool hasPath;
        const std::vector<uint8_t>* shownProfile;  // what the display transform targets
    };
    const std::vector<uint8_t> none;
    const Step steps[] = {
        {"none at first", {}, false, false, &none},
        {"wide-gamut monitor", wide, true, true, &wide},
        {"same monitor again", wide, false, true, &wide},
        {"another monitor, same profile", wide, false, true, &wide},
        {"another profile", srgb, true, true, &srgb},
        {"corrupt profile", corrupt, true, false, &none},
        {"grey profile", grey, false, false, &none},
        {"back to wide", wide, true, true, &wide},
        {"monitor without profile", {}, true, false, &none},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        platform::OverrideMonitorProfile("monitor", s.bytes);
        Rebuild();
        EXPECT_EQ(handler.monitorProfileChanged, s.changed);
        EXPECT_EQ(!handler.monitorProfilePath.empty(), s.hasPath);
        if (s.hasPath) {
            EXPECT_EQ(handler.monitorProfilePath, platform::MonitorProfileIdentity("monitor", s.bytes));
        }
        // An sRGB photograph on an sRGB monitor needs no transform at all.
        EXPECT_EQ(handler.rgbTransform == nullptr, s.shownProfile == &none);
        EXPECT_EQ(handler.rgbaTransform == nullptr, s.shownProfile == &none);
        ExpectNear(Shown(colour), Convert({}, *s.shownProfile, colour));
    }
    // The comparison survives a release: it is made against the last monitor seen.
    handler.Release();
    EXPECT_TRUE(handler.monitorProfilePath.empty());
    Rebuild();
    EXPECT_FALSE(handler.monitorProfileChanged);
}

TEST_F(LoadProfilesTest, EmbeddedProfileToMonitor) {
    const std::vector<uint8_t> wide = fixtures::WideGamutProfile();
    const std::vector<uint8_t> srgb = fixtures::SrgbProfile();
    platform::OverrideMonitorProfile("monitor", srgb);
    Rebuild(wide.data(), static_cast<uint32_t>(wide.size()));
    ASSERT_EQ(handler.iccProfileSize, wide.size());
    const std::array<float, 3> colour = {0.8f, 0.4f, 0.1f};
    ExpectNear(Shown(colour), Convert(wide, srgb, colour));

    // A rebuild from the handler's own copy (as after a monitor change) keeps it.
    const uint8_t* own = handler.iccProfile;
    platform::OverrideMonitorProfile("monitor", wide);
    Rebuild(handler.iccProfile, handler.iccProfileSize);
    EXPECT_EQ(handler.iccProfile, own);
    EXPECT_TRUE(handler.monitorProfileChanged);
    EXPECT_EQ(handler.rgbTransform, nullptr);  // identical profiles: no transform
    ExpectNear(Shown(colour), colour);         // wide to wide

    // A copy that Little CMS cannot use is dropped, and the photograph is sRGB.
    std::vector<uint8_t> corrupt = wide;
    std::fill(corrupt.begin() + 128, corrupt.end(), 0xEE);
    Rebuild(corrupt.data(), static_cast<uint32_t>(corrupt.size()));
    EXPECT_EQ(handler.iccProfile, nullptr);
    ExpectNear(Shown(colour), Convert({}, wide, colour));
}

//------------------------------------------------------------------------------
// Monitor profile from the X display
//------------------------------------------------------------------------------

TEST(MonitorProfileTest, IdentityFollowsTheBytes) {
    const std::vector<uint8_t> a = fixtures::WideGamutProfile();
    std::vector<uint8_t> b = a;
    b[200] ^= 1;
    EXPECT_EQ(platform::MonitorProfileIdentity("_ICC_PROFILE", {}), L"");
    EXPECT_EQ(platform::MonitorProfileIdentity("_ICC_PROFILE", a), platform::MonitorProfileIdentity("_ICC_PROFILE", a));
    EXPECT_NE(platform::MonitorProfileIdentity("_ICC_PROFILE", a), platform::MonitorProfileIdentity("_ICC_PROFILE", b));
    EXPECT_NE(platform::MonitorProfileIdentity("_ICC_PROFILE", a), platform::MonitorProfileIdentity("_ICC_PROFILE_1", a));
    EXPECT_EQ(platform::MonitorProfileAtomName(0), "_ICC_PROFILE");
    EXPECT_EQ(platform::MonitorProfileAtomName(2), "_ICC_PROFILE_2");
}

// Publishes profiles on the root window as a colour manager does. Uses a
// monitor index no other test reads, so tests sharing the display are not
// disturbed.
TEST(MonitorProfileTest, ReadFromRootWindowAtom) {
    rootatoms::Session session;
    if (!session.connected()) GTEST_SKIP() << "no X display";
    constexpr int kMonitor = 7;
    const std::string name = platform::MonitorProfileAtomName(kMonitor);

    const std::vector<uint8_t> wide = fixtures::WideGamutProfile();
    session.Publish(name, wide);
    platform::MonitorProfile first = platform::ReadMonitorProfile(kMonitor);
    EXPECT_EQ(first.bytes, wide);
    EXPECT_EQ(first.identity, platform::MonitorProfileIdentity(name, wide));

    const std::vector<uint8_t> srgb = fixtures::SrgbProfile();
    session.Publish(name, srgb);
    platform::MonitorProfile second = platform::ReadMonitorProfile(kMonitor);
    EXPECT_EQ(second.bytes, srgb);
    EXPECT_NE(second.identity, first.identity);

    session.Remove(name);
    platform::MonitorProfile gone = platform::ReadMonitorProfile(kMonitor);
    EXPECT_TRUE(gone.identity.empty());
    EXPECT_TRUE(gone.bytes.empty());
}

TEST(MonitorProfileTest, NoDisplayMeansNoProfile) {
    testsupport::ScopedEnv noDisplay("DISPLAY", nullptr);
    const platform::MonitorProfile profile = platform::ReadMonitorProfile(0);
    EXPECT_TRUE(profile.identity.empty());
    EXPECT_TRUE(profile.bytes.empty());
}

}  // namespace
