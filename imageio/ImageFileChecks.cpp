// The file reader's checks of what a header declares against what the file
// holds: pixel data that is not all there, sizes read from the first bytes of
// formats the decoder cannot read header-only, sizes no file of that length
// can plausibly hold, and BMP kinds the decoder does not read.
//
// Index:
//   1. Reading at an offset
//   2. Pixel data complete (BMP, PNM, TIFF)
//   3. BMP kinds the decoder does not read
//   4. Dimensions from the first bytes (GIF, JPEG-2000)
//   5. Plausible file size
//   6. EXIF chunks (WebP, PNG)
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/ImageFileReader.h"

#include "imageio/ExifBlock.h"

//------------------------------------------------------------------------------
// 1. Reading at an offset
//------------------------------------------------------------------------------

namespace {

uint32_t Le16(const uint8_t* b) { return uint32_t{b[0]} | (uint32_t{b[1]} << 8); }
uint32_t Le32(const uint8_t* b) { return Le16(b) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24); }
uint32_t Be16(const uint8_t* b) { return (uint32_t{b[0]} << 8) | b[1]; }
uint32_t Be32(const uint8_t* b) { return (Be16(b) << 16) | Be16(b + 2); }

}  // namespace

bool ImageFileReader::ReadAt(uint64_t offset, uint8_t* out, std::size_t count) {
    if (file_ == nullptr || offset > size_ || count > size_ - offset) return false;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    const bool ok = std::fread(out, 1, count, file_) == count;
    Rewind();
    return ok;
}

//------------------------------------------------------------------------------
// 2. Pixel data complete (BMP, PNM, TIFF)
//------------------------------------------------------------------------------

bool ImageFileReader::PixelDataComplete(FREE_IMAGE_FORMAT format) {
    switch (format) {
        case FIF_BMP: return BmpDataComplete();
        // Detection by content does not tell plain from raw: the magic does.
        case FIF_PBM:
        case FIF_PBMRAW:
        case FIF_PGM:
        case FIF_PGMRAW:
        case FIF_PPM:
        case FIF_PPMRAW: return PnmDataComplete();
        case FIF_TIFF: return TiffDataComplete();
        default: return true;
    }
}

bool ImageFileReader::BmpDataComplete() {
    uint8_t h[34];
    if (!ReadAt(0, h, 18)) return false;
    if (h[0] != 'B' || h[1] != 'M') return true;
    const uint64_t dataOffset = Le32(h + 10);
    const uint64_t headerSize = Le32(h + 14);
    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0;
    if (headerSize == 12) {  // the OS/2 core header: 16-bit sizes, never compressed
        if (!ReadAt(0, h, 26)) return false;
        width = Le16(h + 18);
        height = Le16(h + 20);
        bpp = Le16(h + 24);
    } else {
        if (headerSize < 40 || !ReadAt(0, h, 34)) return headerSize >= 40 ? false : true;
        width = static_cast<int32_t>(Le32(h + 18));
        height = static_cast<int32_t>(Le32(h + 22));
        bpp = Le16(h + 28);
        compression = Le32(h + 30);
    }
    // Only plain and bit-field pixels have a size the header fixes.
    if (compression != 0 && compression != 3 && compression != 6) return true;
    if (bpp == 0 || bpp > 64) return true;
    if (width <= 0 || height == 0) return false;
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    const uint64_t start = std::max(dataOffset, 14 + headerSize);
    if (start > size_) return false;
    return rows <= (size_ - start) / rowBytes;
}

