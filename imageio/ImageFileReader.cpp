#include "imageio/ImageFileReader.h"

#include <png.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <csetjmp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/MemoryBudget.h"
#include "platform/RegularFile.h"

namespace {

// Past the end of the file the rest of the buffer is zeroed: some of
// FreeImage's readers ignore short reads, and would otherwise go on parsing
// stale bytes (the EXR reader then never leaves a truncated channel list).
unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    if (size == 0 || count == 0) return 0;
    const std::size_t wanted = std::size_t{size} * count;
    const std::size_t got = std::fread(buffer, 1, wanted, static_cast<std::FILE*>(handle));
    if (got < wanted) std::memset(static_cast<char*>(buffer) + got, 0, wanted - got);
    return static_cast<unsigned>(got / size);
}

unsigned DLL_CALLCONV WriteProc(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<std::FILE*>(handle), offset, origin);
}

long DLL_CALLCONV TellProc(fi_handle handle) { return std::ftell(static_cast<std::FILE*>(handle)); }

// Byte reader over the file for the JPEG marker walk.
class ByteStream {
public:
    explicit ByteStream(std::FILE* file) : file_(file) {}

    // Next byte, or -1 at the end of the file.
    int Next() {
        if (pos_ == len_ && !Fill()) return -1;
        return buffer_[pos_++];
    }
    // Bytes consumed so far.
    uint64_t Position() const { return consumed_ + pos_; }
    bool Skip(uint64_t count) {
        while (count > 0) {
            if (pos_ == len_ && !Fill()) return false;
            const std::size_t step = count < len_ - pos_ ? static_cast<std::size_t>(count) : len_ - pos_;
            pos_ += step;
            count -= step;
        }
        return true;
    }
    // Moves to the next 0xFF byte and consumes it; false at the end.
    bool SkipToFF() {
        for (;;) {
            if (pos_ == len_ && !Fill()) return false;
            const void* hit = std::memchr(buffer_ + pos_, 0xFF, len_ - pos_);
            if (hit != nullptr) {
                pos_ = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - buffer_) + 1;
                return true;
            }
            pos_ = len_;
        }
    }

private:
    bool Fill() {
        consumed_ += len_;
        len_ = std::fread(buffer_, 1, sizeof buffer_, file_);
        pos_ = 0;
        return len_ > 0;
    }

    std::FILE* file_;
    unsigned char buffer_[1 << 16];
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    uint64_t consumed_ = 0;
};

