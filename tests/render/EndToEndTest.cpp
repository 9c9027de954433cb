// The render path end to end, headless, with the real inference library and
// its generated models: a generated portrait is loaded from a file, set up,
// rendered on the processing thread and re-blended at other strengths.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "PhotoCreator.h"
#include "engine/PortraitScale.h"
#include "platform/Resources.h"
#include "support/Portrait.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::Portrait;
using testsupport::Framing;
using testsupport::PortraitSpec;

namespace {

std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::vector<unsigned char>& Model(const char* file) {
    static std::map<std::string, std::vector<unsigned char>> cache;
    auto& bytes = cache[file];
    if (bytes.empty()) bytes = ReadBytes(fs::path(QUORVELLE_MODELS_DIR) / file);
    return bytes;
}

// The models as the program's resources 120 and 124, for one test.
class ScopedModels {
public:
    ScopedModels() {
        entries_[0] = {120, "BINARY", Model("Ocelline.synm").data(), Model("Ocelline.synm").size()};
        entries_[1] = {124, "BINARY", Model("regression_facesize.synm").data(),
                       Model("regression_facesize.synm").size()};
        platform::RegisterResourceTable(entries_, 2);
    }
    ~ScopedModels() { platform::UnregisterResourceTable(entries_); }

private:
    platform::ResourceEntry entries_[2];
};

// A 16-bit PNG of the portrait (no rounding worth speaking of).
void WritePng(const Portrait& p, const fs::path& path) {
    FIBITMAP* dib = FreeImage_AllocateT(FIT_RGB16, p.width, p.height);
    ASSERT_NE(dib, nullptr);
    for (int y = 0; y < p.height; ++y) {
        auto* line = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(dib, p.height - 1 - y));
        for (int x = 0; x < p.width; ++x) {
            const float* s = p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
            line[x].red = static_cast<WORD>(std::lround(s[0] * 65535.0f));
            line[x].green = static_cast<WORD>(std::lround(s[1] * 65535.0f));
            line[x].blue = static_cast<WORD>(std::lround(s[2] * 65535.0f));
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, dib, path.c_str(), 0));
    FreeImage_Unload(dib);
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Model("Ocelline.synm").empty()) << "models not generated";
        engine_.Initialize(0);
        ASSERT_TRUE(engine_.LoadSynaptor(nullptr, nullptr, 0)) << engine_.GetErrorSnapshot().text;
        ASSERT_TRUE(engine_.LoadMainModel(0, false)) << engine_.GetErrorSnapshot().text;
        engine_.scale = PortraitAuto;
    }

    // Writes the portrait to a file, loads it and sets it up.
    void Open(const Portrait& p) {
        const fs::path file = dir_ / "portrait.png";
        WritePng(p, file);
        ReportedError load;
        engine_.ReleaseImage();
        ASSERT_TRUE(engine_.imageHandler.Load(file.wstring(), nullptr, load)) << load.text;
        ASSERT_TRUE(engine_.SetImage(engine_.imageHandler.sourceImage));
    }

    testsupport::TempDir config_;
    testsupport::ScopedEnv env_{"XDG_CONFIG_HOME", config_.path().c_str()};
    testsupport::TempDir dir_;
    ScopedModels models_;
    PhotoCreator engine_{true};
};

