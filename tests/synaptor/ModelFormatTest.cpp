// The model container: round trips and every kind of damage.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Network.h"
#include "SynaptorTestUtil.h"
#include "ThreadPool.h"

namespace {

using synaptor::LayerDesc;
using synaptor::LayerType;
using synaptor::ModelDesc;
using synaptor::ModelKind;

// "Tiny": tiled, 3 -> 3, a 3 x 3 depthwise convolution and a relu. With an
// empty information text its fields sit at fixed offsets.
ModelDesc Tiny() {
    // Input numbers refer to results: 0 is the model's input and layer i produces number i + 1, so
    // the relu reads the convolution through 1.
    ModelDesc m;
    m.name = "Tiny";
    m.kind = ModelKind::Tiled;
    m.inputChannels = 3;
    m.outputChannels = 3;
    LayerDesc conv;
    conv.type = LayerType::DepthwiseConv;
    conv.inputs = {0};
    conv.kernel = 3;
    // Three channels with nine weights each and one bias per channel make the 30 weights that the
    // layout test and the missing-weight case count on.
    conv.weights.assign(3 * 9 + 3, 0.1f);
    LayerDesc relu;
    relu.type = LayerType::Relu;
    relu.inputs = {1};
    m.layers = {conv, relu};
    return m;
}

// Byte offsets in the serialized Tiny. After the length byte at 12 come the four letters of the
// name, which puts the kind at 17. A change of Tiny's name, information text or first layer moves
// the fields behind it, and the patches would then hit other bytes.
constexpr std::size_t kNameLengthAt = 12;
constexpr std::size_t kKindAt = 17;
constexpr std::size_t kLayerCountAt = 32;
constexpr std::size_t kLayer0TypeAt = 34;
constexpr std::size_t kLayer0InputAt = 36;
constexpr std::size_t kLayer0WeightCountAt = 50;

// Writes the low byte first, as the container stores its numbers: 1030 is 0x0406 and becomes 06 04
// 00 00. The caller must leave four bytes from at onwards.
void PutU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Recomputes the checksum, so that the damage itself is what gets reported.
void Reseal(std::vector<uint8_t>& b) { PutU32(b, b.size() - 4, synaptor::Crc32(b.data(), b.size() - 4)); }

// Returns the parser's text, or a marker in brackets when the model was taken. The marker makes a
// wrongly accepted model fail the text searches too, and shows in their output what happened.
std::string ParseError(const std::vector<uint8_t>& bytes) {
    ModelDesc m;
    std::string error;
    if (synaptor::ParseModel(bytes.data(), bytes.size(), m, error)) return "(accepted)";
    return error;
}

// Tiny with its relu after a pooling and an upsampling step.
ModelDesc TinyResampling() {
    // Result 2 is the relu, so the pooling reads 2 and the upsampling reads the pooling's result
    // 3. Going down one level and up again brings the model back to the input's size, which a
    // tiled model must end at.
    ModelDesc m = Tiny();
    LayerDesc pool;
    pool.type = LayerType::AvgPool2;
    pool.inputs = {2};
    LayerDesc up;
    up.type = LayerType::Upsample2;
    up.inputs = {3};
    m.layers.push_back(pool);
    m.layers.push_back(up);
    return m;
}

TEST(ModelFormat, TinyLayoutIsWhereTheTestsExpectIt) {
    // Guards the offsets above: if the format or Tiny changes, this fails first and explains the
    // failures of the patched cases.
    const std::vector<uint8_t> b = synaptor::SerializeModel(Tiny());
    EXPECT_EQ(b[4], 1);  // without resampling a model stays readable by version-1 readers
    EXPECT_EQ(b[kNameLengthAt], 4);
    EXPECT_EQ(b[kKindAt], 1);
    EXPECT_EQ(b[kLayerCountAt], 2);
    EXPECT_EQ(b[kLayer0TypeAt], static_cast<uint8_t>(LayerType::DepthwiseConv));
    EXPECT_EQ(b[kLayer0WeightCountAt], 30);
}

TEST(ModelFormat, BuiltModelsRoundTripByteForByte) {
    for (const char* name : {"Ocelline", "Venalis", "regression_facesize"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath(name));
        ASSERT_FALSE(bytes.empty());
        ModelDesc m;
        std::string error;
        ASSERT_TRUE(synaptor::ParseModel(bytes.data(), bytes.size(), m, error)) << error;
        EXPECT_EQ(m.name, name);
        // Comparing the written bytes with the file covers fields no test names one by one, and
        // also requires the writer to choose the same format version as the file has.
        EXPECT_EQ(synaptor::SerializeModel(m), bytes);
    }
}

TEST(ModelFormat, ResamplingModelsAreVersionTwoAndRoundTrip) {
    const std::vector<uint8_t> bytes = synaptor::SerializeModel(TinyResampling());
    EXPECT_EQ(bytes[4], 2);
    ModelDesc back;
    std::string error;
    ASSERT_TRUE(synaptor::ParseModel(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(synaptor::SerializeModel(back), bytes);
    // A version-1 container holding the same layers is refused by name.
    std::vector<uint8_t> old = bytes;
    // Just the version byte changes. The checksum is computed again because the stale one would be
    // reported instead of the layer type.
    old[4] = 1;
    Reseal(old);
    EXPECT_NE(ParseError(old).find("needs format version 2, the model is version 1"), std::string::npos)
        << ParseError(old);
}

// A locator stage makes a model version 3; the stage must fit the model's
// kind and leave the caller at least one channel of its own.
TEST(ModelFormat, LocatorStagesAreVersionThreeAndMustFitTheModel) {
    ModelDesc m = Tiny();
    m.stage = synaptor::LocatorStage::EyeOpenings;
    m.inputChannels = 4;
    m.outputChannels = 4;
    // The stage appends one channel to the caller's three, so the convolution works on four and
    // needs 4 * 9 + 4 = 40 weights. The relu has none to adapt.
    m.layers[0].weights.assign(4 * 9 + 4, 0.1f);
    const std::vector<uint8_t> bytes = synaptor::SerializeModel(m);
    EXPECT_EQ(bytes[4], 3);
    ModelDesc back;
    std::string error;
    ASSERT_TRUE(synaptor::ParseModel(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.stage, synaptor::LocatorStage::EyeOpenings);
    EXPECT_EQ(synaptor::SerializeModel(back), bytes);

    std::vector<synaptor::TensorShape> shapes;
    ModelDesc wrongKind = m;
    wrongKind.stage = synaptor::LocatorStage::FaceHeights;  // a vector model's stage
    EXPECT_FALSE(synaptor::ValidateModel(wrongKind, shapes, error));
    EXPECT_NE(error.find("does not fit a tiled model"), std::string::npos) << error;
    ModelDesc nothingLeft = Tiny();
    nothingLeft.stage = synaptor::LocatorStage::EyeOpenings;
    // One channel minus the one the stage appends leaves nothing for the caller. The weights
    // shrink to 9 + 1 so that their count is right and the channel rule is what fails.
    nothingLeft.inputChannels = nothingLeft.outputChannels = 1;
    nothingLeft.layers[0].weights.assign(9 + 1, 0.1f);
    EXPECT_FALSE(synaptor::ValidateModel(nothingLeft, shapes, error));
    EXPECT_NE(error.find("more channels than the 1 its locator stage appends"), std::string::npos) << error;
    // An unknown stage number is refused by the reader.
    std::vector<uint8_t> unknown = bytes;
    unknown[kLayerCountAt] = 9;  // the stage byte sits where a version-1 model has its layer count
    Reseal(unknown);
    EXPECT_NE(ParseError(unknown).find("unknown locator stage 9"), std::string::npos) << ParseError(unknown);
}

TEST(ModelFormat, RoundTripKeepsEveryField) {
    ModelDesc m = syntest::LoadModel("regression_facesize");
    // The text gets a value of its own so that losing it cannot go unnoticed. Since it is longer
    // or shorter than before, the fields behind it must also be found at their new places.
    m.info = "some text";
    const std::vector<uint8_t> bytes = synaptor::SerializeModel(m);
    ModelDesc back;
    std::string error;
    ASSERT_TRUE(synaptor::ParseModel(bytes.data(), bytes.size(), back, error)) << error;
    EXPECT_EQ(back.kind, ModelKind::Vector);
    EXPECT_EQ(back.inputWidth, 256u);
    EXPECT_EQ(back.inputHeight, 256u);
    EXPECT_EQ(back.info, "some text");
    // Has to stop the test on failure, because the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(back.layers.size(), m.layers.size());
    for (std::size_t i = 0; i < m.layers.size(); ++i) {
        EXPECT_EQ(back.layers[i].type, m.layers[i].type);
        EXPECT_EQ(back.layers[i].inputs, m.layers[i].inputs);
        // Floats are compared exactly: the container stores them as they are, so no rounding is
        // allowed for.
        EXPECT_EQ(back.layers[i].weights, m.layers[i].weights);
        EXPECT_EQ(back.layers[i].low, m.layers[i].low);
        EXPECT_EQ(back.layers[i].high, m.layers[i].high);
    }
}

// One way to break a model. The bytes are built by a function so that this happens inside the
// running test and not while the table is set up at program start.
struct Damage {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* expected;  // part of the error text
};

std::vector<uint8_t> TinyBytes() { return synaptor::SerializeModel(Tiny()); }

// Edits the bytes of a valid Tiny. With reseal the checksum fits again and the reader gets as far
// as the damaged field. Without it the case aims at something reported earlier: the magic, the
// announced size or the checksum itself.
std::vector<uint8_t> Patched(const std::function<void(std::vector<uint8_t>&)>& patch, bool reseal = true) {
    std::vector<uint8_t> b = TinyBytes();
    patch(b);
    if (reseal) Reseal(b);
    return b;
}

// Damages the description and not the bytes, for faults that need matching fields or added layers.
// The false turns off the writer's own validation, which would throw before the reader saw the
// model.
std::vector<uint8_t> Unchecked(const std::function<void(ModelDesc&)>& change) {
    ModelDesc m = Tiny();
    change(m);
    return synaptor::SerializeModel(m, false);
}

// Each case should break one rule, since the reader reports the first fault it meets. The even
// kernel therefore comes with 3 * 16 + 3 = 51 weights, the right number for size 4. The two weight
// counts test different limits: 0xFFFFFFFF is above the fixed one, while 1030 is below it but
// needs 4120 bytes, more than the data has left. A high byte of 0xEA turns the layer count 2 into
// 59906.
const Damage kDamage[] = {
    {"empty", [] { return std::vector<uint8_t>(); }, "empty"},
    {"header only", [] { auto b = TinyBytes(); b.resize(10); return b; }, "truncated"},
    {"cut in the weights", [] { auto b = TinyBytes(); b.erase(b.end() - 20, b.end()); return b; }, "truncated"},
    {"missing checksum", [] { auto b = TinyBytes(); b.erase(b.end() - 4, b.end()); return b; }, "truncated"},
    {"bad magic", [] { return Patched([](auto& b) { b[0] = 'X'; }, false); }, "bad magic"},
    {"future version", [] { return Patched([](auto& b) { b[4] = 4; }); }, "format version 4"},
    {"version zero", [] { return Patched([](auto& b) { b[4] = 0; }); }, "format version 0"},
    {"flipped weight bit", [] { return Patched([](auto& b) { b[60] ^= 1; }, false); }, "checksum"},
    {"trailing bytes", [] { auto b = TinyBytes(); b.insert(b.end(), {1, 2, 3}); return b; }, "unexpected bytes"},
    {"payload size too large", [] { return Patched([](auto& b) { b[9] += 1; }, false); }, "truncated"},
    {"huge weight count", [] { return Patched([](auto& b) { PutU32(b, kLayer0WeightCountAt, 0xFFFFFFFFu); }); },
     "larger than the limit"},
    {"weight count past the data", [] { return Patched([](auto& b) { PutU32(b, kLayer0WeightCountAt, 1030); }); },
     "are left"},
    {"name longer than the data", [] { return Patched([](auto& b) { b[kNameLengthAt] = 255; }); },
     "truncated while reading the model name"},
    {"empty name", [] { return Patched([](auto& b) { b[kNameLengthAt] = 0; }); }, "empty name"},
    {"unknown kind", [] { return Patched([](auto& b) { b[kKindAt] = 7; }); }, "unknown model kind 7"},
    {"no layers", [] { return Patched([](auto& b) { b[kLayerCountAt] = 0; }); }, "layer count 0"},
    {"too many layers", [] { return Patched([](auto& b) { b[kLayerCountAt + 1] = 0xEA; }); }, "outside 1..256"},
    {"unknown layer type", [] { return Patched([](auto& b) { b[kLayer0TypeAt] = 42; }); }, "unknown layer type 42"},
    {"input from a later layer", [] { return Patched([](auto& b) { b[kLayer0InputAt] = 5; }); },
     "not produced before"},
    {"even kernel", [] { return Unchecked([](ModelDesc& m) { m.layers[0].kernel = 4; m.layers[0].weights.assign(51, 0.f); }); },
     "kernel 4 must be odd"},
    {"kernel above 15", [] { return Unchecked([](ModelDesc& m) { m.layers[0].kernel = 17; }); }, "kernel 17"},
    {"zero dilation", [] { return Unchecked([](ModelDesc& m) { m.layers[0].dilation = 0; }); }, "dilation 0"},
    {"missing weight", [] { return Unchecked([](ModelDesc& m) { m.layers[0].weights.pop_back(); }); },
     "29 weights, 30 expected"},
    {"weight that is not a number",
     [] { return Unchecked([](ModelDesc& m) { m.layers[0].weights[3] = std::numeric_limits<float>::quiet_NaN(); }); },
     "not a finite number"},
    {"no input channels", [] { return Unchecked([](ModelDesc& m) { m.inputChannels = 0; }); }, "channel counts"},
    {"announced output channels differ", [] { return Unchecked([](ModelDesc& m) { m.outputChannels = 4; }); },
     "header announces 4"},
    {"information text of two lines", [] { return Unchecked([](ModelDesc& m) { m.info = "a\nb"; }); }, "one line"},
    {"tiled model with an input size", [] { return Unchecked([](ModelDesc& m) { m.inputWidth = 256; }); },
     "no fixed input size"},
    {"vector model without a size", [] { return Unchecked([](ModelDesc& m) { m.kind = ModelKind::Vector; }); },
     "input size 0 x 0"},
    {"vector model ending in an image",
     [] {
         // The layers keep the 8 x 8 input size, which suits a tiled model but not a vector model,
         // whose result must be a single position.
         return Unchecked([](ModelDesc& m) {
             m.kind = ModelKind::Vector;
             m.inputWidth = m.inputHeight = 8;
         });
     },
     "1 x 1 result"},
    {"tiled model with pooling",
     [] {
         // Global pooling reduces the image to one position, so there would be no output pixels to
         // put back into the tiles.
         return Unchecked([](ModelDesc& m) {
             LayerDesc pool;
             pool.type = LayerType::GlobalAvgPool;
             pool.inputs = {2};
             m.layers.push_back(pool);
         });
     },
     "must keep the image size"},
    {"add of two shapes",
     [] {
         // The convolution makes one channel from three, with 3 weights and a bias. The addition
         // then meets result 2 with three channels and result 3 with one, at the same image size.
         return Unchecked([](ModelDesc& m) {
             LayerDesc lum;
             lum.type = LayerType::Conv;
             lum.inputs = {0};
             lum.outChannels = 1;
             lum.weights.assign(4, 0.1f);
             LayerDesc add;
             add.type = LayerType::Add;
             add.inputs = {2, 3};
             m.layers.push_back(lum);
             m.layers.push_back(add);
         });
     },
     "differ in shape"},
    {"pooling below the deepest level",
     [] {
         // The number of layers so far is also the number of the newest result, so each pooling
         // reads the one before it: 2, then 3, and so on. One more than kMaxLevel of them makes
         // just the last one fail.
         return Unchecked([](ModelDesc& m) {
             for (int i = 0; i < synaptor::kMaxLevel + 1; ++i) {
                 LayerDesc pool;
                 pool.type = LayerType::AvgPool2;
                 pool.inputs = {static_cast<uint16_t>(m.layers.size())};
                 m.layers.push_back(pool);
             }
         });
     },
     "pools below level 6"},
    {"upsampling at the input's size",
     [] {
         // The relu's result is still at the input's own size, so there is no earlier pooling for
         // this layer to undo.
         return Unchecked([](ModelDesc& m) {
             LayerDesc up;
             up.type = LayerType::Upsample2;
             up.inputs = {2};
             m.layers.push_back(up);
         });
     },
     "cannot go up a level"},
    {"tiled model ending pooled",
     [] {
         // A single pooling without its upsampling leaves the output at half the input's size.
         return Unchecked([](ModelDesc& m) {
             LayerDesc pool;
             pool.type = LayerType::AvgPool2;
             pool.inputs = {2};
             m.layers.push_back(pool);
         });
     },
     "must end at the input's size"},
    {"add across levels",
     [] {
         // Both operands have three channels, so the channel count cannot be what is refused:
         // result 2 is at the input's level and result 3 one level below.
         return Unchecked([](ModelDesc& m) {
             LayerDesc pool;
             pool.type = LayerType::AvgPool2;
             pool.inputs = {2};
             LayerDesc add;
             add.type = LayerType::Add;
             add.inputs = {2, 3};
             m.layers.push_back(pool);
             m.layers.push_back(add);
         });
     },
     "different resampling levels"},
    {"vector upsampling past a global pooling",
     [] {
         // The levels alone would balance here, one pooling and one upsampling. The fault lies in
         // the sizes, because global pooling has already brought the 8 x 8 input down to one
         // position.
         return Unchecked([](ModelDesc& m) {
             m.kind = ModelKind::Vector;
             m.inputWidth = m.inputHeight = 8;
             m.outputChannels = 3;
             LayerDesc global;
             global.type = LayerType::GlobalAvgPool;
             global.inputs = {2};
             LayerDesc pool;
             pool.type = LayerType::AvgPool2;
             pool.inputs = {3};
             LayerDesc up;
             up.type = LayerType::Upsample2;
             up.inputs = {4};
             m.layers.push_back(global);
             m.layers.push_back(pool);
             m.layers.push_back(up);
         });
     },
     "not the size of a pooled image"},
    {"resampling layer in a version-1 container",
     [] {
         // The text must name the layer by its index from 0, and 2 is the pooling, the first layer
         // that version 1 does not have.
         auto b = synaptor::SerializeModel(TinyResampling());
         b[4] = 1;
         Reseal(b);
         return b;
     },
     "layer 2 (2 x 2 average pooling): this layer type needs format version 2"},
    {"clamp bounds crossed",
     [] {
         // The relu becomes the clamp because neither has weights, so the bounds are the one thing
         // wrong with the model.
         return Unchecked([](ModelDesc& m) {
             m.layers[1].type = LayerType::Clamp;
             m.layers[1].low = 1.0f;
             m.layers[1].high = 0.0f;
         });
     },
     "low bound is above"},
};

class ModelDamage : public ::testing::TestWithParam<Damage> {};

TEST_P(ModelDamage, IsRefusedWithAPreciseText) {
    const std::string error = ParseError(GetParam().make());
    // Just a part of the text is required, so wording around it may change. The case's own words
    // are printed because the expected part may be shared by several cases.
    EXPECT_NE(error.find(GetParam().expected), std::string::npos) << GetParam().what << ": " << error;
}

// Googletest accepts just letters, digits and underscores in these names and requires them to be
// unique, so \"bad magic\" becomes bad_magic. Two cases whose words differ in punctuation alone
// would clash.
INSTANTIATE_TEST_SUITE_P(Kinds, ModelDamage, ::testing::ValuesIn(kDamage), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(ModelFormat, EveryTruncationIsRefused) {
    const std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // Each prefix is copied into a vector of exactly n bytes, so that under a memory checker a
        // read past the cut is seen. Reading from the full buffer with a smaller size would hide
        // it.
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_NE(ParseError(cut), "(accepted)") << n;
    }
}

TEST(ModelFormat, EveryFlippedByteIsRefused) {
    std::vector<uint8_t> bytes = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Flips one bit and flips it back after the check, so each round tests a single damaged
        // byte in an otherwise intact file.
        bytes[i] ^= 0x10;
        EXPECT_NE(ParseError(bytes), "(accepted)") << i;
        bytes[i] ^= 0x10;
    }
}

// Damage behind a valid checksum must still be caught by the field checks, and
// whatever is accepted must be a model the runtime can plan and run.
TEST(ModelFormat, ResealedRandomDamageNeverCrashes) {
    const std::vector<uint8_t> original = syntest::ReadBytes(syntest::ModelPath("Ocelline"));
    ASSERT_GT(original.size(), 16u);
    synaptor::SetThreadCount(1);  // tiny runs: no hand-over to other threads
    // A fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = original;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // The positions run from 12 to the fifth byte from the end. That spares the header, whose
        // damage would end most rounds at once, and the checksum, which is computed again anyway.
        // The size check above keeps the divisor above zero.
        for (int e = 0; e < edits; ++e) b[12 + rng() % (b.size() - 16)] = static_cast<uint8_t>(rng());
        Reseal(b);
        ModelDesc m;
        std::string error;
        if (synaptor::ParseModel(b.data(), b.size(), m, error)) {
            std::vector<synaptor::TensorShape> shapes;
            // A separate validation must agree with the parser; otherwise a model could be loaded
            // that the planning below does not expect.
            EXPECT_TRUE(synaptor::ValidateModel(m, shapes, error)) << error;
            // And it runs, on a tile smaller than its pooling reaches.
            const synaptor::Network net(std::move(m));
            synaptor::Workspace ws;
            synaptor::Tensor& in = net.PrepareInput(ws, 9, 7);
            // Sizes and channels are read from the tensor, since the damage may have changed the
            // channel count of an accepted model. The pattern gives values from 0 to 0.6 instead
            // of a flat input.
            for (int c = 0; c < in.channels; ++c)
                for (int y = 0; y < in.height; ++y)
                    for (int x = 0; x < in.width; ++x) in.Row(c, y)[x] = 0.1f * static_cast<float>((x + y + c) % 7);
            net.Forward(ws);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // The thread count outlives this test, so tests that follow in the same process must not
    // inherit the 1.
    synaptor::SetThreadCount(0);
}

TEST(ModelFormat, WriterRefusesAnInvalidModel) {
    ModelDesc m = Tiny();
    m.layers[0].weights.pop_back();
    // The default is to validate, so a model with 29 of its 30 weights gives an exception and no
    // bytes.
    EXPECT_THROW(synaptor::SerializeModel(m), std::invalid_argument);
}

TEST(ModelFormat, Crc32MatchesTheStandardCheckValue) {
    const char* text = "123456789";
    // The length of 9 leaves out the terminating zero. The other tests seal and check with the
    // same function, so a wrong but consistent checksum would pass them; this value ties it to the
    // common CRC-32.
    EXPECT_EQ(synaptor::Crc32(reinterpret_cast<const uint8_t*>(text), 9), 0xCBF43926u);
}

}  // namespace
