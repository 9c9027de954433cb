// Bringing photographs into the engine: the open dialog, a chosen path, the
// previous and next photograph of the folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "ImageFixtures.h"
#include "SaveFixtures.h"
#include "base/Text.h"
#include "engine/OpenImages.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using savefixtures::FakeDialog;
using savefixtures::TestEngine;
using testsupport::TempDir;

namespace {

// The extension picks the file format, so "a.png" is written as PNG and "c.tif" as TIFF. A failed
// save is recorded but does not stop the test, since the fatal ASSERT macros need a function
// returning void; the path comes back either way.
fs::path WritePhoto(const fs::path& path, int w = 12, int h = 8) {
    FIBITMAP* picture = savefixtures::MakePicture(w, h);
    EXPECT_TRUE(fixtures::Save(picture, FreeImage_GetFIFFromFilename(path.c_str()), path));
    FreeImage_Unload(picture);
    return path;
}

// The path's bytes are read as UTF-8, which is what lets the test with a Unicode file name compare
// against the engine's wide paths.
std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

TEST(OpenImages, LoadImageSetsTheCurrentPathAndReplacesThePrevious) {
    TempDir dir;
    const fs::path a = WritePhoto(dir / "a.png", 12, 8);
    const fs::path b = WritePhoto(dir / "b.jpg", 20, 10);
    TestEngine engine;
    ASSERT_TRUE(engine.LoadImage(W(a)));
    EXPECT_EQ(engine.currentPath, W(a));
    ASSERT_TRUE(engine.LoadImage(W(b)));
    EXPECT_EQ(engine.currentPath, W(b));
    EXPECT_EQ(engine.imageHandler.sourceImage.width, 20);
    // A failed load leaves no photograph; its message is added to what was
    // pending, titled as a load's.
    engine.AddError("Saving Image Error", "an earlier save");
    EXPECT_FALSE(engine.LoadImage(W(dir / "absent.png")));
    EXPECT_TRUE(engine.currentPath.empty());
    const auto error = engine.GetErrorSnapshot();
    EXPECT_TRUE(error.pending);
    // Searching backwards from position 0 can match at index 0 alone, so this is a starts-with
    // test; the path that follows the message is left unchecked.
    EXPECT_EQ(error.text.rfind("an earlier save\nCannot get read access to file ", 0), 0u) << error.text;
    // The snapshot joins the texts with a newline, while the taken errors stay apart, the earlier
    // first, so the load's own is at index 1.
    const auto groups = engine.TakePendingErrors();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].title, "Load Image Error");
}

// The same file is loaded twice, each time by a fresh engine. Comparing with the flag itself
// covers both passes: with false the transforms and the display copy must exist, with true they
// must be null and empty.
TEST(OpenImages, TheBatchMakesNoDisplayCopies) {
    TempDir dir;
    FIBITMAP* picture = savefixtures::MakePicture(40, 30);
    fixtures::EmbedProfile(picture, fixtures::WideGamutProfile());
    ASSERT_TRUE(fixtures::Save(picture, FIF_TIFF, dir / "wide.tif"));
    FreeImage_Unload(picture);
    for (bool batch : {false, true}) {
        SCOPED_TRACE(batch);
        TestEngine engine;
        engine.batchWithoutDisplay = batch;
        ASSERT_TRUE(engine.LoadImage(W(dir / "wide.tif")));
        EXPECT_EQ(engine.imageHandler.rgbTransform == nullptr, batch);
        EXPECT_EQ(engine.imageHandler.rgbaTransform == nullptr, batch);
        EXPECT_EQ(engine.displaySource.Empty(), batch);
        EXPECT_EQ(engine.imageHandler.iccProfileSize, fixtures::WideGamutProfile().size());  // kept for the save
    }
}

