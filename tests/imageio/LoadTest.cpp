// ImageHandler::Load: every layout FreeImage reads and writes, and the
// inputs that must be refused with one clear message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>

#include "ImageFixtures.h"
#include "base/MemoryBudget.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"
#include "support/ExifChunks.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The loading tests never depend on the display's profile: the monitor is sRGB.
class NoMonitorProfile : public ::testing::Environment {
public:
    // Google Test calls this once before the first test of the program and TearDown once after the
    // last, not around each test.
    void SetUp() override { platform::OverrideMonitorProfile("test", {}); }
    void TearDown() override { platform::ClearMonitorProfileOverride(); }
};
// Initialising this constant before main is what registers the environment, so the file needs no
// main of its own. Google Test takes ownership of the object and deletes it, so nothing here may.
const auto* const noMonitorProfile = ::testing::AddGlobalTestEnvironment(new NoMonitorProfile);

// One load boiled down to plain values: what Load returned, and the flag and message left in its
// ReportedError. Keeping ok and failed apart lets a test check that the two agree.
struct Outcome {
    bool ok;
    bool failed;
    std::string text;
};

// Each call gets its own ReportedError, so the text holds the message of this load alone. The
// handler belongs to the caller, who inspects its images afterwards and releases them.
Outcome Load(ImageHandler& handler, const std::filesystem::path& path) {
    ReportedError error;
    const bool ok = handler.Load(path.wstring(), nullptr, error);
    return {ok, error.failed, error.text};
}

//------------------------------------------------------------------------------
// Layouts that load faithfully
//------------------------------------------------------------------------------

struct LayoutCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    FREE_IMAGE_FORMAT format;
    // Without the dot. Both spellings of TIFF and JPEG extensions appear in the table.
    const char* extension;
    FREE_IMAGE_TYPE type;
    // Has to agree with type: FIT_RGB16 is 48 bits and FIT_RGBAF 128, while FIT_BITMAP covers
    // several depths.
    int bpp;
    bool grey;  // 8-bit greyscale rather than a colour palette
    // FreeImage rounds rows up to a multiple of four bytes. 37 pixels of 24 bits take 111 bytes in
    // a row of 112, so a reader that ignores the padding drifts by one byte a row.
    int width = 37;  // odd sizes: padded rows
    int height = 23;
};

// Google Test prints the parameter with this when a case fails; otherwise it would dump the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const LayoutCase& c) { return out << c.name; }

// The caller owns the result and must unload it. A grey case ignores type and bpp: it draws the
// 24-bit pattern and converts that, because asking for 8 bits directly gives the palette picture
// of the other cases.
FIBITMAP* MakeCaseBitmap(const LayoutCase& c, int width, int height) {
    if (!c.grey) return fixtures::MakeBitmap(c.type, c.bpp, width, height);
    FIBITMAP* colour = fixtures::MakeBitmap(FIT_BITMAP, 24, width, height);
    FIBITMAP* grey = FreeImage_ConvertToGreyscale(colour);
    FreeImage_Unload(colour);
    return grey;
}

class LoadLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Writes the pattern in one layout, loads the file through the handler and compares it with
// FreeImage's own decode of the same file.
TEST_P(LoadLayoutTest, LoadsAsFreeImageDecodesIt) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const auto path = dir / (std::string("photo.") + c.extension);
    FIBITMAP* bitmap = MakeCaseBitmap(c, c.width, c.height);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_TRUE(fixtures::Save(bitmap, c.format, path)) << "FreeImage cannot write this case";
    FreeImage_Unload(bitmap);

    ImageHandler handler;
    const Outcome outcome = Load(handler, path);
    ASSERT_TRUE(outcome.ok) << outcome.text;
    EXPECT_FALSE(outcome.failed);
    // Grey, palette and alpha layouts all arrive as three channels too.
    EXPECT_EQ(handler.sourceImage.channels, 3);
    EXPECT_EQ(handler.sourceImage.width, c.width);
    EXPECT_EQ(handler.sourceImage.height, c.height);
    EXPECT_NE(handler.sourceBitmap, nullptr);

    // The reference comes from the file and not from the bitmap that was written. JPEG and other
    // lossy formats change the pixels on saving, but both decodes then start from the same bytes,
    // so even they must match with a difference of exactly 0.
    const FloatImage expected = fixtures::ReferenceDecode(path, c.format);
    EXPECT_EQ(fixtures::MaxDifference(handler.sourceImage, expected), 0.0);
    // The depth is taken from the bitmap the handler holds, not from the case. A 24-bit or 32-bit
    // bitmap must give false, one of 48 bits or more true.
    EXPECT_EQ(handler.highBitDepth, FreeImage_GetBPP(handler.sourceBitmap) > 32);
    handler.Release();
}

