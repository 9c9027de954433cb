/*
 * Reads the orientation from a bitmap's parsed EXIF tags and falls back to 1 when the tag is
 * unusable.
 */
#include "imageio/OrientationTag.h"

#include <cstdint>
#include <cstring>

int ExifOrientationTag(FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || tag == nullptr) return 1;
    if (FreeImage_GetTagID(tag) != 274 || FreeImage_GetTagType(tag) != FIDT_SHORT || FreeImage_GetTagCount(tag) < 1 ||
        FreeImage_GetTagValue(tag) == nullptr)
        return 1;
    uint16_t value = 1;
    // One SHORT and a non-null value guarantee the two bytes copied here.
    std::memcpy(&value, FreeImage_GetTagValue(tag), sizeof value);
    return value >= 1 && value <= 8 ? value : 1;
}
