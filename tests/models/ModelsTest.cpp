// What the programs' hand-built models do to a photograph, measured as a
// person would judge it: on generated portraits at three framings, each
// edition's retouch (its result at the default strength of 100 %, and the
// mask the edition takes from it) must fall on the eyes, be plain to see
// there, leave everything else alone, and leave photographs without a face
// alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Located.h"
#include "Locator.h"
#include "Network.h"
#include "synaptor/SynaptorTestUtil.h"
#include "Tiling.h"
#include "support/PackagedPhotographs.h"
#include "support/Portrait.h"
#include "support/TestSupport.h"

namespace {

using synaptor::Network;
using testsupport::Framing;
using testsupport::Eye;
using testsupport::Portrait;

enum class Edition { Ocelline, Venalis };

const char* Name(Edition e) { return e == Edition::Ocelline ? "Ocelline" : "Venalis"; }

const Network& Model(Edition e) {
    static const Network ocelline(syntest::LoadModel("Ocelline"));
    static const Network venalis(syntest::LoadModel("Venalis"));
    return e == Edition::Ocelline ? ocelline : venalis;
}

// What the edition shows at full strength under a full painted mask: the
// Ocelline pass binarises the fourth channel at 0.5 and blends the colour
// there; the Venalis pass clamps the colour and takes as its mask where the
// result differs from the photograph by more than 0.01.
struct Retouch {
    std::vector<float> result;  // w x h x 3
    std::vector<uint8_t> mask;  // w x h
};

Retouch RetouchOf(Edition e, const std::vector<float>& rgb, int w, int h, int scale = -1) {
    const Network& net = Model(e);
    const int tile = e == Edition::Ocelline ? 640 : 480;
    const int step = e == Edition::Ocelline ? 512 : 384;
    const int c = net.desc().outputChannels;
    std::vector<float> out(static_cast<std::size_t>(w) * h * c);
    std::string error;
    EXPECT_EQ(synaptor::PredictOnOpenings(net, {w, h, 3, rgb.data()}, tile, step, scale, {}, out.data(), error),
              synaptor::RunStatus::Done)
        << error;
    Retouch r;
    r.result = rgb;
    r.mask.assign(static_cast<std::size_t>(w) * h, 0);
    for (std::size_t p = 0; p < r.mask.size(); ++p) {
        if (e == Edition::Ocelline) {
            r.mask[p] = out[p * 4 + 3] > 0.5f;
            if (r.mask[p])
                for (int k = 0; k < 3; ++k) r.result[p * 3 + k] = std::clamp(out[p * 4 + k], 0.0f, 1.0f);
        } else {
            float diff = 0.0f;
            for (int k = 0; k < 3; ++k) {
                r.result[p * 3 + k] = std::clamp(out[p * 3 + k], 0.0f, 1.0f);
                diff += std::fabs(r.result[p * 3 + k] - rgb[p * 3 + k]);
            }
            r.mask[p] = diff > 0.01f;
        }
    }
    return r;
}

float Luma(const float* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// The figures a person would look at.
struct Figures {
    double changeInEyes = 0;   // share of the visibly changed pixels (> 5 levels) inside the eyes
    double maskInEyes = 0;     // share of the mask inside the eyes
    double irisCovered = 0;    // share of the irises under the mask
    double openingChanged = 0; // share of the eye openings visibly changed
    double psnrOutside = 0;    // dB, outside the eyes
    double irisContrast = 0;   // spread of the luma inside the irises, after / before
    double whitesRedness = 0;  // mean red - (green + blue) / 2 of the whites, after - before
    double whitesLuma = 0;     // mean luma of the whites, after - before
    float brightestInIris = 0; // the catchlight, after
    double irisRedShare = 0;   // red / (red + green + blue) of the irises outside the pupils, after - before
    int visiblyChanged = 0;
};

double Spread(const std::vector<double>& v) {
    double sum = 0, sq = 0;
    for (double x : v) {
        sum += x;
        sq += x * x;
    }
    const double n = static_cast<double>(v.size());
    return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

Figures Measure(const Portrait& p, const Retouch& r) {
    Figures f;
    const float grow = std::max(2.0f, 0.5f * p.eyes[0].irisRadius);
    int changedIn = 0, mask = 0, maskIn = 0, iris = 0, irisLit = 0, opening = 0, openingChanged = 0, whites = 0;
    double outsideSq = 0;
    int outside = 0;
    std::vector<double> irisBefore, irisAfter;
    double rednessBefore = 0, rednessAfter = 0, lumaBefore = 0, lumaAfter = 0;
    double irisRed[2] = {0, 0}, irisSum[2] = {0, 0};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * p.width + x;
            const float* a = &p.rgb[i * 3];
            const float* b = &r.result[i * 3];
            float most = 0;
            for (int k = 0; k < 3; ++k) most = std::max(most, std::fabs(a[k] - b[k]));
            const bool visible = most > 5.0f / 255.0f;
            const bool near = p.InEye(x, y, grow);
            f.visiblyChanged += visible;
            changedIn += visible && near;
            mask += r.mask[i];
            maskIn += r.mask[i] && near;
            if (!near) {
                for (int k = 0; k < 3; ++k) outsideSq += double(a[k] - b[k]) * (a[k] - b[k]);
                outside += 3;
            }
            if (p.InEye(x, y)) {
                ++opening;
                openingChanged += visible;
            }
            if (p.InIris(x, y, 1.0f)) {
                ++iris;
                irisLit += r.mask[i];
                irisBefore.push_back(Luma(a));
                irisAfter.push_back(Luma(b));
                f.brightestInIris = std::max(f.brightestInIris, Luma(b));
                const Eye& e = p.eyes[std::fabs(x - p.eyes[0].x) < std::fabs(x - p.eyes[1].x) ? 0 : 1];
                if (std::hypot(x + 0.5 - e.x - e.irisOffset, y + 0.5 - e.y) > 0.5 * e.irisRadius) {
                    irisRed[0] += a[0];
                    irisRed[1] += b[0];
                    irisSum[0] += a[0] + a[1] + a[2];
                    irisSum[1] += b[0] + b[1] + b[2];
                }
            } else if (p.InEye(x, y, -1.0f) && !p.InIris(x, y, -1.0f)) {
                ++whites;
                rednessBefore += a[0] - 0.5 * (a[1] + a[2]);
                rednessAfter += b[0] - 0.5 * (b[1] + b[2]);
                lumaBefore += Luma(a);
                lumaAfter += Luma(b);
            }
        }
    }
    f.changeInEyes = f.visiblyChanged ? double(changedIn) / f.visiblyChanged : 1.0;
    f.maskInEyes = mask ? double(maskIn) / mask : 0.0;
    f.irisCovered = iris ? double(irisLit) / iris : 0.0;
    f.openingChanged = opening ? double(openingChanged) / opening : 0.0;
    const double mse = outside ? outsideSq / outside : 0.0;
    f.psnrOutside = mse > 0 ? 10.0 * std::log10(1.0 / mse) : std::numeric_limits<double>::infinity();
    if (irisSum[0] > 0 && irisSum[1] > 0) f.irisRedShare = irisRed[1] / irisSum[1] - irisRed[0] / irisSum[0];
    f.irisContrast = Spread(irisBefore) > 0 ? Spread(irisAfter) / Spread(irisBefore) : 0.0;
    if (whites) {
        f.whitesRedness = (rednessAfter - rednessBefore) / whites;
        f.whitesLuma = (lumaAfter - lumaBefore) / whites;
    }
    return f;
}

std::ostream& operator<<(std::ostream& os, const Figures& f) {
    return os << "change in eyes " << f.changeInEyes << ", mask in eyes " << f.maskInEyes << ", irises covered "
              << f.irisCovered << ", openings changed " << f.openingChanged << ", PSNR outside " << f.psnrOutside
              << " dB, iris contrast x" << f.irisContrast << ", whites redness " << f.whitesRedness << ", luma "
              << f.whitesLuma << ", brightest in iris " << f.brightestInIris << ", iris red share " << f.irisRedShare;
}

// Both editions find both eyes of the portrait and light nothing else.
void ExpectBothEyesFoundAndNothingElse(const Portrait& p) {
    for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
        const Figures f = Measure(p, RetouchOf(e, p.rgb, p.width, p.height));
        SCOPED_TRACE(testing::Message() << Name(e) << ", iris radius " << p.eyes[0].irisRadius << ": " << f);
        EXPECT_GE(f.irisCovered, 0.6);
        EXPECT_GE(f.maskInEyes, 0.95);
        EXPECT_GE(f.changeInEyes, 0.97);
        EXPECT_GE(f.psnrOutside, 60.0);
    }
}

