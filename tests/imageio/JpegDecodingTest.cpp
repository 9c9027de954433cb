// DecodeJpegRgbToFloat against FreeImage's own decode of the same file,
// converted: every float the same for each sampling, scan order and colour
// space libjpeg writes, and the files it leaves to FreeImage refused.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imageio/JpegDecoding.h"
#include "imageio/PixelConversion.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;

// The test tables fill this by position, so a new field belongs at the end, with a default.
struct Encoding {
    const char* name;
    int width, height;
    int components;  // 1 grey, 3 colour, 4 CMYK
    int h0, v0;      // sampling of the first component (the others 1 x 1)
    bool progressive = false;
    int restartRows = 0;
    bool rgbSpace = false;  // stored as RGB, no YCbCr transform
    int quality = 90;
};

// Lets a failing test print the encoding by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Encoding& e) { return out << e.name; }

// A picture with edges, gradients and noise, so every transform and
// upsampling path has work to do.
std::vector<JSAMPLE> Picture(int width, int height, int components) {
    std::vector<JSAMPLE> pixels(static_cast<std::size_t>(width) * height * components);
    // A fixed seed gives the same picture on every run.
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                seed = seed * 1103515245u + 12345u;
                // Taken from the upper bits, as the low bits of such a generator repeat quickly.
                // The range is -20 to 20.
                const int noise = static_cast<int>((seed >> 16) % 41) - 20;
                // Blocks of 7 x 5 pixels alternate between 60 and 190, plus a gradient of 0 to 49
                // that differs by channel. With noise the sum runs from 40 to 259, so it is the
                // upper bound that cuts.
                const int base = ((x / 7 + y / 5) % 2 == 0 ? 60 : 190) + (x * 3 + y * (c + 1)) % 50;
                const int v = std::min(255, std::max(0, base + noise));
                pixels[(static_cast<std::size_t>(y) * width + x) * components + c] = static_cast<JSAMPLE>(v);
            }
    return pixels;
}

// A failed ASSERT in here ends only this function; the calling test goes on.
void WriteJpeg(const std::filesystem::path& path, const Encoding& e) {
    const std::vector<JSAMPLE> pixels = Picture(e.width, e.height, e.components);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, which can already
    // report through it. The standard one ends the process on an error.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(e.width);
    info.image_height = static_cast<JDIMENSION>(e.height);
    info.input_components = e.components;
    // Must be set before the defaults, which derive the stored colour space from it: RGB is stored
    // as YCbCr, grey and CMYK as they are.
    info.in_color_space = e.components == 1 ? JCS_GRAYSCALE : e.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // Setting the colour space also resets the sampling factors, so it has to come before they are
    // assigned.
    if (e.rgbSpace) jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, e.quality, TRUE);
    info.comp_info[0].h_samp_factor = e.h0;
    info.comp_info[0].v_samp_factor = e.v0;
    // With 2 x 2 for the first component, the others keep one sample for four pixels. A grey
    // picture has no others and skips the loop.
    for (int c = 1; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    // The scan script depends on the components and colour space, so both must be final by now.
    if (e.progressive) jpeg_simple_progression(&info);
    info.restart_in_rows = e.restartRows;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(e.width) * e.components;
    while (info.next_scanline < info.image_height) {
        // libjpeg moves next_scanline on after each write. It takes rows without const, though it
        // only reads them.
        JSAMPROW row = const_cast<JSAMPLE*>(pixels.data()) + stride * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    // Writes out what is still buffered, so it must come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
}

// The stream is opened and closed here, whether the decode succeeds or not.
bool Decode(const std::filesystem::path& path, FloatImage& image, bool accurate) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    const bool ok = DecodeJpegRgbToFloat(file, image, 1, accurate);
    std::fclose(file);
    return ok;
}

class DecodesAsFreeImage : public ::testing::TestWithParam<Encoding> {};

