// The handler's saving steps: the output bitmap in the target's layout, then
// the photograph's metadata, orientation, ICC profile and thumbnail.
//
// Index:
//   1. FreeImage's message hook
//   2. Orientation a target keeps, and undoing it
//   3. XMP packet
//   4. ImageHandler::PrepareImageForSaving
//   5. ImageHandler::StoreMetadata
#include "imageio/ImageSaving.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "base/StageTimes.h"
#include "base/Text.h"
#include "imageio/BitmapConversion.h"
#include "imageio/ExifBlock.h"
#include "imageio/ImageHandler.h"
#include "imageio/LoadErrors.h"
#include "imageio/OrientationTag.h"
#include "kernels/TenSlices.h"
#include "platform/LargeBuffers.h"

//------------------------------------------------------------------------------
// 1. FreeImage's message hook
//------------------------------------------------------------------------------

namespace {
// Written on whatever thread FreeImage reports from (the interface, the
// thumbnail loader), so it has a lock of its own.
std::mutex lastFreeImageMessageMutex;
std::string lastFreeImageMessage;
}  // namespace

void DLL_CALLCONV OnFreeImageMessage(FREE_IMAGE_FORMAT, const char* message) {
    std::lock_guard lock(lastFreeImageMessageMutex);
    lastFreeImageMessage = message != nullptr ? message : "";
}

std::string LastFreeImageMessage() {
    std::lock_guard lock(lastFreeImageMessageMutex);
    return lastFreeImageMessage;
}

void ClearFreeImageMessage() {
    std::lock_guard lock(lastFreeImageMessageMutex);
    lastFreeImageMessage.clear();
}

//------------------------------------------------------------------------------
// 2. Orientation a target keeps, and undoing it
//------------------------------------------------------------------------------

namespace {

// Sets the orientation entry of the first directory of an EXIF block to
// value; false when the block has no such entry.
bool PatchExifOrientation(std::vector<uint8_t>& block, uint16_t value) {
    const std::optional<ExifOrientationEntry> entry = FindExifOrientation(block);
    if (!entry) return false;
    block[entry->valueAt] = static_cast<uint8_t>(entry->littleEndian ? value & 0xFF : value >> 8);
    block[entry->valueAt + 1] = static_cast<uint8_t>(entry->littleEndian ? value >> 8 : value & 0xFF);
    return true;
}

// Makes the orientation the bitmap's EXIF records (both its parsed tag and
// the raw block a writer may store) say value, so a written file's EXIF
// agrees with its pixels and its XMP.
void RecordOrientation(FIBITMAP* bitmap, int value) {
    const auto orientation = static_cast<uint16_t>(value);
    FITAG* tag = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) && tag != nullptr &&
        FreeImage_GetTagType(tag) == FIDT_SHORT) {
        FITAG* copy = FreeImage_CloneTag(tag);
        if (copy != nullptr && FreeImage_SetTagCount(copy, 1) && FreeImage_SetTagLength(copy, 2) &&
            FreeImage_SetTagValue(copy, &orientation))
            FreeImage_SetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", copy);
        if (copy != nullptr) FreeImage_DeleteTag(copy);
    }
    tag = nullptr;
    if (FreeImage_GetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", &tag) && tag != nullptr &&
        FreeImage_GetTagValue(tag) != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(FreeImage_GetTagValue(tag));
        std::vector<uint8_t> block(bytes, bytes + FreeImage_GetTagLength(tag));
        if (PatchExifOrientation(block, orientation)) {
            FITAG* copy = FreeImage_CloneTag(tag);
            if (copy != nullptr && FreeImage_SetTagValue(copy, block.data()))
                FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, "ExifRaw", copy);
            if (copy != nullptr) FreeImage_DeleteTag(copy);
        }
    }
}

FIBITMAP* Rotated(FIBITMAP* bitmap, double angle) {
    FIBITMAP* turned = FreeImage_Rotate(bitmap, angle);
    if (turned == nullptr) return nullptr;
    FreeImage_Unload(bitmap);
    return turned;
}

}  // namespace

