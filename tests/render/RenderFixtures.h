// Photographs and engines for the render-path tests.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/FloatImage.h"
#include "engine/PhotoEngine.h"

namespace renderfixtures {

// Gives the engine's image handler a w x h photograph with smooth gradients
// (values stay inside 0..1 unless `overshoot` adds some beyond 1).
void LoadPhoto(PhotoEngine& engine, int width, int height, bool overshoot = false);

// The weights and pixels of a plain single-threaded blend, for comparison.
std::vector<float> PlainBlend(const float* overlay, int overlayChannels, const float* base, const uint8_t* mask,
                              float strength, int64_t pixels);

// A copy of the 3-channel image's pixels (without the spare pixel).
std::vector<float> Pixels(const FloatImage& image);

}  // namespace renderfixtures
