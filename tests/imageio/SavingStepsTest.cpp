// The handler's saving steps: the output bitmap for each target format, and
// the metadata, orientation, profile and thumbnail carried into it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImageFixtures.h"
#include "SaveFixtures.h"
#include "base/Text.h"
#include "imageio/ImageFileWriter.h"
#include "imageio/ImageHandler.h"
#include "imageio/ImageSaving.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// An output image of w x h with the given channels; pixel (x, y) channel c
// holds a value that is exact in 8 bits, the last pixel's red is 0.999.
void FillOutput(FloatImage& image, int w, int h, int channels, float alpha = 0.5f) {
    // ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(image.Allocate(w, h, channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Pixels are interleaved with channels floats each. In a picture 7 wide with 4
                // channels, pixel (1, 1) channel 2 is float 34 and holds (40 + 20 + 120) / 255 =
                // 180 / 255.
                float& v = image.data()[(static_cast<std::size_t>(y) * w + x) * channels + c];
                v = c == 3 ? alpha : static_cast<float>((x * 40 + y * 20 + c * 60) % 256) / 255.0f;
            }
    // 0.999 x 255 is 254.745, which gives 254 when cut off and 255 when rounded, so this pixel
    // shows which of the two a conversion does.
    image.data()[(static_cast<std::size_t>(w) * h - 1) * channels] = 0.999f;
}

// The first four fields are what the save is asked for, the last three what it must produce. bpp
// counts all channels together: 48 is three samples of 16 bits.
struct LayoutCase {
    const char* target;
    bool highBitDepth;
    int channels;
    bool withAlpha;
    FREE_IMAGE_TYPE type;
    unsigned bpp;
    int flags;
};

TEST(SavingSteps, OutputBitmapFollowsTheTargetFormat) {
    const LayoutCase cases[] = {
        {"a.png", false, 4, true, FIT_BITMAP, 32, PNG_Z_BEST_SPEED},
        {"a.png", false, 4, false, FIT_BITMAP, 32, PNG_Z_BEST_SPEED},
        {"a.PNG", true, 4, false, FIT_BITMAP, 32, PNG_Z_BEST_SPEED},  // PNG never gets 16 bits
        {"a.png", false, 1, false, FIT_BITMAP, 32, PNG_Z_BEST_SPEED},
        {"a.tif", true, 4, false, FIT_RGB16, 48, TIFF_LZW},
        {"a.tiff", true, 4, true, FIT_RGBA16, 64, TIFF_LZW},
        {"a.tif", false, 4, false, FIT_BITMAP, 32, TIFF_LZW},
        {"a.jpg", false, 4, true, FIT_BITMAP, 24, JPEG_QUALITYSUPERB},
        {"a.jpeg", true, 4, false, FIT_BITMAP, 24, JPEG_QUALITYSUPERB},
        {"a.bmp", false, 4, true, FIT_BITMAP, 24, 0},
        {"a.bmp", false, 3, false, FIT_BITMAP, 24, 0},
        {"a.png", false, 3, false, FIT_BITMAP, 32, PNG_Z_BEST_SPEED},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " channels " + std::to_string(c.channels) + " alpha " +
                     std::to_string(c.withAlpha) + " deep " + std::to_string(c.highBitDepth));
        ImageHandler handler;
        handler.highBitDepth = c.highBitDepth;
        const int w = 7, h = 5;
        FillOutput(handler.outputImage, w, h, c.channels);
        ReportedError error;
        // Preset so that a successful call which touches the error text is noticed.
        error.text = "untouched";
        ASSERT_TRUE(handler.PrepareImageForSaving(Utf8ToWide(c.target), c.withAlpha, error));
        EXPECT_FALSE(error.failed);
        EXPECT_EQ(error.text, "untouched");
        FIBITMAP* b = handler.outputBitmap;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(FreeImage_GetImageType(b), c.type);
        EXPECT_EQ(FreeImage_GetBPP(b), c.bpp);
        EXPECT_EQ(FreeImage_GetWidth(b), unsigned(w));
        EXPECT_EQ(FreeImage_GetHeight(b), unsigned(h));
        // The handler has no source bitmap here, so this step has nothing to copy but still
        // chooses the flags checked next.
        ASSERT_TRUE(handler.StoreMetadata(error));
        EXPECT_EQ(handler.saveFlags, c.flags);
        EXPECT_TRUE(handler.outputImage.Empty());

        // Top-left float pixel is the bitmap's last scan line.
        const float* first = nullptr;
        // The handler's float image is gone by now, so the expected values come from a second,
        // identical fill.
        FloatImage reference;
        FillOutput(reference, w, h, c.channels);
        first = reference.data();
        // A single channel is spread over red, green and blue, so green is then expected to equal
        // red.
        const float red = first[0], green = c.channels >= 3 ? first[1] : first[0];
        const BYTE* top = FreeImage_GetScanLine(b, h - 1);
        if (c.type == FIT_BITMAP) {
            // Colour layouts cut the fraction off and the one-channel layout adds 0.5 first, so
            // the expected value has to do the same.
            EXPECT_EQ(top[FI_RGBA_RED], static_cast<int>(red * 255.0f + (c.channels == 1 ? 0.5f : 0.0f)));
            EXPECT_EQ(top[FI_RGBA_GREEN], static_cast<int>(green * 255.0f + (c.channels == 1 ? 0.5f : 0.0f)));
            if (c.bpp == 32) {
                // The filled alpha is 0.5, and 0.5 x 255 = 127.5 is cut to 127. Without the alpha
                // request, or without a fourth channel, the byte must be opaque.
                EXPECT_EQ(top[3], c.withAlpha && c.channels == 4 ? 127 : 255);
            }
            // The last pixel's red of 0.999: 254 truncated, 255 in the rounded grey layout.
            const BYTE* bottom = FreeImage_GetScanLine(b, 0);
            EXPECT_EQ(bottom[(w - 1) * (c.bpp / 8) + FI_RGBA_RED], c.channels == 1 ? 255 : 254);
        } else {
            const auto* samples = reinterpret_cast<const uint16_t*>(top);
            // 16-bit samples are stored red first, so index 0 is red here, while 8-bit pixels need
            // FI_RGBA_RED.
            EXPECT_EQ(samples[0], static_cast<int>(red * 65535.0f));
            if (c.type == FIT_RGBA16) {
                // 0.5 x 65535 = 32767.5, cut to 32767.
                EXPECT_EQ(samples[3], 32767);
            }
        }
    }
}

