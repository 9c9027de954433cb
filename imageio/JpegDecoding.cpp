#include "imageio/JpegDecoding.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>

#include "imageio/PixelConversion.h"

namespace {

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

// Kept free of objects with destructors: libjpeg leaves through longjmp on
// any error.
bool Decode(std::FILE* file, jpeg_decompress_struct* info, DecodeErrors* errors, FloatImage* image,
            int32_t extraPixels, bool accurate) {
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
    if (info->output_components != 3 || info->output_width == 0 || info->output_height == 0) return false;
    if (info->output_width > INT32_MAX || info->output_height > INT32_MAX) return false;
    const int32_t width = static_cast<int32_t>(info->output_width);
    const int32_t height = static_cast<int32_t>(info->output_height);
    if (!image->AllocateWithExtra(width, height, 3, extraPixels)) return false;
    // As many rows as the decoder makes at once, freed with the decoder.
    const JDIMENSION batch = static_cast<JDIMENSION>(info->rec_outbuf_height > 0 ? info->rec_outbuf_height : 1);
    JSAMPARRAY rows = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                  info->output_width * 3, batch);
    const std::size_t rowFloats = static_cast<std::size_t>(width) * 3;
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION got = jpeg_read_scanlines(info, rows, batch);
        if (got == 0) return false;
        for (JDIMENSION r = 0; r < got; ++r)
            ConvertBytesToFloat(rows[r], image->data() + rowFloats * (first + r), rowFloats);
    }
    jpeg_finish_decompress(info);
    return !errors->warned;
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
    const bool ok = Decode(file, &info, &errors, &image, extraPixels, accurate);
    jpeg_destroy_decompress(&info);
    if (!ok) image.Free();
    return ok;
}
