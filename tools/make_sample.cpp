// Writes a generated sample portrait (tests/support/Portrait.h), or a scene
// without a face, in the format of the file name's extension:
//   quorvelle-make-sample <file.jpg|.png> [width height] [head|half|full|cup|landscape]
// The default is a 1200 x 1600 head-and-shoulders portrait. The file is
// written beside its target and renamed over it once complete.
#include <FreeImage.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Portrait.h"

namespace {

// Clamps before scaling, so a value outside 0 to 1 saturates instead of wrapping round in the
// byte: 1.2 gives 255 and -0.1 gives 0. lround rounds halves away from zero, so 0.5 (127.5)
// becomes 128.
BYTE ToByte(float v) {
    const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    return static_cast<BYTE>(std::lround(c * 255.0f));
}

// Turns the float picture into a 24-bit bitmap and saves it. The format is taken from the name
// alone, so an extension FreeImage doesn't know makes this return false. Once allocated, the
// bitmap is unloaded whether or not the save worked.
bool WriteImage(const testsupport::Portrait& p, const std::string& path) {
    FIBITMAP* dib = FreeImage_Allocate(p.width, p.height, 24);
    if (dib == nullptr) return false;
    for (int y = 0; y < p.height; ++y) {
        // FreeImage keeps the bottom row first.
        BYTE* line = FreeImage_GetScanLine(dib, p.height - 1 - y);
        for (int x = 0; x < p.width; ++x) {
            // Three floats per pixel, rows from the top: in a picture 1200 wide, x = 2, y = 1
            // starts at (1 * 1200 + 2) * 3 = 3606.
            const float* s = p.rgb.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
            // The channel positions within a pixel depend on the platform's byte order, so
            // FreeImage's constants pick them.
            line[x * 3 + FI_RGBA_RED] = ToByte(s[0]);
            line[x * 3 + FI_RGBA_GREEN] = ToByte(s[1]);
            line[x * 3 + FI_RGBA_BLUE] = ToByte(s[2]);
        }
    }
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    // The last argument is the JPEG quality; 0 asks for the default settings of the other formats.
    const bool ok = format != FIF_UNKNOWN && FreeImage_Save(format, dib, path.c_str(), format == FIF_JPEG ? 95 : 0) != 0;
    FreeImage_Unload(dib);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 5) {
        std::fprintf(stderr, "usage: %s <file.jpg|.png> [width height] [head|half|full|cup|landscape]\n", argv[0]);
        return 2;
    }
    int width = 1200, height = 1600;
    if (argc >= 4) {
        width = std::atoi(argv[2]);
        // atoi gives 0 for text that is no number, which the lower bound refuses: "a.jpg 800 cup"
        // ends here with a height of 0.
        height = std::atoi(argv[3]);
        if (width < 16 || height < 16 || width > 20000 || height > 20000) {
            std::fprintf(stderr, "width and height must lie between 16 and 20000\n");
            return 2;
        }
    }
    // A single extra argument is the kind, two are the size, and three are the size followed by
    // the kind. With argc 4 the last argument is therefore a height, and the kind stays "head".
    const std::string kind = argc == 5 || argc == 3 ? argv[argc - 1] : "head";
    testsupport::PortraitSpec spec;
    spec.width = width;
    spec.height = height;
    const bool portrait = kind == "head" || kind == "half" || kind == "full";
    if (!portrait && kind != "cup" && kind != "landscape") {
        std::fprintf(stderr, "unknown picture %s: head, half, full, cup or landscape\n", kind.c_str());
        return 2;
    }
    // The cup and the landscape also get HeadAndShoulders here, without effect: MakeScene takes
    // the width and height, not the spec.
    spec.framing = kind == "half"   ? testsupport::Framing::HalfLength
                   : kind == "full" ? testsupport::Framing::FullLength
                                    : testsupport::Framing::HeadAndShoulders;
    const std::filesystem::path target(argv[1]);
    std::filesystem::path temporary = target;
    temporary += ".partial";
    // The extension is repeated because WriteImage reads the format from the name: "a.jpg" is
    // first written as "a.jpg.partial.jpg".
    temporary += target.extension();

    const testsupport::Portrait picture =
        portrait ? testsupport::MakePortrait(spec)
                 : testsupport::MakeScene(width, height,
                                          kind == "cup" ? testsupport::Scene::CoffeeCup : testsupport::Scene::Landscape);
    FreeImage_Initialise(FALSE);
    const bool written = WriteImage(picture, temporary.string());
    FreeImage_DeInitialise();
    std::error_code ec;
    if (!written) {
        // The error_code overload doesn't throw if there is no partial file to delete.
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
