// What a host receives from the Ocelline engine: the result with the eye
// mask as alpha and its edge ring, the eye mask alone, the engine's
// description; and the full-size output a save takes from the render pass.
#include <gtest/gtest.h>

#include <FreeImage.h>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "PhotoCreator.h"
#include "base/Text.h"
#include "kernels/ResultMask.h"
#include "render/FakeSynaptor.h"
#include "render/RenderFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// An engine holding a w x h photograph, a result and a network output whose
// eye mask is 1 at the given pixels.
struct Outputs {
    PhotoCreator engine{true};
    std::vector<float> network;
    Outputs(int w, int h, const std::vector<int>& maskPixels) {
        renderfixtures::LoadPhoto(engine, w, h);
        engine.result.Allocate(w, h, 3);
        network.assign(static_cast<std::size_t>(w) * h * 4, 0.0f);
        for (int p = 0; p < w * h; ++p) {
            for (int c = 0; c < 3; ++c) engine.result.data()[3 * p + c] = 0.1f * static_cast<float>(c + 1);
            network[4 * p] = 0.7f;
        }
        for (int p : maskPixels) network[4 * p + 3] = 1.0f;
        engine.networkOutput = SynaptorImage{w, h, 4, network.data()};
    }
    std::vector<float> Alpha(bool firstChannelOne = false) {
        const FloatImage& photo = engine.imageHandler.sourceImage;
        FloatImage out;
        out.Allocate(photo.width, photo.height, 4);
        EXPECT_TRUE(engine.GetResultWithMask(out, firstChannelOne));
        std::vector<float> alpha;
        for (std::size_t p = 0; p < photo.pixelCount(); ++p) alpha.push_back(out.data()[4 * p + 3]);
        return alpha;
    }
};

TEST(ResultMask, RingMarksFourNeighboursInRowMajorOrder) {
    struct Case {
        const char* name;
        int w, h;
        std::vector<int> ones;
        std::vector<int> ring;  // pixels that become 0.99
    };
    const Case cases[] = {
        {"isolated interior pixel", 5, 5, {12}, {7, 11, 13, 17}},
        // Last column of row 1: its right neighbour is the first pixel of row
        // 2; 3 and 11 lie outside the walked range 5 to 10.
        {"row end wraps", 4, 4, {7}, {6, 8}},
        {"two rows: no range", 6, 2, {2, 3}, {}},
        {"first pixel: outside the range", 4, 4, {0}, {}},  // 1 and 4 are before index w + 1
        {"neighbouring ones", 5, 4, {6, 7}, {8, 11, 12}},  // range 6 to 13
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> rgba(static_cast<std::size_t>(c.w) * c.h * 4, 0.0f);
        for (int p : c.ones) rgba[4 * p + 3] = 1.0f;
        kernels::MarkMaskRing(rgba.data(), c.w, c.h);
        for (int p = 0; p < c.w * c.h; ++p) {
            const bool one = std::find(c.ones.begin(), c.ones.end(), p) != c.ones.end();
            const bool ring = std::find(c.ring.begin(), c.ring.end(), p) != c.ring.end();
            EXPECT_EQ(rgba[4 * p + 3], one ? 1.0f : (ring ? 0.99f : 0.0f)) << "pixel " << p;
        }
    }
}

// A save that blends its rows as it writes them marks the ring band by band:
// every cut must give what the walk over the whole image gives, including
// the wrap across row ends and the pixels the whole walk leaves out.
TEST(ResultMask, RingMarkedBandByBandEqualsTheWholeWalk) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 7}, {2, 3}, {3, 2}, {7, 5}, {13, 11}, {4, 9}};
    uint32_t seed = 12345;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& s : sizes) {
        std::vector<float> whole(static_cast<std::size_t>(s.w) * s.h * 4, 0.0f);
        // Mostly 0 and 1, some values in between that neither mark nor get marked.
        for (std::size_t p = 0; p < whole.size() / 4; ++p) {
            const uint32_t r = next() >> 24;
            whole[4 * p + 3] = r < 100 ? 0.0f : (r < 230 ? 1.0f : 0.5f);
        }
        const std::vector<float> unmarked = whole;
        kernels::MarkMaskRing(whole.data(), s.w, s.h);
        for (int band = 1; band <= s.h; ++band) {
            SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", bands of " + std::to_string(band));
            std::vector<float> banded = unmarked;
            for (int first = 0; first < s.h; first += band) {
                const int rows = std::min(band, s.h - first);
                const std::size_t rowFloats = static_cast<std::size_t>(s.w) * 4;
                // The rows outside the band come from the unmarked picture.
                const float* above = first > 0 ? unmarked.data() + (first - 1) * rowFloats : nullptr;
                const float* below = first + rows < s.h ? unmarked.data() + (first + rows) * rowFloats : nullptr;
                kernels::MarkMaskRingRows(banded.data() + first * rowFloats, above, below, s.w, s.h, first, rows);
            }
            EXPECT_EQ(banded, whole);
        }
    }
}

TEST(ResultOutputs, ResultWithMaskTakesTheEyeMaskAndItsRing) {
    Outputs o(5, 5, {12});
    const std::vector<float> alpha = o.Alpha();
    EXPECT_EQ(alpha[12], 1.0f);
    for (int p : {7, 11, 13, 17}) EXPECT_EQ(alpha[p], 0.99f);
    for (int p : {6, 8, 16, 18}) EXPECT_EQ(alpha[p], 0.0f);  // diagonals stay

    FloatImage out;
    out.Allocate(5, 5, 4);
    ASSERT_TRUE(o.engine.GetResultWithMask(out, true));
    EXPECT_EQ(out.data()[0], 1.0f);
    EXPECT_FLOAT_EQ(out.data()[1], 0.2f);
    ASSERT_TRUE(o.engine.GetResultWithMask(out, false));
    EXPECT_FLOAT_EQ(out.data()[0], 0.1f);
}

