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

// The 5 x 5 spreading pattern: the middle row whole, the rows above and below
// their three middle taps (reaching twice as far sideways as up and down, as
// an eye opening does).
LayerDesc SpreadLayer(uint16_t input, int dilation) {
    Taps spread(1, 1, 5);
    for (int kx = 0; kx < 5; ++kx) spread.Set(0, 0, 2, kx, 1.0f);
    for (int kx = 1; kx < 4; ++kx) {
        spread.Set(0, 0, 1, kx, 1.0f);
        spread.Set(0, 0, 3, kx, 1.0f);
    }
    return spread.Layer(input, dilation);
}

// Every offset up to one tap in each direction.
LayerDesc FillLayer(uint16_t input) {
    Taps fill(1, 1, 3);
    for (int ky = 0; ky < 3; ++ky)
        for (int kx = 0; kx < 3; ++kx) fill.Set(0, 0, ky, kx, 1.0f);
    return fill.Layer(input, 1);
}

// The eye finder shared by both main networks. It works on the photograph
// pooled to half size (level 1) and to a quarter (level 2): an iris is a
// dark round blob, darker than the ring around it and not skin-coloured,
// with whites on both sides (light and nearly colourless, or at least much
// lighter than the iris and not skin), skin above and below
// it and skin again beyond the corners of the eye. Nine sizes half an octave
// apart (iris radii of about 3 to 45 pixels) are tested, each on features
// blurred by about a quarter of its radius; the finds are spread over the
// openings of their eyes. The result is at level 1.
struct EyeFinder {
    uint16_t pooled = 0;    // the photograph at level 1
    uint16_t features = 0;  // [luma, whiteness, skinness] at level 1, clamped to 0..1
    uint16_t score = 0;     // the eyes' openings at level 1, about 0..1, skin not yet cut away
};

