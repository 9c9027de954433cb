// The blend and mask-preview kernels against a plain single-threaded
// computation of the same formulas, the ten-slice split, and the eye-mask
// binarisation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "kernels/Blend.h"
#include "kernels/TenSlices.h"

namespace {

using kernels::ImageIn;
using kernels::ImageOut;

// The order of the comparisons matters: NaN fails v > 0 and so becomes 0, where a min/max pair
// could let it through.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A fixed seed gives the same values on every run of a build, so a failure can be repeated.
// Callers use different seeds for the overlay and the base, as equal images would hide a wrong
// blend weight.
std::vector<float> RandomFloats(std::size_t n, unsigned seed, float lo, float hi) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (float& x : v) x = d(rng);
    return v;
}

// The low eight bits of each draw cover the whole range 0..255, both ends included.
std::vector<uint8_t> RandomMask(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& x : v) x = static_cast<uint8_t>(rng() & 0xFF);
    return v;
}

// The blend, written out plainly.
void ReferenceBlend(const float* ov, int oc, const float* base, int bc, float* dst, int dc, const uint8_t* mask,
                    float strength, int64_t n) {
    for (int64_t p = 0; p < n; ++p) {
        // The weight is mask / 255 x strength x eye mask: 128, strength 2 and eye 0.5 give about
        // 0.502. Keep this order of operations, since the results are compared bit for bit and
        // another order may round differently.
        float a = mask ? static_cast<float>(mask[p]) / 255.0f * strength : strength;
        if (oc == 4) a *= ov[p * 4 + 3];
        // Above strength 1 the weight can exceed 1 and the base then counts negatively, which
        // pushes the colour past the overlay. The clamp comes last, on the mixed value, not on the
        // inputs.
        for (int k = 0; k < 3; ++k) dst[p * dc + k] = Clamp01((1.0f - a) * base[p * bc + k] + a * ov[p * oc + k]);
        if (dc == 4) dst[p * 4 + 3] = 1.0f;
    }
}

// The mask preview, written out plainly: boxes from integer divisions.
void ReferencePreview(const float* src, int W, int H, float* dst, int pw, int ph, const float* net, int c,
                      const uint8_t* mask, float strength) {
    for (int y = 0; y < ph; ++y) {
        // Box edges are truncated products, so neighbouring boxes meet without gap or overlap but
        // may differ in size: 101 columns into 29 start with boxes 0..3, 3..6 and 6..10, the end
        // excluded. The product is taken in 64 bits before dividing.
        const int64_t y0 = int64_t{y} * H / ph;
        const int64_t y1 = std::max<int64_t>(1, int64_t{y + 1} * H / ph);
        for (int x = 0; x < pw; ++x) {
            const int64_t x0 = int64_t{x} * W / pw;
            const int64_t x1 = std::max<int64_t>(1, int64_t{x + 1} * W / pw);
            float s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
            for (int64_t yy = y0; yy < y1; ++yy) {
                for (int64_t xx = x0; xx < x1; ++xx) {
                    for (int k = 0; k < 3; ++k) {
                        s[k] += src[(yy * W + xx) * 3 + k];
                        q[k] += net[(yy * W + xx) * c + k];
                    }
                }
            }
            // The preview is never larger than the photograph in these cases, so each box holds at
            // least one pixel and the division is defined.
            const float area = static_cast<float>((x1 - x0) * (y1 - y0));
            for (int k = 0; k < 3; ++k) {
                s[k] /= area;
                q[k] /= area;
            }
            // Colours are averaged over the box, but the mask and the eye value come from its top
            // left pixel alone. Averaging them here would no longer match the kernel.
            const int64_t corner = y0 * W + x0;
            const float w = static_cast<float>(mask[corner]) / 255.0f;
            float u = strength, f = 1.0f;
            // Written as a negated test so that NaN counts as outside the eyes, like 0.5 itself.
            // Outside, u = 0 removes the change signal and f = 0.3 dims the red channel.
            if (c == 4 && !(net[corner * 4 + 3] > 0.5f)) {
                u = 0.0f;
                f = 0.3f;
            }
            float* d = dst + (int64_t{y} * pw + x) * 4;
            d[0] = s[0] * f;
            // Green carries the red and green changes together, blue only its own, each ten times
            // enlarged. The photograph fades out as the mask fades in, so a fully masked pixel
            // without change is 0 in both channels. Red is not clamped and shows the photograph
            // only.
            d[1] = Clamp01((std::fabs(q[1] - s[1]) + std::fabs(q[0] - s[0])) * 10.0f * u * w + s[1] * (1.0f - w));
            d[2] = Clamp01(std::fabs(q[2] - s[2]) * 10.0f * u * w + s[2] * (1.0f - w));
            d[3] = 1.0f;
        }
    }
}

