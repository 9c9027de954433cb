/*
 * Builds test pictures from plain arithmetic, writes them out and decodes them again to floats
 * that serve as the yardstick. The pixels depend only on position, channel and size, so the same
 * arguments give the same picture. A bitmap handed out belongs to the caller, who must unload it,
 * while profiles and EXIF blocks are plain byte vectors. EmbedProfile and AttachRawExif change a
 * bitmap in memory and so must come before Save, whereas InsertJpegXmp works on the bytes of a
 * JPEG already encoded. A failed ReferenceDecode gives an empty image, which MaxDifference reports
 * as infinity.
 */
#include "ImageFixtures.h"

#include <lcms2.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "support/Process.h"

namespace fixtures {
namespace {

// Pattern values of pixel (x, y), y counted from the top, channel c.
unsigned Pattern8(int x, int y, int c) { return static_cast<unsigned>(x * 37 + y * 91 + c * 53 + 11) % 256; }
// The sum passes 65536 and is reduced, so both bytes of a sample vary: x 10, y 20, c 1 gives
// 102114, stored as 36578.
unsigned Pattern16(int x, int y, int c) { return static_cast<unsigned>(x * 1237 + y * 4091 + c * 7919 + 5) % 65536; }
// A ramp over the whole picture that leaves 0 to 1 at both ends, so that clamping would show. In a
// 4 x 4 picture channel 0 runs from -0.05 to 1.35625, and each further channel lies 0.1 higher.
float PatternFloat(int x, int y, int c, int w, int h) {
    return 1.5f * static_cast<float>(x + y * w) / static_cast<float>(w * h) + 0.1f * static_cast<float>(c) - 0.05f;
}

BYTE* Row(FIBITMAP* bitmap, int y) {
    return FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap)) - 1 - y);
}

void FillPalette(FIBITMAP* bitmap) {
    RGBQUAD* palette = FreeImage_GetPalette(bitmap);
    const unsigned colours = FreeImage_GetColorsUsed(bitmap);
    for (unsigned i = 0; i < colours; ++i) {
        palette[i].rgbRed = static_cast<BYTE>((i * 97 + 13) % 256);
        palette[i].rgbGreen = static_cast<BYTE>((i * 59 + 101) % 256);
        // From i = 9 on the unsigned difference wraps below zero. The remainder still comes out
        // right because 256 divides the range of unsigned: 255 - 279 is -24, which gives 232.
        palette[i].rgbBlue = static_cast<BYTE>((255 - i * 31) % 256);
    }
}

// Fills rows of interleaved samples, "samples" to the pixel. T has to be named in the call: a
// lambda turns into the function pointer only when T need not be deduced, and it can hold no
// captures. Width and height are passed on because the float pattern scales with them.
template <typename T>
void FillSamples(FIBITMAP* bitmap, int samples, T (*value)(int x, int y, int c, int w, int h)) {
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int h = static_cast<int>(FreeImage_GetHeight(bitmap));
    for (int y = 0; y < h; ++y) {
        T* row = reinterpret_cast<T*>(Row(bitmap, y));
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < samples; ++c) row[x * samples + c] = value(x, y, c, w, h);
    }
}

// Closes the profile it is given, so the caller must not use it afterwards. The first save has no
// buffer and only reports the size, the second fills the vector.
std::vector<uint8_t> SaveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

}  // namespace