// Columns follow LayoutCase. A row that stops after the grey flag gets the default 37 x 23; only
// formats that need another size spell it out.
const LayoutCase kLayouts[] = {
    {"png_1bit_palette", FIF_PNG, "png", FIT_BITMAP, 1, false},
    {"png_4bit_palette", FIF_PNG, "png", FIT_BITMAP, 4, false},
    {"png_8bit_palette", FIF_PNG, "png", FIT_BITMAP, 8, false},
    {"png_8bit_grey", FIF_PNG, "png", FIT_BITMAP, 8, true},
    {"png_24bit", FIF_PNG, "png", FIT_BITMAP, 24, false},
    {"png_32bit_alpha", FIF_PNG, "png", FIT_BITMAP, 32, false},
    {"png_16bit_grey", FIF_PNG, "png", FIT_UINT16, 16, false},
    {"png_48bit", FIF_PNG, "png", FIT_RGB16, 48, false},
    {"png_64bit_alpha", FIF_PNG, "png", FIT_RGBA16, 64, false},
    {"tiff_1bit", FIF_TIFF, "tif", FIT_BITMAP, 1, false},
    {"tiff_4bit_palette", FIF_TIFF, "tif", FIT_BITMAP, 4, false},
    {"tiff_8bit_palette", FIF_TIFF, "tif", FIT_BITMAP, 8, false},
    {"tiff_8bit_grey", FIF_TIFF, "tiff", FIT_BITMAP, 8, true},
    {"tiff_24bit", FIF_TIFF, "tif", FIT_BITMAP, 24, false},
    {"tiff_32bit_alpha", FIF_TIFF, "tif", FIT_BITMAP, 32, false},
    {"tiff_16bit_grey", FIF_TIFF, "tif", FIT_UINT16, 16, false},
    {"tiff_48bit", FIF_TIFF, "tif", FIT_RGB16, 48, false},
    {"tiff_64bit", FIF_TIFF, "tif", FIT_RGBA16, 64, false},
    {"tiff_float_grey", FIF_TIFF, "tif", FIT_FLOAT, 32, false},
    {"tiff_96bit_float", FIF_TIFF, "tif", FIT_RGBF, 96, false},
    {"tiff_128bit_float", FIF_TIFF, "tif", FIT_RGBAF, 128, false},
    {"bmp_1bit", FIF_BMP, "bmp", FIT_BITMAP, 1, false},
    {"bmp_4bit", FIF_BMP, "bmp", FIT_BITMAP, 4, false},
    {"bmp_8bit_palette", FIF_BMP, "bmp", FIT_BITMAP, 8, false},
    {"bmp_16bit_565", FIF_BMP, "bmp", FIT_BITMAP, 16, false},
    {"bmp_24bit", FIF_BMP, "bmp", FIT_BITMAP, 24, false},
    {"bmp_32bit", FIF_BMP, "bmp", FIT_BITMAP, 32, false},
    {"jpeg_grey", FIF_JPEG, "jpg", FIT_BITMAP, 8, true},
    {"jpeg_colour", FIF_JPEG, "jpeg", FIT_BITMAP, 24, false},
    {"gif_palette", FIF_GIF, "gif", FIT_BITMAP, 8, false},
    {"targa_24bit", FIF_TARGA, "tga", FIT_BITMAP, 24, false},
    {"targa_32bit", FIF_TARGA, "tga", FIT_BITMAP, 32, false},
    {"ppm_ascii", FIF_PPM, "ppm", FIT_BITMAP, 24, false},
    {"ppm_raw", FIF_PPMRAW, "ppm", FIT_BITMAP, 24, false},
    {"ppm_raw_48bit", FIF_PPMRAW, "ppm", FIT_RGB16, 48, false},
    {"pgm_raw_16bit", FIF_PGMRAW, "pgm", FIT_UINT16, 16, false},
    {"pbm_raw", FIF_PBMRAW, "pbm", FIT_BITMAP, 1, false},
    {"ico_32bit", FIF_ICO, "ico", FIT_BITMAP, 32, false, 32, 32},  // icons are square
    {"psd_24bit", FIF_PSD, "psd", FIT_BITMAP, 24, false},
    {"psd_48bit", FIF_PSD, "psd", FIT_RGB16, 48, false},
    {"hdr_rgbf", FIF_HDR, "hdr", FIT_RGBF, 96, false},
    {"exr_rgbf", FIF_EXR, "exr", FIT_RGBF, 96, false},
    {"exr_rgbaf", FIF_EXR, "exr", FIT_RGBAF, 128, false},
    {"pfm_rgbf", FIF_PFM, "pfm", FIT_RGBF, 96, false},
    {"pfm_grey", FIF_PFM, "pfm", FIT_FLOAT, 32, false},
    {"webp_24bit", FIF_WEBP, "webp", FIT_BITMAP, 24, false},
    // The wavelet codecs need room for their resolution levels.
    {"jp2_24bit", FIF_JP2, "jp2", FIT_BITMAP, 24, false, 97, 67},
    {"j2k_48bit", FIF_J2K, "j2k", FIT_RGB16, 48, false, 97, 67},
};