TEST(SavingSteps, TargetsThatCannotHoldTheImageAreRefused) {
    struct Case {
        const char* target;
        int channels;  // 0: no output image
        const char* message;
    };
    const Case cases[] = {
        {"a.png", 0, "Image data not allocated\n"},
        {"a.png", 2, "Image data not allocated\n"},
        {"a.xyz", 4, "Format is not supported"},
        {"noextension", 4, "Format is not supported"},
        {"a.gif", 4, "Format is not supported"},  // palette only
        {"a.exr", 4, "Format is not supported"},  // floats only
        {"a.hdr", 4, "Format is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        ImageHandler handler;
        handler.highBitDepth = false;
        // For 0 channels nothing is filled and the handler keeps its empty output image. Two
        // channels are allocated but match no supported layout, and give the same message.
        if (c.channels > 0) FillOutput(handler.outputImage, 4, 4, c.channels);
        ReportedError error;
        EXPECT_FALSE(handler.PrepareImageForSaving(Utf8ToWide(c.target), false, error));
        EXPECT_EQ(error.text, c.message);
        // A refusal must leave no half-made bitmap behind.
        EXPECT_EQ(handler.outputBitmap, nullptr);
    }
}

// A JPEG stored sideways (EXIF orientation o), loaded upright, saved back.
class OrientationRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(OrientationRoundTrip, FilesThatKeepTheTagGetTheStoredPictureOthersTheShownOne) {
    const int orientation = GetParam();
    TempDir dir;
    // The sides differ, so a turn that forgets to exchange width and height fails on the size as
    // well.
    const int w = 9, h = 6;
    FIBITMAP* picture = savefixtures::MakePicture(w, h);
    fixtures::AttachRawExif(picture, fixtures::ExifWithOrientation(static_cast<uint16_t>(orientation)));
    const fs::path source = dir / "sideways.jpg";
    ASSERT_TRUE(fixtures::Save(picture, FIF_JPEG, source, JPEG_QUALITYSUPERB));
    FreeImage_Unload(picture);

    ImageHandler handler;
    ReportedError error;
    ASSERT_TRUE(handler.Load(Utf8ToWide(source.string()), nullptr, error)) << error.text;
    // The loader turns the picture upright and keeps the orientation it undid; saving needs that
    // number to turn the picture back.
    ASSERT_EQ(handler.appliedOrientation, orientation);
    // The picture as stored, as FreeImage decodes the file (the handler
    // keeps only the markers of a JPEG it decoded itself).
    const std::vector<uint8_t> stored = savefixtures::FileRgbBytes(source, nullptr, nullptr);
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(w) * h * 3);
    int shownW = 0, shownH = 0;
    // The expected upright picture is computed by the fixture from the stored bytes, independently
    // of the handler's own turning.
    const std::vector<uint8_t> shown = savefixtures::Oriented(stored, w, h, orientation, &shownW, &shownH);
    ASSERT_EQ(handler.sourceImage.width, shownW);

    struct Target {
        const char* name;
        // True where the target file keeps the EXIF orientation, so its pixels must be stored
        // sideways again.
        bool keepsTag;
    };
    for (const Target& t : {Target{"out.jpg", true}, Target{"out.tif", false}, Target{"out.png", false},
                            Target{"out.bmp", false}}) {
        SCOPED_TRACE(t.name);
        // Allocated anew for each target, because preparing a save uses the output image up.
        ASSERT_TRUE(handler.outputImage.Allocate(shownW, shownH, 4));
        // The photograph has three floats per pixel and the output four, so source float 3p + c
        // goes to 4p + c and alpha is set to 1.
        for (std::size_t p = 0; p < handler.sourceImage.pixelCount(); ++p) {
            for (int c = 0; c < 3; ++c) handler.outputImage.data()[4 * p + c] = handler.sourceImage.data()[3 * p + c];
            handler.outputImage.data()[4 * p + 3] = 1.0f;
        }
        handler.highBitDepth = false;
        ASSERT_TRUE(handler.PrepareImageForSaving(Utf8ToWide(t.name), false, error));
        ASSERT_TRUE(handler.StoreMetadata(error));
        const auto format = static_cast<FREE_IMAGE_FORMAT>(handler.outputFormat);
        // For a source with orientation 6, the JPEG must report 6 and the other targets 1, which
        // means upright.
        EXPECT_EQ(OrientationKeptByTarget(format, handler.sourceBitmap), t.keepsTag ? orientation : 1);
        // Tag and pixels must agree: upright pixels together with a kept tag would be turned a
        // second time by a viewer.
        EXPECT_EQ(savefixtures::RgbBytes(handler.outputBitmap), t.keepsTag ? stored : shown);
        FreeImage_Unload(handler.outputBitmap);
        // Cleared after unloading, so that the handler does not hold on to a freed bitmap.
        handler.outputBitmap = nullptr;
    }
    handler.Release();
}

