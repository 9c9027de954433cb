// Loading, display-transform and encoding speed for a 24-megapixel photograph.
//
// Load: ImageHandler::Load (decode, float conversion, profiles, XMP) against
// FreeImage's own decode of the same file with the same flags. Transform: the
// ten-slice parallel transform against one single-threaded transform call.
// Encode: the output bitmaps the saving steps make for PNG (8-bit RGBA) and
// 16-bit TIFF, of the generated portrait with grain, written by FreeImage
// with each of its compression flags: time, size, and whether the pixels
// read back are the bitmap's. Each figure is the best of a few runs.
#include <FreeImage.h>
#include <lcms2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imageio/ColourTransform.h"
#include "imageio/ImageHandler.h"
#include "platform/MonitorProfile.h"
#include "support/Portrait.h"

namespace {

// Both builders of generated pictures and the transform benchmark use this size. 6000 x 4000 is
// 24,000,000 pixels, which fits an int, so the products of the two constants below do not
// overflow.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kRuns = 3;

// Returns the fastest of kRuns calls, since other load on the machine can only make a run slower.
// Whatever run does is inside the timing, including its allocations and frees, so setup that
// should not count belongs outside the callable.
double BestSeconds(const std::function<void()>& run) {
    // Larger than a run could take, so the first one replaces it.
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
    // The 8-bit picture has 24 bits and no alpha because it is saved as JPEG, which cannot hold
    // one. The caller owns the bitmap and must unload it.
    FIBITMAP* bitmap = sixteenBit ? FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight) : FreeImage_Allocate(kWidth, kHeight, 24);
    // A fixed seed gives the same pixels on each execution, so timings from separate executions
    // are of equal work.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < kHeight; ++y) {
        BYTE* row = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < kWidth; ++x) {
            // The ramp runs from 0 to 254 across the width: x = 3000 gives 127, and grain moves
            // that to between 121 and 133. The mask keeps the result within a byte by wrapping,
            // not clamping, so 0 with grain -6 becomes 250.
            const int r = (x * 255 / kWidth + grain(random)) & 255;
            const int g = (y * 255 / kHeight + grain(random)) & 255;
            const int b = ((x + y) * 255 / (kWidth + kHeight) + grain(random)) & 255;
            if (sixteenBit) {
                FIRGB16& p = reinterpret_cast<FIRGB16*>(row)[x];
                // Multiplying by 257 spreads a byte over the full 16-bit range: 0 stays 0 and 255
                // becomes 65535.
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

// The flags reach only FreeImage's own decode; ImageHandler::Load is given just the path. The
// caller therefore has to pass flags that match what the handler uses, or the ratio compares
// different decodes.
void BenchLoad(const char* label, FREE_IMAGE_FORMAT format, const std::filesystem::path& path, int flags) {
    const double decode = BestSeconds([&] { FreeImage_Unload(FreeImage_Load(format, path.c_str(), flags)); });
    const double load = BestSeconds([&] {
        // A new handler for each run, so no run starts with a photograph already loaded. A failed
        // load is reported on stderr, but its time still counts.
        ImageHandler handler;
        ReportedError error;
        if (!handler.Load(path.wstring(), nullptr, error)) std::fprintf(stderr, "load failed: %s\n", error.text.c_str());
        handler.Release();
    });
    std::printf("load %-12s FreeImage decode %7.1f ms   ImageHandler::Load %7.1f ms   ratio %.2f\n", label,
                decode * 1e3, load * 1e3, load / decode);
}

// Builds an RGB profile in memory, so the benchmark needs no profile file. Its green primary lies
// further out than that of sRGB, which makes the conversion a real change of gamut.
std::vector<uint8_t> WideProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // The three channels share one curve, so it is freed once. The profile keeps its own copy,
    // which is why this can come before saving.
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    // The first call, with no buffer, only reports the size needed; the second writes the profile
    // into a buffer of that size.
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
    // Both images are allocated and filled before the timing starts, and both measurements reuse
    // them with the same transform, so only the conversion is compared.
    source.Allocate(kWidth, kHeight, channels);
    target.Allocate(kWidth, kHeight, channels);
    std::mt19937 random(2);
    std::uniform_real_distribution<float> value(0.0f, 1.0f);
    for (std::size_t i = 0; i < source.capacity(); ++i) source.data()[i] = value(random);

    // cmsDoTransform counts pixels, not floats: 24,000,000 for either channel count.
    const auto pixels = static_cast<cmsUInt32Number>(source.pixelCount());
    const double single = BestSeconds([&] { cmsDoTransform(transform, source.data(), target.data(), pixels); });
    const double parallel = BestSeconds([&] {
        if (channels == 3) TransformRgbParallel(source, target, transform);
        else TransformRgbaParallel(source, target, transform);
    });
    const double megapixels = static_cast<double>(pixels) / 1e6;
    // Speeds are megapixels over seconds: 24 MP in 0.5 s prints 48 MP/s. A ratio above 1 means the
    // slices beat the single call.
    std::printf("transform %s  one call %7.1f MP/s   ten slices %7.1f MP/s   ratio %.2f\n",
                channels == 3 ? "RGB " : "RGBA", megapixels / single, megapixels / parallel, single / parallel);
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
}

// The generated portrait with grain in the layout the saving steps give a
// target: 32-bit BGRA, alpha opaque (PNG), or 16-bit RGB (a 16-bit TIFF).
FIBITMAP* MakeOutputBitmap(bool sixteenBit) {
    testsupport::PortraitSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    const testsupport::Portrait portrait = testsupport::MakePortrait(spec);
    FIBITMAP* bitmap = sixteenBit ? FreeImage_AllocateT(FIT_RGB16, kWidth, kHeight) : FreeImage_Allocate(kWidth, kHeight, 32);
    std::mt19937 random(3);
    // Grain is drawn on the 16-bit scale, up to 1285 either way, which is five steps of an 8-bit
    // channel. The seed and the order of draws are the same for both layouts, so they hold the
    // same picture at different depths.
    std::uniform_int_distribution<int> grain(-5 * 257, 5 * 257);
    for (int y = 0; y < kHeight; ++y) {
        // FreeImage stores the bottom row first, while the portrait is read from the top, so rows
        // are written in reverse to keep it upright.
        BYTE* row = FreeImage_GetScanLine(bitmap, kHeight - 1 - y);
        for (int x = 0; x < kWidth; ++x) {
            const float* p = &portrait.rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
            int v[3];
            // Grain can push a value past either end, so it is clamped before being narrowed. For
            // example, 0.5 becomes 32767, and with grain 1285 it is 34052.
            for (int c = 0; c < 3; ++c) v[c] = std::clamp(static_cast<int>(p[c] * 65535.0f) + grain(random), 0, 65535);
            if (sixteenBit) {
                FIRGB16& o = reinterpret_cast<FIRGB16*>(row)[x];
                o.red = static_cast<WORD>(v[0]), o.green = static_cast<WORD>(v[1]), o.blue = static_cast<WORD>(v[2]);
            } else {
                // The high byte is the 8-bit value: 34052 gives 133, and 65535 gives 255.
                row[4 * x + FI_RGBA_RED] = static_cast<BYTE>(v[0] >> 8);
                row[4 * x + FI_RGBA_GREEN] = static_cast<BYTE>(v[1] >> 8);
                row[4 * x + FI_RGBA_BLUE] = static_cast<BYTE>(v[2] >> 8);
                row[4 * x + FI_RGBA_ALPHA] = 255;
            }
        }
    }
    return bitmap;
}

// The same pixels; an opaque 32-bit bitmap may come back as 24 bits (the
// PNG writer leaves out an alpha channel that is opaque everywhere).
bool SamePixels(FIBITMAP* a, FIBITMAP* b) {
    // A null bitmap counts as different, so an encoding that cannot be read back is reported as
    // such instead of crashing the comparison.
    if (a == nullptr || b == nullptr || FreeImage_GetImageType(a) != FreeImage_GetImageType(b) ||
        FreeImage_GetWidth(a) != FreeImage_GetWidth(b) || FreeImage_GetHeight(a) != FreeImage_GetHeight(b))
        return false;
    if (FreeImage_GetBPP(a) != FreeImage_GetBPP(b)) {
        if (FreeImage_GetImageType(a) != FIT_BITMAP) return false;
        FIBITMAP* a32 = FreeImage_ConvertTo32Bits(a);
        FIBITMAP* b32 = FreeImage_ConvertTo32Bits(b);
        // Both copies now have 32 bits, so the nested call goes straight to comparing rows and
        // recurses no further. Pixels widened from 24 bits get alpha 255, which matches an opaque
        // original.
        const bool same = a32 != nullptr && b32 != nullptr && FreeImage_GetBPP(a32) == 32 && SamePixels(a32, b32);
        if (a32 != nullptr) FreeImage_Unload(a32);
        if (b32 != nullptr) FreeImage_Unload(b32);
        return same;
    }
    // The line length leaves out the padding at the end of a row, whose bytes carry no picture and
    // could differ between equal bitmaps.
    const std::size_t line = FreeImage_GetLine(a);
    for (unsigned y = 0; y < FreeImage_GetHeight(a); ++y)
        if (std::memcmp(FreeImage_GetScanLine(a, static_cast<int>(y)), FreeImage_GetScanLine(b, static_cast<int>(y)), line) != 0)
            return false;
    return true;
}

// A photograph's pixels in the same two layouts, for figures on a real
// picture rather than a generated one.
FIBITMAP* OutputBitmapOf(const char* path, bool sixteenBit) {
    // The type is detected from the file's content. Null comes back when the file cannot be loaded
    // or converted; otherwise the caller owns the result, which is independent of the loaded
    // bitmap unloaded here.
    FIBITMAP* loaded = FreeImage_Load(FreeImage_GetFileType(path), path, 0);
    if (loaded == nullptr) return nullptr;
    FIBITMAP* converted = sixteenBit ? FreeImage_ConvertToRGB16(loaded) : FreeImage_ConvertTo32Bits(loaded);
    FreeImage_Unload(loaded);
    return converted;
}

void BenchEncode(const char* label, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, int flags, bool today) {
    std::vector<BYTE> bytes;
    const double seconds = BestSeconds([&] {
        FIMEMORY* memory = FreeImage_OpenMemory();
        FreeImage_SaveToMemory(format, bitmap, memory, flags);
        BYTE* data = nullptr;
        DWORD size = 0;
        FreeImage_AcquireMemory(memory, &data, &size);
        // The acquired buffer belongs to the memory stream and goes when that is closed, so the
        // bytes are copied out first. The copy is part of the measured time, and the last run's
        // bytes are the ones checked below.
        bytes.assign(data, data + size);
        FreeImage_CloseMemory(memory);
    });
    // This stream reads directly from bytes, which must stay alive and unchanged until it is
    // closed. Decoding happens outside the timing.
    FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()));
    FIBITMAP* back = FreeImage_LoadFromMemory(format, memory, 0);
    const bool same = SamePixels(bitmap, back);
    if (back != nullptr) FreeImage_Unload(back);
    FreeImage_CloseMemory(memory);
    std::printf("encode %-24s %7.0f ms  %7.1f MB  pixels read back %s%s\n", label, seconds * 1e3,
                static_cast<double>(bytes.size()) / 1e6, same ? "identical" : "DIFFERENT", today ? "  (written today)" : "");
}