// Names each case after its row, as in Layouts/LoadLayoutTest.LoadsAsFreeImageDecodesIt/png_24bit,
// so a single layout can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Layouts, LoadLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows arrive top first and colours in R, G, B order: checked against the
// pattern written, not against another decode.
TEST(LoadTest, TopRowFirstInRgbOrder) {
    TempDir dir;
    FIBITMAP* bitmap = FreeImage_Allocate(2, 2, 24);
    const BYTE colours[2][2][3] = {{{255, 0, 0}, {0, 255, 0}}, {{0, 0, 255}, {255, 255, 255}}};  // [y from top][x]
    for (int y = 0; y < 2; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, 1 - y);
        for (int x = 0; x < 2; ++x) {
            // The order of the colour bytes in memory depends on the platform, so the FI_RGBA
            // constants pick the positions. Fixed offsets 0, 1, 2 would swap red and blue on
            // little-endian machines.
            row[x * 3 + FI_RGBA_RED] = colours[y][x][0];
            row[x * 3 + FI_RGBA_GREEN] = colours[y][x][1];
            row[x * 3 + FI_RGBA_BLUE] = colours[y][x][2];
        }
    }
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_PNG, dir / "rgb.png"));
    FreeImage_Unload(bitmap);
    ImageHandler handler;
    ASSERT_TRUE(Load(handler, dir / "rgb.png").ok);
    // The floats are interleaved with no padding between rows. Blue of the bottom right pixel is
    // at (1 * 2 + 1) * 3 + 2 = 11, the last of the twelve values.
    const float* p = handler.sourceImage.data();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(p[(y * 2 + x) * 3 + c], colours[y][x][c] / 255.0f) << x << "," << y << "," << c;
    EXPECT_FALSE(handler.highBitDepth);
    EXPECT_EQ(handler.filePath, (dir / "rgb.png").wstring());
}

// A float TIFF keeps values outside 0..1 but never hands on NaN or infinity.
TEST(LoadTest, FloatTiffMadeFinite) {
    TempDir dir;
    FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGBF, 4, 1);
    auto* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(bitmap, 0));
    const float inf = std::numeric_limits<float>::infinity();
    // Finite values on both sides of 0..1, which must come through unclamped.
    row[0] = {2.5f, -0.25f, 1.0f};
    row[1] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
    row[2] = {0.0f, 1e30f, -1e30f};
    row[3] = {std::numeric_limits<float>::denorm_min(), 0.5f, 0.75f};
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_TIFF, dir / "float.tif"));
    FreeImage_Unload(bitmap);
    ImageHandler handler;
    ASSERT_TRUE(Load(handler, dir / "float.tif").ok);
    const float* p = handler.sourceImage.data();
    const float big = std::numeric_limits<float>::max();
    // Only the second pixel changes: NaN turns into 0, and the infinities into the largest finite
    // float of the same sign. Values as far apart as 1e30 and the smallest denormal must survive
    // exactly.
    const float expected[12] = {2.5f, -0.25f, 1.0f, 0.0f, big, -big, 0.0f, 1e30f, -1e30f,
                                std::numeric_limits<float>::denorm_min(), 0.5f, 0.75f};
    // Four pixels of three channels. The comparison is exact, with no tolerance.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], expected[i]) << i;
    EXPECT_TRUE(handler.highBitDepth);
}

