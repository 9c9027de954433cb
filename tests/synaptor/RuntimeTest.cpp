// The network runtime: convolution results, tiling, scale and threads.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Network.h"
#include "SynaptorTestUtil.h"
#include "support/Portrait.h"
#include "ThreadPool.h"
#include "Tiling.h"

namespace {

using synaptor::LayerDesc;
using synaptor::LayerType;
using synaptor::ModelDesc;
using synaptor::ModelKind;
using synaptor::Network;

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Restores the thread count and kernel choice after a test.
struct RuntimeSettings {
    ~RuntimeSettings() {
        synaptor::SetThreadCount(0);
        synaptor::SelectKernelIsa(synaptor::KernelIsa::Auto);
    }
};

std::vector<float> RunTiled(const Network& net, const std::vector<float>& image, int w, int h, int tile, int step,
                       int scale) {
    std::vector<float> out(static_cast<std::size_t>(w) * h * net.desc().outputChannels);
    std::string error;
    const synaptor::ImageView view{w, h, net.desc().inputChannels, image.data()};
    EXPECT_EQ(synaptor::PredictByTiles(net, view, tile, step, scale, {}, out.data(), error),
              synaptor::RunStatus::Done)
        << error;
    return out;
}

std::vector<float> RunWhole(const Network& net, const std::vector<float>& image, int w, int h, int scale) {
    std::vector<float> out(static_cast<std::size_t>(w) * h * net.desc().outputChannels);
    std::string error;
    const synaptor::ImageView view{w, h, net.desc().inputChannels, image.data()};
    EXPECT_EQ(synaptor::PredictWhole(net, view, scale, out.data(), error), synaptor::RunStatus::Done) << error;
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

ModelDesc OneConv(int inC, int outC, int k, int d, bool depthwise, unsigned seed) {
    ModelDesc m;
    m.name = "conv";
    m.inputChannels = static_cast<uint16_t>(inC);
    m.outputChannels = static_cast<uint16_t>(depthwise ? inC : outC);
    LayerDesc l;
    l.type = depthwise ? LayerType::DepthwiseConv : LayerType::Conv;
    l.inputs = {0};
    l.outChannels = static_cast<uint16_t>(depthwise ? 0 : outC);
    l.kernel = static_cast<uint8_t>(k);
    l.dilation = static_cast<uint8_t>(d);
    const std::size_t n = depthwise ? std::size_t(inC) * k * k + inC : std::size_t(outC) * inC * k * k + outC;
    l.weights = syntest::Noise(static_cast<int>(n), 1, 1, seed, -0.5f, 0.5f);
    m.layers = {l};
    return m;
}

// Edge-padded convolution in double precision, interleaved in and out.
std::vector<double> ReferenceConv(const ModelDesc& m, const std::vector<float>& in, int w, int h) {
    const LayerDesc& l = m.layers[0];
    const int inC = m.inputChannels, outC = m.outputChannels, k = l.kernel, d = l.dilation, r = d * (k - 1) / 2;
    const bool dw = l.type == LayerType::DepthwiseConv;
    std::vector<double> out(static_cast<std::size_t>(w) * h * outC);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int o = 0; o < outC; ++o) {
                double sum = dw ? l.weights[std::size_t(inC) * k * k + o] : l.weights[std::size_t(outC) * inC * k * k + o];
                for (int i = dw ? o : 0; i < (dw ? o + 1 : inC); ++i)
                    for (int ky = 0; ky < k; ++ky)
                        for (int kx = 0; kx < k; ++kx) {
                            // Edges repeat their outermost pixels.
                            const int sx = std::clamp(x + kx * d - r, 0, w - 1);
                            const int sy = std::clamp(y + ky * d - r, 0, h - 1);
                            const float wt = dw ? l.weights[(std::size_t(o) * k + ky) * k + kx]
                                                : l.weights[((std::size_t(o) * inC + i) * k + ky) * k + kx];
                            sum += double(wt) * in[(std::size_t(sy) * w + sx) * inC + i];
                        }
                out[(std::size_t(y) * w + x) * outC + o] = sum;
            }
    return out;
}

struct ConvCase {
    int inC, outC, k, d;
    bool depthwise;
    int w, h;
};

class ConvAgainstReference : public ::testing::TestWithParam<std::tuple<ConvCase, synaptor::KernelIsa>> {};

TEST_P(ConvAgainstReference, MatchesWithinRounding) {
    RuntimeSettings restore;
    const auto [c, isa] = GetParam();
    if (synaptor::SelectKernelIsa(isa) != isa) GTEST_SKIP() << "the processor lacks " << synaptor::KernelIsaName(isa);
    const ModelDesc m = OneConv(c.inC, c.outC, c.k, c.d, c.depthwise, 7);
    const Network net(m);
    const std::vector<float> in = syntest::Noise(c.w, c.h, c.inC, 11);
    const std::vector<float> got = RunWhole(net, in, c.w, c.h, 1);
    const std::vector<double> want = ReferenceConv(m, in, c.w, c.h);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5 * (1 + c.inC * c.k * c.k)) << i;
}

