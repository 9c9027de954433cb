// Photographs and colour profiles made at test time: FreeImage bitmaps with
// known pixel patterns, ICC profiles from Little CMS, EXIF and XMP blocks.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "kernels/FloatImage.h"

namespace fixtures {

// A bitmap of the given type and depth whose pixels vary over the picture in
// every channel (and, for palettes, a palette that is not a grey ramp).
FIBITMAP* MakeBitmap(FREE_IMAGE_TYPE type, int bpp, int width, int height);

// Writes the bitmap; false when FreeImage refuses it.
bool Save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::filesystem::path& path, int flags = 0);

// What a faithful loader must produce from the file: FreeImage's own plain
// decode, turned into RGB floats top row first (palettes applied, alpha
// dropped). JPEGs are decoded with the accurate DCT, as the loader does.
FloatImage ReferenceDecode(const std::filesystem::path& path, FREE_IMAGE_FORMAT format, int flags = 0);

// Largest absolute difference over every float of the picture; +inf when the
// sizes differ.
double MaxDifference(const FloatImage& a, const FloatImage& b);

std::vector<uint8_t> SrgbProfile();
// A wide-gamut, gamma-2.2 RGB profile with Adobe-like primaries.
std::vector<uint8_t> WideGamutProfile();
// A gamma-2.2 grey profile: valid, but not an RGB one.
std::vector<uint8_t> GreyProfile();

void EmbedProfile(FIBITMAP* bitmap, const std::vector<uint8_t>& profile);

// A raw EXIF block (with the "Exif\0\0" prefix) holding only an orientation.
std::vector<uint8_t> ExifWithOrientation(uint16_t orientation);
// Attaches raw EXIF bytes so that the JPEG writer stores them.
void AttachRawExif(FIBITMAP* bitmap, const std::vector<uint8_t>& exif);

// The file's bytes, and writing bytes to a file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Inserts an APP1 XMP segment holding packet right after a JPEG's SOI marker.
std::vector<uint8_t> InsertJpegXmp(const std::vector<uint8_t>& jpeg, const std::string& packet);

}  // namespace fixtures
