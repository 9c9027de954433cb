// The Venalis edition class: the same engine with its own main network,
// which returns a retouched RGB picture and no mask. The output is clamped
// instead of binarised, kept for display with the RGB transform, and the
// result's alpha for a host comes from what the retouching changed.
#pragma once

#include "engine/PhotoEngine.h"

class PhotoCreator : public PhotoEngine {
public:
    explicit PhotoCreator(bool standalone);
    ~PhotoCreator() override;

    void UpdateMonitorProfile() override;
    // The result with alpha 1 where it differs from the photograph by more
    // than 0.01 (summed over red, green and blue), and the edge ring.
    bool GetResultWithMask(FloatImage& out, bool firstChannelOne) override;
    bool SetResultMaskAlpha(int64_t first, int64_t count, float* rgba) override;
    void ReleaseImage() override;
    // The render pass: the network once per photograph (tiles of 480), then
    // the blend (or the mask preview) and the preview texture.
    bool Render(bool forDisplay, ProgressFn progress, bool force) override;
    // "Hold to view mask", at the window padding (MaskViewButton.cpp).
    bool DrawMaskViewButton() override;
    bool AllocateBuffers() override;

    // Colour-managed copy of the network output: the photograph's size,
    // three channels.
    FloatImage outputDisplay;
};
