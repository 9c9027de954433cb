// What travels with the pixels: the embedded ICC profile, the EXIF
// orientation of JPEGs and the XMP packet.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ImageFixtures.h"
#include "imageio/ImageHandler.h"
#include "imageio/OrientationTag.h"
#include "platform/MonitorProfile.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// Sets the sRGB override before each test and clears it afterwards. It serves plain tests directly
// and is the base of the parameterised fixtures below.
class SrgbMonitor : public ::testing::Test {
protected:
    void SetUp() override { platform::OverrideMonitorProfile("test", {}); }
    void TearDown() override { platform::ClearMonitorProfileOverride(); }

    // Loads and checks on the way that the return value and the error flag agree. text is written
    // only on failure, so a caller that passes an empty string can tell afterwards that nothing
    // was reported.
    bool Load(ImageHandler& handler, const std::filesystem::path& path, std::string* text = nullptr) {
        ReportedError error;
        const bool ok = handler.Load(path.wstring(), nullptr, error);
        if (text != nullptr && error.failed) *text = error.text;
        EXPECT_EQ(ok, !error.failed);
        return ok;
    }
};

// The display transform of one colour (no transform: a copy).
std::array<float, 3> Displayed(const ImageHandler& handler, std::array<float, 3> rgb) {
    // The handler leaves the transform null when the colours need no change.
    if (handler.rgbTransform == nullptr) return rgb;
    std::array<float, 3> out{};
    // The last argument counts pixels, not floats: 1 reads and writes three values.
    cmsDoTransform(handler.rgbTransform, rgb.data(), out.data(), 1);
    return out;
}

// Tries one colour with three different channels. The tolerance of 0.002 is about half a step of
// an 8-bit channel, enough for the rounding of a transform between two equal profiles.
bool ShownAsSrgb(const ImageHandler& handler) {
    const std::array<float, 3> in = {0.2f, 0.5f, 0.8f};
    const auto out = Displayed(handler, in);
    for (int c = 0; c < 3; ++c)
        if (std::fabs(out[c] - in[c]) > 2e-3f) return false;
    return true;
}

//------------------------------------------------------------------------------
// ICC profiles
//------------------------------------------------------------------------------

enum class Profile { None, Srgb, Wide, Grey, Corrupt, SizeMismatch };

// An empty result means that nothing is to be embedded.
std::vector<uint8_t> ProfileBytes(Profile p) {
    switch (p) {
        case Profile::None: return {};
        case Profile::Srgb: return fixtures::SrgbProfile();
        case Profile::Wide: return fixtures::WideGamutProfile();
        case Profile::Grey: return fixtures::GreyProfile();
        case Profile::Corrupt: {
            // A consistent size field in front of bytes that are no profile.
            std::vector<uint8_t> b(600);
            // A fixed pattern, so each run tests the same bytes.
            for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
            // A profile starts with its own length, big endian. 0x0258 is 600, the length of the
            // vector, so a check of the size alone passes and the content has to be examined.
            b[0] = 0, b[1] = 0, b[2] = 0x02, b[3] = 0x58;
            return b;
        }
        case Profile::SizeMismatch: {
            std::vector<uint8_t> b = fixtures::WideGamutProfile();
            // The opposite case: a good profile in which only the lowest byte of the length is
            // changed, so that it no longer matches the bytes present.
            b[3] = static_cast<uint8_t>(b[3] + 4);
            return b;
        }
    }
    return {};
}

struct IccCase {
    const char* name;
    FREE_IMAGE_FORMAT format;
    const char* extension;
    Profile profile;
    bool kept;  // the handler keeps the bytes and uses them
};

// SrgbMonitor already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second copy of that base.
class IccTest : public SrgbMonitor, public ::testing::WithParamInterface<IccCase> {};

