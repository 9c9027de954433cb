/*
 * Blends an overlay onto a base at preview size, so that a new strength needs little more than a
 * multiply and an add per channel. SumBoxes averages each box of full-size pixels into a base part
 * and a change part; BuildPreviewSums keeps these as floats and BuildPreviewLayers packs them for
 * display. The same pass can list the boxes where clamping may break that linear form, and
 * RenderPreviewFromSums and RenderClampedBoxes send those to ExactPixel. Build before rendering,
 * with the same preview size, and keep the full-size images, since listed boxes are read from them
 * again.
 */
#include "kernels/PreviewBlend.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kernels/Half.h"
#include "kernels/TenSlices.h"

namespace kernels {

namespace {

// The box of preview index i, as DownscaleToRgbaBuffer takes it for a
// preview no larger than the photograph.
inline void Box(int64_t i, int64_t src, int64_t dst, int64_t& lo, int64_t& hi) {
    if (src == dst) {
        lo = i;
        hi = i + 1;
        return;
    }
    // With dst no larger than src, box i ends where box i + 1 begins, so the boxes tile the
    // source: src 10 and dst 4 give 0..2, 2..5, 5..7 and 7..10, ends excluded.
    lo = std::min(i * src / dst, src - 1);
    hi = std::min((i + 1) * src / dst, src);
    // Keeps at least one pixel in the box, so the area that callers divide by is not zero.
    if (hi <= lo) hi = lo + 1;
}

// Rects of this many preview pixels or fewer run on the calling thread.
constexpr int64_t kInlinePixels = 1 << 15;

template <typename RowBody>
void ForRows(PixelRect rect, RowBody&& body) {
    const int64_t rows = rect.y1 - rect.y0;
    if (rows <= 0 || rect.x1 <= rect.x0) return;
    // 256 rows of 128 pixels make exactly 32768 and still run here; one more row sends the work to
    // threads.
    if (rows * (rect.x1 - rect.x0) <= kInlinePixels) {
        for (int32_t y = rect.y0; y < rect.y1; ++y) body(y);
        return;
    }
    RunInTenSlices(rows, [&](int64_t b, int64_t e) {
        for (int64_t r = b; r < e; ++r) body(static_cast<int32_t>(rect.y0 + r));
    });
}

// The strength above which this pixel may be clamped by some mask value:
// the blend is b + s x w x e x (o - b) with w in 0..1, in range at both ends
// of w exactly when it is in range for every w. A base outside 0..1 or a
// value that is not finite is clamped (or poisoned) at every strength: -1.
inline float PixelLimit(const float* o, const float* b, bool overlayAlpha) {
    const float e = overlayAlpha ? o[3] : 1.0f;
    if (!std::isfinite(e)) return -1.0f;
    float limit = std::numeric_limits<float>::infinity();
    for (int c = 0; c < 3; ++c) {
        // The range test is negated so that a NaN base, which fails both comparisons, also returns
        // -1.
        if (!(b[c] >= 0.0f && b[c] <= 1.0f) || !std::isfinite(o[c])) return -1.0f;
        const float k = e * (o[c] - b[c]);
        // The change pushes this channel up, so its room is 1 - b: base 0.8 and overlay 1.2 with e
        // = 1 give 0.2 / 0.4, a limit of 0.5. A zero k does not move the channel and sets no
        // limit.
        if (k > 0.0f) limit = std::min(limit, (1.0f - b[c]) / k);
        // Here the channel falls towards 0, so its room is b itself. The smallest limit of the
        // three channels wins.
        if (k < 0.0f) limit = std::min(limit, b[c] / -k);
    }
    return limit;
}

// One preview pixel blended exactly: BlendSlice's arithmetic for each pixel
// of the box, summed in DownscaleToRgbaBuffer's order.
void ExactPixel(ImageIn overlay, ImageIn base, const uint8_t* mask, float strength, int32_t pw, int32_t ph,
                int32_t x, int32_t y, float* out) {
    const int64_t W = base.width, H = base.height;
    int64_t x0, x1, y0, y1;
    Box(x, W, pw, x0, x1);
    Box(y, H, ph, y0, y1);
    const bool overlayAlpha = overlay.channels == 4;
    float r = 0.0f, g = 0.0f, bl = 0.0f;
    for (int64_t yy = y0; yy < y1; ++yy) {
        for (int64_t xx = x0; xx < x1; ++xx) {
            // One index serves base, overlay and mask, so all three must share the base's width
            // and height, with rows packed without padding.
            const int64_t p = yy * W + xx;
            float a = mask != nullptr ? static_cast<float>(mask[p]) / 255.0f * strength : strength;
            const float* o = overlay.data + p * overlay.channels;
            const float* b = base.data + p * base.channels;
            if (overlayAlpha) a *= o[3];
            const float keep = 1.0f - a;
            // Each pixel is clamped before it is summed; clamping only the average would let one
            // pixel's overshoot brighten the whole box.
            r += Clamp01(keep * b[0] + a * o[0]);
            g += Clamp01(keep * b[1] + a * o[1]);
            bl += Clamp01(keep * b[2] + a * o[2]);
        }
    }
    const float area = static_cast<float>((x1 - x0) * (y1 - y0));
    out[0] = r / area;
    out[1] = g / area;
    out[2] = bl / area;
    out[3] = 1.0f;
}

}  // namespace

PixelRect Union(PixelRect a, PixelRect b) {
    // An empty rect is dropped rather than merged, because its corners would stretch the result:
    // 0,0,0,0 merged with 50,50,60,60 would start at 0,0.
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

PixelRect PreviewRectFor(PixelRect source, int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
    if (source.Empty() || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return {};
    // Box i starts at i x sw / dw: column c lies in box c x dw / sw or its
    // neighbours; one more on each side covers the truncations.
    const auto lo = [](int64_t c, int64_t s, int64_t d) { return static_cast<int32_t>(std::max<int64_t>(0, c * d / s - 1)); };
    const auto hi = [](int64_t c, int64_t s, int64_t d) {
        return static_cast<int32_t>(std::min<int64_t>(d, (c - 1) * d / s + 2));
    };
    // A source that hangs over an edge of the photograph is cut to it first, so the indices stay
    // inside the preview.
    PixelRect r{lo(std::max(source.x0, 0), sw, dw), lo(std::max(source.y0, 0), sh, dh),
                hi(std::min(source.x1, sw), sw, dw), hi(std::min(source.y1, sh), sh, dh)};
    return r.Empty() ? PixelRect{} : r;
}

namespace {

// The sums of each box of `rect` handed to write(x, y, base[3], change[3]),
// and with `clamps` the boxes that may clamp at strengths up to maxStrength.
template <class Write>
void SumBoxes(ImageIn overlay, ImageIn base, const uint8_t* mask, int32_t pw, int32_t ph, PixelRect rect,
              float maxStrength, ClampList* clamps, Write write) {
    const int64_t W = base.width, H = base.height;
    const bool overlayAlpha = overlay.channels == 4;
    const int64_t rows = rect.y1 - rect.y0;
    // Each slice's listed boxes, joined in order at the end.
    std::vector<ClampList> sliceLists(clamps != nullptr ? static_cast<std::size_t>(kSliceCount) : 0);
    // May run on several threads at once, so it touches only its own list, and write must touch
    // only the pixel it is given.
    const auto buildRows = [&](int64_t rowBegin, int64_t rowEnd, ClampList* list) {
        for (int64_t r = rowBegin; r < rowEnd; ++r) {
            const int32_t y = static_cast<int32_t>(rect.y0 + r);
            int64_t y0, y1;
            Box(y, H, ph, y0, y1);
            for (int32_t x = rect.x0; x < rect.x1; ++x) {
                int64_t x0, x1;
                Box(x, W, pw, x0, x1);
                float bR = 0, bG = 0, bB = 0, cR = 0, cG = 0, cB = 0;
                float limit = std::numeric_limits<float>::infinity();
                for (int64_t yy = y0; yy < y1; ++yy) {
                    for (int64_t xx = x0; xx < x1; ++xx) {
                        const int64_t p = yy * W + xx;
                        const float* o = overlay.data + p * overlay.channels;
                        const float* b = base.data + p * base.channels;
                        float w = mask != nullptr ? static_cast<float>(mask[p]) / 255.0f : 1.0f;
                        if (overlayAlpha) w *= o[3];
                        bR += b[0];
                        bG += b[1];
                        bB += b[2];
                        cR += w * (o[0] - b[0]);
                        cG += w * (o[1] - b[1]);
                        cB += w * (o[2] - b[2]);
                        // One clamping pixel spoils the box's linear form, so the box takes its
                        // lowest limit. PixelLimit does not look at the mask, so a list still
                        // holds when only the mask changes.
                        if (list != nullptr) limit = std::min(limit, PixelLimit(o, b, overlayAlpha));
                    }
                }
                const float area = static_cast<float>((x1 - x0) * (y1 - y0));
                const float sums[6] = {bR / area, bG / area, bB / area, cR / area, cG / area, cB / area};
                write(x, y, sums, sums + 3);
                // A limit equal to maxStrength is not listed, since at that strength the pixel
                // only just reaches 0 or 1.
                if (list != nullptr && !(limit >= maxStrength)) {
                    list->pixels.push_back(int64_t{y} * pw + x);
                    list->limits.push_back(limit);
                }
            }
        }
    };
    // An empty rect writes nothing and leaves clamps as it was.
    if (rows <= 0 || rect.x1 <= rect.x0) return;
    // A build with a list goes through the slices even when small, because each slice fills its
    // own entry of sliceLists.
    if (clamps == nullptr && rows * (rect.x1 - rect.x0) <= kInlinePixels) {
        buildRows(0, rows, nullptr);
        return;
    }
    // Must match the slice size in RunInTenSlices, as b / per turns a slice's first row back into
    // its number: 25 rows give per 3, and the slice starting at row 24 is number 8.
    const int64_t per = (rows + kSliceCount - 1) / kSliceCount;
    RunInTenSlices(rows, [&](int64_t b, int64_t e) {
        buildRows(b, e, clamps != nullptr ? &sliceLists[static_cast<std::size_t>(b / per)] : nullptr);
    });
    if (clamps == nullptr) return;
    clamps->pixels.clear();
    clamps->limits.clear();
    // Slices cover rising rows, so joining them in slice order keeps the pixels sorted, which the
    // binary searches in both renderers depend on.
    for (const ClampList& l : sliceLists) {
        clamps->pixels.insert(clamps->pixels.end(), l.pixels.begin(), l.pixels.end());
        clamps->limits.insert(clamps->limits.end(), l.limits.begin(), l.limits.end());
    }
}

}  // namespace

void BuildPreviewSums(ImageIn overlay, ImageIn base, const uint8_t* mask, float* sumBase, float* sumChange,
                      int32_t previewWidth, int32_t previewHeight, PixelRect rect, float maxStrength,
                      ClampList* clamps) {
    const int32_t pw = previewWidth;
    SumBoxes(overlay, base, mask, pw, previewHeight, rect, maxStrength, clamps,
             [&](int32_t x, int32_t y, const float* b, const float* c) {
                 // The index counts from the preview's first pixel whatever the rect, so
                 // rebuilding a part lands in place in whole-preview buffers.
                 const int64_t i = int64_t{y} * pw + x;
                 if (sumBase != nullptr) std::copy(b, b + 3, sumBase + i * 3);
                 std::copy(c, c + 3, sumChange + i * 3);
             });
}

void BuildPreviewLayers(ImageIn overlay, ImageIn base, const uint8_t* mask, uint8_t* baseLayer,
                        uint16_t* changeLayer, int64_t rowStride, int32_t previewWidth, int32_t previewHeight,
                        PixelRect rect, float maxStrength, ClampList* clamps) {
    SumBoxes(overlay, base, mask, previewWidth, previewHeight, rect, maxStrength, clamps,
             [&](int32_t x, int32_t y, const float* b, const float* c) {
                 // Unlike the sums, the layers count from the rect's corner: with rect.x0 = 10,
                 // column 12 goes to position 2 of its row.
                 const int64_t i = int64_t{y - rect.y0} * rowStride + (x - rect.x0);
                 if (baseLayer != nullptr) {
                     uint8_t* d = baseLayer + i * 4;
                     d[0] = UnitToByte(b[0]);
                     d[1] = UnitToByte(b[1]);
                     d[2] = UnitToByte(b[2]);
                     d[3] = 255;
                 }
                 uint16_t* d = changeLayer + i * 4;
                 // The change is signed (base 0.9 under overlay 0.2 gives -0.7 at full weight), so
                 // it cannot go into a 0..1 byte as the base does.
                 d[0] = FloatToHalf(c[0]);
                 d[1] = FloatToHalf(c[1]);
                 d[2] = FloatToHalf(c[2]);
                 d[3] = 0;
             });
}

void RenderClampedBoxes(const ClampList& clamps, ImageIn overlay, ImageIn base, const uint8_t* mask, float strength,
                        int32_t previewWidth, int32_t previewHeight, PixelRect rect, std::vector<ClampedBox>& boxes) {
    const int64_t pw = previewWidth;
    // Indices are y x pw + x, so a span of rows is one unbroken run of the sorted list: with pw
    // 100, rows 2 to 4 are 200 to 499. Columns have to be tested one by one.
    const auto first = std::lower_bound(clamps.pixels.begin(), clamps.pixels.end(), int64_t{rect.y0} * pw);
    const auto last = std::lower_bound(first, clamps.pixels.end(), int64_t{rect.y1} * pw);
    // Rows [y0, y1) of the listed boxes: those that may clamp now, blended exactly.
    std::vector<std::size_t> due;
    for (auto it = first; it != last; ++it) {
        const int32_t x = static_cast<int32_t>(*it % pw);
        const std::size_t k = static_cast<std::size_t>(it - clamps.pixels.begin());
        // At a strength equal to the limit nothing is clamped yet, hence the strict comparison;
        // RenderPreviewFromSums draws the line at the same place.
        if (x >= rect.x0 && x < rect.x1 && strength > clamps.limits[k]) due.push_back(k);
    }
    const std::size_t start = boxes.size();
    // Sized before any thread starts, so each slice writes its own elements and the vector does
    // not reallocate under them. Boxes already present stay in front.
    boxes.resize(start + due.size());
    const auto render = [&](int64_t b, int64_t e) {
        for (int64_t j = b; j < e; ++j) {
            const int64_t i = clamps.pixels[due[static_cast<std::size_t>(j)]];
            ClampedBox& box = boxes[start + static_cast<std::size_t>(j)];
            box.x = static_cast<int32_t>(i % pw);
            box.y = static_cast<int32_t>(i / pw);
            float rgba[4];
            ExactPixel(overlay, base, mask, strength, previewWidth, previewHeight, box.x, box.y, rgba);
            std::copy(rgba, rgba + 3, box.rgb);
        }
    };
    const int64_t n = static_cast<int64_t>(due.size());
    if (n <= 4096) {
        render(0, n);
    } else {
        RunInTenSlices(n, render);
    }
}

void RenderPreviewFromSums(const float* sumBase, const float* sumChange, const ClampList& clamps, ImageIn overlay,
                           ImageIn base, const uint8_t* mask, float strength, ImageOut preview, PixelRect rect) {
    const int32_t pw = preview.width, ph = preview.height;
    ForRows(rect, [&](int32_t y) {
        const int64_t row = int64_t{y} * pw;
        for (int32_t x = rect.x0; x < rect.x1; ++x) {
            const int64_t i = row + x;
            const float* b = sumBase + i * 3;
            const float* c = sumChange + i * 3;
            float* d = preview.data + i * 4;
            // Written for listed pixels too; the walk below then overwrites those that need it, so
            // it must come second.
            d[0] = Clamp01(b[0] + strength * c[0]);
            d[1] = Clamp01(b[1] + strength * c[1]);
            d[2] = Clamp01(b[2] + strength * c[2]);
            d[3] = 1.0f;
        }
        // The listed boxes of this row that may clamp at this strength.
        const auto first = std::lower_bound(clamps.pixels.begin(), clamps.pixels.end(), row + rect.x0);
        // Two pixels, base 0.8 under 1.2 and base 0.2 under 0.2, average 0.6 at strength 1 when
        // each is clamped, while their sums give 0.5 + 0.2 = 0.7. Clamping that average would not
        // correct it.
        for (auto it = first; it != clamps.pixels.end() && *it < row + rect.x1; ++it) {
            const float limit = clamps.limits[static_cast<std::size_t>(it - clamps.pixels.begin())];
            if (strength <= limit) continue;
            ExactPixel(overlay, base, mask, strength, pw, ph, static_cast<int32_t>(*it - row), y,
                       preview.data + *it * 4);
        }
    });
}

void RenderPreviewExact(ImageIn overlay, ImageIn base, const uint8_t* mask, float strength, ImageOut preview,
                        PixelRect rect) {
    ForRows(rect, [&](int32_t y) {
        for (int32_t x = rect.x0; x < rect.x1; ++x) {
            ExactPixel(overlay, base, mask, strength, preview.width, preview.height, x, y,
                       preview.data + (int64_t{y} * preview.width + x) * 4);
        }
    });
}

}  // namespace kernels
