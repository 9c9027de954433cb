/*
 * Draws test photographs with FreeImage and decodes files back into upright pixels that tests can
 * compare. Writing sets pixels first, then attaches the profile, a JPEG's EXIF and the XMP packet
 * to the bitmap, saves it, and patches the orientation of the other formats into the finished
 * file. Viewing goes the other way: it loads the pixels, finds the orientation and profile, and
 * turns the picture as recorded. Comparison works on those turned pixels, so a file with a
 * recorded turn and one with turned pixels can match. The profile bytes and the XMP toolkit's
 * start-up are made once per process and shared by later calls.
 */
#include "Photographs.h"

#include <exempi/xmp.h>
#include <exempi/xmpconsts.h>
#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "imageio/ImageFileReader.h"
#include "support/ExifChunks.h"
#include "support/Portrait.h"

namespace e2e {
namespace {

// "Exif\0\0" and a little-endian TIFF block whose only entry is the orientation.
std::vector<uint8_t> ExifBlock(uint16_t orientation) {
    // After the six-byte prefix come the header with the directory at offset 8, an entry count of
    // 1, the 12-byte entry (tag 0x0112, type 3, count 1, value) and a zero offset meaning no
    // further directory: 32 bytes in all. Just the low byte of the orientation is stored, which is
    // enough for values up to 255.
    return {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
            static_cast<uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0};
}

// Count and length are both set to size, which fits types one byte wide such as FIDT_BYTE and
// FIDT_ASCII; a wider type would need a count in elements.
void SetTag(FIBITMAP* bitmap, FREE_IMAGE_MDMODEL model, const char* key, FREE_IMAGE_MDTYPE type, const void* data,
            std::size_t size, WORD id = 0) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, key);
    if (id != 0) FreeImage_SetTagID(tag, id);
    // Type, count and length go in before the value, because FreeImage uses them to check and copy
    // the data.
    FreeImage_SetTagType(tag, type);
    FreeImage_SetTagCount(tag, static_cast<DWORD>(size));
    FreeImage_SetTagLength(tag, static_cast<DWORD>(size));
    FreeImage_SetTagValue(tag, data);
    FreeImage_SetMetadata(model, bitmap, key, tag);
    // The bitmap holds its own copy of the tag after FreeImage_SetMetadata, so this one has to be
    // deleted here.
    FreeImage_DeleteTag(tag);
}

// The static runs xmp_init on the first call and keeps its result, so every function that uses the
// toolkit can call this without counting.
bool XmpReady() {
    static const bool ready = xmp_init();
    return ready;
}

std::string XmpPacket(int orientation) {
    XmpReady();
    XmpPtr xmp = xmp_new_empty();
    xmp_set_property(xmp, NS_XAP, "CreatorTool", "Quorvelle end-to-end test", 0);
    // An orientation of 0 leaves the property out altogether, so a reader finds no value rather
    // than a zero.
    if (orientation > 0) xmp_set_property(xmp, NS_TIFF, "Orientation", std::to_string(orientation).c_str(), 0);
    XmpStringPtr text = xmp_string_new();
    xmp_serialize(xmp, text, XMP_SERIAL_USECOMPACTFORMAT, 0);
    // Copied into a std::string before text is freed, since the pointer belongs to text.
    std::string packet = xmp_string_cstr(text);
    xmp_string_free(text);
    xmp_free(xmp);
    return packet;
}

