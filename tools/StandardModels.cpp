#include "StandardModels.h"

#include <cmath>
#include <vector>

namespace quorvelle::models {

using synaptor::LayerDesc;
using synaptor::LayerType;
using synaptor::ModelDesc;
using synaptor::ModelKind;

namespace {

LayerDesc Conv(uint16_t input, int outChannels, int kernel, int dilation, std::vector<float> weights,
               const std::vector<float>& bias) {
    LayerDesc l;
    l.type = LayerType::Conv;
    l.inputs = {input};
    l.outChannels = static_cast<uint16_t>(outChannels);
    l.kernel = static_cast<uint8_t>(kernel);
    l.dilation = static_cast<uint8_t>(dilation);
    l.weights = std::move(weights);
    l.weights.insert(l.weights.end(), bias.begin(), bias.end());
    return l;
}

LayerDesc Depthwise(uint16_t input, int kernel, std::vector<float> weights, const std::vector<float>& bias) {
    LayerDesc l;
    l.type = LayerType::DepthwiseConv;
    l.inputs = {input};
    l.kernel = static_cast<uint8_t>(kernel);
    l.weights = std::move(weights);
    l.weights.insert(l.weights.end(), bias.begin(), bias.end());
    return l;
}

LayerDesc Simple(LayerType type, std::vector<uint16_t> inputs) {
    LayerDesc l;
    l.type = type;
    l.inputs = std::move(inputs);
    return l;
}

LayerDesc Clamp(uint16_t input, float low, float high) {
    LayerDesc l = Simple(LayerType::Clamp, {input});
    l.low = low;
    l.high = high;
    return l;
}

LayerDesc Dense(uint16_t input, int outChannels, std::vector<float> weights, const std::vector<float>& bias) {
    LayerDesc l = Simple(LayerType::Dense, {input});
    l.outChannels = static_cast<uint16_t>(outChannels);
    l.weights = std::move(weights);
    l.weights.insert(l.weights.end(), bias.begin(), bias.end());
    return l;
}

// Normalised k x k Gaussian.
std::vector<float> Gaussian(int k, double sigma) {
    std::vector<double> g(k * k);
    double sum = 0.0;
    const int r = k / 2;
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) sum += g[(y + r) * k + x + r] = std::exp(-(x * x + y * y) / (2 * sigma * sigma));
    std::vector<float> out(k * k);
    for (int i = 0; i < k * k; ++i) out[i] = static_cast<float>(g[i] / sum);
    return out;
}

// k x k mask of the pixels whose distance from the centre lies in [r0, r1],
// each weighted so that the mask sums to total.
std::vector<float> Annulus(int k, double r0, double r1, double total) {
    std::vector<float> out(k * k, 0.0f);
    const int r = k / 2;
    int n = 0;
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            const double d = std::sqrt(double(x * x + y * y));
            if (d >= r0 && d <= r1) ++n;
        }
    for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
            const double d = std::sqrt(double(x * x + y * y));
            if (d >= r0 && d <= r1) out[(y + r) * k + x + r] = static_cast<float>(total / n);
        }
    return out;
}

// k x k mask of weight each on the pixels within radius r of the centre.
std::vector<float> Disc(int k, double r, float each) {
    std::vector<float> out(k * k, 0.0f);
    const int h = k / 2;
    for (int y = -h; y <= h; ++y)
        for (int x = -h; x <= h; ++x)
            if (std::sqrt(double(x * x + y * y)) <= r) out[(y + h) * k + x + h] = each;
    return out;
}

std::vector<float> Repeat(const std::vector<float>& v, int times) {
    std::vector<float> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
    return out;
}

}  // namespace