int OrientationKeptByTarget(FREE_IMAGE_FORMAT format, FIBITMAP* source) {
    // Only the JPEG writer stores the EXIF block, and it stores the raw
    // block as read; the TIFF writer always records orientation 1.
    if (format != FIF_JPEG || source == nullptr) return 1;
    if (FreeImage_GetMetadataCount(FIMD_EXIF_RAW, source) == 0) return 1;
    return ExifOrientationTag(source);
}

FIBITMAP* UndoOrientation(FIBITMAP* bitmap, int orientation) {
    switch (orientation) {
        case 2: FreeImage_FlipHorizontal(bitmap); return bitmap;
        case 3: return Rotated(bitmap, -180);
        case 4: FreeImage_FlipVertical(bitmap); return bitmap;
        // 5 shows the stored picture transposed and 7 transverse: each is its
        // own inverse, a quarter turn and a flip.
        case 5: {
            FIBITMAP* turned = Rotated(bitmap, 90);
            if (turned != nullptr) FreeImage_FlipVertical(turned);
            return turned;
        }
        case 6: return Rotated(bitmap, 90);
        case 7: {
            FIBITMAP* turned = Rotated(bitmap, -90);
            if (turned != nullptr) FreeImage_FlipVertical(turned);
            return turned;
        }
        case 8: return Rotated(bitmap, -90);
        default: return bitmap;
    }
}

//------------------------------------------------------------------------------
// 3. XMP packet
//------------------------------------------------------------------------------

bool AttachXmpPacket(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, XmpPtr xmp, int orientation, std::string* why) {
    if (xmp == nullptr) return true;
    // xmp_copy shares the toolkit's object with the original; a copy made
    // through the packet text leaves the handler's metadata as it was.
    XmpStringPtr packet = xmp_string_new();
    XmpPtr copy = nullptr;
    if (packet != nullptr && xmp_serialize(xmp, packet, XMP_SERIAL_USECOMPACTFORMAT, 0)) {
        const char* original = xmp_string_cstr(packet);
        copy = xmp_new(original, std::strlen(original));
    }
    bool ok = copy != nullptr && packet != nullptr;
    if (ok && xmp_has_property(copy, NS_TIFF, "Orientation"))
        ok = xmp_set_property(copy, NS_TIFF, "Orientation", std::to_string(orientation).c_str(), 0);
    if (ok) ok = xmp_serialize(copy, packet, XMP_SERIAL_USECOMPACTFORMAT, 0);
    std::string text = ok ? xmp_string_cstr(packet) : "";
    if (packet != nullptr) xmp_string_free(packet);
    if (copy != nullptr) xmp_free(copy);
    if (!ok) {
        if (why != nullptr) *why = "The XMP metadata could not be prepared";
        return false;
    }
    // The APP1 segment holds 65533 bytes after its length, 29 of them for
    // the XMP signature.
    if (format == FIF_JPEG && text.size() + 1 > 65502) {
        if (why != nullptr) *why = "The XMP metadata is too large for a JPEG file and was not stored";
        return false;
    }
    FITAG* tag = FreeImage_CreateTag();
    ok = tag != nullptr;
    if (ok) {
        // The WebP writer stores the value as it is: its chunk holds the text
        // alone, without the terminating NUL the other formats expect.
        const auto length = static_cast<DWORD>(text.size() + (format == FIF_WEBP ? 0 : 1));
        ok = FreeImage_SetTagKey(tag, "XMLPacket") && FreeImage_SetTagID(tag, 700) &&
             FreeImage_SetTagType(tag, FIDT_ASCII) && FreeImage_SetTagCount(tag, length) &&
             FreeImage_SetTagLength(tag, length) && FreeImage_SetTagValue(tag, text.c_str()) &&
             FreeImage_SetMetadata(FIMD_XMP, bitmap, "XMLPacket", tag);
        FreeImage_DeleteTag(tag);
    }
    if (!ok && why != nullptr) *why = "The XMP metadata could not be stored";
    return ok;
}

//------------------------------------------------------------------------------
// 4. ImageHandler::PrepareImageForSaving
//------------------------------------------------------------------------------

