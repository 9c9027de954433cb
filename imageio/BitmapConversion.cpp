/*
 * Turns float samples into 8-bit or 16-bit integer samples, with one clamping helper, Quantise,
 * behind every conversion. The two whole-image functions also turn the rows upside down, while the
 * three row functions convert a single row and leave its placing to the caller. No buffer size is
 * checked, so the caller must provide room for the full output.
 */
#include "imageio/BitmapConversion.h"

#include <cstddef>

namespace {

// Truncates toward zero into 0..top; NaN becomes 0 (a cast of NaN or of a
// value out of range would be undefined).
inline unsigned Quantise(float v, float top) {
    // Written as a negated comparison because NaN fails every comparison, so it leaves here
    // together with zero and negative values.
    if (!(v > 0.0f)) return 0;
    // Tested before the cast, so infinity and values above the range end at top.
    if (v >= top) return static_cast<unsigned>(top);
    return static_cast<unsigned>(v);
}

// Truncation means that 0.5 at scale 255 gives 127.5 and so 127, and that only a product of at
// least 255 gives 255.
inline uint8_t Byte(float value, float scale) { return static_cast<uint8_t>(Quantise(scale * value, 255.0f)); }

}  // namespace

void ConvertGrayToBgra8(const float* source, uint8_t* destination, unsigned width, unsigned height, float scale) {
    for (unsigned i = 0; i < height; ++i) {
        const float* in = source + static_cast<std::size_t>(height - 1 - i) * width;
        uint8_t* out = destination + static_cast<std::size_t>(i) * width * 4;
        for (unsigned x = 0; x < width; ++x) {
            // Half a step is added before truncating, so grey rounds to nearest here: 0.5 at scale
            // 255 becomes 128, where Byte would give 127.
            const auto v = static_cast<uint8_t>(Quantise(scale * in[x] + 0.5f, 255.0f));
            out[4 * x + 0] = v;
            out[4 * x + 1] = v;
            out[4 * x + 2] = v;
            out[4 * x + 3] = 255;
        }
    }
}

void ConvertRgbaToBgra8(const float* source, uint8_t* destination, int32_t width, int32_t height, bool withAlpha,
                        float scale) {
    // A negative width must not reach the cast below, which would turn it into a huge row length.
    if (width <= 0 || height <= 0) return;
    const auto w = static_cast<std::size_t>(width);
    for (int32_t i = 0; i < height; ++i) {
        const float* in = source + static_cast<std::size_t>(i) * w * 4;
        uint8_t* out = destination + static_cast<std::size_t>(height - 1 - i) * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            out[4 * x + 2] = Byte(in[4 * x + 0], scale);
            out[4 * x + 1] = Byte(in[4 * x + 1], scale);
            out[4 * x + 0] = Byte(in[4 * x + 2], scale);
            out[4 * x + 3] = withAlpha ? Byte(in[4 * x + 3], scale) : 255;
        }
    }
}

void ConvertRowToBgr8(const float* source, int channels, uint8_t* destination, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        // The channel count is the step between pixels, so channels beyond those read are skipped.
        const float* p = source + static_cast<std::ptrdiff_t>(x) * channels;
        uint8_t* out = destination + 3 * static_cast<std::ptrdiff_t>(x);
        const bool grey = channels < 3;
        out[2] = Byte(p[0], 255.0f);
        out[1] = Byte(grey ? p[0] : p[1], 255.0f);
        out[0] = Byte(grey ? p[0] : p[2], 255.0f);
    }
}

void ConvertRowToBgra8(const float* source, int channels, uint8_t* destination, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const float* p = source + static_cast<std::ptrdiff_t>(x) * channels;
        uint8_t* out = destination + 4 * static_cast<std::ptrdiff_t>(x);
        // Fewer than three channels means that only the first float is read; p[1] and p[2] could
        // belong to the next pixel or lie past the row.
        const bool grey = channels < 3;
        out[2] = Byte(p[0], 255.0f);
        out[1] = Byte(grey ? p[0] : p[1], 255.0f);
        out[0] = Byte(grey ? p[0] : p[2], 255.0f);
        out[3] = 255;
    }
}

void ConvertRowToRgb16(const float* source, int channels, uint16_t* destination, int32_t width, bool withAlpha) {
    // Alpha also changes the spacing of the output: 4 samples per pixel with it, 3 without.
    const int samples = withAlpha ? 4 : 3;
    for (int32_t x = 0; x < width; ++x) {
        const float* p = source + static_cast<std::ptrdiff_t>(x) * channels;
        uint16_t* out = destination + static_cast<std::ptrdiff_t>(x) * samples;
        const bool grey = channels < 3;
        out[0] = static_cast<uint16_t>(Quantise(p[0] * 65535.0f, 65535.0f));
        out[1] = static_cast<uint16_t>(Quantise((grey ? p[0] : p[1]) * 65535.0f, 65535.0f));
        out[2] = static_cast<uint16_t>(Quantise((grey ? p[0] : p[2]) * 65535.0f, 65535.0f));
        if (withAlpha) out[3] = channels >= 4 ? static_cast<uint16_t>(Quantise(p[3] * 65535.0f, 65535.0f)) : 65535;
    }
}
