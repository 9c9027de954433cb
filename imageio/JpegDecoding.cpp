#include "imageio/JpegDecoding.h"

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "imageio/PixelConversion.h"
#include "platform/LargeBuffers.h"

namespace {

// Maps a fresh float image's pages on a few threads of their own while the
// decoder fills it from the top: the kernel clears each page on first touch,
// which took about as long as the decode itself when the decoder's thread
// did it alone. Populating changes no byte, so racing the decoder is safe;
// where the kernel cannot, nothing is done.
class PagePopulation {
public:
    PagePopulation(void* data, std::size_t bytes) {
        constexpr std::size_t kChunk = platform::kHugePageBytes;
        const auto first = (reinterpret_cast<std::uintptr_t>(data) + kChunk - 1) / kChunk * kChunk;
        const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
        if (end <= first + kChunk) return;
        const std::size_t chunks = (end - first) / kChunk;
        next_.store(0);
        const unsigned helpers = 3;
        try {
            for (unsigned i = 0; i < helpers; ++i)
                threads_.emplace_back([this, first, chunks] {
                    // Chunks in order across the helpers, so the top is ready first.
                    for (std::size_t c = next_.fetch_add(1); c < chunks; c = next_.fetch_add(1))
                        if (!platform::PopulatePages(reinterpret_cast<void*>(first + c * kChunk), kChunk)) break;
                });
        } catch (...) {
            // Fewer helpers, or none: the decoder touches the rest itself.
        }
    }
    ~PagePopulation() {
        next_.store(SIZE_MAX / 2);
        for (std::thread& t : threads_) t.join();
    }
    PagePopulation(const PagePopulation&) = delete;
    PagePopulation& operator=(const PagePopulation&) = delete;

private:
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

// libjpeg's errors leave through longjmp; a warning marks the decode as one
// to leave to FreeImage, which reports and handles it its own way.
struct DecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    bool warned;
};

void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeErrors*>(info->err)->jump, 1); }

void Message(j_common_ptr info, int level) {
    if (level < 0) reinterpret_cast<DecodeErrors*>(info->err)->warned = true;
}

// Reads the header and starts the decoder; false for a JPEG left to
// FreeImage. Kept free of objects with destructors, as ReadRows: libjpeg
// leaves through longjmp on any error.
bool Start(std::FILE* file, jpeg_decompress_struct* info, DecodeErrors* errors, bool accurate) {
    if (setjmp(errors->jump)) return false;
    jpeg_stdio_src(info, file);
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK) return false;
    if (info->num_components != 3 || info->data_precision != 8) return false;
    if (info->jpeg_color_space != JCS_YCbCr && info->jpeg_color_space != JCS_RGB) return false;
    info->out_color_space = JCS_RGB;
    if (!accurate) {
        info->dct_method = JDCT_IFAST;
        info->do_fancy_upsampling = FALSE;
    }
    if (!jpeg_start_decompress(info)) return false;
    return info->output_components == 3 && info->output_width > 0 && info->output_height > 0 &&
           info->output_width <= INT32_MAX && info->output_height <= INT32_MAX;
}

bool ReadRows(jpeg_decompress_struct* info, DecodeErrors* errors, float* out) {
    if (setjmp(errors->jump)) return false;
    // As many rows as the decoder makes at once, freed with the decoder.
    const JDIMENSION batch = static_cast<JDIMENSION>(info->rec_outbuf_height > 0 ? info->rec_outbuf_height : 1);
    JSAMPARRAY rows = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                  info->output_width * 3, batch);
    const std::size_t rowFloats = static_cast<std::size_t>(info->output_width) * 3;
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(info, rows, batch);
        if (got == 0) return false;
        for (JDIMENSION r = 0; r < got; ++r) ConvertBytesToFloat(rows[r], out + rowFloats * (first + r), rowFloats);
    }
    jpeg_finish_decompress(info);
    return !errors->warned;
}

bool Decode(std::FILE* file, jpeg_decompress_struct* info, DecodeErrors* errors, FloatImage& image,
            int32_t extraPixels, bool accurate) {
    if (!Start(file, info, errors, accurate)) return false;
    if (!image.AllocateWithExtra(static_cast<int32_t>(info->output_width), static_cast<int32_t>(info->output_height),
                                 3, extraPixels))
        return false;
    const PagePopulation population(image.data(), image.capacity() * sizeof(float));
    return ReadRows(info, errors, image.data());
}

}  // namespace

bool DecodeJpegRgbToFloat(std::FILE* file, FloatImage& image, int32_t extraPixels, bool accurate) {
    if (file == nullptr) return false;
    jpeg_decompress_struct info{};
    DecodeErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ErrorExit;
    errors.manager.emit_message = Message;
    jpeg_create_decompress(&info);
    const bool ok = Decode(file, &info, &errors, image, extraPixels, accurate);
    jpeg_destroy_decompress(&info);
    if (!ok) image.Free();
    return ok;
}