// Range leaves out its end, so this runs orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(AllOrientations, OrientationRoundTrip, ::testing::Range(1, 9));

// After loading, the engine keeps the source bitmap without its pixels (the
// float image has them); every file saved from it must stay byte for byte
// what the whole bitmap gave: metadata, orientation, profile, resolution.
TEST(DropSourcePixels, SavesStayByteForByteTheSame) {
    TempDir dir;
    struct Source {
        const char* name;
        FREE_IMAGE_FORMAT format;
        int bpp;
        uint16_t orientation;  // 0: no EXIF
        bool profile;
    };
    const Source sources[] = {{"sideways.jpg", FIF_JPEG, 24, 6, true},
                              {"upright.jpg", FIF_JPEG, 24, 1, false},
                              {"profiled.png", FIF_PNG, 24, 0, true},
                              {"deep.tif", FIF_TIFF, 48, 0, true}};
    for (const Source& src : sources) {
        FIBITMAP* picture = savefixtures::MakePicture(11, 7);
        // Converting makes a second bitmap, so the 8-bit one is freed before the pointer is
        // replaced.
        if (src.bpp == 48) {
            FIBITMAP* deep = FreeImage_ConvertToRGB16(picture);
            FreeImage_Unload(picture);
            picture = deep;
        }
        if (src.orientation != 0) fixtures::AttachRawExif(picture, fixtures::ExifWithOrientation(src.orientation));
        if (src.profile) fixtures::EmbedProfile(picture, fixtures::WideGamutProfile());
        // The two resolutions differ, so that exchanging or losing one of them changes the written
        // bytes.
        FreeImage_SetDotsPerMeterX(picture, 11811);
        FreeImage_SetDotsPerMeterY(picture, 5905);
        ASSERT_TRUE(fixtures::Save(picture, src.format, dir / src.name, src.format == FIF_JPEG ? 95 : 0));
        FreeImage_Unload(picture);
        for (const char* target : {"out.jpg", "out.tif", "out.png", "out.bmp"}) {
            SCOPED_TRACE(std::string(src.name) + " -> " + target);
            // Index 0 holds the file written from the whole source bitmap, index 1 the one written
            // after its pixels were dropped.
            std::vector<uint8_t> written[2];
            for (const bool drop : {false, true}) {
                ImageHandler handler;
                ReportedError error;
                ASSERT_TRUE(handler.Load(Utf8ToWide((dir / src.name).string()), nullptr, error)) << error.text;
                if (drop) {
                    ASSERT_TRUE(handler.DropSourcePixels());
                    // Width times height is 1: a bitmap of one pixel stays behind to carry the
                    // metadata, the profile and the resolution.
                    EXPECT_EQ(FreeImage_GetWidth(handler.sourceBitmap) * FreeImage_GetHeight(handler.sourceBitmap), 1u);
                }
                const FloatImage& photo = handler.sourceImage;
                ASSERT_TRUE(handler.outputImage.Allocate(photo.width, photo.height, 4));
                for (std::size_t p = 0; p < photo.pixelCount(); ++p) {
                    for (int c = 0; c < 3; ++c) handler.outputImage.data()[4 * p + c] = photo.data()[3 * p + c];
                    handler.outputImage.data()[4 * p + 3] = 1.0f;
                }
                ASSERT_TRUE(handler.PrepareImageForSaving(Utf8ToWide(target), false, error)) << error.text;
                ASSERT_TRUE(handler.StoreMetadata(error)) << error.text;
                // Different prefixes keep the second file from replacing the first.
                const fs::path out = dir / ((drop ? "dropped-" : "whole-") + std::string(target));
                // Compares real files, not bitmaps, because the metadata and the resolution only
                // show in what is written.
                ASSERT_TRUE(WriteImageFileSafely(handler.outputBitmap, static_cast<FREE_IMAGE_FORMAT>(handler.outputFormat),
                                                 handler.saveFlags, out.string(), &error.text))
                    << error.text;
                written[drop ? 1 : 0] = fixtures::ReadBytes(out);
            }
            // Two empty results would also be equal, so this makes sure that something was
            // written.
            EXPECT_FALSE(written[0].empty());
            // EXPECT_TRUE on the comparison keeps a failure from printing both files byte by byte.
            EXPECT_TRUE(written[0] == written[1]);
        }
    }
}

