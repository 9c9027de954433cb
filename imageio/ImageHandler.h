// One loaded photograph: its bitmap, float copy, ICC profile, colour
// transforms to the monitor and XMP packet.
#pragma once

#include "engine/FloatImage.h"

class ImageHandler {
public:
    ImageHandler() = default;
    ~ImageHandler() { Release(); }
    ImageHandler(const ImageHandler&) = delete;
    ImageHandler& operator=(const ImageHandler&) = delete;

    // Frees everything of the loaded photograph.
    void Release() { sourceImage.Free(); }

    FloatImage sourceImage;  // w x h x 3, top row first
};
