// Generated portraits written as JPEG files for the window benchmarks.
#pragma once

#include <FreeImage.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "support/Portrait.h"

namespace bench {

// A generated width x height portrait with grain (drawn from seed), as a JPEG.
inline bool WritePortraitJpeg(const std::filesystem::path& path, int width, int height,
                              testsupport::Framing framing = testsupport::Framing::HeadAndShoulders,
                              unsigned seed = 7, int quality = 95) {
    testsupport::PortraitSpec spec;
    spec.width = width;
    spec.height = height;
    spec.framing = framing;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    FIBITMAP* bitmap = FreeImage_Allocate(spec.width, spec.height, 24);
    if (bitmap == nullptr) return false;
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-5, 5);
    for (int y = 0; y < spec.height; ++y) {
        // FreeImage numbers scanlines from the bottom up, so the portrait's top row (y = 0) goes
        // to scanline height - 1; without the flip the face would stand on its head.
        BYTE* row = FreeImage_GetScanLine(bitmap, spec.height - 1 - y);
        for (int x = 0; x < spec.width; ++x) {
            const float* p = &portrait.rgb[(static_cast<std::size_t>(y) * spec.width + x) * 3];
            // The byte order inside a pixel depends on the platform (blue first on little-endian),
            // so each colour finds its byte through FreeImage's own constants.
            const int channel[3] = {FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE};
            for (int c = 0; c < 3; ++c) {
                // Adding 0.5 rounds to nearest: 0.5 gives 128, which grain moves to 123..133.
                // White can reach 260, which would wrap to 4 as a byte without the clamp.
                const int v = static_cast<int>(p[c] * 255.0f + 0.5f) + grain(random);
                row[3 * x + channel[c]] = static_cast<BYTE>(std::clamp(v, 0, 255));
            }
        }
    }
    const bool ok = FreeImage_Save(FIF_JPEG, bitmap, path.c_str(), quality) != 0;
    FreeImage_Unload(bitmap);
    return ok;
}

}  // namespace bench
