/*
 * Files are read whole into memory, changed or searched there, and written back only after a
 * successful change. AddExifChunk looks at the leading bytes and hands the data to the WebP or the
 * PNG routine, each of which builds the chunk and mends the sizes or checksum its format needs.
 * OrientationInFile goes the other way: it walks the chunks to the EXIF one and passes its
 * contents to the TIFF reader, which also serves plain TIFF files. The two formats differ in byte
 * order, hence the paired helpers.
 */
#include "ExifChunks.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace testsupport {
namespace {

std::vector<uint8_t> Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::filesystem::path& path, const std::vector<uint8_t>& b) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The top byte is widened before the shift, because as an int a value of 0x80 or more would be
// shifted into the sign bit.
uint32_t Le32(const uint8_t* b) { return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t{b[3]} << 24); }
uint32_t Be32(const uint8_t* b) { return (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3]; }

void PutLe32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The caller has checked that there are more than 20 bytes, enough for the 12-byte RIFF header and
// the first chunk's own header. b is replaced only at the end, so a refusal leaves it unchanged.
bool AddToWebp(std::vector<uint8_t>& b, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> out(b.begin(), b.begin() + 12);
    std::vector<uint8_t> chunks(b.begin() + 12, b.end());
    if (std::memcmp(chunks.data(), "VP8X", 4) == 0) {
        chunks[8] |= 0x08;  // the EXIF flag
    } else {
        // The canvas size comes from the lossless stream's header (14 bits each, minus one).
        if (std::memcmp(chunks.data(), "VP8L", 4) != 0) return false;
        // Byte 9 lies past the 8-byte chunk header and the one-byte stream signature. VP8X also
        // stores sizes minus one, so the fields are copied as they are: 100 by 50 pixels reads as
        // 99 and 49 and is written so.
        const uint32_t bits = Le32(&chunks[9]);
        const uint32_t w = (bits & 0x3FFF), h = (bits >> 14) & 0x3FFF;
        const uint8_t x[18] = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x08, 0, 0, 0,
                               static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                               static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h >> 16)};
        out.insert(out.end(), x, x + 18);
    }
    out.insert(out.end(), chunks.begin(), chunks.end());
    const uint8_t head[8] = {'E', 'X', 'I', 'F', 0, 0, 0, 0};
    out.insert(out.end(), head, head + 8);
    PutLe32(out, out.size() - 4, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    // RIFF chunks start at even offsets. The padding byte is not part of the chunk's size, but it
    // does count in the file size set next.
    if (block.size() % 2 == 1) out.push_back(0);
    PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
    b = out;
    return true;
}

bool AddToPng(std::vector<uint8_t>& b, const std::vector<uint8_t>& block) {
    const std::size_t afterHeader = 8 + 12 + 13;  // signature, IHDR
    // The header chunk's type follows the 8-byte signature and a 4-byte length, hence offset 12.
    if (b.size() < afterHeader || std::memcmp(&b[12], "IHDR", 4) != 0) return false;
    std::vector<uint8_t> chunk;
    AppendBe32(chunk, static_cast<uint32_t>(block.size()));
    const char* name = "eXIf";
    chunk.insert(chunk.end(), name, name + 4);
    chunk.insert(chunk.end(), block.begin(), block.end());
    // The checksum leaves out the 4 length bytes at the front of the chunk.
    AppendBe32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
    b.insert(b.begin() + afterHeader, chunk.begin(), chunk.end());
    return true;
}

// The orientation of a TIFF structure's first directory, 1 when none.
int TiffStructureOrientation(const uint8_t* t, std::size_t size) {
    if (size < 8 || !((t[0] == 'I' && t[1] == 'I') || (t[0] == 'M' && t[1] == 'M'))) return 1;
    const bool le = t[0] == 'I';
    auto u16 = [&](std::size_t at) { return le ? t[at] | (t[at + 1] << 8) : (t[at] << 8) | t[at + 1]; };
    const uint32_t ifd = le ? Le32(t + 4) : Be32(t + 4);
    if (ifd + 2 > size) return 1;
    // An entry is read only if all its 12 bytes lie inside the block. With the directory at 8, the
    // first entry ends at 8 + 2 + 12 = 22.
    for (int e = 0, n = u16(ifd); e < n && ifd + 2 + 12 * (e + 1) <= size; ++e) {
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(e);
        // Tag 274 is the orientation. Its value follows 2 bytes of tag, 2 of type and 4 of count.
        if (u16(entry) == 274) return u16(entry + 8);
    }
    return 1;
}

}  // namespace

uint32_t Crc32(const uint8_t* data, std::size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> TiffOrientationBlock(uint16_t orientation, bool littleEndian) {
    const auto lo = static_cast<uint8_t>(orientation & 0xFF), hi = static_cast<uint8_t>(orientation >> 8);
    // The 26 bytes are an 8-byte header, the entry count, one 12-byte entry and a zero offset
    // meaning no further directory.
    if (littleEndian) return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, lo, hi, 0, 0, 0, 0, 0, 0};
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, hi, lo, 0, 0, 0, 0, 0, 0};
}

bool AddExifChunk(const std::filesystem::path& path, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> b = Read(path);
    const bool webp = b.size() > 20 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(&b[8], "WEBP", 4) == 0;
    const bool png = b.size() > 8 && std::memcmp(b.data(), "\x89PNG", 4) == 0;
    if (!(webp ? AddToWebp(b, block) : png && AddToPng(b, block))) return false;
    Write(path, b);
    return true;
}

int OrientationInFile(const std::filesystem::path& path) {
    const std::vector<uint8_t> b = Read(path);
    if (b.size() >= 8 && (std::memcmp(b.data(), "II*\0", 4) == 0 || std::memcmp(b.data(), "MM\0*", 4) == 0))
        return TiffStructureOrientation(b.data(), b.size());
    // A block may carry the "Exif\0\0" prefix FreeImage writes.
    auto inBlock = [&](std::size_t at, std::size_t size) {
        if (size >= 6 && std::memcmp(&b[at], "Exif\0\0", 6) == 0) at += 6, size -= 6;
        return TiffStructureOrientation(&b[at], size);
    };
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(&b[8], "WEBP", 4) == 0) {
        for (std::size_t at = 12; at + 8 <= b.size();) {
            const uint32_t size = Le32(&b[at + 4]);
            if (at + 8 + size > b.size()) break;
            if (std::memcmp(&b[at], "EXIF", 4) == 0) return inBlock(at + 8, size);
            // An odd size is followed by a padding byte: 26 moves on by 34 bytes, 27 by 36.
            at += 8 + size + (size & 1);
        }
        return 1;
    }
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG", 4) == 0) {
        for (std::size_t at = 8; at + 12 <= b.size();) {
            const uint32_t size = Be32(&b[at]);
            if (at + 12 + size > b.size()) break;
            if (std::memcmp(&b[at + 4], "eXIf", 4) == 0) return inBlock(at + 8, size);
            at += 12 + size;
        }
        return 1;
    }
    return 0;
}

}  // namespace testsupport