TEST(SavingSteps, ProfileMetadataAndThumbnailAreCarried) {
    TempDir dir;
    // Larger than the expected thumbnail in both directions, so that it has to be scaled down.
    FIBITMAP* picture = savefixtures::MakePicture(320, 200);
    const std::vector<uint8_t> profile = fixtures::WideGamutProfile();
    fixtures::EmbedProfile(picture, profile);
    fixtures::AttachRawExif(picture, fixtures::ExifWithOrientation(1));
    const fs::path source = dir / "profiled.jpg";
    ASSERT_TRUE(fixtures::Save(picture, FIF_JPEG, source, JPEG_QUALITYSUPERB));
    FreeImage_Unload(picture);

    ImageHandler handler;
    ReportedError error;
    ASSERT_TRUE(handler.Load(Utf8ToWide(source.string()), nullptr, error)) << error.text;
    // One handler serves all three targets, so this also shows that its source bitmap survives
    // each save.
    for (const char* target : {"x.jpg", "x.png", "x.tif"}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(handler.outputImage.Allocate(320, 200, 4));
        // The pixels do not matter here, only what is copied from the source; zeros give every
        // target a defined picture.
        std::memset(handler.outputImage.data(), 0, handler.outputImage.capacity() * sizeof(float));
        ASSERT_TRUE(handler.PrepareImageForSaving(Utf8ToWide(target), false, error));
        ASSERT_TRUE(handler.StoreMetadata(error));
        FIBITMAP* out = handler.outputBitmap;
        const FIICCPROFILE* icc = FreeImage_GetICCProfile(out);
        ASSERT_EQ(icc->size, static_cast<long>(profile.size()));
        EXPECT_EQ(std::memcmp(icc->data, profile.data(), profile.size()), 0);
        FIBITMAP* thumbnail = FreeImage_GetThumbnail(out);
        ASSERT_NE(thumbnail, nullptr);
        // The longer side is brought to 100, whichever it is; here it is the width, 320.
        EXPECT_EQ(std::max(FreeImage_GetWidth(thumbnail), FreeImage_GetHeight(thumbnail)), 100u);
        // PNG gets no copy of the EXIF metadata; the others do. No XMP from
        // the copy: the final write adds the handler's own.
        const bool png = std::string(target) == "x.png";
        EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_EXIF_MAIN, out) > 0, !png);
        EXPECT_EQ(FreeImage_GetMetadataCount(FIMD_XMP, out), 0u);
        // The thumbnail and the profile belong to this bitmap and go with it, so they are not
        // freed separately.
        FreeImage_Unload(out);
        handler.outputBitmap = nullptr;
    }
    handler.Release();
}