bool ReadBytes(ByteStream& in, uint8_t* out, int count) {
    for (int i = 0; i < count; ++i) {
        const int v = in.Next();
        if (v < 0) return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

int64_t LittleEndian32(const uint8_t* b) {
    return static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
}

// Reads a zero-terminated name of at most maxLength characters; false at the
// end of the file or for a longer one.
bool ReadExrName(ByteStream& in, int maxLength, std::string& name) {
    name.clear();
    for (;;) {
        const int b = in.Next();
        if (b < 0 || static_cast<int>(name.size()) > maxLength) return false;
        if (b == 0) return true;
        name.push_back(static_cast<char>(b));
    }
}

// The OpenEXR reader takes an attribute value by its type, not by its size
// field: a value is accepted only when the two agree, so that its reading
// and ours stay in step and nothing larger than the file is asked for.
bool ExrValueFits(ByteStream& in, const std::string& type, int64_t size, int maxName) {
    static const struct {
        const char* type;
        int64_t size;
    } kFixed[] = {{"box2i", 16}, {"box2f", 16},  {"compression", 1}, {"lineOrder", 1},     {"float", 4},
                  {"double", 8}, {"int", 4},     {"v2i", 8},         {"v2f", 8},           {"v2d", 16},
                  {"v3i", 12},   {"v3f", 12},    {"v3d", 24},        {"m33f", 36},         {"m33d", 72},
                  {"m44f", 64},  {"m44d", 128},  {"chromaticities", 32}, {"envmap", 1},   {"keycode", 28},
                  {"timecode", 8}, {"tiledesc", 9}, {"rational", 8}, {"deepImageState", 1}};
    for (const auto& f : kFixed)
        if (type == f.type) return size == f.size && in.Skip(static_cast<uint64_t>(size));
    if (type == "chlist") {
        // Channel names up to an empty one, each followed by 16 bytes.
        const uint64_t end = in.Position() + static_cast<uint64_t>(size);
        std::string channel;
        for (;;) {
            if (!ReadExrName(in, maxName, channel)) return false;
            if (channel.empty()) return in.Position() == end;
            if (!in.Skip(16) || in.Position() > end) return false;
        }
    }
    if (type == "preview") {
        uint8_t b[8];
        if (size < 8 || !ReadBytes(in, b, 8)) return false;
        const uint64_t w = static_cast<uint32_t>(LittleEndian32(b));
        const uint64_t h = static_cast<uint32_t>(LittleEndian32(b + 4));
        const uint64_t pixelBytes = static_cast<uint64_t>(size) - 8;
        if (w != 0 && h > pixelBytes / 4 / w) return false;  // also keeps w * h * 4 from wrapping
        return w * h * 4 == pixelBytes && in.Skip(pixelBytes);
    }
    // Strings, string vectors and unknown types are read by their size.
    return in.Skip(static_cast<uint64_t>(size));
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// Reads the chunks before the image data. Kept free of objects with
// destructors: libpng leaves through longjmp on any error.
bool ReadPngIcc(std::FILE* file, png_structp png, png_infop info, std::vector<uint8_t>* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) == 0 || profile == nullptr) return false;
    out->assign(profile, profile + length);
    return true;
}

// Peak bytes of a load and the retouching that follows, for a declared
// size: the load's own peak (the bitmap, a 24-bit copy when its layout is
// converted, the float image of up to 4 channels, and the 3-channel image
// built from it), or the processing's, whichever is larger.
double PlannedLoadBytes(double width, double height, double bitsPerPixel) {
    const double pixels = width * height;
    const double bitmap = (width * bitsPerPixel / 8.0 + 4.0) * height;
    const double load = bitmap + pixels * (3.0 + 16.0 + 12.0);
    return std::max(load, pixels * static_cast<double>(PlannedRetouchBytesPerPixel()));
}

// libjpeg's errors leave through longjmp; its warnings are counted.
struct JpegCheckErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool dataMissing = false;
};

void JpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegCheckErrors*>(info->err)->jump, 1); }

// A missing end marker alone warns only that the file ended; any other
// warning (data running out inside a scan, a corrupt segment) means the
// image data is not whole.
void JpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code != JWRN_JPEG_EOF) reinterpret_cast<JpegCheckErrors*>(info->err)->dataMissing = true;
}

// Decodes (at an eighth of the size, which still reads every coefficient)
// a baseline JPEG that has no end marker. Kept free of objects with
// destructors: libjpeg leaves through longjmp on any error.
bool JpegDataWhole(std::FILE* file, jpeg_decompress_struct* info, JpegCheckErrors* errors, JSAMPLE* row,
                   std::size_t rowBytes) {
    if (setjmp(errors->jump)) return false;
    jpeg_stdio_src(info, file);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    // Whether a progressive file lacks only its end marker or whole scans
    // cannot be told apart: it counts as cut.
    if (jpeg_has_multiple_scans(info)) return false;
    info->scale_num = 1;
    info->scale_denom = 8;
    info->dct_method = JDCT_IFAST;
    info->do_fancy_upsampling = FALSE;
    info->out_color_space = JCS_GRAYSCALE;
    jpeg_calc_output_dimensions(info);
    if (static_cast<std::size_t>(info->output_width) * static_cast<std::size_t>(info->output_components) > rowBytes)
        return false;
    if (!jpeg_start_decompress(info)) return false;
    while (info->output_scanline < info->output_height) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(info, rows, 1) != 1) return false;
    }
    jpeg_finish_decompress(info);
    return !errors->dataMissing;
}

bool IsStandaloneMarker(int m) { return m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7); }

}  // namespace

ImageFileReader::~ImageFileReader() {
    if (file_ != nullptr) std::fclose(file_);
}

namespace {

// Why a path is not a file to read, in a user's words.
std::string KindOfNonFile(platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::Folder: return "it is a folder";
        case platform::FileKind::Pipe: return "it is a pipe, not a file";
        case platform::FileKind::Socket: return "it is a socket, not a file";
        case platform::FileKind::Device: return "it is a device, not a file";
        default: return "it is not a regular file";
    }
}

