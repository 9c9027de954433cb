#include "StandardModels.h"

#include <algorithm>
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

LayerDesc Depthwise(uint16_t input, int kernel, std::vector<float> weights, const std::vector<float>& bias,
                    int dilation = 1) {
    LayerDesc l;
    l.type = LayerType::DepthwiseConv;
    l.inputs = {input};
    l.kernel = static_cast<uint8_t>(kernel);
    l.dilation = static_cast<uint8_t>(dilation);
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

std::vector<float> Repeat(const std::vector<float>& v, int times) {
    std::vector<float> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Builds a layer graph: every Add returns the tensor the new layer produces.
class Graph {
public:
    explicit Graph(ModelDesc& model) : model_(model) {}
    uint16_t Add(LayerDesc layer) {
        model_.layers.push_back(std::move(layer));
        return static_cast<uint16_t>(model_.layers.size());
    }
    uint16_t Then(LayerType type, uint16_t input) { return Add(Simple(type, {input})); }

private:
    ModelDesc& model_;
};

// A convolution given tap by tap: weight w from input channel in at kernel
// row ky, column kx to output channel out (the centre of a k x k kernel is
// k / 2, k / 2).
struct Taps {
    int in, out, k;
    std::vector<float> weights, bias;
    Taps(int inChannels, int outChannels, int kernel)
        : in(inChannels), out(outChannels), k(kernel),
          weights(static_cast<std::size_t>(inChannels) * outChannels * kernel * kernel, 0.0f),
          bias(outChannels, 0.0f) {}
    void Set(int o, int i, int ky, int kx, float w) {
        weights[((static_cast<std::size_t>(o) * in + i) * k + ky) * k + kx] += w;
    }
    void Centre(int o, int i, float w) { Set(o, i, k / 2, k / 2, w); }
    LayerDesc Layer(uint16_t input, int dilation) const { return Conv(input, out, k, dilation, weights, bias); }
};

// The 3 x 3 binomial kernel ([1 2 1] / 4 in each direction).
std::vector<float> Binomial3() {
    const float b[3] = {0.25f, 0.5f, 0.25f};
    std::vector<float> out(9);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) out[y * 3 + x] = b[y] * b[x];
    return out;
}

// Three soft conditions that together make skin, whatever the exposure: red
// above blue by the given share of the luma or more (fully so 1/8 above
// it), but by less than 0.95 of it (lips and tiles are redder), and not
// dark. Written into channels first, first + 1 and first + 2 of a 1 x 1
// convolution from RGB; skin is where all three are 1 (their sum less 2,
// clamped).
void SkinConditions(Taps& t, int first, float share) {
    const float luma[3] = {0.299f, 0.587f, 0.114f};
    for (int c = 0; c < 3; ++c) {
        t.Centre(first, c, -8.0f * share * luma[c]);
        t.Centre(first + 1, c, 8.0f * 0.95f * luma[c]);
        t.Centre(first + 2, c, 6.0f * luma[c]);
    }
    t.Centre(first, 0, 8.0f);
    t.Centre(first, 2, -8.0f);
    t.Centre(first + 1, 0, -8.0f);
    t.Centre(first + 1, 2, 8.0f);
    t.bias[first + 2] = -6.0f * 0.12f;
}

// Channels of the feature planes the eye finder works on.
enum Feature { kLuma = 0, kWhite = 1, kSkinness = 2 };

// The eye finder shared by both main networks. From the photograph (tensor
// 0) it computes, per pixel, how much the pixel belongs to an eye: an iris
// (a dark round blob, darker than the ring around it), with light, nearly
// colourless whites on both sides and skin above and below it, found at four
// sizes an octave apart (iris radii of about 3 to 30 pixels), then spread
// over the opening of the eye. Returns the tensor of that score (one
// channel, roughly 0..1 before the caller's threshold) and fills planes with
// the blurred feature planes, finest first.
struct EyeFinder {
    uint16_t score = 0;
    uint16_t features = 0;             // [luma, whiteness, skinness], clamped to 0..1
    std::vector<uint16_t> levels;      // the features blurred: levels[i] by 2^i - 1 binomial steps
};

EyeFinder FindEyes(Graph& g) {
    EyeFinder f;
    // Luma; whiteness: light and without colour (the whites, paper), a
    // light, not reddish part less a blue part; skin.
    const float luma[3] = {0.299f, 0.587f, 0.114f};
    Taps parts(3, 6, 1);
    for (int c = 0; c < 3; ++c) parts.Centre(0, c, luma[c]);
    for (int c = 0; c < 3; ++c) parts.Centre(1, c, 2.0f * luma[c]);
    parts.Centre(1, 0, -2.5f);
    parts.Centre(1, 2, 2.5f);
    parts.bias[1] = -0.75f;
    parts.Centre(2, 2, 2.5f);
    parts.Centre(2, 0, -2.5f);
    parts.bias[2] = -0.05f;
    SkinConditions(parts, 3, 0.18f);  // fair and pinkish skin too
    const uint16_t colourParts = g.Add(Clamp(g.Add(parts.Layer(0, 1)), 0.0f, 1.0f));
    Taps feat(6, 3, 1);
    feat.Centre(kLuma, 0, 1.0f);
    feat.Centre(kWhite, 1, 1.0f);
    feat.Centre(kWhite, 2, -2.0f);
    for (int i = 3; i < 6; ++i) feat.Centre(kSkinness, i, 1.0f);
    feat.bias[kSkinness] = -2.0f;
    f.features = g.Add(Clamp(g.Add(feat.Layer(colourParts, 1)), 0.0f, 1.0f));
    f.levels.push_back(f.features);

    // A binomial pyramid without subsampling: level i+1 is level i blurred
    // by the 3 x 3 binomial kernel spread by 2^i.
    for (int i = 0; i < 4; ++i)
        f.levels.push_back(g.Add(Depthwise(f.levels.back(), 3, Repeat(Binomial3(), 3), {0, 0, 0}, 1 << i)));

    // Per size j: level j - 1 (blurred by about a quarter of the iris
    // radius r, so that the thin whites keep their light) looked at in the
    // centre and on a ring of eight points 1.5 r away.
    std::vector<uint16_t> found(6, 0);
    for (int j = 2; j <= 5; ++j) {
        const double radius = 4.0 * std::sqrt((std::pow(4.0, j - 1) - 1.0) / 6.0);
        const int ring = std::min(32, static_cast<int>(std::lround(1.5 * radius)));
        Taps a(3, 5, 3);
        // 0, 1: white on the left, white on the right.
        a.Set(0, kWhite, 1, 0, 5.0f);
        a.Set(1, kWhite, 1, 2, 5.0f);
        a.bias[0] = a.bias[1] = -0.5f;
        // 2: the centre darker than the ring, and not skin.
        const float kC = 6.0f;
        for (int ky = 0; ky < 3; ++ky)
            for (int kx = 0; kx < 3; ++kx)
                if (ky != 1 || kx != 1) a.Set(2, kLuma, ky, kx, kC / 8.0f);
        a.Set(2, kLuma, 1, 1, -kC);
        a.Set(2, kSkinness, 1, 1, -3.0f);  // an iris is not skin-coloured
        a.bias[2] = -0.3f;
        // 3, 4: skin above, skin below.
        a.Set(3, kSkinness, 0, 1, 2.5f);
        a.Set(4, kSkinness, 2, 1, 2.5f);
        a.bias[3] = a.bias[4] = -0.5f;
        const uint16_t conditions = g.Add(Clamp(g.Add(a.Layer(f.levels[j - 1], ring)), 0.0f, 1.0f));
        // All five, sharply: weak finds must not add up when they are spread.
        Taps c(5, 1, 1);
        for (int i = 0; i < 5; ++i) c.Centre(0, i, 3.0f);
        c.bias[0] = -13.3f;
        found[j] = g.Add(Clamp(g.Add(c.Layer(conditions, 1)), 0.0f, 1.0f));
    }

    // Spread the finds over the openings of their eyes: three dilations of
    // a kernel twice as wide as tall (25, 5 and 1 pixels apart, so together
    // offsets up to 62 sideways and 33 up and down), the larger finds
    // before the first, the smaller before the second. The caller keeps the
    // part that is not skin.
    Taps spread(1, 1, 5);
    for (int kx = 0; kx < 5; ++kx) spread.Set(0, 0, 2, kx, 1.0f);
    for (int kx = 1; kx < 4; ++kx) {
        spread.Set(0, 0, 1, kx, 1.0f);
        spread.Set(0, 0, 3, kx, 1.0f);
    }
    uint16_t mask = g.Add(Simple(LayerType::Add, {found[5], found[4]}));
    mask = g.Add(Clamp(g.Add(spread.Layer(mask, 25)), 0.0f, 1.0f));
    mask = g.Add(Simple(LayerType::Add, {mask, found[3]}));
    mask = g.Add(Simple(LayerType::Add, {mask, found[2]}));
    mask = g.Add(Clamp(g.Add(spread.Layer(mask, 5)), 0.0f, 1.0f));
    // The last step fills every offset up to two pixels, also up and down,
    // so that the small finds have no holes.
    Taps fill(1, 1, 5);
    for (int ky = 0; ky < 5; ++ky)
        for (int kx = 0; kx < 5; ++kx) fill.Set(0, 0, ky, kx, 1.0f);
    mask = g.Add(Clamp(g.Add(fill.Layer(mask, 1)), 0.0f, 1.0f));
    f.score = mask;
    return f;
}

}  // namespace