// The bits of the output bitmap, scan line by scan line (no padding).
std::vector<uint8_t> OutputBits(FIBITMAP* b) {
    std::vector<uint8_t> bits;
    // The length without padding: 7 pixels of 24 bits are 21 bytes, although each row takes 24 in
    // memory. Padding may differ between bitmaps that show the same picture.
    const unsigned lineBytes = FreeImage_GetLine(b);
    for (unsigned y = 0; y < FreeImage_GetHeight(b); ++y) {
        const BYTE* line = FreeImage_GetScanLine(b, static_cast<int>(y));
        bits.insert(bits.end(), line, line + lineBytes);
    }
    return bits;
}

TEST(SavingSteps, ASpareBitmapIsTakenOnlyWhenItHasTheLayoutTheSaveWouldMake) {
    struct Case {
        const char* spareFor;  // the name, depth and alpha the spare was made for
        bool spareDeep, spareAlpha;
        int spareWidth;
        const char* target;
        bool deep, withAlpha;
        // Whether the save must use the spare. Its size, sample type and bits per pixel decide
        // this, not its file name: a 32-bit spare made for PNG fits a 32-bit TIFF.
        bool taken;
    };
    const Case cases[] = {
        {"a.jpg", false, false, 7, "b.jpeg", false, false, true},
        {"a.png", false, true, 7, "b.tif", false, true, true},  // both 32 bits
        {"a.tif", true, false, 7, "b.tif", true, false, true},  // 48 bits
        {"a.tif", true, false, 7, "b.tif", true, true, false},  // 48 made, 64 wanted
        {"a.png", false, false, 7, "b.jpg", false, false, false},  // 32 made, 24 wanted
        {"a.jpg", false, false, 6, "b.jpg", false, false, false},  // another width
        {"a.tif", false, false, 7, "b.tif", true, false, false},   // 8 bits made, 16 wanted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spareFor) + " -> " + c.target);
        // Both get the same floats; plain makes its own bitmap and spared is offered one. The
        // results must match whether or not the offer is taken.
        ImageHandler plain, spared;
        plain.highBitDepth = spared.highBitDepth = c.deep;
        FillOutput(plain.outputImage, 7, 5, 4);
        FillOutput(spared.outputImage, 7, 5, 4);
        // Made as the batch's reading thread makes it, then carried over with
        // the photograph.
        ImageHandler read;
        read.highBitDepth = c.deep;
        // The height is 5 throughout, as in the images above; only the width is varied to make a
        // spare of the wrong size.
        read.spareOutputBitmap = AllocateOutputBitmap(Utf8ToWide(c.spareFor), c.spareDeep, c.spareAlpha, c.spareWidth, 5);
        ASSERT_NE(read.spareOutputBitmap, nullptr);
        // A mark to tell the spare from a fresh bitmap (an address may be reused).
        FreeImage_SetDotsPerMeterX(read.spareOutputBitmap, 4321);
        spared.SwapPhotograph(read);
        // The swap hands the spare over, so just one handler is left to free it.
        EXPECT_EQ(read.spareOutputBitmap, nullptr);
        ReportedError error;
        ASSERT_TRUE(plain.PrepareImageForSaving(Utf8ToWide(c.target), c.withAlpha, error)) << error.text;
        ASSERT_TRUE(spared.PrepareImageForSaving(Utf8ToWide(c.target), c.withAlpha, error)) << error.text;
        // The mark can only be on the output bitmap if that bitmap is the spare itself.
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(spared.outputBitmap) == 4321, c.taken);
        EXPECT_EQ(spared.spareOutputBitmap, nullptr);  // taken or freed, never kept
        EXPECT_EQ(FreeImage_GetImageType(spared.outputBitmap), FreeImage_GetImageType(plain.outputBitmap));
        EXPECT_EQ(FreeImage_GetBPP(spared.outputBitmap), FreeImage_GetBPP(plain.outputBitmap));
        EXPECT_EQ(OutputBits(spared.outputBitmap), OutputBits(plain.outputBitmap));
    }
    // Nothing is made for a name the saving steps do not write; a spare not
    // taken goes with Release.
    EXPECT_EQ(AllocateOutputBitmap(L"a.xyz", false, false, 7, 5), nullptr);
    EXPECT_EQ(AllocateOutputBitmap(L"a.jpg", false, false, 0, 5), nullptr);
    ImageHandler unused;
    unused.spareOutputBitmap = AllocateOutputBitmap(L"a.jpg", false, false, 7, 5);
    unused.Release();
    EXPECT_EQ(unused.spareOutputBitmap, nullptr);
}