const ConvCase kConvCases[] = {
    {3, 1, 1, 1, false, 37, 5},   {3, 4, 3, 1, false, 16, 16},  {3, 5, 3, 2, false, 33, 9},
    {2, 7, 5, 1, false, 50, 13},  {1, 2, 15, 1, false, 70, 20}, {4, 9, 3, 3, false, 17, 31},
    {3, 3, 5, 1, true, 41, 7},    {3, 3, 7, 2, true, 3, 40},    {6, 6, 1, 1, true, 1, 1},
    {8, 16, 3, 1, false, 129, 6}, {1, 1, 9, 1, false, 2, 2},
};

INSTANTIATE_TEST_SUITE_P(Layers, ConvAgainstReference,
                         ::testing::Combine(::testing::ValuesIn(kConvCases),
                                            ::testing::Values(synaptor::KernelIsa::Generic,
                                                              synaptor::KernelIsa::Avx2,
                                                              synaptor::KernelIsa::Avx512)));

// Appends a convolution with small random weights, or a layer without
// weights (clamps to -0.5..0.7); returns the tensor it makes.
uint16_t AddConv(ModelDesc& m, uint16_t in, int inC, int outC, int k, int d, unsigned seed) {
    LayerDesc l;
    l.type = LayerType::Conv;
    l.inputs = {in};
    l.outChannels = static_cast<uint16_t>(outC);
    l.kernel = static_cast<uint8_t>(k);
    l.dilation = static_cast<uint8_t>(d);
    l.weights = syntest::Noise(outC * inC * k * k + outC, 1, 1, seed, -0.3f, 0.3f);
    m.layers.push_back(l);
    return static_cast<uint16_t>(m.layers.size());
}

uint16_t AddSimple(ModelDesc& m, LayerType t, std::vector<uint16_t> in) {
    LayerDesc l;
    l.type = t;
    l.inputs = std::move(in);
    l.low = -0.5f;
    l.high = 0.7f;
    m.layers.push_back(l);
    return static_cast<uint16_t>(m.layers.size());
}

// A deep model whose output pixels see 40 pixels around them; every layer
// kind a tiled model may use.
ModelDesc DeepModel() {
    ModelDesc m;
    m.name = "deep";
    m.inputChannels = 3;
    m.outputChannels = 4;
    auto conv = [&](uint16_t in, int inC, int outC, int k, int d, unsigned seed) { AddConv(m, in, inC, outC, k, d, seed); };
    auto simple = [&](LayerType t, std::vector<uint16_t> in) { AddSimple(m, t, std::move(in)); };
    conv(0, 3, 6, 5, 1, 1);          // t1, reach 2
    simple(LayerType::Relu, {1});    // t2
    conv(2, 6, 6, 3, 4, 2);          // t3, reach 6
    simple(LayerType::Clamp, {3});   // t4
    conv(4, 6, 6, 15, 2, 3);         // t5, reach 20
    simple(LayerType::Add, {5, 4});  // t6
    simple(LayerType::Sigmoid, {6}); // t7
    conv(7, 6, 2, 7, 3, 4);          // t8, reach 29
    LayerDesc dw;
    dw.type = LayerType::DepthwiseConv;
    dw.inputs = {8};
    dw.kernel = 11;
    dw.dilation = 2;  // reach 39
    dw.weights = syntest::Noise(2 * 121 + 2, 1, 1, 5, -0.2f, 0.2f);
    m.layers.push_back(dw);                 // t9
    simple(LayerType::Relu, {9});           // t10
    simple(LayerType::Concat, {10, 2, 1});  // t11: 2 + 6 + 6 channels
    conv(11, 14, 4, 3, 1, 6);               // t12, reach 40
    return m;
}

TEST(Runtime, DeepModelReachesFortyPixels) { EXPECT_EQ(Network(DeepModel()).receptiveRadius(), 40); }