// Sample layouts with no faithful reading as colour are refused by name.
TEST(LoadTest, UnreadableSampleTypesRefused) {
    // Each pair is a sample type and its fixed depth. FreeImage can store all of these in a TIFF,
    // so the refusal has to come from the handler and not from a failed write.
    const struct {
        FREE_IMAGE_TYPE type;
        int bpp;
    } cases[] = {{FIT_INT16, 16}, {FIT_UINT32, 32}, {FIT_INT32, 32}, {FIT_DOUBLE, 64}, {FIT_COMPLEX, 128}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto path = dir / "samples.tif";
        FIBITMAP* bitmap = fixtures::MakeBitmap(c.type, c.bpp, 8, 8);
        ASSERT_TRUE(fixtures::Save(bitmap, FIF_TIFF, path)) << c.type;
        FreeImage_Unload(bitmap);
        ImageHandler handler;
        const Outcome outcome = Load(handler, path);
        EXPECT_FALSE(outcome.ok) << c.type;
        EXPECT_TRUE(outcome.failed);
        // The whole message is compared. Unlike most refusals of bad files, this one has no reason
        // after the path.
        EXPECT_EQ(outcome.text, "Unsupported pixel format in file " + path.string());
        // A refused load must leave neither pixels nor a bitmap behind.
        EXPECT_TRUE(handler.sourceImage.Empty());
        EXPECT_EQ(handler.sourceBitmap, nullptr);
    }
}

//------------------------------------------------------------------------------
// Bad input
//------------------------------------------------------------------------------

std::vector<uint8_t> ValidFile(FREE_IMAGE_FORMAT format, const std::filesystem::path& path, int w = 64, int h = 48) {
    // The complete file stays on disk at path and its bytes are returned for the caller to damage.
    // Some tests want only the file and ignore the return value.
    FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, w, h);
    fixtures::Save(bitmap, format, path);
    FreeImage_Unload(bitmap);
    return fixtures::ReadBytes(path);
}

// Keeps the first half of the file, so the signature at its start still names the format and the
// damage shows only further in. The whole file is left at scratch; only the returned copy is cut.
std::vector<uint8_t> Truncated(FREE_IMAGE_FORMAT format, const std::filesystem::path& scratch) {
    std::vector<uint8_t> bytes = ValidFile(format, scratch, 256, 192);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// Stores v with its most significant byte first, the order PNG uses, whatever the host's own
// order. 900000 is 0x000DBBA0 and becomes 00 0D BB A0. Bytes at to at + 3 must already exist.
void PutBig32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}

// A real PNG whose header claims width x height (CRC fixed, data unchanged).
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidFile(FIF_PNG, scratch);
    PutBig32(b, 16, width);  // IHDR data starts at byte 16
    PutBig32(b, 20, height);
    // The checksum covers the chunk's four type bytes, from 12, and its 13 data bytes: 17 in all,
    // which puts the stored value at 12 + 17 = 29. With the old checksum a reader could reject the
    // header as corrupt before it looked at the size.
    PutBig32(b, 29, testsupport::Crc32(b.data() + 12, 17));
    return b;
}

// A real BMP whose header claims width x height.
std::vector<uint8_t> BmpClaiming(int32_t width, int32_t height, const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidFile(FIF_BMP, scratch);
    // The 14-byte file header and the 4-byte size of the info header come first, which puts the
    // width at 18 and the height at 22. memcpy writes in the host's byte order, so this relies on
    // a little-endian machine.
    std::memcpy(b.data() + 18, &width, 4);  // BITMAPINFOHEADER, little endian
    std::memcpy(b.data() + 22, &height, 4);
    return b;
}

// A real OpenEXR file (float RGB) as bytes.
std::vector<uint8_t> ValidExr(const std::filesystem::path& scratch) {
    // Small on purpose of the header tests: 16 x 8 pixels in float, the base for every damaged EXR
    // below.
    FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_RGBF, 96, 16, 8);
    fixtures::Save(bitmap, FIF_EXR, scratch);
    FreeImage_Unload(bitmap);
    return fixtures::ReadBytes(scratch);
}