// Embeds the profile, saves, loads, and then checks three things together: the bytes kept, the
// transforms built and the colour that comes out.
TEST_P(IccTest, EmbeddedProfileKeptOnlyWhenUsable) {
    const IccCase& c = GetParam();
    TempDir dir;
    const auto path = dir / (std::string("photo.") + c.extension);
    const std::vector<uint8_t> profile = ProfileBytes(c.profile);
    FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, 16, 16);
    if (!profile.empty()) fixtures::EmbedProfile(bitmap, profile);
    ASSERT_TRUE(fixtures::Save(bitmap, c.format, path));
    FreeImage_Unload(bitmap);

    ImageHandler handler;
    ASSERT_TRUE(Load(handler, path));
    // Present even without a usable embedded profile.
    ASSERT_NE(handler.inputProfile, nullptr);
    // On this sRGB monitor only a photograph with a profile of its own needs a transform.
    EXPECT_EQ(handler.rgbTransform != nullptr, c.kept);
    EXPECT_EQ(handler.rgbaTransform != nullptr, c.kept);
    if (c.kept) {
        // Must stop the test on a mismatch: the comparison below reads as many bytes from the
        // handler as profile holds.
        ASSERT_EQ(handler.iccProfileSize, profile.size());
        EXPECT_TRUE(std::equal(profile.begin(), profile.end(), handler.iccProfile));
    } else {
        EXPECT_EQ(handler.iccProfile, nullptr);
        EXPECT_EQ(handler.iccProfileSize, 0u);
        EXPECT_TRUE(ShownAsSrgb(handler));
    }
    // The embedded sRGB profile does get a transform, but one that changes nothing visible. Only
    // the wide profile may move the test colour.
    EXPECT_EQ(ShownAsSrgb(handler), c.profile != Profile::Wide);
    handler.Release();
    // Release has to reset the pointers as well as free what they point to.
    EXPECT_EQ(handler.iccProfile, nullptr);
    EXPECT_EQ(handler.inputProfile, nullptr);
    EXPECT_EQ(handler.rgbTransform, nullptr);
}

// The grey profile is well formed but does not describe the colours of an RGB picture, so it is
// dropped like the damaged ones.
const IccCase kIccCases[] = {
    {"jpeg_none", FIF_JPEG, "jpg", Profile::None, false},
    {"jpeg_srgb", FIF_JPEG, "jpg", Profile::Srgb, true},
    {"jpeg_wide", FIF_JPEG, "jpg", Profile::Wide, true},
    {"png_wide", FIF_PNG, "png", Profile::Wide, true},
    {"tiff_wide", FIF_TIFF, "tif", Profile::Wide, true},
    {"tiff_grey_profile", FIF_TIFF, "tif", Profile::Grey, false},
    {"jpeg_grey_profile", FIF_JPEG, "jpg", Profile::Grey, false},
    {"tiff_corrupt", FIF_TIFF, "tif", Profile::Corrupt, false},
    {"jpeg_corrupt", FIF_JPEG, "jpg", Profile::Corrupt, false},
    {"tiff_size_mismatch", FIF_TIFF, "tif", Profile::SizeMismatch, false},
};

INSTANTIATE_TEST_SUITE_P(Profiles, IccTest, ::testing::ValuesIn(kIccCases),
                         [](const auto& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// EXIF orientation
//------------------------------------------------------------------------------

class OrientationTest : public SrgbMonitor, public ::testing::WithParamInterface<int> {};

// Blocks of flat colour, so that the JPEG keeps an unmistakable picture.
FIBITMAP* BlockPicture(int width, int height) {
    // The blocks are 8 x 8 pixels, the size of JPEG's own transform blocks, so compression blurs
    // them little.
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 24);
    for (int y = 0; y < height; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // Numbers the blocks 16 to a row, so numbers do not repeat up to a width of 128. Pixel
            // x = 10, y = 17 lies in block 2 * 16 + 1 = 33 and gets red 73, green 105 and blue 66.
            const int block = (y / 8) * 16 + x / 8;
            row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(block * 41 % 256);
            row[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(block * 73 % 256);
            row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(255 - block * 29 % 256);
        }
    }
    return bitmap;
}

// Our turned image equals FreeImage's own EXIF rotation of the same decode,
// while the ICC profile (which that rotation drops) is kept.
TEST_P(OrientationTest, AppliedLikeExifRotationWithProfileKept) {
    const int orientation = GetParam();
    TempDir dir;
    const auto path = dir / "oriented.jpg";
    // The sides differ, so a picture that should be turned on its side but is not shows in its
    // size alone.
    FIBITMAP* bitmap = BlockPicture(48, 24);
    const std::vector<uint8_t> profile = fixtures::WideGamutProfile();
    fixtures::EmbedProfile(bitmap, profile);
    fixtures::AttachRawExif(bitmap, fixtures::ExifWithOrientation(static_cast<uint16_t>(orientation)));
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_JPEG, path, JPEG_QUALITYSUPERB));
    FreeImage_Unload(bitmap);

    ImageHandler handler;
    ASSERT_TRUE(Load(handler, path));
    EXPECT_EQ(handler.appliedOrientation, orientation);
    // Orientations 5 to 8 swap width and height; 2 to 4 only mirror or turn by 180 degrees.
    const bool turned = orientation >= 5;
    EXPECT_EQ(handler.sourceImage.width, turned ? 24 : 48);
    EXPECT_EQ(handler.sourceImage.height, turned ? 48 : 24);
    // The flag makes FreeImage turn its own decode, giving an independent reference. Both start
    // from the same JPEG data, so the match must be exact.
    const FloatImage expected = fixtures::ReferenceDecode(path, FIF_JPEG, JPEG_EXIFROTATE);
    EXPECT_EQ(fixtures::MaxDifference(handler.sourceImage, expected), 0.0);
    EXPECT_EQ(handler.iccProfileSize, profile.size());
    // The bitmap stays as stored, for the metadata of a save.
    EXPECT_EQ(FreeImage_GetWidth(handler.sourceBitmap), 48u);
    handler.Release();
}