// A tile's tensors share buffers once what a buffer held has been read for
// the last time. Whatever the plan, two values whose lifetimes overlap never
// share memory, and an activation runs in place only on a value read by
// nothing else; and the programs' networks then need far less than a buffer
// per tensor.
TEST(Runtime, TensorsShareBuffersOnlyWhenTheirLifetimesDoNotOverlap) {
    struct Case {
        ModelDesc model;
        double mostOfAllTensors;  // the workspace's share of all tensors' bytes, at most
    };
    const Case cases[] = {{DeepModel(), 1.0},
                          {syntest::LoadModel("Ocelline"), 0.5},
                          {syntest::LoadModel("Venalis"), 0.5},
                          {syntest::LoadModel("regression_facesize"), 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.name);
        const Network net(c.model);
        synaptor::Workspace ws;
        net.PrepareInput(ws, 64, 48);
        const auto& layers = c.model.layers;
        const int tensors = static_cast<int>(layers.size()) + 1;
        ASSERT_EQ(static_cast<int>(ws.tensors.size()), tensors);
        const auto bytes = [&](int t) {
            return static_cast<std::size_t>(ws.tensors[t].planeStride) * ws.tensors[t].channels * sizeof(float);
        };
        const auto overlap = [&](int a, int b) {
            const char* pa = reinterpret_cast<const char*>(ws.tensors[a].data);
            const char* pb = reinterpret_cast<const char*>(ws.tensors[b].data);
            return pa < pb + bytes(b) && pb < pa + bytes(a);
        };
        // Values: a tensor, with the activations and adds written over it in place.
        std::vector<int> value(tensors);
        std::vector<int> readers(tensors, 0);
        for (const LayerDesc& l : layers)
            for (uint16_t in : l.inputs) ++readers[in];
        for (int t = 0; t < tensors; ++t) {
            value[t] = t;
            if (t == 0) continue;
            const LayerDesc& l = layers[t - 1];
            const bool inPlace = l.type == LayerType::Relu || l.type == LayerType::Sigmoid ||
                                 l.type == LayerType::Clamp || l.type == LayerType::Add;
            for (uint16_t in : l.inputs) {
                if (!inPlace || ws.tensors[t].data != ws.tensors[in].data) continue;
                EXPECT_EQ(readers[in], 1) << "tensor " << t << " overwrites a value still to be read";
                EXPECT_NE(in, 0) << "the input is refilled by the caller and never overwritten";
                value[t] = value[in];
                break;
            }
        }
        // Each value lives from the step that makes it to the last step that
        // reads it; the input and the result for the whole run.
        std::vector<int> born(tensors, tensors), last(tensors, -1);
        for (int t = 0; t < tensors; ++t) born[value[t]] = std::min(born[value[t]], t);
        for (int i = 0; i < static_cast<int>(layers.size()); ++i)
            for (uint16_t in : layers[i].inputs) last[value[in]] = std::max(last[value[in]], i + 1);
        last[value[0]] = last[value[tensors - 1]] = tensors;
        born[value[0]] = 0;
        for (int a = 0; a < tensors; ++a)
            for (int b = a + 1; b < tensors; ++b) {
                const int va = value[a], vb = value[b];
                if (va == vb || !overlap(a, b)) continue;
                const bool apart = last[va] < born[vb] || last[vb] < born[va];
                EXPECT_TRUE(apart) << "tensors " << a << " and " << b << " share memory while both are needed";
            }
        double all = 0.0, used = 0.0;
        for (int t = 0; t < tensors; ++t) all += static_cast<double>(bytes(t));
        std::vector<const float*> seen;
        for (int t = 0; t < tensors; ++t) {
            if (std::find(seen.begin(), seen.end(), ws.tensors[t].data) != seen.end()) continue;
            seen.push_back(ws.tensors[t].data);
            std::size_t largest = 0;
            for (int u = 0; u < tensors; ++u)
                if (ws.tensors[u].data == ws.tensors[t].data) largest = std::max(largest, bytes(u));
            used += static_cast<double>(largest);
        }
        EXPECT_LE(used, c.mostOfAllTensors * all);
    }
}

struct TileCase {
    int w, h, tile, step, scale;
};

class TiledEqualsWhole : public ::testing::TestWithParam<TileCase> {};

TEST_P(TiledEqualsWhole, BitForBit) {
    const TileCase c = GetParam();
    // The tiling sums are checked by the other builds; under ThreadSanitizer
    // the large layouts only cost minutes, the small ones still run threaded.
    if (kUnderThreadSanitizer && static_cast<long>(c.w) * c.h > 100000) GTEST_SKIP() << "large layout under ThreadSanitizer";
    const Network net(DeepModel());
    const std::vector<float> image = syntest::Noise(c.w, c.h, 3, 99);
    EXPECT_TRUE(SameBits(RunTiled(net, image, c.w, c.h, c.tile, c.step, c.scale), RunWhole(net, image, c.w, c.h, c.scale)));
}

// Half of every overlap (tile - step) is at least the reach of 40.
const TileCase kTileCases[] = {
    {700, 450, 200, 120, 1},  {700, 450, 200, 120, -1}, {1000, 301, 128, 48, 1}, {301, 1000, 99, 19, -3},
    {1100, 800, 200, 110, -2}, {1501, 977, 160, 80, -3}, {640, 640, 640, 512, 1}, {645, 33, 640, 512, 1},
    {999, 5, 96, 16, 2},
};

INSTANTIATE_TEST_SUITE_P(Layouts, TiledEqualsWhole, ::testing::ValuesIn(kTileCases));