// The EXR file cut inside its channel list (the reader used to loop there).
std::vector<uint8_t> ExrCutInHeader(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidExr(scratch);
    // Magic and version take 8 bytes, the names channels and chlist with their terminators 16, and
    // the size field 4. The list therefore starts at byte 28 and only 12 bytes of it remain, less
    // than one channel entry.
    b.resize(40);
    return b;
}

// The EXR file whose first attribute claims far more bytes than the file has.
std::vector<uint8_t> ExrClaimingHugeAttribute(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidExr(scratch);
    // Skips the 8 bytes of magic and version, then the attribute's name and type with their
    // terminators: 8 + 9 + 7 = 24, where its size field starts. This holds as long as channels is
    // the first attribute.
    const std::size_t at = 8 + std::strlen("channels") + 1 + std::strlen("chlist") + 1;
    // Little endian for 0x7FFFFFF0, about two gigabytes. The value is still positive as a signed
    // 32-bit number, so a check for negative sizes alone does not catch it.
    b[at] = 0xF0, b[at + 1] = 0xFF, b[at + 2] = 0xFF, b[at + 3] = 0x7F;
    return b;
}

// A real Photoshop file whose first run-length row unpacks past its width.
std::vector<uint8_t> PsdWithOverlongRow(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidFile(FIF_PSD, scratch, 24, 16);
    // Reads a big-endian length. Each byte is widened before the shift, so a high top byte cannot
    // run into the sign bit of an int.
    auto big32 = [&](std::size_t at) {
        return (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) | (std::size_t{b[at + 2]} << 8) | b[at + 3];
    };
    // The fixed header is 26 bytes long. Three sections follow, each a 4-byte length and that many
    // bytes, and the loop steps over them to reach the compression word of the pixel data.
    std::size_t at = 26;
    for (int section = 0; section < 3; ++section) at += 4 + big32(at);
    // The compression word is big endian, so its low byte is the second one. The empty result
    // makes an empty file, whose message differs from the one the table expects, so the case fails
    // visibly instead of passing without testing anything.
    if (b[at + 1] != 1) return {};  // the writer used no run-length data
    // 2 bytes for the compression word and a 2-byte count for each of 16 rows in 3 channels: 2 +
    // 96 = 98. That lands on the first packed byte of the first row.
    at += 2 + 2 * 16 * 3;           // compression, then a count per row and channel
    b[at] = 0x81;                   // repeat the next byte 128 times: longer than the 24-byte row
    return b;
}

// A real Photoshop file whose header gives a bit depth the format does not have.
std::vector<uint8_t> PsdWithBadDepth(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidFile(FIF_PSD, scratch, 24, 16);
    // The depth is a big-endian 16-bit field at bytes 22 and 23, which now reads 248.
    b[22] = 0x00, b[23] = 0xF8;
    return b;
}

// The EXR file whose data window spans nearly 2^32 lines.
std::vector<uint8_t> ExrWithHugeWindow(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidExr(scratch);
    // The literal holds a terminator in its middle, so its length must come from sizeof, 17 here;
    // strlen would stop after dataWindow. The search below leaves out the last terminator.
    static const char kKey[] = "dataWindow\0box2i";
    const auto at = std::search(b.begin(), b.end(), kKey, kKey + sizeof kKey - 1) - b.begin();
    // Needs room for the key, the 4-byte size and the 16-byte value. When the key is not found, at
    // equals the size of the file, so this test covers that as well.
    if (at + sizeof kKey + 4 + 16 > b.size()) return {};
    const std::size_t value = static_cast<std::size_t>(at) + sizeof kKey + 4;
    // The box holds xMin, yMin, xMax, yMax in that order, so the two lines to change are 4 and 12
    // bytes into the value. The height becomes 2 * 0x7FFFFFF0 + 1 = 4294967265, which does not fit
    // a signed 32-bit integer.
    const int32_t yMin = -0x7FFFFFF0, yMax = 0x7FFFFFF0;
    std::memcpy(b.data() + value + 4, &yMin, 4);
    std::memcpy(b.data() + value + 12, &yMax, 4);
    return b;
}