FIBITMAP* MakeBitmap(FREE_IMAGE_TYPE type, int bpp, int width, int height) {
    FIBITMAP* bitmap = nullptr;
    // The masks settle the 5-6-5 layout that the packing of 16-bit pixels below relies on.
    if (type == FIT_BITMAP && bpp == 16) {
        bitmap = FreeImage_Allocate(width, height, 16, FI16_565_RED_MASK, FI16_565_GREEN_MASK, FI16_565_BLUE_MASK);
    } else if (type == FIT_BITMAP) {
        bitmap = FreeImage_Allocate(width, height, bpp);
    } else {
        bitmap = FreeImage_AllocateT(type, width, height, bpp);
    }
    if (bitmap == nullptr) return nullptr;
    const int w = width;
    const int h = height;
    switch (type) {
        case FIT_BITMAP:
            if (bpp <= 8) FillPalette(bitmap);
            for (int y = 0; y < h; ++y) {
                BYTE* row = Row(bitmap, y);
                for (int x = 0; x < w; ++x) {
                    // For depths up to 8 this is a palette index, cut to the bits the depth has.
                    const unsigned v = Pattern8(x, y, 0);
                    if (bpp == 1) {
                        // The leftmost pixel is the highest bit: x = 10 is mask 0x20 in byte 1.
                        if (v & 1) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
                        else row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
                    } else if (bpp == 4) {
                        // Two pixels share a byte, the even x in the high half. The mask keeps the
                        // neighbour's half: x = 5 changes only the low half of byte 2.
                        const BYTE nibble = static_cast<BYTE>(v % 16);
                        row[x / 2] = (x % 2) ? static_cast<BYTE>((row[x / 2] & 0xF0) | nibble)
                                             : static_cast<BYTE>((row[x / 2] & 0x0F) | (nibble << 4));
                    } else if (bpp == 8) {
                        row[x] = static_cast<BYTE>(v);
                    } else if (bpp == 16) {
                        // Each 8-bit value loses its low bits, three for red and blue and two for
                        // green. Pixel (0, 0) has 11, 64 and 117, which become 1, 16 and 14 and
                        // pack to 2574.
                        const uint16_t p = static_cast<uint16_t>(((Pattern8(x, y, 0) >> 3) << 11) |
                                                                 ((Pattern8(x, y, 1) >> 2) << 5) | (Pattern8(x, y, 2) >> 3));
                        std::memcpy(row + 2 * x, &p, 2);
                    } else {
                        // Three or four bytes to the pixel. The FI_RGBA constants give each
                        // colour's place, as the byte order differs between platforms.
                        const int step = bpp / 8;
                        row[x * step + FI_RGBA_RED] = static_cast<BYTE>(Pattern8(x, y, 0));
                        row[x * step + FI_RGBA_GREEN] = static_cast<BYTE>(Pattern8(x, y, 1));
                        row[x * step + FI_RGBA_BLUE] = static_cast<BYTE>(Pattern8(x, y, 2));
                        if (step == 4) row[x * step + FI_RGBA_ALPHA] = static_cast<BYTE>(Pattern8(x, y, 3));
                    }
                }
            }
            break;
        case FIT_UINT16:
        case FIT_INT16:
            // Signed pictures get the same bits, so pattern values from 32768 on read as negative
            // there.
            FillSamples<uint16_t>(bitmap, 1, [](int x, int y, int c, int, int) { return static_cast<uint16_t>(Pattern16(x, y, c)); });
            break;
        case FIT_RGB16:
            FillSamples<uint16_t>(bitmap, 3, [](int x, int y, int c, int, int) { return static_cast<uint16_t>(Pattern16(x, y, c)); });
            break;
        case FIT_RGBA16:
            FillSamples<uint16_t>(bitmap, 4, [](int x, int y, int c, int, int) { return static_cast<uint16_t>(Pattern16(x, y, c)); });
            break;
        case FIT_UINT32:
        case FIT_INT32:
            // Times three takes the values up to 196605, past what 16 bits hold.
            FillSamples<uint32_t>(bitmap, 1, [](int x, int y, int c, int, int) { return static_cast<uint32_t>(Pattern16(x, y, c) * 3u); });
            break;
        case FIT_FLOAT: FillSamples<float>(bitmap, 1, PatternFloat); break;
        case FIT_RGBF: FillSamples<float>(bitmap, 3, PatternFloat); break;
        case FIT_RGBAF: FillSamples<float>(bitmap, 4, PatternFloat); break;
        case FIT_DOUBLE:
            FillSamples<double>(bitmap, 1, [](int x, int y, int c, int w2, int h2) { return double{PatternFloat(x, y, c, w2, h2)}; });
            break;
        case FIT_COMPLEX:
            // A complex pixel is two doubles, real part and imaginary part, filled like two
            // channels.
            FillSamples<double>(bitmap, 2, [](int x, int y, int c, int w2, int h2) { return double{PatternFloat(x, y, c, w2, h2)}; });
            break;
        default: break;
    }
    return bitmap;
}