ModelDesc OcellineModel() {
    ModelDesc m;
    m.name = "Ocelline";
    m.kind = ModelKind::Tiled;
    m.inputChannels = 3;
    m.outputChannels = 4;
    m.info = "hand-built portrait network: clearer eyes (iris contrast and detail) and an eye mask";
    Graph g(m);
    const EyeFinder eyes = FindEyes(g);
    // Colour: detail brought out (unsharp mask of 1.0 over a Gaussian of
    // sigma 1.2), 8 % more contrast around mid grey and a small lift.
    std::vector<float> sharpen = Gaussian(5, 1.2);
    for (float& v : sharpen) v *= -1.0f;
    sharpen[12] += 2.0f;
    for (float& v : sharpen) v *= 1.08f;
    const uint16_t colour = g.Add(Depthwise(0, 5, Repeat(sharpen, 3), {-0.02f, -0.02f, -0.02f}));
    // The mask: one where an eye was found, except on skin, so that it
    // follows the opening of the eye.
    const uint16_t found = g.Add(Simple(LayerType::Concat, {eyes.score, eyes.features}));
    Taps mask(4, 1, 1);
    mask.Centre(0, 0, 12.0f);
    mask.Centre(0, 1 + kSkinness, -12.0f);
    mask.bias[0] = -6.0f;
    const uint16_t eyeMask = g.Add(mask.Layer(found, 1));
    g.Add(Simple(LayerType::Sigmoid, {eyeMask}));
    g.Add(Simple(LayerType::Concat, {colour, static_cast<uint16_t>(m.layers.size())}));
    return m;
}