// The file is a good photograph, so the refusal can come from the mode alone.
TEST(OpenImages, LoadImageRefusesOutsideStandaloneMode) {
    TempDir dir;
    const fs::path a = WritePhoto(dir / "a.png");
    TestEngine engine;
    engine.standalone = false;
    EXPECT_FALSE(engine.LoadImage(W(a)));
    EXPECT_TRUE(engine.imageHandler.sourceImage.Empty());
}

TEST(OpenImages, OpenImageFileTitlesAFailure) {
    TempDir dir;
    // The file exists and can be read, so it is the decoding that fails and not the access, unlike
    // the tests that name an absent file.
    fixtures::WriteBytes(dir / "broken.jpg", {'n', 'o', 't'});
    TestEngine engine;
    engine.OpenImageFile(W(dir / "broken.jpg"));
    const auto error = engine.GetErrorSnapshot();
    EXPECT_TRUE(error.pending);
    EXPECT_EQ(error.title, "Load Image Error");
    EXPECT_FALSE(error.text.empty());
}

TEST(OpenImages, NeighboursOpenInFolderOrderAndTheFirstSaysBeginning) {
    TempDir dir;
    for (const char* name : {"b.jpg", "A.png", "c.tif"}) WritePhoto(dir / name);
    fixtures::WriteBytes(dir / "notes.txt", {'x'});
    TestEngine engine;
    ASSERT_TRUE(engine.LoadImage(W(dir / "b.jpg")));
    engine.OpenNeighbourImage(1);
    EXPECT_EQ(engine.currentPath, W(dir / "c.tif"));
    engine.OpenNeighbourImage(1);  // past the last: the first
    EXPECT_EQ(engine.currentPath, W(dir / "A.png"));

    engine.AddToast(5000, ToastType::Warning, "older", "");
    engine.OpenNeighbourImage(-1);
    EXPECT_EQ(engine.currentPath, W(dir / "A.png"));
    const auto toasts = engine.TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);  // the queue was cleared first
    EXPECT_EQ(toasts[0].text, "Beginning");
    EXPECT_EQ(toasts[0].type, ToastType::Plain);
    EXPECT_EQ(toasts[0].durationMs, 3000);
    EXPECT_TRUE(toasts[0].title.empty());
}

// The failed load leaves the current path empty, yet the step must go from b.jpg to c.jpg, so the
// engine has to remember the path it was asked for. The photograph a.jpg is there to tell this
// from a step that starts at the head of the folder.
TEST(OpenImages, NavigationStartsFromAFileThatFailedToLoad) {
    TempDir dir;
    WritePhoto(dir / "a.jpg");
    fixtures::WriteBytes(dir / "b.jpg", {'b', 'a', 'd'});
    WritePhoto(dir / "c.jpg");
    TestEngine engine;
    engine.OpenImageFile(W(dir / "b.jpg"));
    EXPECT_TRUE(engine.currentPath.empty());
    engine.OpenNeighbourImage(1);
    EXPECT_EQ(engine.currentPath, W(dir / "c.jpg"));
}

TEST(OpenImages, OneChosenPathOpensNoneDoesNothing) {
    TempDir dir;
    const fs::path a = WritePhoto(dir / "a.png");
    TestEngine engine;
    // An empty choice is no failure: nothing is opened and no error is raised.
    engine.OpenImages({});
    EXPECT_TRUE(engine.currentPath.empty());
    EXPECT_FALSE(engine.GetErrorSnapshot().pending);
    engine.OpenImages({W(a)});
    EXPECT_EQ(engine.currentPath, W(a));
    engine.OpenImages({W(dir / "missing.png")});
    EXPECT_EQ(engine.GetErrorSnapshot().title, "Load Image Error");
}

