// Writes a generated sample portrait as a JPEG: a skin-coloured face with two
// small dark eyes on light surrounds, which the Ocelline network recognises.
//   quorvelle-make-sample <file.jpg> [width height]
// The file is written beside its target and renamed over it once complete.
#include <FreeImage.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Portrait.h"

namespace {

BYTE ToByte(float v) {
    const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<BYTE>(std::lround(c * 255.0f));
}

bool WriteJpeg(const testsupport::Portrait& p, const std::string& path) {
    FIBITMAP* dib = FreeImage_Allocate(p.width, p.height, 24);
    if (dib == nullptr) return false;
    for (int y = 0; y < p.height; ++y) {
        // FreeImage keeps the bottom row first.
        BYTE* line = FreeImage_GetScanLine(dib, p.height - 1 - y);
        for (int x = 0; x < p.width; ++x) {
            const float* s = p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
            line[x * 3 + FI_RGBA_RED] = ToByte(s[0]);
            line[x * 3 + FI_RGBA_GREEN] = ToByte(s[1]);
            line[x * 3 + FI_RGBA_BLUE] = ToByte(s[2]);
        }
    }
    const bool ok = FreeImage_Save(FIF_JPEG, dib, path.c_str(), 95) != 0;
    FreeImage_Unload(dib);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s <file.jpg> [width height]\n", argv[0]);
        return 2;
    }
    testsupport::PortraitSpec spec;
    spec.width = 1600;
    spec.height = 1200;
    spec.faceShare = 0.45f;
    if (argc == 4) {
        spec.width = std::atoi(argv[2]);
        spec.height = std::atoi(argv[3]);
        if (spec.width < 16 || spec.height < 16 || spec.width > 20000 || spec.height > 20000) {
            std::fprintf(stderr, "width and height must lie between 16 and 20000\n");
            return 2;
        }
    }
    const std::filesystem::path target(argv[1]);
    std::filesystem::path temporary = target;
    temporary += ".partial.jpg";

    FreeImage_Initialise(FALSE);
    const bool written = WriteJpeg(testsupport::MakePortrait(spec), temporary.string());
    FreeImage_DeInitialise();
    std::error_code ec;
    if (!written) {
        std::filesystem::remove(temporary, ec);
        std::fprintf(stderr, "could not write %s\n", target.string().c_str());
        return 1;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        std::fprintf(stderr, "could not write %s: %s\n", target.string().c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