// Sets the orientation entry of the TIFF's first directory (FreeImage writes one).
void SetTiffOrientation(const std::filesystem::path& path, uint16_t value) {
    // The file is changed in place, two bytes of one entry, so no offset inside it moves. Without
    // an entry 274 it is written back as it was.
    std::vector<uint8_t> b = FileBytes(path);
    // A TIFF starts with II for little-endian or MM for big-endian, and all its later numbers
    // follow that order.
    const bool le = b[0] == 'I';
    auto u16 = [&](std::size_t at) { return le ? b[at] | (b[at + 1] << 8) : (b[at] << 8) | b[at + 1]; };
    const uint32_t ifd = le ? b[4] | (b[5] << 8) | (b[6] << 16) | (uint32_t(b[7]) << 24)
                            : (uint32_t(b[4]) << 24) | (b[5] << 16) | (b[6] << 8) | b[7];
    for (int e = 0, n = u16(ifd); e < n; ++e) {
        // A directory is a two-byte count followed by entries of 12 bytes; the value field starts
        // 8 bytes into an entry.
        const std::size_t entry = ifd + 2 + 12 * static_cast<std::size_t>(e);
        if (u16(entry) != 274) continue;
        // A 16-bit value sits in the first two bytes of the field in either byte order: 6 becomes
        // 06 00 in an II file and 00 06 in an MM file.
        b[entry + 8] = static_cast<uint8_t>(le ? value & 0xFF : value >> 8);
        b[entry + 9] = static_cast<uint8_t>(le ? value >> 8 : value & 0xFF);
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Falls back to 1, upright, when the tag is missing or its value lies outside 1 to 8; a stored 9
// therefore reads as 1.
int ReadOrientation(FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    if (!FreeImage_GetMetadata(FIMD_EXIF_MAIN, bitmap, "Orientation", &tag) || tag == nullptr) return 1;
    uint16_t v = 1;
    std::memcpy(&v, FreeImage_GetTagValue(tag), sizeof v);
    return v >= 1 && v <= 8 ? v : 1;
}

}  // namespace

// Built on the first call and then kept, so the bytes WritePhoto embeds are the same ones a test
// later compares with.
const std::vector<uint8_t>& WideGamutProfile() {
    static const std::vector<uint8_t> bytes = [] {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
        cmsToneCurve* curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
        // The profile holds its own copies of the curve, and the three channels share this one, so
        // it is freed once.
        cmsFreeToneCurve(gamma);
        cmsUInt32Number size = 0;
        // With no buffer the call reports just the size needed; the second call fills the vector.
        cmsSaveProfileToMem(profile, nullptr, &size);
        std::vector<uint8_t> out(size);
        cmsSaveProfileToMem(profile, out.data(), &size);
        cmsCloseProfile(profile);
        return out;
    }();
    return bytes;
}

void WritePhoto(const std::filesystem::path& path, const PhotoSpec& spec) {
    testsupport::PortraitSpec portraitSpec;
    portraitSpec.width = spec.width;
    portraitSpec.height = spec.height;
    const testsupport::Portrait portrait = testsupport::MakePortrait(portraitSpec);
    const int w = spec.width, h = spec.height;
    FIBITMAP* bitmap = spec.sixteenBit ? FreeImage_AllocateT(FIT_RGB16, w, h) : FreeImage_Allocate(w, h, 24);
    for (int y = 0; y < h; ++y) {
        // FreeImage keeps the bottom row first while the portrait has the top row first, hence the
        // flipped row index.
        BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            const float* p = &portrait.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // A tint that grows to the right and downwards breaks every symmetry.
            const double r = std::min(1.0, p[0] * 0.9 + 0.1 * x / w);
            // The products are evaluated from the left, so the division is done in double; (x + y)
            // / (w + h) alone would be an integer 0.
            const double g = std::min(1.0, p[1] * 0.95 + 0.04 * (x + y) / (w + h));
            const double b = std::min(1.0, p[2] * 0.9 + 0.1 * y / h);
            if (spec.sixteenBit) {
                auto* px = reinterpret_cast<FIRGB16*>(row) + x;
                // Adding 0.5 rounds to the nearest step. The cap at 1.0 above matters here: 1.0
                // gives 65535.5, cut to 65535, while a larger value could wrap round.
                px->red = static_cast<WORD>(r * 65535.0 + 0.5);
                px->green = static_cast<WORD>(g * 65535.0 + 0.5);
                px->blue = static_cast<WORD>(b * 65535.0 + 0.5);
            } else {
                // The FI_RGBA_ constants give the channel's byte position, which depends on the
                // platform's colour order.
                row[3 * x + FI_RGBA_RED] = static_cast<BYTE>(r * 255.0 + 0.5);
                row[3 * x + FI_RGBA_GREEN] = static_cast<BYTE>(g * 255.0 + 0.5);
                row[3 * x + FI_RGBA_BLUE] = static_cast<BYTE>(b * 255.0 + 0.5);
            }
        }
    }
    if (spec.profile) {
        const std::vector<uint8_t>& icc = WideGamutProfile();
        // This labels the pixels without converting them. FreeImage copies the bytes; the cast is
        // there because its parameter is not const.
        FreeImage_CreateICCProfile(bitmap, const_cast<uint8_t*>(icc.data()), static_cast<long>(icc.size()));
    }
    const FREE_IMAGE_FORMAT format = FreeImage_GetFIFFromFilename(path.c_str());
    // JPEGs keep their EXIF block through FreeImage; the other formats get
    // their orientation the way they store it, after the save.
    if (spec.orientation > 0 && format == FIF_JPEG) {
        const std::vector<uint8_t> exif = ExifBlock(static_cast<uint16_t>(spec.orientation));
        SetTag(bitmap, FIMD_EXIF_RAW, "ExifRaw", FIDT_BYTE, exif.data(), exif.size());
    }
    if (spec.xmp) {
        const std::string packet = XmpPacket(spec.orientation);
        // The size includes the terminating zero, as an ASCII tag expects.
        SetTag(bitmap, FIMD_XMP, "XMLPacket", FIDT_ASCII, packet.c_str(), packet.size() + 1, 700);
    }
    const int flags = format == FIF_JPEG ? JPEG_QUALITYSUPERB : format == FIF_WEBP ? WEBP_LOSSLESS : 0;
    // The bitmap's metadata must be complete by now, and the orientation patches below need the
    // file to exist.
    FreeImage_Save(format, bitmap, path.c_str(), flags);
    FreeImage_Unload(bitmap);
    const auto orientation = static_cast<uint16_t>(spec.orientation);
    // Both byte orders: little-endian in WebP, big-endian in PNG.
    if (spec.orientation > 0 && (format == FIF_WEBP || format == FIF_PNG))
        testsupport::AddExifChunk(path, testsupport::TiffOrientationBlock(orientation, format == FIF_WEBP));
    if (spec.orientation > 0 && format == FIF_TIFF) SetTiffOrientation(path, orientation);
}