// A real JPEG whose frame header claims 65000 x 65000.
std::vector<uint8_t> JpegClaimingHuge(const std::filesystem::path& scratch) {
    std::vector<uint8_t> b = ValidFile(FIF_JPEG, scratch);
    // Starts after the two bytes of the start marker and takes the first baseline, extended or
    // progressive frame header. The loop bound keeps the writes, up to i + 8, inside the file.
    for (std::size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) {
            // The marker, the segment length and the sample precision take 5 bytes before the
            // height. 0xFDE8 is 65000.
            b[i + 5] = 0xFD, b[i + 6] = 0xE8;  // height
            b[i + 7] = 0xFD, b[i + 8] = 0xE8;  // width
            break;
        }
    }
    return b;
}

// Which fixed sentence a refusal starts with. The reason that may follow is given separately, in
// the row of the test.
enum class Expect { ReadAccess, UnknownFormat, NotWritable, CannotLoad, NotEnoughRam };

// Every sentence but the memory one ends with the path. The switch has no default, so a compiler
// can warn when an enumerator is added without its message.
std::string MessageFor(Expect e, const std::filesystem::path& path) {
    switch (e) {
        case Expect::ReadAccess: return "Cannot get read access to file " + path.string();
        case Expect::UnknownFormat: return "Unknown format for file " + path.string();
        case Expect::NotWritable: return "Image format is not writable for file " + path.string();
        case Expect::CannotLoad: return "Cannot load image " + path.string();
        case Expect::NotEnoughRam: return "Not enough RAM to load image!";
    }
    return {};
}

TEST(LoadTest, BadInputGivesOneMessage) {
    TempDir dir;
    // Several rows share one scratch name and overwrite each other's file. That works because each
    // helper reads its bytes back before the next row is built.
    const auto scratch = [&](const char* ext) { return dir / (std::string("scratch.") + ext); };
    struct BadCase {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;  // null: nothing is created
        Expect expect;
        // Left null when the message ends after its first sentence, with no colon.
        const char* reason = nullptr;  // said after the message
    };
    const char* kDamaged = "the file is damaged or incomplete";
    const char* kTooSmall = "the file is far too small for the picture size its header declares";
    const char* kNotAnImage = "the file does not hold an image of a format this program reads";
    // Turns bytes into a make function. The inner lambda keeps its own copy, because it runs in
    // the loop, long after the parameter b is gone.
    const auto bytes = [](std::vector<uint8_t> b) {
        return [b](const std::filesystem::path& p) { fixtures::WriteBytes(p, b); };
    };
    // No image signature in it, so the extension decides the message: png gives a load failure, an
    // unknown one an unknown format, and nef a format that is not writable.
    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', 0, 1, 2, 3, 4};
    // The pipe and the link to /dev/zero must be recognised before any ordinary read: opening a
    // pipe nobody writes to blocks, and the device never ends. The damaged files are all built
    // here, before the memory limit is lowered. The huge BMP expects the memory message, while the
    // huge PNG and JPEG are refused because so few bytes cannot hold such a picture.
    const BadCase cases[] = {
        {"missing.jpg", nullptr, Expect::ReadAccess, "No such file or directory"},
        {"folder.jpg", [](const auto& p) { std::filesystem::create_directory(p); }, Expect::ReadAccess, "it is a folder"},
        {"pipe.png", [](const auto& p) { ::mkfifo(p.c_str(), 0600); }, Expect::ReadAccess, "it is a pipe, not a file"},
        {"dangling.tif", [&](const auto& p) { std::filesystem::create_symlink(dir / "nowhere.tif", p); },
         Expect::ReadAccess, "No such file or directory"},
        {"loop.jpg", [](const auto& p) { std::filesystem::create_symlink(p.filename(), p); }, Expect::ReadAccess,
         "the path is a loop of symbolic links"},
        {"device.jpg", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }, Expect::ReadAccess,
         "it is a device, not a file"},
        {"empty.jpg", bytes({}), Expect::CannotLoad, "the file is empty"},
        {"empty", bytes({}), Expect::CannotLoad, "the file is empty"},
        {"garbage.png", bytes(garbage), Expect::CannotLoad, kNotAnImage},
        {"garbage.unknownext", bytes(garbage), Expect::UnknownFormat},
        {"camera.nef", bytes(garbage), Expect::NotWritable},
        {"truncated.jpg", bytes(Truncated(FIF_JPEG, scratch("jpg"))), Expect::CannotLoad, kDamaged},
        {"truncated.png", bytes(Truncated(FIF_PNG, scratch("png"))), Expect::CannotLoad, kDamaged},
        {"truncated.tif", bytes(Truncated(FIF_TIFF, scratch("tif"))), Expect::CannotLoad, kDamaged},
        {"cut_header.exr", bytes(ExrCutInHeader(scratch("exr"))), Expect::CannotLoad, kDamaged},
        {"huge_attribute.exr", bytes(ExrClaimingHugeAttribute(scratch("exr"))), Expect::CannotLoad, kDamaged},
        {"bad_depth.psd", bytes(PsdWithBadDepth(scratch("psd"))), Expect::CannotLoad, kDamaged},
        {"huge_window.exr", bytes(ExrWithHugeWindow(scratch("exr"))), Expect::CannotLoad, kDamaged},
        {"overlong_row.psd", bytes(PsdWithOverlongRow(scratch("psd"))), Expect::CannotLoad, kDamaged},
        {"huge.png", bytes(PngClaiming(900000u, 900000u, scratch("png"))), Expect::CannotLoad, kTooSmall},
        {"huge.bmp", bytes(BmpClaiming(100000, 100000, scratch("bmp"))), Expect::NotEnoughRam},
        {"absurd.png", bytes(PngClaiming(2000000000u, 2000000000u, scratch("png"))), Expect::CannotLoad, kDamaged},
        {"huge.jpg", bytes(JpegClaimingHuge(scratch("jpg"))), Expect::CannotLoad, kTooSmall},
    };
    // Small enough that the huge declared sizes are refused on any machine.
    SetImageLoadMemoryLimit(uint64_t{1} << 30);
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        if (c.make) c.make(path);
        ImageHandler handler;
        ReportedError error;
        // Text left over on purpose: the comparison below fails if the loader appends to it or
        // keeps it.
        error.text = "earlier text";
        EXPECT_FALSE(handler.Load(path.wstring(), nullptr, error));
        EXPECT_TRUE(error.failed);
        EXPECT_EQ(error.text, MessageFor(c.expect, path) + (c.reason != nullptr ? std::string(": ") + c.reason : ""));
        // After a failure the handler must hold nothing: no pixels, no bitmap and no XMP.
        EXPECT_TRUE(handler.sourceImage.Empty());
        EXPECT_EQ(handler.sourceBitmap, nullptr);
        EXPECT_EQ(handler.xmpMeta, nullptr);
    }
    // The limit is shared by all handlers, so without this the tests that follow would run under
    // one gibibyte.
    SetImageLoadMemoryLimit(0);
}

