// Blending from a patched overlay must give, bit for bit, what blending the
// whole overlay gives: the whole overlay is the base's colours with an alpha
// of 0 everywhere but in the patches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/Blend.h"
#include "kernels/PatchedOverlay.h"

namespace {

constexpr int64_t kW = 23, kH = 17;

struct Rect {
    int64_t x, y, w, h;
};

// The base (3 channels) with values outside 0..1, infinities and NaNs, and
// the patches' pixels (values that make the blend clamp, a binarised alpha).
struct Fixture {
    std::vector<float> base;
    std::vector<std::vector<float>> pixels;
    std::vector<kernels::OverlayPatch> patches;
    std::vector<float> whole;  // the whole overlay, 4 channels

    explicit Fixture(const std::vector<Rect>& rects) {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-0.3f, 1.3f);
        base.resize(kW * kH * 3);
        for (float& v : base) v = value(random);
        base[3 * 5] = std::numeric_limits<float>::infinity();
        base[3 * 40 + 1] = -std::numeric_limits<float>::infinity();
        base[3 * 77 + 2] = std::numeric_limits<float>::quiet_NaN();
        base[3 * 100] = -0.0f;
        whole.resize(kW * kH * 4);
        for (int64_t p = 0; p < kW * kH; ++p) {
            for (int c = 0; c < 3; ++c) whole[4 * p + c] = base[3 * p + c];
            whole[4 * p + 3] = 0.0f;
        }
        // Later patches win where they overlap, as in the library; each
        // patch is then filled from the whole overlay, so overlaps agree.
        for (const Rect& r : rects)
            for (int64_t y = r.y; y < r.y + r.h; ++y)
                for (int64_t x = r.x; x < r.x + r.w; ++x) {
                    float* o = &whole[4 * (y * kW + x)];
                    for (int c = 0; c < 3; ++c) o[c] = value(random);
                    o[3] = (x + y) % 3 == 0 ? 0.0f : 1.0f;
                }
        for (const Rect& r : rects) {
            std::vector<float>& px = pixels.emplace_back(r.w * r.h * 4);
            for (int64_t y = 0; y < r.h; ++y)
                std::memcpy(&px[4 * y * r.w], &whole[4 * ((r.y + y) * kW + r.x)], sizeof(float) * 4 * r.w);
        }
        for (std::size_t i = 0; i < rects.size(); ++i)
            patches.push_back({rects[i].x, rects[i].y, rects[i].w, rects[i].h, pixels[i].data()});
    }
};

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

TEST(PatchedOverlay, BlendsAndMasksAsTheWholeOverlay) {
    const std::vector<std::vector<Rect>> layouts = {
        {},                                              // no face
        {{3, 2, 6, 5}},                                  // one patch inside
        {{0, 0, 4, 3}, {kW - 5, kH - 4, 5, 4}},          // at the corners
        {{2, 3, 9, 6}, {6, 5, 8, 7}, {7, 6, 2, 2}},      // overlapping, one within another
        {{0, 4, kW, 3}},                                 // whole rows
    };
    std::vector<uint8_t> mask(kW * kH);
    for (std::size_t p = 0; p < mask.size(); ++p) mask[p] = static_cast<uint8_t>((p * 37) % 256);
    // Slices that start and end inside rows, a single pixel, everything.
    const std::pair<int64_t, int64_t> ranges[] = {{0, kW * kH}, {5, 61}, {kW * 4 + 7, kW * 9 + 2}, {50, 51}};
    for (std::size_t l = 0; l < layouts.size(); ++l) {
        const Fixture f(layouts[l]);
        for (const float strength : {0.0f, 0.35f, 1.0f, 2.0f})
            for (const bool masked : {false, true})
                for (const auto& [begin, end] : ranges) {
                    SCOPED_TRACE(testing::Message() << "layout " << l << " strength " << strength << " masked "
                                                    << masked << " pixels " << begin << ".." << end);
                    const uint8_t* m = masked ? mask.data() : nullptr;
                    const int64_t n = end - begin;
                    std::vector<float> expected(n * 4), got(n * 4, -1.0f);
                    kernels::BlendSlice(f.whole.data() + begin * 4, 4, f.base.data() + begin * 3, 3, expected.data(),
                                        4, m != nullptr ? m + begin : nullptr, strength, 0, n);
                    kernels::BlendPatchedSlice(f.patches, f.base.data(), 3, kW, got.data(), 4, m, strength, begin,
                                               end);
                    EXPECT_TRUE(SameBits(expected, got));

                    for (int64_t i = 0; i < n; ++i) expected[4 * i + 3] = f.whole[4 * (begin + i) + 3];
                    kernels::SetPatchedMaskAlpha(f.patches, kW, got.data(), begin, end);
                    EXPECT_TRUE(SameBits(expected, got));
                }
    }
}

}  // namespace
