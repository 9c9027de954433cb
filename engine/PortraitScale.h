// Portrait scale: how much of a person the photograph shows, and the number
// of scale steps the main network runs with for it.
#pragma once

#include <cstdint>

#include "engine/PhotoEngine.h"

// The band a face-size ratio falls in; Unknown for no usable estimate (at
// most 0.001, -1.0 for none, NaN). The Auto button's icon shows it.
enum class FaceRatioBand { CloseUp, HalfLength, FullLength, Unknown };
FaceRatioBand FaceRatioBandOf(float faceRatio);

// The class the automatic choice takes for a face-size ratio; Unknown gives
// CloseUp.
PortraitScale FaceRatioClass(float faceRatio);

// Scale steps (1 to 25) for a w x h photograph: ((w + h) / 2) / ((ref x k) /
// scaleFactor) with k 1000, 2000, 3000 for close-up, half- and full-length,
// integer divisions; 1 for any other mode.
int32_t ScaleStepsFor(int32_t mode, int32_t width, int32_t height, int32_t referenceSize, int32_t scaleFactor);

// The preview of a w x h photograph: its longer side at most 3000 pixels, at
// least one pixel on each side.
struct PreviewSize {
    int32_t width, height;
    float scale;
};
PreviewSize PreviewSizeFor(int32_t width, int32_t height);
