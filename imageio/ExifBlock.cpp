/*
 * Finds the two bytes of an EXIF block that hold the picture's orientation and decodes them.
 * FindExifOrientation walks the TIFF header and the first directory, checking each position
 * against the block's size before reading there, and ExifBlockOrientation relies on that when it
 * reads the value without a check of its own.
 */
#include "imageio/ExifBlock.h"

#include <cstring>

std::optional<ExifOrientationEntry> FindExifOrientation(const std::vector<uint8_t>& block) {
    // TIFF offsets count from the byte order mark, so with the prefix every position is shifted by
    // 6: a directory offset of 8 means byte 14 of the block.
    const std::size_t base = block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
    if (block.size() < base + 8) return std::nullopt;
    const uint8_t* t = block.data() + base;
    const bool little = t[0] == 'I' && t[1] == 'I';
    if (!little && !(t[0] == 'M' && t[1] == 'M')) return std::nullopt;
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(little ? block[at] | (block[at + 1] << 8) : (block[at] << 8) | block[at + 1]);
    };
    auto u32 = [&](std::size_t at) {
        return little ? uint32_t{block[at]} | (uint32_t{block[at + 1]} << 8) | (uint32_t{block[at + 2]} << 16) |
                            (uint32_t{block[at + 3]} << 24)
                      : (uint32_t{block[at]} << 24) | (uint32_t{block[at + 1]} << 16) |
                            (uint32_t{block[at + 2]} << 8) | block[at + 3];
    };
    if (u16(base + 2) != 42) return std::nullopt;
    const uint32_t offset = u32(base + 4);
    // Written as subtractions from the size, so that a huge offset cannot wrap round and pass.
    if (offset > block.size() - base || block.size() - base - offset < 2) return std::nullopt;
    const std::size_t directory = base + offset;
    const unsigned count = u16(directory);
    for (unsigned e = 0; e < count; ++e) {
        const std::size_t entry = directory + 2 + 12 * std::size_t{e};
        if (entry + 12 > block.size()) return std::nullopt;
        if (u16(entry) != 274 || u16(entry + 2) != 3 || u32(entry + 4) < 1) continue;  // SHORT, at least one
        // A SHORT fills the first two of the four value bytes in either byte order, hence entry +
        // 8.
        return ExifOrientationEntry{entry + 8, little};
    }
    return std::nullopt;
}

int ExifBlockOrientation(const std::vector<uint8_t>& block) {
    const std::optional<ExifOrientationEntry> entry = FindExifOrientation(block);
    if (!entry) return 1;
    const uint8_t* v = block.data() + entry->valueAt;
    const int value = entry->littleEndian ? v[0] | (v[1] << 8) : (v[0] << 8) | v[1];
    return value >= 1 && value <= 8 ? value : 1;
}
