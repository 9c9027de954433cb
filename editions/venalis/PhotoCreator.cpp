// The Venalis edition: its constructor values, buffers and render pass.
//
// The network returns a retouched picture of three channels. The pass clamps
// it into 0..1, keeps a colour-managed copy for display, and blends it into
// the photograph where the painted mask and the strength let it through.
#include "PhotoCreator.h"

#include <cstring>
#include <mutex>

#include "base/StageTimes.h"
#include "engine/DisplayTransforms.h"
#include "engine/RenderPass.h"
#include "kernels/Blend.h"
#include "kernels/NetworkClamp.h"
#include "kernels/ResultMask.h"

using renderpass::In;
using renderpass::Valid;

namespace {

// The network output into the display copy: copied, then turned into the
// monitor's colours when the photograph has an RGB display transform.
void RefreshOutputDisplay(const ImageHandler& handler, const SynaptorImage& network, FloatImage& display) {
    const std::size_t floats = static_cast<std::size_t>(network.width) * static_cast<std::size_t>(network.height) * 3;
    std::memcpy(display.data(), network.data, floats * sizeof(float));
    TransformToDisplayRgb(handler, display);
}

bool DisplayMatches(const SynaptorImage& network, const FloatImage& display) {
    return network.data != nullptr && network.channels == 3 && Valid(display) && display.channels == 3 &&
           network.width == display.width && network.height == display.height;
}

}  // namespace

PhotoCreator::PhotoCreator(bool standaloneMode) {
    networkInputName = "input";
    networkOutputName = "AddRGB/add";
    modelNames = {"Venalis", "regression_facesize"};
    standalone = standaloneMode;
    makeMaskLabel = "Make Mask";
    blendLabel = "Blend";
    productTitle = L"Quorvelle Venalis";
    productName = "Quorvelle Venalis";
    registryFolder = L"Quorvelle Venalis";
    scaleReferenceSize = 200;
    showSettingsButton = true;
    // The window's batch runs lanes of this edition beside the window's engine.
    batchRun.makeLaneEngine = [] { return std::unique_ptr<PhotoEngine>(std::make_unique<PhotoCreator>(true)); };
    networkOutputChannels = 3;  // red, green, blue; no mask
}

// The processing thread runs this class's render pass: it must end before
// any of this class's members go (the engine's destructor would join too late).
PhotoCreator::~PhotoCreator() { JoinProcessing(); }

bool PhotoCreator::AllocateBuffers() { return AllocateEditionBuffers(outputDisplay, 3); }

void PhotoCreator::ReleaseImage() {
    PhotoEngine::ReleaseImage();
    outputDisplay.Free();
}

void PhotoCreator::UpdateMonitorProfile() {
    PhotoEngine::UpdateMonitorProfile();
    if (outputValid.load() && networkOutput.width > 0 && networkOutput.height > 0 &&
        DisplayMatches(networkOutput, outputDisplay)) {
        std::lock_guard lock(displayMutex);
        StageTimer timer(Stage::Network);
        RefreshOutputDisplay(imageHandler, networkOutput, outputDisplay);
        previewState.ForgetSums();
    }
}

bool PhotoCreator::GetResultWithMask(FloatImage& out, bool firstChannelOne) {
    if (!Valid(result) || !EnsureResult()) return false;
    const FloatImage& photo = imageHandler.sourceImage;
    // Every buffer is read over the photograph's size.
    const int64_t w = photo.width, h = photo.height;
    if (w <= 0 || h <= 0 || photo.channels < 3 || result.width != w || result.height != h || result.channels < 3 ||
        out.Empty() || out.channels != 4 || static_cast<int64_t>(out.capacity()) < 4 * w * h)
        return false;
    kernels::FillResultWithChangeMask(result.data(), result.channels, photo.data(), photo.channels, out.data(), w * h,
                                      firstChannelOne);
    kernels::MarkMaskRing(out.data(), w, h);
    return true;
}

bool PhotoCreator::SetResultMaskAlpha(int64_t first, int64_t count, float* rgba) {
    const FloatImage& photo = imageHandler.sourceImage;
    if (photo.Empty() || photo.channels < 3) return false;
    kernels::SetChangeAlpha(rgba, photo.data() + first * photo.channels, photo.channels, count);
    return true;
}

bool PhotoCreator::Render(bool forDisplay, ProgressFn progress, bool force) {
    if (processingThreads.load() > 0 && !force) return true;  // the running pass shows the current state
    passStarted.store(true);

    const FloatImage& photo = imageHandler.sourceImage;
    if (!renderpass::BuffersReady(*this, forDisplay)) return false;

    if (!outputValid.load()) {
        progressFn = progress;
        if (!ProcessImage(480, 96, true, nullptr)) return false;
        // Under the display lock: a monitor change on the interface thread
        // reads the output as soon as it is valid.
        std::lock_guard lock(displayMutex);
        const SynaptorImage& out = networkOutput;
        kernels::ClampToUnitRange(out.data, int64_t{out.width} * out.height * out.channels);
        previewState.ForgetSums();
        if (DisplayMatches(out, outputDisplay)) RefreshOutputDisplay(imageHandler, out, outputDisplay);
    }

    return renderpass::FinishRenderPass(*this, forDisplay, [&] {
        // Both display copies follow the RGB transform: with it, the
        // monitor's colours; without it, the photograph's own.
        const bool rgb = HasRgbDisplayTransform(imageHandler) && Valid(outputDisplay) && Valid(displaySource);
        return renderpass::DisplayInputs{rgb ? In(outputDisplay) : In(networkOutput),
                                         rgb ? In(displaySource) : In(photo)};
    });
}