TEST(OpenImages, BrowseOffersBothLetterCasesAndOpensTheChoice) {
    TempDir dir;
    // The escapes are the UTF-8 bytes of two characters, three bytes each. A hex escape runs on to
    // the first character that is no hex digit, here the next backslash or the dot.
    const fs::path a = WritePhoto(dir / "\xE5\x86\x99\xE7\x9C\x9F.png");  // a Unicode name
    FakeDialog dialog(dir, {a.string()});
    TestEngine engine;
    engine.BrowseImages();
    EXPECT_EQ(engine.currentPath, W(a));
    const std::vector<std::string> args = dialog.Arguments();
    const std::string filter =
        "--file-filter=Image Files (*.jpg; *.jpeg; *.png; *.tif; *.tiff) | *.jpg *.jpeg *.png *.tif *.tiff *.JPG "
        "*.JPEG *.PNG *.TIF *.TIFF";
    // The whole argument has to match, so the order of the patterns and the spaces around the bar
    // count too.
    EXPECT_NE(std::find(args.begin(), args.end(), filter), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--multiple"), args.end());
}

TEST(OpenImages, DialogOutcomes) {
    TempDir dir;
    const fs::path a = WritePhoto(dir / "a.png");
    const fs::path b = WritePhoto(dir / "b.png");
    struct Case {
        const char* name;
        std::vector<std::string> answer;
        int exitCode;
        std::string err;
        std::vector<std::string> paths;
        const char* errorPart;  // "" for none
    };
    // The second and third rows share exit code 1 and an empty answer; just the text on the error
    // stream tells a cancel, which must stay silent, from a dialog that could not start.
    const Case cases[] = {
        {"two files", {a.string(), b.string()}, 0, "", {a.string(), b.string()}, ""},
        {"cancelled", {}, 1, "", {}, ""},
        {"no display", {}, 1, "(zenity:1): Gtk-WARNING **: cannot open display: ", {}, "could not open a display"},
        {"dialog failed", {}, 255, "something broke", {}, "exit code 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDialog dialog(dir, c.answer, c.exitCode, c.err);
        std::string error;
        // No engine takes part here, so the message is read from the out parameter and not from a
        // toast.
        const std::vector<std::wstring> got = ShowOpenFileDialog(L"Image Files", L"*.jpg", nullptr, &error);
        std::vector<std::string> narrow;
        for (const std::wstring& p : got) narrow.push_back(WideToUtf8(p));
        EXPECT_EQ(narrow, c.paths);
        // The first character of "" is the terminating zero, so rows without an expected message
        // take the other branch.
        if (*c.errorPart) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        } else {
            EXPECT_TRUE(error.empty()) << error;
        }
    }
}

TEST(OpenImages, AMissingDialogProgramShowsAnErrorToast) {
    TempDir dir;
    // The variable names a path that does not exist in the temporary directory, so the outcome
    // does not depend on whether the machine has zenity.
    testsupport::ScopedEnv missing("QUORVELLE_FILE_DIALOG", (dir / "zenity-not-here").c_str());
    TestEngine engine;
    engine.BrowseImages();
    const auto toasts = engine.TakeToasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].type, ToastType::Error);
    EXPECT_NE(toasts[0].text.find("was not found. Please install zenity."), std::string::npos) << toasts[0].text;
    EXPECT_TRUE(engine.currentPath.empty());
}

}  // namespace

