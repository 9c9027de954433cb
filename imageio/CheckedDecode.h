// What the thumbnail reader shares with the full load besides the file
// reader's own checks: the embedded profile, the recorded orientation, and
// quieting the TIFF library.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <vector>

#include "imageio/ImageFileReader.h"

// The photograph's embedded ICC profile when its header's own size field
// (big endian, first four bytes) matches the size stored; else empty.
std::vector<uint8_t> EmbeddedIccProfile(ImageFileReader& file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap);

// The orientation (1 to 8) the photograph records, 1 when none: a TIFF's own
// tag, a WebP's or a PNG's EXIF chunk, the EXIF block the decoder found for
// every other format. The full
// load and the thumbnail both turn the photograph by it.
int RecordedOrientation(ImageFileReader& file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap);

// Silences the TIFF library's own diagnostics (once per process).
void QuietImageLibraryMessages();