bool ImageFileReader::PnmDataComplete() {
    uint8_t h[512];
    const std::size_t got = static_cast<std::size_t>(std::min<uint64_t>(size_, sizeof h));
    if (!ReadAt(0, h, got) || got < 3 || h[0] != 'P') return true;
    const int kind = h[1] - '0';
    if (kind != 4 && kind != 5 && kind != 6) return true;
    // Magic, width, height and (but for bitmaps) the largest value, as
    // decimal tokens between blanks and comments; one blank ends the header.
    std::size_t at = 2;
    uint64_t values[3] = {0, 0, 0};
    const int count = kind == 4 ? 2 : 3;
    for (int v = 0; v < count; ++v) {
        for (;;) {
            while (at < got && std::strchr(" \t\r\n\v\f", h[at]) != nullptr) ++at;
            if (at < got && h[at] == '#') {
                while (at < got && h[at] != '\n') ++at;
                continue;
            }
            break;
        }
        if (at >= got || h[at] < '0' || h[at] > '9') return true;  // a header we cannot follow
        while (at < got && h[at] >= '0' && h[at] <= '9') {
            if (values[v] > (uint64_t{1} << 40)) return false;
            values[v] = values[v] * 10 + (h[at++] - '0');
        }
    }
    if (at >= got) return true;
    const uint64_t dataStart = at + 1;
    const uint64_t width = values[0], height = values[1];
    if (width == 0 || height == 0) return false;
    const uint64_t sampleBytes = values[2] > 255 ? 2 : 1;
    const uint64_t rowBytes = kind == 4 ? (width + 7) / 8 : width * (kind == 6 ? 3 : 1) * sampleBytes;
    if (dataStart > size_) return false;
    return height <= (size_ - dataStart) / rowBytes;
}

bool ImageFileReader::TiffDataComplete() {
    uint8_t header[8];
    if (!ReadAt(0, header, 8)) return false;
    const bool little = header[0] == 'I' && header[1] == 'I';
    if (!little && !(header[0] == 'M' && header[1] == 'M')) return true;
    auto u16 = [&](const uint8_t* b) { return little ? Le16(b) : Be16(b); };
    auto u32 = [&](const uint8_t* b) { return little ? Le32(b) : Be32(b); };
    if (u16(header + 2) != 42) return true;  // the large format is left to the decoder
    const uint64_t directory = u32(header + 4);
    uint8_t countBytes[2];
    if (!ReadAt(directory, countBytes, 2)) return false;
    const uint32_t entries = u16(countBytes);
    std::vector<uint8_t> table(std::size_t{entries} * 12);
    if (!ReadAt(directory + 2, table.data(), table.size())) return false;
    // The values of one entry (SHORT or LONG), inline or at their offset.
    auto values = [&](uint32_t tag, std::vector<uint64_t>& out) {
        for (uint32_t e = 0; e < entries; ++e) {
            const uint8_t* entry = table.data() + std::size_t{e} * 12;
            if (u16(entry) != tag) continue;
            const uint32_t type = u16(entry + 2);
            const uint64_t count = u32(entry + 4);
            const uint64_t width = type == 3 ? 2 : type == 4 ? 4 : 0;
            if (width == 0 || count == 0 || count > size_ / width) return false;
            std::vector<uint8_t> raw(static_cast<std::size_t>(count * width));
            if (count * width <= 4) {
                std::memcpy(raw.data(), entry + 8, raw.size());
            } else if (!ReadAt(u32(entry + 8), raw.data(), raw.size())) {
                return false;
            }
            out.clear();
            for (std::size_t i = 0; i < count; ++i)
                out.push_back(width == 2 ? u16(raw.data() + 2 * i) : u32(raw.data() + 4 * i));
            return true;
        }
        return false;
    };
    std::vector<uint64_t> offsets, counts;
    const bool strips = values(273, offsets) && values(279, counts);
    if (!strips && !(values(324, offsets) && values(325, counts))) return true;  // nothing we can measure
    if (offsets.size() != counts.size()) return true;
    for (std::size_t i = 0; i < offsets.size(); ++i)
        if (offsets[i] > size_ || counts[i] > size_ - offsets[i]) return false;
    return true;
}

//------------------------------------------------------------------------------
// 3. BMP kinds the decoder does not read
//------------------------------------------------------------------------------