EyeFinder FindEyes(Graph& g) {
    EyeFinder f;
    f.pooled = g.Add(Simple(LayerType::AvgPool2, {0}));
    // Luma; whiteness: light and without colour (the whites, paper), a
    // light, not reddish part less a blue part; skin.
    const float luma[3] = {0.299f, 0.587f, 0.114f};
    Taps parts(3, 7, 1);
    for (int c = 0; c < 3; ++c) parts.Centre(0, c, luma[c]);
    for (int c = 0; c < 3; ++c) parts.Centre(1, c, 2.0f * luma[c]);
    parts.Centre(1, 0, -2.5f);
    parts.Centre(1, 2, 2.5f);
    parts.bias[1] = -0.75f;
    parts.Centre(2, 2, 2.5f);
    parts.Centre(2, 0, -2.5f);
    parts.bias[2] = -0.05f;
    SkinConditions(parts, 3, 0.18f);  // fair and pinkish skin too
    // And green nearer blue than red (red above green by a quarter of red
    // above blue, fully so 0.04 beyond): beige, gold, yellow and ochre, whose
    // green is near their red, are not skin, however warm.
    parts.Centre(6, 0, 25.0f * 0.75f);
    parts.Centre(6, 1, -25.0f);
    parts.Centre(6, 2, 25.0f * 0.25f);
    const uint16_t colourParts = g.Add(Clamp(g.Add(parts.Layer(f.pooled, 1)), 0.0f, 1.0f));
    Taps feat(7, 3, 1);
    feat.Centre(kLuma, 0, 1.0f);
    feat.Centre(kWhite, 1, 1.0f);
    feat.Centre(kWhite, 2, -2.0f);
    for (int i = 3; i < 7; ++i) feat.Centre(kSkinness, i, 1.0f);
    feat.bias[kSkinness] = -3.0f;
    f.features = g.Add(Clamp(g.Add(feat.Layer(colourParts, 1)), 0.0f, 1.0f));

    // The feature pyramid: at level 1 as pooled; at level 2 pooled again,
    // then blurred by binomial steps one and two of its pixels apart (blur
    // spreads of about 0.6, 1.2, 3 and 6 photograph pixels).
    const auto blur = [&](uint16_t in, int dilation) {
        return g.Add(Depthwise(in, 3, Repeat(Binomial3(), 3), {0, 0, 0}, dilation));
    };
    const uint16_t f2 = g.Add(Simple(LayerType::AvgPool2, {f.features}));
    // For the small sizes, whiteness spread sideways (the sum over three
    // pixels in a row, clamped): in a real eye the iris is seldom in the
    // middle of the opening, and at half size the white on its narrow side
    // is a pixel wide, one pixel nearer or farther than the ring test looks.
    std::vector<float> sideways(27, 0.0f);
    sideways[kLuma * 9 + 4] = 1.0f;
    sideways[kSkinness * 9 + 4] = 1.0f;
    for (int kx = 3; kx < 6; ++kx) sideways[kWhite * 9 + kx] = 1.0f;
    const uint16_t f1 = g.Add(Clamp(g.Add(Depthwise(f.features, 3, sideways, {0, 0, 0})), 0.0f, 1.0f));
    const uint16_t b2 = blur(f2, 1);
    const uint16_t b3 = blur(b2, 2);

    // Per size: the level it is tested at and the features (blurred by about
    // a quarter of the radius). Every size asks for skin beyond the eye's
    // corners too: without it, dark gaps beside light edges (a box beside a
    // wheel, a star between light patches) pass for small eyes.
    struct Size {
        double radius;
        int level;
        uint16_t features;
    };
    const Size sizes[] = {{2.8, 1, f1},  {4.0, 1, f1},  {5.7, 1, f1},  {8.0, 2, f2}, {11.3, 2, b2},
                          {16.0, 2, b2}, {22.6, 2, b3}, {32.0, 2, b3}, {45.0, 2, b3}};
    std::vector<uint16_t> found;
    for (const Size& s : sizes) {
        // The kernel is spread so that its inner ring lies 1.5 radii from the
        // centre and its outer ring, for the corners, 3 radii.
        const int ring = std::max(1, static_cast<int>(std::lround(1.5 * s.radius / (1 << s.level))));
        const int k = 5, mid = k / 2, n = 4;
        Taps a(3, n, k);
        // 0, 1: white on the left, white on the right. A white in shadow is
        // hardly white, so being much lighter than the centre counts too,
        // and being skin against it.
        for (int o = 0; o < 2; ++o) {
            const int kx = o == 0 ? mid - 1 : mid + 1;
            a.Set(o, kWhite, mid, kx, 5.0f);
            a.Set(o, kLuma, mid, kx, 3.0f);
            a.Set(o, kLuma, mid, mid, -3.0f);
            a.Set(o, kSkinness, mid, kx, -2.0f);
            a.bias[o] = -0.5f;
        }
        // 2: the centre darker than the inner ring, and not skin.
        const float kC = 6.0f;
        for (int ky = mid - 1; ky <= mid + 1; ++ky)
            for (int kx = mid - 1; kx <= mid + 1; ++kx)
                if (ky != mid || kx != mid) a.Set(2, kLuma, ky, kx, kC / 8.0f);
        a.Set(2, kLuma, mid, mid, -kC);
        a.Set(2, kSkinness, mid, mid, -3.0f);  // an iris is not skin-coloured
        a.bias[2] = -0.3f;
        // 3: skin above and below and beyond both corners of the eye, all
        // of them: the sum is only high enough when none is missing. Four
        // channels are as cheap as one; a fifth costs as much again.
        a.Set(3, kSkinness, mid - 1, mid, 2.5f);
        a.Set(3, kSkinness, mid + 1, mid, 2.5f);
        a.Set(3, kSkinness, mid, 0, 2.5f);
        a.Set(3, kSkinness, mid, 4, 2.5f);
        a.bias[3] = -2.5f * 2.8f;
        const uint16_t conditions = g.Add(Clamp(g.Add(a.Layer(s.features, ring)), 0.0f, 1.0f));
        // All of them, sharply: weak finds must not add up when they are spread.
        Taps c(n, 1, 1);
        for (int i = 0; i < n; ++i) c.Centre(0, i, 3.0f);
        c.bias[0] = -(3.0f * n - 1.7f);
        found.push_back(g.Add(Clamp(g.Add(c.Layer(conditions, 1)), 0.0f, 1.0f)));
    }

    // Spread the finds over the openings of their eyes, the larger before
    // more steps: at level 2 the three largest sizes by 24 photograph
    // pixels, then with the next three by 8 and by 4, then at level 1 with
    // the three smallest by 4 and by 2.
    const auto add = [&](uint16_t a, uint16_t b) { return g.Add(Simple(LayerType::Add, {a, b})); };
    const auto clamped = [&](LayerDesc layer) { return g.Add(Clamp(g.Add(std::move(layer)), 0.0f, 1.0f)); };
    uint16_t mask = add(add(found[6], found[7]), found[8]);
    mask = clamped(SpreadLayer(mask, 6));
    mask = add(add(add(mask, found[3]), found[4]), found[5]);
    mask = clamped(SpreadLayer(mask, 2));
    mask = clamped(FillLayer(mask));
    mask = g.Add(Simple(LayerType::Upsample2, {mask}));
    mask = add(add(add(mask, found[0]), found[1]), found[2]);
    mask = clamped(SpreadLayer(mask, 2));
    f.score = clamped(FillLayer(mask));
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
    // follows the opening of the eye; made at level 1 and brought up.
    const uint16_t found = g.Add(Simple(LayerType::Concat, {eyes.score, eyes.features}));
    Taps mask(4, 1, 1);
    mask.Centre(0, 0, 12.0f);
    mask.Centre(0, 1 + kSkinness, -12.0f);
    mask.bias[0] = -6.0f;
    const uint16_t eyeMask = g.Then(LayerType::Sigmoid, g.Add(mask.Layer(found, 1)));
    g.Add(Simple(LayerType::Concat, {colour, g.Then(LayerType::Upsample2, eyeMask)}));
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
    // The change inside an eye, made at level 1 (half size): an unsharp mask
    // (0.9 over the binomial blur) and a small lift in channels 0-2, and in
    // channel 3 red pulled towards green (less red in the whites and their
    // veins), which only the whites get.
    Taps change4(3, 4, 3);
    const std::vector<float> b = Binomial3();
    for (int c = 0; c < 3; ++c) {
        for (int i = 0; i < 9; ++i) change4.Set(c, c, i / 3, i % 3, -0.9f * b[i]);
        change4.Centre(c, c, 0.9f);
        change4.bias[c] = 0.02f;
    }
    change4.Centre(3, 0, -1.0f);
    change4.Centre(3, 1, 1.0f);
    const uint16_t change = g.Add(change4.Layer(eyes.pooled, 1));
    // A soft-edged gate: the mask smoothed over a few pixels.
    const uint16_t gate = g.Add(Depthwise(eyes.score, 3, Binomial3(), {0}, 1));
    // Where the whites are: whiteness smoothed and raised, so that a thin
    // red vein between white counts as white while a brown iris, dark and
    // reddish, does not (a pull towards green turns it grey-green).
    Taps whites(3, 1, 3);
    for (int i = 0; i < 9; ++i) whites.Set(0, kWhite, i / 3, i % 3, 5.0f * b[i]);
    whites.bias[0] = -0.2f;
    const uint16_t white = g.Add(Clamp(g.Add(whites.Layer(eyes.features, 1)), 0.0f, 1.0f));
    const uint16_t parts = g.Add(Simple(LayerType::Concat, {change, gate, eyes.features, white}));
    // The gated change is the change shrunk by K (1 - gate + skin) towards
    // zero: exactly zero where the gate is 0 (|change| stays below K) and on
    // skin, the whole change on the iris, the pupil, the whites and the
    // lashes. The pull is shrunk by Kw (1 - white) more.
    const float K = 0.6f, Kw = 0.5f;
    constexpr int kGate = 4, kFeatures = 5, kWhites = 8;
    Taps split(9, 8, 1);
    for (int c = 0; c < 4; ++c) {
        for (int sgn = 0; sgn < 2; ++sgn) {
            const float s = sgn == 0 ? 1.0f : -1.0f;
            const int o = c * 2 + sgn;
            split.Centre(o, c, s);
            split.Centre(o, kGate, K);
            split.Centre(o, kFeatures + kSkinness, -K);
            split.bias[o] = -K;
            if (c == 3) {
                split.Centre(o, kWhites, Kw);
                split.bias[o] -= Kw;
            }
        }
    }
    const uint16_t halves = g.Add(Simple(LayerType::Relu, {g.Add(split.Layer(parts, 1))}));
    Taps join(8, 3, 1);
    for (int c = 0; c < 3; ++c) {
        join.Centre(c, c * 2, 1.0f);
        join.Centre(c, c * 2 + 1, -1.0f);
    }
    join.Centre(0, 6, 1.0f);  // the pull, on red
    join.Centre(0, 7, -1.0f);
    // Brought up to the photograph's size; an exact zero stays an exact zero.
    g.Add(Simple(LayerType::Add, {0, g.Then(LayerType::Upsample2, g.Add(join.Layer(halves, 1)))}));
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
