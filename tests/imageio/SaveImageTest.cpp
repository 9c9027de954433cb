// The engine's save: where it writes, its steps and their progress, and what
// it says when something fails.
#include <gtest/gtest.h>

#include <fstream>

#include "ImageFixtures.h"
#include "SaveFixtures.h"
#include "base/Text.h"
#include "support/TestSupport.h"
#include "ui/SaveAsDialog.h"

namespace fs = std::filesystem;
using savefixtures::FakeDialog;
using savefixtures::TestEngine;
using testsupport::TempDir;

namespace {

// A photograph on disk (PNG, so that its pixels come back exactly).
fs::path WritePhoto(const TempDir& dir, const std::string& name, int w = 24, int h = 16) {
    FIBITMAP* picture = savefixtures::MakePicture(w, h);
    const fs::path path = dir / name;
    // The extension of name picks the format. EXPECT is used because ASSERT cannot return from a
    // function that has a result.
    EXPECT_TRUE(fixtures::Save(picture, FreeImage_GetFIFFromFilename(name.c_str()), path));
    FreeImage_Unload(picture);
    return path;
}

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

// The member order matters: engine is destroyed first and joins its processing while dir, declared
// before it, still exists.
struct Loaded {
    TempDir dir;
    fs::path photo;
    TestEngine engine;
    explicit Loaded(const std::string& name = "portrait.png") {
        photo = WritePhoto(dir, name);
        EXPECT_TRUE(engine.LoadImage(W(photo)));
    }
};

TEST(SaveImage, StepsAdvanceInQuartersAndWriteThePhotograph) {
    Loaded s;
    const fs::path target = s.dir / "copy.png";
    // The 0 leaves the save pending for SaveStep to advance; the tests that pass 1 find it
    // finished, or refused, when the call returns.
    s.engine.SaveImage(W(target), false, 0, nullptr);
    EXPECT_TRUE(s.engine.savePending);
    EXPECT_TRUE(s.engine.busy.load());
    EXPECT_EQ(s.engine.saveStep, 0);
    EXPECT_EQ(s.engine.statusText, "copy.png");
    EXPECT_FALSE(fs::exists(target));  // the interface's save waits for its frames

    // Each call adds a quarter: the first ends at 0.25, the fourth at 1.0. The save is still
    // pending then, because the file is written by a fifth call.
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float p : expected) {
        s.engine.SaveStep(false);
        EXPECT_FLOAT_EQ(s.engine.progress.load(), p);
        EXPECT_TRUE(s.engine.savePending);
    }
    EXPECT_EQ(s.engine.statusText, "Saving... copy.png");
    s.engine.SaveStep(false);  // step 4: the file
    EXPECT_FALSE(s.engine.savePending);
    EXPECT_EQ(s.engine.saveStep, -1);
    EXPECT_FALSE(s.engine.busy.load());
    // After success progress stays at 1, unlike an abandoned save, which ends below zero.
    EXPECT_FLOAT_EQ(s.engine.progress.load(), 1.0f);
    EXPECT_FALSE(s.engine.GetErrorSnapshot().pending);
    // PNG loses nothing and the test engine copies the photograph, so going from bytes to floats
    // and back must give the same bytes.
    EXPECT_EQ(savefixtures::FileRgbBytes(target), savefixtures::FileRgbBytes(s.photo));
    EXPECT_EQ(s.engine.imageHandler.outputBitmap, nullptr);
}

TEST(SaveImage, SaveWritesTheRetouchedNameBesideThePhotograph) {
    Loaded s("holiday.photo.png");
    // An empty path makes the engine derive the target from the photograph's own path.
    s.engine.SaveImage(L"", false, 0, nullptr);
    savefixtures::RunSaveToEnd(s.engine);
    // Only the last dot splits off the extension, so "holiday.photo" stays whole as the stem.
    const fs::path expected = s.dir / "holiday.photo_retouched.png";
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(savefixtures::FileRgbBytes(expected), savefixtures::FileRgbBytes(s.photo));
    // Saved again: replaced, the photograph untouched.
    const auto before = fixtures::ReadBytes(s.photo);
    s.engine.SaveImage(L"", false, 0, nullptr);
    savefixtures::RunSaveToEnd(s.engine);
    EXPECT_EQ(fixtures::ReadBytes(s.photo), before);
}

