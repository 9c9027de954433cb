// The edition class: gives the engine this edition's models, labels,
// strength range and product strings, and overrides the operations that turn
// the network's output into a result, a mask and a preview.
#pragma once

#include "engine/PhotoEngine.h"

class PhotoCreator : public PhotoEngine {
public:
    explicit PhotoCreator(bool standalone);
    ~PhotoCreator() override;

    void UpdateMonitorProfile() override;
    // The network's eye mask for a host: alone as channel "eyes", or as the
    // alpha of the result (ResultOutputs.cpp).
    FloatImage GetMask(const std::string& channelName, bool firstChannelOne) override;
    bool GetResultWithMask(FloatImage& out, bool firstChannelOne) override;
    bool SetResultMaskAlpha(int64_t first, int64_t count, float* rgba) override;
    void ReleaseImage() override;
    std::string GetEngineInfoJson() override;
    // The render pass: the network once per photograph, then the blend (or
    // the mask preview) and the preview texture.
    bool Render(bool forDisplay, ProgressFn progress, bool force) override;
    // "Hold to view mask", 12 pixels down (MaskViewButton.cpp).
    bool DrawMaskViewButton() override;
    bool AllocateBuffers() override;

    // Colour-managed copy of the network output: the photograph's size, four
    // channels (red, green, blue, eye mask).
    FloatImage outputDisplay;
};