TEST_P(DecodesAsFreeImage, EveryFloatTheSame) {
    const Encoding& e = GetParam();
    TempDir dir;
    const auto path = dir / "photo.jpg";
    WriteJpeg(path, e);
    // Both DCT methods are compared, each with its own reference, as their results can differ in
    // the last bits.
    for (const bool accurate : {true, false}) {
        SCOPED_TRACE(accurate ? "accurate" : "fast");
        FIBITMAP* bitmap = FreeImage_Load(FIF_JPEG, path.c_str(), accurate ? JPEG_ACCURATE : JPEG_DEFAULT);
        ASSERT_NE(bitmap, nullptr);
        // The conversion below is told 8 bits and three channels, which holds only for a 24-bit
        // bitmap.
        ASSERT_EQ(FreeImage_GetBPP(bitmap), 24u);
        FloatImage expected;
        ASSERT_TRUE(expected.Allocate(e.width, e.height, 3));
        // The pitch is passed because FreeImage pads rows to four bytes: 37 pixels take 111 bytes
        // but 112 in memory.
        ConvertBitsToFloat(FreeImage_GetBits(bitmap), expected, 8, FreeImage_GetPitch(bitmap), 3, FI_RGBA_RED,
                           FI_RGBA_GREEN, FI_RGBA_BLUE, true);
        FreeImage_Unload(bitmap);

        FloatImage decoded;
        ASSERT_TRUE(Decode(path, decoded, accurate));
        ASSERT_EQ(decoded.width, e.width);
        ASSERT_EQ(decoded.height, e.height);
        ASSERT_EQ(decoded.channels, 3);
        const std::size_t count = expected.pixelCount() * 3;
        std::size_t differing = 0;
        // Compared exactly, without tolerance. Counting gives one message for the picture instead
        // of one for each float.
        for (std::size_t i = 0; i < count; ++i) differing += decoded.data()[i] != expected.data()[i];
        EXPECT_EQ(differing, 0u) << "of " << count;
    }
}

// Most sizes leave partial blocks at the edges: with 2 x 2 sampling a unit is 16 x 16, so 37 x 23
// ends 5 columns and 7 rows into its last ones. The test names come from the encodings, so these
// may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Samplings, DecodesAsFreeImage,
    ::testing::Values(Encoding{"h1v1", 37, 23, 3, 1, 1}, Encoding{"h2v1", 37, 23, 3, 2, 1},
                      Encoding{"h2v2", 37, 23, 3, 2, 2}, Encoding{"h1v2", 37, 23, 3, 1, 2},
                      Encoding{"h4v1", 53, 19, 3, 4, 1},
                      Encoding{"h2v2_progressive", 61, 45, 3, 2, 2, true},
                      Encoding{"h2v2_restarts", 130, 67, 3, 2, 2, false, 1},
                      Encoding{"rgb_space", 37, 23, 3, 1, 1, false, 0, true},
                      Encoding{"h2v2_low_quality", 129, 97, 3, 2, 2, false, 0, false, 30},
                      Encoding{"one_pixel", 1, 1, 3, 2, 2}),
    [](const ::testing::TestParamInfo<Encoding>& info) { return std::string(info.param.name); });

// What is left to FreeImage: another layout, or a stream libjpeg has a word
// about. The image is left empty.
TEST(DecodeJpegRgbToFloat, LeavesOtherFilesToFreeImage) {
    TempDir dir;
    const auto grey = dir / "grey.jpg";
    WriteJpeg(grey, Encoding{"grey", 37, 23, 1, 1, 1});
    const auto cmyk = dir / "cmyk.jpg";
    WriteJpeg(cmyk, Encoding{"cmyk", 37, 23, 4, 1, 1});
    const auto whole = dir / "whole.jpg";
    WriteJpeg(whole, Encoding{"whole", 64, 64, 3, 2, 2});
    std::ifstream in(whole, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto cut = dir / "cut.jpg";
    // Two thirds of the bytes: the start of the file is intact, the end marker is gone.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() * 2 / 3));
    const auto text = dir / "text.jpg";
    std::ofstream(text) << "not a photograph";

    const struct {
        const char* name;
        std::filesystem::path path;
    } cases[] = {{"greyscale", grey}, {"cmyk", cmyk}, {"cut short", cut}, {"not a jpeg", text}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloatImage image;
        EXPECT_FALSE(Decode(c.path, image, true));
        // A refusal must not leave a half-filled picture behind.
        EXPECT_TRUE(image.Empty());
    }
    FloatImage image;
    // The uncut file decodes, so the cut copy was refused for its missing bytes and not for its
    // encoding.
    EXPECT_TRUE(Decode(whole, image, true));
}

}  // namespace
