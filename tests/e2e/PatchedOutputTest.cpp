// The command line blends each photograph from the patches the library
// changed around the eyes, never from a whole network output. Its files must
// be, byte for byte, those a library that gives back only the whole output
// makes: faces and none, 8- and 16-bit, every strength up to past the top
// (where the blend clamps), with and without the mask as alpha.
#include <gtest/gtest.h>

#include <FreeImage.h>

#include <filesystem>

#include "Photographs.h"
#include "support/Process.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// A photograph without a face: a tinted ramp.
void WriteFaceless(const fs::path& path, int w, int h) {
    FIBITMAP* bitmap = FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(255 * x / w);
            row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(255 * y / h);
            row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>((x * y) & 255);
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0));
    FreeImage_Unload(bitmap);
}

class PatchedOutput : public ::testing::TestWithParam<const char*> {
protected:
    testsupport::ProcessResult Run(const fs::path& program, const std::vector<std::string>& args) {
        return RunProcess(program, args, {{"XDG_CONFIG_HOME", config_.path().string()}});
    }
    TempDir config_;
};

struct Settings {
    std::vector<std::string> args;
};

TEST_P(PatchedOutput, FilesEqualThoseFromTheWholeOutput) {
    TempDir dir;
    // The same program beside a library that has no regions entry point.
    const fs::path whole = dir / "whole" / GetParam();
    fs::create_directories(dir / "whole" / "synaptor");
    fs::copy_file(testsupport::BinaryDir() / GetParam(), whole);
    fs::copy_file(testsupport::BinaryDir() / "synaptor-variants" / "whole-output" / "libsynaptorcl.so",
                  dir / "whole" / "synaptor" / "libsynaptorcl.so");

    const fs::path photos = dir / "photos";
    fs::create_directory(photos);
    e2e::WritePhoto(photos / "face.png", {"face.png", false, false, 0, false, 320, 240});
    e2e::WritePhoto(photos / "face16.tif", {"face16.tif", true, false, 0, false, 320, 240});
    e2e::WritePhoto(photos / "tall.jpg", {"tall.jpg", false, true, 6, true, 240, 330});
    WriteFaceless(photos / "plain.png", 97, 61);
    const char* names[] = {"face.png", "face16.tif", "tall.jpg", "plain.png"};

    const Settings table[] = {
        {{"-d", "100"}}, {{"-d", "200"}}, {{"-d", "35", "-h", "2"}}, {{"-d", "150", "-m", "yes"}},
    };
    int setting = 0;
    for (const Settings& s : table) {
        const std::string label = "s" + std::to_string(setting++);
        SCOPED_TRACE(label);
        const fs::path patchedOut = dir / ("patched-" + label), wholeOut = dir / ("whole-" + label);
        std::vector<std::string> args = {"-i", photos.string(), "-o", patchedOut.string() + "/"};
        args.insert(args.end(), s.args.begin(), s.args.end());
        auto r = Run(testsupport::BinaryDir() / GetParam(), args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        args[3] = wholeOut.string() + "/";
        r = Run(whole, args);
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const char* name : names) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> patched = e2e::FileBytes(patchedOut / name);
            ASSERT_FALSE(patched.empty()) << r.out;
            EXPECT_TRUE(patched == e2e::FileBytes(wholeOut / name));
        }
    }
    // The faces were retouched: the check above compared changed pixels.
    EXPECT_GT(e2e::Compare(e2e::ViewFile(photos / "face.png"), e2e::ViewFile(dir / "patched-s1" / "face.png"))
                  .max,
              0.02);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, PatchedOutput, ::testing::Values("quorvelle-ocelline", "quorvelle-venalis"),
                         [](const auto& info) { return std::string(info.param).substr(10); });

}  // namespace