TEST_F(EndToEnd, AutomaticPortraitScaleFollowsTheFaceSize) {
    struct Case {
        Framing framing;
        int width, height;
        PortraitScale want;
    };
    // The same generated person, framed three ways, upright and across.
    const Case cases[] = {{Framing::HeadAndShoulders, 900, 1200, PortraitCloseUp},
                          {Framing::HeadAndShoulders, 1200, 800, PortraitCloseUp},
                          {Framing::HalfLength, 900, 1200, PortraitHalfLength},
                          {Framing::HalfLength, 1200, 900, PortraitHalfLength},
                          {Framing::FullLength, 800, 1200, PortraitFullLength},
                          {Framing::FullLength, 1200, 900, PortraitFullLength}};
    float previous = 1.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.framing) << " " << c.width << "x" << c.height);
        PortraitSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.framing = c.framing;
        Open(testsupport::MakePortrait(spec));
        EXPECT_GT(engine_.faceRatio, 0.0f);
        EXPECT_EQ(FaceRatioClass(engine_.faceRatio), c.want) << "face ratio " << engine_.faceRatio;
        EXPECT_LE(engine_.faceRatio, previous + 1e-6f);  // smaller faces, smaller ratios
        previous = engine_.faceRatio;
        EXPECT_EQ(engine_.scaleSteps, engine_.GetScaleFactor(engine_.scaleReferenceSize));
    }
    // Without a face there is nothing to measure: the ratio stays at the bottom.
    Open(testsupport::MakeScene(1200, 900, testsupport::Scene::CoffeeCup));
    EXPECT_LT(engine_.faceRatio, 0.001f);
}

TEST_F(EndToEnd, MaskFallsOnTheEyesAndStrengthZeroGivesThePhotographBack) {
    PortraitSpec spec;
    spec.width = 900;
    spec.height = 1200;
    const Portrait p = testsupport::MakePortrait(spec);
    Open(p);
    engine_.StartPreview();  // the pass runs on the processing thread
    engine_.JoinProcessing();
    ASSERT_TRUE(engine_.outputValid.load()) << engine_.GetErrorSnapshot().text;
    EXPECT_FALSE(engine_.busy.load());
    EXPECT_EQ(engine_.resultTexture, nullptr);  // no window: no textures

    // The binarised eye mask: on both irises, nowhere far from the eyes.
    const SynaptorImage& out = engine_.networkOutput;
    ASSERT_EQ(out.width, p.width);
    ASSERT_EQ(out.channels, 4);
    const float grow = 0.5f * p.eyes[0].irisRadius;
    int litNearEye = 0, litElsewhere = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if (out.data[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3] != 1.0f) continue;
            (p.InEye(x, y, grow) ? litNearEye : litElsewhere)++;
        }
    }
    EXPECT_GT(litNearEye, 100);
    EXPECT_EQ(litElsewhere, 0);
    for (const auto& eye : p.eyes) {
        const int x = static_cast<int>(eye.x), y = static_cast<int>(eye.y);
        EXPECT_EQ(out.data[(static_cast<std::size_t>(y) * p.width + x) * 4 + 3], 1.0f) << x << "," << y;
    }

    // Full strength changes the eyes and nothing else (the full-size result
    // follows the preview when it is read).
    ASSERT_TRUE(engine_.EnsureResult());
    const FloatImage& base = engine_.displaySource.Empty() ? engine_.imageHandler.sourceImage : engine_.displaySource;
    int changedNearEye = 0, changedElsewhere = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * p.width + x) * 3;
            bool changed = false;
            for (int k = 0; k < 3; ++k) changed |= std::fabs(engine_.result.data()[i + k] - base.data()[i + k]) > 1e-3f;
            if (!changed) continue;
            (p.InEye(x, y, grow) ? changedNearEye : changedElsewhere)++;
        }
    }
    EXPECT_GT(changedNearEye, 0);
    EXPECT_EQ(changedElsewhere, 0);

    // Strength 0, re-blended without the network: the photograph as loaded.
    engine_.SetAlpha1(0.0f);
    engine_.parametersChanged = true;
    engine_.RerunIfChanged();
    ASSERT_TRUE(engine_.EnsureResult());
    const FloatImage& source = engine_.imageHandler.sourceImage;
    float worst = 0.0f;
    for (std::size_t i = 0; i < source.pixelCount() * 3; ++i) {
        ASSERT_EQ(engine_.result.data()[i], base.data()[i]) << i;  // exactly the display copy
        worst = std::max(worst, std::fabs(engine_.result.data()[i] - source.data()[i]));
    }
    EXPECT_LT(worst, 1e-3f);  // and that is the photograph, sRGB shown on sRGB
    EXPECT_FALSE(engine_.GetErrorSnapshot().text.find("Process Image Error") != std::string::npos);
}

}  // namespace
