/*
 * Turns decoded samples into float images and brings those into the shape processing expects.
 * GetChannelCount tells whether a bitmap's layout can be read faithfully, and ConvertBitsToFloat
 * then fills an image that is already allocated, choosing a row converter by sample depth.
 * ExpandToRgb and ApplyExifOrientation work on the filled image: both build a second one and move
 * it over the first, so old and new pixels are in memory together for a while. The 8-bit paths
 * share one look-up table.
 */
#include "imageio/PixelConversion.h"

#include <FreeImage.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Each byte divided by 255, computed once so the hot loop is a table look-up
// with the exact quotient.
const std::array<float, 256>& ByteToFloat() {
    // Built on the first call; the language makes a local static's initialization thread-safe, so
    // decoding threads may race to it.
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
        return t;
    }();
    return table;
}

// Replaces what later arithmetic could not digest: NaN becomes 0, an infinity the largest float of
// its sign. Finite values pass unchanged, even below 0 or above 1.
float Finite(float v) {
    if (std::isfinite(v)) return v;
    if (std::isnan(v)) return 0.0f;
    return v > 0.0f ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
}

// The offsets pick red, green and blue within a pixel, so a blue-first source with offsets 2, 1, 0
// comes out red first. They play no part below three channels, and a fourth channel is read from
// byte 3 whatever they are.
void ConvertRow8(const uint8_t* row, float* out, int width, int channels, int redOffset, int greenOffset,
                 int blueOffset) {
    const auto& lut = ByteToFloat();
    if (channels >= 3) {
        for (int x = 0; x < width; ++x, row += channels, out += channels) {
            out[0] = lut[row[redOffset]];
            out[1] = lut[row[greenOffset]];
            out[2] = lut[row[blueOffset]];
            if (channels == 4) out[3] = lut[row[3]];
        }
    } else {
        for (int x = 0; x < width; ++x, row += channels, out += channels) out[0] = lut[row[0]];
    }
}

// Samples keep their source order, as no channel offsets are taken. The memcpy lets a row start at
// any address; 65535 becomes 1.0.
void ConvertRow16(const uint8_t* row, float* out, int width, int channels) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (std::size_t i = 0; i < count; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, sizeof v);
        out[i] = static_cast<float>(v) / 65535.0f;
    }
}

void ConvertRow32(const uint8_t* row, float* out, int width, int channels) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    std::memcpy(out, row, count * sizeof(float));
    for (std::size_t i = 0; i < count; ++i) out[i] = Finite(out[i]);
}

}  // namespace

// The image must already be allocated with the given number of channels, since output rows are
// spaced by channels and not by image.channels. With flip the last source row is written first,
// which turns a bottom-up bitmap such as FreeImage's top row first.
void ConvertBitsToFloat(const uint8_t* bits, FloatImage& image, int bitsPerSample, uint32_t pitch, int channels,
                        int redOffset, int greenOffset, int blueOffset, bool flip) {
    const int width = image.width;
    const int height = image.height;
    if (bits == nullptr || image.data() == nullptr || width <= 0 || height <= 0 || channels <= 0) return;
    // The pitch counts row padding: five 24-bit pixels take 15 bytes, but 16 in a bitmap aligned
    // to four bytes. Zero means tightly packed rows.
    const std::size_t rowBytes = pitch != 0 ? pitch
                                            : static_cast<std::size_t>(channels) * static_cast<std::size_t>(bitsPerSample) /
                                                  8 * static_cast<std::size_t>(width);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    for (int i = 0; i < height; ++i) {
        const int sourceRow = flip ? height - 1 - i : i;
        const uint8_t* row = bits + rowBytes * static_cast<std::size_t>(sourceRow);
        float* out = image.data() + rowFloats * static_cast<std::size_t>(i);
        switch (bitsPerSample) {
            case 8: ConvertRow8(row, out, width, channels, redOffset, greenOffset, blueOffset); break;
            case 16: ConvertRow16(row, out, width, channels); break;
            case 32: ConvertRow32(row, out, width, channels); break;
            // An unsupported depth ends the call at the first row, with the image's floats
            // untouched.
            default: return;
        }
    }
}