// A brown iris colour for PortraitSpec::iris.
const float kBrown[3] = {0.42f, 0.26f, 0.14f};

struct PortraitCase {
    Edition edition;
    Framing framing;
};

class EyeRetouch : public testing::TestWithParam<PortraitCase> {};

std::string CaseName(const testing::TestParamInfo<PortraitCase>& info) {
    static const char* const framing[] = {"HeadAndShoulders", "HalfLength", "FullLength"};
    return std::string(Name(info.param.edition)) + framing[static_cast<int>(info.param.framing)];
}

// The same person at three framings (iris radii of about 13, 6 and 3 pixels).
TEST_P(EyeRetouch, FallsOnTheEyesIsPlainThereAndTouchesNothingElse) {
    const PortraitCase c = GetParam();
    testsupport::PortraitSpec spec;
    spec.width = 900;
    spec.height = 1200;
    spec.framing = c.framing;
    const Portrait p = testsupport::MakePortrait(spec);
    const Figures f = Measure(p, RetouchOf(c.edition, p.rgb, p.width, p.height));
    SCOPED_TRACE(testing::Message() << f);
    EXPECT_GE(f.changeInEyes, 0.97);
    EXPECT_GE(f.maskInEyes, 0.95);
    EXPECT_GE(f.psnrOutside, 60.0);
    EXPECT_GE(f.irisCovered, 0.6);
    if (c.framing == Framing::FullLength) return;  // irises of a few pixels: found, but too small to judge
    EXPECT_GE(f.openingChanged, 0.3);  // plain to see at 100 %
    if (c.edition == Edition::Ocelline) {
        EXPECT_GE(f.irisContrast, 1.15);
        EXPECT_GE(f.whitesLuma, 0.01);          // clearer
        EXPECT_GE(f.brightestInIris, 0.95f);   // the catchlight kept
    } else {
        EXPECT_GE(f.irisContrast, 1.08);        // a crisper iris
        EXPECT_LE(f.whitesRedness, -0.01);      // less red whites
        EXPECT_GE(f.whitesLuma, 0.0);           // and not darker
    }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, EyeRetouch,
    testing::Values(PortraitCase{Edition::Ocelline, Framing::HeadAndShoulders},
                    PortraitCase{Edition::Ocelline, Framing::HalfLength},
                    PortraitCase{Edition::Ocelline, Framing::FullLength},
                    PortraitCase{Edition::Venalis, Framing::HeadAndShoulders},
                    PortraitCase{Edition::Venalis, Framing::HalfLength},
                    PortraitCase{Edition::Venalis, Framing::FullLength}),
    CaseName);