std::string OpenErrorText(int error) {
    if (error == ELOOP) return "the path is a loop of symbolic links";
    return std::strerror(error);
}

}  // namespace

bool ImageFileReader::Open(const std::string& utf8Path) {
    platform::RegularFile opened;
    if (!opened.Open(utf8Path)) {
        failure_ = opened.error() != 0 ? OpenErrorText(opened.error()) : KindOfNonFile(opened.kind());
        return false;
    }
    file_ = opened.TakeStream();
    if (file_ == nullptr) {
        failure_ = OpenErrorText(opened.error());
        return false;
    }
    failure_.clear();
    size_ = opened.size();
    identity_ = opened.identity();
    io_.read_proc = ReadProc;
    io_.write_proc = WriteProc;
    io_.seek_proc = SeekProc;
    io_.tell_proc = TellProc;
    return true;
}

ImageFileReader::DeclaredSize ImageFileReader::CheckDeclaredSize(FREE_IMAGE_FORMAT format, int flags) {
    double width = 0, height = 0, bpp = 0;
    if (FreeImage_FIFSupportsNoPixels(format) && Rewind()) {
        FIBITMAP* header = FreeImage_LoadFromHandle(format, io(), handle(), flags | FIF_LOAD_NOPIXELS);
        Rewind();
        if (header == nullptr) return DeclaredSize::Fits;  // the decoder will say what is wrong
        width = FreeImage_GetWidth(header);
        height = FreeImage_GetHeight(header);
        bpp = FreeImage_GetBPP(header);
        FreeImage_Unload(header);
    } else if (!HeaderDimensions(format, width, height, bpp)) {
        return DeclaredSize::Fits;
    }
    if (width > INT32_MAX || height > INT32_MAX) return DeclaredSize::TooLarge;
    if (!SizePlausible(format, width, height, bpp)) return DeclaredSize::Implausible;
    return PlannedLoadBytes(width, height, bpp) <= static_cast<double>(ImageLoadMemoryLimit()) ? DeclaredSize::Fits
                                                                                             : DeclaredSize::TooLarge;
}

bool ImageFileReader::Rewind() { return file_ != nullptr && std::fseek(file_, 0, SEEK_SET) == 0; }

bool ImageFileReader::IsFileAt(const std::string& utf8Path) const {
    platform::FileIdentity now{};
    return file_ != nullptr && platform::IdentityOfRegularFile(utf8Path, now) && now == identity_;
}

std::vector<uint8_t> ImageFileReader::PngIccProfile() {
    std::vector<uint8_t> profile;
    if (!Rewind()) return profile;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (png == nullptr) return profile;
    png_infop info = png_create_info_struct(png);
    if (info != nullptr && !ReadPngIcc(file_, png, info, &profile)) profile.clear();
    png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
    Rewind();
    return profile;
}

int ImageFileReader::TiffOrientation() {
    if (!Rewind()) return 1;
    ByteStream in(file_);
    uint8_t header[8];
    int value = 1;
    if (ReadBytes(in, header, 8) && (header[0] == 'I' || header[0] == 'M') && header[1] == header[0]) {
        const bool little = header[0] == 'I';
        auto u16 = [&](const uint8_t* b) { return little ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1]; };
        auto u32 = [&](const uint8_t* b) {
            return little ? uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24)
                          : (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        };
        const uint32_t directory = u32(header + 4);
        uint8_t count[2];
        // Classic TIFF only (42); the large format's directories are not read.
        if (u16(header + 2) == 42 && directory >= 8 && in.Skip(directory - 8) && ReadBytes(in, count, 2)) {
            for (int e = 0, n = u16(count); e < n; ++e) {
                uint8_t entry[12];
                if (!ReadBytes(in, entry, 12)) break;
                if (u16(entry) != 274) continue;
                const int v = u16(entry + 8);
                if (u16(entry + 2) == 3 && u32(entry + 4) >= 1 && v >= 1 && v <= 8) value = v;  // SHORT
                break;
            }
        }
    }
    Rewind();
    return value;
}