namespace {

enum class Layout { Rgb16, Bgra8, Bgr8 };

Layout LayoutFor(FREE_IMAGE_FORMAT format, bool highBitDepth) {
    if (format == FIF_TIFF && highBitDepth) return Layout::Rgb16;
    if (format == FIF_PNG || format == FIF_TIFF) return Layout::Bgra8;
    return Layout::Bgr8;
}

// Whether FreeImage can write the layout in the format at all: a target that
// cannot hold the picture (GIF, the float and 1-bit formats) is refused
// before anything is built, never reported as saved.
bool FormatHoldsLayout(FREE_IMAGE_FORMAT format, Layout layout, bool withAlpha) {
    if (!FreeImage_FIFSupportsWriting(format)) return false;
    switch (layout) {
        case Layout::Rgb16: return FreeImage_FIFSupportsExportType(format, withAlpha ? FIT_RGBA16 : FIT_RGB16);
        case Layout::Bgra8: return FreeImage_FIFSupportsExportBPP(format, 32);
        case Layout::Bgr8: return FreeImage_FIFSupportsExportBPP(format, 24);
    }
    return false;
}

FIBITMAP* AllocateLayout(Layout layout, bool withAlpha, int32_t width, int32_t height) {
    switch (layout) {
        case Layout::Rgb16: return FreeImage_AllocateT(withAlpha ? FIT_RGBA16 : FIT_RGB16, width, height);
        case Layout::Bgra8: return FreeImage_Allocate(width, height, 32);
        case Layout::Bgr8: return FreeImage_Allocate(width, height, 24);
    }
    return nullptr;
}

// The spare bitmap when it is what AllocateLayout would make; it is taken
// either way (one that does not fit is freed).
FIBITMAP* TakeSpareBitmap(FIBITMAP*& spare, Layout layout, bool withAlpha, int32_t width, int32_t height) {
    FIBITMAP* bitmap = spare;
    spare = nullptr;
    if (bitmap == nullptr) return nullptr;
    const FREE_IMAGE_TYPE type =
        layout == Layout::Rgb16 ? (withAlpha ? FIT_RGBA16 : FIT_RGB16) : FIT_BITMAP;
    const unsigned bpp = layout == Layout::Rgb16 ? (withAlpha ? 64u : 48u) : (layout == Layout::Bgra8 ? 32u : 24u);
    const bool fits = FreeImage_GetImageType(bitmap) == type && FreeImage_GetBPP(bitmap) == bpp &&
                      static_cast<int64_t>(FreeImage_GetWidth(bitmap)) == width &&
                      static_cast<int64_t>(FreeImage_GetHeight(bitmap)) == height;
    if (fits) return bitmap;
    FreeImage_Unload(bitmap);
    return nullptr;
}

}  // namespace

FIBITMAP* AllocateOutputBitmap(const std::wstring& target, bool highBitDepth, bool withAlpha, int32_t width,
                               int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    const auto format = FreeImage_GetFIFFromFilename(WideToPath(target).c_str());
    const Layout layout = LayoutFor(format, highBitDepth);
    if (format == FIF_UNKNOWN || format == FIF_JXR || !FormatHoldsLayout(format, layout, withAlpha)) return nullptr;
    return AllocateLayout(layout, withAlpha, width, height);
}

struct OutputBitmapStoreState {
    std::mutex mutex;
    struct Kept {
        unsigned char* data;
        std::size_t bytes;
    };
    std::vector<Kept> kept;  // given back, not taken again
    std::size_t fresh = 0;
};

namespace {

// Photograph-sized storage goes on huge pages, as the float images' does.
unsigned char* FreshStorage(std::size_t bytes) {
    return static_cast<unsigned char*>(platform::AllocateLargeBuffer(bytes));
}

}  // namespace

OutputBitmapStore::Pixels::Pixels(Pixels&& other) noexcept
    : store_(std::move(other.store_)), data_(other.data_), bytes_(other.bytes_) {
    other.data_ = nullptr;
    other.bytes_ = 0;
}

OutputBitmapStore::Pixels& OutputBitmapStore::Pixels::operator=(Pixels&& other) noexcept {
    if (this != &other) {
        Release();
        store_ = std::move(other.store_);
        data_ = other.data_;
        bytes_ = other.bytes_;
        other.data_ = nullptr;
        other.bytes_ = 0;
    }
    return *this;
}