std::string ImageFileReader::UnreadableBmpKind() {
    uint8_t h[34];
    if (!ReadAt(0, h, 34) || h[0] != 'B' || h[1] != 'M') return {};
    const uint32_t headerSize = Le32(h + 14);
    const uint32_t compression = headerSize >= 40 ? Le32(h + 30) : 0;
    if (compression == 1 || compression == 2) return "run-length compressed BMP files are not supported";
    if (compression == 4 || compression == 5) return "BMP files holding JPEG or PNG data are not supported";
    if (headerSize == 108 || headerSize == 124)
        return "BMP files with a version " + std::string(headerSize == 108 ? "4" : "5") + " header are not supported";
    return {};
}

//------------------------------------------------------------------------------
// 4. Dimensions from the first bytes (GIF, JPEG-2000)
//------------------------------------------------------------------------------

namespace {

// The largest of the logical screen and the first image's own size: the
// decoder allocates one of them.
bool GifDimensions(const uint8_t* b, std::size_t n, double& width, double& height) {
    if (n < 13 || std::memcmp(b, "GIF8", 4) != 0) return false;
    width = Le16(b + 6);
    height = Le16(b + 8);
    std::size_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // global colour table
    while (at < n) {
        if (b[at] == 0x2C) {  // image descriptor
            if (at + 9 > n) break;
            width = std::max(width, static_cast<double>(Le16(b + at + 1) + Le16(b + at + 5)));
            height = std::max(height, static_cast<double>(Le16(b + at + 3) + Le16(b + at + 7)));
            break;
        }
        if (b[at] != 0x21 || at + 2 > n) break;  // only extensions come before it
        at += 2;
        while (at < n && b[at] != 0) at += b[at] + 1u;  // its sub-blocks
        ++at;
    }
    return true;
}

// A bare code stream: the image and tile sizes segment follows its start.
bool J2kDimensions(const uint8_t* b, std::size_t n, double& width, double& height, double& bpp) {
    if (n < 44 || b[0] != 0xFF || b[1] != 0x4F || b[2] != 0xFF || b[3] != 0x51) return false;
    const uint32_t x = Be32(b + 8), y = Be32(b + 12), x0 = Be32(b + 16), y0 = Be32(b + 20);
    if (x <= x0 || y <= y0) return false;
    width = x - x0;
    height = y - y0;
    const uint32_t components = std::min<uint32_t>(Be16(b + 40), 4);
    const bool wide = n > 44 && (b[42] & 0x7F) + 1 > 8;
    bpp = std::max<uint32_t>(components, 1) * (wide ? 16 : 8);
    return true;
}

// The file format: boxes, the header box holding the image header.
bool Jp2Dimensions(const uint8_t* b, std::size_t n, double& width, double& height, double& bpp) {
    std::size_t at = 0, end = n;
    for (int boxes = 0; boxes < 64 && at + 8 <= end; ++boxes) {
        uint64_t length = Be32(b + at);
        std::size_t header = 8;
        if (length == 1) {
            if (at + 16 > end) return false;
            length = (uint64_t{Be32(b + at + 8)} << 32) | Be32(b + at + 12);
            header = 16;
        } else if (length == 0) {
            length = end - at;
        }
        if (length < header) return false;
        if (std::memcmp(b + at + 4, "jp2h", 4) == 0) {  // a box of boxes: look inside
            end = static_cast<std::size_t>(std::min<uint64_t>(end, at + length));
            at += header;
            continue;
        }
        if (std::memcmp(b + at + 4, "ihdr", 4) == 0) {
            if (at + header + 11 > n) return false;
            const uint8_t* h = b + at + header;
            height = Be32(h);
            width = Be32(h + 4);
            const uint32_t components = std::min<uint32_t>(std::max<uint32_t>(Be16(h + 8), 1), 4);
            const bool wide = h[10] != 0xFF && (h[10] & 0x7F) + 1 > 8;
            bpp = components * (wide ? 16 : 8);
            return width > 0 && height > 0;
        }
        if (length > end - at) return false;
        at += static_cast<std::size_t>(length);
    }
    return false;
}

}  // namespace

