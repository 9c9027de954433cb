// The preview first, the full-size result after.
//
// A display pass used to blend the whole photograph and box-filter the
// result into the preview; on a large photograph that is several times the
// two frames a dragged slider or a moving brush may take. Now the pass draws
// the preview alone:
//   - a preview of the photograph's own size is blended straight into it;
//   - a smaller one comes from preview-sized sums (kernels/PreviewBlend.h)
//     at the new strength, with the few boxes that may clamp blended exactly;
//   - a stroke redraws only the preview pixels whose boxes it reached, after
//     the sums of those boxes followed the mask;
//   - the mask view is drawn from the full-size inputs, all of it or the
//     stroke's pixels.
// The full-size result is made when something reads it (EnsureResult).
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "engine/PhotoEngine.h"
#include "kernels/Blend.h"
#include "kernels/PreviewBlend.h"
#include "kernels/TenSlices.h"

namespace {

bool SameInput(kernels::ImageIn a, kernels::ImageIn b) {
    return a.data == b.data && a.width == b.width && a.height == b.height && a.channels == b.channels;
}

}  // namespace

kernels::PixelRect PhotoEngine::RefreshPreview(kernels::ImageIn overlay, kernels::ImageIn base, float strength, bool maskView) {
    PreviewState& s = previewState;
    const FloatImage& photo = imageHandler.sourceImage;
    const int32_t W = photo.width, H = photo.height, pw = preview.width, ph = preview.height;
    const kernels::PixelRect all{0, 0, pw, ph};
    const kernels::ImageOut out{preview.data(), pw, ph, 4};
    const uint8_t* m = mask.get();

    // The mask edits since the last pass, as preview pixels.
    const kernels::PixelRect edited =
        s.maskEditedWhole ? all : kernels::PreviewRectFor(s.maskEdited, W, H, pw, ph);
    s.maskEditedWhole = false;
    s.maskEdited = {};

    const bool downscaled = pw != W || ph != H;
    if (s.sumsValid && (!SameInput(s.sumOverlayInput, overlay) || !SameInput(s.sumBaseInput, base)))
        s.sumsValid = false;
    // A stroke's boxes follow now; a whole-mask edit waits until the blend
    // is drawn (the mask view does not read the sums).
    if (s.sumsValid && !edited.Empty()) {
        if (edited.x1 - edited.x0 == pw && edited.y1 - edited.y0 == ph) {
            s.changeBehind = true;
        } else if (!s.changeBehind) {
            kernels::BuildPreviewSums(overlay, base, m, nullptr, s.sumChange.data(), pw, ph, edited, 0.0f, nullptr);
        }
    }

    const PreviewState::Shows wanted = maskView ? PreviewState::Shows::MaskView : PreviewState::Shows::Blend;
    const bool sameView = s.shows == wanted && s.shownStrength == strength;
    const kernels::PixelRect redraw = sameView ? edited : all;

    if (maskView) {
        const kernels::ImageIn source{photo.data(), W, H, 3};
        if (redraw.y1 - redraw.y0 < ph || redraw.x1 - redraw.x0 < pw) {
            kernels::RenderMaskPreviewRect(source, out, networkOutput.data, networkOutputChannels, m, strength,
                                           redraw.y0, redraw.y1, redraw.x0, redraw.x1);
        } else {
            kernels::RenderMaskPreview(source, out, networkOutput.data, m, strength, pw, ph, networkOutputChannels);
        }
    } else if (!downscaled) {
        kernels::RenderPreviewExact(overlay, base, m, strength, out, redraw);
    } else {
        if (!s.sumsValid) {
            // Without the memory for the sums the preview is blended exactly.
            if ((s.sumBase.width == pw && s.sumBase.height == ph) || s.sumBase.Allocate(pw, ph, 3)) {
                if ((s.sumChange.width == pw && s.sumChange.height == ph) || s.sumChange.Allocate(pw, ph, 3)) {
                    s.sumMaxStrength = maxStrength / 100.0f;
                    kernels::BuildPreviewSums(overlay, base, m, s.sumBase.data(), s.sumChange.data(), pw, ph, all,
                                              s.sumMaxStrength, &s.clamps);
                    s.sumOverlayInput = overlay;
                    s.sumBaseInput = base;
                    s.sumsValid = true;
                    s.changeBehind = false;
                }
            }
        }
        if (s.sumsValid && s.changeBehind) {
            kernels::BuildPreviewSums(overlay, base, m, nullptr, s.sumChange.data(), pw, ph, all, 0.0f, nullptr);
            s.changeBehind = false;
        }
        if (s.sumsValid && strength <= s.sumMaxStrength) {
            kernels::RenderPreviewFromSums(s.sumBase.data(), s.sumChange.data(), s.clamps, overlay, base, m, strength,
                                           out, sameView ? edited : all);
        } else {
            kernels::RenderPreviewExact(overlay, base, m, strength, out, redraw);
        }
    }
    s.shows = wanted;
    s.shownStrength = strength;
    s.resultStale = true;
    s.staleOverlay = overlay;
    s.staleBase = base;
    s.staleStrength = strength;
    return redraw;
}

