// Float pixels into the byte and 16-bit rows of an output bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "imageio/BitmapConversion.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(BitmapConversion, ValuesTruncateAndClampInTheColourLayouts) {
    struct Case {
        float value;
        uint8_t colour;  // 24- and 32-bit layouts: truncated
        uint8_t grey;    // grey layout: rounded
        uint16_t deep;   // 16-bit samples
    };
    // The last cases separate the two rules: 0.25 * 255 is 63.75, which truncates to 63 in the
    // colour layouts and rounds to 64 in grey, while 0.25 * 65535 is 16383.75 and truncates to
    // 16383. NaN must become 0 explicitly, since it fails every ordered comparison and converting
    // it to an integer is undefined.
    const Case cases[] = {
        {0.0f, 0, 0, 0},          {1.0f, 255, 255, 65535}, {0.999f, 254, 255, 65469},
        {0.5f, 127, 128, 32767},  {-0.3f, 0, 0, 0},        {1.7f, 255, 255, 65535},
        {kNaN, 0, 0, 0},          {kInf, 255, 255, 65535}, {-kInf, 0, 0, 0},
        {0.25f, 63, 64, 16383},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const float rgba[4] = {c.value, c.value, c.value, c.value};
        uint8_t bgra[4] = {};
        ConvertRgbaToBgra8(rgba, bgra, 1, 1, true, 255.0f);
        EXPECT_EQ(bgra[0], c.colour);
        // Alpha goes through the same truncation and clamping as colour when the flag is true.
        EXPECT_EQ(bgra[3], c.colour);
        uint8_t bgr[3] = {};
        ConvertRowToBgr8(rgba, 4, bgr, 1);
        EXPECT_EQ(bgr[2], c.colour);
        uint8_t grey[4] = {};
        ConvertGrayToBgra8(&c.value, grey, 1, 1, 255.0f);
        EXPECT_EQ(grey[0], c.grey);
        // A grey source has no alpha, so this byte is 255 whatever the value, even for NaN.
        EXPECT_EQ(grey[3], 255);
        uint16_t deep[4] = {};
        ConvertRowToRgb16(rgba, 4, deep, 1, true);
        EXPECT_EQ(deep[0], c.deep);
        EXPECT_EQ(deep[3], c.deep);
    }
}

TEST(BitmapConversion, RowsAreFlippedAndChannelsSwapped) {
    // 2 x 2 RGBA, top row first: distinct values everywhere.
    const std::vector<float> rgba = {
        10, 20, 30, 40, 50, 60, 70, 80,     // top row
        90, 100, 110, 120, 130, 140, 150, 160,  // bottom row
    };
    std::vector<float> scaled;
    // The division undoes the 255.0f scale passed below, so the expected bytes are the plain
    // numbers above.
    for (float v : rgba) scaled.push_back(v / 255.0f);
    std::vector<uint8_t> out(16);
    ConvertRgbaToBgra8(scaled.data(), out.data(), 2, 2, true, 255.0f);
    // Destination row 0 is the bottom row; bytes B, G, R, A.
    const std::vector<uint8_t> expected = {110, 100, 90, 120, 150, 140, 130, 160, 30, 20, 10, 40, 70, 60, 50, 80};
    EXPECT_EQ(out, expected);
    // The buffer still holds alpha 120 at byte 3 and 80 at byte 15, so reading 255 shows that the
    // false flag writes opaque alpha and does not leave the bytes alone.
    ConvertRgbaToBgra8(scaled.data(), out.data(), 2, 2, false, 255.0f);
    EXPECT_EQ(out[3], 255);
    EXPECT_EQ(out[15], 255);

    const std::vector<float> grey = {0.0f, 1.0f, 0.5f, 0.25f};  // top row 0, 1; bottom 0.5, 0.25
    std::vector<uint8_t> g(16);
    // Each grey value fills four bytes, so indices 0, 4, 8 and 12 are the first bytes of
    // successive pixels.
    ConvertGrayToBgra8(grey.data(), g.data(), 2, 2, 255.0f);
    EXPECT_EQ(g[0], 128);  // bottom-left first
    EXPECT_EQ(g[4], 64);
    EXPECT_EQ(g[8], 0);
    EXPECT_EQ(g[12], 255);
}

TEST(BitmapConversion, EightBitValuesSurviveTheRoundTrip) {
    // The loader divides by 255 and 65535; every stored value must come back.
    for (int v = 0; v < 256; ++v) {
        const float f = static_cast<float>(v) / 255.0f;
        uint8_t out[3];
        const float px[3] = {f, f, f};
        ConvertRowToBgr8(px, 3, out, 1);
        // Truncation makes this delicate: a product even slightly below v would come back as v -
        // 1.
        ASSERT_EQ(out[0], v);
    }
    for (int v = 0; v < 65536; ++v) {
        const float f = static_cast<float>(v) / 65535.0f;
        const float px[3] = {f, f, f};
        uint16_t out[3];
        // The false flag leaves out the alpha sample; with true a fourth sample is written, past
        // the end of this three-element array.
        ConvertRowToRgb16(px, 3, out, 1, false);
        ASSERT_EQ(out[0], v);
    }
}

TEST(BitmapConversion, GreyAndRgbSourcesFillEveryLayout) {
    const float grey[2] = {0.2f, 0.8f};
    uint8_t bgr[6];
    // The one source channel is repeated into B, G and R, so the second pixel, 0.8 * 255 = 204,
    // starts at byte 3.
    ConvertRowToBgr8(grey, 1, bgr, 2);
    EXPECT_EQ(bgr[0], 51);
    EXPECT_EQ(bgr[2], 51);
    EXPECT_EQ(bgr[3], 204);
    const float rgb[3] = {1.0f, 0.0f, 0.5f};
    uint8_t bgra[4];
    ConvertRowToBgra8(rgb, 3, bgra, 1);
    // Blue comes first: 0.5 * 255 = 127.5 truncates to 127.
    EXPECT_EQ(bgra[0], 127);
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(bgra[3], 255);
    uint16_t deep[4];
    ConvertRowToRgb16(rgb, 3, deep, 1, true);
    EXPECT_EQ(deep[3], 65535);  // no alpha in the source: opaque
}

}  // namespace
