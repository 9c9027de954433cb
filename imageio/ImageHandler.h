// ImageHandler: one loaded photograph and everything that travels with it:
// the bitmap as FreeImage read it (the metadata source of a save), the
// photograph as 3-channel floats, the embedded ICC profile, the Little CMS
// profiles and display transforms, the XMP packet, and the output fields of
// the saving steps.
//
// The handler owns every pointer in it. Release() frees them (the owner calls
// it before loading again); the destructor releases as well, so a handler
// never leaks.
#pragma once

#include <exempi/xmp.h>
#include <lcms2.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "imageio/ErrorSink.h"
#include "kernels/FloatImage.h"

struct FIBITMAP;

// The picture to be saved, made row by row as it is converted, where no
// full-size output image is kept: fill writes rows [begin, end) as RGBA
// floats, top row first, width x 4 floats per row. fill is called from
// several threads at once, for disjoint rows; false when it could not have
// the memory it needs.
struct OutputRowSource {
    int32_t width = 0;
    int32_t height = 0;
    std::function<bool(int32_t begin, int32_t end, float* rgba)> fill;

    bool Ready() const { return fill != nullptr && width > 0 && height > 0; }
    void Clear() { *this = OutputRowSource(); }
};

class ImageHandler {
public:
    ImageHandler() = default;
    virtual ~ImageHandler();
    ImageHandler(const ImageHandler&) = delete;
    ImageHandler& operator=(const ImageHandler&) = delete;

    // Frees the ICC copy, both profiles, both transforms, the source bitmap,
    // the spare output bitmap, the pixels of outputImage and sourceImage, and
    // the XMP object. The path
    // fields, the monitor-change flag, highBitDepth, appliedOrientation and
    // the saving fields are kept.
    void Release();

    // Frees both display transforms and leaves them null (display copies are
    // then plain copies); the profiles stay.
    void DropDisplayTransforms();

    // Exchanges the photograph and everything loaded with it (pixels, bitmap,
    // profiles, transforms, XMP, path, orientation, the monitor profile's
    // identity, the spare output bitmap) with other's; the saving fields stay. A photograph read by
    // another handler on another thread is taken over this way.
    void SwapPhotograph(ImageHandler& other);

    // Reads the photograph at path into sourceImage (3 channels, top row
    // first) with its ICC profile and XMP packet, and builds the display
    // transforms for the monitor that shows window. On failure one message
    // goes to errors and the result is false.
    bool Load(std::wstring path, void* window, ErrorSink& errors);

    // Reads the photograph at path into sourceImage as 4-channel floats (top
    // row first, alpha 1 where the file has none), scaled to targetHeight
    // rows: always, or with noUpscale only when it is taller. The display
    // transforms are built as Load builds them. Failures as for Load.
    bool LoadThumbnail(std::wstring path, int targetHeight, void* window, ErrorSink& errors, bool noUpscale);

    // Opens the photograph's profile (the given bytes, or sRGB when they are
    // missing or unusable) and the monitor's, and builds rgbTransform and
    // rgbaTransform between them. Sets monitorProfileChanged when the monitor
    // profile identity differs from the last one seen.
    void LoadProfiles(const uint8_t* iccData, uint32_t iccSize, void* window, ErrorSink& errors);

    // Keeps a private copy of the profile bytes (size 0: no copy). Passing the
    // copy already held does nothing.
    void StoreIccProfile(const uint8_t* data, uint32_t size);

    // Once the photograph is in sourceImage, the bitmap is only the source of
    // a save's metadata: this replaces it by a single pixel of the same type
    // and depth that carries the same metadata, resolution and profile. False
    // (and the bitmap kept whole) when that bitmap cannot be made.
    bool DropSourcePixels();

    // Saving: builds outputBitmap for target's format from outputImage (or,
    // when that is empty, from outputRows), then
    // copies the photograph's metadata, profile and thumbnail into it and
    // picks saveFlags. Failures go to errors.
    bool PrepareImageForSaving(std::wstring target, bool withAlpha, ErrorSink& errors);
    bool StoreMetadata(ErrorSink& errors);

    FloatImage sourceImage;             // after Load: R, G, B floats, top row first
    FIBITMAP* sourceBitmap = nullptr;   // as loaded (or, once dropped, its metadata carrier); never rotated
    uint8_t* iccProfile = nullptr;      // accepted embedded profile (owned copy)
    uint32_t iccProfileSize = 0;
    cmsHPROFILE inputProfile = nullptr;     // embedded profile or sRGB
    cmsHPROFILE monitorProfile = nullptr;   // monitor's profile or sRGB
    cmsHTRANSFORM rgbTransform = nullptr;   // RGB float -> RGB float, or null (copy)
    cmsHTRANSFORM rgbaTransform = nullptr;  // RGBA float, alpha copied, or null (copy)
    bool highBitDepth = true;               // the loaded bitmap had more than 32 bits per pixel
    // Orientation (1 to 8; EXIF, or a TIFF's own tag) that Load applied to
    // sourceImage; 1 when none.
    // sourceBitmap keeps the stored orientation, so a save undoes exactly this.
    int32_t appliedOrientation = 1;
    std::wstring monitorProfilePath;        // identity of the monitor profile in use; empty: sRGB
    bool monitorProfileChanged = false;
    int32_t outputFormat = -1;              // saving: FreeImage format of the target
    FIBITMAP* outputBitmap = nullptr;       // saving: bitmap built for the target
    // A fresh bitmap made ahead for this photograph's output
    // (AllocateOutputBitmap); the saving steps take it when it has the
    // layout they need. It goes with the photograph (SwapPhotograph, Release).
    FIBITMAP* spareOutputBitmap = nullptr;
    FloatImage outputImage;                 // saving: full-size image to be written
    OutputRowSource outputRows;             // saving: its rows on demand, when outputImage is empty
    int32_t saveFlags = 0;                  // saving: FreeImage flags of the target format
    std::wstring filePath;                  // the loaded file
    XmpPtr xmpMeta = nullptr;               // the file's XMP, or null
};

// Size of the thumbnail of a width x height photograph: targetHeight rows,
// the width scaled by the same factor and kept between 1 and
// 8 x targetHeight. Computed in 64 bits; {0, 0} for an empty size.
struct ThumbnailSize {
    int32_t width;
    int32_t height;
};
ThumbnailSize ThumbnailSizeFor(int64_t width, int64_t height, int targetHeight);

