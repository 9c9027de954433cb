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
#include <mutex>

#include "engine/PhotoEngine.h"
#include "engine/kernels/Blend.h"
#include "engine/kernels/PreviewBlend.h"
#include "engine/kernels/TenSlices.h"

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