bool ImageFileReader::HeaderDimensions(FREE_IMAGE_FORMAT format, double& width, double& height,
                                       double& bitsPerPixel) {
    if (format != FIF_GIF && format != FIF_J2K && format != FIF_JP2) return false;
    std::vector<uint8_t> start(static_cast<std::size_t>(std::min<uint64_t>(size_, 64 * 1024)));
    if (!ReadAt(0, start.data(), start.size())) return false;
    bitsPerPixel = 8;
    if (format == FIF_GIF) return GifDimensions(start.data(), start.size(), width, height);
    if (format == FIF_J2K) return J2kDimensions(start.data(), start.size(), width, height, bitsPerPixel);
    return Jp2Dimensions(start.data(), start.size(), width, height, bitsPerPixel);
}

//------------------------------------------------------------------------------
// 5. Plausible file size
//------------------------------------------------------------------------------

bool ImageFileReader::SizePlausible(FREE_IMAGE_FORMAT format, double width, double height,
                                    double bitsPerPixel) const {
    const double pixels = width * height;
    const double bytes = static_cast<double>(size_);
    // Slack for small pictures, whose headers and tables outweigh the data.
    constexpr double kSlackPixels = 1 << 20;
    switch (format) {
        // Every 8 x 8 block of a JPEG codes at least its DC difference; an
        // LZW code of 12 bits stands for at most 4096 pixels.
        case FIF_JPEG:
        case FIF_GIF: return pixels <= bytes * 4096 + kSlackPixels;
        // Wavelet code streams have no such floor, but no photograph comes
        // near one byte for 65536 pixels.
        case FIF_J2K:
        case FIF_JP2: return pixels <= bytes * 65536 + kSlackPixels;
        // Deflate packs at most 1032 bytes into one; each row has a filter byte.
        case FIF_PNG: {
            const double raw = height * (1 + std::ceil(width * std::max(bitsPerPixel, 1.0) / 8));
            return raw <= bytes * 1032 + kSlackPixels;
        }
        default: return true;
    }
}

//------------------------------------------------------------------------------
// 6. EXIF chunks (WebP, PNG)
//------------------------------------------------------------------------------

namespace {

// The orientation sits in the first directory, near the block's start; a
// longer block is read only this far.
constexpr uint32_t kMaxExifBytes = 1u << 20;
// Chunks looked at before giving up: a large PNG holds thousands of data
// chunks, and the EXIF chunk may follow them.
constexpr int kMaxChunks = 1 << 20;

}  // namespace

std::vector<uint8_t> ImageFileReader::WebpChunk(const char (&name)[5]) {
    uint8_t b[12];
    if (!ReadAt(0, b, 12) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) return {};
    uint64_t at = 12;
    for (int n = 0; n < kMaxChunks && ReadAt(at, b, 8); ++n) {
        const uint32_t length = Le32(b + 4);
        if (std::memcmp(b, name, 4) == 0) {
            std::vector<uint8_t> data(std::min(length, kMaxExifBytes));
            return ReadAt(at + 8, data.data(), data.size()) ? data : std::vector<uint8_t>{};
        }
        at += 8 + uint64_t{length} + (length & 1);  // chunks are padded to an even length
    }
    return {};
}

std::vector<uint8_t> ImageFileReader::PngChunk(const char (&name)[5]) {
    uint8_t b[8];
    if (!ReadAt(0, b, 8) || std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) != 0) return {};
    uint64_t at = 8;
    for (int n = 0; n < kMaxChunks && ReadAt(at, b, 8) && std::memcmp(b + 4, "IEND", 4) != 0; ++n) {
        const uint32_t length = Be32(b);
        if (std::memcmp(b + 4, name, 4) == 0) {
            std::vector<uint8_t> data(std::min(length, kMaxExifBytes));
            return ReadAt(at + 8, data.data(), data.size()) ? data : std::vector<uint8_t>{};
        }
        at += 12 + uint64_t{length};  // length, name, data, CRC
    }
    return {};
}

int ImageFileReader::ExifChunkOrientation(FREE_IMAGE_FORMAT format) {
    if (format == FIF_WEBP) return ExifBlockOrientation(WebpChunk("EXIF"));
    if (format == FIF_PNG) return ExifBlockOrientation(PngChunk("eXIf"));
    return 1;
}