namespace {

// Frames of a window without one: the deferred actions after each, until the
// open asked for is taken.
void RunUntilOpened(PhotoEngine& engine) {
    // Both the flag and the pending state must clear before the loop ends early. After 5000 rounds
    // of at least a millisecond, about five seconds, it gives up without a failure of its own, and
    // the caller's checks then show what is missing.
    for (int i = 0; i < 5000 && (engine.opening || engine.photoOpening.Pending()); ++i) {
        engine.RunDeferredActions();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Two empty images count as different, so a copy that neither engine made cannot pass as equal.
// The sizes are compared first, which keeps memcmp within both buffers.
bool SamePixels(const FloatImage& a, const FloatImage& b) {
    return a.width == b.width && a.height == b.height && a.channels == b.channels && !a.Empty() && !b.Empty() &&
           std::memcmp(a.data(), b.data(), a.pixelCount() * a.channels * sizeof(float)) == 0;
}

}  // namespace

// With a window the photograph is read on the open thread: it brings the same
// photograph, display copy and preview as a read on the calling thread, and
// of two requests only the later is taken.
TEST(OpenImages, TheOpenThreadPreparesWhatTheCallingThreadWould) {
    TempDir dir;
    FIBITMAP* picture = savefixtures::MakePicture(40, 30);
    fixtures::EmbedProfile(picture, fixtures::WideGamutProfile());
    ASSERT_TRUE(fixtures::Save(picture, FIF_TIFF, dir / "wide.tif"));
    FreeImage_Unload(picture);
    const fs::path first = WritePhoto(dir / "first.png", 12, 8);

    // This engine has no device, so it reads on the calling thread and gives the images to compare
    // with.
    TestEngine direct;
    ASSERT_TRUE(direct.LoadImage(W(dir / "wide.tif")));
    TestEngine threaded;
    int window = 0;
    threaded.device = &window;  // textures are made, never uploaded
    // The second request comes before any deferred action has run. The two pictures differ in
    // size, 12 x 8 and 40 x 30, so taking the wrong one would fail the pixel checks as well as the
    // path.
    threaded.OpenImageFile(W(first));
    threaded.OpenImageFile(W(dir / "wide.tif"));
    EXPECT_TRUE(threaded.opening);
    RunUntilOpened(threaded);
    threaded.JoinProcessing();

    EXPECT_EQ(threaded.currentPath, W(dir / "wide.tif"));
    EXPECT_FALSE(threaded.GetErrorSnapshot().pending);
    EXPECT_TRUE(SamePixels(threaded.imageHandler.sourceImage, direct.imageHandler.sourceImage));
    EXPECT_TRUE(SamePixels(threaded.displaySource, direct.displaySource));
    EXPECT_TRUE(SamePixels(threaded.preview, direct.preview));
    EXPECT_NE(threaded.imageHandler.rgbTransform, nullptr);
    EXPECT_EQ(threaded.imageHandler.iccProfileSize, fixtures::WideGamutProfile().size());
    EXPECT_NE(threaded.resultTexture, nullptr);
    EXPECT_NE(threaded.originalTexture, nullptr);
    // Locals are destroyed in reverse order, so window goes before the engine; without this the
    // engine's destructor would run with a dangling device pointer.
    threaded.device = nullptr;
}

// A failed read is reported as on the calling thread, with the title, and a
// Cancel while a read is under way leaves nothing to show.
TEST(OpenImages, TheOpenThreadReportsFailuresAndHonoursCancel) {
    TempDir dir;
    const fs::path photo = WritePhoto(dir / "a.png", 12, 8);
    TestEngine engine;
    int window = 0;
    engine.device = &window;
    engine.OpenImageFile(W(dir / "absent.png"));
    RunUntilOpened(engine);
    const auto error = engine.GetErrorSnapshot();
    EXPECT_TRUE(error.pending);
    EXPECT_EQ(error.title, "Load Image Error");
    EXPECT_NE(error.text.find("Cannot get read access"), std::string::npos) << error.text;
    EXPECT_TRUE(engine.currentPath.empty());

    engine.OpenImageFile(W(photo));
    // Cancel clears the flag at once, though the read may still be running on its thread.
    engine.Cancel();
    EXPECT_FALSE(engine.opening);
    // At least 200 ms of frames give a late result the chance to arrive; if it were still taken,
    // the current path would no longer be empty.
    for (int i = 0; i < 200; ++i) {
        engine.RunDeferredActions();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(engine.currentPath.empty());
    // The opening is stopped while the device pointer is still valid; the pointer is then cleared
    // before window goes out of scope.
    engine.photoOpening.Stop();
    engine.device = nullptr;
}