// The end of the range is not included: this gives 1 to 8.
INSTANTIATE_TEST_SUITE_P(Exif, OrientationTest, ::testing::Range(1, 9));

// Only JPEGs are turned: FreeImage never turns other formats either, and the
// save path relies on appliedOrientation to know.
TEST_F(SrgbMonitor, OrientationOfOtherFormatsNotApplied) {
    TempDir dir;
    FIBITMAP* bitmap = BlockPicture(48, 24);
    FITAG* tag = FreeImage_CreateTag();
    const uint16_t six = 6;
    FreeImage_SetTagKey(tag, "Orientation");
    // 274 is the number of the orientation tag in EXIF and TIFF.
    FreeImage_SetTagID(tag, 274);
    FreeImage_SetTagType(tag, FIDT_SHORT);
    FreeImage_SetTagCount(tag, 1);
    FreeImage_SetTagLength(tag, 2);
    // Type, count and length have to be set first, because FreeImage uses them to copy the value.
    FreeImage_SetTagValue(tag, &six);
    FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", tag);
    // The bitmap keeps its own copy of the tag, so this one still has to be freed.
    FreeImage_DeleteTag(tag);
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_TIFF, dir / "tagged.tif"));
    FreeImage_Unload(bitmap);
    ImageHandler handler;
    ASSERT_TRUE(Load(handler, dir / "tagged.tif"));
    // 1 stands for a picture that was not turned.
    EXPECT_EQ(handler.appliedOrientation, 1);
    EXPECT_EQ(handler.sourceImage.width, 48);
}

// The tag as the decoder parses it is read by the load (formats without a
// reader of their own) and by the save (which orientation a JPEG keeps):
// only a single SHORT under the orientation's number, 1 to 8, counts.
TEST(ExifOrientationTag, OnlyAnOrientationShortFrom1To8Counts) {
    struct Case {
        const char* name;
        bool tagged;
        WORD id;
        FREE_IMAGE_MDTYPE type;
        DWORD count;
        // Wide enough for both types; a SHORT takes only its low 16 bits.
        uint32_t value;
        int want;
    };
    // Whatever does not count gives 1, the upright orientation. 0 and 9 lie just outside the
    // range, and the last three rows each spoil one field of an otherwise valid 6.
    const Case cases[] = {
        {"no tag", false, 274, FIDT_SHORT, 1, 6, 1},
        {"1", true, 274, FIDT_SHORT, 1, 1, 1},
        {"2", true, 274, FIDT_SHORT, 1, 2, 2},
        {"5", true, 274, FIDT_SHORT, 1, 5, 5},
        {"8", true, 274, FIDT_SHORT, 1, 8, 8},
        {"0", true, 274, FIDT_SHORT, 1, 0, 1},
        {"9", true, 274, FIDT_SHORT, 1, 9, 1},
        {"65535", true, 274, FIDT_SHORT, 1, 65535, 1},
        {"a LONG", true, 274, FIDT_LONG, 1, 6, 1},
        {"another tag's number", true, 275, FIDT_SHORT, 1, 6, 1},
        {"no value", true, 274, FIDT_SHORT, 0, 6, 1},
    };
    for (const Case& c : cases) {
        FIBITMAP* bitmap = FreeImage_Allocate(4, 4, 24);
        ASSERT_NE(bitmap, nullptr);
        if (c.tagged) {
            FITAG* tag = FreeImage_CreateTag();
            // A separate 16-bit copy, so the tag is handed exactly its two bytes whatever the
            // machine's byte order.
            const uint16_t shortValue = static_cast<uint16_t>(c.value);
            const bool isShort = c.type == FIDT_SHORT;
            FreeImage_SetTagKey(tag, "Orientation");
            FreeImage_SetTagID(tag, c.id);
            FreeImage_SetTagType(tag, c.type);
            FreeImage_SetTagCount(tag, c.count);
            FreeImage_SetTagLength(tag, c.count * (isShort ? 2 : 4));
            // With a count of 0 the length is 0 too, and the tag is stored without a value.
            if (c.count > 0) FreeImage_SetTagValue(tag, isShort ? static_cast<const void*>(&shortValue) : &c.value);
            FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", tag);
            FreeImage_DeleteTag(tag);
        }
        // Reads the bitmap in memory, with no file in between. The key is Orientation in every
        // tagged case, even under number 275, so a lookup by name alone is not enough.
        EXPECT_EQ(ExifOrientationTag(bitmap), c.want) << c.name;
        FreeImage_Unload(bitmap);
    }
}

