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

// The retouch inside the eyes' openings, shared by both main networks. The
// input is the photograph and, in channel 3, how far inside an opening each
// pixel lies (the locator stage's channel: 0 outside, 1 a little inside the
// outline). Returned: the colour change the edition asks for (3 channels),
// shrunk towards zero by K (1 - depth), so that it fades out towards the
// outline; the library keeps the photograph outside the openings.
struct EyeRetouch {
    float detail = 0.0f;    // unsharp amount over the blur
    int blurSize = 3;       // 3: the binomial kernel, 5: a Gaussian of sigma 1.2
    float whiteLift = 0.0f;  // added to all three channels of a white
    float gain = 0.0f;       // each channel raised by this share of itself
    float redPull = 0.0f;    // share of (green - red) added to the red of a white
    float wideContrast = 0.0f;  // gain of the luma over a wider blur (lighter lifted, darker deepened)
};

constexpr int kDepth = 3;
// The gates: every change is shrunk by K (1 - depth), the pull of the
// whites' red by Kw (1 - whiteness) more.
constexpr float K = 0.12f, Kw = 0.06f;

uint16_t RetouchEyes(Graph& g, const EyeRetouch& r) {
    const float luma[3] = {0.299f, 0.587f, 0.114f};
    // How far each pixel is from grey: |r - g| and |g - b| in four halves.
    Taps hue(4, 4, 1);
    hue.Centre(0, 0, 1.0f), hue.Centre(0, 1, -1.0f);
    hue.Centre(1, 0, -1.0f), hue.Centre(1, 1, 1.0f);
    hue.Centre(2, 1, 1.0f), hue.Centre(2, 2, -1.0f);
    hue.Centre(3, 1, -1.0f), hue.Centre(3, 2, 1.0f);
    const uint16_t tint = g.Then(LayerType::Relu, g.Add(hue.Layer(0, 1)));
    // A white: light, not blue or green (a blue or green iris is not white);
    // a little red is allowed, since it is what Venalis takes out.
    Taps white(8, 1, 1);
    for (int c = 0; c < 3; ++c) white.Centre(0, c, 5.0f * luma[c]);
    white.Centre(0, 4, -1.0f);  // red above green
    for (int i = 2; i < 4; ++i) white.Centre(0, 4 + i, -4.0f);
    white.bias[0] = -5.0f * 0.30f;
    const uint16_t whiteness =
        g.Add(Clamp(g.Add(white.Layer(g.Add(Simple(LayerType::Concat, {0, tint})), 1)), 0.0f, 1.0f));
    const std::vector<float> kernel = r.blurSize == 5 ? Gaussian(5, 1.2) : Binomial3();
    const uint16_t blur = g.Add(Depthwise(0, r.blurSize, Repeat(kernel, 4), {0, 0, 0, 0}));
    // Contrast over a blur twice as wide, in luma and for grey pixels only:
    // in an eye in shadow the whites are too dark to count as whites and
    // the unsharp detail above finds little, but the whites are still
    // lighter than the iris and lids around them. A pixel's colour (a brown
    // iris, lighter than its pupil) holds it back, so an iris keeps its hue.
    const uint16_t wide = g.Add(Depthwise(0, 5, Repeat(Gaussian(5, 1.2), 4), {0, 0, 0, 0}, 2));
    Taps contrast(12, 2, 1);  // from [photograph (4), wide blur (4), tint (4)]: lighter, darker
    for (int o = 0; o < 2; ++o) {
        const float sign = o == 0 ? 1.0f : -1.0f;
        const float a = r.wideContrast;
        for (int c = 0; c < 3; ++c) {
            contrast.Centre(o, c, a * sign * luma[c]);
            contrast.Centre(o, 4 + c, -a * sign * luma[c]);
        }
        contrast.Centre(o, 8, -0.25f * a);  // red above green: some allowed, whites in shadow are pinkish
        contrast.Centre(o, 9, -a);
        contrast.Centre(o, 10, -a);
        contrast.Centre(o, 11, -a);
    }
    constexpr float kMostApart = 0.04f;  // about 10 levels: enough to show in shadow, no glare in a lit eye
    const uint16_t apart =
        g.Add(Clamp(g.Add(contrast.Layer(g.Add(Simple(LayerType::Concat, {0, wide, tint})), 1)), 0.0f, kMostApart));
    // The change, from [photograph (4), blur (4), whiteness, lighter,
    // darker]: detail, a lift in proportion to each channel (a pupil stays
    // dark, an iris keeps its hue), a lift of the whites and the wider
    // contrast.
    const uint16_t parts = g.Add(Simple(LayerType::Concat, {0, blur, whiteness, apart}));
    constexpr int kBlur = 4, kWhiteness = 8, kLighter = 9, kDarker = 10;
    Taps change(11, 3, 1);
    for (int c = 0; c < 3; ++c) {
        change.Centre(c, c, r.detail + r.gain);
        change.Centre(c, kBlur + c, -r.detail);
        change.Centre(c, kWhiteness, r.whiteLift);
        change.Centre(c, kLighter, 1.0f);
        change.Centre(c, kDarker, -1.0f);
    }
    const uint16_t delta = g.Add(change.Layer(parts, 1));
    // Red pulled towards green, for the whites only; at most by Kw, so that
    // a pixel that is no white (a brown iris) gets none of it.
    Taps redness(4, 1, 1);
    redness.Centre(0, 1, r.redPull), redness.Centre(0, 0, -r.redPull);
    const uint16_t towardsGreen = g.Add(Clamp(g.Add(redness.Layer(0, 1)), -Kw, Kw));
    // The gate: each change split in halves, each shrunk by K (1 - depth);
    // the pull by Kw (1 - whiteness) more, so that mostly a white gets it.
    const uint16_t gated = g.Add(Simple(LayerType::Concat, {delta, towardsGreen, 0, whiteness}));
    constexpr int kInput = 4, kWhite = 8;
    Taps split(9, 8, 1);
    for (int c = 0; c < 4; ++c)
        for (int sgn = 0; sgn < 2; ++sgn) {
            const int o = c * 2 + sgn;
            split.Centre(o, c, sgn == 0 ? 1.0f : -1.0f);
            split.Centre(o, kInput + kDepth, K);
            split.bias[o] = -K;
            if (c == 3) {
                split.Centre(o, kWhite, Kw);
                split.bias[o] -= Kw;
            }
        }
    const uint16_t halves = g.Then(LayerType::Relu, g.Add(split.Layer(gated, 1)));
    Taps join(8, 3, 1);
    for (int c = 0; c < 3; ++c) {
        join.Centre(c, c * 2, 1.0f);
        join.Centre(c, c * 2 + 1, -1.0f);
    }
    join.Centre(0, 6, 1.0f);
    join.Centre(0, 7, -1.0f);
    return g.Add(join.Layer(halves, 1));
}

}  // namespace

