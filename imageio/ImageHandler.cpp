// ImageHandler: life cycle and loading.
//
// Index:
//   1. Release and the ICC copy
//   2. Helpers of Load (format, header check, orientation, XMP)
//   3. ImageHandler::Load
#include "imageio/ImageHandler.h"

#include <FreeImage.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/MemoryBudget.h"
#include "base/StageTimes.h"
#include "base/Text.h"
#include "imageio/CheckedDecode.h"
#include "imageio/ImageFileReader.h"
#include "imageio/JpegDecoding.h"
#include "imageio/LoadErrors.h"
#include "imageio/OrientationTag.h"
#include "imageio/PixelConversion.h"
#include "platform/DynamicLibrary.h"

//------------------------------------------------------------------------------
// 1. Release and the ICC copy
//------------------------------------------------------------------------------

ImageHandler::~ImageHandler() {
    Release();
    if (outputBitmap != nullptr) FreeImage_Unload(outputBitmap);
}

void ImageHandler::DropDisplayTransforms() {
    if (rgbTransform != nullptr) cmsDeleteTransform(rgbTransform);
    if (rgbaTransform != nullptr) cmsDeleteTransform(rgbaTransform);
    rgbTransform = nullptr;
    rgbaTransform = nullptr;
}

void ImageHandler::Release() {
    StoreIccProfile(nullptr, 0);
    if (inputProfile != nullptr) cmsCloseProfile(inputProfile);
    if (monitorProfile != nullptr) cmsCloseProfile(monitorProfile);
    inputProfile = nullptr;
    monitorProfile = nullptr;
    DropDisplayTransforms();
    if (sourceBitmap != nullptr) FreeImage_Unload(sourceBitmap);
    sourceBitmap = nullptr;
    if (spareOutputBitmap != nullptr) FreeImage_Unload(spareOutputBitmap);
    spareOutputBitmap = nullptr;
    outputImage.Free();
    outputRows.Clear();
    sourceImage.Free();
    if (xmpMeta != nullptr) xmp_free(xmpMeta);
    xmpMeta = nullptr;
}

void ImageHandler::SwapPhotograph(ImageHandler& other) {
    using std::swap;
    swap(sourceImage, other.sourceImage);
    swap(sourceBitmap, other.sourceBitmap);
    swap(iccProfile, other.iccProfile);
    swap(iccProfileSize, other.iccProfileSize);
    swap(inputProfile, other.inputProfile);
    swap(monitorProfile, other.monitorProfile);
    swap(rgbTransform, other.rgbTransform);
    swap(rgbaTransform, other.rgbaTransform);
    swap(highBitDepth, other.highBitDepth);
    swap(appliedOrientation, other.appliedOrientation);
    swap(monitorProfilePath, other.monitorProfilePath);
    swap(monitorProfileChanged, other.monitorProfileChanged);
    swap(filePath, other.filePath);
    swap(xmpMeta, other.xmpMeta);
    swap(spareOutputBitmap, other.spareOutputBitmap);
}

void ImageHandler::StoreIccProfile(const uint8_t* data, uint32_t size) {
    if (data != nullptr && data == iccProfile) return;
    delete[] iccProfile;
    iccProfile = nullptr;
    iccProfileSize = 0;
    if (data == nullptr || size == 0) return;
    iccProfile = new uint8_t[size];
    std::memcpy(iccProfile, data, size);
    iccProfileSize = size;
}

bool ImageHandler::DropSourcePixels() {
    if (sourceBitmap == nullptr) return true;
    if (FreeImage_GetWidth(sourceBitmap) <= 1 && FreeImage_GetHeight(sourceBitmap) <= 1) return true;
    // FreeImage makes pixel-less bitmaps only while decoding, so the carrier
    // is a single pixel of the same type and depth.
    FIBITMAP* header =
        FreeImage_AllocateT(FreeImage_GetImageType(sourceBitmap), 1, 1, static_cast<int>(FreeImage_GetBPP(sourceBitmap)),
                            FreeImage_GetRedMask(sourceBitmap), FreeImage_GetGreenMask(sourceBitmap),
                            FreeImage_GetBlueMask(sourceBitmap));
    if (header == nullptr) return false;
    // Every model and the resolution, as a save's own clone takes them.
    bool ok = FreeImage_CloneMetadata(header, sourceBitmap) != FALSE;
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(sourceBitmap);
    if (ok && icc != nullptr && icc->data != nullptr && icc->size > 0) {
        FIICCPROFILE* copy = FreeImage_CreateICCProfile(header, icc->data, icc->size);
        ok = copy != nullptr;
        if (ok) copy->flags = icc->flags;
    }
    if (!ok) {
        FreeImage_Unload(header);
        return false;
    }
    FreeImage_Unload(sourceBitmap);
    sourceBitmap = header;
    return true;
}

