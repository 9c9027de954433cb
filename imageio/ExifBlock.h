// The orientation entry of an EXIF block: "Exif\0\0" and a TIFF structure
// (what JPEG's APP1 segment and FreeImage hold), or the structure alone (what
// WebP's EXIF chunk and PNG's eXIf chunk hold).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct ExifOrientationEntry {
    std::size_t valueAt = 0;  // offset of the entry's two value bytes in the block
    bool littleEndian = true;
};

// The orientation entry (tag 274, SHORT) of the block's first directory;
// none when the block is not a TIFF structure or has no such entry.
std::optional<ExifOrientationEntry> FindExifOrientation(const std::vector<uint8_t>& block);

// The orientation (1 to 8) the block records; 1 when none or another value.
int ExifBlockOrientation(const std::vector<uint8_t>& block);
