// The Ocelline edition: its constructor values, buffers and render pass.
//
// The network returns four channels: a retouched colour image and an eye
// mask. The pass binarises the mask, keeps a colour-managed copy of the
// output for display, and blends the output into the photograph where the
// eye mask, the painted mask and the strength let it through.
#include "PhotoCreator.h"

#include <mutex>

#include "engine/DisplayTransforms.h"
#include "engine/Parameters.h"
#include "engine/kernels/Blend.h"

namespace {

kernels::ImageIn In(const FloatImage& image) { return {image.data(), image.width, image.height, image.channels}; }
kernels::ImageIn In(const SynaptorImage& image) { return {image.data, image.width, image.height, image.channels}; }
kernels::ImageOut Out(FloatImage& image) { return {image.data(), image.width, image.height, image.channels}; }

bool Valid(const FloatImage& image) {
    return !image.Empty() && image.width > 0 && image.height > 0 && image.channels > 0;
}

}  // namespace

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
        TransformToDisplayRgba(imageHandler, out.data, outputDisplay.data(), int64_t{out.width} * out.height);
    }
}

bool PhotoCreator::DrawMaskViewButton() {
    // The interface's widgets are not part of this build yet: the button is
    // the engine's hold button, which sets showMask while it is held.
    DrawHoldButton("Hold to view mask");
    return false;
}

bool PhotoCreator::Render(bool forDisplay, ProgressFn progress, bool force) {
    if (processingThreads.load() > 0 && !force) return true;  // the running pass shows the current state
    passStarted.store(true);

    const FloatImage& photo = imageHandler.sourceImage;
    if (photo.Empty() || result.Empty() || !mask || preview.Empty()) return false;
    const int64_t pixels = static_cast<int64_t>(photo.pixelCount());

    if (!outputValid.load()) {
        progressFn = progress;
        if (!ProcessImage(640, 128, true, nullptr)) return false;
        // Under the display lock: a monitor change on the interface thread
        // reads the output as soon as it is valid.
        std::lock_guard lock(displayMutex);
        kernels::BinariseEyeMask(networkOutput.data, pixels);
        if (Valid(outputDisplay)) {
            TransformToDisplayRgba(imageHandler, networkOutput.data, outputDisplay.data(), pixels);
        }
    }

    const float strength = ReadParameter(alpha1Target);
    const bool showMaskView = std::atomic_ref<bool>(showMask).load() ||
                              (std::atomic_ref<int32_t>(maskTool).load() != MaskToolPanZoom && forDisplay);
    {
        std::unique_lock lock(displayMutex, std::defer_lock);
        if (forDisplay) lock.lock();
        if (showMaskView) {
            kernels::RenderMaskPreview(In(photo), Out(preview), networkOutput.data, mask.get(), strength,
                                       preview.width, preview.height, 4);
        } else if (!forDisplay) {
            kernels::BlendImages(In(networkOutput), In(photo), Out(result), mask.get(), strength);
            busy.store(false);
            return true;
        } else {
            // The display copies when their transforms exist (and they are
            // there), else the photograph's own colours.
            const bool rgba = HasRgbaDisplayTransform(imageHandler) && Valid(outputDisplay);
            const bool rgb = HasRgbDisplayTransform(imageHandler) && Valid(displaySource);
            kernels::BlendImages(rgba ? In(outputDisplay) : In(networkOutput), rgb ? In(displaySource) : In(photo),
                                 Out(result), mask.get(), strength);
            FloatImage::DownscaleToRgba(result, preview);
        }
    }
    CreateImageTexture(preview, &resultTexture);
    busy.store(false);
    return true;
}