// The decoder fills a JPEG that stops early with grey and says nothing; the
// loader refuses one whose image data is cut, and reads one that lacks only
// its end marker.
TEST(LoadTest, JpegEndMarkerChecked) {
    TempDir dir;
    FIBITMAP* bitmap = fixtures::MakeBitmap(FIT_BITMAP, 24, 200, 120);
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_JPEG, dir / "baseline.jpg", JPEG_QUALITYGOOD));
    ASSERT_TRUE(fixtures::Save(bitmap, FIF_JPEG, dir / "progressive.jpg", JPEG_PROGRESSIVE));
    FreeImage_Unload(bitmap);
    const std::vector<uint8_t> baseline = fixtures::ReadBytes(dir / "baseline.jpg");
    const std::vector<uint8_t> progressive = fixtures::ReadBytes(dir / "progressive.jpg");
    // drop must not exceed the size of the file.
    auto cut = [](std::vector<uint8_t> b, std::size_t drop) {
        b.resize(b.size() - drop);
        return b;
    };
    // The tail contains a start marker and stray 0xFF bytes, so looking only at the last two bytes
    // of the file is not enough to find the end marker.
    auto withTail = [](std::vector<uint8_t> b) {
        const uint8_t tail[] = {0xFF, 0xD8, 0x00, 0x42, 0xFF, 0xFF, 0x13};  // trailing bytes some cameras add
        b.insert(b.end(), std::begin(tail), std::end(tail));
        return b;
    };
    // The end marker is 2 bytes long, so dropping 2 removes just that and dropping 3 also takes a
    // byte of image data. A progressive file must have its marker: without it, nothing tells
    // whether further scans should have followed. The last two cases lose a third of the file.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
    } cases[] = {
        {"baseline.jpg", baseline, true},
        {"progressive.jpg", progressive, true},
        {"tail.jpg", withTail(baseline), true},
        {"no_end_marker.jpg", cut(baseline, 2), true},  // the whole image data is there
        {"data_cut_at_the_end.jpg", cut(baseline, 3), false},
        {"progressive_no_end_marker.jpg", cut(progressive, 2), false},
        {"half_scan.jpg", cut(baseline, baseline.size() / 3), false},
        {"progressive_cut.jpg", cut(progressive, progressive.size() / 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::WriteBytes(dir / c.name, c.bytes);
        ImageHandler handler;
        const Outcome outcome = Load(handler, dir / c.name);
        EXPECT_EQ(outcome.ok, c.loads) << outcome.text;
        if (!c.loads) {
            EXPECT_EQ(outcome.text, "Cannot load image " + (dir / c.name).string() + ": the file is damaged or incomplete");
        }
        handler.Release();
    }
}

// The memory limit refuses a declared size before decoding, and a size that
// fits still loads.
TEST(LoadTest, DeclaredSizeAgainstMemoryLimit) {
    TempDir dir;
    const auto path = dir / "photo.png";
    ValidFile(FIF_PNG, path, 64, 48);
    ImageHandler handler;
    // 3072 pixels at 20 bytes each: 61440 bytes.
    SetImageLoadMemoryLimit(64 * 48 * 20);  // less than the planned peak
    Outcome outcome = Load(handler, path);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.text, "Not enough RAM to load image!");
    SetImageLoadMemoryLimit(0);
    // The same handler is used again, so this also shows that a refusal does not spoil it for the
    // next load.
    outcome = Load(handler, path);
    EXPECT_TRUE(outcome.ok) << outcome.text;
    handler.Release();
}