// The bytes FreeImage writes for the handler's output bitmap, with its flags.
std::vector<uint8_t> EncodedBytes(ImageHandler& handler) {
    std::vector<uint8_t> bytes;
    FIMEMORY* memory = FreeImage_OpenMemory();
    // If saving fails, the result stays empty, so a caller must rule that out before comparing two
    // results.
    if (FreeImage_SaveToMemory(static_cast<FREE_IMAGE_FORMAT>(handler.outputFormat), handler.outputBitmap, memory,
                               handler.saveFlags)) {
        BYTE* data = nullptr;
        DWORD size = 0;
        // The data belongs to the memory stream, so it is copied before the stream is closed.
        if (FreeImage_AcquireMemory(memory, &data, &size)) bytes.assign(data, data + size);
    }
    FreeImage_CloseMemory(memory);
    return bytes;
}

TEST(SavingSteps, BitmapOverKeptStorageWritesWhatAFreshBitmapWrites) {
    struct Case {
        const char* target;
        bool deep, withAlpha;
        int width;  // odd: rows of 24 and 48 bits are padded
    };
    const Case cases[] = {
        {"a.bmp", false, false, 7}, {"a.bmp", false, false, 5}, {"a.jpg", false, false, 7},
        {"a.png", false, true, 7},  {"a.tif", true, false, 7},  {"a.tif", true, true, 5},
        {"a.tif", false, false, 7}, {"a.webp", false, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " width " + std::to_string(c.width) + (c.deep ? " deep" : "") +
                     (c.withAlpha ? " alpha" : ""));
        const std::wstring target = Utf8ToWide(c.target);
        // Declared before the Pixels objects, so it is destroyed after them and is still there
        // when they give their storage back.
        OutputBitmapStore store;
        // An earlier photograph one pixel wider: its storage holds pixels
        // where this one's rows are padded.
        OutputBitmapStore::Pixels earlier;
        // For 24 bits, 8 pixels fill 24 bytes, and a row of 7 has 21 bytes padded to 24. The last
        // three bytes of each later row therefore start out with old pixel data.
        FIBITMAP* before = store.Allocate(target, c.deep, c.withAlpha, c.width + 1, 5, earlier);
        ASSERT_NE(before, nullptr);
        BYTE* storage = FreeImage_GetBits(before);
        // Fills whole rows by their pitch, padding included, so that any old byte reaching a file
        // makes it differ.
        std::memset(storage, 0xA5, static_cast<std::size_t>(FreeImage_GetPitch(before)) * 5);
        FreeImage_Unload(before);
        // Unloading the bitmap does not free its pixels; only releasing this owner returns them to
        // the store, which the next check sees.
        earlier.Release();
        EXPECT_GT(store.KeptBytes(), 0u);

        ImageHandler plain, kept;
        plain.highBitDepth = kept.highBitDepth = c.deep;
        FillOutput(plain.outputImage, c.width, 5, 4);
        FillOutput(kept.outputImage, c.width, 5, 4);
        OutputBitmapStore::Pixels pixels;
        kept.spareOutputBitmap = store.Allocate(target, c.deep, c.withAlpha, c.width, 5, pixels);
        ASSERT_NE(kept.spareOutputBitmap, nullptr);
        // The same address shows that the store gave out the kept storage and did not allocate
        // another.
        EXPECT_EQ(FreeImage_GetBits(kept.spareOutputBitmap), storage);
        // Storage that is in use does not count as kept.
        EXPECT_EQ(store.KeptBytes(), 0u);
        ReportedError error;
        ASSERT_TRUE(plain.PrepareImageForSaving(target, c.withAlpha, error)) << error.text;
        ASSERT_TRUE(kept.PrepareImageForSaving(target, c.withAlpha, error)) << error.text;
        ASSERT_TRUE(plain.StoreMetadata(error)) << error.text;
        ASSERT_TRUE(kept.StoreMetadata(error)) << error.text;
        // The save must have taken the spare; otherwise the comparison below would only compare
        // two fresh bitmaps.
        EXPECT_EQ(FreeImage_GetBits(kept.outputBitmap), storage);
        const std::vector<uint8_t> fresh = EncodedBytes(plain);
        // Needed first, because two failed encodings would compare as equal.
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(EncodedBytes(kept) == fresh);
        // Unloading the bitmap leaves the storage with the photograph.
        FreeImage_Unload(kept.outputBitmap);
        kept.outputBitmap = nullptr;
        EXPECT_EQ(store.KeptBytes(), 0u);
        // The bitmap that used this storage is already unloaded, so giving the storage back leaves
        // no pointer into it.
        pixels.Release();
        EXPECT_GT(store.KeptBytes(), 0u);
    }
}