ModelDesc OcellineModel() {
    ModelDesc m;
    m.name = "Ocelline";
    m.kind = ModelKind::Tiled;
    m.stage = synaptor::LocatorStage::EyeOpenings;
    m.inputChannels = 4;
    m.outputChannels = 4;
    m.info = "hand-built eye retouch on the located openings: clearer iris (detail, a small lift), lighter whites, "
             "and the openings as the mask";
    Graph g(m);
    EyeRetouch r;
    r.detail = 0.9f;
    r.blurSize = 5;
    r.whiteLift = 0.04f;
    r.gain = 0.15f;
    r.wideContrast = 8.0f;
    const uint16_t change = RetouchEyes(g, r);
    // Colour: the photograph plus the change; the mask: the openings' depth.
    Taps out(7, 4, 1);
    for (int c = 0; c < 4; ++c) out.Centre(c, c, 1.0f);
    for (int c = 0; c < 3; ++c) out.Centre(c, 4 + c, 1.0f);
    g.Add(out.Layer(g.Add(Simple(LayerType::Concat, {0, change})), 1));
    return m;
}

ModelDesc VenalisModel() {
    ModelDesc m;
    m.name = "Venalis";
    m.kind = ModelKind::Tiled;
    m.stage = synaptor::LocatorStage::EyeOpenings;
    m.inputChannels = 4;
    m.outputChannels = 3;
    m.info = "hand-built eye retouch on the located openings: crisper iris edge, lighter and less red whites, "
             "nothing else touched";
    Graph g(m);
    EyeRetouch r;
    r.detail = 1.4f;
    r.blurSize = 5;
    r.whiteLift = 0.07f;
    r.redPull = 1.0f;
    r.wideContrast = 12.0f;
    const uint16_t change = RetouchEyes(g, r);
    Taps out(7, 3, 1);
    for (int c = 0; c < 3; ++c) {
        out.Centre(c, c, 1.0f);
        out.Centre(c, 4 + c, 1.0f);
    }
    g.Add(out.Layer(g.Add(Simple(LayerType::Concat, {0, change})), 1));
    return m;
}

ModelDesc FaceSizeModel() {
    ModelDesc m;
    m.name = "regression_facesize";
    m.kind = ModelKind::Vector;
    m.stage = synaptor::LocatorStage::FaceHeights;
    m.inputChannels = 5;
    m.outputChannels = 1;
    m.inputWidth = 256;
    m.inputHeight = 256;
    m.info = "face-size estimate: the largest located face's height as a share of the frame height, else the "
             "longest upright run of skin";
    Graph g(m);
    // Skin, smoothed over a few pixels.
    Taps parts(5, 3, 1);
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
    const uint16_t skinRun = g.Add(Dense(counted, 1, steps, {0.0f}));
    // A located face decides: [skin run, red, green, blue, face share, found]
    // -> the run less 10 when a face was found (cut to zero below), and the
    // face's share, which is 0 when none was.
    const uint16_t located = g.Add(Simple(LayerType::GlobalAvgPool, {0}));
    const uint16_t both = g.Add(Simple(LayerType::Concat, {skinRun, located}));
    const uint16_t choice =
        g.Then(LayerType::Relu, g.Add(Dense(both, 2, {1, 0, 0, 0, 0, -10, 0, 0, 0, 0, 1, 0}, {0.0f, 0.0f})));
    g.Add(Dense(choice, 1, {1.0f, 1.0f}, {0.0f}));
    return m;
}

}  // namespace quorvelle::models
