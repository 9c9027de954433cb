/*
 * Turns a model description into a little-endian byte image and back, and checks that its layers
 * form a network that can run. The image is a 12-byte header, the payload and a CRC-32 over both.
 * SerializeModel and ParseModel must name the same fields in the same order, since nothing in the
 * bytes marks where a field begins. ParseModel checks each count before it sizes a buffer by it,
 * then leaves the network's own rules to ValidateModel, which SerializeModel also runs unless told
 * not to. The last two functions walk the layers for figures about reach and depth.
 */
#include "ModelFormat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace synaptor {

namespace {

constexpr char kMagic[4] = {'S', 'Y', 'N', 'M'};
constexpr std::size_t kHeaderSize = 12;  // magic, version, payload size
constexpr std::size_t kCrcSize = 4;

// One entry per byte value: the byte run through eight steps of the bit-reversed CRC-32
// polynomial. For 0x80, seven steps only shift it down to 1, and the eighth shifts that out and
// leaves 0xEDB88320.
std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

class Writer {
public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    // Low byte first whatever the machine's own order, so 0x1234 is stored as 34 12. U32 builds on
    // this: 0x01020304 becomes 04 03 02 01.
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    // Stores the bit pattern, so a value comes back exactly as it was, with no rounding through
    // text.
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Bytes(const std::string& s) { bytes_.insert(bytes_.end(), s.begin(), s.end()); }
    // Overwrites four bytes already written, in the same order as U32. It does not grow the
    // buffer, so at + 4 must not pass its end.
    void PatchU32(std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Not const, so that SerializeModel can move the finished buffer out.
    std::vector<uint8_t>& bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// Reader: every read checks the bytes left and names what it was reading.
// ---------------------------------------------------------------------------

class Reader {
public:
    // The offset must not exceed size: the checks below subtract pos_ from size_, and both are
    // unsigned. Reads move pos_ only after their check has passed, which keeps this true.
    Reader(const uint8_t* data, std::size_t size, std::size_t offset) : data_(data), size_(size), pos_(offset) {}

    bool U8(uint8_t& v, const std::string& what) {
        if (!Need(1, what)) return false;
        v = data_[pos_++];
        return true;
    }
    bool U16(uint16_t& v, const std::string& what) {
        if (!Need(2, what)) return false;
        v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
        pos_ += 2;
        return true;
    }
    bool U32(uint32_t& v, const std::string& what) {
        if (!Need(4, what)) return false;
        v = LoadU32(data_ + pos_);
        pos_ += 4;
        return true;
    }
    // The bits are taken as they are, so infinities and NaN get through here; ValidateModel
    // refuses them among the weights.
    bool F32(float& v, const std::string& what) {
        uint32_t bits;
        if (!U32(bits, what)) return false;
        std::memcpy(&v, &bits, 4);
        return true;
    }
    bool Text(std::size_t length, std::string& out, const std::string& what) {
        if (!Need(length, what)) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }
    // Reads the whole array after a single check. The byte count is held in 64 bits because four
    // times a 32-bit count may not fit in 32, and it is compared with what is left before the
    // vector grows, so a false count cannot ask for more memory than the input has bytes.
    bool Floats(uint32_t count, std::vector<float>& out, const std::string& what) {
        const uint64_t need = uint64_t{count} * 4;
        if (need > size_ - pos_) {
            error = what + ": " + std::to_string(count) + " values need " + std::to_string(need) + " bytes, only " +
                    std::to_string(size_ - pos_) + " are left";
            return false;
        }
        out.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t bits = LoadU32(data_ + pos_ + 4 * std::size_t{i});
            std::memcpy(&out[i], &bits, 4);
        }
        pos_ += need;
        return true;
    }
    std::size_t pos() const { return pos_; }

    // Checks no bounds; the caller must know that four bytes are there. Each byte is widened to
    // unsigned first, since a plain byte would become a signed int, and shifting 0x80 or more up
    // by 24 does not fit in one.
    static uint32_t LoadU32(const uint8_t* p) {
        return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    }

    // Describes the failed read; meaningful only after a read has returned false.
    std::string error;

private:
    // Compares with the bytes left rather than testing pos_ + n against size_, because that sum
    // could wrap round for a huge n.
    bool Need(std::size_t n, const std::string& what) {
        if (n > size_ - pos_) {
            error = "truncated while reading " + what + " at byte " + std::to_string(pos_) + " (" +
                    std::to_string(n) + " bytes needed, " + std::to_string(size_ - pos_) + " left)";
            return false;
        }
        return true;
    }

    const uint8_t* data_;
    std::size_t size_;
    std::size_t pos_;
};

// Refuses control characters, line breaks and tabs among them. The loop takes unsigned bytes so
// that those from 0x80 up, as in UTF-8 text, pass instead of counting as negative. Empty text
// passes.
bool IsOneLineText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

std::string LayerLabel(std::size_t index, LayerType type) {
    return "layer " + std::to_string(index) + " (" + LayerTypeName(type) + ")";
}

// A range test, which relies on Conv having the lowest value, Upsample2 the highest and no gaps
// between. A type added outside that range is refused until these bounds move with it.
bool KnownLayerType(uint8_t t) {
    return t >= static_cast<uint8_t>(LayerType::Conv) && t <= static_cast<uint8_t>(LayerType::Upsample2);
}

bool IsResampling(LayerType t) { return t == LayerType::AvgPool2 || t == LayerType::Upsample2; }

}  // namespace

// Gives a name even for a value outside the enum, because ValidateModel builds its label before it
// has checked the type.
const char* LayerTypeName(LayerType type) {
    switch (type) {
        case LayerType::Conv: return "convolution";
        case LayerType::DepthwiseConv: return "depthwise convolution";
        case LayerType::Relu: return "relu";
        case LayerType::Sigmoid: return "sigmoid";
        case LayerType::Clamp: return "clamp";
        case LayerType::Add: return "add";
        case LayerType::Concat: return "concat";
        case LayerType::GlobalAvgPool: return "global average pooling";
        case LayerType::Dense: return "dense";
        case LayerType::AvgPool2: return "2 x 2 average pooling";
        case LayerType::Upsample2: return "2x upsampling";
    }
    return "unknown";
}

// The table is built on the first call and kept. The register starts with all bits set, so leading
// zero bytes change the result, and is inverted at the end; with size 0 the two cancel and the
// result is 0.
uint32_t Crc32(const uint8_t* data, std::size_t size) {
    static const std::array<uint32_t, 256> table = MakeCrcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// How many of the model's input channels its stage supplies. ValidateModel asks for at least one
// more than this, so an EyeOpenings model needs two or more input channels and a FaceHeights model
// three or more.
int StageChannels(LocatorStage stage) {
    switch (stage) {
        case LocatorStage::EyeOpenings: return 1;
        case LocatorStage::FaceHeights: return 2;
        default: return 0;
    }
}

// Picks the version from what the model uses, so a model with neither a stage nor resampling is
// still written as version 1. The stage is tested first because it adds a byte to the layout, and
// ParseModel expects that byte from kLocatorVersion on.
uint32_t RequiredVersion(const ModelDesc& model) {
    if (model.stage != LocatorStage::None) return kLocatorVersion;
    for (const LayerDesc& layer : model.layers)
        if (IsResampling(layer.type)) return kResamplingVersion;
    return 1;
}

// Throws std::invalid_argument when validation is on and fails. With validate false the
// description is written as it stands, and ParseModel may then refuse the result.
std::vector<uint8_t> SerializeModel(const ModelDesc& model, bool validate) {
    std::vector<TensorShape> shapes;
    std::string error;
    if (validate && !ValidateModel(model, shapes, error))
        throw std::invalid_argument("model " + model.name + ": " + error);

    Writer w;
    for (char c : kMagic) w.U8(static_cast<uint8_t>(c));
    w.U32(RequiredVersion(model));
    w.U32(0);  // payload size, patched below
    w.U8(static_cast<uint8_t>(model.name.size()));
    w.Bytes(model.name);
    w.U8(static_cast<uint8_t>(model.kind));
    w.U16(model.inputChannels);
    w.U16(model.outputChannels);
    w.U32(model.inputWidth);
    w.U32(model.inputHeight);
    w.U16(static_cast<uint16_t>(model.info.size()));
    w.Bytes(model.info);
    // Written only when there is a stage. ParseModel decides by the version whether to read this
    // byte, so the condition must agree with RequiredVersion, or every later field would be read
    // one byte off.
    if (model.stage != LocatorStage::None) w.U8(static_cast<uint8_t>(model.stage));
    w.U16(static_cast<uint16_t>(model.layers.size()));
    for (const LayerDesc& layer : model.layers) {
        w.U8(static_cast<uint8_t>(layer.type));
        w.U8(static_cast<uint8_t>(layer.inputs.size()));
        for (uint16_t in : layer.inputs) w.U16(in);
        w.U16(layer.outChannels);
        w.U8(layer.kernel);
        w.U8(layer.dilation);
        w.F32(layer.low);
        w.F32(layer.high);
        w.U32(static_cast<uint32_t>(layer.weights.size()));
        for (float v : layer.weights) w.F32(v);
    }
    // The payload is what follows the 12-byte header, without the checksum, which is not there
    // yet. With 100 bytes of payload the buffer holds 112 here and 116 once the checksum is added.
    w.PatchU32(8, static_cast<uint32_t>(w.bytes().size() - kHeaderSize));
    // Has to come after the patch, as the checksum also covers the header with its payload size.
    w.U32(Crc32(w.bytes().data(), w.bytes().size()));
    // bytes() returns a reference, so without the move the whole buffer would be copied.
    return std::move(w.bytes());
}

// Reads into a local description and moves it to model only once everything has passed, so on
// failure the caller's model is untouched and error says why.
bool ParseModel(const uint8_t* bytes, std::size_t size, ModelDesc& model, std::string& error) {
    if (bytes == nullptr || size == 0) {
        error = "the model is empty";
        return false;
    }
    // With at least 16 bytes present, the fixed header reads below stay inside the buffer.
    if (size < kHeaderSize + kCrcSize) {
        error = "the model is truncated: " + std::to_string(size) + " bytes, less than the " +
                std::to_string(kHeaderSize + kCrcSize) + " of header and checksum";
        return false;
    }
    if (std::memcmp(bytes, kMagic, 4) != 0) {
        error = "not a Synaptor model (bad magic)";
        return false;
    }
    const uint32_t version = Reader::LoadU32(bytes + 4);
    if (version < 1 || version > kFormatVersion) {
        error = "unsupported model format version " + std::to_string(version) + " (this library reads versions 1.." +
                std::to_string(kFormatVersion) + ")";
        return false;
    }
    // Kept in 64 bits so that the sum on the next line cannot wrap: an announced payload of
    // 4294967295 gives 4294967311 and is reported as truncated.
    const uint64_t payload = Reader::LoadU32(bytes + 8);
    const uint64_t expected = kHeaderSize + payload + kCrcSize;
    if (expected > size) {
        error = "the model is truncated: the header announces " + std::to_string(expected) + " bytes, " +
                std::to_string(size) + " are present";
        return false;
    }
    // The size must match exactly, so crcAt below is the buffer's last four bytes.
    if (expected < size) {
        error = "the model has " + std::to_string(size - expected) + " unexpected bytes after its end";
        return false;
    }
    const std::size_t crcAt = static_cast<std::size_t>(kHeaderSize + payload);
    const uint32_t stored = Reader::LoadU32(bytes + crcAt);
    const uint32_t actual = Crc32(bytes, crcAt);
    if (stored != actual) {
        error = "the model is corrupt (checksum mismatch)";
        return false;
    }

    // The checksum only guards against damage; every field is still checked.
    Reader r(bytes, crcAt, kHeaderSize);
    ModelDesc m;
    uint8_t nameLength = 0, kind = 0;
    if (!r.U8(nameLength, "the model name length") || !r.Text(nameLength, m.name, "the model name")) {
        error = r.error;
        return false;
    }
    if (m.name.empty()) {
        error = "the model has an empty name";
        return false;
    }
    // The chain stops at the first read that fails, so r.error names that field. The order of the
    // calls is the byte layout.
    if (!r.U8(kind, "the model kind") || !r.U16(m.inputChannels, "the input channel count") ||
        !r.U16(m.outputChannels, "the output channel count") || !r.U32(m.inputWidth, "the input width") ||
        !r.U32(m.inputHeight, "the input height")) {
        error = r.error;
        return false;
    }
    // Tested as a plain number before the cast, so m.kind holds one of the two known values from
    // here on.
    if (kind != static_cast<uint8_t>(ModelKind::Tiled) && kind != static_cast<uint8_t>(ModelKind::Vector)) {
        error = "unknown model kind " + std::to_string(kind);
        return false;
    }
    m.kind = static_cast<ModelKind>(kind);
    uint16_t infoLength = 0, layerCount = 0;
    if (!r.U16(infoLength, "the information text length")) {
        error = r.error;
        return false;
    }
    if (infoLength > kMaxInfoLength) {
        error = "the information text is " + std::to_string(infoLength) + " bytes long, more than " +
                std::to_string(kMaxInfoLength);
        return false;
    }
    if (!r.Text(infoLength, m.info, "the information text")) {
        error = r.error;
        return false;
    }
    if (version >= kLocatorVersion) {
        uint8_t stage = 0;
        if (!r.U8(stage, "the locator stage")) {
            error = r.error;
            return false;
        }
        // Zero is refused too: a model without a stage is written in an earlier version, which has
        // no such byte.
        if (stage == 0 || stage > static_cast<uint8_t>(LocatorStage::FaceHeights)) {
            error = "unknown locator stage " + std::to_string(stage);
            return false;
        }
        m.stage = static_cast<LocatorStage>(stage);
    }
    if (!r.U16(layerCount, "the layer count")) {
        error = r.error;
        return false;
    }
    // Comes before the resize, so the count read from the file cannot size the vector beyond the
    // limit.
    if (layerCount == 0 || layerCount > kMaxLayers) {
        error = "the layer count " + std::to_string(layerCount) + " is outside 1.." + std::to_string(kMaxLayers);
        return false;
    }
    m.layers.resize(layerCount);
    for (std::size_t i = 0; i < layerCount; ++i) {
        LayerDesc& layer = m.layers[i];
        const std::string label = "layer " + std::to_string(i);
        uint8_t type = 0, inputCount = 0;
        if (!r.U8(type, label + " type")) {
            error = r.error;
            return false;
        }
        if (!KnownLayerType(type)) {
            error = label + ": unknown layer type " + std::to_string(type);
            return false;
        }
        layer.type = static_cast<LayerType>(type);
        // Holds a model to the version it claims. SerializeModel raises the version for these
        // layers, so its own output passes.
        if (version < kResamplingVersion && IsResampling(layer.type)) {
            error = LayerLabel(i, layer.type) + ": this layer type needs format version " +
                    std::to_string(kResamplingVersion) + ", the model is version " + std::to_string(version);
            return false;
        }
        if (!r.U8(inputCount, label + " input count")) {
            error = r.error;
            return false;
        }
        if (inputCount == 0 || inputCount > kMaxLayerInputs) {
            error = LayerLabel(i, layer.type) + ": input count " + std::to_string(inputCount) + " is outside 1.." +
                    std::to_string(kMaxLayerInputs);
            return false;
        }
        layer.inputs.resize(inputCount);
        // Only reads the tensor numbers; whether each one exists by then is checked in
        // ValidateModel.
        for (uint16_t& in : layer.inputs)
            if (!r.U16(in, label + " inputs")) {
                error = r.error;
                return false;
            }
        uint32_t weightCount = 0;
        if (!r.U16(layer.outChannels, label + " output channels") || !r.U8(layer.kernel, label + " kernel") ||
            !r.U8(layer.dilation, label + " dilation") || !r.F32(layer.low, label + " low bound") ||
            !r.F32(layer.high, label + " high bound") || !r.U32(weightCount, label + " weight count")) {
            error = r.error;
            return false;
        }
        // A limit of its own, apart from the check in Floats that enough bytes are left.
        if (weightCount > kMaxWeights) {
            error = LayerLabel(i, layer.type) + ": weight count " + std::to_string(weightCount) +
                    " is larger than the limit " + std::to_string(kMaxWeights);
            return false;
        }
        if (!r.Floats(weightCount, layer.weights, LayerLabel(i, layer.type) + " weights")) {
            error = r.error;
            return false;
        }
    }
    // The checksum matched over these bytes and yet no field claimed them, so the counts and the
    // payload size disagree.
    if (r.pos() != crcAt) {
        error = "the model has " + std::to_string(crcAt - r.pos()) + " unread bytes after its last layer";
        return false;
    }
    std::vector<TensorShape> shapes;
    if (!ValidateModel(m, shapes, error)) return false;
    model = std::move(m);
    return true;
}

// Fills shapes with one entry per tensor: entry 0 is the input and entry i + 1 the output of layer
// i. If a layer fails, shapes holds only the entries made up to then, so use it only after true.
bool ValidateModel(const ModelDesc& model, std::vector<TensorShape>& shapes, std::string& error) {
    if (model.name.empty() || model.name.size() > kMaxNameLength) {
        error = "the model name must have 1.." + std::to_string(kMaxNameLength) + " bytes";
        return false;
    }
    if (model.info.size() > kMaxInfoLength || !IsOneLineText(model.info)) {
        error = "the information text must be one line of at most " + std::to_string(kMaxInfoLength) + " bytes";
        return false;
    }
    if (model.inputChannels == 0 || model.inputChannels > kMaxChannels || model.outputChannels == 0 ||
        model.outputChannels > kMaxChannels) {
        error = "channel counts " + std::to_string(model.inputChannels) + " -> " +
                std::to_string(model.outputChannels) + " are outside 1.." + std::to_string(kMaxChannels);
        return false;
    }
    const bool tiled = model.kind == ModelKind::Tiled;
    if (!tiled && model.kind != ModelKind::Vector) {
        error = "unknown model kind " + std::to_string(static_cast<int>(model.kind));
        return false;
    }
    // EyeOpenings goes only with tiled models and FaceHeights only with vector ones.
    const bool stageFits = model.stage == LocatorStage::None ||
                           (model.stage == LocatorStage::EyeOpenings && tiled) ||
                           (model.stage == LocatorStage::FaceHeights && !tiled);
    if (!stageFits) {
        error = "locator stage " + std::to_string(static_cast<int>(model.stage)) + " does not fit a " +
                (tiled ? "tiled" : "vector") + " model";
        return false;
    }
    // Not even equality is enough, since the model would then see nothing but the stage's
    // channels. Without a stage this asks for at least one channel.
    if (model.inputChannels <= StageChannels(model.stage)) {
        error = "the input must have more channels than the " + std::to_string(StageChannels(model.stage)) +
                " its locator stage appends";
        return false;
    }
    if (tiled && (model.inputWidth != 0 || model.inputHeight != 0)) {
        error = "a tiled model has no fixed input size, but " + std::to_string(model.inputWidth) + " x " +
                std::to_string(model.inputHeight) + " is given";
        return false;
    }
    if (!tiled && (model.inputWidth == 0 || model.inputHeight == 0 || model.inputWidth > kMaxVectorInputSide ||
                   model.inputHeight > kMaxVectorInputSide)) {
        error = "the input size " + std::to_string(model.inputWidth) + " x " + std::to_string(model.inputHeight) +
                " of a vector model must lie within 1.." + std::to_string(kMaxVectorInputSide);
        return false;
    }
    if (model.layers.empty() || model.layers.size() > kMaxLayers) {
        error = "the layer count " + std::to_string(model.layers.size()) + " is outside 1.." +
                std::to_string(kMaxLayers);
        return false;
    }

    // For a tiled model width and height are 0 and stay 0 through every layer, so only channels
    // and level tell its tensors apart.
    shapes.assign(1, TensorShape{model.inputChannels, static_cast<int>(model.inputWidth),
                                 static_cast<int>(model.inputHeight)});
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const LayerDesc& layer = model.layers[i];
        const std::string label = LayerLabel(i, layer.type);
        const auto fail = [&](const std::string& what) {
            error = label + ": " + what;
            return false;
        };
        // A description built in memory can hold any value here, and the switch below has no
        // default case.
        if (!KnownLayerType(static_cast<uint8_t>(layer.type))) return fail("unknown layer type");
        std::size_t wantInputs = 1;
        if (layer.type == LayerType::Add) wantInputs = 2;
        // Concat is the one type with a variable number of inputs; Add takes two and the others
        // one.
        if (layer.type == LayerType::Concat) {
            if (layer.inputs.size() < 2 || layer.inputs.size() > static_cast<std::size_t>(kMaxLayerInputs))
                return fail("needs 2.." + std::to_string(kMaxLayerInputs) + " inputs, has " +
                            std::to_string(layer.inputs.size()));
        } else if (layer.inputs.size() != wantInputs) {
            return fail("needs " + std::to_string(wantInputs) + " input(s), has " +
                        std::to_string(layer.inputs.size()));
        }
        // Must come before shapes is indexed by these numbers. Layer 2 may read tensors 0, 1 and
        // 2, the input and the outputs of layers 0 and 1; allowing no later one also rules out
        // cycles.
        for (uint16_t in : layer.inputs)
            if (in > i) return fail("input tensor " + std::to_string(in) + " is not produced before this layer");
        const TensorShape& first = shapes[layer.inputs[0]];
        // Starts as a copy of the first input's shape, so a type that changes nothing below keeps
        // it. Only Conv and Dense take outChannels from the description.
        TensorShape out = first;
        // In a tiled model this is what catches a pooled tensor joined to an unpooled one, as
        // their stored sizes are both 0.
        for (uint16_t in : layer.inputs)
            if (shapes[in].level != first.level) return fail("its inputs lie at different resampling levels");
        const auto checkKernel = [&]() {
            // An odd kernel has a middle pixel, so it reaches equally far on both sides, as
            // ReceptiveRadius assumes.
            if (layer.kernel < 1 || layer.kernel > kMaxKernel || layer.kernel % 2 == 0)
                return fail("kernel " + std::to_string(layer.kernel) + " must be odd and within 1.." +
                            std::to_string(kMaxKernel));
            if (layer.dilation < 1 || layer.dilation > kMaxDilation)
                return fail("dilation " + std::to_string(layer.dilation) + " is outside 1.." +
                            std::to_string(kMaxDilation));
            return true;
        };
        uint64_t wantWeights = 0;
        switch (layer.type) {
            case LayerType::Conv:
                if (!checkKernel()) return false;
                if (layer.outChannels == 0 || layer.outChannels > kMaxChannels)
                    return fail("output channels " + std::to_string(layer.outChannels) + " are outside 1.." +
                                std::to_string(kMaxChannels));
                out.channels = layer.outChannels;
                // A full kernel for each pair of input and output channel, plus one value per
                // output channel. From 3 to 16 channels with a 3 x 3 kernel that is 16 * 3 * 9 +
                // 16 = 448. The 64-bit start keeps the product from overflowing.
                wantWeights = uint64_t{layer.outChannels} * first.channels * layer.kernel * layer.kernel +
                              layer.outChannels;
                break;
            case LayerType::DepthwiseConv:
                if (!checkKernel()) return false;
                // One kernel per channel and one value more for each: 16 channels with a 3 x 3
                // kernel need 16 * 9 + 16 = 160.
                wantWeights = uint64_t(first.channels) * layer.kernel * layer.kernel + first.channels;
                break;
            case LayerType::Relu:
            case LayerType::Sigmoid:
                break;
            case LayerType::Clamp:
                // Written as a negation so that a NaN bound fails as well, since every comparison
                // with NaN is false.
                if (!(layer.low <= layer.high)) return fail("low bound is above the high bound");
                break;
            case LayerType::Add: {
                const TensorShape& second = shapes[layer.inputs[1]];
                if (second.channels != first.channels || second.width != first.width ||
                    second.height != first.height)
                    return fail("its two inputs differ in shape");
                break;
            }
            case LayerType::Concat: {
                out.channels = 0;
                for (uint16_t in : layer.inputs) {
                    const TensorShape& s = shapes[in];
                    if (s.width != first.width || s.height != first.height)
                        return fail("its inputs differ in size");
                    out.channels += s.channels;
                }
                // Checked on the sum, because inputs that are each within the limit can exceed it
                // together.
                if (out.channels > kMaxChannels)
                    return fail(std::to_string(out.channels) + " channels are more than " +
                                std::to_string(kMaxChannels));
                break;
            }
            case LayerType::GlobalAvgPool:
                if (tiled) return fail("a tiled model must keep the image size");
                out.width = 1;
                out.height = 1;
                break;
            case LayerType::Dense:
                if (tiled) return fail("a tiled model must keep the image size");
                // Dense does not flatten an image; something such as GlobalAvgPool has to bring it
                // down to 1 x 1 first.
                if (first.width != 1 || first.height != 1) return fail("its input must be 1 x 1");
                if (layer.outChannels == 0 || layer.outChannels > kMaxChannels)
                    return fail("output channels " + std::to_string(layer.outChannels) + " are outside 1.." +
                                std::to_string(kMaxChannels));
                out.channels = layer.outChannels;
                // One weight per pair of channels plus one value per output: 64 inputs and 10
                // outputs need 650.
                wantWeights = uint64_t{layer.outChannels} * first.channels + layer.outChannels;
                break;
            case LayerType::AvgPool2:
                if (first.level >= kMaxLevel)
                    return fail("pools below level " + std::to_string(kMaxLevel) + ", the deepest there is");
                out.level = first.level + 1;
                if (!tiled) {
                    out.width = LevelSize(first.width, 1);
                    out.height = LevelSize(first.height, 1);
                }
                break;
            case LayerType::Upsample2:
                // Level 0 is the input's own size, so upsampling can only undo an earlier pooling
                // and never enlarges beyond the input.
                if (first.level < 1) return fail("its input is at the input's own size and cannot go up a level");
                out.level = first.level - 1;
                if (!tiled) {
                    // Back to the size the input had at that level.
                    out.width = LevelSize(static_cast<int>(model.inputWidth), out.level);
                    // The size comes from the model's input rather than from doubling. Pooling it
                    // once more must then give back the size this layer was fed, or the tensor did
                    // not come from pooling that input.
                    out.height = LevelSize(static_cast<int>(model.inputHeight), out.level);
                    if (LevelSize(out.width, 1) != first.width || LevelSize(out.height, 1) != first.height)
                        return fail("its input is not the size of a pooled image of this model's input");
                }
                break;
        }
        // Types that set no count above expect 0, so weights attached to a Relu, for instance, are
        // refused.
        if (layer.weights.size() != wantWeights)
            return fail("has " + std::to_string(layer.weights.size()) + " weights, " + std::to_string(wantWeights) +
                        " expected");
        for (float v : layer.weights)
            if (!std::isfinite(v)) return fail("has a weight that is not a finite number");
        shapes.push_back(out);
    }
    const TensorShape& result = shapes.back();
    if (result.channels != model.outputChannels) {
        error = "the last layer gives " + std::to_string(result.channels) + " channels, the header announces " +
                std::to_string(model.outputChannels);
        return false;
    }
    if (!tiled && (result.width != 1 || result.height != 1)) {
        error = "a vector model must end in a 1 x 1 result";
        return false;
    }
    // With no sizes to compare in a tiled model, level 0 is the sign that each pooling on the way
    // to the result was undone.
    if (tiled && result.level != 0) {
        error = "the result lies at resampling level " + std::to_string(result.level) +
                "; a tiled model must end at the input's size";
        return false;
    }
    return true;
}

// How far from an output pixel the input can still affect it. Layers are walked in order, each
// adding its reach to the largest among its inputs. For a 3 x 3 convolution, a pooling, another 3
// x 3 convolution and an upsampling the radius grows 1, 3, 5, 7. Meant for a model that
// ValidateModel accepts.
int ReceptiveRadius(const ModelDesc& model) {
    // In input pixels. A convolution at level L reaches 2^L times as far; a
    // pooling or an upsampling step may move what a pixel sees by up to one
    // pixel of the coarser level (block and interpolation neighbours, and the
    // partial blocks at a tile's edge).
    std::vector<int> radius(model.layers.size() + 1, 0);
    // Indexed like the shapes in ValidateModel, with the input at 0, where radius and level are
    // both 0.
    std::vector<int> level(model.layers.size() + 1, 0);
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const LayerDesc& layer = model.layers[i];
        int r = 0, l = 0;
        for (uint16_t in : layer.inputs)
            if (in < radius.size()) {
                // Where branches meet, the widest one counts. The level may come from whichever
                // input is last, since a valid layer's inputs share one.
                r = std::max(r, radius[in]);
                l = level[in];
            }
        // Half the dilated kernel's span, scaled to input pixels: kernel 5 with dilation 2 reaches
        // 4 pixels, which is 8 input pixels at level 1.
        if (layer.type == LayerType::Conv || layer.type == LayerType::DepthwiseConv)
            r += (layer.dilation * (layer.kernel - 1) / 2) << l;
        // The shift uses the level before the step and l changes afterwards. Pooling from level 0
        // adds 2, the width of one level 1 pixel.
        if (layer.type == LayerType::AvgPool2) r += 2 << l++;
        // Here l is already the coarser level, so 1 << l is one of its pixels: going from level 1
        // to 0 adds 2 again.
        if (layer.type == LayerType::Upsample2 && l > 0) r += 1 << l--;
        radius[i + 1] = r;
        level[i + 1] = l;
    }
    return radius.back();
}

// The highest level any layer's output reaches, 0 without pooling. Two poolings followed by two
// upsamplings give 2, although the result is back at level 0.
int DeepestLevel(const ModelDesc& model) {
    int deepest = 0;
    std::vector<int> level(model.layers.size() + 1, 0);
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const LayerDesc& layer = model.layers[i];
        // The first input is enough, as the inputs of a valid layer share a level. A missing input
        // or a reference to a later tensor counts as level 0, which keeps the index within the
        // vector.
        int l = layer.inputs.empty() || layer.inputs[0] > i ? 0 : level[layer.inputs[0]];
        if (layer.type == LayerType::AvgPool2) ++l;
        if (layer.type == LayerType::Upsample2 && l > 0) --l;
        level[i + 1] = l;
        deepest = std::max(deepest, l);
    }
    return deepest;
}

}  // namespace synaptor
