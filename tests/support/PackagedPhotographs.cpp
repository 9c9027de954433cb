/*
 * Finds a test picture by name in fixed system folders, decodes it with FreeImage into floats from
 * 0 to 1, and can resample such a picture to another size. The loader signals failure by returning
 * false, while the resampler takes a filled picture and returns a new one.
 */
#include "support/PackagedPhotographs.h"

#include <FreeImage.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace testsupport {

namespace {

const char* const kFolders[] = {"/usr/share/doc/opencv-doc/opencv4/html", "/usr/share/doc/opencv-doc/examples/data",
                                "/usr/share/matplotlib/mpl-data/sample_data"};

}  // namespace

bool LoadPackagedPhotograph(const std::string& name, Photograph& photo) {
    std::filesystem::path path;
    // There is no break, so if several folders hold the name, the last of them in kFolders wins.
    for (const char* folder : kFolders)
        if (std::filesystem::exists(std::filesystem::path(folder) / name)) path = std::filesystem::path(folder) / name;
    if (path.empty()) return false;
    FIBITMAP* file = FreeImage_Load(FreeImage_GetFileType(path.c_str()), path.c_str());
    if (file == nullptr) return false;
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(file);
    // The conversion yields a separate bitmap, so the loaded one is released here, whether or not
    // the conversion worked.
    FreeImage_Unload(file);
    if (rgb == nullptr) return false;
    photo.width = static_cast<int>(FreeImage_GetWidth(rgb));
    photo.height = static_cast<int>(FreeImage_GetHeight(rgb));
    photo.rgb.resize(static_cast<std::size_t>(photo.width) * photo.height * 3);
    for (int y = 0; y < photo.height; ++y) {
        // FreeImage keeps the bottom row first.
        const BYTE* row = FreeImage_GetScanLine(rgb, photo.height - 1 - y);
        for (int x = 0; x < photo.width; ++x) {
            float* p = &photo.rgb[(static_cast<std::size_t>(y) * photo.width + x) * 3];
            p[0] = row[x * 3 + FI_RGBA_RED] / 255.0f;
            p[1] = row[x * 3 + FI_RGBA_GREEN] / 255.0f;
            p[2] = row[x * 3 + FI_RGBA_BLUE] / 255.0f;
        }
    }
    FreeImage_Unload(rgb);
    return true;
}

Photograph Enlarged(const Photograph& photo, int width, int height) {
    Photograph out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    const float kx = static_cast<float>(photo.width) / width, ky = static_cast<float>(photo.height) / height;
    for (int y = 0; y < height; ++y) {
        // Maps the centre of an output row to source rows. Going from 2 rows to 4, ky is 0.5 and
        // rows 0 to 3 land on -0.25, 0.25, 0.75 and 1.25; the ends are clamped to 0 and 1.
        const float v = std::clamp((y + 0.5f) * ky - 0.5f, 0.0f, photo.height - 1.0f);
        // Stopping at height - 2 keeps row j + 1 inside the picture; on the last source row fv
        // becomes 1, which gives that row full weight.
        const int j = std::min(static_cast<int>(v), photo.height - 2);
        const float fv = v - j;
        for (int x = 0; x < width; ++x) {
            const float u = std::clamp((x + 0.5f) * kx - 0.5f, 0.0f, photo.width - 1.0f);
            const int i = std::min(static_cast<int>(u), photo.width - 2);
            const float fu = u - i;
            const auto at = [&](int xx, int yy, int c) {
                return photo.rgb[(static_cast<std::size_t>(yy) * photo.width + xx) * 3 + c];
            };
            for (int c = 0; c < 3; ++c)
                out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
                    (at(i, j, c) * (1 - fu) + at(i + 1, j, c) * fu) * (1 - fv) +
                    (at(i, j + 1, c) * (1 - fu) + at(i + 1, j + 1, c) * fu) * fv;
        }
    }
    return out;
}

}  // namespace testsupport
