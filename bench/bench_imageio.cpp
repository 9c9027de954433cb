// Loading and display-transform speed for a 24-megapixel photograph.
//
// Load: ImageHandler::Load (decode, float conversion, profiles, XMP) against
// FreeImage's own decode of the same file with the same flags. Transform: the
// ten-slice parallel transform against one single-threaded transform call.
// Each figure is the best of a few runs.
#include <FreeImage.h>
#include <lcms2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "imageio/ColourTransform.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRuns = 3;

double BestSeconds(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    return best;
}

// Smooth gradients with grain, so the codecs work as on a photograph.
FIBITMAP* MakePhoto(bool sixteenBit) {
    FIBITMAP* bitmap = sixteenBit ? FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight) : FreeImage_Allocate(kWidth, kHeight, 24);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < kWidth; ++x) {
            const int r = (x * 255 / kWidth + grain(random)) & 255;
            const int g = (y * 255 / kHeight + grain(random)) & 255;
            const int b = ((x + y) * 255 / (kWidth + kHeight) + grain(random)) & 255;
            if (sixteenBit) {
                FIRGB16& p = reinterpret_cast<FIRGB16*>(row)[x];
                p.red = static_cast<WORD>(r * 257), p.green = static_cast<WORD>(g * 257), p.blue = static_cast<WORD>(b * 257);
            } else {
                row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(r);
                row[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(g);
                row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(b);
            }
        }
    }
    return bitmap;
}

void BenchLoad(const char* label, FREE_IMAGE_FORMAT format, const std::filesystem::path& path, int flags) {
    const double decode = BestSeconds([&] { FreeImage_Unload(FreeImage_Load(format, path.c_str(), flags)); });
    const double load = BestSeconds([&] {
        ImageHandler handler;
        bool failed = false;
        std::string text;
        if (!handler.Load(path.wstring(), nullptr, &failed, &text)) std::fprintf(stderr, "load failed: %s\n", text.c_str());
        handler.Release();
    });
    std::printf("load %-12s FreeImage decode %7.1f ms   ImageHandler::Load %7.1f ms   ratio %.2f\n", label,
                decode * 1e3, load * 1e3, load / decode);
}

std::vector<uint8_t> WideProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

void BenchTransform(int channels) {
    // A photograph in sRGB shown on a wide-gamut monitor.
    const std::vector<uint8_t> wide = WideProfile();
    cmsHPROFILE in = cmsCreate_sRGBProfile();
    cmsHPROFILE out = cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
    cmsHTRANSFORM transform =
        channels == 3 ? cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, INTENT_PERCEPTUAL, 0)
                      : cmsCreateTransform(in, TYPE_RGBA_FLT, out, TYPE_RGBA_FLT, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    FloatImage source, target;
    source.Allocate(kWidth, kHeight, channels);
    target.Allocate(kWidth, kHeight, channels);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::size_t i = 0; i < source.capacity(); ++i) source.data()[i] = value(random);

    const auto pixels = static_cast<cmsUInt32Number>(source.pixelCount());
    const double single = BestSeconds([&] { cmsDoTransform(transform, source.data(), target.data(), pixels); });
    const double parallel = BestSeconds([&] {
        if (channels == 3) TransformRgbParallel(source, target, transform);
        else TransformRgbaParallel(source, target, transform);
    });
    const double megapixels = static_cast<double>(pixels) / 1e6;
    std::printf("transform %s  one call %7.1f MP/s   ten slices %7.1f MP/s   ratio %.2f\n",
                channels == 3 ? "RGB " : "RGBA", megapixels / single, megapixels / parallel, single / parallel);
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}

}  // namespace

int main() {
    platform::OverrideMonitorProfile("bench", {});  // no display needed
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvelle-bench-imageio";
    std::filesystem::create_directories(dir);
    std::printf("%d x %d pixels (%.1f MP), %u hardware threads\n", kWidth, kHeight, kWidth * kHeight / 1e6,
                std::thread::hardware_concurrency());

    FIBITMAP* photo = MakePhoto(false);
    FreeImage_Save(FIF_JPEG, photo, (dir / "photo.jpg").c_str(), JPEG_QUALITYGOOD);
    FreeImage_Unload(photo);
    photo = MakePhoto(true);
    FreeImage_Save(FIF_TIFF, photo, (dir / "photo16.tif").c_str(), TIFF_NONE);
    FreeImage_Unload(photo);

    BenchLoad("JPEG", FIF_JPEG, dir / "photo.jpg", JPEG_ACCURATE);
    BenchLoad("16-bit TIFF", FIF_TIFF, dir / "photo16.tif", 0);
    BenchTransform(3);
    BenchTransform(4);
    std::filesystem::remove_all(dir);
    return 0;
}