// Pooling and upsampling against a direct reference on odd sizes: a block
// past the edge repeats the edge; the upsampling is bilinear with the pixel
// centres aligned and the edges repeated.
TEST(Runtime, PoolingAndUpsamplingMatchTheirDefinition) {
    ModelDesc m;
    m.name = "resample";
    m.inputChannels = 2;
    m.outputChannels = 2;
    LayerDesc pool;
    pool.type = LayerType::AvgPool2;
    pool.inputs = {0};
    LayerDesc up;
    up.type = LayerType::Upsample2;
    up.inputs = {1};
    m.layers = {pool, up};
    const Network net(m);
    EXPECT_EQ(net.tileAlignment(), 2);
    for (const auto& [w, h] : {std::pair{7, 5}, std::pair{1, 1}, std::pair{2, 3}, std::pair{16, 9}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const std::vector<float> in = syntest::Noise(w, h, 2, 31);
        const std::vector<float> got = RunWhole(net, in, w, h, 1);
        const int sw = (w + 1) / 2, sh = (h + 1) / 2;
        const auto at = [&](int x, int y, int c) {
            return double(in[(std::size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 2 + c]);
        };
        const auto pooled = [&](int X, int Y, int c) {
            X = std::clamp(X, 0, sw - 1);
            Y = std::clamp(Y, 0, sh - 1);
            return (at(2 * X, 2 * Y, c) + at(2 * X + 1, 2 * Y, c) + at(2 * X, 2 * Y + 1, c) + at(2 * X + 1, 2 * Y + 1, c)) / 4;
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 2; ++c) {
                    const int fx = x % 2 == 0 ? x / 2 - 1 : x / 2 + 1, fy = y % 2 == 0 ? y / 2 - 1 : y / 2 + 1;
                    const double want = 0.75 * (0.75 * pooled(x / 2, y / 2, c) + 0.25 * pooled(fx, y / 2, c)) +
                                        0.25 * (0.75 * pooled(x / 2, fy, c) + 0.25 * pooled(fx, fy, c));
                    ASSERT_NEAR(got[(std::size_t(y) * w + x) * 2 + c], want, 1e-6) << x << ", " << y;
                }
    }
}

// A model that works at half and a quarter of the size and comes back: its
// tiles start at multiples of 4, so that each coarse pixel covers the same
// pixels in a tile as in the whole image.
ModelDesc ResamplingModel() {
    ModelDesc m;
    m.name = "resampling";
    m.inputChannels = 3;
    m.outputChannels = 3;
    auto conv = [&](uint16_t in, int inC, int outC, int k, int d, unsigned seed) {
        return AddConv(m, in, inC, outC, k, d, seed);
    };
    auto simple = [&](LayerType t, std::vector<uint16_t> in) { return AddSimple(m, t, std::move(in)); };
    const uint16_t full = conv(0, 3, 4, 3, 1, 1);
    const uint16_t half = conv(simple(LayerType::AvgPool2, {full}), 4, 4, 3, 2, 2);
    const uint16_t quarter = simple(LayerType::Relu, {conv(simple(LayerType::AvgPool2, {half}), 4, 4, 5, 3, 3)});
    const uint16_t back = simple(LayerType::Add, {half, simple(LayerType::Upsample2, {quarter})});
    const uint16_t top = simple(LayerType::Upsample2, {conv(back, 4, 4, 3, 1, 4)});
    conv(simple(LayerType::Concat, {full, top}), 8, 3, 3, 1, 5);
    return m;
}

TEST(Runtime, ResamplingModelTiledEqualsWholeAtAnyOffsetAndThreadCount) {
    RuntimeSettings restore;
    const Network net(ResamplingModel());
    EXPECT_EQ(net.tileAlignment(), 4);
    const int reach = net.receptiveRadius();
    ASSERT_LE(reach, 60);
    struct Layout {
        int w, h, tile, step, scale;
    };
    // Half of every overlap covers the reach; odd sizes put the last tiles at
    // odd offsets before they are aligned.
    const Layout layouts[] = {{701, 453, 200, 78, 1}, {333, 517, 150, 29, -1}, {1003, 211, 301, 179, -3}};
    for (const Layout& c : layouts) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " tiles " << c.tile << "/" << c.step);
        ASSERT_GE((c.tile - c.step) / 2, reach);
        const std::vector<float> image = syntest::Noise(c.w, c.h, 3, 41);
        const std::vector<float> whole = RunWhole(net, image, c.w, c.h, c.scale);
        for (int threads : {1, 3, 8}) {
            if (kUnderThreadSanitizer && threads == 8) continue;
            synaptor::SetThreadCount(threads);
            EXPECT_TRUE(SameBits(RunTiled(net, image, c.w, c.h, c.tile, c.step, c.scale), whole)) << threads;
        }
    }
}

TEST(Runtime, TooLittleOverlapShowsAtTheSeams) {
    const Network net(DeepModel());
    const std::vector<float> image = syntest::Noise(300, 200, 3, 5);
    EXPECT_FALSE(SameBits(RunTiled(net, image, 300, 200, 100, 100, 1), RunWhole(net, image, 300, 200, 1)));
}