// Brown irises keep their warmth: the whites are made less red, the irises
// are not (a pull of red towards green over the whole opening turns a brown
// iris grey-green).
class BrownIrises : public testing::TestWithParam<PortraitCase> {};

TEST_P(BrownIrises, KeepTheirRedWhileTheWhitesLoseIt) {
    const PortraitCase c = GetParam();
    testsupport::PortraitSpec spec;
    spec.width = 900;
    spec.height = 1200;
    spec.framing = c.framing;
    std::copy(kBrown, kBrown + 3, spec.iris);
    const Portrait p = testsupport::MakePortrait(spec);
    const Figures f = Measure(p, RetouchOf(c.edition, p.rgb, p.width, p.height));
    SCOPED_TRACE(testing::Message() << f);
    EXPECT_GE(f.irisCovered, 0.6);
    EXPECT_GE(f.irisRedShare, -0.01);  // no edition takes the warmth away
    if (c.edition == Edition::Venalis) {
        // Nor adds much: its retouch is no colour boost. (Its crisper edge
        // darkens a small iris's rim by as much in every channel, which
        // raises a brown iris's red share a little.)
        EXPECT_LE(f.irisRedShare, 0.06);
        EXPECT_LE(f.whitesRedness, -0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(Framings, BrownIrises,
                         testing::Values(PortraitCase{Edition::Ocelline, Framing::HeadAndShoulders},
                                         PortraitCase{Edition::Ocelline, Framing::HalfLength},
                                         PortraitCase{Edition::Venalis, Framing::HeadAndShoulders},
                                         PortraitCase{Edition::Venalis, Framing::HalfLength}),
                         CaseName);

// Eyes as real portraits have them: looking sideways (one white narrow),
// one white in shadow, brown irises. Both eyes are found in each edition
// and nothing else is lit. (Whites darkened by 0.3 are found at some sizes
// only, so the cases stay below that.)
struct VariantCase {
    const char* name;
    Framing framing;
    int height;
    float gaze, whiteShade;
    bool brown;
};

class EyeVariants : public testing::TestWithParam<VariantCase> {};

TEST_P(EyeVariants, BothEyesFoundAndNothingElse) {
    const VariantCase c = GetParam();
    testsupport::PortraitSpec spec;
    spec.width = c.height * 3 / 4;
    spec.height = c.height;
    spec.framing = c.framing;
    spec.gaze = c.gaze;
    spec.whiteShade = c.whiteShade;
    if (c.brown) std::copy(kBrown, kBrown + 3, spec.iris);
    const Portrait p = testsupport::MakePortrait(spec);
    ExpectBothEyesFoundAndNothingElse(p);
}

INSTANTIATE_TEST_SUITE_P(
    Eyes, EyeVariants,
    testing::Values(VariantCase{"LookingRight", Framing::HeadAndShoulders, 1200, 0.25f, 0.0f, false},
                    VariantCase{"LookingRightSmall", Framing::HeadAndShoulders, 520, 0.25f, 0.0f, false},
                    VariantCase{"BrownLookingLeftSmall", Framing::HeadAndShoulders, 440, -0.25f, 0.0f, true},
                    VariantCase{"BrownLookingRightHalfLength", Framing::HalfLength, 1200, 0.25f, 0.0f, true},
                    VariantCase{"WhiteInShadow", Framing::HeadAndShoulders, 1200, 0.0f, 0.2f, false},
                    VariantCase{"WhiteInDeeperShadow", Framing::HeadAndShoulders, 1600, 0.0f, 0.25f, false},
                    VariantCase{"WhiteInShadowLarge", Framing::HeadAndShoulders, 2400, 0.0f, 0.2f, false},
                    VariantCase{"WhiteInShadowSmall", Framing::HeadAndShoulders, 520, 0.0f, 0.3f, false},
                    VariantCase{"BrownWhiteInShadowSmall", Framing::HeadAndShoulders, 520, 0.0f, 0.3f, true}),
    [](const testing::TestParamInfo<VariantCase>& info) { return std::string(info.param.name); });

// The same person at every size the finder covers: iris radii from under 3
// to over 40 pixels, including the sizes between the tested octaves. Each
// edition finds both eyes and lights nothing else.
struct SizeCase {
    Framing framing;
    int height;  // the width is three quarters of it
};

class EyeSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(EyeSizes, BothEyesFoundAndNothingElse) {
    const SizeCase c = GetParam();
    testsupport::PortraitSpec spec;
    spec.width = c.height * 3 / 4;
    spec.height = c.height;
    spec.framing = c.framing;
    const Portrait p = testsupport::MakePortrait(spec);
    ExpectBothEyesFoundAndNothingElse(p);
}

INSTANTIATE_TEST_SUITE_P(Radii, EyeSizes,
                         testing::Values(SizeCase{Framing::HalfLength, 520},         // 2.7 pixels
                                         SizeCase{Framing::HeadAndShoulders, 300},   // 3.3
                                         SizeCase{Framing::HeadAndShoulders, 400},   // 4.4
                                         SizeCase{Framing::HalfLength, 900},         // 4.7
                                         SizeCase{Framing::HeadAndShoulders, 800},   // 8.7
                                         SizeCase{Framing::HeadAndShoulders, 860},   // 9.4
                                         SizeCase{Framing::HeadAndShoulders, 1600},  // 17
                                         SizeCase{Framing::HeadAndShoulders, 2800},  // 31
                                         SizeCase{Framing::HeadAndShoulders, 3600}), // 39
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.framing == Framing::HalfLength ? "HalfLength" : "HeadAndShoulders") +
                                    std::to_string(info.param.height);
                         });

// At three sizes, each a test of its own so they run side by side: the
// finder looks for eyes of every size in each. The sanitizer builds take
// 1600 x 1200 for the largest: the same search over a photograph larger than
// the others, at half the pixels; the normal build keeps 2400 x 1800.
class EyeRetouchWithoutAFaceAt : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(EyeRetouchWithoutAFaceAt, ChangesNothingAPersonCouldSee) {
    const auto [w, h] = GetParam();
    for (const testsupport::Scene scene : {testsupport::Scene::CoffeeCup, testsupport::Scene::Landscape}) {
        const Portrait p = testsupport::MakeScene(w, h, scene);
        for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
            SCOPED_TRACE(testing::Message() << Name(e) << " scene " << static_cast<int>(scene) << " at " << w << " x " << h);
            const Retouch r = RetouchOf(e, p.rgb, p.width, p.height);
            const Figures f = Measure(p, r);
            EXPECT_EQ(f.visiblyChanged, 0);
            int lit = 0;
            for (uint8_t m : r.mask) lit += m;
            EXPECT_LE(lit, 20);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, EyeRetouchWithoutAFaceAt,
                         testing::Values(std::pair{640, 480}, std::pair{1200, 900},
                                         testsupport::kSanitizerBuild ? std::pair{1600, 1200} : std::pair{2400, 1800}),
                         [](const testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

// What faceless photographs most often passed for an eye: a dark round gap
// between two light ones on a warm surface that is not skin, such as gold
// embroidery. Drawn at three sizes on each surface; neither edition may
// light anything.
TEST(EyeRetouchWithoutAFace, ADarkGapBetweenLightOnesOnGoldIsNoEye) {
    struct Surface {
        const char* name;
        float rgb[3];
    };
    const Surface surfaces[] = {{"gold", {0.84f, 0.75f, 0.37f}}, {"brass", {0.78f, 0.66f, 0.30f}}};
    const int w = 800, h = 600;
    for (const Surface& surface : surfaces) {
        Portrait p;
        p.width = w;
        p.height = h;
        p.rgb.resize(std::size_t(w) * h * 3);
        // An "iris" of radius r between two "whites", at radii 5, 9 and 18.
        const struct {
            float x, y, r;
        } spots[] = {{615, 150, 5}, {130, 100, 9}, {360, 300, 18}};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float* c = surface.rgb;
                for (const auto& s : spots) {
                    const float dx = x + 0.5f - s.x, dy = y + 0.5f - s.y;
                    const float side = std::fabs(dx) - 3.3f * s.r;
                    static const float white[3] = {0.92f, 0.89f, 0.83f}, dark[3] = {0.14f, 0.11f, 0.16f};
                    if (side * side / (1.3f * s.r * 1.3f * s.r) + dy * dy / (0.8f * s.r * 0.8f * s.r) < 1.0f) c = white;
                    if (dx * dx + dy * dy < s.r * s.r) c = dark;
                }
                std::copy(c, c + 3, &p.rgb[(std::size_t(y) * w + x) * 3]);
            }
        }
        for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
            SCOPED_TRACE(testing::Message() << Name(e) << " on " << surface.name);
            const Retouch r = RetouchOf(e, p.rgb, p.width, p.height);
            int lit = 0;
            for (uint8_t m : r.mask) lit += m;
            EXPECT_EQ(lit, 0);
        }
    }
}

// The portrait scale sets the working size the network sees: at a coarser
// scale the same eyes are still found, and the result differs.
TEST(EyeRetouchScale, ACoarserScaleStillFindsTheEyesAndChangesTheResult) {
    testsupport::PortraitSpec spec;
    spec.width = 1600;
    spec.height = 1200;
    const Portrait p = testsupport::MakePortrait(spec);
    for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
        SCOPED_TRACE(Name(e));
        const Retouch fine = RetouchOf(e, p.rgb, p.width, p.height, -1);
        const Retouch coarse = RetouchOf(e, p.rgb, p.width, p.height, -2);
        const Figures f = Measure(p, coarse);
        EXPECT_GE(f.maskInEyes, 0.95) << f;
        EXPECT_GE(f.irisCovered, 0.6) << f;
        double differ = 0;
        for (std::size_t i = 0; i < fine.result.size(); ++i) differ += std::fabs(fine.result[i] - coarse.result[i]);
        EXPECT_GT(differ, 10.0);
    }
}