void ConvertBytesToFloat(const uint8_t* bytes, float* out, std::size_t count) {
    const auto& lut = ByteToFloat();
    for (std::size_t i = 0; i < count; ++i) out[i] = lut[bytes[i]];
}

// Returns -1 for a layout the converters would misread, so a caller must convert or refuse such a
// bitmap first.
int GetChannelCount(FIBITMAP* bitmap) {
    if (bitmap == nullptr) return -1;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    switch (FreeImage_GetImageType(bitmap)) {
        case FIT_BITMAP:
            // 8 bits are grey only when the palette is the identity ramp;
            // other palettes must be applied before conversion.
            if (bpp == 8) return FreeImage_GetColorType(bitmap) == FIC_MINISBLACK ? 1 : -1;
            if (bpp == 24) return 3;
            // CMYK also has 32 bits, but its fourth byte is black ink and would pass for alpha.
            if (bpp == 32) return FreeImage_GetColorType(bitmap) == FIC_CMYK ? -1 : 4;
            return -1;
        case FIT_UINT16: return bpp == 16 ? 1 : -1;
        case FIT_FLOAT: return bpp == 32 ? 1 : -1;
        case FIT_RGB16: return bpp == 48 ? 3 : -1;
        case FIT_RGBF: return bpp == 96 ? 3 : -1;
        case FIT_RGBA16: return bpp == 64 && FreeImage_GetColorType(bitmap) != FIC_CMYK ? 4 : -1;
        case FIT_RGBAF: return bpp == 128 ? 4 : -1;
        default: return -1;  // signed or integer samples, doubles, complex: no faithful reading
    }
}

// Grey is repeated into three channels; a fourth channel is dropped. When memory runs out the
// image is freed, unlike in ApplyExifOrientation, which leaves it as it was.
bool ExpandToRgb(FloatImage& image) {
    const int channels = image.channels;
    if (channels == 3 || image.Empty()) return true;
    FloatImage rgb;
    if (!rgb.Allocate(image.width, image.height, 3)) {
        image.Free();
        return false;
    }
    const std::size_t n = image.pixelCount();
    const float* in = image.data();
    float* out = rgb.data();
    if (channels == 1) {
        for (std::size_t i = 0; i < n; ++i, out += 3) out[0] = out[1] = out[2] = in[i];
    } else {
        for (std::size_t i = 0; i < n; ++i, in += channels, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    }
    image = std::move(rgb);
    return true;
}

// Walks the output and fetches the source pixel for each position, so no output pixel is left
// unset. Orientation 1, values out of range and an empty image count as success without a copy.
bool ApplyExifOrientation(FloatImage& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.Empty()) return true;
    const int w = image.width;
    const int h = image.height;
    const int c = image.channels;
    const bool swaps = orientation >= 5;  // the transposing ones turn w x h into h x w
    FloatImage turned;
    if (!turned.Allocate(swaps ? h : w, swaps ? w : h, c)) return false;
    const int outW = turned.width;
    const int outH = turned.height;
    const float* in = image.data();
    float* out = turned.data();
    for (int y = 0; y < outH; ++y) {
        for (int x = 0; x < outW; ++x) {
            int sx = x;
            int sy = y;
            switch (orientation) {
                case 2: sx = w - 1 - x; break;                      // mirrored
                case 3: sx = w - 1 - x; sy = h - 1 - y; break;      // upside down
                case 4: sy = h - 1 - y; break;                      // mirrored vertically
                case 5: sx = y; sy = x; break;                      // transpose
                // For a 3 x 2 source the output is 2 x 3: its top-left pixel comes from source (0,
                // 1), the bottom left, and its top-right from (0, 0).
                case 6: sx = y; sy = h - 1 - x; break;              // turned right
                case 7: sx = w - 1 - y; sy = h - 1 - x; break;      // transverse
                case 8: sx = w - 1 - y; sy = x; break;              // turned left
            }
            const float* p = in + (static_cast<std::size_t>(sy) * w + sx) * c;
            float* q = out + (static_cast<std::size_t>(y) * outW + x) * c;
            for (int k = 0; k < c; ++k) q[k] = p[k];
        }
    }
    image = std::move(turned);
    return true;
}
