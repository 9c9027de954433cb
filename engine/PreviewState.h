// What the interactive preview keeps between render passes: the
// preview-sized sums its blend is made from, what the preview shows, the
// mask edits it has not followed yet, and whether the full-size result
// still waits for the last display pass's blend. Everything here is read
// and written under the engine's display mutex.
#pragma once

#include "kernels/Blend.h"
#include "kernels/FloatImage.h"
#include "kernels/PreviewBlend.h"

struct PreviewState {
    enum class Shows { Other, Blend, MaskView };

    // The sums (3 floats a preview pixel each) and the boxes that may clamp,
    // made from these display inputs; only for a preview smaller than the
    // photograph.
    FloatImage sumBase, sumChange;
    kernels::ClampList clamps;
    kernels::ImageIn sumOverlayInput{}, sumBaseInput{};
    float sumMaxStrength = 0.0f;
    bool sumsValid = false;
    // The change sums wait for a whole-mask edit (made when the blend is next drawn).
    bool changeBehind = false;

    // The preview's content, so a stroke redraws only the pixels it reached.
    Shows shows = Shows::Other;
    float shownStrength = 0.0f;

    // The layers the GPU composes from (PhotoEngine::composite), made from
    // these display inputs; the boxes that may clamp are drawn over them at
    // pointsStrength.
    bool layersValid = false;
    kernels::ImageIn layerOverlayInput{}, layerBaseInput{};
    float pointsStrength = -1.0f;
    float layerMaxStrength = 0.0f;  // the boxes listed may clamp up to it

    // Mask edits since the last display pass (photograph pixels).
    kernels::PixelRect maskEdited;
    bool maskEditedWhole = false;

    // The full-size result is behind: it is the blend of these inputs at this
    // strength (with the current mask) until EnsureResult makes it.
    bool resultStale = false;
    kernels::ImageIn staleOverlay{}, staleBase{};
    float staleStrength = 0.0f;

    // Display copies or the photograph were rewritten: the sums and the shown
    // content no longer hold.
    void ForgetSums() {
        sumsValid = false;
        layersValid = false;
        shows = Shows::Other;
    }
    // A photograph closes or opens: nothing held refers to anything.
    void Reset() {
        sumBase.Free();
        sumChange.Free();
        clamps = {};
        ForgetSums();
        maskEdited = {};
        maskEditedWhole = false;
        resultStale = false;
    }
};