bool Save(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, const std::filesystem::path& path, int flags) {
    if (format != FIF_PSD) return FreeImage_Save(format, bitmap, path.c_str(), flags) != FALSE;
    // FreeImage's PSD writer leaks a small block; writing in a child process
    // keeps the leak check of the sanitizer builds about the loader alone.
    const pid_t child = ::fork();
    // The child leaves by _exit, which runs no exit handlers and flushes none of the buffers
    // copied from the parent. Its exit code carries the result.
    if (child == 0) ::_exit(FreeImage_Save(format, bitmap, path.c_str(), flags) ? 0 : 1);
    if (child < 0) return false;
    const int status = testsupport::WaitForChild(child, 120, "the PSD writer");
    // A child ended by a signal counts as a failure; the exit code means something only after a
    // normal exit.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

FloatImage ReferenceDecode(const std::filesystem::path& path, FREE_IMAGE_FORMAT format, int flags) {
    FloatImage out;
    // The DCT flag is added for JPEG alone, since the same bit may mean something else to another
    // format.
    FIBITMAP* bitmap = FreeImage_Load(format, path.c_str(), format == FIF_JPEG ? (flags | JPEG_ACCURATE) : flags);
    if (bitmap == nullptr) return out;
    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(bitmap);
    // Only an 8-bit picture with a plain grey ramp can be read as it is. Palettes, inverted greys
    // and the other depths go through 24 bits, where the palette is applied. The conversion makes
    // a new bitmap, so the old one is unloaded; type stays FIT_BITMAP.
    if (type == FIT_BITMAP && !(FreeImage_GetBPP(bitmap) == 8 && FreeImage_GetColorType(bitmap) == FIC_MINISBLACK)) {
        FIBITMAP* rgb = FreeImage_ConvertTo24Bits(bitmap);
        FreeImage_Unload(bitmap);
        bitmap = rgb;
    }
    const int w = static_cast<int>(FreeImage_GetWidth(bitmap));
    const int h = static_cast<int>(FreeImage_GetHeight(bitmap));
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    out.Allocate(w, h, 3);
    for (int y = 0; y < h; ++y) {
        const BYTE* row = Row(bitmap, y);
        for (int x = 0; x < w; ++x) {
            // The cast comes first so that the index is not computed in int. In a picture 4 wide,
            // x 1, y 2 starts at float 27.
            float* p = out.data() + (static_cast<std::size_t>(y) * w + x) * 3;
            switch (type) {
                case FIT_BITMAP:
                    if (bpp == 8) {
                        p[0] = p[1] = p[2] = row[x] / 255.0f;
                    } else {
                        p[0] = row[x * 3 + FI_RGBA_RED] / 255.0f;
                        p[1] = row[x * 3 + FI_RGBA_GREEN] / 255.0f;
                        p[2] = row[x * 3 + FI_RGBA_BLUE] / 255.0f;
                    }
                    break;
                case FIT_UINT16:
                    p[0] = p[1] = p[2] = reinterpret_cast<const uint16_t*>(row)[x] / 65535.0f;
                    break;
                case FIT_RGB16: {
                    const FIRGB16& q = reinterpret_cast<const FIRGB16*>(row)[x];
                    p[0] = q.red / 65535.0f, p[1] = q.green / 65535.0f, p[2] = q.blue / 65535.0f;
                    break;
                }
                case FIT_RGBA16: {
                    const FIRGBA16& q = reinterpret_cast<const FIRGBA16*>(row)[x];
                    p[0] = q.red / 65535.0f, p[1] = q.green / 65535.0f, p[2] = q.blue / 65535.0f;
                    break;
                }
                // Float samples are taken over unscaled, so values below 0 or above 1 survive.
                case FIT_FLOAT: p[0] = p[1] = p[2] = reinterpret_cast<const float*>(row)[x]; break;
                case FIT_RGBF: {
                    const FIRGBF& q = reinterpret_cast<const FIRGBF*>(row)[x];
                    p[0] = q.red, p[1] = q.green, p[2] = q.blue;
                    break;
                }
                case FIT_RGBAF: {
                    const FIRGBAF& q = reinterpret_cast<const FIRGBAF*>(row)[x];
                    p[0] = q.red, p[1] = q.green, p[2] = q.blue;
                    break;
                }
                // Types without a rule here give NaN throughout, which equals nothing, so no
                // decode can pass as a match.
                default: p[0] = p[1] = p[2] = std::numeric_limits<float>::quiet_NaN(); break;
            }
        }
    }
    FreeImage_Unload(bitmap);
    return out;
}

double MaxDifference(const FloatImage& a, const FloatImage& b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.Empty() || b.Empty())
        return std::numeric_limits<double>::infinity();
    double worst = 0.0;
    const std::size_t n = a.pixelCount() * static_cast<std::size_t>(a.channels);
    for (std::size_t i = 0; i < n; ++i) {
        // Widened before the subtraction, so the difference is not rounded to float.
        const double d = std::fabs(double{a.data()[i]} - double{b.data()[i]});
        if (!(d <= worst)) worst = d;  // NaN counts as the worst
    }
    return worst;
}