TEST(FaceSizeModel, RatioFollowsTheFraming) {
    const Network net(syntest::LoadModel("regression_facesize"));
    auto ratio = [&](const Portrait& p) {
        synaptor::Workspace ws;
        synaptor::Tensor& in = net.PrepareInput(ws, 256, 256);
        // Nearest pixel, as small as the engine's downscale would make it.
        std::vector<float> small(256 * 256 * 3);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x)
                    in.Row(c, y)[x] = small[(y * 256 + x) * 3 + c] =
                        p.rgb[(static_cast<std::size_t>((y * 2 + 1) * p.height / 512) * p.width +
                               (x * 2 + 1) * p.width / 512) * 3 + c];
        // The locator stage's two channels, as the library fills them.
        float share = 0, found = 0;
        std::string error;
        EXPECT_TRUE(synaptor::FaceHeightValues({256, 256, 3, small.data()}, share, found, error)) << error;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                in.Row(3, y)[x] = share;
                in.Row(4, y)[x] = found;
            }
        net.Forward(ws);
        return ws.tensors.back().Row(0, 0)[0];
    };
    struct Case {
        Framing framing;
        float low, high;  // the class bounds of the automatic portrait scale
    };
    const Case cases[] = {{Framing::HeadAndShoulders, 0.25f, 1.0f},
                          {Framing::HalfLength, 0.14f, 0.25f},
                          {Framing::FullLength, 0.001f, 0.14f}};
    for (const Case& c : cases) {
        testsupport::PortraitSpec spec;
        spec.width = 600;
        spec.height = 800;
        spec.framing = c.framing;
        const float r = ratio(testsupport::MakePortrait(spec));
        EXPECT_GT(r, c.low) << static_cast<int>(c.framing);
        EXPECT_LE(r, c.high) << static_cast<int>(c.framing);
    }
    EXPECT_EQ(ratio(testsupport::MakeScene(600, 800, testsupport::Scene::CoffeeCup)), 0.0f);
}

}  // namespace