//------------------------------------------------------------------------------
// 2. Helpers of Load
//------------------------------------------------------------------------------

namespace {

// The embedded profile is taken only when its header's own size field (big
// endian, first four bytes) matches the size FreeImage stored.
bool IccSizeMatches(const uint8_t* data, uint64_t size) {
    if (data == nullptr || size < 4) return false;
    const uint32_t declared = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
    return declared == size;
}

// Standard bitmaps that ConvertBitsToFloat cannot read as they are: palettes
// (and inverted grey) must be applied, 1-, 4- and 16-bit pixels unpacked.
bool NeedsRgbConversion(FIBITMAP* bitmap) {
    if (FreeImage_GetImageType(bitmap) != FIT_BITMAP) return false;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    if (bpp == 8) return FreeImage_GetColorType(bitmap) != FIC_MINISBLACK;
    return bpp < 8 || bpp == 16;
}

// FreeImage's TIFF reader leaves libtiff's default handlers in place, which
// print dozens of lines of internal diagnostics for every TIFF. FreeImage
// reports what matters itself, so the handlers are silenced once.
void QuietTiffMessages() {
    static const bool done = [] {
        using SetHandler = void* (*)(void*);
        platform::LibraryHandle tiff = platform::LoadLibrary("libtiff.so.6");
        if (tiff == nullptr) return false;
        for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"}) {
            if (auto set = reinterpret_cast<SetHandler>(platform::GetProcAddress(tiff, name))) set(nullptr);
        }
        platform::FreeLibrary(tiff);
        return true;
    }();
    (void)done;
}

bool XmpReady() {
    static const bool ready = xmp_init();
    return ready;
}

// True when the file's raw packet is absent or parses.
bool RawPacketParses(XmpFilePtr files) {
    XmpStringPtr packet = xmp_string_new();
    if (packet == nullptr) return false;
    XmpPacketInfo info{};
    bool parses = true;
    if (xmp_files_get_xmp_xmpstring(files, packet, &info) && xmp_string_len(packet) > 0) {
        XmpPtr check = xmp_new_empty();
        parses = check != nullptr && xmp_parse(check, xmp_string_cstr(packet), xmp_string_len(packet));
        if (check != nullptr) xmp_free(check);
    }
    xmp_string_free(packet);
    return parses;
}

// The file's XMP: an object with its packet, an empty object when the file
// opens but holds none, null when no handler or scan opens it or the
// toolkit reports an error (a packet that does not parse). Never fails a load.
XmpPtr ReadXmp(const std::string& givenPath, const ImageFileReader& file) {
    // The toolkit's file handlers take the folder part of the path apart and
    // read below their buffers for a relative one ("e/z.png", "z.png").
    std::error_code ec;
    const std::string utf8Path = std::filesystem::absolute(givenPath, ec).string();
    if (ec || !XmpReady() || !file.IsFileAt(utf8Path)) return nullptr;
    XmpPtr meta = xmp_new_empty();
    if (meta == nullptr) return nullptr;
    XmpFilePtr files = xmp_files_new();
    bool ok = files != nullptr;
    if (ok) {
        ok = xmp_files_open(files, utf8Path.c_str(),
                            static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_USESMARTHANDLER)) ||
             xmp_files_open(files, utf8Path.c_str(),
                            static_cast<XmpOpenFileOptions>(XMP_OPEN_READ | XMP_OPEN_USEPACKETSCANNING));
        if (ok) {
            // False with no error recorded means "no packet": keep the empty object.
            if (!xmp_files_get_xmp(files, meta) && xmp_get_error() != 0) ok = false;
            // The format handlers recover silently from a packet that does not
            // parse and hand back an empty object; parsing the raw packet
            // once more tells that apart from a file without XMP.
            if (ok && !RawPacketParses(files)) ok = false;
            if (!xmp_files_close(files, XMP_CLOSE_NOOPTION)) ok = false;
        }
        xmp_files_free(files);
    }
    if (!ok) {
        xmp_free(meta);
        return nullptr;
    }
    return meta;
}