// The retouching planned for is the one that follows: a command-line batch
// takes less than the interface.
TEST(LoadTest, DeclaredSizeAgainstTheRetouchThatFollows) {
    TempDir dir;
    const auto path = dir / "photo.png";
    ValidFile(FIF_PNG, path, 64, 48);
    const uint64_t pixels = 64 * 48;
    struct Case {
        uint64_t perPixel;  // 0: the interface's
        // Bytes granted for each pixel of the picture: 100 stands for a limit of 307200 bytes.
        uint64_t limitPerPixel;
        bool loads;
    };
    // The rows bracket the peak from both sides: between 90 and 100 bytes a pixel with the
    // interface's retouching, between 38 and 50 with the batch's. A change to either plan that
    // leaves its bracket fails here.
    const Case cases[] = {
        {0, 90, false},
        {0, 100, true},
        {BatchRetouchBytesPerPixel(), 50, true},
        {BatchRetouchBytesPerPixel(), 38, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.perPixel) + " planned, " + std::to_string(c.limitPerPixel) + " available");
        // Both settings are shared state that Load reads, so they have to be in place before it
        // runs.
        SetRetouchBytesPerPixel(c.perPixel);
        SetImageLoadMemoryLimit(pixels * c.limitPerPixel);
        ImageHandler handler;
        const Outcome outcome = Load(handler, path);
        EXPECT_EQ(outcome.ok, c.loads) << outcome.text;
        if (!c.loads) {
            EXPECT_EQ(outcome.text, "Not enough RAM to load image!");
        }
        handler.Release();
    }
    // Puts both defaults back for the tests that follow.
    SetRetouchBytesPerPixel(0);
    SetImageLoadMemoryLimit(0);
}

// A later failure replaces whatever an earlier step left in the text.
TEST(LoadTest, FailureAfterSuccessLeavesOnlyItsMessage) {
    TempDir dir;
    ValidFile(FIF_PNG, dir / "good.png");
    ImageHandler handler;
    // One object serves both loads, unlike in the other tests, so anything the first leaves in it
    // would show up in the second.
    ReportedError error;
    ASSERT_TRUE(handler.Load((dir / "good.png").wstring(), nullptr, error));
    EXPECT_FALSE(error.failed);
    EXPECT_TRUE(error.text.empty());
    handler.Release();
    EXPECT_FALSE(handler.Load((dir / "absent.png").wstring(), nullptr, error));
    EXPECT_EQ(error.text, "Cannot get read access to file " + (dir / "absent.png").string() + ": No such file or directory");
}

}  // namespace