// A face the locator cannot find is left exactly as it was: the generated
// portrait upside down.
TEST(EyeRetouchWithoutAFace, AFaceTheLocatorCannotFindIsLeftAsItWas) {
    testsupport::PortraitSpec spec;
    spec.width = 900;
    spec.height = 1200;
    const Portrait upright = testsupport::MakePortrait(spec);
    std::vector<float> flipped(upright.rgb.size());
    const std::size_t row = static_cast<std::size_t>(upright.width) * 3;
    for (int y = 0; y < upright.height; ++y)
        std::copy_n(&upright.rgb[y * row], row, &flipped[(upright.height - 1 - y) * row]);
    for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
        SCOPED_TRACE(Name(e));
        const Retouch r = RetouchOf(e, flipped, upright.width, upright.height);
        EXPECT_EQ(r.result, flipped);
        EXPECT_EQ(std::count(r.mask.begin(), r.mask.end(), 1), 0);
    }
}

// The detector also fires on drawings and emblems of faces; a face in
// colours no skin has is one: the generated portrait with its channels
// turned (red to blue, green to red, blue to green), found by the detector
// but not retouched.
TEST(EyeRetouchWithoutAFace, AFaceInColoursNoSkinHasIsLeftAsItWas) {
    testsupport::PortraitSpec spec;
    spec.width = 900;
    spec.height = 1200;
    const Portrait p = testsupport::MakePortrait(spec);
    std::vector<float> turned(p.rgb.size());
    for (std::size_t i = 0; i < turned.size(); i += 3) {
        turned[i] = p.rgb[i + 1];
        turned[i + 1] = p.rgb[i + 2];
        turned[i + 2] = p.rgb[i];
    }
    std::vector<synaptor::FoundFace> faces;
    std::string error;
    ASSERT_TRUE(synaptor::LocateFaces({p.width, p.height, 3, turned.data()}, false, faces, error)) << error;
    ASSERT_EQ(faces.size(), 1u) << "the detector no longer fires on the turned portrait; the test shows nothing";
    ASSERT_TRUE(synaptor::LocateFaces({p.width, p.height, 3, turned.data()}, true, faces, error)) << error;
    EXPECT_TRUE(faces.empty());
    for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
        SCOPED_TRACE(Name(e));
        const Retouch r = RetouchOf(e, turned, p.width, p.height);
        EXPECT_EQ(r.result, turned);
        EXPECT_EQ(std::count(r.mask.begin(), r.mask.end(), 1), 0);
    }
}

