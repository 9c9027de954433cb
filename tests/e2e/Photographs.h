// Photographs for the end-to-end runs, written the way cameras and editors
// write them (ICC profile, EXIF orientation, XMP packet), and a viewer that
// decodes a file the way an image viewer shows it.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct PhotoSpec {
    std::string name;      // file name; its extension picks the format
    bool sixteenBit = false;
    bool profile = false;  // embed the wide-gamut profile
    int orientation = 0;   // orientation to record (JPEG, WebP, PNG: EXIF; TIFF: its tag), 0: none
    bool xmp = false;      // an XMP packet naming its creator tool
    int width = 240, height = 180;
};

// A portrait with a gentle asymmetric tint (so that every turn and mirror
// image differs), stored as spec says.
void WritePhoto(const std::filesystem::path& path, const PhotoSpec& spec);

// A file as a viewer shows it: decoded by FreeImage as stored, then turned by
// the EXIF orientation it records. Values 0..1, R, G, B, top row first.
struct View {
    int width = 0, height = 0;
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    FREE_IMAGE_TYPE type = FIT_UNKNOWN;
    unsigned bpp = 0;
    int orientation = 1;
    std::vector<double> rgb;
    std::vector<double> alpha;  // empty without an alpha channel
    std::vector<uint8_t> profile;
};
View ViewFile(const std::filesystem::path& path);

// Largest and mean absolute difference of two views' colours; +inf when their
// sizes differ.
struct Difference {
    double max = 0.0, mean = 0.0;
};
Difference Compare(const View& a, const View& b);

// The wide-gamut profile the photographs carry.
const std::vector<uint8_t>& WideGamutProfile();

// A property of the file's XMP packet (read with the XMP toolkit), or
// "<none>" when the file or the property has none.
std::string XmpProperty(const std::filesystem::path& path, const char* schema, const char* name);

std::vector<uint8_t> FileBytes(const std::filesystem::path& path);

}  // namespace e2e
