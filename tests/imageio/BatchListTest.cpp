// The batch list and its thumbnail loader: entries, names and states, the
// thumbnail reader's sizes and refusals, and the loader thread's walk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "BatchFixtures.h"
#include "ImageFixtures.h"
#include "base/MemoryBudget.h"
#include "base/Text.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"
#include "support/ExifChunks.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using batchfixtures::BatchEngine;
using batchfixtures::FinishLoader;
using batchfixtures::Gate;
using batchfixtures::Paths;
using batchfixtures::W;
using batchfixtures::WriteCorrupt;
using batchfixtures::WritePhoto;
using testsupport::TempDir;

namespace {

// Duplicates are found by comparing the whole path as text, so the second "/p/a.jpg" is dropped
// while "/p/A.jpg" becomes an entry of its own. A name is what follows the last slash or
// backslash: in "dir/sub\x.tif" that is the backslash, giving "x.tif", and a path that ends in a
// separator gives an empty name.
TEST(BatchList, AddKeepsPathsUniqueAndNamesTheFile) {
    struct Case {
        std::vector<std::wstring> added;
        std::vector<std::wstring> names;
    };
    const Case cases[] = {
        {{L"/p/a.jpg", L"/p/a.jpg"}, {L"a.jpg"}},
        {{L"/p/a.jpg", L"/p/A.jpg"}, {L"a.jpg", L"A.jpg"}},  // no case folding
        {{L"C:\\photos\\b.png"}, {L"b.png"}},
        {{L"dir/sub\\x.tif", L"dir\\sub/y.tif"}, {L"x.tif", L"y.tif"}},  // whichever comes last
        {{L"plain.jpg"}, {L"plain.jpg"}},
        {{L"folder/"}, {L""}},
    };
    for (const Case& c : cases) {
        // The list keeps a pointer to the queue, so the queue is declared first and thereby
        // destroyed last. A new pair for each case keeps one case's paths from counting as
        // duplicates in the next.
        ReleaseQueue queue;
        BatchList list(&queue);
        for (const std::wstring& p : c.added) list.Add(p);
        std::vector<std::wstring> names;
        for (const BatchItem& item : list.batchItems) names.push_back(item.itemName);
        EXPECT_EQ(names, c.names) << WideToUtf8(c.added.front());
        EXPECT_EQ(list.batchState.load(), BatchState::Empty);  // adding alone starts nothing
    }
}

TEST(BatchList, AddingToAFinishedListStopsIt) {
    // State before and after adding one path. A list that was Done has unfinished work again and
    // becomes Stopped, the state a run can be resumed from; a list being loaded or processed must
    // keep the state its thread or run depends on.
    const std::pair<BatchState, BatchState> cases[] = {
        {BatchState::Done, BatchState::Stopped},
        {BatchState::LoadingPreviews, BatchState::LoadingPreviews},
        {BatchState::Processing, BatchState::Processing},
    };
    for (const auto& [before, after] : cases) {
        ReleaseQueue queue;
        BatchList list(&queue);
        list.batchState = before;
        list.Add(L"/p/new.jpg");
        EXPECT_EQ(list.batchState.load(), after);
    }
}

// Follows three textures by the queue's count: removing b.jpg hands over one, removing a path that
// is not listed hands over none, and clearing hands over the remaining two, which makes three.
TEST(BatchList, ClearAndRemoveHandThumbnailsToTheReleaseQueue) {
    const float pixel[4] = {1, 1, 1, 1};
    ReleaseQueue queue;
    BatchList list(&queue);
    list.Clear();  // an empty list keeps its state
    // Done is set by hand because the list starts out Empty: the first Clear could not show
    // whether the state was kept or reset, while this one can.
    list.batchState = BatchState::Done;
    list.Clear();
    EXPECT_EQ(list.batchState.load(), BatchState::Done);

    for (const wchar_t* p : {L"/a.jpg", L"/b.jpg", L"/c.jpg"}) list.Add(p);
    for (BatchItem& item : list.batchItems) item.thumbnail = platform::Texture::Create(1, 1, pixel);
    list.RemoveItem(L"/b.jpg");
    list.RemoveItem(L"/absent.jpg");
    EXPECT_EQ(queue.Size(), 1u);
    ASSERT_EQ(list.batchItems.size(), 2u);
    EXPECT_EQ(list.batchItems[1].itemPath, L"/c.jpg");  // order kept
    // With entries in the list, Clear does reset the state to Empty, unlike the two calls on an
    // empty list above.
    list.batchState = BatchState::Stopped;
    list.Clear();
    EXPECT_EQ(queue.Size(), 3u);
    EXPECT_TRUE(list.batchItems.empty());
    EXPECT_EQ(list.batchState.load(), BatchState::Empty);
    // The queue now holds the three textures, so they are released here before it goes out of
    // scope.
    queue.ReleaseAll();
}

// The width follows the height: w * target / h, cut down to a whole number and then held between 1
// and 8 times the target. So 100 x 66 gives 100 * 132 / 66 = 200, 10000 x 1 is capped at 8 * 132 =
// 1056, and 1 x 10000 would give 0 but is raised to 1. An empty picture gives 0 x 0 rather than a
// division or a one-pixel column.
TEST(Thumbnail, SizeTable) {
    struct Case {
        int64_t w, h;
        int target;
        int32_t tw, th;
    };
    const Case cases[] = {
        {100, 66, 132, 200, 132},           // small photographs are enlarged
        {6000, 4000, 132, 198, 132},        // no rounding below the target height
        {4000, 6000, 132, 88, 132},
        {3000, 3000, 264, 264, 264},        // interface scale 2
        {10000, 1, 132, 1056, 132},         // a panorama is squeezed, not a gigabyte
        {INT32_MAX, 1, 132, 1056, 132},     // 64-bit arithmetic
        {1, 10000, 132, 1, 132},            // a tall one keeps one column
        {0, 10, 132, 0, 0},
    };
    for (const Case& c : cases) {
        const ThumbnailSize s = ThumbnailSizeFor(c.w, c.h, c.target);
        EXPECT_EQ(s.width, c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.th) << c.w << "x" << c.h;
    }
}

// Pins the monitor profile to an empty one, so that pixel values and results do not depend on the
// display of the machine that runs the tests.
class NoMonitorProfile : public ::testing::Test {
protected:
    void SetUp() override { platform::OverrideMonitorProfile("test", {}); }
    // Runs even when a test ended early at a failed ASSERT. Both settings outlive the test's own
    // objects, so the small memory limit set by one test would otherwise make later loads fail.
    void TearDown() override {
        platform::ClearMonitorProfileOverride();
        SetImageLoadMemoryLimit(0);
    }
};

using ThumbnailRead = NoMonitorProfile;

TEST_F(ThumbnailRead, ReadsScalesAndRefuses) {
    TempDir dir;
    WritePhoto(dir / "small.png", 100, 66);
    WritePhoto(dir / "tall.png", 1, 600);
    WritePhoto(dir / "wide.png", 3000, 2);
    WritePhoto(dir / "large.jpg", 1600, 1200);  // decoded at a reduced size
    WritePhoto(dir / "picture.bmp", 40, 30);
    WriteCorrupt(dir / "broken.jpg");
    std::ofstream(dir / "notes.txt") << "plain text";
    // Opening a named pipe for reading blocks until something opens it for writing, and nothing
    // does here. A reader that simply opened the path would hang the test instead of refusing the
    // file.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    {
        // Stored 40 x 20, shown turned right: 20 x 40.
        FIBITMAP* picture = savefixtures::MakePicture(40, 20);
        // Orientation 6 swaps the sides, so the expected width comes from the shown size: 20 * 132
        // / 40 = 66. Scaling from the stored 40 x 20 would give 264.
        fixtures::AttachRawExif(picture, fixtures::ExifWithOrientation(6));
        fixtures::Save(picture, FIF_JPEG, dir / "turned.jpg", JPEG_QUALITYSUPERB);
        FreeImage_Unload(picture);
    }
    struct Case {
        std::string name;
        // When set, a picture smaller than the target height keeps its own size: 100 x 66 stays as
        // it is instead of growing to 200 x 132.
        bool noUpscale;
        int w, h;  // 0: refused
        std::string message;
    };
    const std::string broken = "Failed to load image " + (dir / "broken.jpg").string();
    // Widths follow the same rule as the size table, with 132 as the target: 1600 x 1200 gives
    // 176, 3000 x 2 would give 198000 and is capped at 1056, and 1 x 600 would give 0 and is
    // raised to 1.
    const Case cases[] = {
        {"small.png", false, 200, 132, ""},
        {"small.png", true, 100, 66, ""},
        {"tall.png", false, 1, 132, ""},
        {"wide.png", false, 1056, 132, ""},
        {"turned.jpg", false, 66, 132, ""},
        {"large.jpg", false, 176, 132, ""},
        {"picture.bmp", false, 176, 132, ""},  // every format a photograph opens in
        {"broken.jpg", false, 0, 0, broken},
        {"notes.txt", false, 0, 0, "Failed to load image " + (dir / "notes.txt").string()},
        {"pipe.jpg", false, 0, 0, "Failed to load image " + (dir / "pipe.jpg").string()},
        {"absent.png", false, 0, 0, "Failed to load image " + (dir / "absent.png").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHandler handler;
        ReportedError error;
        error.text = "earlier message";
        const bool ok = handler.LoadThumbnail(W(dir / c.name), 132, nullptr, error, c.noUpscale);
        // An expected width of 0 stands for a refusal, which must show both in the return value
        // and in the error's flag.
        EXPECT_EQ(ok, c.w != 0);
        EXPECT_EQ(error.failed, c.w == 0);
        if (c.w == 0) {
            EXPECT_EQ(error.text, c.message);  // replaced, not appended
            EXPECT_EQ(handler.sourceBitmap, nullptr);
            continue;
        }
        EXPECT_EQ(handler.sourceImage.width, c.w);
        EXPECT_EQ(handler.sourceImage.height, c.h);
        EXPECT_EQ(handler.sourceImage.channels, 4);
        // Pixels are four floats in a row, so index 3 is the alpha of the first pixel, filled in
        // although the files carry none.
        EXPECT_FLOAT_EQ(handler.sourceImage.data()[3], 1.0f);  // opaque
    }
}

// A picture with a bright column at its stored left edge, which ends on the
// top row when the photograph is shown turned right (orientation 6).
FIBITMAP* LeftColumnPicture() {
    FIBITMAP* picture = FreeImage_Allocate(64, 32, 24);
    // FreeImage stores rows from the bottom up, but the stripe is the same in every row, so the
    // order does not matter here.
    for (int y = 0; y < 32; ++y) {
        BYTE* row = FreeImage_GetScanLine(picture, y);
        for (int x = 0; x < 64; ++x) {
            const BYTE v = x < 8 ? 255 : 0;
            // Three bytes per pixel at 24 bits; all three get the same value, so the channel order
            // does not matter either.
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    return picture;
}

// Sets the orientation entry of a little-endian TIFF's first directory.
void SetTiffOrientation(const fs::path& path, uint8_t value) {
    std::vector<uint8_t> b = fixtures::ReadBytes(path);
    ASSERT_GE(b.size(), 8u);
    ASSERT_EQ(b[0], 'I');
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, lowest byte first
    // after the "I" checked above. The top byte is made unsigned before the shift, since shifting
    // it by 24 as a plain int could reach the sign bit.
    const uint32_t ifd = b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24);
    // A directory is a two-byte count followed by entries of 12 bytes, so with the directory at
    // offset 8, entry 1 starts at 8 + 2 + 12 = 22.
    const unsigned count = b[ifd] | (b[ifd + 1] << 8);
    bool found = false;
    for (unsigned e = 0; e < count; ++e) {
        uint8_t* entry = &b[ifd + 2 + 12 * e];
        // Tag 274 is the orientation. Its value starts at byte 8 of the entry, lowest byte first,
        // so writing that one byte is enough for the values 1 to 8.
        if ((entry[0] | (entry[1] << 8)) == 274) entry[8] = value, found = true;
    }
    // The entry must already be in the file: this helper overwrites a value in place and cannot
    // add an entry, which would shift the data behind it.
    ASSERT_TRUE(found);
    fixtures::WriteBytes(path, b);
}

// The thumbnail is turned by the same rule as the photograph it opens: a
// TIFF's own tag, a WebP's or PNG's EXIF chunk, the EXIF block of a JPEG.
TEST_F(ThumbnailRead, TurnedAsTheOpenedPhotographIs) {
    TempDir dir;
    {
        FIBITMAP* picture = LeftColumnPicture();
        fixtures::AttachRawExif(picture, fixtures::ExifWithOrientation(6));
        fixtures::Save(picture, FIF_JPEG, dir / "exif.jpg", JPEG_QUALITYSUPERB);
        FreeImage_Unload(picture);
        picture = LeftColumnPicture();
        fixtures::Save(picture, FIF_TIFF, dir / "tag.tif");
        FreeImage_Unload(picture);
        // The file was saved upright and its tag is changed afterwards in the bytes, leaving the
        // pixels as stored.
        SetTiffOrientation(dir / "tag.tif", 6);
        // WebP and PNG keep the TIFF structure alone in a chunk of their own.
        picture = LeftColumnPicture();
        fixtures::Save(picture, FIF_WEBP, dir / "chunk.webp", WEBP_LOSSLESS);
        FreeImage_Unload(picture);
        ASSERT_TRUE(testsupport::AddExifChunk(dir / "chunk.webp", testsupport::TiffOrientationBlock(6, true)));
        picture = LeftColumnPicture();
        fixtures::Save(picture, FIF_PNG, dir / "chunk.png");
        FreeImage_Unload(picture);
        ASSERT_TRUE(testsupport::AddExifChunk(dir / "chunk.png", testsupport::TiffOrientationBlock(6, false)));
        picture = LeftColumnPicture();
        // The counterpart to the turned files: the same picture with its orientation left alone,
        // which shows that turning comes from the tag and not from the format.
        fixtures::Save(picture, FIF_TIFF, dir / "upright.tif");
        FreeImage_Unload(picture);
    }
    struct Case {
        const char* name;
        bool turned;
    };
    const Case cases[] = {
        {"exif.jpg", true}, {"tag.tif", true}, {"chunk.webp", true}, {"chunk.png", true}, {"upright.tif", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHandler opened;
        ReportedError error;
        ASSERT_TRUE(opened.Load(W(dir / c.name), nullptr, error)) << error.text;
        EXPECT_EQ(opened.appliedOrientation, c.turned ? 6 : 1);
        ImageHandler handler;
        // A target of 64 without enlarging leaves both shapes at full size, 64 x 32 upright and 32
        // x 64 turned, so the pixel positions read below are exact.
        ASSERT_TRUE(handler.LoadThumbnail(W(dir / c.name), 64, nullptr, error, true)) << error.text;
        const FloatImage& img = handler.sourceImage;
        // Compares width to height ratios by cross-multiplying, which avoids rounding: for a
        // turned file both sides are 32 * 64.
        EXPECT_EQ(img.width * opened.sourceImage.height, img.height * opened.sourceImage.width);  // same shape
        if (!c.turned) {
            EXPECT_EQ(img.width, 64);
            // Row 16, column 2 of a picture 64 wide, times four floats per pixel. Column 2 lies
            // inside the 8 bright columns.
            EXPECT_GT(img.data()[(16 * 64 + 2) * 4], 0.8f);  // the left edge: bright
            continue;
        }
        ASSERT_EQ(img.width, 32);
        ASSERT_EQ(img.height, 64);
        // Row 2, column 16 of a picture now 32 wide; the stripe fills rows 0 to 7. This and the
        // dark check at row 60 tell a right turn from a left turn, which would have the same 32 x
        // 64 size but the stripe at the bottom. The limits of 0.8 and 0.2 leave room for JPEG
        // loss.
        EXPECT_GT(img.data()[(2 * 32 + 16) * 4], 0.8f);   // near the top: bright
        EXPECT_LT(img.data()[(60 * 32 + 16) * 4], 0.2f);  // near the bottom: dark
    }
}

TEST_F(ThumbnailRead, ADeclaredSizeBeyondTheMemoryLimitIsNotDecoded) {
    TempDir dir;
    WritePhoto(dir / "big.png", 400, 300);
    // The picture's 400 x 300 = 120,000 pixels are far beyond this limit. The message expected
    // below differs from the one for an unreadable file, so it shows that the memory check refused
    // the picture and not the decoder.
    SetImageLoadMemoryLimit(1000);
    ImageHandler handler;
    ReportedError error;
    EXPECT_FALSE(handler.LoadThumbnail(W(dir / "big.png"), 132, nullptr, error, false));
    EXPECT_EQ(error.text, "Not enough memory RAM!");
}

using Loader = NoMonitorProfile;

// Bad files sit in the middle and at the end of the first list, so erasing an entry during the
// walk must neither skip its neighbour nor end the walk early. In the second case nothing is left
// and the list falls back to Empty.
TEST_F(Loader, FailingFilesAreErasedWithTheirMessage) {
    TempDir dir;
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> kept;
        BatchState state;
    };
    const Case cases[] = {
        {{"a.png", "bad.jpg", "b.jpg", "c.bmp", "d.tif", "bad2.jpg"}, {"a.png", "b.jpg", "c.bmp", "d.tif"},
         BatchState::LoadingPreviews},
        {{"bad.jpg", "bad2.jpg"}, {}, BatchState::Empty},
    };
    WritePhoto(dir / "a.png", 100, 66);
    WritePhoto(dir / "b.jpg");
    WritePhoto(dir / "c.bmp");
    WritePhoto(dir / "d.tif");
    WriteCorrupt(dir / "bad.jpg");
    WriteCorrupt(dir / "bad2.jpg");
    for (const Case& c : cases) {
        BatchEngine engine;
        std::vector<std::wstring> paths;
        for (const std::string& f : c.files) paths.push_back(W(dir / f));
        engine.OpenImages(paths);
        // Joins the loader before the list is inspected, as entries can still be erased while it
        // runs.
        FinishLoader(engine);
        std::vector<std::wstring> kept;
        for (const std::string& f : c.kept) kept.push_back(W(dir / f));
        EXPECT_EQ(Paths(engine), kept);
        // LoadingPreviews stays set after the loader has ended when entries remain; it does not
        // mean that a thread is still running.
        EXPECT_EQ(engine.batchList.batchState.load(), c.state);
        std::lock_guard lock(engine.batchList.listMutex);
        for (const BatchItem& item : engine.batchList.batchItems) {
            EXPECT_NE(item.thumbnail, nullptr);
            EXPECT_EQ(item.thumbHeight, 132);
        }
        if (!c.kept.empty()) {
            // The first entry is a.png at 100 x 66, so its width at height 132 is 200.
            EXPECT_EQ(engine.batchList.batchItems[0].thumbWidth, 200);
        }
        // Every failure's message, titled as a load's.
        const auto error = engine.GetErrorSnapshot();
        EXPECT_TRUE(error.pending);
        // Both cases hold the same two bad files in the same order, so one expected text serves
        // both: a line per failure, in list order.
        EXPECT_EQ(error.text, "Failed to load image " + (dir / "bad.jpg").string() + "\nFailed to load image " +
                                  (dir / "bad2.jpg").string());
        EXPECT_EQ(error.title, "Load Image Error");
    }
}

TEST_F(Loader, SkipsWhatIsLoadedAndResetsAFinishedList) {
    TempDir dir;
    BatchEngine engine;
    engine.interfaceScale = 1.5f;  // taken when the loader starts
    engine.OpenImages({W(WritePhoto(dir / "a.png")), W(WritePhoto(dir / "b.png"))});
    FinishLoader(engine);
    EXPECT_EQ(engine.previewCalls.load(), 2);
    {
        // The lock ends with this block, so it is not held while the loader is started again and
        // joined below.
        std::lock_guard lock(engine.batchList.listMutex);
        // The base height of 132 times the scale of 1.5 gives 198.
        EXPECT_EQ(engine.batchList.batchItems[0].thumbHeight, 198);
        // Marks the entries as a finished run would, so that the zeros expected later can come
        // only from the restart.
        for (BatchItem& item : engine.batchList.batchItems) item.batchStatus = BatchStatusSaved;
    }
    engine.batchList.batchState = BatchState::Done;
    // Restarting from Done clears the marks and returns the state to LoadingPreviews, but entries
    // that have a thumbnail are passed over, so the call count stays at 2.
    engine.StartBatchPreviewLoader();
    FinishLoader(engine);
    EXPECT_EQ(engine.previewCalls.load(), 2);  // nothing made twice
    EXPECT_EQ(batchfixtures::Statuses(engine), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(engine.batchList.batchState.load(), BatchState::LoadingPreviews);
}

TEST_F(Loader, StopWaitsForTheThumbnailInHandAndMakesNoMore) {
    TempDir dir;
    BatchEngine engine;
    Gate entered, release;
    // Runs on the loader thread and holds it inside the first thumbnail. An opened gate stays
    // open, so any later call would pass straight through and be counted.
    engine.beforePreview = [&](const std::wstring&) {
        entered.Open();
        release.Wait();
    };
    std::vector<std::wstring> paths;
    for (const char* name : {"a.png", "b.png", "c.png"}) paths.push_back(W(WritePhoto(dir / name)));
    engine.OpenImages(paths);
    ASSERT_TRUE(entered.Wait());
    // The interface thread asks for the stop; the thumbnail in hand finishes.
    std::thread opener([&] {
        while (!engine.batchList.stopLoader.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.Open();
    });
    // Sets the stop flag and then joins the loader. The order matters: the helper thread opens the
    // gate once it sees the flag, so a join made before the flag was set would leave the loader
    // waiting for the gate's time-out and then going on to the next files.
    engine.batchList.StopLoader();
    opener.join();
    EXPECT_EQ(engine.previewCalls.load(), 1);
    std::lock_guard lock(engine.batchList.listMutex);
    // Stopping removes no entries: the first has the thumbnail that was in hand, and the others
    // stay listed without one for a later loader to fill.
    ASSERT_EQ(engine.batchList.batchItems.size(), 3u);
    EXPECT_NE(engine.batchList.batchItems[0].thumbnail, nullptr);
    EXPECT_EQ(engine.batchList.batchItems[1].thumbnail, nullptr);
}

TEST_F(Loader, ClearDuringLoadingStopsTheLoaderFirst) {
    TempDir dir;
    BatchEngine engine;
    Gate entered;
    engine.beforePreview = [&](const std::wstring&) {
        entered.Open();
        // Slows each thumbnail to at least 20 ms, so that the clear request arrives while files
        // are still waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    std::vector<std::wstring> paths;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) paths.push_back(W(WritePhoto(dir / name)));
    engine.OpenImages(paths);
    ASSERT_TRUE(entered.Wait());
    engine.clearListRequested = true;
    // The flag alone does nothing; the frame's deferred actions carry it out on this thread.
    batchfixtures::RunFrame(engine);
    // Not joinable means that the thread was joined and not merely told to stop, so it can no
    // longer touch entries that are being cleared.
    EXPECT_FALSE(engine.batchList.loaderThread.joinable());
    EXPECT_TRUE(Paths(engine).empty());
    EXPECT_EQ(engine.batchList.batchState.load(), BatchState::Empty);
    // A bound and not an exact count, since how many thumbnails were begun before the stop depends
    // on timing.
    EXPECT_LT(engine.previewCalls.load(), 4);
}

TEST_F(Loader, OpeningOneOrSeveralPhotographs) {
    TempDir dir;
    const fs::path a = WritePhoto(dir / "a.png"), b = WritePhoto(dir / "b.png");
    {
        BatchEngine engine;  // one photograph and no list: it opens (on the open thread)
        engine.OpenImages({W(a)});
        // Opening goes on in the background, and frames must keep running for its result to be
        // taken over.
        EXPECT_TRUE(batchfixtures::RunFramesUntil(engine, [&] { return !engine.opening; }));
        EXPECT_EQ(engine.currentPath, W(a));
        EXPECT_EQ(engine.batchList.batchState.load(), BatchState::Empty);
    }
    {
        BatchEngine engine;  // two: the list, and nothing opens
        engine.OpenImages({W(a), W(b)});
        FinishLoader(engine);
        EXPECT_TRUE(engine.currentPath.empty());
        EXPECT_EQ(Paths(engine).size(), 2u);
        // With a list in use, one more (or a cancelled dialog) adds to it.
        engine.OpenImages({W(a)});
        engine.OpenImages({});
        FinishLoader(engine);
        // The path of a.png is already listed, so adding it again leaves two entries.
        EXPECT_EQ(Paths(engine).size(), 2u);
        // A single path opens directly only when no list is in use; had the list been ignored,
        // a.png would be the current photograph here.
        EXPECT_TRUE(engine.currentPath.empty());
        EXPECT_EQ(engine.batchList.batchState.load(), BatchState::LoadingPreviews);
    }
}

}  // namespace
