// Where a retouched photograph is written, and when two paths are one file:
// the rules the window's save, both batches and the command line share.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/Text.h"
#include "imageio/SavePaths.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(SavePaths, RetouchedNameKeepsFolderStemAndExtension) {
    struct Case {
        std::string photograph;  // path bytes
        std::string path;        // RetouchedPathFor
        std::string name;        // RetouchedFileName
    };
    const Case cases[] = {
        {"/p/a.png", "/p/a_retouched.png", "a_retouched.png"},
        {"/p/holiday.photo.JPG", "/p/holiday.photo_retouched.JPG", "holiday.photo_retouched.JPG"},  // last dot
        {"/p/noext", "/p/noext_retouched", "noext_retouched"},
        {"/p/.png", "/p/.png_retouched", ".png_retouched"},  // a dot file has no extension
        {"/p.d/x", "/p.d/x_retouched", "x_retouched"},        // a dot in the folder only
        {"a.tif", "a_retouched.tif", "a_retouched.tif"},      // no folder
        {"/p/\xC3\x84.png", "/p/\xC3\x84_retouched.png", "\xC3\x84_retouched.png"},
        {"/p/caf\xE9.jpg", "/p/caf\xE9_retouched.jpg", "caf\xE9_retouched.jpg"},  // not UTF-8: bytes kept
        {"/p/caf\xC3.jpg", "/p/caf\xC3_retouched.jpg", "caf\xC3_retouched.jpg"},  // a cut sequence
    };
    for (const Case& c : cases) {
        const std::wstring photograph = PathToWide(c.photograph);
        EXPECT_EQ(WideToPath(RetouchedPathFor(photograph)), c.path) << c.photograph;
        EXPECT_EQ(WideToPath(RetouchedFileName(photograph)), c.name) << c.photograph;
    }
}

TEST(SavePaths, SameFileByIdentityElseByNormalisedPath) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    std::ofstream(dir / "a.png") << "a";
    std::ofstream(dir / "b.png") << "b";
    fs::create_hard_link(dir / "a.png", dir / "hard.png");
    fs::create_symlink(dir / "a.png", dir / "soft.png");
    const std::string d = dir.path().string();
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {d + "/a.png", d + "/a.png", true},
        {d + "/a.png", d + "/sub/../a.png", true},
        {d + "/a.png", d + "/./a.png", true},
        {d + "/a.png", d + "/hard.png", true},  // one file under two names
        {d + "/a.png", d + "/soft.png", true},
        {d + "/a.png", d + "/b.png", false},
        {d + "/a.png", d + "/A.png", false},  // no case folding
        {d + "/new.png", d + "/sub/../new.png", true},  // neither exists yet
        {d + "/new.png", d + "/other.png", false},
        {d + "/a.png", "", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameFile(PathToWide(c.a), PathToWide(c.b)), c.same) << c.a << " ~ " << c.b;
        EXPECT_EQ(SameFile(PathToWide(c.b), PathToWide(c.a)), c.same) << c.b << " ~ " << c.a;
    }
}

}  // namespace