bool PhotoEngine::EnsureResult() {
    std::lock_guard lock(displayMutex);
    PreviewState& s = previewState;
    if (!s.resultStale) return true;
    if (result.Empty() || s.staleOverlay.width != result.width || s.staleOverlay.height != result.height ||
        s.staleBase.width != result.width || s.staleBase.height != result.height)
        return false;
    kernels::BlendImages(s.staleOverlay, s.staleBase, {result.data(), result.width, result.height, result.channels},
                         mask.get(), s.staleStrength);
    s.resultStale = false;
    return true;
}

void PhotoEngine::NoteMaskEdit(kernels::PixelRect rect) {
    std::lock_guard lock(displayMutex);
    previewState.maskEdited = kernels::Union(previewState.maskEdited, rect);
}

void PhotoEngine::NoteMaskEdit() {
    std::lock_guard lock(displayMutex);
    previewState.maskEditedWhole = true;
}

// --- The preview composed on the GPU -----------------------------------------
//
// The layers are made once per set of display inputs (a new network output
// or display transform): the base and change sums, the mask view's layers
// and the mask at each box's corner. After that a strength change or a
// switch of view sets uniforms and redraws the boxes that may clamp; a
// stroke rebuilds and replaces the rectangle of the change sums and mask
// corners it reached.

namespace {

using Layer = platform::CompositeImage::Layer;

platform::CompositeImage::Rect ToRect(kernels::PixelRect r) { return {r.x0, r.y0, r.x1, r.y1}; }

}  // namespace

void PhotoEngine::ClearComposite() {
    for (platform::Texture* t : composite.Clear()) releaseQueue.Push(t);
}

