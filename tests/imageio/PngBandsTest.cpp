// PNGs written in bands: other readers decode the pixels that went in, and
// the file holds what FreeImage's own PNG writer stores for the same bitmap
// (colour type, resolution, profile, comments, XMP packet).
#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "imageio/ImageFileWriter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// One row of the test's table. The depth must be 24 or 32, as Make writes three colour bytes per
// pixel and a fourth just for 32; someTransparent has no effect at 24.
struct Picture {
    const char* name;
    int width, height, bpp;
    bool someTransparent;
    bool smooth;  // a gradient (long matches) rather than noise
    bool metadata;
};

// The profile carries the time it was made: one copy for the whole test.
const std::vector<uint8_t>& Profile() {
    static const std::vector<uint8_t> profile = fixtures::WideGamutProfile();
    return profile;
}

// The caller unloads the bitmap. The generator has a fixed seed, so the noise is the same on each
// run.
FIBITMAP* Make(const Picture& p) {
    FIBITMAP* bitmap = FreeImage_Allocate(p.width, p.height, p.bpp);
    std::mt19937 random(7);
    const int step = p.bpp / 8;
    for (int y = 0; y < p.height; ++y) {
        BYTE* line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < p.width; ++x) {
            // In the gradient each channel climbs at its own rate and wraps at 256: at x = 10, y =
            // 2 the three bytes are 16, 26 and 36.
            for (int c = 0; c < 3; ++c)
                line[step * x + c] = static_cast<BYTE>(p.smooth ? (x * (c + 1) + y * 3) & 0xFF : random() & 0xFF);
            // On every seventh diagonal the alpha is the column number, so (0, 0) gets 0 and (3,
            // 4) gets 3; the other pixels are opaque.
            if (step == 4) line[step * x + 3] = p.someTransparent && (x + y) % 7 == 0 ? static_cast<BYTE>(x) : 255;
        }
    }
    if (p.metadata) {
        const std::vector<uint8_t>& profile = Profile();
        // The cast is there because the parameter is not const; FreeImage copies the bytes, so the
        // shared profile stays unchanged.
        FreeImage_CreateICCProfile(bitmap, const_cast<uint8_t*>(profile.data()), static_cast<long>(profile.size()));
        // The two axes differ, about 300 and 150 dots per inch, so a writer that swapped them
        // would be caught.
        FreeImage_SetDotsPerMeterX(bitmap, 11811);
        FreeImage_SetDotsPerMeterY(bitmap, 5905);
        auto text = [&](FREE_IMAGE_MDMODEL model, const char* key, const std::string& value) {
            FITAG* tag = FreeImage_CreateTag();
            // The length includes the terminating zero. Type, count and length are set before the
            // value, because FreeImage checks them against each other and copies that many bytes
            // when the value is set.
            const auto length = static_cast<DWORD>(value.size() + 1);
            FreeImage_SetTagKey(tag, key);
            FreeImage_SetTagType(tag, FIDT_ASCII);
            FreeImage_SetTagCount(tag, length);
            FreeImage_SetTagLength(tag, length);
            FreeImage_SetTagValue(tag, value.c_str());
            FreeImage_SetMetadata(model, bitmap, key, tag);
            // The bitmap holds its own clone of the tag, so this one has to be deleted here.
            FreeImage_DeleteTag(tag);
        };
        text(FIMD_COMMENTS, "Comment", "made by the band writer's test");
        text(FIMD_XMP, "XMLPacket", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
    }
    return bitmap;
}

// The chunks of a PNG file, in order, each with its data, but the image
// data's run as one "IDAT" and the profile by its keyword (how they are
// compressed differs; the profile is compared once decoded).
std::vector<std::string> Chunks(const std::vector<uint8_t>& b) {
    std::vector<std::string> names;
    // The walk starts after the 8-byte signature. Each chunk takes 12 bytes besides its data:
    // length, name and CRC. IHDR with its 13 bytes of data thus spans 8 to 33, where the next
    // chunk begins.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        // Lengths are big-endian. The top byte is widened to unsigned first, as shifting it by 24
        // as an int could overflow.
        const uint32_t size = (uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
        // A chunk that claims more bytes than remain ends the walk, and the chunks found so far
        // are returned.
        if (at + 12 + size > b.size()) break;
        const std::string name(b.begin() + at + 4, b.begin() + at + 8);
        std::string data(b.begin() + at + 8, b.begin() + at + 8 + size);
        if (name == "iCCP") data = data.substr(0, data.find('\0'));
        if (name != "IDAT") names.push_back(name + data);
        // A further IDAT directly after one is dropped, so the two files may split their image
        // data differently and still compare equal.
        if (name == "IDAT" && (names.empty() || names.back() != "IDAT")) names.push_back(name);
        at += 12 + size;
    }
    return names;
}

