// EXIF orientation as WebP and PNG files carry it: the TIFF structure alone
// in a WebP "EXIF" chunk or a PNG "eXIf" chunk. Writes it into a file made by
// FreeImage (which writes neither the standard way), and reads back what a
// file records, without the program's own reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace testsupport {

// The CRC a PNG chunk ends with (over its type and data).
uint32_t Crc32(const uint8_t* data, std::size_t size);

// A TIFF structure (no "Exif\0\0" prefix) whose first directory holds only
// the orientation.
std::vector<uint8_t> TiffOrientationBlock(uint16_t orientation, bool littleEndian);

// Adds block as the file's EXIF chunk: a WebP gets an extended header that
// says so, a PNG the chunk after its header. False when the file is not one.
bool AddExifChunk(const std::filesystem::path& path, const std::vector<uint8_t>& block);

// The orientation a WebP's or a PNG's EXIF chunk, or a TIFF's first
// directory, records: 1 to 8 as stored, 1 when it records none, 0 when the
// file is none of these.
int OrientationInFile(const std::filesystem::path& path);

}  // namespace testsupport
