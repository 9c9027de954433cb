// What the programs' hand-built models do.
#include <gtest/gtest.h>

#include <cmath>

#include "Network.h"
#include "SynaptorTestUtil.h"
#include "Tiling.h"

namespace {

using synaptor::Network;

// The image holds w * h * 3 interleaved floats, and the result has outputChannels floats per pixel
// in the same row order. The scale of -1 runs the network at full size. A failed run is reported
// with its error text but does not end the test, so the buffer still comes back at its full size.
std::vector<float> Predict(const Network& net, const std::vector<float>& image, int w, int h, int tile, int step) {
    std::vector<float> out(static_cast<std::size_t>(w) * h * net.desc().outputChannels);
    std::string error;
    EXPECT_EQ(synaptor::PredictByTiles(net, {w, h, 3, image.data()}, tile, step, -1, {}, out.data(), error),
              synaptor::RunStatus::Done)
        << error;
    return out;
}

const std::vector<float> kSkin = {0.88f, 0.70f, 0.60f};
const std::vector<float> kIris = {0.12f, 0.09f, 0.08f};

// A light surround with dark discs of the given radii along the middle row.
std::vector<float> DiscsImage(int w, int h, const std::vector<std::pair<int, double>>& discs) {
    std::vector<float> image = syntest::Flat(w, h, kSkin);
    // Pixels are tested one by one against each disc, rim included: radius 3 around x = 50 darkens
    // columns 47 to 53 of the middle row. A disc reaching past the border is simply cut off there.
    for (const auto& [cx, r] : discs)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (std::hypot(x - cx, y - h / 2) <= r)
                    for (int c = 0; c < 3; ++c) image[(std::size_t(y) * w + x) * 3 + c] = kIris[c];
    return image;
}

// Holds only for a result of four channels, where the mask follows the three colours. With w =
// 400, the pixel (50, 60) has its mask at (60 * 400 + 50) * 4 + 3 = 96203.
float Mask(const std::vector<float>& out, int w, int x, int y) { return out[(std::size_t(y) * w + x) * 4 + 3]; }

class OcellineModel : public ::testing::Test {
protected:
    Network net{syntest::LoadModel("Ocelline")};
};

TEST_F(OcellineModel, MaskLightsUpOnSmallDarkDiscsOnly) {
    // Both sides are below the tile size of 640, so one tile covers the image and no seam can
    // affect the mask.
    const int w = 400, h = 120;
    // Radii 3, 4 and 5 are eyes; a radius of 18 is a dark patch, not an eye.
    const std::vector<float> out = Predict(net, DiscsImage(w, h, {{50, 3.0}, {130, 4.0}, {210, 5.0}, {320, 18.0}}),
                                           w, h, 640, 512);
    EXPECT_GT(Mask(out, w, 50, h / 2), 0.5f);
    EXPECT_GT(Mask(out, w, 130, h / 2), 0.5f);
    EXPECT_GT(Mask(out, w, 210, h / 2), 0.5f);
    // Two right and two down is about 2.8 pixels from the centre, inside the radius of 4.
    EXPECT_GT(Mask(out, w, 132, h / 2 + 2), 0.5f);  // the disc, not only its centre
    EXPECT_LT(Mask(out, w, 320, h / 2), 0.5f);
    EXPECT_LT(Mask(out, w, 170, h / 2), 0.5f);      // the surround between them
    // Twelve pixels below the centre is 8 past the rim, so the mask must not spread that far.
    EXPECT_LT(Mask(out, w, 130, h / 2 + 12), 0.5f);
}

TEST_F(OcellineModel, MaskStaysDarkWithoutEyes) {
    struct Case {
        const char* what;
        std::vector<float> image;
    };
    const int w = 160, h = 100;
    std::vector<float> edge = syntest::Flat(w, h, kSkin);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            for (int c = 0; c < 3; ++c) edge[(std::size_t(y) * w + x) * 3 + c] = kIris[c];
    // Flat images rule out a reaction to brightness alone, the edge a reaction to plain contrast,
    // and the noise one to random dark pixels.
    const Case cases[] = {{"light", syntest::Flat(w, h, kSkin)},
                          {"dark", syntest::Flat(w, h, kIris)},
                          {"edge", edge},
                          {"noise", syntest::Noise(w, h, 3, 5)}};
    for (const Case& c : cases) {
        const std::vector<float> out = Predict(net, c.image, w, h, 640, 512);
        int lit = 0;
        // Border pixels count too, so the padding at the image edges must not light the mask
        // either.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) lit += Mask(out, w, x, y) > 0.5f;
        EXPECT_EQ(lit, 0) << c.what;
    }
}

TEST_F(OcellineModel, ColourIsSharpenedAndSlightlyBrightened) {
    const int w = 60, h = 40;
    const std::vector<float> flat = Predict(net, syntest::Flat(w, h, {0.5f, 0.5f, 0.5f}), w, h, 640, 512);
    // A flat area has no detail to sharpen, which leaves the gain and offset alone: 0.5 becomes
    // 0.532.
    EXPECT_NEAR(flat[(20 * w + 30) * 4], 0.5f * 1.04f + 0.012f, 1e-5);
    // A vertical step from 0.3 to 0.7: overshoot on both sides of it.
    std::vector<float> step(std::size_t(w) * h * 3, 0.3f);
    for (int y = 0; y < h; ++y)
        for (int x = w / 2; x < w; ++x)
            for (int c = 0; c < 3; ++c) step[(std::size_t(y) * w + x) * 3 + c] = 0.7f;
    const std::vector<float> out = Predict(net, step, w, h, 640, 512);
    // Column 30 is the first bright one. Without sharpening it would give 0.74, so passing 0.79
    // takes a real overshoot; column 29 must likewise fall below 0.274 instead of 0.324.
    EXPECT_GT(out[(20 * w + w / 2) * 4], 0.7f * 1.04f + 0.012f + 0.05f);
    EXPECT_LT(out[(20 * w + w / 2 - 1) * 4], 0.3f * 1.04f + 0.012f - 0.05f);
}

TEST(VenalisModel, SmoothsNoiseAndKeepsFlatColour) {
    const Network net(syntest::LoadModel("Venalis"));
    const int w = 120, h = 90;
    // The channels differ so that swapping red and blue would show.
    const std::vector<float> flat = Predict(net, syntest::Flat(w, h, {0.2f, 0.5f, 0.9f}), w, h, 480, 384);
    EXPECT_NEAR(flat[(45 * w + 60) * 3 + 0], 0.2f, 1e-5);
    EXPECT_NEAR(flat[(45 * w + 60) * 3 + 2], 0.9f, 1e-5);
    const std::vector<float> noise = syntest::Noise(w, h, 3, 9);
    const std::vector<float> out = Predict(net, noise, w, h, 480, 384);
    // Standard deviation of the first channel, from the mean of the squares less the square of the
    // mean. Ten pixels on every side are left out, so that edge padding does not count: 100 x 70
    // values remain.
    auto spread = [&](const std::vector<float>& v) {
        double sum = 0, sq = 0;
        int n = 0;
        for (int y = 10; y < h - 10; ++y)
            for (int x = 10; x < w - 10; ++x, ++n) {
                const double a = v[(std::size_t(y) * w + x) * 3];
                sum += a;
                sq += a * a;
            }
        return std::sqrt(sq / n - (sum / n) * (sum / n));
    };
    EXPECT_LT(spread(out), 0.5 * spread(noise));
}

TEST(FaceSizeModel, RatioGrowsWithTheShareOfSkin) {
    const Network net(syntest::LoadModel("regression_facesize"));
    // A vector model is refused by the tiled path, so this fills the input tensor and runs the
    // network directly. Skin fills the top rows, and the expected ratio is 0.6 times its share: 64
    // of 256 rows give 0.15.
    auto ratio = [&](int skinRows) {
        std::vector<float> image = syntest::Flat(256, 256, {0.45f, 0.5f, 0.6f});
        for (int y = 0; y < skinRows; ++y)
            for (int x = 0; x < 256; ++x)
                for (int c = 0; c < 3; ++c) image[(std::size_t(y) * 256 + x) * 3 + c] = kSkin[c];
        synaptor::Workspace ws;
        // The input must be prepared before it is filled, and filled before Forward. The tensor
        // keeps each channel in a plane of its own, so the interleaved pixels are spread out row
        // by row.
        synaptor::Tensor& in = net.PrepareInput(ws, 256, 256);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) in.Row(c, y)[x] = image[(std::size_t(y) * 256 + x) * 3 + c];
        net.Forward(ws);
        // The last tensor is the network's result, here read as a single number.
        return ws.tensors.back().Row(0, 0)[0];
    };
    EXPECT_NEAR(ratio(0), 0.0f, 1e-6);
    EXPECT_NEAR(ratio(64), 0.15f, 1e-4);
    EXPECT_NEAR(ratio(128), 0.3f, 1e-4);
    EXPECT_NEAR(ratio(256), 0.6f, 1e-4);
}

}  // namespace