TEST(SavingSteps, KeptStorageGoesToOnePhotographAtATime) {
    OutputBitmapStore store;
    OutputBitmapStore::Pixels first, second, third;
    FIBITMAP* a = store.Allocate(L"a.jpg", false, false, 600, 400, first);
    // The first photograph still holds its storage, so the second has to get its own.
    FIBITMAP* b = store.Allocate(L"b.jpg", false, false, 600, 400, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    BYTE* const held = FreeImage_GetBits(a);
    EXPECT_NE(FreeImage_GetBits(b), held);
    // Both bitmaps go before their storage is released, since they only point into it.
    FreeImage_Unload(a);
    FreeImage_Unload(b);
    // Moving the storage moves who gives it back.
    OutputBitmapStore::Pixels moved = std::move(first);
    EXPECT_TRUE(first.Empty());
    // first was emptied by the move, so releasing it must return nothing; otherwise the storage
    // could be given out while moved still owns it.
    first.Release();
    EXPECT_EQ(store.KeptBytes(), 0u);
    moved.Release();
    const std::size_t one = store.KeptBytes();
    // At least the pixels themselves: 600 x 400 x 3 = 720000 bytes. The store may keep more, so no
    // exact size is expected.
    EXPECT_GE(one, std::size_t{600} * 400 * 3);

    struct Case {
        const char* name;
        int width, height;
        bool reused;  // the kept storage, not a fresh one
    };
    const Case cases[] = {
        {"the same size", 600, 400, true},
        {"smaller, more than half of it", 600, 300, true},
        {"less than half of it", 600, 100, false},
        {"larger", 600, 401, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the one kept storage.
        store.FreeKept();
        OutputBitmapStore::Pixels start;
        FIBITMAP* made = store.Allocate(L"a.jpg", false, false, 600, 400, start);
        BYTE* const kept = FreeImage_GetBits(made);
        FreeImage_Unload(made);
        start.Release();
        // Reuse is judged by this counter: it must stay the same if the kept storage was taken and
        // change if a new one was made.
        const std::size_t freshBefore = store.FreshCount();
        // 600 x 300 needs three quarters of the kept storage and takes it; 600 x 100 needs one
        // quarter, too little to tie it up; 401 rows do not fit.
        FIBITMAP* bitmap = store.Allocate(L"c.jpg", false, false, c.width, c.height, third);
        ASSERT_NE(bitmap, nullptr);
        // A fresh storage may come at the address of one just freed.
        EXPECT_EQ(store.FreshCount() == freshBefore, c.reused);
        if (c.reused) {
            EXPECT_EQ(FreeImage_GetBits(bitmap), kept);
        }
        // Storage that fits no photograph of the new size is not kept on.
        EXPECT_EQ(store.KeptBytes(), 0u);
        FreeImage_Unload(bitmap);
        // third is used again in the next case, so it has to be empty by then.
        third.Release();
    }
    // Not for a name the saving steps do not write, nor an empty size.
    EXPECT_EQ(store.Allocate(L"a.xyz", false, false, 7, 5, third), nullptr);
    EXPECT_EQ(store.Allocate(L"a.jpg", false, false, 0, 5, third), nullptr);
    // A refused request must not leave storage with its owner.
    EXPECT_TRUE(third.Empty());
    // second has held its storage through all the cases; released here, it is what FreeKept then
    // frees.
    second.Release();
    store.FreeKept();
    EXPECT_EQ(store.KeptBytes(), 0u);
}

TEST(SavingSteps, WithoutASourceBitmapOnlyTheFlagsAreChosen) {
    ImageHandler handler;
    handler.highBitDepth = false;
    FillOutput(handler.outputImage, 3, 3, 4);
    ReportedError error;
    ASSERT_TRUE(handler.PrepareImageForSaving(L"a.jpg", false, error));
    ASSERT_TRUE(handler.StoreMetadata(error));
    EXPECT_EQ(handler.saveFlags, JPEG_QUALITYSUPERB);
    // A thumbnail is taken from the source photograph's side of the save; without a source bitmap
    // none may be invented.
    EXPECT_EQ(FreeImage_GetThumbnail(handler.outputBitmap), nullptr);
}

TEST(SavingSteps, XmpPacketTakesTheOrientationTheFileKeeps) {
    ASSERT_TRUE(xmp_init());  // the loader starts the toolkit; nothing was loaded here
    XmpPtr xmp = xmp_new_empty();
    // 6 is the orientation of the original file. The packet below is attached with 1 instead, as
    // for a picture that is already stored upright.
    ASSERT_TRUE(xmp_set_property(xmp, NS_TIFF, "Orientation", "6", 0));
    ASSERT_TRUE(xmp_set_property(xmp, NS_DC, "format", "image/jpeg", 0));
    FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 24);
    std::string why;
    ASSERT_TRUE(AttachXmpPacket(bitmap, FIF_PNG, xmp, 1, &why)) << why;
    FITAG* tag = nullptr;
    // FreeImage keeps the whole packet as one tag under this key.
    ASSERT_TRUE(FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag));
    const std::string packet(static_cast<const char*>(FreeImage_GetTagValue(tag)));
    // The packet is parsed again and not searched as text, because the same property can be
    // written in more than one XML form.
    XmpPtr back = xmp_new(packet.c_str(), packet.size());
    ASSERT_NE(back, nullptr);
    XmpStringPtr value = xmp_string_new();
    ASSERT_TRUE(xmp_get_property(back, NS_TIFF, "Orientation", value, nullptr));
    EXPECT_STREQ(xmp_string_cstr(value), "1");
    // Replacing the orientation must leave the other properties as they were.
    ASSERT_TRUE(xmp_get_property(back, NS_DC, "format", value, nullptr));
    EXPECT_STREQ(xmp_string_cstr(value), "image/jpeg");
    // The handler's own object is not changed.
    ASSERT_TRUE(xmp_get_property(xmp, NS_TIFF, "Orientation", value, nullptr));
    EXPECT_STREQ(xmp_string_cstr(value), "6");
    xmp_string_free(value);
    xmp_free(back);

    // A packet too large for one JPEG segment is refused with a reason.
    ASSERT_TRUE(xmp_set_property(xmp, NS_DC, "description", std::string(70000, 'x').c_str(), 0));
    EXPECT_FALSE(AttachXmpPacket(bitmap, FIF_JPEG, xmp, 1, &why));
    EXPECT_NE(why.find("too large"), std::string::npos) << why;
    // The same packet is accepted for TIFF, so the limit belongs to the JPEG target and not to the
    // packet.
    EXPECT_TRUE(AttachXmpPacket(bitmap, FIF_TIFF, xmp, 1, &why));
    xmp_free(xmp);
    FreeImage_Unload(bitmap);
    // Pairs with xmp_init above, and comes after the last XMP object is freed.
    xmp_terminate();
}

TEST(SavingSteps, FreeImageMessagesAreKept) {
    // The message outlives a single call, so one left by an earlier test is removed first.
    ClearFreeImageMessage();
    OnFreeImageMessage(FIF_PNG, "first");
    OnFreeImageMessage(FIF_PNG, "second");
    // Only the latest message is kept; they are not joined.
    EXPECT_EQ(LastFreeImageMessage(), "second");
    // A null message must be stored as an empty one, neither read as text nor ignored, which would
    // leave "second" in place.
    OnFreeImageMessage(FIF_PNG, nullptr);
    EXPECT_EQ(LastFreeImageMessage(), "");
}

}  // namespace
