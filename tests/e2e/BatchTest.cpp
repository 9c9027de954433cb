// Both programs as a user runs them on the command line: generated
// photographs in every supported format go in, and the files that come out
// are checked for format, depth, profile, orientation, metadata and pixels.
#include <gtest/gtest.h>

#include <exempi/xmpconsts.h>

#include <filesystem>

#include "Photographs.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

class Batch : public ::testing::TestWithParam<const char*> {
protected:
    testsupport::ProcessResult Run(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        return RunProcess(testsupport::BinaryDir() / GetParam(), args, {{"XDG_CONFIG_HOME", config_.path().string()}},
                          cwd);
    }
    TempDir config_;
};

struct Expected {
    e2e::PhotoSpec spec;
    FREE_IMAGE_TYPE type;
    std::vector<unsigned> bpp;  // accepted depths of the written file
    bool keepsProfile;
    int keptOrientation;        // what the written file records
    const char* xmpOrientation; // its XMP packet's orientation, as the toolkit reads it
    double maxDifference;       // against the source as a viewer shows both
};

TEST_P(Batch, EveryFormatComesBackAsItWasShownAtStrengthZero) {
    TempDir dir;
    const fs::path in = dir / "in";
    const fs::path out = dir / "out";
    fs::create_directory(in);
    const Expected cases[] = {
        {{"\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82\xD1\x80\xD0\xB5\xD1\x82 \xE5\x86\x99\xE7\x9C\x9F.jpg", false, true, 6, true},
         FIT_BITMAP, {24}, true, 6, "6", 0.12},
        {{"portrait.png", false, true, 0, true}, FIT_BITMAP, {24, 32}, true, 1, "<none>", 0.0},
        // The toolkit reads a TIFF's own orientation tag (always 1) into its packet.
        {{"portrait8.tif", false, true, 0, true}, FIT_BITMAP, {32}, true, 1, "1", 0.0},
        {{"portrait16.TIFF", true, true, 0, true}, FIT_RGB16, {48}, true, 1, "1", 0.0},
        {{"portrait.bmp", false, false, 0, false}, FIT_BITMAP, {24}, false, 1, "<none>", 0.0},
    };
    std::vector<std::vector<uint8_t>> before;
    for (const Expected& c : cases) {
        e2e::WritePhoto(in / c.spec.name, c.spec);
        before.push_back(e2e::FileBytes(in / c.spec.name));
    }

    const auto r = Run({"-i", in.string(), "-o", out.string() + "/", "-d", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Output path doesn't exists, creating output path \"" + out.string() + "/\""),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Expected& c = cases[i];
        SCOPED_TRACE(c.spec.name);
        EXPECT_EQ(e2e::FileBytes(in / c.spec.name), before[i]);  // the photograph itself is untouched
        const e2e::View source = e2e::ViewFile(in / c.spec.name);
        const e2e::View written = e2e::ViewFile(out / c.spec.name);
        ASSERT_FALSE(written.rgb.empty()) << "not written or unreadable";
        EXPECT_EQ(written.format, source.format);
        EXPECT_EQ(written.type, c.type);
        EXPECT_NE(std::find(c.bpp.begin(), c.bpp.end(), written.bpp), c.bpp.end()) << written.bpp;
        if (c.keepsProfile) {
            EXPECT_EQ(written.profile, e2e::WideGamutProfile());
        } else {
            EXPECT_TRUE(written.profile.empty());
        }
        EXPECT_EQ(written.orientation, c.keptOrientation);
        // As a viewer shows them, the two agree: turned alike, same colours
        // (no monitor transform slipped into the file).
        const e2e::Difference d = e2e::Compare(source, written);
        EXPECT_LE(d.max, c.maxDifference) << "mean " << d.mean;
        EXPECT_LE(d.mean, 0.004);
        if (c.spec.xmp) {
            EXPECT_EQ(e2e::XmpProperty(out / c.spec.name, NS_XAP, "CreatorTool"), "Quorvelle end-to-end test");
            EXPECT_EQ(e2e::XmpProperty(out / c.spec.name, NS_TIFF, "Orientation"), c.xmpOrientation);
        }
        if (!written.alpha.empty()) {
            EXPECT_EQ(*std::min_element(written.alpha.begin(), written.alpha.end()), 1.0);  // opaque
        }
    }
}

TEST_P(Batch, FullStrengthRetouchesAndTheMaskedOutputCarriesAlpha) {
    TempDir dir;
    e2e::WritePhoto(dir / "face.png", {"face.png", false, false, 0, false, 320, 240});
    auto r = Run({"-i", (dir / "face.png").string(), "-o", (dir / "full.png").string(), "-d", "100"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const e2e::View source = e2e::ViewFile(dir / "face.png");
    const e2e::View full = e2e::ViewFile(dir / "full.png");
    EXPECT_GT(e2e::Compare(source, full).max, 0.02);  // the network did something

    r = Run({"-i", (dir / "face.png").string(), "-o", (dir / "masked.png").string(), "-m", "yes", "-h", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const e2e::View masked = e2e::ViewFile(dir / "masked.png");
    ASSERT_EQ(masked.alpha.size(), static_cast<std::size_t>(320 * 240));
    const auto opaque = std::count(masked.alpha.begin(), masked.alpha.end(), 1.0);
    const auto clear = std::count(masked.alpha.begin(), masked.alpha.end(), 0.0);
    EXPECT_GT(opaque, 0);
    EXPECT_GT(clear, opaque);  // the mask covers a part of the picture
}

// The strength the engine keeps is the slider's range: a -d above the top
// writes what the top writes (200 in Ocelline, 100 in Venalis).
TEST_P(Batch, ADepthAboveTheTopIsTheTop) {
    TempDir dir;
    e2e::WritePhoto(dir / "face.png", {"face.png", false, false, 0, false, 320, 240});
    const std::string top = std::string(GetParam()) == "quorvelle-venalis" ? "100" : "200";
    for (const std::string& depth : {top, std::string("500")}) {
        const fs::path out = dir / ("d" + depth + ".png");
        const auto r = Run({"-i", (dir / "face.png").string(), "-o", out.string(), "-d", depth});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    EXPECT_EQ(e2e::Compare(e2e::ViewFile(dir / ("d" + top + ".png")), e2e::ViewFile(dir / "d500.png")).max, 0.0);
}

TEST_P(Batch, WithoutAnOutputFolderTheRetouchedFolderBesideThePhotograph) {
    TempDir dir;
    e2e::WritePhoto(dir / "photo.JPG", {"photo.JPG", false, false, 0, false});
    const auto r = Run({"-i", "photo.JPG", "-d", "0"}, dir.path());  // no folder part
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Output path is missing\n", 0), 0u) << r.out;
    const fs::path written = dir / "Retouched" / "photo_retouched.JPG";
    ASSERT_TRUE(fs::exists(written)) << r.out;
    EXPECT_EQ(e2e::ViewFile(written).format, FIF_JPEG);
}

TEST_P(Batch, AnOutputFileNameChoosesTheFormat) {
    TempDir dir;
    e2e::WritePhoto(dir / "a.png", {"a.png", false, true, 0, false});
    const auto r = Run({"-i", (dir / "a.png").string(), "-o", (dir / "result.tif").string(), "-d", "0"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const e2e::View written = e2e::ViewFile(dir / "result.tif");
    EXPECT_EQ(written.format, FIF_TIFF);
    EXPECT_EQ(e2e::Compare(e2e::ViewFile(dir / "a.png"), written).max, 0.0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Batch, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
