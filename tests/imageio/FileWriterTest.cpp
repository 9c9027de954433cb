// The final write: through a temporary file in the target's folder, renamed
// over the target only after everything was written; a failure says why and
// leaves what was there.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ImageFixtures.h"
#include "SaveFixtures.h"
#include "imageio/ImageFileWriter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// Names in the folder other than the expected ones (left-over temporaries).
std::vector<std::string> Strays(const fs::path& folder, const std::vector<std::string>& expected) {
    // Only the folder itself is searched, not its sub-folders, and the result follows the
    // directory's unsorted order, so the tests check just that it is empty.
    std::vector<std::string> strays;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) strays.push_back(name);
    }
    return strays;
}

// Unloads the bitmap when the test's scope ends, also when an ASSERT returns early. The object
// must stay the sole owner, or the bitmap would be unloaded twice.
class Bitmap {
public:
    explicit Bitmap(FIBITMAP* b) : b_(b) {}
    ~Bitmap() { FreeImage_Unload(b_); }
    FIBITMAP* get() const { return b_; }

private:
    FIBITMAP* b_;
};

TEST(FileWriter, WritesAndReplacesKeepingPermissions) {
    TempDir dir;
    Bitmap first(savefixtures::MakePicture(30, 20));
    const fs::path target = dir / "out.png";
    std::string why;
    ASSERT_TRUE(WriteImageFileSafely(first.get(), FIF_PNG, 0, target.string(), &why)) << why;
    EXPECT_EQ(savefixtures::FileRgbBytes(target), savefixtures::RgbBytes(first.get()));
    ::chmod(target.c_str(), 0640);

    // Another size, so that the first picture left in place could not pass for the second. The
    // mode set above must outlive the replacement.
    Bitmap second(savefixtures::MakePicture(31, 21));
    ASSERT_TRUE(WriteImageFileSafely(second.get(), FIF_PNG, 0, target.string(), &why)) << why;
    EXPECT_EQ(savefixtures::FileRgbBytes(target), savefixtures::RgbBytes(second.get()));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type: a regular file with mode 0640 has 0100640 in st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_TRUE(Strays(dir.path(), {"out.png"}).empty());
}

TEST(FileWriter, FailuresLeaveTheExistingFileAndNoTemporary) {
    TempDir dir;
    Bitmap picture(savefixtures::MakePicture(16, 16));
    const fs::path existing = dir / "keep.gif";
    fixtures::WriteBytes(existing, {'o', 'l', 'd'});
    fs::create_directory(dir / "folder.png");
    struct Case {
        fs::path target;
        FREE_IMAGE_FORMAT format;
        const char* reasonPart;
    };
    const Case cases[] = {
        {existing, FIF_GIF, "could not be written"},   // GIF holds no 24-bit picture
        {dir / "missing" / "x.png", FIF_PNG, "Cannot create a file in"},
        {dir / "folder.png", FIF_PNG, "folder"},
        {dir / "keep.gif" / "x.png", FIF_PNG, "Cannot create a file in"},  // a file as folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.string());
        // A fresh string per case, so a reason left by the case before cannot match.
        std::string why;
        EXPECT_FALSE(WriteImageFileSafely(picture.get(), c.format, 0, c.target.string(), &why));
        EXPECT_NE(why.find(c.reasonPart), std::string::npos) << why;
    }
    EXPECT_EQ(fixtures::ReadBytes(existing), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(fs::is_directory(dir / "folder.png"));
    // A folder "missing" created on the way would show up here as well.
    EXPECT_TRUE(Strays(dir.path(), {"keep.gif", "folder.png"}).empty());
}

// A full disk, as the file-size limit makes it: writes stop with an error.
TEST(FileWriter, AFullDiskLeavesThePreviousFile) {
    TempDir dir;
    const fs::path target = dir / "big.bmp";
    Bitmap small(savefixtures::MakePicture(8, 8));
    std::string why;
    ASSERT_TRUE(WriteImageFileSafely(small.get(), FIF_BMP, 0, target.string(), &why)) << why;
    const std::vector<uint8_t> before = fixtures::ReadBytes(target);

    Bitmap large(savefixtures::MakePicture(400, 400));  // about 480 KB as BMP
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored
    // the write fails with EFBIG instead, the "File too large" expected below.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    // Only the soft limit drops, since a process without privileges could not raise the hard one
    // again. The small file of about 250 bytes fits under 65536, the large one does not.
    rlimit limit = old;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked only after limit and signal are restored, so the test's own
    // output is not written under them.
    const bool written = WriteImageFileSafely(large.get(), FIF_BMP, 0, target.string(), &why);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(written);
    EXPECT_NE(why.find("File too large"), std::string::npos) << why;
    EXPECT_EQ(fixtures::ReadBytes(target), before);
    EXPECT_TRUE(Strays(dir.path(), {"big.bmp"}).empty());
}

TEST(FileWriter, AReadOnlyFolderIsReported) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir dir;
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    fixtures::WriteBytes(folder / "a.png", {'o', 'l', 'd'});
    // The folder can be read and entered but takes no new names. The file in it keeps its own
    // mode, so a writer opening it in place would succeed and fail this test.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Bitmap picture(savefixtures::MakePicture(8, 8));
    std::string why;
    EXPECT_FALSE(WriteImageFileSafely(picture.get(), FIF_PNG, 0, (folder / "a.png").string(), &why));
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
    // Restored before the last check, so that the folder's file can be removed again at clean-up.
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(fixtures::ReadBytes(folder / "a.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
