#include "engine/DisplayTransforms.h"

#include <cstring>

#include "imageio/ColourTransform.h"
#include "kernels/TenSlices.h"

bool HasRgbDisplayTransform(const ImageHandler& handler) { return handler.rgbTransform != nullptr; }
bool HasRgbaDisplayTransform(const ImageHandler& handler) { return handler.rgbaTransform != nullptr; }

void TransformToDisplayRgb(const ImageHandler& handler, FloatImage& image) {
    if (handler.rgbTransform != nullptr) TransformRgbParallel(image, image, handler.rgbTransform);
}

// The network output is the library's record, not a FloatImage, so the
// slices are cut here; each runs the same slice body as the image transforms.
void TransformToDisplayRgba(const ImageHandler& handler, const float* source, float* target, int64_t pixels) {
    if (pixels <= 0) return;
    cmsHTRANSFORM transform = handler.rgbaTransform;
    if (transform == nullptr) {
        if (source != target) std::memcpy(target, source, static_cast<std::size_t>(pixels) * 4 * sizeof(float));
        return;
    }
    auto run = [&](int64_t begin, int64_t end) {
        TransformSlice slice;
        slice.transform = transform;
        slice.source = source + begin * 4;
        slice.target = target + begin * 4;
        slice.count = end - begin;
        RunTransformSlice(slice);
    };
    if (pixels <= 65535) {
        run(0, pixels);
    } else {
        kernels::RunInTenSlices(pixels, run);
    }
}