// When the file cannot be decoded, the view has its format but no pixels and a width of 0, which
// Compare reports as infinite difference.
View ViewFile(const std::filesystem::path& path) {
    View v;
    v.format = FreeImage_GetFileType(path.c_str(), 0);
    FIBITMAP* bitmap = FreeImage_Load(v.format, path.c_str(), v.format == FIF_JPEG ? JPEG_ACCURATE : 0);
    if (bitmap == nullptr) return v;
    v.type = FreeImage_GetImageType(bitmap);
    v.bpp = FreeImage_GetBPP(bitmap);
    // FreeImage reads the orientation of JPEGs only.
    const int recorded = testsupport::OrientationInFile(path);
    // An orientation found in the file itself wins; 0 means none was found there, and FreeImage's
    // metadata is asked instead.
    v.orientation = recorded != 0 ? recorded : ReadOrientation(bitmap);
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    if (icc != nullptr && icc->data != nullptr && icc->size > 0)
        v.profile.assign(static_cast<uint8_t*>(icc->data), static_cast<uint8_t*>(icc->data) + icc->size);
    if (v.format == FIF_PNG && v.profile.empty()) {
        // FreeImage writes a PNG's profile but does not read it back.
        ImageFileReader reader;
        if (reader.Open(path.string())) v.profile = reader.PngIccProfile();
    }
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int h = static_cast<int>(FreeImage_GetHeight(bitmap));
    // Any 32-bit bitmap counts as having alpha, so an opaque one yields a vector full of 1.0.
    const bool hasAlpha = v.type == FIT_RGBA16 || (v.type == FIT_BITMAP && v.bpp == 32);
    std::vector<double> stored, storedAlpha;
    for (int y = 0; y < h; ++y) {
        const BYTE* row = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; ++x) {
            if (v.type == FIT_RGB16 || v.type == FIT_RGBA16) {
                const auto* px = reinterpret_cast<const WORD*>(row) + x * (v.type == FIT_RGBA16 ? 4 : 3);
                for (int c = 0; c < 3; ++c) stored.push_back(px[c] / 65535.0);
                if (hasAlpha) storedAlpha.push_back(px[3] / 65535.0);
            } else {
                const int step = static_cast<int>(v.bpp) / 8;
                const BYTE* px = row + x * step;
                stored.push_back(px[FI_RGBA_RED] / 255.0);
                stored.push_back(px[FI_RGBA_GREEN] / 255.0);
                stored.push_back(px[FI_RGBA_BLUE] / 255.0);
                if (hasAlpha) storedAlpha.push_back(px[FI_RGBA_ALPHA] / 255.0);
            }
        }
    }
    FreeImage_Unload(bitmap);
    // Turned as the orientation says: shown pixel (x, y) from stored (sx, sy).
    const int o = v.orientation;
    // Orientations 5 to 8 include a quarter turn, so width and height change places.
    const bool swap = o >= 5;
    v.width = swap ? h : w;
    v.height = swap ? w : h;
    for (int y = 0; y < v.height; ++y) {
        for (int x = 0; x < v.width; ++x) {
            int sx = x, sy = y;
            // Example for 6 with 240 x 180 stored: the shown size is 180 x 240, shown (0, 0) comes
            // from stored (0, 179) and shown (179, 0) from stored (0, 0), a quarter turn
            // clockwise.
            switch (o) {
                case 2: sx = w - 1 - x; break;
                case 3: sx = w - 1 - x, sy = h - 1 - y; break;
                case 4: sy = h - 1 - y; break;
                case 5: sx = y, sy = x; break;
                case 6: sx = y, sy = h - 1 - x; break;
                case 7: sx = w - 1 - y, sy = h - 1 - x; break;
                case 8: sx = w - 1 - y, sy = x; break;
                default: break;
            }
            // The index uses the stored width w, not v.width, which may be the stored height.
            const std::size_t s = static_cast<std::size_t>(sy) * w + sx;
            for (int c = 0; c < 3; ++c) v.rgb.push_back(stored[3 * s + c]);
            if (hasAlpha) v.alpha.push_back(storedAlpha[s]);
        }
    }
    return v;
}