bool ImageFileReader::ExrHeadersFit() {
    if (!Rewind()) return true;
    ByteStream in(file_);
    uint8_t start[8];
    if (!ReadBytes(in, start, 8)) return false;
    if (start[0] != 0x76 || start[1] != 0x2F || start[2] != 0x31 || start[3] != 0x01) return true;
    const bool longNames = (start[5] & 0x04) != 0;  // version flags, bit 10
    const bool multiPart = (start[5] & 0x10) != 0;  // bit 12
    const int maxName = longNames ? 255 : 31;
    std::string name, type;
    for (;;) {  // headers
        int attributes = 0;
        int64_t window[4] = {};  // xMin, yMin, xMax, yMax
        bool hasWindow = false;
        uint64_t tileWidth = 0, tileHeight = 0;
        for (;; ++attributes) {  // attributes of one header, up to an empty name
            if (!ReadExrName(in, maxName, name)) return false;
            if (name.empty()) break;
            if (!ReadExrName(in, maxName, type) || type.empty()) return false;
            uint8_t sizeBytes[4];
            if (!ReadBytes(in, sizeBytes, 4)) return false;
            const int64_t size = LittleEndian32(sizeBytes);
            if (size < 0 || static_cast<uint64_t>(size) > size_ - in.Position()) return false;
            // The two values that size the reader's tables are read here.
            if (name == "dataWindow" && type == "box2i" && size == 16) {
                uint8_t b[16];
                if (!ReadBytes(in, b, 16)) return false;
                for (int k = 0; k < 4; ++k) window[k] = LittleEndian32(b + 4 * k);
                hasWindow = true;
                continue;
            }
            if (name == "tiles" && type == "tiledesc" && size == 9) {
                uint8_t b[9];
                if (!ReadBytes(in, b, 9)) return false;
                tileWidth = static_cast<uint32_t>(LittleEndian32(b));
                tileHeight = static_cast<uint32_t>(LittleEndian32(b + 4));
                continue;
            }
            if (!ExrValueFits(in, type, size, maxName)) return false;
        }
        if (attributes == 0) return true;  // the empty header that ends a multi-part list
        // The reader sets up a table entry per line (or tile) before it reads
        // any pixel, and the file holds an 8-byte offset per chunk of at most
        // 256 lines (or per tile): a window larger than that is not in the file.
        if (!hasWindow || window[2] < window[0] || window[3] < window[1]) return false;
        const uint64_t width = static_cast<uint64_t>(window[2] - window[0]) + 1;
        const uint64_t height = static_cast<uint64_t>(window[3] - window[1]) + 1;
        if (tileWidth != 0 || tileHeight != 0) {
            if (tileWidth == 0 || tileHeight == 0) return false;
            const uint64_t tiles = ((width + tileWidth - 1) / tileWidth) * ((height + tileHeight - 1) / tileHeight);
            if (tiles > size_ / 8) return false;
        } else if (height > size_ / 8 * 256) {
            return false;
        }
        if (!multiPart) return true;
    }
}

