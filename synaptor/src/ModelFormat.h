// The model container: a small versioned binary format of our own.
//
// Layout (little endian):
//   "SYNM"  u32 format version (1 or 2)  u32 payload size
//   payload:
//     u8 name length, name bytes (1..255)
//     u8 kind (1 tiled image model, 2 vector model)
//     u16 input channels, u16 output channels
//     u32 input width, u32 input height      (0, 0 for tiled models)
//     u16 info length, info bytes (one line)
//     u8 locator stage                        (version 3 only)
//     u16 layer count, then per layer:
//       u8 type, u8 input count, u16 inputs[input count]
//       u16 output channels (convolution, dense), u8 kernel, u8 dilation
//       f32 low, f32 high (clamp)
//       u32 weight count, f32 weights[weight count]
//   u32 CRC-32 of everything before it
//
// Tensor 0 is the network input; layer i produces tensor i + 1; the last
// layer's tensor is the output. Convolutions keep the size: their input is
// padded by repeating its outermost pixels.
//
// Version 2 adds the two resampling layers. A tensor at level L has
// ceil(size / 2^L) pixels along each axis, counted from the network input
// (level 0): pooling goes one level down, upsampling one level up, and the
// inputs of an add or a concat share their level. The writer gives a model
// the lowest version that holds it, so a model without resampling stays
// readable by a version-1 reader.
//
// Version 3 adds the locator stage: a model may name a learned locator that
// the library runs on the whole photograph before the network, appending
// what it found to the caller's input as further channels (see Locator.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace synaptor {

constexpr uint32_t kFormatVersion = 3;       // the newest this library reads and writes
constexpr uint32_t kResamplingVersion = 2;   // the first with AvgPool2 and Upsample2
constexpr uint32_t kLocatorVersion = 3;      // the first with a locator stage
constexpr std::size_t kMaxNameLength = 255;
constexpr std::size_t kMaxInfoLength = 1000;
constexpr std::size_t kMaxLayers = 256;
constexpr int kMaxLayerInputs = 8;
constexpr int kMaxChannels = 1024;
constexpr int kMaxKernel = 15;
constexpr int kMaxDilation = 32;
constexpr uint32_t kMaxVectorInputSide = 4096;
constexpr uint64_t kMaxWeights = 64ull * 1024 * 1024;
constexpr int kMaxLevel = 6;  // resampling levels below the input (1/64 of its size)

enum class ModelKind : uint8_t { Tiled = 1, Vector = 2 };

// What a model asks the library to locate before it runs, and the channels
// that appends to the caller's input (the model's input channels count them).
enum class LocatorStage : uint8_t {
    None = 0,
    EyeOpenings = 1,  // tiled: 1 channel, how far inside an eye's opening a pixel lies (0..1)
    FaceHeights = 2,  // vector: 2 constant channels, the largest face's height share and 1 if a face was found
};

// Channels a stage appends to the caller's input.
int StageChannels(LocatorStage stage);

enum class LayerType : uint8_t {
    Conv = 1,           // weights [out][in][k][k], then bias [out]
    DepthwiseConv = 2,  // weights [c][k][k], then bias [c]
    Relu = 3,
    Sigmoid = 4,
    Clamp = 5,          // to [low, high]
    Add = 6,            // two inputs of the same shape
    Concat = 7,         // channels of 2..8 inputs of the same size, in order
    GlobalAvgPool = 8,  // mean of each channel over the plane: 1 x 1 result
    Dense = 9,          // on a 1 x 1 input: weights [out][in], then bias [out]
    AvgPool2 = 10,      // mean of 2 x 2 blocks, one level down; a block past the edge repeats the edge
    Upsample2 = 11,     // bilinear, pixel centres aligned, one level up; edges repeat
};

struct LayerDesc {
    LayerType type = LayerType::Relu;
    std::vector<uint16_t> inputs;
    uint16_t outChannels = 0;
    uint8_t kernel = 1;
    uint8_t dilation = 1;
    float low = 0.0f;
    float high = 1.0f;
    std::vector<float> weights;
};

struct ModelDesc {
    std::string name;
    ModelKind kind = ModelKind::Tiled;
    uint16_t inputChannels = 0;
    uint16_t outputChannels = 0;
    uint32_t inputWidth = 0;
    uint32_t inputHeight = 0;
    std::string info;
    LocatorStage stage = LocatorStage::None;
    std::vector<LayerDesc> layers;
};

// Shape of a tensor: channels, resampling level and, for vector models, a
// fixed size. In tiled models a tensor has the size of the tile at its level
// (width and height 0 here).
struct TensorShape {
    int channels = 0;
    int width = 0;
    int height = 0;
    int level = 0;
};

// Pixels along an axis of size pixels at the given level.
inline int LevelSize(int size, int level) { return static_cast<int>((static_cast<long long>(size) + (1LL << level) - 1) >> level); }

// The format version a model needs: 3 with a locator stage, 2 when it
// resamples, else 1.
uint32_t RequiredVersion(const ModelDesc& model);

const char* LayerTypeName(LayerType type);

// Standard CRC-32 (reflected, polynomial 0xEDB88320).
uint32_t Crc32(const uint8_t* data, std::size_t size);

// Throws std::invalid_argument for a model that ValidateModel refuses, unless
// validate is false (tests use that to write damaged models).
std::vector<uint8_t> SerializeModel(const ModelDesc& model, bool validate = true);

// Reads and validates a container; on failure returns false with a precise
// text and leaves model unspecified.
bool ParseModel(const uint8_t* bytes, std::size_t size, ModelDesc& model, std::string& error);

// Checks the layer graph and infers every tensor's shape (shapes[0] is the
// input). Also used by the writer, so a generator cannot emit a bad model.
bool ValidateModel(const ModelDesc& model, std::vector<TensorShape>& shapes, std::string& error);

// How far, in input pixels, an output pixel of a tiled model sees around
// itself (an upper bound where the model resamples).
int ReceptiveRadius(const ModelDesc& model);

// The deepest resampling level of a validated model (0 without resampling).
int DeepestLevel(const ModelDesc& model);

}  // namespace synaptor