Difference Compare(const View& a, const View& b) {
    Difference d;
    // Empty views count as different too, so two unreadable files cannot pass as equal. Alpha,
    // profile and format are not compared.
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) {
        d.max = d.mean = std::numeric_limits<double>::infinity();
        return d;
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
        const double diff = std::fabs(a.rgb[i] - b.rgb[i]);
        d.max = std::max(d.max, diff);
        sum += diff;
    }
    // The mean is over channel values, three to a pixel: one channel off by 0.6 in a two-pixel
    // picture gives max 0.6 and mean 0.1.
    d.mean = sum / static_cast<double>(a.rgb.size());
    return d;
}

std::string XmpProperty(const std::filesystem::path& path, const char* schema, const char* name) {
    XmpReady();
    // Stays as the answer when the file does not open, has no packet or lacks the property.
    std::string value = "<none>";
    XmpFilePtr file = xmp_files_open_new(path.c_str(), XMP_OPEN_READ);
    if (file == nullptr) return value;
    XmpPtr xmp = xmp_files_get_new_xmp(file);
    if (xmp != nullptr) {
        XmpStringPtr text = xmp_string_new();
        if (xmp_get_property(xmp, schema, name, text, nullptr)) value = xmp_string_cstr(text);
        xmp_string_free(text);
        xmp_free(xmp);
    }
    // Opened for reading and closed without options, so the file is left as it was.
    xmp_files_close(file, XMP_CLOSE_NOOPTION);
    xmp_files_free(file);
    return value;
}

// A stream-buffer iterator keeps whitespace bytes, which a formatted one would skip. A file that
// cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace e2e