// The markers by FreeImage, into a bitmap without pixels as its own load
// would carry them (metadata, profile, resolution); the pixels by libjpeg
// into image. False, with neither kept, for a JPEG left to FreeImage.
bool LoadJpegDirectly(ImageFileReader& file, int flags, FIBITMAP*& bitmap, FloatImage& image) {
    StageTimer timer(Stage::Decode);
    if (!file.Rewind()) return false;
    FIBITMAP* header = FreeImage_LoadFromHandle(FIF_JPEG, file.io(), file.handle(), flags | FIF_LOAD_NOPIXELS);
    if (header == nullptr) return false;
    const bool rgb = FreeImage_GetImageType(header) == FIT_BITMAP && FreeImage_GetBPP(header) == 24;
    if (!rgb || !file.Rewind() ||
        !DecodeJpegRgbToFloat(static_cast<std::FILE*>(file.handle()), image, 1, (flags & JPEG_ACCURATE) != 0) ||
        static_cast<unsigned>(image.width) != FreeImage_GetWidth(header) ||
        static_cast<unsigned>(image.height) != FreeImage_GetHeight(header)) {
        FreeImage_Unload(header);
        image.Free();
        return false;
    }
    bitmap = header;
    return true;
}

}  // namespace

std::vector<uint8_t> EmbeddedIccProfile(ImageFileReader& file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    const uint8_t* data = icc != nullptr ? static_cast<const uint8_t*>(icc->data) : nullptr;
    const uint64_t size = icc != nullptr && icc->size > 0 ? static_cast<uint64_t>(icc->size) : 0;
    // FreeImage's PNG reader here never hands the profile on.
    std::vector<uint8_t> profile = format == FIF_PNG && data == nullptr ? file.PngIccProfile()
                                                                        : std::vector<uint8_t>(data, data + size);
    if (!IccSizeMatches(profile.data(), profile.size()) || profile.size() > UINT32_MAX) profile.clear();
    return profile;
}

int RecordedOrientation(ImageFileReader& file, FREE_IMAGE_FORMAT format, FIBITMAP* bitmap) {
    switch (format) {
        case FIF_TIFF: return file.TiffOrientation();
        // FreeImage reads neither chunk (nor a WebP's, unless written its own way).
        case FIF_WEBP:
        case FIF_PNG: return file.ExifChunkOrientation(format);
        default: return ExifOrientationTag(bitmap);
    }
}

void QuietImageLibraryMessages() { QuietTiffMessages(); }

//------------------------------------------------------------------------------
// 3. ImageHandler::Load
//------------------------------------------------------------------------------