TEST(Runtime, ResultDoesNotDependOnTheThreadCount) {
    RuntimeSettings restore;
    const Network net(DeepModel());
    // Twelve tiles (4 x 3): up to twelve threads take whole tiles, more share
    // the rows of each. Under ThreadSanitizer, which runs this network some
    // twenty times slower, the same twelve tiles come from a smaller
    // photograph with smaller tiles.
    const int w = kUnderThreadSanitizer ? 160 : 517, h = kUnderThreadSanitizer ? 140 : 389;
    const int tile = kUnderThreadSanitizer ? 100 : 200, step = kUnderThreadSanitizer ? 20 : 120;
    const std::vector<float> image = syntest::Noise(w, h, 3, 17);
    synaptor::SetThreadCount(1);
    const std::vector<float> one = RunTiled(net, image, w, h, tile, step, -1);
    for (int threads : {2, 3, 5, 8, 13}) {
        synaptor::SetThreadCount(threads);
        EXPECT_TRUE(SameBits(RunTiled(net, image, w, h, tile, step, -1), one)) << threads << " threads";
    }
}

// The deep model ending in a concat of three colour channels and one more,
// as the programs' models end.
ModelDesc GatheringModel() {
    ModelDesc m = DeepModel();
    m.layers.back().outChannels = 3;  // t12
    m.layers.back().weights.resize(3 * 14 * 9 + 3);
    AddConv(m, 11, 14, 1, 1, 1, 7);          // t13
    AddSimple(m, LayerType::Concat, {12, 13});  // t14
    return m;
}

// A tile's run reads a final concat's channels where they were made instead
// of copying them into a result of their own: what it writes is what a run
// of the whole graph makes, on whole tiles and on shared rows, and the
// depthwise convolution padded one channel at a time on a whole tile gives
// what it gives padded all at once.
TEST(Runtime, AGatheredResultIsTheOneTheWholeGraphMakes) {
    RuntimeSettings restore;
    const Network net(GatheringModel());
    const int w = 150, h = 90;
    const std::vector<float> image = syntest::Noise(w, h, 3, 23);
    synaptor::Workspace ws;
    synaptor::Tensor& in = net.PrepareInput(ws, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) in.Row(c, y)[x] = image[(std::size_t(y) * w + x) * 3 + c];
    net.Forward(ws);
    const synaptor::Tensor& made = ws.tensors.back();
    ASSERT_EQ(made.channels, 4);
    std::vector<float> whole(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) whole[(std::size_t(y) * w + x) * 4 + c] = made.Row(c, y)[x];
    for (int threads : {1, 4}) {
        synaptor::SetThreadCount(threads);
        // One tile (its rows shared), then four whole tiles whose halves of
        // the overlap cover the reach of 40.
        EXPECT_TRUE(SameBits(RunTiled(net, image, w, h, 160, 160, 1), whole)) << threads << " threads, one tile";
        EXPECT_TRUE(SameBits(RunTiled(net, image, w, h, 100, 20, 1), whole)) << threads << " threads, whole tiles";
    }
}

TEST(Runtime, PoolingResultDoesNotDependOnTheThreadCount) {
    RuntimeSettings restore;
    const Network net(syntest::LoadModel("regression_facesize"));
    // A portrait with grain: many partial sums in every pooled channel.
    testsupport::PortraitSpec spec;
    spec.width = 256;
    spec.height = 256;
    std::vector<float> image = testsupport::MakePortrait(spec).rgb;
    const std::vector<float> grain = syntest::Noise(256, 256, 3, 23, -0.05f, 0.05f);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] += grain[i];
    int pool = 0;
    for (std::size_t i = 0; i < net.desc().layers.size(); ++i)
        if (net.desc().layers[i].type == synaptor::LayerType::GlobalAvgPool) pool = static_cast<int>(i) + 1;
    ASSERT_GT(pool, 0);
    auto run = [&] {
        synaptor::Workspace ws;
        synaptor::Tensor& in = net.PrepareInput(ws, 256, 256);
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < 256; ++y)
                for (int x = 0; x < 256; ++x) in.Row(c, y)[x] = image[(std::size_t(y) * 256 + x) * 3 + c];
        net.Forward(ws);
        std::vector<float> pooled;
        for (int c = 0; c < ws.tensors[pool].channels; ++c) pooled.push_back(ws.tensors[pool].Row(c, 0)[0]);
        pooled.push_back(ws.tensors.back().Row(0, 0)[0]);
        return pooled;
    };
    synaptor::SetThreadCount(1);
    const std::vector<float> one = run();
    EXPECT_GT(one.back(), 0.0f);
    for (int threads : {2, 7, 16}) {
        synaptor::SetThreadCount(threads);
        const std::vector<float> many = run();
        ASSERT_EQ(many.size(), one.size());
        EXPECT_EQ(std::memcmp(one.data(), many.data(), sizeof(float) * one.size()), 0) << threads << " threads";
    }
}

// A model that adds 0.1 to the colour and gives a constant mask of 0.7 shows
// the scale rules: a negative scale keeps the photograph's own detail.
ModelDesc OffsetModel() {
    ModelDesc m;
    m.name = "offset";
    m.inputChannels = 3;
    m.outputChannels = 4;
    LayerDesc l;
    l.type = LayerType::Conv;
    l.inputs = {0};
    l.outChannels = 4;
    l.weights = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0.7f};
    m.layers = {l};
    return m;
}

