// What the editions' render passes share: views of the engine's images for
// the per-pixel kernels, and the blending tail that follows the network run.
#pragma once

#include <atomic>
#include <mutex>

#include "base/StageTimes.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "kernels/Blend.h"

namespace renderpass {

inline kernels::ImageIn In(const FloatImage& image) {
    return {image.data(), image.width, image.height, image.channels};
}
inline kernels::ImageIn In(const SynaptorImage& image) {
    return {image.data, image.width, image.height, image.channels};
}
inline kernels::ImageOut Out(FloatImage& image) { return {image.data(), image.width, image.height, image.channels}; }

inline bool Valid(const FloatImage& image) {
    return !image.Empty() && image.width > 0 && image.height > 0 && image.channels > 0;
}

// The buffers a pass needs. A batch that shows nothing has no painted mask
// (a mask of 255 everywhere blends exactly as none), result, preview or
// display copy: its full-size pass only makes the network output ready, and
// the save blends the rows as it converts them (BlendOutputPixels).
inline bool BuffersReady(const PhotoEngine& engine, bool forDisplay) {
    if (engine.imageHandler.sourceImage.Empty()) return false;
    if (engine.batchWithoutDisplay && !forDisplay) return true;
    return engine.mask && !engine.result.Empty() && !engine.preview.Empty();
}

// Pixels [first, first + count) of the full-size pass's blend, as RGBA with
// alpha 1 (what that pass writes into result and the save copies out), for a
// save that has no full-size result. The network output must be ready.
inline void BlendOutputPixels(PhotoEngine& engine, int64_t first, int64_t count, float* rgba) {
    const SynaptorImage& network = engine.networkOutput;
    const FloatImage& photo = engine.imageHandler.sourceImage;
    if (engine.outputPatched) {
        kernels::BlendPatchedSlice(engine.networkPatches, photo.data(), photo.channels, photo.width, rgba, 4,
                                   engine.mask.get(), ReadParameter(engine.alpha1Target), first, first + count);
        return;
    }
    kernels::BlendSlice(network.data + first * network.channels, network.channels,
                        photo.data() + first * photo.channels, photo.channels, rgba, 4,
                        engine.mask ? engine.mask.get() + first : nullptr,
                        ReadParameter(engine.alpha1Target), 0, count);
}

// Whether a pass draws the mask view rather than blending: while the view
// is held (except in a save's full-size pass), and in a display pass while
// a mask tool is chosen.
inline bool ShowsMaskView(PhotoEngine& engine, bool forDisplay) {
    const bool held = std::atomic_ref<bool>(engine.showMask).load() && (forDisplay || !engine.saveRenderPass.load());
    return held || (engine.maskPainting.ToolShowsMask() && forDisplay);
}

// What the display blend reads: the display copies, or the network output
// and the photograph in its own colours.
struct DisplayInputs {
    kernels::ImageIn overlay;
    kernels::ImageIn base;
};

// The end of a render pass whose network output is ready: the full-size
// blend of a pass that is not for display, or the preview (blend or mask
// view) with its texture; the full-size result follows when it is read
// (PhotoEngine::EnsureResult). chooseDisplay runs under the display lock,
// where the display copies and their transforms cannot change.
template <class ChooseDisplay>
bool FinishRenderPass(PhotoEngine& engine, bool forDisplay, ChooseDisplay chooseDisplay) {
    const FloatImage& photo = engine.imageHandler.sourceImage;
    const float strength = ReadParameter(engine.alpha1Target);
    const bool showMaskView = ShowsMaskView(engine, forDisplay);
    if (!forDisplay && !showMaskView) {
        if (!engine.result.Empty()) {
            StageTimer timer(Stage::Blend);
            kernels::BlendImages(In(engine.networkOutput), In(photo), Out(engine.result), engine.mask.get(), strength);
            std::lock_guard lock(engine.displayMutex);
            engine.previewState.resultStale = false;
        }
        engine.busy.store(false);
        return true;
    }
    kernels::PixelRect redrawn;
    const bool onGpu = engine.composeOnGpu.load();
    {
        std::lock_guard lock(engine.displayMutex);
        const DisplayInputs display = chooseDisplay();
        if (onGpu) {
            engine.RefreshComposite(display.overlay, display.base, strength, showMaskView);
        } else {
            redrawn = engine.RefreshPreview(display.overlay, display.base, strength, showMaskView);
        }
    }
    if (!onGpu) engine.UpdateImageTexture(engine.preview, redrawn, &engine.resultTexture);
    engine.busy.store(false);
    return true;
}

}  // namespace renderpass
