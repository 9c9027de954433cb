#include "kernels/Downscale.h"

#include <algorithm>
#include <cstdint>

#include "kernels/TenSlices.h"

namespace {

// Source range [lo, hi) of destination index i for the face-size reducer;
// integer divisions truncate, 64-bit so large sizes cannot overflow.
inline void RgbRange(int i, int src, int dst, int& lo, int& hi) {
    lo = static_cast<int>(int64_t{i} * src / dst);
    hi = static_cast<int>(int64_t{i + 1} * src / dst);
    if (hi >= src) {
        hi = src;
        if (lo >= src - 1) lo = src - 1;
    }
    if (hi == lo) hi = lo + 1;
}

// Sums three channels over rows [y0, y1) and columns [x0, x1), one float
// accumulator per channel, top to bottom and left to right.
inline void BoxSum(const float* s, int sw, int x0, int x1, int y0, int y1, float& r, float& g, float& b) {
    r = g = b = 0.0f;
    for (int y = y0; y < y1; ++y) {
        const float* p = s + (static_cast<int64_t>(y) * sw + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            r += p[0];
            g += p[1];
            b += p[2];
        }
    }
}

// Destination rows [0, dh) as rows(y0, y1): on ten threads for a large
// source (a photograph's whole pixels are read), else on this one. Each row
// is summed as on one thread: the result does not depend on the split.
template <typename Rows>
void ForDestinationRows(int sw, int sh, int dh, Rows&& rows) {
    if (int64_t{sw} * sh < (int64_t{1} << 20)) {
        rows(0, dh);
        return;
    }
    kernels::RunInTenSlices(dh, [&](int64_t begin, int64_t end) { rows(static_cast<int>(begin), static_cast<int>(end)); });
}

}  // namespace

void DownscaleRgbBuffer(const float* source, int sw, int sh, float* destination, int dw, int dh) {
    if (dh <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return;
    ForDestinationRows(sw, sh, dh, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            int y0, y1;
            RgbRange(y, sh, dh, y0, y1);
            float* out = destination + static_cast<int64_t>(y) * dw * 3;
            for (int x = 0; x < dw; ++x) {
                int x0, x1;
                RgbRange(x, sw, dw, x0, x1);
                float r, g, b;
                BoxSum(source, sw, x0, x1, y0, y1, r, g, b);
                const float area = static_cast<float>((x1 - x0) * (y1 - y0));
                out[x * 3 + 0] = r / area;
                out[x * 3 + 1] = g / area;
                out[x * 3 + 2] = b / area;
            }
        }
    });
}

void DownscaleToRgbaBuffer(const float* source, int sw, int sh, float* destination, int dw, int dh) {
    if (dh <= 0 || dw <= 0 || sw <= 0 || sh <= 0) return;
    if (sw == dw && sh == dh) {
        const int64_t n = static_cast<int64_t>(sw) * sh;
        for (int64_t i = 0; i < n; ++i) {
            destination[i * 4 + 0] = source[i * 3 + 0];
            destination[i * 4 + 1] = source[i * 3 + 1];
            destination[i * 4 + 2] = source[i * 3 + 2];
            destination[i * 4 + 3] = 1.0f;
        }
        return;
    }
    ForDestinationRows(sw, sh, dh, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const int y0 = static_cast<int>(std::min<int64_t>(int64_t{y} * sh / dh, sh - 1));
            int y1 = static_cast<int>(std::min<int64_t>(int64_t{y + 1} * sh / dh, sh));
            if (y1 == 0) y1 = 1;
            float* out = destination + static_cast<int64_t>(y) * dw * 4;
            int x0 = 0;
            for (int x = 0; x < dw; ++x) {
                int x1 = static_cast<int>(int64_t{x + 1} * sw / dw);
                if (x1 == 0) x1 = 1;
                float r, g, b;
                BoxSum(source, sw, x0, x1, y0, y1, r, g, b);
                const float area = static_cast<float>((x1 - x0) * (y1 - y0));
                out[x * 4 + 0] = r / area;
                out[x * 4 + 1] = g / area;
                out[x * 4 + 2] = b / area;
                out[x * 4 + 3] = 1.0f;
                x0 = x1;
            }
        }
    });
}