void OutputBitmapStore::Pixels::Release() {
    if (data_ != nullptr && store_) {
        std::lock_guard lock(store_->mutex);
        store_->kept.push_back({data_, bytes_});
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    bytes_ = 0;
    store_.reset();
}

OutputBitmapStore::OutputBitmapStore() : state_(std::make_shared<OutputBitmapStoreState>()) {}

OutputBitmapStore::~OutputBitmapStore() { FreeKept(); }

void OutputBitmapStore::FreeKept() {
    std::vector<OutputBitmapStoreState::Kept> freed;
    {
        std::lock_guard lock(state_->mutex);
        freed.swap(state_->kept);
    }
    for (const OutputBitmapStoreState::Kept& k : freed) std::free(k.data);
}

std::size_t OutputBitmapStore::KeptBytes() const {
    std::lock_guard lock(state_->mutex);
    std::size_t bytes = 0;
    for (const OutputBitmapStoreState::Kept& k : state_->kept) bytes += k.bytes;
    return bytes;
}

std::size_t OutputBitmapStore::FreshCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->fresh;
}

FIBITMAP* OutputBitmapStore::Allocate(const std::wstring& target, bool highBitDepth, bool withAlpha, int32_t width,
                                      int32_t height, Pixels& pixels) {
    pixels.Release();
    if (width <= 0 || height <= 0) return nullptr;
    const auto format = FreeImage_GetFIFFromFilename(WideToPath(target).c_str());
    const Layout layout = LayoutFor(format, highBitDepth);
    if (format == FIF_UNKNOWN || format == FIF_JXR || !FormatHoldsLayout(format, layout, withAlpha)) return nullptr;
    const FREE_IMAGE_TYPE type = layout == Layout::Rgb16 ? (withAlpha ? FIT_RGBA16 : FIT_RGB16) : FIT_BITMAP;
    const unsigned bpp = layout == Layout::Rgb16 ? (withAlpha ? 64u : 48u) : (layout == Layout::Bgra8 ? 32u : 24u);
    // FreeImage's own row length: whole 32-bit words.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bpp / 8;
    const std::size_t pitch = (static_cast<std::size_t>(width) * bpp + 31) / 32 * 4;
    if (pitch > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
    const std::size_t bytes = pitch * static_cast<std::size_t>(height);
    if (bytes / pitch != static_cast<std::size_t>(height)) return nullptr;

    unsigned char* data = nullptr;
    std::size_t held = 0;
    std::vector<OutputBitmapStoreState::Kept> unfit;
    {
        // The smallest kept storage that the bitmap fills at least half of.
        std::lock_guard lock(state_->mutex);
        auto& kept = state_->kept;
        auto best = kept.end();
        for (auto k = kept.begin(); k != kept.end(); ++k)
            if (bytes <= k->bytes && bytes >= k->bytes / 2 && (best == kept.end() || k->bytes < best->bytes)) best = k;
        if (best != kept.end()) {
            data = best->data;
            held = best->bytes;
            kept.erase(best);
        } else {
            // The photographs have changed size: what is kept fits none of them.
            unfit.swap(kept);
        }
    }
    for (const OutputBitmapStoreState::Kept& k : unfit) std::free(k.data);
    if (data == nullptr) {
        data = FreshStorage(bytes);
        held = bytes;
        if (data == nullptr) return nullptr;
        std::lock_guard lock(state_->mutex);
        ++state_->fresh;
    }
    pixels.store_ = state_;
    pixels.data_ = data;
    pixels.bytes_ = held;
    // Every pixel is written by the conversion; the bytes that pad a row
    // are written to some files (BMP) as they are, zero as in a fresh bitmap.
    if (pitch > rowBytes)
        for (int32_t y = 0; y < height; ++y) std::memset(data + pitch * static_cast<std::size_t>(y) + rowBytes, 0, pitch - rowBytes);
    FIBITMAP* bitmap = FreeImage_ConvertFromRawBitsEx(FALSE, data, type, width, height, static_cast<int>(pitch), bpp,
                                                      FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK, FALSE);
    if (bitmap == nullptr) pixels.Release();
    return bitmap;
}

bool IsWritableOutputName(const std::string& utf8Name) {
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(utf8Name.c_str());
    // The JPEG XR writer claims the layout but fails every save (and
    // overlaps its own buffers doing so).
    if (format == FIF_JXR) return false;
    return format != FIF_UNKNOWN && FormatHoldsLayout(format, LayoutFor(format, false), false);
}

bool ImageHandler::PrepareImageForSaving(std::wstring target, bool withAlpha, ErrorSink& errors) {
    const FloatImage& image = outputImage;
    const bool streamed = image.Empty() && outputRows.Ready();
    const int32_t width = streamed ? outputRows.width : image.width;
    const int32_t height = streamed ? outputRows.height : image.height;
    const int channels = streamed ? 4 : image.channels;
    if (!streamed && (image.Empty() || width <= 0 || height <= 0 || channels <= 0)) {
        errors.Report("Image data not allocated\n");
        return false;
    }
    // Grey, RGB and RGBA are what the layouts read; anything else would be
    // read with the wrong stride.
    if (channels != 1 && channels != 3 && channels != 4) {
        errors.Report("Image data not allocated\n");
        return false;
    }
    FreeImage_SetOutputMessage(OnFreeImageMessage);
    const auto start = std::chrono::steady_clock::now();

    const auto format = FreeImage_GetFIFFromFilename(WideToPath(target).c_str());
    outputFormat = format;
    const Layout layout = LayoutFor(format, highBitDepth);
    if (format == FIF_UNKNOWN || format == FIF_JXR || !FormatHoldsLayout(format, layout, withAlpha)) {
        errors.Report("Format is not supported");
        return false;
    }

    if (outputBitmap != nullptr) FreeImage_Unload(outputBitmap);
    outputBitmap = nullptr;
    FIBITMAP* bitmap = TakeSpareBitmap(spareOutputBitmap, layout, withAlpha, width, height);
    if (bitmap == nullptr) bitmap = AllocateLayout(layout, withAlpha, width, height);
    if (bitmap == nullptr) {
        errors.Report("Not enough RAM for the output image");
        return false;
    }

    // Float rows [begin, end) go to bitmap rows height - end to height - 1 -
    // begin (FreeImage keeps the bottom row first).
    const std::size_t rowFloats = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;  // the 32-bit layouts: no padding
    BYTE* bits = FreeImage_GetBits(bitmap);
    auto convert = [&](const float* block, int64_t begin, int64_t end) {
        const auto rows = static_cast<int32_t>(end - begin);
        if (layout == Layout::Bgra8 && channels == 4) {
            ConvertRgbaToBgra8(block, bits + static_cast<std::size_t>(height - end) * rowBytes, width, rows, withAlpha,
                               255.0f);
            return;
        }
        if (layout == Layout::Bgra8 && channels == 1) {
            ConvertGrayToBgra8(block, bits + static_cast<std::size_t>(height - end) * rowBytes,
                               static_cast<unsigned>(width), static_cast<unsigned>(rows), 255.0f);
            return;
        }
        for (int64_t i = begin; i < end; ++i) {
            const float* row = block + static_cast<std::size_t>(i - begin) * rowFloats;
            BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - i));
            if (layout == Layout::Rgb16) {
                ConvertRowToRgb16(row, channels, reinterpret_cast<uint16_t*>(line), width, withAlpha);
            } else if (layout == Layout::Bgra8) {
                ConvertRowToBgra8(row, channels, line, width);
            } else {
                ConvertRowToBgr8(row, channels, line, width);
            }
        }
    };
    // The rows are cut into ten slices that convert side by side. Rows made
    // on demand come a few at a time into a small buffer of each slice, so
    // no full-size picture exists besides the bitmap.
    std::atomic<bool> memoryOk{true};
    // Thread time spent making rows and converting them: the stage times
    // split the wall time between blend and conversion by it.
    std::atomic<int64_t> fillNanoseconds{0}, convertNanoseconds{0};
    kernels::RunInTenSlices(height, [&](int64_t begin, int64_t end) {
        if (!streamed) {
            convert(image.data() + static_cast<std::size_t>(begin) * rowFloats, begin, end);
            return;
        }
        constexpr int64_t kBandRows = 8;
        std::unique_ptr<float[]> band(new (std::nothrow) float[kBandRows * rowFloats]);
        if (!band) {
            memoryOk.store(false);
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::duration filling{}, converting{};
        for (int64_t first = begin; first < end; first += kBandRows) {
            const int64_t last = std::min(first + kBandRows, end);
            const auto t0 = Clock::now();
            if (!outputRows.fill(static_cast<int32_t>(first), static_cast<int32_t>(last), band.get())) {
                memoryOk.store(false);
                return;
            }
            const auto t1 = Clock::now();
            convert(band.get(), first, last);
            filling += t1 - t0;
            converting += Clock::now() - t1;
        }
        fillNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(filling).count();
        convertNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(converting).count();
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = static_cast<double>(fillNanoseconds.load() + convertNanoseconds.load());
    const double blendShare = busy > 0 ? static_cast<double>(fillNanoseconds.load()) / busy : 0.0;
    AddStageSeconds(Stage::Blend, seconds * blendShare);
    AddStageSeconds(Stage::ToBitmap, seconds * (1.0 - blendShare));
    if (!memoryOk.load()) {
        FreeImage_Unload(bitmap);
        errors.Report("Not enough RAM for the output image");
        return false;
    }
    outputBitmap = bitmap;
    return true;
}

//------------------------------------------------------------------------------
// 5. ImageHandler::StoreMetadata
//------------------------------------------------------------------------------

bool ImageHandler::StoreMetadata(ErrorSink& errors) {
    StageTimer timer(Stage::Metadata);
    outputImage.Free();
    outputRows.Clear();
    if (outputBitmap == nullptr) {
        errors.Report("Image data not allocated\n");
        return false;
    }
    const auto format = static_cast<FREE_IMAGE_FORMAT>(outputFormat);
    if (sourceBitmap != nullptr) {
        if (format != FIF_PNG) {
            // The output holds the picture as it was shown; a file that keeps
            // an orientation is turned back so a viewer shows it the same.
            const int kept = OrientationKeptByTarget(format, sourceBitmap);
            FIBITMAP* turned = UndoOrientation(outputBitmap, kept);
            if (turned == nullptr) {
                errors.Report("Not enough RAM to restore the image orientation");
                return false;
            }
            outputBitmap = turned;
            if (!FreeImage_CloneMetadata(outputBitmap, sourceBitmap))
                errors.Report("Failed to store metadata into image");
            // The copied EXIF may record a turn the pixels no longer need (a
            // WebP from a turned JPEG) or a value no viewer knows (0, 9).
            RecordOrientation(outputBitmap, kept);
            // The XMP packet is written from the handler's own copy at the
            // final write, with its orientation matching the file.
            FreeImage_SetMetadata(FIMD_XMP, outputBitmap, nullptr, nullptr);
        }
        if (iccProfile != nullptr && iccProfileSize > 0)
            FreeImage_CreateICCProfile(outputBitmap, iccProfile, static_cast<long>(iccProfileSize));
        FreeImage_SetThumbnail(outputBitmap, nullptr);
        if (FIBITMAP* thumbnail = FreeImage_MakeThumbnail(outputBitmap, 100, TRUE)) {
            FreeImage_SetThumbnail(outputBitmap, thumbnail);
            FreeImage_Unload(thumbnail);
        }
    }
    switch (format) {
        case FIF_JPEG: saveFlags = JPEG_QUALITYSUPERB; break;
        // zlib's fastest level: a 24-megapixel PNG is written in a third to
        // a half of the default level's time, for files a seventh to a third
        // larger, with the same pixels and as readable. TIFF stays LZW: no
        // other scheme FreeImage offers is quicker on smooth photographs
        // without making their files far larger.
        case FIF_PNG: saveFlags = PNG_Z_BEST_SPEED; break;
        case FIF_TIFF: saveFlags = TIFF_LZW; break;
        case FIF_WEBP: saveFlags = WEBP_LOSSLESS; break;
        default: saveFlags = 0; break;
    }
    return true;
}
