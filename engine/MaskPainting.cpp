/*
 * Turns the chosen tool and button into a stroke kind and hands the point to maskedit with the
 * stroke state and radius held here.
 */
#include "engine/MaskPainting.h"

#include <algorithm>

void MaskPainting::SetBrushRadius(int radius) { brushRadius_ = std::clamp(radius, kMinBrushRadius, kMaxBrushRadius); }

bool MaskPainting::Paint(uint8_t* mask, int width, int height, int x, int y, bool continues, bool rightButton,
                         int frame, kernels::PixelRect* touched) {
    const maskedit::StrokeKind kind = maskedit::StrokeKindFor(Tool(), rightButton);
    if (!maskedit::ApplyStrokePoint(mask, width, height, stroke_, kind, x, y, continues, brushRadius_, frame, touched)) {
        // A repeated point leaves changed_ as it was.
        return false;
    }
    changed_ = true;
    return true;
}