// Real photographs (the packaged ones): for every frontal face, both eyes'
// openings visibly changed, nothing outside the rectangles around the eyes
// (no brow, nostril, mouth or skin) moved by more than 8 levels even at the
// slider's maximum, and the catchlights kept.
struct Rect {
    int x0, y0, x1, y1;  // inclusive; from the eye's crease to below its lower lid, corner to corner
    bool Contains(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

struct RealPortrait {
    const char* file;
    std::vector<Rect> eyes;  // every eye of every frontal face at least 60 pixels high
    double minOpeningChanged;  // share of each located opening moved by more than 8 levels
};

const RealPortrait kRealPortraits[] = {
    // A studio portrait, blue eyes.
    {"230501201_1.jpg", {{211, 350, 273, 379}, {330, 344, 395, 373}}, 0.2},
    // A smiling man, brown eyes, 435 pixels square.
    {"227943776_1.jpg", {{156, 158, 193, 176}, {219, 163, 257, 180}}, 0.2},
    // Three faces, in glasses with their eyes in shadow (the middle one drawn over).
    {"example.jpg",
     {{468, 276, 545, 310}, {607, 276, 684, 310}, {852, 279, 931, 317}, {997, 279, 1071, 315},
      {82, 276, 159, 315}, {221, 274, 295, 312}},
     0.2},
    // An elderly woman in glasses, dark eyes, from another package; no
    // setting was tuned on it.
    {"grace_hopper.jpg", {{203, 178, 245, 206}, {285, 176, 327, 203}}, 0.2},
    // A portrait beside two edge drawings of it; the detector also takes the
    // second drawing for a face, which must stay as it is. The eyes are cast
    // down: little white shows.
    {"12.jpg", {{184, 141, 252, 184}, {304, 137, 377, 180}}, 0.15},
    // A woman looking up, her eyes half closed.
    {"ab.jpg", {{162, 161, 204, 189}, {229, 151, 271, 181}}, 0.2},
    // A small frontal face, about 110 pixels high.
    {"face_swapped.jpg", {{116, 111, 143, 127}, {166, 114, 194, 131}}, 0.2},
    // A portrait graded strongly orange, the eyes in shadow: the whites are
    // orange too (their blue all but gone), and are balanced by the face's
    // own colour before the retouch.
    {"05.jpg", {{171, 200, 243, 249}, {304, 206, 371, 254}}, 0.1},
    // A church interior whose round ornament the detector takes for a face:
    // nothing is retouched.
    {"ldr.png", {}, 0.2},
};

float Level(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

// The edition's result at the given strength under a full painted mask, in
// 8-bit levels.
std::vector<float> AtStrength(const Retouch& r, const std::vector<float>& rgb, float strength) {
    std::vector<float> out(rgb.size());
    for (std::size_t p = 0; p < r.mask.size(); ++p)
        for (int k = 0; k < 3; ++k) {
            const float a = rgb[p * 3 + k];
            const float b = r.mask[p] ? r.result[p * 3 + k] : a;
            out[p * 3 + k] = Level(a + strength * (b - a));
        }
    return out;
}

bool InsideOutline(const synaptor::EyeOutline& o, float x, float y) {
    bool in = false;
    for (std::size_t i = 0, j = o.size() - 1; i < o.size(); j = i++)
        if ((o[i].y > y) != (o[j].y > y) && x < (o[j].x - o[i].x) * (y - o[i].y) / (o[j].y - o[i].y) + o[i].x) in = !in;
    return in;
}

// ph is the packaged photograph enlarged by factor (1: as shipped); the
// editions work at the scale their close-up setting gives a photograph of
// that size.
void ExpectEyesOnly(const RealPortrait& photo, const testsupport::Photograph& ph, float factor) {
    const auto closeUpScale = [&](Edition e) {
        const int reference = e == Edition::Ocelline ? 200 : 80;  // the editions' scale reference sizes
        return -std::clamp((ph.width + ph.height) / 2 / (reference * 10), 1, 25);
    };
    // The openings as the locator outlines them, to measure how much of each changed.
    std::vector<synaptor::FoundFace> faces;
    std::string error;
    ASSERT_TRUE(synaptor::LocateFaces({ph.width, ph.height, 3, ph.rgb.data()}, true, faces, error)) << error;
    for (const Edition e : {Edition::Ocelline, Edition::Venalis}) {
        SCOPED_TRACE(testing::Message() << Name(e) << " on " << photo.file << " at " << ph.width << " x " << ph.height);
        const Retouch r = RetouchOf(e, ph.rgb, ph.width, ph.height, closeUpScale(e));
        const std::vector<float> before = AtStrength(r, ph.rgb, 0.0f);
        const float most = e == Edition::Ocelline ? 2.0f : 1.0f;  // the slider's maximum
        const std::vector<float> full = AtStrength(r, ph.rgb, 1.0f), strongest = AtStrength(r, ph.rgb, most);
        const std::size_t n = photo.eyes.size();
        std::vector<int> changedIn(n, 0), opening(n, 0);
        std::vector<float> brightBefore(n, 0), brightAfter(n, 0);
        int outside = 0;
        for (int y = 0; y < ph.height; ++y)
            for (int x = 0; x < ph.width; ++x) {
                const std::size_t p = static_cast<std::size_t>(y) * ph.width + x;
                float moved = 0, movedMost = 0;
                for (int k = 0; k < 3; ++k) {
                    moved = std::max(moved, std::fabs(full[p * 3 + k] - before[p * 3 + k]));
                    movedMost = std::max(movedMost, std::fabs(strongest[p * 3 + k] - before[p * 3 + k]));
                }
                int eye = -1;
                for (std::size_t i = 0; i < n; ++i)
                    if (photo.eyes[i].Contains(static_cast<int>(x / factor), static_cast<int>(y / factor)))
                        eye = static_cast<int>(i);
                if (eye < 0) {
                    outside += movedMost > 8.0f;
                    continue;
                }
                bool inOpening = false;
                for (const synaptor::FoundFace& f : faces)
                    for (const synaptor::EyeOutline& o : f.eyes) inOpening = inOpening || InsideOutline(o, x + 0.5f, y + 0.5f);
                if (!inOpening) continue;
                ++opening[eye];
                changedIn[eye] += moved > 8.0f;
                const float* b = &before[p * 3];
                const float* a = &full[p * 3];
                brightBefore[eye] = std::max(brightBefore[eye], b[0] + b[1] + b[2]);
                brightAfter[eye] = std::max(brightAfter[eye], a[0] + a[1] + a[2]);
            }
        EXPECT_EQ(outside, 0) << "pixels outside the eyes moved by more than 8 levels at the slider's maximum";
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(testing::Message() << "eye " << i);
            ASSERT_GT(opening[i], 0) << "no opening located";
            EXPECT_GE(static_cast<double>(changedIn[i]) / opening[i], photo.minOpeningChanged)
                << changedIn[i] << " of " << opening[i] << " pixels moved by more than 8 levels";
            EXPECT_GE(brightAfter[i], brightBefore[i]) << "the catchlight is kept";
        }
    }
}

class RealPortraits : public testing::TestWithParam<RealPortrait> {};

TEST_P(RealPortraits, BothEyesOfEveryFaceChangeAndNothingElse) {
    testsupport::Photograph photo;
    if (!testsupport::LoadPackagedPhotograph(GetParam().file, photo)) GTEST_SKIP() << testsupport::kNoPackagedPhotographs;
    ExpectEyesOnly(GetParam(), photo, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Packaged, RealPortraits, testing::ValuesIn(kRealPortraits),
                         [](const testing::TestParamInfo<RealPortrait>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             std::replace(name.begin(), name.end(), '_', 'x');
                             return "Photo" + name;
                         });

// The studio portrait enlarged to 24 megapixels: the same eyes, as plain.
// The sanitizer builds enlarge it three times (4 megapixels): still many
// tiles, a face three times the size, Venalis's downscaled run and
// Ocelline's full-size one, at a sixth of the memory to check.
TEST(RealPortraitAt24Megapixels, BothEyesChangeAndNothingElse) {
    testsupport::Photograph photo;
    if (!testsupport::LoadPackagedPhotograph(kRealPortraits[0].file, photo)) GTEST_SKIP() << testsupport::kNoPackagedPhotographs;
    const float factor = testsupport::kSanitizerBuild ? 3.0f : 7.0f;  // 1755 x 2472, 4095 x 5768
    ExpectEyesOnly(kRealPortraits[0], testsupport::Enlarged(photo, static_cast<int>(photo.width * factor),
                                                             static_cast<int>(photo.height * factor)),
                   factor);
}

// The face-size estimate of a real portrait is its face's height over the
// photograph's, which the automatic portrait scale takes for a close-up.
TEST(FaceSizeModel, ARealPortraitIsACloseUp) {
    testsupport::Photograph photo;
    if (!testsupport::LoadPackagedPhotograph(kRealPortraits[0].file, photo)) GTEST_SKIP() << testsupport::kNoPackagedPhotographs;
    float share = 0, found = 0;
    std::string error;
    ASSERT_TRUE(synaptor::FaceHeightValues({photo.width, photo.height, 3, photo.rgb.data()}, share, found, error));
    EXPECT_EQ(found, 1.0f);
    EXPECT_GT(share, 0.25f);  // the close-up class
    EXPECT_LT(share, 0.7f);
}