// RGBA bytes, top row first, as the bitmap holds them.
std::vector<unsigned char> Expected(FIBITMAP* bitmap) {
    const unsigned w = FreeImage_GetWidth(bitmap), h = FreeImage_GetHeight(bitmap), step = FreeImage_GetBPP(bitmap) / 8;
    std::vector<unsigned char> rgba;
    for (unsigned y = 0; y < h; ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(h - 1 - y));
        for (unsigned x = 0; x < w; ++x) {
            // The FI_RGBA constants give each channel's place in FreeImage's byte order; a 24-bit
            // pixel has no alpha and counts as opaque.
            rgba.insert(rgba.end(), {line[step * x + FI_RGBA_RED], line[step * x + FI_RGBA_GREEN],
                                     line[step * x + FI_RGBA_BLUE],
                                     static_cast<unsigned char>(step == 4 ? line[step * x + FI_RGBA_ALPHA] : 255)});
        }
    }
    return rgba;
}

TEST(PngBands, OtherReadersDecodeThePixelsAndTheFileHoldsWhatFreeImageWouldStore) {
    const Picture pictures[] = {
        {"24-bit noise", 37, 23, 24, false, false, false},
        {"32-bit, every pixel opaque: stored as RGB", 64, 40, 32, false, false, false},
        {"32-bit with transparent pixels: stored as RGBA", 64, 40, 32, true, false, false},
        {"three rows: fewer bands than ten", 5, 3, 32, true, false, false},
        {"one pixel wide", 1, 33, 24, false, false, false},
        {"bands longer than the output buffer and the image data chunk", 700, 400, 24, false, false, false},
        {"a gradient, matches within and across rows", 500, 300, 32, false, true, false},
        {"profile, resolution, comment and XMP packet", 48, 32, 32, false, false, true},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        FIBITMAP* bitmap = Make(p);
        std::string why;
        ASSERT_TRUE(WriteImageFileSafely(bitmap, FIF_PNG, 0, (dir / "bands.png").string(), &why)) << why;
        // The same bitmap goes through FreeImage's own writer, which gives the reference for the
        // chunk comparison.
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, (dir / "library.png").c_str(), 0));
        const std::vector<uint8_t> bands = fixtures::ReadBytes(dir / "bands.png");
        const std::vector<uint8_t> library = fixtures::ReadBytes(dir / "library.png");
        EXPECT_EQ(Chunks(bands), Chunks(library));
        const std::vector<unsigned char> expected = Expected(bitmap);

        // lodepng checks every chunk's CRC and the stream's checksum.
        lodepng::State state;
        std::vector<unsigned char> decoded;
        unsigned w = 0, h = 0;
        // By default lodepng decodes to 8-bit RGBA, so a file stored as RGB comes out with alpha
        // 255 and matches the expected bytes.
        ASSERT_EQ(lodepng::decode(decoded, w, h, state, bands), 0u);
        EXPECT_EQ(w, static_cast<unsigned>(p.width));
        EXPECT_EQ(h, static_cast<unsigned>(p.height));
        EXPECT_TRUE(decoded == expected);

        FIBITMAP* read = FreeImage_Load(FIF_PNG, (dir / "bands.png").c_str(), 0);
        ASSERT_NE(read, nullptr);
        // An opaque picture is stored as RGB and loads without alpha, hence the conversion. The
        // loaded bitmap is kept as well, for the resolution and metadata checks below.
        FIBITMAP* read32 = FreeImage_ConvertTo32Bits(read);
        EXPECT_TRUE(Expected(read32) == expected);
        EXPECT_EQ(FreeImage_GetDotsPerMeterX(read), FreeImage_GetDotsPerMeterX(bitmap));
        EXPECT_EQ(FreeImage_GetDotsPerMeterY(read), FreeImage_GetDotsPerMeterY(bitmap));
        if (p.metadata) {
            ASSERT_TRUE(state.info_png.iccp_defined);
            EXPECT_EQ(std::vector<uint8_t>(state.info_png.iccp_profile,
                                           state.info_png.iccp_profile + state.info_png.iccp_profile_size),
                      Profile());
            FITAG* tag = nullptr;
            ASSERT_TRUE(FreeImage_GetMetadata(FIMD_XMP, read, "XMLPacket", &tag));
            EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(tag)),
                         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF/></x:xmpmeta>");
            ASSERT_TRUE(FreeImage_GetMetadata(FIMD_COMMENTS, read, "Comment", &tag));
            EXPECT_STREQ(static_cast<const char*>(FreeImage_GetTagValue(tag)), "made by the band writer's test");
        }
        // The conversion returned a bitmap of its own, so all three are unloaded separately.
        FreeImage_Unload(read32);
        FreeImage_Unload(read);
        FreeImage_Unload(bitmap);
    }
}

}  // namespace
