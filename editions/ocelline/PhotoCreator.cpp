// The Ocelline edition: its constructor values, buffers and render pass.
//
// The network returns four channels: a retouched colour image and an eye
// mask. The pass binarises the mask, keeps a colour-managed copy of the
// output for display, and blends the output into the photograph where the
// eye mask, the painted mask and the strength let it through.
#include "PhotoCreator.h"

#include <mutex>

#include "base/StageTimes.h"
#include "engine/DisplayTransforms.h"
#include "engine/RenderPass.h"
#include "kernels/Blend.h"

using renderpass::In;
using renderpass::Valid;

PhotoCreator::PhotoCreator(bool standaloneMode) {
    networkInputName = "input";
    networkOutputName = "AddRGB/add";
    modelNames = {"Ocelline", "regression_facesize"};
    standalone = standaloneMode;
    makeMaskLabel = "Make Mask";
    blendLabel = "BLEND";
    maxStrength = 200.0f;
    productTitle = L"Quorvelle Ocelline";
    productName = "Quorvelle Ocelline";
    registryFolder = L"Quorvelle Ocelline";
    scaleReferenceSize = 200;
    showSettingsButton = true;
    // The window's batch runs lanes of this edition beside the window's engine.
    batchRun.makeLaneEngine = [] { return std::unique_ptr<PhotoEngine>(std::make_unique<PhotoCreator>(true)); };
    networkOutputChannels = 4;  // red, green, blue, eye mask
}

// The processing thread runs this class's render pass: it must end before
// any of this class's members go (the engine's destructor would join too late).
PhotoCreator::~PhotoCreator() { JoinProcessing(); }

bool PhotoCreator::AllocateBuffers() { return AllocateEditionBuffers(outputDisplay, 4); }

void PhotoCreator::ReleaseImage() {
    PhotoEngine::ReleaseImage();
    outputDisplay.Free();
}

void PhotoCreator::UpdateMonitorProfile() {
    PhotoEngine::UpdateMonitorProfile();
    const SynaptorImage& out = networkOutput;
    if (outputValid.load() && out.data != nullptr && out.width > 0 && out.height > 0 && out.channels > 0 &&
        Valid(outputDisplay) && out.width == outputDisplay.width && out.height == outputDisplay.height) {
        std::lock_guard lock(displayMutex);
        StageTimer timer(Stage::Network);
        TransformToDisplayRgba(imageHandler, out.data, outputDisplay.data(), int64_t{out.width} * out.height);
        previewState.ForgetSums();
    }
}

bool PhotoCreator::Render(bool forDisplay, ProgressFn progress, bool force) {
    if (processingThreads.load() > 0 && !force) return true;  // the running pass shows the current state
    passStarted.store(true);

    const FloatImage& photo = imageHandler.sourceImage;
    if (!renderpass::BuffersReady(*this, forDisplay)) return false;
    const int64_t pixels = static_cast<int64_t>(photo.pixelCount());

    if (!outputValid.load()) {
        progressFn = progress;
        if (!ProcessImage(640, 128, true, nullptr)) return false;
        // Under the display lock: a monitor change on the interface thread
        // reads the output as soon as it is valid.
        std::lock_guard lock(displayMutex);
        if (outputPatched) {
            // Outside the patches the eye mask is 0 already.
            for (const kernels::OverlayPatch& patch : networkPatches)
                kernels::BinariseEyeMask(patch.data, patch.width * patch.height);
        } else {
            kernels::BinariseEyeMask(networkOutput.data, pixels);
            previewState.ForgetSums();
            if (Valid(outputDisplay)) {
                TransformToDisplayRgba(imageHandler, networkOutput.data, outputDisplay.data(), pixels);
            }
        }
    }
    if (outputPatched) {
        // Only the command line's save reads it, as it converts the rows
        // (BlendOutputPixels): no full-size result or display is made.
        busy.store(false);
        return !forDisplay;
    }

    return renderpass::FinishRenderPass(*this, forDisplay, [&] {
        // The display copies when their transforms exist (and they are
        // there), else the photograph's own colours.
        const bool rgba = HasRgbaDisplayTransform(imageHandler) && Valid(outputDisplay);
        const bool rgb = HasRgbDisplayTransform(imageHandler) && Valid(displaySource);
        return renderpass::DisplayInputs{rgba ? In(outputDisplay) : In(networkOutput),
                                         rgb ? In(displaySource) : In(photo)};
    });
}