void PhotoEngine::RefreshComposite(kernels::ImageIn overlay, kernels::ImageIn base, float strength, bool maskView) {
    PreviewState& s = previewState;
    const FloatImage& photo = imageHandler.sourceImage;
    const int32_t W = photo.width, H = photo.height, pw = preview.width, ph = preview.height;
    const kernels::PixelRect all{0, 0, pw, ph};
    const uint8_t* m = mask.get();
    const std::size_t pixels = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ph);
    using Format = platform::Texture::Format;
    const auto setLayer = [&](Layer which, Format format, std::vector<uint8_t>&& bytes) {
        platform::Texture* t = platform::Texture::CreateFromBytes(pw, ph, format, std::move(bytes));
        if (t == nullptr) throw std::bad_alloc();
        releaseQueue.Push(composite.SetLayer(which, t));
    };

    kernels::PixelRect edited = s.maskEditedWhole ? all : kernels::PreviewRectFor(s.maskEdited, W, H, pw, ph);
    s.maskEditedWhole = false;
    s.maskEdited = {};
    if (s.layersValid && (!SameInput(s.layerOverlayInput, overlay) || !SameInput(s.layerBaseInput, base) ||
                          strength > s.layerMaxStrength))
        s.layersValid = false;

    try {
        if (!s.layersValid) {
            std::vector<uint8_t> baseBytes(pixels * 4), changeBytes(pixels * 8);
            const float largest = std::max(maxStrength / 100.0f, strength);
            kernels::BuildPreviewLayers(overlay, base, m, baseBytes.data(), reinterpret_cast<uint16_t*>(changeBytes.data()),
                                        pw, pw, ph, all, largest, &s.clamps);
            setLayer(Layer::Base, Format::Rgba8, std::move(baseBytes));
            setLayer(Layer::Change, Format::Rgba16F, std::move(changeBytes));
            std::vector<uint8_t> corner(pixels), source(pixels * 4), change(pixels * 4);
            kernels::MaskCornerLayer(m, W, H, pw, ph, 0, ph, 0, pw, corner.data(), pw);
            kernels::BuildMaskViewLayers({photo.data(), W, H, 3}, networkOutput.data, networkOutputChannels, pw, ph,
                                         source.data(), reinterpret_cast<uint16_t*>(change.data()));
            setLayer(Layer::MaskCorner, Format::R8, std::move(corner));
            setLayer(Layer::MaskSource, Format::Rgba8, std::move(source));
            setLayer(Layer::MaskChange, Format::Rg16F, std::move(change));
            s.layerOverlayInput = overlay;
            s.layerBaseInput = base;
            s.layersValid = true;
            s.changeBehind = false;
            s.layerMaxStrength = largest;
            s.pointsStrength = -1.0f;
            edited = {};
        } else if (edited.x0 == 0 && edited.y0 == 0 && edited.x1 == pw && edited.y1 == ph) {
            // A whole-mask edit: new mask corners now, new change sums when
            // the blend is next shown (the mask view does not read them).
            std::vector<uint8_t> corner(pixels);
            kernels::MaskCornerLayer(m, W, H, pw, ph, 0, ph, 0, pw, corner.data(), pw);
            setLayer(Layer::MaskCorner, Format::R8, std::move(corner));
            s.changeBehind = true;
        } else if (!edited.Empty()) {
            // A stroke: the rectangle of both, over the GPU's copies.
            const int32_t rw = edited.x1 - edited.x0, rh = edited.y1 - edited.y0;
            const std::size_t n = static_cast<std::size_t>(rw) * static_cast<std::size_t>(rh);
            std::vector<uint16_t> change(n * 4);
            std::vector<uint8_t> corner(n);
            kernels::MaskCornerLayer(m, W, H, pw, ph, edited.y0, edited.y1, edited.x0, edited.x1, corner.data(), rw);
            composite.UpdateLayerRect(Layer::MaskCorner, ToRect(edited), corner.data(), rw);
            if (!s.changeBehind) {
                kernels::BuildPreviewLayers(overlay, base, m, nullptr, change.data(), rw, pw, ph, edited, 0.0f, nullptr);
                composite.UpdateLayerRect(Layer::Change, ToRect(edited), reinterpret_cast<const uint8_t*>(change.data()),
                                          int64_t{rw} * 8);
            }
        }
        if (s.changeBehind && !maskView) {
            std::vector<uint8_t> changeBytes(pixels * 8);
            kernels::BuildPreviewLayers(overlay, base, m, nullptr, reinterpret_cast<uint16_t*>(changeBytes.data()), pw,
                                        pw, ph, all, 0.0f, nullptr);
            setLayer(Layer::Change, Format::Rgba16F, std::move(changeBytes));
            s.changeBehind = false;
        }
        // The boxes that clamp at this strength, blended exactly: all of
        // them for a new strength, else those the stroke reached.
        const kernels::PixelRect boxes = strength != s.pointsStrength ? all : edited;
        if (!boxes.Empty()) {
            std::vector<kernels::ClampedBox> exact;
            kernels::RenderClampedBoxes(s.clamps, overlay, base, m, strength, pw, ph, boxes, exact);
            std::vector<platform::CompositeImage::Point> points(exact.size());
            for (std::size_t i = 0; i < exact.size(); ++i) {
                points[i] = {exact[i].x, exact[i].y, {exact[i].rgb[0], exact[i].rgb[1], exact[i].rgb[2]}};
            }
            composite.SetPoints(ToRect(boxes), std::move(points));
            s.pointsStrength = strength;
        }
    } catch (const std::bad_alloc&) {
        AddError("Allocation Error", "Not enough RAM to display the image!");
        return;
    }
    composite.SetView(strength, maskView);
    s.resultStale = true;
    s.staleOverlay = overlay;
    s.staleBase = base;
    s.staleStrength = strength;
}