TEST(BlendImages, EqualsThePlainComputation) {
    struct Case {
        const char* name;
        int width, height, overlayChannels, baseChannels, destinationChannels;
        bool mask;
        float strength;
    };
    // The cases vary the channel counts independently, because each image is stepped through with
    // its own stride and the eye mask applies only to a four-channel overlay.
    const Case cases[] = {
        {"7 pixels: one each for seven workers", 7, 1, 4, 3, 3, true, 1.0f},
        {"eye-masked overlay, full size", 97, 61, 4, 3, 3, true, 1.0f},
        {"strength 200 %", 64, 33, 4, 3, 3, true, 2.0f},
        {"no mask", 50, 20, 3, 3, 3, false, 0.7f},
        {"four-channel destination", 31, 17, 3, 3, 4, true, 0.4f},
        {"four-channel base", 23, 11, 4, 4, 3, true, 1.5f},
        {"strength 0", 40, 40, 4, 3, 3, true, 0.0f},
        {"one pixel", 1, 1, 4, 3, 3, true, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = int64_t{c.width} * c.height;
        // Values beyond 0..1 as float photographs can hold.
        const auto overlay = RandomFloats(n * c.overlayChannels, 1, -0.2f, 1.3f);
        const auto base = RandomFloats(n * c.baseChannels, 2, -0.2f, 1.3f);
        const auto mask = RandomMask(n, 3);
        // Eight extra floats lie behind the picture in both buffers and are compared too, so a
        // write past the end shows. The filler -7 lies outside the clamped range, which also
        // exposes a pixel that was never written.
        std::vector<float> got(n * c.destinationChannels + 8, -7.0f), want(got);
        kernels::BlendImages({overlay.data(), c.width, c.height, c.overlayChannels},
                             {base.data(), c.width, c.height, c.baseChannels},
                             {got.data(), c.width, c.height, c.destinationChannels}, c.mask ? mask.data() : nullptr,
                             c.strength);
        ReferenceBlend(overlay.data(), c.overlayChannels, base.data(), c.baseChannels, want.data(),
                       c.destinationChannels, c.mask ? mask.data() : nullptr, c.strength, n);
        // Equality to the last bit is possible because each pixel is computed on its own; how the
        // work is split between threads must not change it.
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
    }
}

TEST(BlendImages, LimitCases) {
    // base 0.2 / 1.4, overlay 0.9 with eye mask 1.
    const float base[6] = {0.2f, 0.2f, 0.2f, 1.4f, -0.5f, 0.5f};
    const float overlay[8] = {0.9f, 0.9f, 0.9f, 1.0f, 0.9f, 0.9f, 0.9f, 1.0f};
    struct Case {
        const char* name;
        uint8_t mask;
        float strength;
        float first[3], second[3];
    };
    // For strength 2 the second pixel is 2 x 0.9 minus the base: 1.8 - 1.4 = 0.4, 1.8 + 0.5 = 2.3
    // and 1.8 - 0.5 = 1.3, the last two clamped to 1.
    const Case cases[] = {
        {"mask 0: the base, clamped", 0, 1.0f, {0.2f, 0.2f, 0.2f}, {1.0f, 0.0f, 0.5f}},
        {"mask 255: the overlay", 255, 1.0f, {0.9f, 0.9f, 0.9f}, {0.9f, 0.9f, 0.9f}},
        {"strength 2 overshoots, clamped", 255, 2.0f, {1.0f, 1.0f, 1.0f}, {0.4f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t mask[2] = {c.mask, c.mask};
        float out[6];
        kernels::BlendImages({overlay, 2, 1, 4}, {base, 2, 1, 3}, {out, 2, 1, 3}, mask, c.strength);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(out[k], c.first[k], 1e-6f) << k;
            EXPECT_NEAR(out[3 + k], c.second[k], 1e-6f) << k;
        }
    }
    // Mask 128 weighs 128/255, not one half.
    const uint8_t half[1] = {128};
    const float b1[3] = {0, 0, 0}, o1[3] = {1, 1, 1};
    float out[3];
    kernels::BlendImages({o1, 1, 1, 3}, {b1, 1, 1, 3}, {out, 1, 1, 3}, half, 1.0f);
    EXPECT_FLOAT_EQ(out[0], 128.0f / 255.0f);
    // A NaN anywhere gives 0, never a NaN in the picture.
    const float nanBase[3] = {NAN, 0.5f, 0.5f};
    kernels::BlendImages({o1, 1, 1, 3}, {nanBase, 1, 1, 3}, {out, 1, 1, 3}, half, 1.0f);
    EXPECT_EQ(out[0], 0.0f);
}

TEST(RenderMaskPreview, EqualsThePlainComputation) {
    struct Case {
        const char* name;
        int W, H, pw, ph, c;
        float strength;
    };
    const Case cases[] = {
        {"5 preview rows: workers 5..9 idle", 40, 25, 8, 5, 4, 1.0f},
        {"preview of the photograph's size: one-pixel boxes", 33, 21, 33, 21, 4, 1.0f},
        {"2 x 2 boxes", 64, 48, 32, 24, 4, 0.8f},
        {"uneven boxes", 101, 67, 29, 13, 4, 2.0f},
        {"three network channels: no eye test", 45, 30, 20, 11, 3, 1.0f},
        {"one row", 17, 9, 6, 1, 4, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = int64_t{c.W} * c.H;
        const auto src = RandomFloats(n * 3, 11, 0.0f, 1.0f);
        auto net = RandomFloats(n * c.c, 12, 0.0f, 1.0f);
        if (c.c == 4) {
            // The eye value is exactly 1 in one pixel of three and 0 elsewhere, so both branches
            // are taken and no case hangs on a value close to the threshold.
            for (int64_t p = 0; p < n; ++p) net[p * 4 + 3] = (p % 3 == 0) ? 1.0f : 0.0f;
        }
        const auto mask = RandomMask(n, 13);
        std::vector<float> got(int64_t{c.pw} * c.ph * 4 + 4, -7.0f), want(got);
        kernels::RenderMaskPreview({src.data(), c.W, c.H, 3}, {got.data(), c.pw, c.ph, 4}, net.data(), mask.data(),
                                   c.strength, c.pw, c.ph, c.c);
        ReferencePreview(src.data(), c.W, c.H, want.data(), c.pw, c.ph, net.data(), c.c, mask.data(), c.strength);
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
    }
}

TEST(RenderMaskPreview, ReadsAsColours) {
    // One pixel each: photograph 0.5 grey, network 0.6 grey.
    const float src[3] = {0.5f, 0.5f, 0.5f};
    struct Case {
        const char* name;
        uint8_t mask;
        float eye;
        int channels;
        float want[3];
    };
    // With a change of 0.1 per channel, green is (0.1 + 0.1) x 10 = 2, clamped to 1, and blue is
    // 0.1 x 10 = 1. Red is 0.5, or 0.5 x 0.3 = 0.15 outside the eyes; eye 0.5 counts as outside.
    // In the last row eye 0 is ignored, as three channels carry no eye mask.
    const Case cases[] = {
        {"erased mask: the photograph", 0, 1.0f, 4, {0.5f, 0.5f, 0.5f}},
        {"erased mask outside the eyes: red dimmed", 0, 0.5f, 4, {0.15f, 0.5f, 0.5f}},
        {"full mask in the eyes: ten times the change", 255, 1.0f, 4, {0.5f, 1.0f, 1.0f}},
        {"full mask outside the eyes: nothing", 255, 0.2f, 4, {0.15f, 0.0f, 0.0f}},
        {"three channels: change everywhere", 255, 0.0f, 3, {0.5f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const float net[4] = {0.6f, 0.6f, 0.6f, c.eye};
        const uint8_t mask[1] = {c.mask};
        float out[4];
        kernels::RenderMaskPreview({src, 1, 1, 3}, {out, 1, 1, 4}, net, mask, 1.0f, 1, 1, c.channels);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[k], c.want[k], 1e-6f) << k;
        EXPECT_EQ(out[3], 1.0f);
    }
}

TEST(TenSlices, SplitsCoverEachItemOnceEvenWhenThreadsFail) {
    struct Case {
        int64_t n;
        int failingFrom;  // -1: all threads start
        int slices;       // slices that get work
    };
    // Fewer than ten items give one slice each, and 101 items still give ten. With failures from
    // thread 3 or 0 on, the same ten slices must run all the same.
    const Case cases[] = {{7, -1, 7}, {100, -1, 10}, {101, -1, 10}, {5, -1, 5}, {100, 3, 10}, {100, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " failing from " << c.failingFrom);
        kernels::SetSliceThreadFailureForTesting(c.failingFrom);
        std::vector<int> hits(c.n, 0);
        // Slices can run at the same time, so the counter is atomic. The hits need no lock,
        // because each index belongs to one slice; both are read right after the call, which must
        // therefore return only when all slices are done.
        std::atomic<int> bodies{0};
        kernels::RunInTenSlices(c.n, [&](int64_t b, int64_t e) {
            bodies.fetch_add(1);
            for (int64_t i = b; i < e; ++i) ++hits[i];
        });
        // The failure setting outlasts the call and is put back before the checks, so later users
        // of the slices start their threads normally.
        kernels::SetSliceThreadFailureForTesting(-1);
        EXPECT_EQ(bodies.load(), c.slices);
        for (int64_t i = 0; i < c.n; ++i) EXPECT_EQ(hits[i], 1) << i;
    }
}

TEST(BinariseEyeMask, HalfIsZero) {
    // Only values strictly above 0.5 become 1: 0.5 gives 0 and 0.5001 gives 1. Values outside 0..1
    // are accepted, and NaN gives 0.
    const float in[] = {0.5f, 0.5001f, 0.0f, 1.0f, 0.49f, 7.0f, -1.0f, NAN};
    const float want[] = {0, 1, 0, 1, 0, 1, 0, 0};
    const int n = sizeof(in) / sizeof(in[0]);
    std::vector<float> rgba(n * 4, 0.3f);
    for (int i = 0; i < n; ++i) rgba[i * 4 + 3] = in[i];
    kernels::BinariseEyeMask(rgba.data(), n);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(rgba[i * 4 + 3], want[i]) << i;
        EXPECT_EQ(rgba[i * 4 + 0], 0.3f);  // colour untouched
    }
}

}  // namespace