ModelDesc VenalisModel() {
    ModelDesc m;
    m.name = "Venalis";
    m.kind = ModelKind::Tiled;
    m.inputChannels = 3;
    m.outputChannels = 3;
    m.info = "hand-built eye retouch: crisper iris edge, brighter and less red whites, nothing else touched";
    Graph g(m);
    const EyeFinder eyes = FindEyes(g);
    // The change inside an eye: an unsharp mask (0.9 over a Gaussian of
    // sigma 1.3), red pulled towards green (less red in the whites and the
    // veins) and a small lift.
    std::vector<float> detail = Gaussian(5, 1.3);
    for (float& v : detail) v *= -0.9f;
    detail[12] += 0.9f;
    const uint16_t sharp = g.Add(Depthwise(0, 5, Repeat(detail, 3), {0, 0, 0}));
    // A soft-edged gate: the mask smoothed over a few pixels.
    const uint16_t gate = g.Add(Depthwise(eyes.score, 3, Binomial3(), {0}, 2));
    const uint16_t parts = g.Add(Simple(LayerType::Concat, {sharp, 0, gate, eyes.features}));
    // change_c = sharp_c + colour_c; the gated change is change_c shrunk by
    // K (1 - gate + skin) towards zero: exactly zero where the gate is 0
    // (|change| stays below K) and on skin, the whole change on the iris,
    // the pupil, the whites and the lashes.
    const float K = 0.6f;
    Taps split(10, 6, 1);
    for (int c = 0; c < 3; ++c) {
        for (int sgn = 0; sgn < 2; ++sgn) {
            const float s = sgn == 0 ? 1.0f : -1.0f;
            const int o = c * 2 + sgn;
            split.Centre(o, c, s);  // the detail
            if (c == 0) {
                split.Centre(o, 3, -0.5f * s);  // less red
                split.Centre(o, 4, 0.5f * s);
            }
            split.Centre(o, 6, K);
            split.Centre(o, 7 + kSkinness, -K);
            split.bias[o] = 0.02f * s - K;
        }
    }
    const uint16_t halves = g.Add(Simple(LayerType::Relu, {g.Add(split.Layer(parts, 1))}));
    Taps join(6, 3, 1);
    for (int c = 0; c < 3; ++c) {
        join.Centre(c, c * 2, 1.0f);
        join.Centre(c, c * 2 + 1, -1.0f);
    }
    const uint16_t change = g.Add(join.Layer(halves, 1));
    g.Add(Simple(LayerType::Add, {0, change}));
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
    m.info = "hand-built face-size estimate: the longest upright run of skin as a share of the frame height";
    Graph g(m);
    // Skin, as the eye finder sees it, smoothed over a few pixels.
    Taps parts(3, 3, 1);
    SkinConditions(parts, 0, 0.3f);  // not the warm greys of floors and walls
    const uint16_t conditions = g.Add(Clamp(g.Add(parts.Layer(0, 1)), 0.0f, 1.0f));
    Taps all(3, 1, 1);
    for (int i = 0; i < 3; ++i) all.Centre(0, i, 1.0f);
    all.bias[0] = -2.0f;
    const uint16_t skin = g.Add(Clamp(g.Add(all.Layer(conditions, 1)), 0.0f, 1.0f));
    const uint16_t smooth = g.Add(Depthwise(skin, 3, Binomial3(), {0}));

    // Upright runs: where the mean of the skin over a vertical segment of
    // (2 m + 1) taps, d pixels apart, is 0.85 or more. Each (d, m) is one
    // run length; a face with its neck is such a run a little shorter than
    // the head, so 1.1 times the run's share of the 256 rows is the ratio it
    // stands for.
    struct Run {
        int d, m;
    };
    const std::vector<std::vector<Run>> groups = {{{1, 5}, {1, 7}},
                                                  {{3, 3}, {3, 4}, {3, 5}, {3, 6}, {3, 7}},
                                                  {{8, 3}, {8, 4}, {8, 5}, {8, 6}}};
    std::vector<uint16_t> runs;
    std::vector<float> lengths;
    for (const std::vector<Run>& group : groups) {
        Taps t(1, static_cast<int>(group.size()), 15);
        for (std::size_t i = 0; i < group.size(); ++i) {
            const int taps = 2 * group[i].m + 1;
            for (int ky = 7 - group[i].m; ky <= 7 + group[i].m; ++ky)
                t.Set(static_cast<int>(i), 0, ky, 7, 20.0f / static_cast<float>(taps));
            t.bias[i] = -20.0f * 0.8f;
            lengths.push_back(1.1f * static_cast<float>(taps * group[i].d) / 256.0f);
        }
        runs.push_back(g.Add(Clamp(g.Add(t.Layer(smooth, group.front().d)), 0.0f, 1.0f)));
    }
    const uint16_t pooled = g.Add(Simple(LayerType::GlobalAvgPool, {g.Add(Simple(LayerType::Concat, runs))}));
    // A run length counts once more than about twenty pixels have it; the
    // ratio is the longest that counts.
    const int n = static_cast<int>(lengths.size());
    std::vector<float> gain(static_cast<std::size_t>(n) * n, 0.0f), offset(n, -1.0f);
    for (int i = 0; i < n; ++i) gain[static_cast<std::size_t>(i) * n + i] = 65536.0f / 20.0f;
    const uint16_t counted = g.Add(Clamp(g.Add(Dense(pooled, n, gain, offset)), 0.0f, 1.0f));
    std::vector<float> steps(n);
    for (int i = 0; i < n; ++i) steps[i] = lengths[i] - (i > 0 ? lengths[i - 1] : 0.0f);
    g.Add(Dense(counted, 1, steps, {0.0f}));
    return m;
}

}  // namespace quorvelle::models