TEST(Runtime, NegativeScaleAddsTheNetworkChangeToTheInput) {
    const Network net(OffsetModel());
    const int w = 203, h = 121;
    const std::vector<float> image = syntest::Noise(w, h, 3, 3);
    for (int scale : {-2, -3, -7}) {
        const std::vector<float> out = RunTiled(net, image, w, h, 64, 48, scale);
        for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[p * 4 + c], image[p * 3 + c] + 0.1f, 1e-5) << scale;
            ASSERT_NEAR(out[p * 4 + 3], 0.7f, 1e-6) << scale;
        }
    }
}

TEST(Runtime, PositiveScaleReturnsTheUpsampledNetworkResult) {
    const Network net(OffsetModel());
    const int w = 64, h = 64;
    // A one-pixel checkerboard averages to 0.5 at any even scale.
    std::vector<float> image(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) image[(std::size_t(y) * w + x) * 3 + c] = float((x + y) % 2);
    const std::vector<float> out = RunTiled(net, image, w, h, 640, 512, 2);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
        ASSERT_NEAR(out[p * 4], 0.6f, 1e-6);
        ASSERT_NEAR(out[p * 4 + 3], 0.7f, 1e-6);
    }
}

TEST(Runtime, ScaleOneIsTheSameWithEitherSign) {
    const Network net(DeepModel());
    const std::vector<float> image = syntest::Noise(150, 90, 3, 8);
    EXPECT_TRUE(SameBits(RunTiled(net, image, 150, 90, 64, 40, 1), RunTiled(net, image, 150, 90, 64, 40, -1)));
}

TEST(Runtime, GenericKernelsAgreeWithTheWidestWithinRounding) {
    RuntimeSettings restore;
    const Network net(DeepModel());
    const std::vector<float> image = syntest::Noise(181, 97, 3, 4);
    const std::vector<float> best = RunTiled(net, image, 181, 97, 100, 20, 1);
    synaptor::SelectKernelIsa(synaptor::KernelIsa::Generic);
    const std::vector<float> generic = RunTiled(net, image, 181, 97, 100, 20, 1);
    ASSERT_EQ(best.size(), generic.size());
    for (std::size_t i = 0; i < best.size(); ++i) ASSERT_NEAR(best[i], generic[i], 1e-4) << i;
    // The generic kernels keep tiled equal to whole as well.
    EXPECT_TRUE(SameBits(generic, RunWhole(net, image, 181, 97, 1)));
}

struct SpanCase {
    int size, tile, step, align = 1;
};

class TileSpanLayout : public ::testing::TestWithParam<SpanCase> {};

