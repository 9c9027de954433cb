/*
 * Mixes an overlay into a base image and draws a reduced view of what the network changed, on
 * interleaved float pixels. Blending works on pixel ranges, the view on preview rows and columns,
 * and both are spread over threads by RunInTenSlices. The view comes either finished from
 * RenderMaskPreviewRect or in parts, with colours and differences from BuildMaskViewLayers and
 * mask values from MaskCornerLayer. These paths take their source boxes from BoxRange, so their
 * pixels line up.
 */
#include "kernels/Blend.h"

#include <cmath>

#include "kernels/Half.h"
#include "kernels/TenSlices.h"

namespace kernels {

// Touches just the pixels from begin to end, so separate ranges can run at the same time. A base
// alpha is ignored.
void BlendSlice(const float* overlay, int overlayChannels, const float* base, int baseChannels, float* destination,
                int destinationChannels, const uint8_t* mask, float strength, int64_t begin, int64_t end) {
    const bool overlayAlpha = overlayChannels == 4;
    const bool destinationAlpha = destinationChannels == 4;
    for (int64_t p = begin; p < end; ++p) {
        // The weight is mask times strength times overlay alpha. Mask 255, strength 0.5 and alpha
        // 0.5 give 0.25, so base 0.2 and overlay 0.6 blend to 0.75 * 0.2 + 0.25 * 0.6 = 0.3.
        float a = mask != nullptr ? static_cast<float>(mask[p]) / 255.0f * strength : strength;
        const float* o = overlay + p * overlayChannels;
        const float* b = base + p * baseChannels;
        float* d = destination + p * destinationChannels;
        if (overlayAlpha) a *= o[3];
        const float keep = 1.0f - a;
        d[0] = Clamp01(keep * b[0] + a * o[0]);
        d[1] = Clamp01(keep * b[1] + a * o[1]);
        d[2] = Clamp01(keep * b[2] + a * o[2]);
        if (destinationAlpha) d[3] = 1.0f;
    }
}

void BlendImages(ImageIn overlay, ImageIn base, ImageOut destination, const uint8_t* mask, float strength) {
    if (destination.width <= 0 || destination.height <= 0) return;
    const int64_t n = int64_t{destination.width} * destination.height;
    // The pixel count comes from destination alone; overlay, base and a given mask must hold at
    // least as many pixels.
    RunInTenSlices(n, [&](int64_t begin, int64_t end) {
        BlendSlice(overlay.data, overlay.channels, base.data, base.channels, destination.data, destination.channels,
                   mask, strength, begin, end);
    });
}

namespace {

// Source box [lo, hi) of preview index i: 64-bit so large photographs cannot
// overflow; never empty and never past the source.
inline void BoxRange(int64_t i, int64_t src, int64_t dst, int64_t& lo, int64_t& hi) {
    // Shrinking 10 to 4, index 1 covers [2, 5). Enlarging 2 to 5, index 3 gives [1, 1), which the
    // last step widens to [1, 2). src and dst must be positive.
    lo = i * src / dst;
    hi = (i + 1) * src / dst;
    if (hi > src) hi = src;
    if (hi < 1) hi = 1;
    if (lo > src - 1) lo = src - 1;
    if (hi <= lo) hi = lo + 1;
}

// The averages of the photograph (3 channels) and the network's colour over
// the box [x0, x1) x [y0, y1), what the mask view is drawn from.
inline void BoxAverages(ImageIn source, const float* network, int c, int64_t x0, int64_t x1, int64_t y0, int64_t y1,
                        float& sR, float& sG, float& sB, float& nR, float& nG, float& nB) {
    // The network's image must have the photograph's width, as one row offset serves both; just
    // the channel step differs.
    const int64_t W = source.width;
    sR = sG = sB = nR = nG = nB = 0.0f;
    for (int64_t yy = y0; yy < y1; ++yy) {
        const float* s = source.data + (yy * W + x0) * 3;
        const float* q = network + (yy * W + x0) * c;
        for (int64_t xx = x0; xx < x1; ++xx, s += 3, q += c) {
            sR += s[0];
            sG += s[1];
            sB += s[2];
            nR += q[0];
            nG += q[1];
            nB += q[2];
        }
    }
    // BoxRange yields at least one pixel each way, so the area is not 0.
    const float area = static_cast<float>((x1 - x0) * (y1 - y0));
    sR /= area;
    sG /= area;
    sB /= area;
    nR /= area;
    nG /= area;
    nB /= area;
}

}  // namespace

void RenderMaskPreviewSlice(ImageIn source, ImageOut destination, const float* network, int networkChannels,
                            const uint8_t* mask, float strength, int rowBegin, int rowEnd) {
    RenderMaskPreviewRect(source, destination, network, networkChannels, mask, strength, rowBegin, rowEnd, 0,
                          destination.width);
}

void RenderMaskPreviewRect(ImageIn source, ImageOut destination, const float* network, int networkChannels,
                           const uint8_t* mask, float strength, int rowBegin, int rowEnd, int columnBegin,
                           int columnEnd) {
    const int64_t W = source.width, H = source.height;
    const int pw = destination.width, ph = destination.height;
    const int c = networkChannels;
    for (int y = rowBegin; y < rowEnd; ++y) {
        int64_t y0, y1;
        BoxRange(y, H, ph, y0, y1);
        // Rows are placed by the full preview width, so a partial rectangle lands where a full
        // drawing would put it. The destination must have 4 channels.
        float* out = destination.data + int64_t{y} * pw * 4;
        for (int x = columnBegin; x < columnEnd; ++x) {
            int64_t x0, x1;
            BoxRange(x, W, pw, x0, x1);
            float sR, sG, sB, nR, nG, nB;
            BoxAverages(source, network, c, x0, x1, y0, y1, sR, sG, sB, nR, nG, nB);
            const int64_t corner = y0 * W + x0;
            // The mask is sampled at the box's first pixel, not averaged, and so is the network's
            // alpha below.
            const float w = mask != nullptr ? static_cast<float>(mask[corner]) / 255.0f : 1.0f;
            float u = strength, f = 1.0f;
            // Written as a negated comparison so that a NaN alpha also counts as outside. There
            // red is dimmed to 0.3 and the change is switched off.
            if (c == 4 && !(network[corner * 4 + 3] > 0.5f)) {
                f = 0.3f;
                u = 0.0f;
            }
            float* d = out + int64_t{x} * 4;
            d[0] = sR * f;
            // Differences are enlarged tenfold: 0.02 in green and 0.01 in red show as 0.3 at full
            // strength and mask. As the mask falls to 0, the photograph's own green takes over.
            d[1] = Clamp01((std::fabs(nG - sG) + std::fabs(nR - sR)) * 10.0f * u * w + sG * (1.0f - w));
            d[2] = Clamp01(std::fabs(nB - sB) * 10.0f * u * w + sB * (1.0f - w));
            d[3] = 1.0f;
        }
    }
}

// Neither strength, mask nor the tenfold gain goes into the layers, so changing those needs no new
// averaging. sourceLayer takes 4 bytes per preview pixel, changeLayer two half floats.
void BuildMaskViewLayers(ImageIn source, const float* network, int networkChannels, int previewWidth,
                         int previewHeight, uint8_t* sourceLayer, uint16_t* changeLayer) {
    const int64_t W = source.width, H = source.height;
    const int pw = previewWidth, ph = previewHeight;
    const int c = networkChannels;
    if (pw <= 0 || ph <= 0 || W <= 0 || H <= 0) return;
    RunInTenSlices(ph, [&](int64_t rowBegin, int64_t rowEnd) {
        for (int64_t y = rowBegin; y < rowEnd; ++y) {
            int64_t y0, y1;
            BoxRange(y, H, ph, y0, y1);
            for (int x = 0; x < pw; ++x) {
                int64_t x0, x1;
                BoxRange(x, W, pw, x0, x1);
                float sR, sG, sB, nR, nG, nB;
                BoxAverages(source, network, c, x0, x1, y0, y1, sR, sG, sB, nR, nG, nB);
                const int64_t corner = y0 * W + x0;
                const bool eye = c != 4 || network[corner * 4 + 3] > 0.5f;
                const int64_t i = y * pw + x;
                uint8_t* d = sourceLayer + i * 4;
                d[0] = UnitToByte(sR);
                d[1] = UnitToByte(sG);
                d[2] = UnitToByte(sB);
                // Without a fourth network channel the whole picture counts as inside.
                d[3] = eye ? 255 : 0;
                uint16_t* e = changeLayer + i * 2;
                // The sum of two differences can pass 1, which a byte scaled to 0..1 could not
                // hold.
                e[0] = FloatToHalf(std::fabs(nG - sG) + std::fabs(nR - sR));
                e[1] = FloatToHalf(std::fabs(nB - sB));
            }
        }
    });
}

void MaskCornerLayer(const uint8_t* mask, int64_t width, int64_t height, int previewWidth, int previewHeight,
                     int rowBegin, int rowEnd, int columnBegin, int columnEnd, uint8_t* layer, int64_t rowStride) {
    for (int y = rowBegin; y < rowEnd; ++y) {
        int64_t y0, y1;
        BoxRange(y, height, previewHeight, y0, y1);
        // The rectangle is written from the start of layer, not at its place in the preview;
        // rowStride is the distance between its rows in bytes.
        uint8_t* row = layer + int64_t{y - rowBegin} * rowStride;
        for (int x = columnBegin; x < columnEnd; ++x) {
            int64_t x0, x1;
            BoxRange(x, width, previewWidth, x0, x1);
            // No mask means full effect, matching the weight of 1 in RenderMaskPreviewRect.
            row[x - columnBegin] = mask != nullptr ? mask[y0 * width + x0] : 255;
        }
    }
}

void RenderMaskPreview(ImageIn source, ImageOut destination, const float* network, const uint8_t* mask, float strength,
                       int previewWidth, int previewHeight, int networkChannels) {
    if (previewWidth <= 0 || previewHeight <= 0 || source.width <= 0 || source.height <= 0) return;
    // destination is a copy, so the caller does not see the new size; its buffer must already hold
    // previewWidth * previewHeight * 4 floats.
    destination.width = previewWidth;
    destination.height = previewHeight;
    // Ten slices of (ph + 9) / 10 preview rows.
    RunInTenSlices(previewHeight, [&](int64_t begin, int64_t end) {
        RenderMaskPreviewSlice(source, destination, network, networkChannels, mask, strength, static_cast<int>(begin),
                               static_cast<int>(end));
    });
}

void BinariseEyeMask(float* rgba, int64_t pixels) {
    RunInTenSlices(pixels, [rgba](int64_t begin, int64_t end) {
        for (int64_t p = begin; p < end; ++p) {
            float& v = rgba[p * 4 + 3];
            // Exactly 0.5 and NaN become 0, the same split as in the preview's eye test, so that
            // test gives the same answer before and after.
            v = v > 0.5f ? 1.0f : 0.0f;
        }
    });
}

}  // namespace kernels