ModelDesc OcellineModel() {
    ModelDesc m;
    m.name = "Ocelline";
    m.kind = ModelKind::Tiled;
    m.inputChannels = 3;
    m.outputChannels = 4;
    m.info = "hand-built portrait network: sharpened, slightly brightened colour and an eye mask";

    // t1: colour. Unsharp mask (amount 0.6 over a Gaussian of sigma 1), then
    // 4 % more gain and a small lift.
    std::vector<float> sharpen = Gaussian(5, 1.0);
    for (float& v : sharpen) v *= -0.6f;
    sharpen[12] += 1.6f;
    for (float& v : sharpen) v *= 1.04f;
    m.layers.push_back(Depthwise(0, 5, Repeat(sharpen, 3), {0.012f, 0.012f, 0.012f}));

    // t2: luminance.
    m.layers.push_back(Conv(0, 1, 1, 1, {0.299f, 0.587f, 0.114f}, {0.0f}));

    // t3: mean of the disc (radius 3) and of the ring (radius 5..7) around
    // every pixel.
    std::vector<float> discRing = Annulus(15, 0.0, 3.0, 1.0);
    const std::vector<float> ring = Annulus(15, 5.0, 7.0, 1.0);
    discRing.insert(discRing.end(), ring.begin(), ring.end());
    m.layers.push_back(Conv(2, 2, 15, 1, discRing, {0.0f, 0.0f}));

    // t4, t5: three soft conditions, each 0.5 + 8 x margin, clamped to 0..1:
    // the ring is brighter than the disc by 0.25, the disc is darker than
    // 0.45, the ring is lighter than 0.55.
    m.layers.push_back(Conv(3, 3, 1, 1,
                            {-8.0f, 8.0f,   // ring - disc - 0.25
                             -8.0f, 0.0f,   // 0.45 - disc
                             0.0f, 8.0f},   // ring - 0.55
                            {0.5f - 2.0f, 0.5f + 3.6f, 0.5f - 4.4f}));
    m.layers.push_back(Clamp(4, 0.0f, 1.0f));

    // t6, t7: all three at once marks the centres of dark discs.
    m.layers.push_back(Conv(5, 1, 1, 1, {1.0f, 1.0f, 1.0f}, {-2.0f}));
    m.layers.push_back(Clamp(6, 0.0f, 1.0f));

    // t8, t9: spread the centres over the disc: lit where about three centre
    // pixels lie within 4 pixels.
    m.layers.push_back(Conv(7, 1, 9, 1, Disc(9, 4.0, 1.5f), {-3.0f}));
    m.layers.push_back(Simple(LayerType::Sigmoid, {8}));

    // t10: colour and mask.
    m.layers.push_back(Simple(LayerType::Concat, {1, 9}));
    return m;
}

ModelDesc VenalisModel() {
    ModelDesc m;
    m.name = "Venalis";
    m.kind = ModelKind::Tiled;
    m.inputChannels = 3;
    m.outputChannels = 3;
    m.info = "hand-built smoothing network";
    // 65 % of a Gaussian of sigma 1.5 plus 35 % of the pixel itself.
    std::vector<float> blur = Gaussian(7, 1.5);
    for (float& v : blur) v *= 0.65f;
    m.layers.push_back(Depthwise(0, 7, Repeat(blur, 3), {0.0f, 0.0f, 0.0f}));
    m.layers.push_back(Depthwise(0, 1, {0.35f, 0.35f, 0.35f}, {0.0f, 0.0f, 0.0f}));
    m.layers.push_back(Simple(LayerType::Add, {1, 2}));
    return m;
}

ModelDesc FaceSizeModel() {
    ModelDesc m;
    m.name = "regression_facesize";
    m.kind = ModelKind::Vector;
    m.inputChannels = 3;
    m.outputChannels = 1;
    m.inputWidth = 256;
    m.inputHeight = 256;
    m.info = "hand-built face-size estimate from the share of skin-coloured pixels";
    // Five soft skin-colour conditions, each 0.5 + 10 x margin, clamped:
    // r > 0.35, r > g + 0.04, g > b, r > b + 0.1, r < b + 0.6.
    const float k = 10.0f;
    m.layers.push_back(Conv(0, 5, 1, 1,
                            {k, 0.0f, 0.0f,    //
                             k, -k, 0.0f,      //
                             0.0f, k, -k,      //
                             k, 0.0f, -k,      //
                             -k, 0.0f, k},     //
                            {0.5f - 0.35f * k, 0.5f - 0.04f * k, 0.5f, 0.5f - 0.1f * k, 0.5f + 0.6f * k}));
    m.layers.push_back(Clamp(1, 0.0f, 1.0f));
    // All five: a skin pixel.
    m.layers.push_back(Conv(2, 1, 1, 1, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {-4.0f}));
    m.layers.push_back(Clamp(3, 0.0f, 1.0f));
    m.layers.push_back(Simple(LayerType::GlobalAvgPool, {4}));
    m.layers.push_back(Dense(5, 1, {0.6f}, {0.0f}));
    return m;
}

}  // namespace quorvelle::models
