// ImageHandler::LoadThumbnail: a small colour-managed copy of a photograph
// for the batch strip. The file goes through the same reader and checks as a
// full load; the bitmap is resampled straight after decoding, so everything
// after that works on a few hundred pixels per row.
#include <FreeImage.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/Text.h"
#include "imageio/CheckedDecode.h"
#include "imageio/ImageFileReader.h"
#include "imageio/ImageHandler.h"
#include "imageio/LoadErrors.h"
#include "imageio/PixelConversion.h"

namespace {

// A thumbnail is at most this many times as wide as it is high: a panorama
// is squeezed rather than made into a texture of millions of pixels.
constexpr int64_t kMaxThumbnailAspect = 8;

// The JPEG decoder can decode at 1/2, 1/4 or 1/8 of the size, keeping the
// longer side at least the size asked for in the flags' upper half: ask for
// what keeps the shorter side (the thumbnail's height, whatever the
// orientation) at targetHeight or more.
int JpegReducedSize(ImageFileReader& file, int targetHeight) {
    FIBITMAP* header = FreeImage_LoadFromHandle(FIF_JPEG, file.io(), file.handle(), FIF_LOAD_NOPIXELS);
    file.Rewind();
    if (header == nullptr) return 0;
    const int64_t w = FreeImage_GetWidth(header), h = FreeImage_GetHeight(header);
    FreeImage_Unload(header);
    if (w <= 0 || h <= 0) return 0;
    const int64_t longer = std::max(w, h), shorter = std::min(w, h);
    const int64_t wanted = (targetHeight * longer + shorter - 1) / shorter;
    return wanted >= longer || wanted > 0x7FFF ? 0 : static_cast<int>(wanted) << 16;
}

}  // namespace

ThumbnailSize ThumbnailSizeFor(int64_t width, int64_t height, int targetHeight) {
    if (width <= 0 || height <= 0 || targetHeight <= 0) return {0, 0};
    // Whole-number arithmetic: a scale factor in floating point would make a
    // 3000-row photograph 131 rows high instead of 132.
    const int64_t w = width * targetHeight / height;
    // A tall photograph must not vanish at width 0, a wide one must not
    // become a texture of millions of pixels.
    return {static_cast<int32_t>(std::clamp<int64_t>(w, 1, kMaxThumbnailAspect * targetHeight)), targetHeight};
}

bool ImageHandler::LoadThumbnail(std::wstring path, int targetHeight, void* window, ErrorSink& errors,
                                 bool noUpscale) {
    const std::string utf8Path = WideToPath(path);  // the bytes the system gave
    FIBITMAP* scaled = nullptr;
    auto fail = [&](const std::string& message) {
        if (scaled != nullptr) FreeImage_Unload(scaled);
        if (sourceBitmap != nullptr) FreeImage_Unload(sourceBitmap);
        sourceBitmap = nullptr;
        sourceImage.Free();
        errors.Report(message);
        return false;
    };
    const std::string notLoaded = "Failed to load image " + PathForDisplay(path);
    QuietImageLibraryMessages();

    // The same reader and checks as a full load: regular files only (a pipe
    // cannot stall the loader), guards for readers that trust their input,
    // and the declared size against the memory limit before decoding.
    ImageFileReader file;
    if (!file.Open(utf8Path)) return fail(notLoaded);
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(file.io(), file.handle(), 0);
    file.Rewind();
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(utf8Path.c_str());
    if (format == FIF_UNKNOWN) return fail(notLoaded);
    if (!FreeImage_FIFSupportsReading(format)) return fail("This format is not supported.");
    if ((format == FIF_EXR && !file.ExrHeadersFit()) || (format == FIF_PSD && !file.PsdImageDataSound()))
        return fail(notLoaded);
    file.Rewind();

    // JPEGs are read as stored (the library's own rotation drops the ICC
    // profile); the orientation is applied to the small image below.
    const int flags = format == FIF_JPEG ? JPEG_ACCURATE | JpegReducedSize(file, targetHeight) : 0;
    const ImageFileReader::DeclaredSize declared = file.CheckDeclaredSize(format, flags);
    if (declared == ImageFileReader::DeclaredSize::TooLarge) return fail("Not enough memory RAM!");
    if (declared == ImageFileReader::DeclaredSize::Implausible || !file.PixelDataComplete(format))
        return fail(notLoaded);
    if (sourceBitmap != nullptr) FreeImage_Unload(sourceBitmap);
    sourceBitmap = FreeImage_LoadFromHandle(format, file.io(), file.handle(), flags);
    if (sourceBitmap == nullptr) return fail(notLoaded);
    const int64_t width = FreeImage_GetWidth(sourceBitmap);
    const int64_t height = FreeImage_GetHeight(sourceBitmap);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return fail(notLoaded);
    if (format == FIF_JPEG && !file.JpegStreamComplete()) return fail(notLoaded);

    const std::vector<uint8_t> icc = EmbeddedIccProfile(file, format, sourceBitmap);
    LoadProfiles(icc.empty() ? nullptr : icc.data(), static_cast<uint32_t>(icc.size()), window, errors);

    // The size is that of the photograph as shown, after its orientation.
    const int orientation = RecordedOrientation(file, format, sourceBitmap);
    const bool turns = orientation >= 5;
    const int64_t shownWidth = turns ? height : width;
    const int64_t shownHeight = turns ? width : height;
    const bool rescale = shownHeight > targetHeight || !noUpscale;
    if (rescale) {
        const ThumbnailSize shown = ThumbnailSizeFor(shownWidth, shownHeight, targetHeight);
        if (shown.width <= 0) return fail(notLoaded);
        FIBITMAP* resized = FreeImage_Rescale(sourceBitmap, turns ? shown.height : shown.width,
                                              turns ? shown.width : shown.height, FILTER_CATMULLROM);
        if (resized == nullptr) return fail("Not enough memory RAM!");
        scaled = FreeImage_ConvertToRGBAF(resized);
        FreeImage_Unload(resized);
    } else {
        scaled = FreeImage_ConvertToRGBAF(sourceBitmap);
    }
    if (scaled == nullptr) return fail(notLoaded);
    FreeImage_Unload(sourceBitmap);
    sourceBitmap = scaled;
    scaled = nullptr;

    const unsigned w = FreeImage_GetWidth(sourceBitmap);
    const unsigned h = FreeImage_GetHeight(sourceBitmap);
    if (FreeImage_GetBits(sourceBitmap) == nullptr || w == 0 || h == 0) return fail(notLoaded);
    if (!sourceImage.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), 4))
        return fail("Not enough memory RAM!");
    std::memset(sourceImage.data(), 0, sourceImage.capacity() * sizeof(float));
    const std::size_t rowBytes = static_cast<std::size_t>(w) * 4 * sizeof(float);
    for (unsigned r = 0; r < h; ++r) {
        std::memcpy(sourceImage.data() + static_cast<std::size_t>(r) * w * 4,
                    FreeImage_GetScanLine(sourceBitmap, static_cast<int>(h - 1 - r)), rowBytes);
    }
    if (!ApplyExifOrientation(sourceImage, orientation)) return fail("Not enough memory RAM!");
    return true;
}