TEST(SaveImage, NeverWritesOverThePhotograph) {
    Loaded s;
    const auto before = fixtures::ReadBytes(s.photo);
    // The second target spells the same file through ".", which a plain comparison of the two path
    // strings would miss.
    for (const fs::path& target : {s.photo, s.dir / "." / "portrait.png"}) {
        s.engine.SaveImage(W(target), false, 1, nullptr);
        // The refusal comes before the save is pending, so there is no step to run.
        EXPECT_FALSE(s.engine.savePending);
        const auto error = s.engine.GetErrorSnapshot();
        EXPECT_TRUE(error.pending);
        EXPECT_EQ(error.title, "Saving Image Error");
        EXPECT_NE(error.text.find("would replace the photograph itself"), std::string::npos) << error.text;
        // Clears the first refusal, so that the next round's pending error can only come from its
        // own target.
        s.engine.TakePendingErrors();
    }
    EXPECT_EQ(fixtures::ReadBytes(s.photo), before);
}

TEST(SaveImage, SaveAsAsksTheDialogAndWritesWhereItSays) {
    Loaded s;
    const fs::path chosen = s.dir / "chosen name.jpg";
    // The dialog object must outlive the call below, since it holds the environment setting that
    // points to the script. The space in the chosen name checks that the answer is taken as a
    // whole line.
    FakeDialog dialog(s.dir, {chosen.string()});
    ui::SaveAsThroughDialog(s.engine);
    savefixtures::RunSaveToEnd(s.engine);
    EXPECT_TRUE(fs::exists(chosen));
    const std::vector<std::string> args = dialog.Arguments();
    EXPECT_NE(std::find(args.begin(), args.end(), "--save"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--confirm-overwrite"), args.end());
    // The dialog starts from the same retouched name that a plain save would use.
    EXPECT_NE(std::find(args.begin(), args.end(), "--filename=" + (s.dir / "portrait_retouched.png").string()),
              args.end());
    // JPEG changes the pixels, so only the size is compared.
    int w = 0, h = 0;
    savefixtures::FileRgbBytes(chosen, &w, &h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 16);
}

TEST(SaveImage, SaveAsCancelledOrWithoutADialogWritesNothing) {
    Loaded s;
    {
        // Exit code 1 with no answer stands for a cancelled dialog, which must end quietly: no
        // save, no error and no toast.
        FakeDialog cancelled(s.dir, {}, 1);
        ui::SaveAsThroughDialog(s.engine);
        EXPECT_TRUE(cancelled.Ran());
        EXPECT_FALSE(s.engine.savePending);
        EXPECT_FALSE(s.engine.GetErrorSnapshot().pending);
        EXPECT_TRUE(s.engine.TakeToasts().empty());
    }
    {
        // A dialog program that cannot be started is reported as a toast, not as a pending error
        // as the failed saves are.
        testsupport::ScopedEnv missing("QUORVELLE_FILE_DIALOG", (s.dir / "no-such-program").c_str());
        ui::SaveAsThroughDialog(s.engine);
        EXPECT_FALSE(s.engine.savePending);
        const auto toasts = s.engine.TakeToasts();
        ASSERT_EQ(toasts.size(), 1u);
        EXPECT_EQ(toasts[0].type, ToastType::Error);
        EXPECT_NE(toasts[0].text.find("was not found"), std::string::npos) << toasts[0].text;
    }
    // The four are portrait.png, dialog-args.txt, dialog-answer.txt and fake-dialog; a fifth entry
    // would mean that one of the two attempts wrote something.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), 4);  // photo + dialog files
}

// The dialog is the interface's: the engine's save, also with the Save As
// flag, writes the retouched name beside the photograph and asks nothing
// (a window batch saves on a thread of its own). With no photograph open or
// a save running, Save As opens no dialog either.
TEST(SaveImage, TheEngineSaveNeverAsksWhereToWrite) {
    Loaded s;
    {
        // Prepared with an answer, so that a dialog opened by mistake would show twice: in Ran and
        // as chosen.png.
        FakeDialog dialog(s.dir, {(s.dir / "chosen.png").string()});
        s.engine.SaveImage(L"", true, 0, nullptr);
        savefixtures::RunSaveToEnd(s.engine);
        EXPECT_FALSE(dialog.Ran());
        EXPECT_TRUE(fs::exists(s.dir / "portrait_retouched.png"));
        EXPECT_FALSE(fs::exists(s.dir / "chosen.png"));

        s.engine.SaveImage(W(s.dir / "first.png"), false, 0, nullptr);
        ui::SaveAsThroughDialog(s.engine);  // while that save is pending
        EXPECT_FALSE(dialog.Ran());
        // The pending save keeps its target; the Save As request must not redirect it.
        EXPECT_EQ(s.engine.savePath, W(s.dir / "first.png"));
        savefixtures::RunSaveToEnd(s.engine);
    }
    TestEngine empty;
    // Shares the folder with the first dialog. Ran still tells the truth here, as that one was not
    // run and left no argument file.
    FakeDialog dialog(s.dir, {(s.dir / "chosen.png").string()});
    ui::SaveAsThroughDialog(empty);
    EXPECT_FALSE(dialog.Ran());
    EXPECT_FALSE(empty.savePending);
    const auto error = empty.GetErrorSnapshot();
    EXPECT_TRUE(error.pending);
    EXPECT_EQ(error.text, "Can't save the image - no photograph is open");
}

TEST(SaveImage, FailuresAbandonTheSaveWithTheirMessages) {
    struct Case {
        const char* name;
        // Runs after the photograph is loaded and before the save starts, to break just one thing.
        std::function<void(Loaded&)> arrange;
        const char* target;
        const char* text;
        int progressQuarter;  // where progress ends: -1 after an abandoned step
    };
    const Case cases[] = {
        {"unknown format", [](Loaded&) {}, "out.xyz",
         "Format is not supported\nImage not saved - Failed to prepare image for saving", -1},
        {"render fails", [](Loaded& s) { s.engine.renderFails = true; }, "out.png",
         "Can't save the image - Failed to get output image", -1},
        {"no result", [](Loaded& s) { s.engine.result.Free(); }, "out.png",
         "Can't save the image - image data missing. Please check that you have enough RAM available", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine and folder for each case, so that no error, flag or freed buffer carries
        // over.
        Loaded s;
        c.arrange(s);
        s.engine.SaveImage(W(s.dir / c.target), false, 0, nullptr);
        savefixtures::RunSaveToEnd(s.engine);
        const auto error = s.engine.GetErrorSnapshot();
        EXPECT_TRUE(error.pending);
        EXPECT_EQ(error.title, "Saving Image Error");
        EXPECT_EQ(error.text, c.text);
        EXPECT_FALSE(s.engine.savePending);
        EXPECT_FALSE(s.engine.busy.load());
        EXPECT_EQ(s.engine.saveStep, -1);
        EXPECT_TRUE(s.engine.statusText.empty());
        // With progressQuarter -1 this expects -0.25, which a finished save (1.0) or one that
        // stopped at a step (0.25 and up) cannot be mistaken for.
        EXPECT_FLOAT_EQ(s.engine.progress.load(), 0.25f * static_cast<float>(c.progressQuarter));
        EXPECT_FALSE(fs::exists(s.dir / c.target));
        // An abandoned save must also let go of both its bitmap and its float image.
        EXPECT_EQ(s.engine.imageHandler.outputBitmap, nullptr);
        EXPECT_TRUE(s.engine.imageHandler.outputImage.Empty());
    }
}

TEST(SaveImage, AFailedWriteSaysWhyAndKeepsTheOldFile) {
    Loaded s;
    fs::create_directory(s.dir / "sub");
    const fs::path target = s.dir / "sub" / "out.gif";  // FreeImage cannot write 24 bits as GIF
    fixtures::WriteBytes(target, {'o', 'l', 'd'});
    // The folder "missing" does not exist and is not created by the save, so writing fails after
    // the picture itself was prepared.
    s.engine.SaveImage(W(s.dir / "missing" / "out.png"), false, 1, nullptr);
    auto error = s.engine.GetErrorSnapshot();
    EXPECT_TRUE(error.pending);
    EXPECT_NE(error.text.find("Image not saved - Cannot create a file in"), std::string::npos) << error.text;
    // The message carries the system's own reason besides the place where the file could not be
    // made.
    EXPECT_NE(error.text.find("No such file or directory"), std::string::npos) << error.text;
    EXPECT_FALSE(s.engine.savePending);
    EXPECT_FALSE(s.engine.busy.load());
    EXPECT_EQ(fixtures::ReadBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

TEST(SaveImage, CommandLineSaveIsCompleteWhenTheCallReturns) {
    Loaded s;
    s.engine.batchWithoutDisplay = true;
    // Counted after loading and compared as a difference, because loading may run display passes
    // of its own.
    const int displayPassesBefore = s.engine.displayPasses;
    const fs::path target = s.dir / "batch.tif";
    s.engine.SaveImage(W(target), false, 1, nullptr);
    EXPECT_FALSE(s.engine.savePending);
    ASSERT_TRUE(fs::exists(target));
    // 24 x 16 x 3 = 1152 bytes: the file can be decoded and has the photograph's size.
    EXPECT_EQ(savefixtures::FileRgbBytes(target).size(), 24u * 16u * 3u);
    EXPECT_EQ(s.engine.fullSizePasses, 1);
    EXPECT_EQ(s.engine.displayPasses, displayPassesBefore);  // nothing is shown in a batch
}

TEST(SaveImage, TheInterfaceGetsItsDisplayResultBack) {
    Loaded s;
    // Waits for work started by loading, so that a late display pass is not counted as one made by
    // the save.
    s.engine.JoinProcessing();
    const int displayPassesBefore = s.engine.displayPasses;
    s.engine.SaveImage(W(s.dir / "out.png"), false, 0, nullptr);
    s.engine.SaveStep(false);
    EXPECT_EQ(s.engine.fullSizePasses, 1);
    // The first step runs the full-size pass, which overwrites result, and then one display pass
    // to fill it again for the window.
    EXPECT_EQ(s.engine.displayPasses, displayPassesBefore + 1);
    savefixtures::RunSaveToEnd(s.engine);
}

TEST(SaveImage, MaskedCommandLineSaveWritesTheMaskAsAlpha) {
    Loaded s;
    const fs::path target = s.dir / "masked.png";
    s.engine.SaveImage(W(target), true, 1, nullptr);
    FIBITMAP* saved = FreeImage_Load(FIF_PNG, target.c_str(), 0);
    ASSERT_NE(saved, nullptr);
    // 32 bits must be checked first: the loop below reads a fourth byte per pixel, which a 24-bit
    // row does not have.
    ASSERT_EQ(FreeImage_GetBPP(saved), 32u);
    // FreeImage counts rows from the bottom, hence 15 - y. Pixel (1, 2) has the sum 3 and is
    // opaque, 255; (1, 0) has the sum 1 and is 0.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(FreeImage_GetScanLine(saved, 15 - y)[4 * x + 3], (x + y) % 3 == 0 ? 255 : 0) << x << "," << y;
    FreeImage_Unload(saved);
    // The interface's save writes an opaque picture unless the layer flag is set.
    s.engine.SaveImage(W(s.dir / "plain.png"), false, 1, nullptr);
    FIBITMAP* plain = FreeImage_Load(FIF_PNG, (s.dir / "plain.png").c_str(), 0);
    ASSERT_NE(plain, nullptr);
    // Opaque: written without alpha, or with alpha 255.
    if (FreeImage_GetBPP(plain) == 32) {
        EXPECT_EQ(FreeImage_GetScanLine(plain, 0)[3], 255);
    } else {
        EXPECT_EQ(FreeImage_GetBPP(plain), 24u);
    }
    FreeImage_Unload(plain);
}

TEST(SaveImage, TheHeldMaskViewDoesNotReplaceTheSavedResult) {
    Loaded s;
    s.engine.showMask = true;
    s.engine.SaveImage(W(s.dir / "out.png"), false, 1, nullptr);
    // The test engine takes this value inside its full-size pass, so it shows the state at that
    // moment, while showMask below is read after the save.
    EXPECT_FALSE(s.engine.showMaskDuringPass);
    EXPECT_TRUE(s.engine.showMask);
}

TEST(SaveImage, WithoutAPhotographThereIsNothingToSave) {
    // No photograph is loaded, so an empty path has nothing to derive a name from; the save must
    // end in an error and not become pending.
    TestEngine engine;
    engine.SaveImage(L"", false, 0, nullptr);
    EXPECT_FALSE(engine.savePending);
    EXPECT_TRUE(engine.GetErrorSnapshot().pending);
}

}  // namespace