// PNG from the 32-bit layout, TIFF from the 16-bit one.
void BenchEncodings(FIBITMAP* bitmap, bool sixteenBit) {
    if (!sixteenBit) {
        BenchEncode("PNG zlib level 6", FIF_PNG, bitmap, PNG_DEFAULT, true);
        // FreeImage takes the zlib level as the flag value itself, so the loop variable is passed
        // as it is.
        for (int level : {1, 2, 3})
            BenchEncode(("PNG zlib level " + std::to_string(level)).c_str(), FIF_PNG, bitmap, level, false);
        BenchEncode("PNG stored", FIF_PNG, bitmap, PNG_Z_NO_COMPRESSION, false);
        return;
    }
    BenchEncode("16-bit TIFF LZW", FIF_TIFF, bitmap, TIFF_LZW, true);
    BenchEncode("16-bit TIFF Adobe deflate", FIF_TIFF, bitmap, TIFF_ADOBE_DEFLATE, false);
    BenchEncode("16-bit TIFF PackBits", FIF_TIFF, bitmap, TIFF_PACKBITS, false);
    BenchEncode("16-bit TIFF none", FIF_TIFF, bitmap, TIFF_NONE, false);
}

}  // namespace

// bench_imageio [photograph]: with a photograph, only the encoding rows, on its pixels.
int main(int argc, char** argv) {
    if (argc > 1) {
        // The photograph is loaded afresh for each layout, and the first failure ends the program
        // with status 1.
        for (const bool sixteenBit : {false, true}) {
            FIBITMAP* bitmap = OutputBitmapOf(argv[1], sixteenBit);
            if (bitmap == nullptr) {
                std::printf("cannot read %s\n", argv[1]);
                return 1;
            }
            std::printf("%s: %u x %u\n", argv[1], FreeImage_GetWidth(bitmap), FreeImage_GetHeight(bitmap));
            BenchEncodings(bitmap, sixteenBit);
            FreeImage_Unload(bitmap);
        }
        return 0;
    }
    platform::OverrideMonitorProfile("bench", {});  // no display needed
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quorvelle-bench-imageio";
    std::filesystem::create_directories(dir);
    std::printf("%d x %d pixels (%.1f MP), %u hardware threads\n", kWidth, kHeight, kWidth * kHeight / 1e6,
                std::thread::hardware_concurrency());

    FIBITMAP* photo = MakePhoto(false);
    FreeImage_Save(FIF_JPEG, photo, (dir / "photo.jpg").c_str(), JPEG_QUALITYGOOD);
    FreeImage_Unload(photo);
    photo = MakePhoto(true);
    // Stored uncompressed, so the 16-bit load figures are not dominated by undoing a compression.
    FreeImage_Save(FIF_TIFF, photo, (dir / "photo16.tif").c_str(), TIFF_NONE);
    FreeImage_Unload(photo);

    BenchLoad("JPEG", FIF_JPEG, dir / "photo.jpg", JPEG_ACCURATE);
    BenchLoad("16-bit TIFF", FIF_TIFF, dir / "photo16.tif", 0);
    BenchTransform(3);
    BenchTransform(4);

    // One bitmap at a time, since they are large: 96 MB of pixels in the 32-bit layout and 144 MB
    // in the 16-bit one.
    for (const bool sixteenBit : {false, true}) {
        FIBITMAP* bitmap = MakeOutputBitmap(sixteenBit);
        BenchEncodings(bitmap, sixteenBit);
        FreeImage_Unload(bitmap);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
