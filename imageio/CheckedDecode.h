// What the thumbnail reader shares with the full load besides the file
// reader's own checks: the embedded profile, the EXIF orientation, and
// quieting the TIFF library.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "imageio/ImageFileReader.h"

// The photograph's embedded ICC profile when its header's own size field
// (big endian, first four bytes) matches the size stored; else empty.
std::vector<uint8_t> EmbeddedIccProfile(ImageFileReader& file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap);

// The EXIF orientation (1 to 8) the decoder found, 1 when there is none.
int StoredExifOrientation(FIBITMAP* bitmap);

// Silences the TIFF library's own diagnostics (once per process).
void QuietImageLibraryMessages();
