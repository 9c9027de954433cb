#include "support/Portrait.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace testsupport {

Portrait MakePortrait(const PortraitSpec& spec) {
    Portrait p;
    p.width = std::max(1, spec.width);
    p.height = std::max(1, spec.height);
    const double w = p.width, h = p.height;
    // An upright ellipse, 1.3 times as tall as wide, centred, covering
    // faceShare of the picture (as far as the picture allows).
    const double area = std::clamp<double>(spec.faceShare, 0.0, 1.0) * w * h;
    double a = std::sqrt(area / (std::numbers::pi * 1.3));
    double b = 1.3 * a;
    const double cx = w / 2.0, cy = h / 2.0;
    p.eyes[0] = {static_cast<float>(cx - 0.4 * a), static_cast<float>(cy - 0.15 * b)};
    p.eyes[1] = {static_cast<float>(cx + 0.4 * a), static_cast<float>(cy - 0.15 * b)};

    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    int64_t skin = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double ex = (px - cx) / a, ey = (py - cy) / b;
            const float* colour = (a > 0 && ex * ex + ey * ey <= 1.0) ? kSkin : kBackground;
            for (const Eye& e : p.eyes) {
                const double d = std::hypot(px - e.x, py - e.y);
                if (d <= spec.eyeRadius) {
                    colour = kEyeDark;
                } else if (d <= spec.surroundRadius && colour != kEyeDark) {
                    colour = kEyeLight;
                }
            }
            if (colour == kSkin) ++skin;
            float* out = p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
            out[0] = colour[0];
            out[1] = colour[1];
            out[2] = colour[2];
        }
    }
    p.skinShare = static_cast<float>(static_cast<double>(skin) / (w * h));
    return p;
}

}  // namespace testsupport