bool ImageHandler::Load(std::wstring path, void* window, ErrorSink& errors) {
    FIBITMAP* converted = nullptr;
    // To fail: one message, no pixels of this load left behind, no bitmap.
    auto fail = [&](const std::string& message) {
        if (converted != nullptr) FreeImage_Unload(converted);
        if (sourceBitmap != nullptr) FreeImage_Unload(sourceBitmap);
        sourceBitmap = nullptr;
        sourceImage.Free();
        errors.Report(message);
        return false;
    };
    const std::string utf8Path = WideToPath(path);  // the bytes the system gave
    const std::string shown = PathForDisplay(path);
    QuietTiffMessages();

    // The handle that passes this check is the one everything below reads.
    ImageFileReader file;
    if (!file.Open(utf8Path)) return fail("Cannot get read access to file " + shown + ": " + file.OpenFailure());
    filePath = path;
    if (xmpMeta != nullptr) xmp_free(xmpMeta);
    xmpMeta = nullptr;
    appliedOrientation = 1;

    // Format by content, then by the name's extension; only formats FreeImage
    // can also write are opened, so that every photograph can be saved back.
    // A load that fails says why, in words a user understands.
    const std::string cannotLoad = "Cannot load image " + shown + ": ";
    if (file.size() == 0) return fail(cannotLoad + "the file is empty");
    FREE_IMAGE_FORMAT format = FreeImage_GetFileTypeFromHandle(file.io(), file.handle(), 0);
    file.Rewind();
    const bool knownByContent = format != FIF_UNKNOWN;
    if (format == FIF_UNKNOWN) format = FreeImage_GetFIFFromFilename(utf8Path.c_str());
    const std::string damaged =
        cannotLoad + (knownByContent ? "the file is damaged or incomplete"
                                     : "the file does not hold an image of a format this program reads");
    if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
        return fail("Unknown format for file " + shown);
    if (!FreeImage_FIFSupportsWriting(format)) return fail("Image format is not writable for file " + shown);

    // JPEGs are read as stored: FreeImage's own EXIF rotation would drop the
    // ICC profile, so the orientation is applied below.
    const int flags = format == FIF_JPEG ? JPEG_ACCURATE : 0;
    // Guards for readers that trust their input: refused before decoding.
    if (format == FIF_EXR && !file.ExrHeadersFit()) return fail(damaged);
    if (format == FIF_PSD && !file.PsdImageDataSound()) return fail(damaged);
    file.Rewind();
    switch (file.CheckDeclaredSize(format, flags)) {
        case ImageFileReader::DeclaredSize::TooLarge: return fail(kLoadMemoryRefusal);
        case ImageFileReader::DeclaredSize::Implausible:
            return fail(cannotLoad + "the file is far too small for the picture size its header declares");
        case ImageFileReader::DeclaredSize::Fits: break;
    }
    // Decoders fill missing pixel data with black and say nothing.
    if (!file.PixelDataComplete(format)) return fail(damaged);
    if (sourceBitmap != nullptr) FreeImage_Unload(sourceBitmap);
    sourceBitmap = nullptr;
    // The common JPEG goes straight into the float image, and FreeImage reads
    // only its markers; any other, or one libjpeg has a word about, is
    // decoded by FreeImage into a bitmap and converted.
    const bool direct = format == FIF_JPEG && LoadJpegDirectly(file, flags, sourceBitmap, sourceImage);
    if (!direct) {
        StageTimer timer(Stage::Decode);
        file.Rewind();
        sourceBitmap = FreeImage_LoadFromHandle(format, file.io(), file.handle(), flags);
    }
    if (sourceBitmap == nullptr && format == FIF_BMP && !file.UnreadableBmpKind().empty())
        return fail(cannotLoad + file.UnreadableBmpKind());
    if (sourceBitmap == nullptr) return fail(damaged);

    const unsigned width = FreeImage_GetWidth(sourceBitmap);
    const unsigned height = FreeImage_GetHeight(sourceBitmap);
    if ((!direct && FreeImage_GetBits(sourceBitmap) == nullptr) || width == 0 || height == 0)
        return fail("Failed to load image " + shown);
    if (width > INT32_MAX || height > INT32_MAX) return fail(kLoadMemoryRefusal);
    if (format == FIF_JPEG && !file.JpegStreamComplete()) return fail(damaged);

    // The layout the pixels are read from; sourceBitmap itself stays as loaded
    // for the metadata of a later save.
    FIBITMAP* pixels = sourceBitmap;
    std::optional<StageTimer> toFloat(Stage::ToFloat);
    if (!direct && NeedsRgbConversion(sourceBitmap)) {
        converted = FreeImage_ConvertTo24Bits(sourceBitmap);
        if (converted == nullptr) return fail(kLoadMemoryRefusal);
        pixels = converted;
    }
    const int channels = direct ? 3 : GetChannelCount(pixels);
    if (channels < 0) return fail("Unsupported pixel format in file " + shown);
    if (!direct &&
        !sourceImage.AllocateWithExtra(static_cast<int32_t>(width), static_cast<int32_t>(height), channels, 1))
        return fail(kLoadMemoryRefusal);

    // Colour: the embedded profile when its size is consistent, else sRGB.
    toFloat.reset();
    const std::vector<uint8_t> icc = EmbeddedIccProfile(file, format, sourceBitmap);
    LoadProfiles(icc.empty() ? nullptr : icc.data(), static_cast<uint32_t>(icc.size()), window, errors);

    toFloat.emplace(Stage::ToFloat);
    highBitDepth = FreeImage_GetBPP(sourceBitmap) > 32;
    if (!direct) {
        const uint8_t* bits = FreeImage_GetBits(pixels);
        if (bits == nullptr) return fail("Could not get access to image buffer!");
        ConvertBitsToFloat(bits, sourceImage, static_cast<int>(FreeImage_GetBPP(pixels)) / channels,
                           FreeImage_GetPitch(pixels), channels, FI_RGBA_RED, FI_RGBA_GREEN, FI_RGBA_BLUE, true);
    }
    if (converted != nullptr) FreeImage_Unload(converted);
    converted = nullptr;

    if (!ExpandToRgb(sourceImage)) return fail("Could not convert image when loading!");
    // Every format that records an orientation is shown upright.
    const int orientation = RecordedOrientation(file, format, sourceBitmap);
    if (!ApplyExifOrientation(sourceImage, orientation)) return fail("Could not convert image when loading!");
    appliedOrientation = orientation;

    toFloat.reset();

    StageTimer metadata(Stage::Metadata);
    xmpMeta = ReadXmp(utf8Path, file);
    return true;
}