TEST_P(TileSpanLayout, CoversEveryPixelOnceFromTheMiddleOfTheOverlap) {
    const SpanCase c = GetParam();
    const std::vector<synaptor::TileSpan> spans = synaptor::TileSpans(c.size, c.tile, c.step, c.align);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(spans.front().keepBegin, 0);
    EXPECT_EQ(spans.back().keepEnd, c.size);
    const int length = std::min(c.tile, c.size);
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const synaptor::TileSpan& t = spans[i];
        // An aligned tile starts up to align - 1 pixels earlier, and is longer by as much.
        EXPECT_EQ(t.start % c.align, 0);
        EXPECT_GE(t.length, length);
        EXPECT_LT(t.length, length + c.align);
        EXPECT_GE(t.start, 0);
        EXPECT_LE(t.start + t.length, c.size);
        EXPECT_LT(t.keepBegin, t.keepEnd);
        EXPECT_GE(t.keepBegin, t.start);
        EXPECT_LE(t.keepEnd, t.start + t.length);
        if (i > 0) {
            EXPECT_EQ(t.keepBegin, spans[i - 1].keepEnd);
            // At least half the regular overlap on each side of an inner cut.
            const int margin = (length - c.step) / 2;
            EXPECT_GE(t.keepBegin - t.start, margin);
            EXPECT_GE(spans[i - 1].start + spans[i - 1].length - spans[i - 1].keepEnd, margin);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TileSpanLayout,
                         ::testing::Values(SpanCase{6000, 640, 512}, SpanCase{4000, 640, 512}, SpanCase{640, 640, 512},
                                           SpanCase{641, 640, 512}, SpanCase{5, 640, 512}, SpanCase{1, 1, 1},
                                           SpanCase{1000, 480, 384}, SpanCase{97, 10, 1}, SpanCase{100, 10, 10},
                                           SpanCase{6001, 640, 512, 4}, SpanCase{1001, 480, 383, 4},
                                           SpanCase{641, 640, 512, 4}, SpanCase{97, 13, 5, 4},
                                           SpanCase{300, 100, 33, 16}, SpanCase{3, 640, 512, 4}));

struct BadArguments {
    const char* what;
    int w, h, channels;
    bool pixels;
    int tile, step, scale;
    const char* expected;
};

class TiledArgumentCheck : public ::testing::TestWithParam<BadArguments> {};

TEST_P(TiledArgumentCheck, IsRefused) {
    const BadArguments c = GetParam();
    const Network net(OffsetModel());
    const std::vector<float> pixels(64 * 64 * 4, 0.5f);
    const synaptor::ImageView view{c.w, c.h, c.channels, c.pixels ? pixels.data() : nullptr};
    const std::string error = synaptor::CheckTiledArguments(net, view, c.tile, c.step, c.scale);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.what << ": " << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiledArgumentCheck,
    ::testing::Values(BadArguments{"no pixels", 8, 8, 3, false, 64, 48, 1, "no pixels"},
                      BadArguments{"zero width", 0, 8, 3, true, 64, 48, 1, "not positive"},
                      BadArguments{"negative height", 8, -1, 3, true, 64, 48, 1, "not positive"},
                      BadArguments{"four channels", 8, 8, 4, true, 64, 48, 1, "has 4 channels"},
                      BadArguments{"zero tile", 8, 8, 3, true, 0, 0, 1, "tile size 0"},
                      BadArguments{"huge tile", 8, 8, 3, true, 100000, 10, 1, "tile size 100000"},
                      BadArguments{"zero step", 8, 8, 3, true, 64, 0, 1, "step 0"},
                      BadArguments{"step past the tile", 8, 8, 3, true, 64, 65, 1, "larger than the tile size"},
                      BadArguments{"scale zero", 8, 8, 3, true, 64, 48, 0, "scale 0"},
                      BadArguments{"too many pixels", 70000, 70000, 3, true, 64, 48, 1, "too large"}));

TEST(Runtime, VectorModelCannotRunByTiles) {
    const Network net(syntest::LoadModel("regression_facesize"));
    const std::vector<float> pixels(16 * 16 * 3, 0.5f);
    EXPECT_NE(synaptor::CheckTiledArguments(net, {16, 16, 3, pixels.data()}, 64, 48, 1).find("vector model"),
              std::string::npos);
}

// Whole tiles per thread only while their workspaces fit in what the run
// holds anyway: half the output at full size, the output less the working
// copy when downscaled, 32 MiB per thread at least; where workspaces fit for
// half the threads or more, that many take whole tiles.
TEST(Runtime, ThreadsTakeWholeTilesOnlyWhileTheirWorkspacesFit) {
    const Network offset(OffsetModel());
    const Network eyes(syntest::LoadModel("Ocelline"));
    struct Case {
        const Network* net;
        int w, h, tile, step, scale, threads;
        int whole;
    };
    const Case cases[] = {
        {&offset, 1200, 800, 100, 80, -1, 4, 4},      // many small tiles
        {&offset, 1200, 800, 100, 80, -1, 1, 0},      // one thread
        {&offset, 300, 200, 100, 80, -1, 13, 0},      // fewer tiles than threads
        {&offset, 6000, 4000, 640, 512, 1, 8, 8},     // 12 MB each beside a 384 MB output
        // The eye model's network (what runs around each located eye) needs
        // between 38 and 48 MB per 640-pixel tile:
        {&eyes, 6000, 4000, 640, 512, -1, 8, 4},      // half of a 384 MB output holds four, half of eight
        {&eyes, 3000, 2000, 640, 512, -1, 8, 4},      // 32 MiB per thread hold four
        {&eyes, 6000, 4000, 1280, 1024, -1, 8, 0},    // fewer than half of eight fit
        {&eyes, 12000, 8000, 1280, 1024, -1, 8, 0},   // half of a 1.5 GB output holds fewer than four
        {&eyes, 6000, 4000, 1280, 1024, -2, 6, 0},    // the output less the working copy holds fewer than three
        {&eyes, 6000, 4000, 1280, 1024, -2, 8, 0},    // six tiles for eight threads
        {&eyes, 1200, 900, 200, 120, -1, 4, 4},       // small tiles
    };
    for (const Case& c : cases)
        EXPECT_EQ(synaptor::WholeTileThreads(*c.net, c.w, c.h, c.tile, c.step, c.scale, c.threads), c.whole)
            << c.net->desc().name << " " << c.w << "x" << c.h << " tile " << c.tile << " scale " << c.scale << ", "
            << c.threads << " threads";
}

// Twenty-four channels between the photograph and the four of the result:
// a workspace of 31 planes.
ModelDesc WideModel() {
    ModelDesc m;
    m.name = "wide";
    m.inputChannels = 3;
    m.outputChannels = 4;
    LayerDesc spread;
    spread.type = LayerType::Conv;
    spread.inputs = {0};
    spread.outChannels = 24;
    for (int i = 0; i < 24 * 3 + 24; ++i) spread.weights.push_back(0.01f * float(i % 13) - 0.05f);
    LayerDesc gather = spread;
    gather.inputs = {1};
    gather.outChannels = 4;
    gather.weights.clear();
    for (int i = 0; i < 4 * 24 + 4; ++i) gather.weights.push_back(0.02f * float(i % 7) - 0.06f);
    m.layers = {spread, gather};
    return m;
}

// With fewer workspaces than threads, the threads beyond them wait for a
// tile's workspace to be free; the result is the same as on one thread.
TEST(Runtime, WholeTilesOnFewerWorkspacesThanThreadsGiveTheSameResult) {
    // Workspaces past 32 MiB take tiles of some ten million values; the other
    // builds run them, ThreadSanitizer would take minutes.
    if (kUnderThreadSanitizer) GTEST_SKIP() << "tiles of 32 MiB workspaces under ThreadSanitizer";
    RuntimeSettings restore;
    const Network net(WideModel());
    const int w = 2400, h = 1800;  // twenty tiles of 600: 45 MB workspaces, five within 8 x 32 MiB
    synaptor::SetThreadCount(8);
    ASSERT_EQ(synaptor::WholeTileThreads(net, w, h, 600, 480, 1, 8), 5);
    const std::vector<float> image = syntest::Noise(w, h, 3, 7);
    std::vector<float> many(std::size_t(w) * h * 4), one(many.size());
    std::string error;
    ASSERT_EQ(synaptor::PredictByTiles(net, {w, h, 3, image.data()}, 600, 480, 1, {}, many.data(), error),
              synaptor::RunStatus::Done)
        << error;
    synaptor::SetThreadCount(1);
    ASSERT_EQ(synaptor::PredictByTiles(net, {w, h, 3, image.data()}, 600, 480, 1, {}, one.data(), error),
              synaptor::RunStatus::Done)
        << error;
    EXPECT_EQ(many, one);
}

// The workspace a tile's run takes is what the choice above weighs.
TEST(Runtime, WorkspaceBytesIsWhatARunTakes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator is not the one the C library counts";
#endif
    RuntimeSettings restore;
    synaptor::SetThreadCount(1);
    for (const char* name : {"Ocelline", "Venalis"}) {
        const Network net(syntest::LoadModel(name));
        const auto allocated = [] {
            const struct mallinfo2 m = mallinfo2();
            return static_cast<double>(m.uordblks + m.hblkhd);
        };
        const double before = allocated();
        synaptor::Workspace ws;
        // As a whole tile runs: prepared for a tile, on a thread of its own.
        synaptor::ParallelTasks(1, [&](int) {
            synaptor::Tensor& in = net.PrepareInput(ws, 300, 200, true);
            for (int c = 0; c < in.channels; ++c)
                for (int y = 0; y < 200; ++y) std::fill(in.Row(c, y), in.Row(c, y) + 300, 0.5f);
            net.Forward(ws);
        });
        const double taken = allocated() - before;
        const double weighed = static_cast<double>(net.WorkspaceBytes(300, 200));
        EXPECT_NEAR(taken, weighed, 0.05 * weighed) << name;
    }
}

TEST(Runtime, ProgressRunsOnTheCallingThreadFromZeroToHundred) {
    RuntimeSettings restore;
    synaptor::SetThreadCount(3);  // twelve tiles: the threads take whole tiles
    const Network net(OffsetModel());
    const std::vector<float> image = syntest::Noise(300, 200, 3, 1);
    std::vector<float> out(300 * 200 * 4);
    std::vector<float> seen;
    const auto caller = std::this_thread::get_id();
    bool otherThread = false;
    std::string error;
    const auto status = synaptor::PredictByTiles(
        net, {300, 200, 3, image.data()}, 100, 80, -1,
        [&](float percent, intptr_t, intptr_t) {
            if (std::this_thread::get_id() != caller) otherThread = true;
            seen.push_back(percent);
            return false;
        },
        out.data(), error);
    EXPECT_EQ(status, synaptor::RunStatus::Done);
    EXPECT_FALSE(otherThread);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0.0f);
    EXPECT_EQ(seen.back(), 100.0f);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// With several threads on whole tiles the calling thread reports after its
// own tiles, so the cases stop at the first call and at the first one after it.
TEST(Runtime, ATrueAnswerStopsTheRun) {
    RuntimeSettings restore;
    const Network net(OffsetModel());
    const int w = 1200, h = 800;  // 150 tiles of 100 pixels
    const std::vector<float> image = syntest::Noise(w, h, 3, 1);
    std::vector<float> out(std::size_t(w) * h * 4);
    for (int threads : {1, 4}) {
        synaptor::SetThreadCount(threads);
        for (int stopAt : {1, 2}) {
            int calls = 0;
            float last = -1.0f;
            std::string error;
            const auto status = synaptor::PredictByTiles(
                net, {w, h, 3, image.data()}, 100, 80, -1,
                [&](float percent, intptr_t, intptr_t) {
                    last = percent;
                    return ++calls == stopAt;
                },
                out.data(), error);
            EXPECT_EQ(status, synaptor::RunStatus::Stopped) << threads << " threads";
            EXPECT_EQ(calls, stopAt) << threads << " threads";
            if (threads == 1) {
                EXPECT_LT(last, 100.0f);
            }
        }
    }
}

}  // namespace