bool ImageFileReader::PsdImageDataSound() {
    if (!Rewind()) return true;
    ByteStream in(file_);
    uint8_t header[26];
    if (!ReadBytes(in, header, 26)) return false;
    if (std::memcmp(header, "8BPS", 4) != 0) return true;
    const int version = (header[4] << 8) | header[5];
    if (version != 1 && version != 2) return true;
    const bool big = version == 2;  // the large document format has wider length fields
    auto big32 = [](const uint8_t* b) {
        return (uint64_t{b[0]} << 24) | (uint64_t{b[1]} << 16) | (uint64_t{b[2]} << 8) | b[3];
    };
    const uint64_t channels = (uint64_t{header[12]} << 8) | header[13];
    const uint64_t height = big32(header + 14);
    const uint64_t width = big32(header + 18);
    const uint64_t depth = (uint64_t{header[22]} << 8) | header[23];
    const uint64_t mode = (uint64_t{header[24]} << 8) | header[25];
    // The format's own limits; the reader trusts the header and misbehaves outside them.
    const uint64_t maxSide = big ? 300000 : 30000;
    if (channels < 1 || channels > 56 || height < 1 || height > maxSide || width < 1 || width > maxSide) return false;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return false;
    if (mode > 9 || mode == 5 || mode == 6) return false;
    // Colour mode data, image resources, then layers and masks: each a length and its bytes.
    for (int section = 0; section < 3; ++section) {
        uint8_t b[8];
        const int lengthBytes = big && section == 2 ? 8 : 4;
        if (!ReadBytes(in, b, lengthBytes)) return false;
        const uint64_t length = lengthBytes == 8 ? (big32(b) << 32) | big32(b + 4) : big32(b);
        if (length > size_ - in.Position() || !in.Skip(length)) return false;
    }
    uint8_t compression[2];
    if (!ReadBytes(in, compression, 2)) return false;
    const uint64_t rowBytes = (width * depth + 7) / 8;
    // Raw data: every row of every channel must be there.
    if (compression[0] == 0 && compression[1] == 0) return height * channels <= (size_ - in.Position()) / rowBytes;
    if (compression[0] != 0 || compression[1] != 1) return true;  // other codings are left to the decoder
    // Run-length data: a byte count per row and channel, then the rows. Each
    // row must unpack to exactly its width, or the decoder writes past it.
    const uint64_t countBytes = big ? 4 : 2;
    const uint64_t rows = height * channels;
    if (rows > (size_ - in.Position()) / countBytes) return false;
    std::vector<uint32_t> counts(static_cast<std::size_t>(rows));
    for (uint32_t& count : counts) {
        uint8_t b[4] = {};
        if (!ReadBytes(in, b, static_cast<int>(countBytes))) return false;
        count = big ? static_cast<uint32_t>(big32(b)) : static_cast<uint32_t>((b[0] << 8) | b[1]);
    }
    for (const uint32_t count : counts) {
        uint64_t unpacked = 0;
        uint64_t used = 0;
        while (used < count) {
            const int n = in.Next();
            if (n < 0) return false;
            ++used;
            const auto code = static_cast<int8_t>(n);
            if (code == -128) continue;
            const uint64_t run = code >= 0 ? uint64_t(code) + 1 : uint64_t(1 - code);
            const uint64_t bytes = code >= 0 ? run : 1;  // literal bytes, or the one byte repeated
            if (used + bytes > count || !in.Skip(bytes)) return false;
            used += bytes;
            unpacked += run;
            if (unpacked > rowBytes) return false;
        }
        if (unpacked != rowBytes) return false;
    }
    return true;
}

bool ImageFileReader::JpegStreamComplete() {
    if (JpegEndMarkerFound()) return true;
    // Other readers show a file that lacks only its end marker; so do we,
    // when its image data is whole.
    if (!Rewind()) return true;
    jpeg_decompress_struct info{};
    JpegCheckErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.emit_message = JpegMessage;
    jpeg_create_decompress(&info);
    std::vector<JSAMPLE> row(65536 / 8 + 16);
    const bool whole = JpegDataWhole(file_, &info, &errors, row.data(), row.size());
    jpeg_destroy_decompress(&info);
    Rewind();
    return whole;
}

bool ImageFileReader::JpegEndMarkerFound() {
    if (!Rewind()) return true;
    ByteStream in(file_);
    if (in.Next() != 0xFF || in.Next() != 0xD8) return true;
    int marker = -1;  // a marker already found by the entropy-data scan
    for (;;) {
        if (marker < 0) {
            if (!in.SkipToFF()) return false;
            int b;
            do b = in.Next();
            while (b == 0xFF);
            if (b < 0) return false;
            if (b == 0x00) continue;  // a stuffed byte, not a marker
            marker = b;
        }
        const int m = marker;
        marker = -1;
        if (m == 0xD9) return true;  // end of image
        if (IsStandaloneMarker(m)) continue;
        const int hi = in.Next();
        const int lo = in.Next();
        if (lo < 0) return false;
        const int length = (hi << 8) | lo;
        if (length < 2) return true;  // a stream we cannot follow: trust the decoder
        if (!in.Skip(static_cast<uint64_t>(length - 2))) return false;
        if (m != 0xDA) continue;
        // Entropy-coded data follows a scan header: it ends at the first
        // marker that is neither a stuffed zero nor a restart marker.
        for (;;) {
            if (!in.SkipToFF()) return false;
            int b;
            do b = in.Next();
            while (b == 0xFF);
            if (b < 0) return false;
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) continue;
            marker = b;
            break;
        }
    }
}
