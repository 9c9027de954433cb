// A photograph file opened for reading, with FreeImage's handle functions
// over it. FreeImage's wide-character file functions do nothing here, so the
// loader opens the file itself and hands this handle to FreeImage: the file
// that passed the access check is the file that gets decoded.
#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/FileIdentity.h"

class ImageFileReader {
public:
    ImageFileReader() = default;
    ~ImageFileReader();
    ImageFileReader(const ImageFileReader&) = delete;
    ImageFileReader& operator=(const ImageFileReader&) = delete;

    // Opens a regular file for reading. False for anything else (missing,
    // unreadable, a folder, a device or a pipe), without blocking, with the
    // reason in OpenFailure() ("it is a folder", "Permission denied", ...).
    bool Open(const std::string& utf8Path);
    const std::string& OpenFailure() const { return failure_; }

    FreeImageIO* io() { return &io_; }
    fi_handle handle() { return file_; }
    bool Rewind();
    uint64_t size() const { return size_; }

    // Whether the size the header declares (read alone where the format
    // allows, else from the first bytes) can be loaded and retouched within
    // the memory one photograph may take (ImageLoadMemoryLimit), and whether
    // a file of this length can plausibly hold it. Refused before the decoder
    // asks for the memory.
    enum class DeclaredSize { Fits, TooLarge, Implausible };
    DeclaredSize CheckDeclaredSize(FREE_IMAGE_FORMAT format, int flags);

    // True when path still names this same regular file (the XMP reader
    // opens by name, so a file swapped in meanwhile is not read).
    bool IsFileAt(const std::string& utf8Path) const;

    // False when the JPEG's image data is cut short (a truncated download or
    // copy; the decoder fills the rest with grey and says nothing). A file
    // that lacks only its end marker is complete. Streams it cannot follow
    // count as complete.
    bool JpegStreamComplete();

    // False when an OpenEXR header declares an attribute larger than the rest
    // of the file: the EXR reader would allocate and read whatever the size
    // field claims. Other files count as fitting.
    bool ExrHeadersFit();

    // False when a Photoshop file's header is outside the format's limits, or
    // its run-length image data would unpack to rows of another length than
    // the header gives: FreeImage's reader trusts both and then writes past
    // its buffers. Files it cannot follow count as sound.
    bool PsdImageDataSound();

    // False when the file is shorter than the pixel data its header
    // declares: an uncompressed BMP, a binary PNM, a raw Photoshop file, or
    // a TIFF whose strips or tiles lie past the end. The decoders fill the
    // rest with black and say nothing. Other files count as complete.
    bool PixelDataComplete(FREE_IMAGE_FORMAT format);

    // For a BMP the decoder refused: what kind of BMP it is when the decoder
    // does not read that kind ("run-length compressed", ...), else empty.
    std::string UnreadableBmpKind();

    // Width, height and bits per pixel from the first bytes of formats whose
    // reader cannot read the header alone (GIF, JPEG-2000). False when the
    // format is another or the header cannot be followed.
    bool HeaderDimensions(FREE_IMAGE_FORMAT format, double& width, double& height, double& bitsPerPixel);

    // False when the file is far too small to hold a picture of the declared
    // size in its format: no real photograph compresses that far (JPEG, GIF,
    // PNG; other formats count as plausible).
    bool SizePlausible(FREE_IMAGE_FORMAT format, double width, double height, double bitsPerPixel) const;

    // The orientation (1 to 8) a TIFF's first directory records; 1 when it
    // records none or another value. FreeImage's TIFF reader leaves it out.
    int TiffOrientation();

    // The orientation (1 to 8) the EXIF chunk of a WebP ("EXIF") or a PNG
    // ("eXIf") records; 1 when it has none. FreeImage reads neither.
    int ExifChunkOrientation(FREE_IMAGE_FORMAT format);

    // The ICC profile of a PNG's iCCP chunk, or none. FreeImage's PNG reader
    // here never hands the profile on, so the loader reads it itself.
    std::vector<uint8_t> PngIccProfile();

private:
    // True when the stream reaches its end marker (or cannot be followed).
    bool JpegEndMarkerFound();
    // Reads count bytes at offset; false when the file ends first.
    bool ReadAt(uint64_t offset, uint8_t* out, std::size_t count);
    bool BmpDataComplete();
    bool PnmDataComplete();
    bool TiffDataComplete();
    // The data of the first chunk of that name, its first kMaxExifBytes at most.
    std::vector<uint8_t> WebpChunk(const char (&name)[5]);
    std::vector<uint8_t> PngChunk(const char (&name)[5]);

    std::FILE* file_ = nullptr;
    std::string failure_;
    uint64_t size_ = 0;
    platform::FileIdentity identity_{};
    FreeImageIO io_{};
};
