// The EXIF orientation as FreeImage's decoder parsed it into a bitmap's tags.
#pragma once

#include <FreeImage.h>

// The Orientation tag (274, one SHORT) of the bitmap's main EXIF directory:
// 1 to 8, and 1 when the tag is missing, malformed or out of that range.
int ExifOrientationTag(FIBITMAP* bitmap);