std::vector<uint8_t> SrgbProfile() { return SaveProfile(cmsCreate_sRGBProfile()); }

std::vector<uint8_t> WideGamutProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // One curve serves all three channels, so it is freed once. The profile holds its own copy,
    // which allows freeing it before the profile is saved.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return SaveProfile(profile);
}

std::vector<uint8_t> GreyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    return SaveProfile(profile);
}

void EmbedProfile(FIBITMAP* bitmap, const std::vector<uint8_t>& profile) {
    FreeImage_CreateICCProfile(bitmap, const_cast<uint8_t*>(profile.data()), static_cast<long>(profile.size()));
}

// The offset 8 counts from "II", not from the Exif prefix. The orientation fills the first two of
// the four value bytes, low byte first: 6 becomes 6, 0, 0, 0. The block is 32 bytes long.
std::vector<uint8_t> ExifWithOrientation(uint16_t orientation) {
    // "Exif\0\0", little-endian TIFF header, IFD0 with one SHORT entry, no next IFD.
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                              1, 0,                                    // one entry
                              0x12, 0x01, 3, 0, 1, 0, 0, 0,            // tag 274, SHORT, count 1
                              static_cast<uint8_t>(orientation & 0xFF), static_cast<uint8_t>(orientation >> 8), 0, 0,
                              0, 0, 0, 0};                             // next IFD
    return b;
}

void AttachRawExif(FIBITMAP* bitmap, const std::vector<uint8_t>& exif) {
    FITAG* tag = FreeImage_CreateTag();
    FreeImage_SetTagKey(tag, "ExifRaw");
    FreeImage_SetTagLength(tag, static_cast<DWORD>(exif.size()));
    FreeImage_SetTagCount(tag, static_cast<DWORD>(exif.size()));
    FreeImage_SetTagType(tag, FIDT_BYTE);
    // Length, count and type must be set before the value, because FreeImage uses them to copy it.
    // For bytes, length and count are equal.
    FreeImage_SetTagValue(tag, exif.data());
    FreeImage_SetMetadata(FIMD_EXIF_RAW, bitmap, FreeImage_GetTagKey(tag), tag);
    // The bitmap keeps its own copy of the tag, so this one is still to be deleted.
    FreeImage_DeleteTag(tag);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Needs at least the two bytes of the SOI marker in jpeg.
std::vector<uint8_t> InsertJpegXmp(const std::vector<uint8_t>& jpeg, const std::string& packet) {
    static const char kNamespace[] = "http://ns.adobe.com/xap/1.0/";
    // The length counts its own two bytes but not the marker FF E1. The namespace takes 29 with
    // its zero, so a packet of 100 bytes gives 131, stored high byte first as 00 83. Two bytes
    // hold up to 65535, which leaves 65504 for the packet.
    const std::size_t length = 2 + sizeof kNamespace + packet.size();
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.push_back(0xFF);
    out.push_back(0xE1);
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xFF));
    out.insert(out.end(), kNamespace, kNamespace + sizeof kNamespace);  // with its terminating zero
    out.insert(out.end(), packet.begin(), packet.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

}  // namespace fixtures