TEST(ResultOutputs, ResultWithMaskNeedsItsBuffers) {
    struct Case {
        const char* name;
        void (*spoil)(Outputs&);
    };
    const Case cases[] = {
        {"no result", [](Outputs& o) { o.engine.result.Free(); }},
        {"no network output", [](Outputs& o) { o.engine.networkOutput = SynaptorImage{0, 0, 0, nullptr}; }},
        {"network output of another size",
         [](Outputs& o) { o.engine.networkOutput = SynaptorImage{4, 5, 4, o.network.data()}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o(5, 5, {12});
        c.spoil(o);
        FloatImage out;
        out.Allocate(5, 5, 4);
        out.data()[3] = 42.0f;
        EXPECT_FALSE(o.engine.GetResultWithMask(out, false));
        EXPECT_EQ(out.data()[3], 42.0f);  // nothing written
        EXPECT_TRUE(o.engine.GetMask("eyes", false).Empty());
    }
    Outputs o(5, 5, {12});
    FloatImage tooSmall;
    tooSmall.Allocate(2, 2, 4);
    EXPECT_FALSE(o.engine.GetResultWithMask(tooSmall, false));
}

TEST(ResultOutputs, MaskChannelIsTheResultAlphaUnderTheNameEyes) {
    Outputs o(6, 5, {8, 9, 20});
    for (bool flag : {false, true}) {
        const FloatImage mask = o.engine.GetMask("eyes", flag);
        ASSERT_EQ(mask.width, 6);
        ASSERT_EQ(mask.height, 5);
        ASSERT_EQ(mask.channels, 1);
        EXPECT_EQ(std::vector<float>(mask.data(), mask.data() + 30), o.Alpha(flag));
    }
    for (const char* other : {"Eyes", "eyes ", "image", ""}) {
        EXPECT_TRUE(o.engine.GetMask(other, false).Empty()) << other;
    }
    EXPECT_FALSE(o.engine.GetErrorSnapshot().pending);
}

TEST(ResultOutputs, EngineInfoNamesBothChannels) {
    PhotoCreator engine(true);
    EXPECT_EQ(engine.GetEngineInfoJson(),
              R"({"name":"Quorvelle Ocelline","registryFolder":"Quorvelle Ocelline","renderOutputChannels":["image","eyes"]})");
    engine.productName = "Caf\xC3\xA9";
    engine.registryFolder = L"Bad\xD800";  // not a character: replaced, never thrown
    const std::string text = engine.GetEngineInfoJson();
    EXPECT_NE(text.find("\"name\":\"Caf\xC3\xA9\""), std::string::npos) << text;
}

// A profile whose transform visibly changes colours: linear light.
cmsHPROFILE LinearProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(linear);
    return p;
}

// The save takes a pass that is not for display: the photograph's own
// colours, whatever the monitor's transform did to the preview.
TEST(ResultOutputs, SavedOutputStaysInThePhotographsColours) {
    FakeSynaptor fake;
    PhotoCreator engine(true);
    fake.Attach(engine);
    engine.scaleFactor = 100;
    renderfixtures::LoadPhoto(engine, 40, 30);
    ImageHandler& h = engine.imageHandler;
    h.inputProfile = cmsCreate_sRGBProfile();
    h.monitorProfile = LinearProfile();
    h.rgbTransform = cmsCreateTransform(h.inputProfile, TYPE_RGB_FLT, h.monitorProfile, TYPE_RGB_FLT,
                                        INTENT_PERCEPTUAL, 0);
    h.rgbaTransform = cmsCreateTransform(h.inputProfile, TYPE_RGBA_FLT, h.monitorProfile, TYPE_RGBA_FLT,
                                         INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    ASSERT_TRUE(engine.SetImage(h.sourceImage));
    h.highBitDepth = true;  // a 16-bit TIFF keeps the values closely
    ASSERT_TRUE(engine.Render(true, nullptr, true));  // the display pass: monitor colours in result

    testsupport::TempDir dir;
    for (float strength : {0.0f, 1.0f}) {
        SCOPED_TRACE(strength);
        engine.SetAlpha1(strength);
        const fs::path target = dir / ("out" + std::to_string(static_cast<int>(strength)) + ".tif");
        engine.SaveImage(Utf8ToWide(target.string()), false, 1, nullptr);
        ASSERT_FALSE(engine.GetErrorSnapshot().pending) << engine.GetErrorSnapshot().text;
        FIBITMAP* saved = FreeImage_Load(FIF_TIFF, target.c_str(), 0);
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(FreeImage_GetImageType(saved), FIT_RGB16);
        const int64_t n = 40 * 30;
        const std::vector<float> expected =
            renderfixtures::PlainBlend(engine.networkOutput.data, 4, h.sourceImage.data(), engine.mask.get(), strength, n);
        double worst = 0.0;
        for (int y = 0; y < 30; ++y) {
            const auto* row = reinterpret_cast<const FIRGB16*>(FreeImage_GetScanLine(saved, 29 - y));
            for (int x = 0; x < 40; ++x) {
                const float* e = &expected[static_cast<std::size_t>(y * 40 + x) * 3];
                worst = std::max({worst, std::abs(row[x].red / 65535.0 - e[0]), std::abs(row[x].green / 65535.0 - e[1]),
                                  std::abs(row[x].blue / 65535.0 - e[2])});
            }
        }
        EXPECT_LT(worst, 1.0 / 65535.0 + 1e-7);
        FreeImage_Unload(saved);
    }
    EXPECT_EQ(fake.predictCalls, 1);  // the network ran once; the save re-blended only
}

}  // namespace