//------------------------------------------------------------------------------
// XMP
//------------------------------------------------------------------------------

const char kXapNamespace[] = "http://ns.adobe.com/xap/1.0/";

// A complete packet with the rating as an attribute. The three bytes after begin= are the UTF-8
// byte order mark.
std::string RatingPacket(int rating) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='" +
           std::to_string(rating) + "'/></rdf:RDF></x:xmpmeta><?xpacket end='r'?>";
}

// The rating in the handler's XMP, -1 without one.
int Rating(XmpPtr meta) {
    // The string object belongs to this function and is freed on both paths, found or not.
    XmpStringPtr value = xmp_string_new();
    int rating = -1;
    if (xmp_get_property(meta, kXapNamespace, "Rating", value, nullptr)) rating = std::stoi(xmp_string_cstr(value));
    xmp_string_free(value);
    return rating;
}

// Writes a rating into an existing file through the XMP toolkit's handlers.
bool PutRating(const std::filesystem::path& path, int rating) {
    xmp_init();
    XmpFilePtr file = xmp_files_open_new(path.c_str(), XMP_OPEN_FORUPDATE);
    if (file == nullptr) return false;
    XmpPtr meta = xmp_new_empty();
    xmp_set_property_int32(meta, kXapNamespace, "Rating", rating, 0);
    // Asks first whether the file can take the packet; either refusal makes the result false. The
    // close below finishes the update, so the file must not be read before it.
    const bool ok = xmp_files_can_put_xmp(file, meta) && xmp_files_put_xmp(file, meta);
    xmp_files_close(file, XMP_CLOSE_SAFEUPDATE);
    xmp_files_free(file);
    xmp_free(meta);
    return ok;
}

// The rating goes up with each format, 1, 2, 3, so a value carried over from an earlier file
// cannot pass for the right one.
TEST_F(SrgbMonitor, XmpPacketKeptFromEachFormat) {
    const struct {
        FREE_IMAGE_FORMAT format;
        const char* name;
    } cases[] = {{FIF_JPEG, "photo.jpg"}, {FIF_TIFF, "photo.tif"}, {FIF_PNG, "photo.png"}};
    int rating = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, 16, 16);
        ASSERT_TRUE(fixtures::Save(bitmap, c.format, dir / c.name));
        FreeImage_Unload(bitmap);
        ASSERT_TRUE(PutRating(dir / c.name, rating));
        ImageHandler handler;
        ASSERT_TRUE(Load(handler, dir / c.name));
        ASSERT_NE(handler.xmpMeta, nullptr);
        EXPECT_EQ(Rating(handler.xmpMeta), rating);
        handler.Release();
        EXPECT_EQ(handler.xmpMeta, nullptr);
        ++rating;
    }
}

TEST_F(SrgbMonitor, XmpAbsentOrBroken) {
    TempDir dir;
    FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, 16, 16);
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_JPEG, dir / "plain.jpg"));
    FreeImage_Unload(bitmap);
    const std::vector<uint8_t> plain = fixtures::ReadBytes(dir / "plain.jpg");
    std::string broken = RatingPacket(3);
    // Both closing tags are 10 characters long, so the packet keeps its length and only the XML is
    // broken: the opening rdf:RDF no longer has its partner.
    broken.replace(broken.find("</rdf:RDF>"), 10, "</rdf:XYZ>");
    fixtures::WriteBytes(dir / "broken.jpg", fixtures::InsertJpegXmp(plain, broken));
    fixtures::WriteBytes(dir / "good.jpg", fixtures::InsertJpegXmp(plain, RatingPacket(5)));

    // One handler takes all three files in turn, with a Release between them, so whatever survives
    // from one load would disturb the next.
    ImageHandler handler;
    // No packet: an empty object.
    ASSERT_TRUE(Load(handler, dir / "plain.jpg"));
    ASSERT_NE(handler.xmpMeta, nullptr);
    EXPECT_EQ(Rating(handler.xmpMeta), -1);
    handler.Release();
    // A packet that does not parse: no object, and the photograph still loads.
    std::string text;
    ASSERT_TRUE(Load(handler, dir / "broken.jpg", &text));
    EXPECT_EQ(handler.xmpMeta, nullptr);
    // The broken packet must not be reported as an error either.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(handler.sourceImage.width, 16);
    handler.Release();
    // A good packet right after the broken one shows that the earlier failure left nothing behind.
    ASSERT_TRUE(Load(handler, dir / "good.jpg"));
    ASSERT_NE(handler.xmpMeta, nullptr);
    EXPECT_EQ(Rating(handler.xmpMeta), 5);
    handler.Release();
}

}  // namespace
