/*
 * Checks how FloatImage sizes, obtains, moves and keeps its storage, and how its two reductions
 * turn a larger picture into a smaller one. Pixels are interleaved floats, so a sample is found at
 * (y * width + x) * channels + c, and one spare pixel follows the last row. The reduction tests
 * fill a source with a pattern, allocate the target first, since its size decides the boxes, and
 * then compare the result with means worked out here. The last test switches a setting shared by
 * all images and puts it back after each round.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/FloatImage.h"

namespace {

// The extra field counts whole pixels beyond the one spare pixel that storage has anyway: 4 x 3
// with 3 channels and extra 1 gives (12 + 1 + 1) * 3 = 42 floats.
struct AllocCase {
    int32_t w, h, c, extra;
    int64_t floats;  // -1: the request must fail
};

TEST(FloatImage, AllocationSizesAndFailures) {
    // In the last row the pixel count, 4 * 10^18, still fits a signed 64-bit number; only
    // multiplying by the channels overflows. A check made on the pixels alone would let it
    // through.
    const AllocCase cases[] = {
        {4, 3, 3, 0, 39},  // 12 pixels and the spare one
        {4, 3, 3, 1, 42},
        {1, 1, 4, 0, 8},
        {0, 0, 3, 0, 3},   // an empty picture still has its spare pixel
        {-1, 3, 3, 0, -1},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 4, 0, -1},
        {2'000'000'000, 2'000'000'000, std::numeric_limits<int32_t>::max(), 0, -1},  // byte count overflows
    };
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.c << "+" << c.extra);
        EXPECT_EQ(FloatImageStorageCount(c.w, c.h, c.c, c.extra), c.floats);
        if (c.floats < 0) {
            FloatImage image;
            // The image gets real storage first, so the failing request below has something to
            // drop and the zeros checked afterwards are not just those of a new record.
            ASSERT_TRUE(image.Allocate(8, 8, 3));
            EXPECT_FALSE(image.AllocateWithExtra(c.w, c.h, c.c, c.extra));
            // A failed request leaves the record empty even when it held pixels.
            EXPECT_TRUE(image.Empty());
            EXPECT_EQ(image.width, 0);
            EXPECT_EQ(image.height, 0);
            EXPECT_EQ(image.channels, 0);
        } else if (c.floats > 0) {
            FloatImage image;
            ASSERT_TRUE(image.AllocateWithExtra(c.w, c.h, c.c, c.extra));
            EXPECT_EQ(static_cast<int64_t>(image.capacity()), c.floats);
            EXPECT_EQ(image.width, c.w);
        }
    }
}

// The size is 2^44 pixels of 12 bytes, which fits 64 bits, so the arithmetic has no reason to
// refuse it. It is the allocation that fails, and the caller must see false and an empty image
// instead of an exception.
TEST(FloatImage, AbsurdButRepresentableSizeFailsWithoutThrowing) {
    FloatImage image;
    // About 190 TB: representable, never obtainable.
    EXPECT_FALSE(image.Allocate(1 << 30, 1 << 14, 3));
    EXPECT_TRUE(image.Empty());
}

TEST(FloatImage, MoveTransfersOwnershipExactlyOnce) {
    FloatImage a;
    ASSERT_TRUE(a.Allocate(2, 2, 3));
    a.data()[0] = 7.0f;
    // Kept to show that both moves hand over the same storage: equal addresses mean no pixel was
    // copied on the way from a to b to c.
    const float* pixels = a.data();
    FloatImage b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.width, 0);
    EXPECT_EQ(b.data(), pixels);
    FloatImage c;
    c = std::move(b);
    EXPECT_EQ(c.data(), pixels);
    EXPECT_EQ(c.data()[0], 7.0f);
    FloatImage d;
    ASSERT_TRUE(d.CopyFrom(c));
    // A copy must own its storage. If d shared c's, a write to one would show in the other and
    // both would release the same memory at the end.
    EXPECT_NE(d.data(), c.data());
    EXPECT_EQ(d.data()[0], 7.0f);
}

// Fills a w x h x 3 image with a value that tells pixel and channel apart.
FloatImage Ramp(int w, int h) {
    FloatImage image;
    EXPECT_TRUE(image.Allocate(w, h, 3));
    // Pixel (3, 2) holds 2003, 2003.25 and 2003.5 in its three channels. Rows lie 1000 apart, so
    // values stay distinct only up to a width of 1000, and at the sizes used here each one is
    // exact in a float.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) image.data()[(y * w + x) * 3 + c] = static_cast<float>(x + 1000 * y + c * 0.25);
    return image;
}

// Halving makes each output pixel the mean of a 2 x 2 block. Output (100, 17) covers columns 200
// and 201 of rows 34 and 35, so its first channel is 200.5 + 34500 = 34700.5.
TEST(FloatImage, DownscaleRgbAveragesBlocks) {
    FloatImage src = Ramp(512, 512);
    FloatImage dst;
    ASSERT_TRUE(dst.Allocate(256, 256, 3));
    FloatImage::DownscaleRgb(src, dst);
    for (int y : {0, 17, 255})
        for (int x : {0, 100, 255}) {
            for (int c = 0; c < 3; ++c) {
                const float* s = src.data();
                const float mean = (s[((2 * y) * 512 + 2 * x) * 3 + c] + s[((2 * y) * 512 + 2 * x + 1) * 3 + c] +
                                    s[((2 * y + 1) * 512 + 2 * x) * 3 + c] + s[((2 * y + 1) * 512 + 2 * x + 1) * 3 + c]) /
                                   4.0f;
                EXPECT_NEAR(dst.data()[(y * 256 + x) * 3 + c], mean, 1e-3f) << x << "," << y;
            }
        }
}

TEST(FloatImage, DownscaleRgbEnlargesByPickingOnePixel) {
    FloatImage src = Ramp(100, 50);
    FloatImage dst;
    ASSERT_TRUE(dst.Allocate(256, 256, 3));
    FloatImage::DownscaleRgb(src, dst);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Integer division rounds down, so output columns 0 to 2 read source column 0 and
            // column 3 reads 300 / 256 = 1. The last ones read 25500 / 256 = 99 and, for rows,
            // 12750 / 256 = 49, which stay inside the 100 x 50 source. The comparison is exact, so
            // blending neighbours would fail.
            const int sx = x * 100 / 256;
            const int sy = y * 50 / 256;
            ASSERT_EQ(dst.data()[(y * 256 + x) * 3 + 1], src.data()[(sy * 100 + sx) * 3 + 1]) << x << "," << y;
        }
}

TEST(FloatImage, DownscaleToRgbaRanges) {
    {
        // Equal sizes: a copy with alpha 1, no averaging.
        FloatImage src = Ramp(5, 4);
        FloatImage dst;
        ASSERT_TRUE(dst.Allocate(5, 4, 4));
        FloatImage::DownscaleToRgba(src, dst);
        // The source advances by three floats a pixel and the target by four; the fourth is the
        // alpha the reduction adds.
        for (int i = 0; i < 20; ++i) {
            for (int c = 0; c < 3; ++c) EXPECT_EQ(dst.data()[i * 4 + c], src.data()[i * 3 + c]);
            EXPECT_EQ(dst.data()[i * 4 + 3], 1.0f);
        }
    }
    {
        // 7 -> 3 columns: [0,2), [2,4), [4,7).
        FloatImage src;
        // Each pixel holds its own column number, so the means show which columns a box took: (0 +
        // 1) / 2 = 0.5, (2 + 3) / 2 = 2.5 and (4 + 5 + 6) / 3 = 5. The last box is wider and must
        // be divided by its own count. Samples 0, 4 and 8 are the first channels of the three
        // output pixels, and 11 is the last alpha.
        ASSERT_TRUE(src.Allocate(7, 1, 3));
        for (int x = 0; x < 7; ++x)
            for (int c = 0; c < 3; ++c) src.data()[x * 3 + c] = static_cast<float>(x);
        FloatImage dst;
        ASSERT_TRUE(dst.Allocate(3, 1, 4));
        FloatImage::DownscaleToRgba(src, dst);
        EXPECT_FLOAT_EQ(dst.data()[0], 0.5f);
        EXPECT_FLOAT_EQ(dst.data()[4], 2.5f);
        EXPECT_FLOAT_EQ(dst.data()[8], 5.0f);
        EXPECT_EQ(dst.data()[11], 1.0f);
    }
    {
        // Halving: 2x2 means with alpha 1 (a small stand-in for 6000x4000 -> 3000x2000).
        FloatImage src = Ramp(60, 40);
        FloatImage dst;
        ASSERT_TRUE(dst.Allocate(30, 20, 4));
        FloatImage::DownscaleToRgba(src, dst);
        const float* s = src.data();
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x) {
                const float mean = (s[((2 * y) * 60 + 2 * x) * 3] + s[((2 * y) * 60 + 2 * x + 1) * 3] +
                                    s[((2 * y + 1) * 60 + 2 * x) * 3] + s[((2 * y + 1) * 60 + 2 * x + 1) * 3]) /
                                   4.0f;
                ASSERT_NEAR(dst.data()[(y * 30 + x) * 4], mean, 1e-2f);
                ASSERT_EQ(dst.data()[(y * 30 + x) * 4 + 3], 1.0f);
            }
    }
}

// A photograph-sized source is reduced on several threads: every output
// pixel, first row to last, is still its own box's mean.
TEST(FloatImage, LargeSourcesAreReducedWhole) {
    FloatImage src;
    ASSERT_TRUE(src.Allocate(1024, 1024, 3));
    // A row has 3072 floats, so i / 3072 is the row number. Together the two terms shift the
    // pattern by 68 of its 97 steps from one row to the next, which makes a skipped row or a box
    // taken from the wrong row show up.
    for (int i = 0; i < 1024 * 1024 * 3; ++i) src.data()[i] = static_cast<float>((i * 7 + i / 3072) % 97) / 97.0f;
    const float* s = src.data();
    // Sums in double, so that the reference adds no rounding of its own that could matter beside
    // the tolerance of 1e-4. The box is n x n with its top left corner at (x0, y0).
    const auto mean = [&](int x0, int y0, int n, int c) {
        double sum = 0.0;
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) sum += s[(y * 1024 + x) * 3 + c];
        return static_cast<float>(sum / (n * n));
    };
    // The same source is reduced by 2 into four channels and by 4 into three, so the boxes hold 4
    // and 16 pixels.
    FloatImage rgba, rgb;
    ASSERT_TRUE(rgba.Allocate(512, 512, 4));
    ASSERT_TRUE(rgb.Allocate(256, 256, 3));
    FloatImage::DownscaleToRgba(src, rgba);
    FloatImage::DownscaleRgb(src, rgb);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            ASSERT_NEAR(rgba.data()[(y * 512 + x) * 4 + 1], mean(2 * x, 2 * y, 2, 1), 1e-4f) << x << "," << y;
            ASSERT_EQ(rgba.data()[(y * 512 + x) * 4 + 3], 1.0f);
        }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_NEAR(rgb.data()[(y * 256 + x) * 3 + 2], mean(4 * x, 4 * y, 4, 2), 1e-4f) << x << "," << y;
}

}  // namespace

// While freed storage is kept, the next photograph of about the same size
// takes it (a batch needs no fresh memory for each photograph); one less than
// half its size, or larger, gets storage of its own.
TEST(FloatImage, KeptStorageGoesToTheNextPhotographOfItsSize) {
    struct Case {
        const char* what;
        int32_t w, h;
        bool same;
    };
    // The first image takes (1500 * 1000 + 1) * 3 = 4,500,003 floats. The second row needs
    // 3,780,003, about 84 percent of that, and may reuse them; the third needs 1,125,003, about a
    // quarter; the last needs 4,800,003, which would not fit.
    const Case cases[] = {
        {"the same size", 1500, 1000, true},
        {"a little smaller", 1400, 900, true},
        {"a quarter of it", 750, 500, false},
        {"larger", 1600, 1000, false},
    };
    for (const Case& c : cases) {
        // The setting belongs to the class and not to one image, so each round turns it on and off
        // again. Left on, it would also govern the tests that run later in this process.
        FloatImage::KeepFreedStorage(true);
        FloatImage first;
        ASSERT_TRUE(first.Allocate(1500, 1000, 3)) << c.what;
        // Only the address is compared later. Nothing may be read through it once the image is
        // freed.
        const float* storage = first.data();
        first.Free();
        FloatImage next;
        ASSERT_TRUE(next.Allocate(c.w, c.h, 3)) << c.what;
        EXPECT_EQ(next.data() == storage, c.same) << c.what;
        EXPECT_EQ(next.width, c.w) << c.what;
        // Capacity tells what was asked for, not how large the reused block is: the 1400 x 900
        // image reports 3,780,003 floats although it sits in storage for 4,500,003.
        EXPECT_EQ(next.capacity(), (std::size_t(c.w) * c.h + 1) * 3) << c.what;
        next.data()[next.capacity() - 1] = 1.0f;  // the whole storage is there
        FloatImage::KeepFreedStorage(false);
    }
}
