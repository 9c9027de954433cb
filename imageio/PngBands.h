// PNG writing in bands: the rows of an 8-bit picture are filtered and
// compressed in ten bands side by side at zlib's default level, and the
// bands' streams are joined into the one stream a PNG holds (every band but
// the last ends on a byte boundary without ending the stream, so any reader
// decodes it as one). What FreeImage's PNG writer stores for such a picture
// is stored alike: RGB when every pixel is opaque, else RGBA; the
// resolution, the ICC profile, the comments and the XMP packet.
#pragma once

#include <FreeImage.h>

#include <cstdio>

// Whether WritePngInBands writes bitmap saved with flags: 24- and 32-bit
// pictures without a background colour at the default flags. Everything
// else goes to FreeImage's writer.
bool PngInBandsWrites(FIBITMAP* bitmap, int flags);

// Writes bitmap as a PNG at the file's position. False when memory or a
// write fails (the file's error flag then tells which).
bool WritePngInBands(FIBITMAP* bitmap, std::FILE* file);
