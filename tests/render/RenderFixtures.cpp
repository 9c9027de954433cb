#include "render/RenderFixtures.h"

namespace renderfixtures {

void LoadPhoto(PhotoEngine& engine, int width, int height, bool overshoot) {
    FloatImage& image = engine.imageHandler.sourceImage;
    image.Allocate(width, height, 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float* p = image.data() + (static_cast<int64_t>(y) * width + x) * 3;
            p[0] = static_cast<float>(x % 97) / 97.0f;
            p[1] = static_cast<float>(y % 89) / 89.0f;
            p[2] = static_cast<float>((x + y) % 83) / 83.0f + (overshoot && x % 5 == 0 ? 0.4f : 0.0f);
        }
    }
}

std::vector<float> PlainBlend(const float* overlay, int oc, const float* base, const uint8_t* mask, float strength,
                              int64_t n) {
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    std::vector<float> out(static_cast<std::size_t>(n) * 3);
    for (int64_t p = 0; p < n; ++p) {
        float a = static_cast<float>(mask[p]) / 255.0f * strength;
        if (oc == 4) a *= overlay[p * 4 + 3];
        for (int k = 0; k < 3; ++k) out[p * 3 + k] = clamp01((1.0f - a) * base[p * 3 + k] + a * overlay[p * oc + k]);
    }
    return out;
}

std::vector<float> Pixels(const FloatImage& image) {
    return std::vector<float>(image.data(), image.data() + image.pixelCount() * image.channels);
}

}  // namespace renderfixtures
