/*
 * Checks whether a picture can be written here, then writes the PNG chunk by chunk to an open
 * stdio file. WritePngInBands first scans for transparency, which fixes the channel count for the
 * header and the rows, and writes the leading chunks. RunInTenSlices then hands row ranges to
 * DeflateBand, each with its own zlib state and its own Band, so the workers share just the
 * bitmap, which they read, and one atomic failure flag. Afterwards the bands are joined in row
 * order through IdatWriter, and their checksums are combined instead of being computed again over
 * the rows.
 */
#include "imageio/PngBands.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/kernels/TenSlices.h"

namespace {

// PNG stores integers most significant byte first: 300 is appended as 0, 0, 1, 44.
void AppendBe32(std::vector<uint8_t>& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

// The length field counts the data alone, while the CRC covers type and data. A false return can
// leave part of the chunk in the file.
bool WriteChunk(std::FILE* file, const char* type, const uint8_t* data, std::size_t size) {
    // PNG limits a chunk's length to 2^31 - 1; the check also keeps the cast to 32 bits exact.
    if (size > 0x7FFFFFFFu) return false;
    std::vector<uint8_t> head;
    AppendBe32(head, static_cast<uint32_t>(size));
    head.insert(head.end(), type, type + 4);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // zlib answers a null buffer with the CRC's starting value, so for an empty chunk such as IEND
    // this call would throw away the CRC of the type.
    if (size > 0) crc = crc32_z(crc, data, size);
    std::vector<uint8_t> tail;
    AppendBe32(tail, static_cast<uint32_t>(crc));
    return std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
           (size == 0 || std::fwrite(data, 1, size, file) == size) &&
           std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
}

bool WriteChunk(std::FILE* file, const char* type, const std::vector<uint8_t>& data) {
    return WriteChunk(file, type, data.data(), data.size());
}

// A 24-bit bitmap has no alpha and counts as opaque. One alpha byte below 255 ends the scan and
// keeps the channel for the whole picture.
bool EveryPixelOpaque(FIBITMAP* bitmap) {
    if (FreeImage_GetBPP(bitmap) != 32) return true;
    const unsigned width = FreeImage_GetWidth(bitmap), height = FreeImage_GetHeight(bitmap);
    for (unsigned y = 0; y < height; ++y) {
        const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(y));
        for (unsigned x = 0; x < width; ++x)
            if (line[4 * x + FI_RGBA_ALPHA] != 0xFF) return false;
    }
    return true;
}

// Picture row y (top first) as R, G, B (and A) bytes.
void RowBytes(FIBITMAP* bitmap, unsigned y, int channels, uint8_t* out) {
    const unsigned width = FreeImage_GetWidth(bitmap);
    const unsigned step = FreeImage_GetBPP(bitmap) / 8;
    // FreeImage's scanline 0 is the bottom row: with height 4, picture row 0 is scanline 3.
    const BYTE* line = FreeImage_GetScanLine(bitmap, static_cast<int>(FreeImage_GetHeight(bitmap) - 1 - y));
    // The input advances by the bitmap's pixel size and the output by channels, so an opaque
    // 32-bit bitmap moves 4 bytes in and 3 out, which drops its alpha.
    for (unsigned x = 0; x < width; ++x, line += step, out += channels) {
        out[0] = line[FI_RGBA_RED];
        out[1] = line[FI_RGBA_GREEN];
        out[2] = line[FI_RGBA_BLUE];
        if (channels == 4) out[3] = line[FI_RGBA_ALPHA];
    }
}

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. For 50, 60,
// 40 the estimate is 70, the distances are 20, 10 and 30, and 60 is returned. Ties must go to a,
// then b, then c, because the decoder repeats the same choice.
uint8_t Paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// The row filtered by each of the five filters, and the one whose bytes,
// read as signed, sum smallest (the choice libpng makes by default).
class RowFilter {
public:
    explicit RowFilter(std::size_t rowBytes) : rowBytes_(rowBytes) {
        // The extra byte holds the filter type, which precedes each row in the stream.
        for (auto& c : candidates_) c.resize(rowBytes + 1);
    }
    // prior: the row above as bytes, or null for the first row.
    const std::vector<uint8_t>& Filter(const uint8_t* row, const uint8_t* prior, int pixelBytes) {
        for (int type = 0; type < 5; ++type) {
            std::vector<uint8_t>& out = candidates_[type];
            out[0] = static_cast<uint8_t>(type);
            for (std::size_t i = 0; i < rowBytes_; ++i) {
                // Neighbours are taken pixelBytes back so that red is predicted from red. Those
                // outside the picture count as 0, as a PNG decoder assumes.
                const int a = i >= static_cast<std::size_t>(pixelBytes) ? row[i - pixelBytes] : 0;
                const int b = prior != nullptr ? prior[i] : 0;
                const int c = prior != nullptr && i >= static_cast<std::size_t>(pixelBytes) ? prior[i - pixelBytes] : 0;
                int predicted = 0;
                switch (type) {
                    case 1: predicted = a; break;
                    case 2: predicted = b; break;
                    case 3: predicted = (a + b) / 2; break;
                    case 4: predicted = Paeth(a, b, c); break;
                    default: break;
                }
                // The difference wraps modulo 256 and the decoder's addition wraps back: 3
                // predicted as 5 is stored as 254.
                out[i + 1] = static_cast<uint8_t>(row[i] - predicted);
            }
        }
        int best = 0;
        uint64_t bestSum = UINT64_MAX;
        for (int type = 0; type < 5; ++type) {
            uint64_t sum = 0;
            // Starts at 1 to leave out the type byte. A stored 254 reads as -2 and adds 2, so
            // small misses in either direction stay cheap.
            for (std::size_t i = 1; i <= rowBytes_; ++i) sum += std::abs(static_cast<int>(static_cast<int8_t>(candidates_[type][i])));
            // The strict comparison gives a tie to the lower filter type.
            if (sum < bestSum) bestSum = sum, best = type;
        }
        // The reference points into candidates_, so the next call to Filter overwrites what it
        // shows.
        return candidates_[best];
    }

private:
    std::size_t rowBytes_;
    std::array<std::vector<uint8_t>, 5> candidates_;
};

// One band's share of the image data stream: raw deflate output, and the
// checksum and length of the filtered bytes it holds.
struct Band {
    std::vector<std::vector<uint8_t>> stream;  // in pieces: a growing vector would hold up to twice the bytes
    // 1 is the Adler-32 of no data, the value a running checksum has to start from.
    uLong adler = 1;
    uint64_t length = 0;
    bool used = false;
};

bool DeflateRows(FIBITMAP* bitmap, int channels, int64_t begin, int64_t end, bool last, Band& band, z_stream& z) {
    const std::size_t rowBytes = static_cast<std::size_t>(FreeImage_GetWidth(bitmap)) * channels;
    std::vector<uint8_t> prior(rowBytes), row(rowBytes), out(1 << 16);
    RowFilter filter(rowBytes);
    auto run = [&](const uint8_t* data, std::size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        // A full output buffer means zlib may hold more, so the call is repeated with the same
        // flush mode until space is left over.
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            // Z_BUF_ERROR is let through: it just says that a repeated call found nothing more to
            // do.
            if (deflate(&z, flush) == Z_STREAM_ERROR) return false;
            if (z.avail_out < out.size()) band.stream.emplace_back(out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
        return true;
    };
    // The first row of a later band is still predicted from the row above it, which belongs to the
    // band before. It is read from the bitmap, so no band waits for another.
    if (begin > 0) RowBytes(bitmap, static_cast<unsigned>(begin - 1), channels, prior.data());
    for (int64_t y = begin; y < end; ++y) {
        RowBytes(bitmap, static_cast<unsigned>(y), channels, row.data());
        const std::vector<uint8_t>& filtered = filter.Filter(row.data(), y > 0 ? prior.data() : nullptr, channels);
        // The checksum covers the filtered bytes with their type byte, since those are what a
        // reader gets after inflating.
        band.adler = adler32_z(band.adler, filtered.data(), filtered.size());
        band.length += filtered.size();
        if (!run(filtered.data(), filtered.size(), Z_NO_FLUSH)) return false;
        // Prediction needs the unfiltered bytes of the row above. After the swap, row holds the
        // older buffer, which the next pass overwrites.
        std::swap(prior, row);
    }
    // A sync flush ends the band on a byte boundary with the stream open.
    return run(nullptr, 0, last ? Z_FINISH : Z_SYNC_FLUSH);
}

bool DeflateBand(FIBITMAP* bitmap, int channels, int64_t begin, int64_t end, bool last, Band& band) {
    band.used = true;
    // Negative window bits ask for raw deflate without zlib header or checksum; WritePngInBands
    // adds both once around the joined bands.
    z_stream z{};
    // Filtered rows compress best with the strategy libpng picks for them.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return false;
    bool ok = false;
    // Running out of memory becomes a false return here, so that deflateEnd still releases the
    // zlib state and the exception does not leave the slice callback.
    try {
        ok = DeflateRows(bitmap, channels, begin, end, last, band, z);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    deflateEnd(&z);
    return ok;
}

// The image data stream, cut into IDAT chunks as it is written.
class IdatWriter {
public:
    explicit IdatWriter(std::FILE* file) : file_(file) {}
    bool Add(const uint8_t* data, std::size_t size) {
        while (size > 0) {
            // Add leaves the buffer below kChunk, so take is at least 1 and the loop ends. With
            // 65000 bytes waiting, 536 more complete a chunk and the rest starts the next one.
            const std::size_t take = std::min(size, kChunk - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + take);
            data += take;
            size -= take;
            if (buffer_.size() == kChunk && !Flush()) return false;
        }
        return true;
    }
    bool Flush() {
        // Avoids an empty IDAT chunk when the stream ends exactly on a chunk boundary.
        if (buffer_.empty()) return true;
        const bool ok = WriteChunk(file_, "IDAT", buffer_);
        buffer_.clear();
        return ok;
    }

private:
    static constexpr std::size_t kChunk = 1 << 16;
    std::FILE* file_;
    std::vector<uint8_t> buffer_;
};

std::vector<uint8_t> Header(FIBITMAP* bitmap, bool alpha) {
    std::vector<uint8_t> b;
    AppendBe32(b, FreeImage_GetWidth(bitmap));
    AppendBe32(b, FreeImage_GetHeight(bitmap));
    b.insert(b.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});  // depth, colour type, methods, no interlace
    return b;
}

// The profile under FreeImage's keyword, compressed as the chunk requires.
bool WriteProfile(std::FILE* file, FIBITMAP* bitmap) {
    const FIICCPROFILE* icc = FreeImage_GetICCProfile(bitmap);
    // A picture without a profile is no failure; the chunk is simply left out.
    if (icc == nullptr || icc->data == nullptr || icc->size == 0) return true;
    uLongf packedSize = compressBound(icc->size);
    std::vector<uint8_t> packed(packedSize);
    // packedSize goes in as the worst-case capacity and comes back as the real length, which
    // bounds the copy below.
    if (compress(packed.data(), &packedSize, static_cast<const Bytef*>(icc->data), icc->size) != Z_OK) return false;
    const char keyword[] = "Embedded Profile";
    std::vector<uint8_t> data(keyword, keyword + sizeof keyword);  // with its NUL
    data.push_back(0);                                              // compression method
    data.insert(data.end(), packed.data(), packed.data() + packedSize);
    return WriteChunk(file, "iCCP", data);
}

bool WriteResolution(std::FILE* file, FIBITMAP* bitmap) {
    std::vector<uint8_t> data;
    AppendBe32(data, FreeImage_GetDotsPerMeterX(bitmap));
    AppendBe32(data, FreeImage_GetDotsPerMeterY(bitmap));
    data.push_back(1);  // per metre
    return WriteChunk(file, "pHYs", data);
}

std::string TagText(FITAG* tag) {
    const char* text = static_cast<const char*>(FreeImage_GetTagValue(tag));
    if (text == nullptr) return {};
    // Stops at the first NUL or at the tag's length, whichever comes first, so the text needs no
    // terminator and a stored one is not written.
    return std::string(text, strnlen(text, FreeImage_GetTagLength(tag)));
}

// An uncompressed international text chunk, as FreeImage writes comments
// and the XMP packet.
bool WriteItxt(std::FILE* file, const std::string& key, const std::string& text) {
    std::vector<uint8_t> data(key.begin(), key.end());
    data.insert(data.end(), {0, 0, 0, 0, 0});  // end of key, not compressed, method, no language, no translation
    data.insert(data.end(), text.begin(), text.end());
    return WriteChunk(file, "iTXt", data);
}

bool WriteText(std::FILE* file, FIBITMAP* bitmap) {
    FITAG* tag = nullptr;
    FIMETADATA* found = FreeImage_FindFirstMetadata(FIMD_COMMENTS, bitmap, &tag);
    bool ok = true;
    if (found != nullptr) {
        // After a failed write the remaining tags are passed over without writing, but the loop
        // runs on to the end and the search handle is closed.
        do {
            if (FreeImage_GetTagType(tag) == FIDT_ASCII && FreeImage_GetTagKey(tag) != nullptr)
                ok = ok && WriteItxt(file, FreeImage_GetTagKey(tag), TagText(tag));
        } while (FreeImage_FindNextMetadata(found, &tag));
        FreeImage_FindCloseMetadata(found);
    }
    tag = nullptr;
    if (FreeImage_GetMetadata(FIMD_XMP, bitmap, "XMLPacket", &tag) && tag != nullptr)
        ok = ok && WriteItxt(file, "XML:com.adobe.xmp", TagText(tag));
    return ok;
}

}  // namespace

bool PngInBandsWrites(FIBITMAP* bitmap, int flags) {
    if (bitmap == nullptr || flags != 0 || FreeImage_GetImageType(bitmap) != FIT_BITMAP) return false;
    if (!FreeImage_HasPixels(bitmap) || FreeImage_GetWidth(bitmap) == 0 || FreeImage_GetHeight(bitmap) == 0)
        return false;
    // A background colour (a chunk of its own) is left to FreeImage's writer.
    if (FreeImage_HasBackgroundColor(bitmap)) return false;
    const unsigned bpp = FreeImage_GetBPP(bitmap);
    return bpp == 24 || bpp == 32;
}

bool WritePngInBands(FIBITMAP* bitmap, std::FILE* file) {
    if (!PngInBandsWrites(bitmap, 0)) return false;
    const bool alpha = !EveryPixelOpaque(bitmap);
    const int channels = alpha ? 4 : 3;
    const auto height = static_cast<int64_t>(FreeImage_GetHeight(bitmap));
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // IHDR has to come first, and the profile and resolution have to precede the image data. Since
    // these are written before compression starts, a later failure leaves an incomplete file.
    if (std::fwrite(kSignature, 1, 8, file) != 8 || !WriteChunk(file, "IHDR", Header(bitmap, alpha)) ||
        !WriteProfile(file, bitmap) || !WriteResolution(file, bitmap) || !WriteText(file, bitmap))
        return false;

    std::array<Band, kernels::kSliceCount> bands;
    // Must match the slice size of RunInTenSlices, because begin / perSlice picks the band. For 25
    // rows perSlice is 3, and the slice starting at row 24 fills band 8.
    const int64_t perSlice = (height + kernels::kSliceCount - 1) / kernels::kSliceCount;
    std::atomic<bool> ok{true};
    kernels::RunInTenSlices(height, [&](int64_t begin, int64_t end) {
        // Just the slice that reaches the last row finishes the deflate stream; an earlier finish
        // would make readers stop there.
        if (!DeflateBand(bitmap, channels, begin, end, end == height, bands[static_cast<std::size_t>(begin / perSlice)]))
            ok.store(false);
    });
    if (!ok.load()) return false;

    IdatWriter idat(file);
    const uint8_t zlibHeader[2] = {0x78, 0x9C};  // deflate, 32 KB window, default level
    bool written = idat.Add(zlibHeader, 2);
    uLong adler = 1;
    for (Band& band : bands) {
        if (!band.used) continue;
        // Gives the checksum of both parts in sequence, for which zlib needs the length of the
        // second. The bands must therefore be combined in row order.
        adler = adler32_combine64(adler, band.adler, static_cast<z_off64_t>(band.length));
        for (std::vector<uint8_t>& piece : band.stream) {
            written = written && idat.Add(piece.data(), piece.size());
            // Swapping with an empty vector releases the piece at once, so memory shrinks while
            // the file grows.
            std::vector<uint8_t>().swap(piece);
        }
    }
    std::vector<uint8_t> trailer;
    AppendBe32(trailer, static_cast<uint32_t>(adler));
    written = written && idat.Add(trailer.data(), trailer.size()) && idat.Flush();
    return written && WriteChunk(file, "IEND", nullptr, 0);
}
