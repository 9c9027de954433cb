// A new photograph: preview size, buffers, the face-size estimate, the
// portrait scale's network steps, the colour-managed display copy and the
// preview buffer.
#include <cstring>
#include <exception>
#include <new>

#include "base/Settings.h"
#include "base/StageTimes.h"
#include "engine/DisplayTransforms.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "engine/PortraitScale.h"
#include "engine/synaptor/SynaptorBinding.h"

// Each limit itself belongs to the band below: exactly 0.25 is HalfLength. The two lower limits
// are compared as doubles, which matters at the edge: the float nearest 0.14 is slightly above it
// and so counts as HalfLength. The 0 and -1 that FaceSizeFrom returns without a usable value both
// end as Unknown.
FaceRatioBand FaceRatioBandOf(float faceRatio) {
    if (faceRatio > 0.25f) return FaceRatioBand::CloseUp;
    if (static_cast<double>(faceRatio) > 0.14) return FaceRatioBand::HalfLength;
    if (static_cast<double>(faceRatio) > 0.001) return FaceRatioBand::FullLength;
    return FaceRatioBand::Unknown;
}

PortraitScale FaceRatioClass(float faceRatio) {
    switch (FaceRatioBandOf(faceRatio)) {
        case FaceRatioBand::HalfLength: return PortraitHalfLength;
        case FaceRatioBand::FullLength: return PortraitFullLength;
        // Without a known face size Auto works as close-up, the mode with the smallest k and so
        // the most steps.
        case FaceRatioBand::CloseUp:
        case FaceRatioBand::Unknown: break;
    }
    return PortraitCloseUp;
}

// Steps are the mean side divided by a divisor that grows with the mode. For 6000 x 4000, a
// reference of 512 and a factor of 400, close-up gives 512 * 1000 / 400 = 1280 and 5000 / 1280 = 3
// steps; half-length gives 2560 and 1 step.
int32_t ScaleStepsFor(int32_t mode, int32_t width, int32_t height, int32_t referenceSize, int32_t scaleFactor) {
    int64_t k = 0;
    switch (mode) {
        case PortraitCloseUp: k = 1000; break;
        case PortraitHalfLength: k = 2000; break;
        case PortraitFullLength: k = 3000; break;
        default: return 1;
    }
    // 64-bit throughout; a divisor of zero (tiny reference or factor) means
    // as many steps as there are.
    const int64_t half = (int64_t{width} + int64_t{height}) / 2;
    const int64_t divisor = scaleFactor != 0 ? (int64_t{referenceSize} * k) / scaleFactor : 0;
    const int64_t steps = divisor != 0 ? half / divisor : 25;
    // The division rounds down, so a photograph smaller than the divisor gives 0, raised to 1
    // here.
    return static_cast<int32_t>(steps < 1 ? 1 : (steps > 25 ? 25 : steps));
}

namespace {

constexpr int32_t kFaceInputSize = 256;

bool SourceUsable(const FloatImage& source) {
    return !source.Empty() && source.width > 0 && source.height > 0 && source.channels == 3;
}

}  // namespace

PreviewSize PreviewSizeFor(int32_t width, int32_t height) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    PreviewSize p{width, height, 1.0f};
    if (w > 3000.0f || h > 3000.0f) {
        // The longer side becomes 3000 and the other follows: 6000 x 4000 gets scale 0.5 and a
        // preview of 3000 x 2000.
        const float s = width > height ? 3000.0f / w : 3000.0f / h;
        p.scale = s;
        p.width = static_cast<int32_t>(w * s);
        p.height = static_cast<int32_t>(h * s);
    }
    // A very thin photograph can round to nothing: 9000 x 2 scales to a height of 0.67, cut to 0.
    if (p.width < 1) p.width = 1;
    if (p.height < 1) p.height = 1;
    return p;
}

bool PhotoEngine::SetImage(const FloatImage& image) {
    passStarted.store(false);
    outputValid.store(false);
    // The failure returns here and in PrepareImage clear busy again; on success OnImageSet is
    // reached with it still set.
    busy.store(true);

    FloatImage& source = imageHandler.sourceImage;
    // Callers hand over the handler's own image; any other is taken as a copy.
    if (&image != &source && !source.CopyFrom(image)) {
        AddError("Allocation Error", "Not enough RAM to process the image!");
        busy.store(false);
        return false;
    }
    return PrepareImage(nullptr);
}

// Only the extras come from staged. The photograph is read from imageHandler, so it must be there
// before the call. With null everything is made here.
bool PhotoEngine::PrepareImage(StagedPhoto* staged) {
    const FloatImage& source = imageHandler.sourceImage;
    // Every later step reads three channels of a non-empty photograph.
    if (!SourceUsable(source)) {
        busy.store(false);
        return false;
    }

    // Set before the estimate below, since EstimateFaceSize allocates its input at this size.
    faceInputWidth = kFaceInputSize;
    faceInputHeight = kFaceInputSize;
    const PreviewSize size = PreviewSizeFor(source.width, source.height);
    previewScale = size.scale;
    previewWidth = size.width;
    previewHeight = size.height;

    // Handed over through stagedMask so that MakeFullMask, called by AllocateBuffers, can take it
    // instead of filling a new one.
    if (staged != nullptr && staged->mask) {
        stagedMask = std::move(staged->mask);
        stagedMaskPixels = static_cast<int64_t>(source.pixelCount());
    }
    const bool allocated = AllocateBuffers();
    stagedMask.reset();
    if (!allocated) {
        busy.store(false);
        return false;
    }

    if (autoScaleDetection) {
        // The open thread ran the face-size model already, else it runs here.
        if (staged != nullptr && staged->faceRun) {
            faceRatio = FaceSizeFrom(*staged->faceRun);
        } else if (staged != nullptr && !staged->faceInput.Empty()) {
            faceRatio = EstimateFaceSizeOf(staged->faceInput);
        } else {
            faceRatio = EstimateFaceSize();
        }
        // Comes after the estimate because Auto picks its mode from faceRatio.
        UpdateScaleSteps();
    }

    if (staged != nullptr) {
        // The open thread made the display copy and the preview already.
        {
            std::lock_guard lock(displayMutex);
            displaySource = std::move(staged->displaySource);
        }
        // Taken only in the shape AllocateBuffers just made, so preview keeps the size in
        // previewWidth and previewHeight.
        if (!preview.Empty() && staged->preview.width == preview.width && staged->preview.height == preview.height &&
            staged->preview.channels == preview.channels) {
            preview = std::move(staged->preview);
        }
        return OnImageSet();
    }

    // Without a display transform the preview is made straight from the source and no copy is
    // needed.
    const FloatImage* display = &source;
    if (HasRgbDisplayTransform(imageHandler)) {
        if (!displaySource.Allocate(source.width, source.height, 3)) {
            AddError("Load Texture Error", "Not enough RAM to process the image!");
            busy.store(false);
            return false;
        }
        // The pixels and the spare pixel, as the loader leaves them.
        std::memcpy(displaySource.data(), source.data(), 3 * (source.pixelCount() + 1) * sizeof(float));
        std::lock_guard lock(displayMutex);
        TransformToDisplayRgb(imageHandler, displaySource);
        display = &displaySource;
    }
    if (!preview.Empty()) FloatImage::DownscaleToRgba(*display, preview);
    return OnImageSet();
}

// Does the slow part of opening into an object of its own, leaving the engine's current photograph
// and buffers alone until PrepareImage takes the parts over. The result is never null; callers
// read loaded and the error fields to learn how it went.
std::unique_ptr<StagedPhoto> PhotoEngine::StagePhoto(const std::wstring& path, const std::wstring& monitorProfilePath) {
    auto staged = std::make_unique<StagedPhoto>(&releaseQueue);
    staged->path = path;
    ImageHandler& handler = staged->handler;
    handler.monitorProfilePath = monitorProfilePath;
    ReportedError load;
    staged->loaded = handler.Load(path, window, load);
    // Copied before loaded is tested, so a report is kept whether or not the photograph loaded.
    if (load.failed) {
        staged->errorReported = true;
        staged->errorText = std::move(load.text);
    }
    if (!staged->loaded) return staged;
    handler.DropSourcePixels();
    const FloatImage& source = handler.sourceImage;
    if (!SourceUsable(source)) {
        staged->loaded = false;
        return staged;
    }
    // Must be used as the return value, since it moves staged out and leaves the local pointer
    // null. The explicit move is needed because staged is captured by reference.
    auto fail = [&](const char* title, const char* text) {
        staged->loaded = false;
        staged->errorTitle = title;
        staged->errorText = text;
        return std::move(staged);
    };
    const FloatImage* display = &source;
    if (HasRgbDisplayTransform(handler)) {
        if (!staged->displaySource.Allocate(source.width, source.height, 3))
            return fail("Load Texture Error", "Not enough RAM to process the image!");
        std::memcpy(staged->displaySource.data(), source.data(), 3 * (source.pixelCount() + 1) * sizeof(float));
        // No displayMutex here: this copy belongs to staged alone, unlike the engine's
        // displaySource.
        TransformToDisplayRgb(handler, staged->displaySource);
        display = &staged->displaySource;
    }
    // The same function as in PrepareImage, so the sizes agree when the preview is taken over.
    const PreviewSize size = PreviewSizeFor(source.width, source.height);
    if (!staged->preview.Allocate(size.width, size.height, 4))
        return fail("Allocation Error", "Not enough RAM to process the image!");
    FloatImage::DownscaleToRgba(*display, staged->preview);
    // Made as soon as the preview is: the photograph as loaded, shown as the
    // result too until the first pass. The interface thread sends it to the
    // GPU in bands while the face-size model runs here.
    CreateDisplayTexture(staged->preview, &staged->originalTexture);
    // Two pointers share one texture and each owns a reference; without AddRef the second release
    // would be one too many. The texture is null when there is no device.
    if (staged->originalTexture != nullptr) {
        staged->originalTexture->AddRef();
        staged->resultTexture = staged->originalTexture;
    }
    // Failing to allocate is no error here: faceRun stays unset and PrepareImage makes the
    // estimate itself.
    if (autoScaleDetection && staged->faceInput.Allocate(kFaceInputSize, kFaceInputSize, 3)) {
        FloatImage::DownscaleRgb(source, staged->faceInput);
        // The model locates the faces: a tenth of a second and more, kept off
        // the interface thread. Its result is read there (PrepareImage).
        staged->faceRun = RunFaceModel(staged->faceInput);
    }
    // A photograph in the window gets a painted mask; its pages are touched here.
    if (!batchWithoutDisplay) {
        // A null mask is accepted too, since MakeFullMask then allocates one. The value 255 means
        // full effect everywhere.
        staged->mask.reset(new (std::nothrow) uint8_t[source.pixelCount()]);
        if (staged->mask) std::memset(staged->mask.get(), 255, source.pixelCount());
    }
    return staged;
}

bool PhotoEngine::AllocateBuffers() {
    const FloatImage& source = imageHandler.sourceImage;
    // 64-bit, as 50000 x 50000 is 2.5 billion, more than an int32_t holds.
    const int64_t bytes = int64_t{source.width} * int64_t{source.height};
    const bool maskOk = MakeFullMask(bytes);
    {
        // NoteMaskEdit and EnsureResult use previewState under this same lock.
        std::lock_guard lock(displayMutex);
        previewState.Reset();
    }
    const bool resultOk = result.AllocateWithExtra(source.width, source.height, 3, 1);
    const bool previewOk = preview.Allocate(previewWidth, previewHeight, 4);
    // All three are tried before this test, so a shortage gives one message however many failed.
    if (maskOk && resultOk && previewOk) return true;
    AddError("Allocation Error", "Not enough RAM to process the image!");
    return false;
}

// Returns 0 when no face model is named and -1 when the input cannot be allocated; FaceRatioBandOf
// treats both as Unknown.
float PhotoEngine::EstimateFaceSize() {
    if (modelNames.size() < 2 || modelNames[1].empty()) return 0.0f;
    FloatImage input;
    if (!input.Allocate(faceInputWidth, faceInputHeight, 3)) return -1.0f;
    FloatImage::DownscaleRgb(imageHandler.sourceImage, input);
    return EstimateFaceSizeOf(input);
}

float PhotoEngine::EstimateFaceSizeOf(FloatImage& input) { return FaceSizeFrom(RunFaceModel(input)); }

// Records what happened in the returned run and leaves runState, faceSize and the error log to
// FaceSizeFrom, so the open thread can call it. A run with ran false means no model is named.
FaceModelRun PhotoEngine::RunFaceModel(FloatImage& input) {
    FaceModelRun run;
    if (modelNames.size() < 2 || modelNames[1].empty()) return run;
    run.ran = true;
    StageTimer timer(Stage::Network);
    try {
        SynaptorBinding* binding = bindings.size() > 1 ? bindings[1].get() : nullptr;
        const float* output = nullptr;
        if (binding != nullptr && binding->predictFloat != nullptr) {
            output = binding->predictFloat(binding->context, input.data(), input.width, input.height, 3, false);
        }
        // The input is used up by the run, so the same image cannot be run again.
        input.Free();
        if (output != nullptr) {
            run.value = output[0];
            run.valueRead = true;
        }
        // With no binding the text is empty and valueRead stays false, which FaceSizeFrom treats
        // as a failure.
        run.libraryText = binding != nullptr ? binding->GetErrorText(2048) : std::string();
    } catch (...) {
        // The exception becomes a flag, so it does not leave the thread that ran the model.
        run.threw = true;
    }
    return run;
}

// Turns a run into a ratio: 0 when no model ran or the setting is off, -1 on failure, else the
// model's value.
float PhotoEngine::FaceSizeFrom(const FaceModelRun& run) {
    if (!run.ran) return 0.0f;
    if (run.threw) {
        runState.store(RunState::FatalError);
        return -1.0f;
    }
    // -1 means not read yet. The added "1" ensures there is a first character: an empty setting
    // reads as 1, while "0" becomes "01" and gives 0.
    if (faceSize == -1) {
        const std::string text = ReadRegistryString(registryFolder, "faceSize", "1", true) + "1";
        faceSize = static_cast<unsigned char>(text[0]) - '0';
    }
    // The library's text takes the place of the collected one, unless an
    // error is still waiting to be shown: that one is kept.
    const bool replaced = errorLog.ReplaceUnlessPending(run.libraryText);
    // Any library text counts as failure, even when a value was read.
    if (run.valueRead && run.libraryText.empty()) return faceSize == 1 ? run.value : 0.0f;

    const RunState state = runState.load();
    // A stop or a model reload is expected to cut the run short, so the failure returns -1 without
    // a message.
    const bool report = state != RunState::StopRequested && state != RunState::ReloadingModel;
    errorLog.SetPending(report);
    if (report) {
        const std::string text = "Failed to process image for face size";
        // When replaced is true the log already holds the library's text, so only the engine's
        // line is added. Otherwise another error was waiting, and the library's text goes in
        // together with that line.
        AddError("Face Size error", replaced || run.libraryText.empty() ? text : run.libraryText + "\n" + text);
    }
    return -1.0f;
}

int PhotoEngine::GetScaleFactor(int referenceSize) {
    if (scaleFactor == -1) scaleFactor = ReadRegistryIntClamped(registryFolder, "scaleFactor", 100, 5, 400);
    int32_t mode = ReadParameter(scaleTarget);
    // Auto is settled here because ScaleStepsFor has no case for it and would return 1.
    if (mode == PortraitAuto) mode = FaceRatioClass(faceRatio);
    const FloatImage& source = imageHandler.sourceImage;
    return ScaleStepsFor(mode, source.width, source.height, referenceSize, scaleFactor);
}

void PhotoEngine::UpdateScaleSteps() { scaleSteps = GetScaleFactor(scaleReferenceSize); }

void PhotoEngine::SetPortraitScale(int32_t mode) { WriteParameter(scaleTarget, mode); }

// The mode is written first, since UpdateScaleSteps reads it back. Two modes can give the same
// steps, for instance 1 each on a small photograph; then the result is true only if modelLoadState
// differs from modelrevision.
bool PhotoEngine::ChangePortraitScale(int32_t mode) {
    SetPortraitScale(mode);
    const int32_t before = scaleSteps;
    UpdateScaleSteps();
    return scaleSteps != before || modelLoadState != modelrevision;
}

bool PhotoEngine::MakeFullMask(int64_t pixels) {
    // The staged mask is already filled with 255. Moving it out leaves stagedMask null, so a later
    // call allocates afresh.
    if (stagedMask && stagedMaskPixels == pixels) {
        mask = std::move(stagedMask);
        return true;
    }
    // The new block is allocated before the old one is freed, so both exist for a moment. A count
    // of zero gives null and so false.
    mask.reset(pixels > 0 ? new (std::nothrow) uint8_t[static_cast<std::size_t>(pixels)] : nullptr);
    if (!mask) return false;
    std::memset(mask.get(), 255, static_cast<std::size_t>(pixels));
    return true;
}

bool PhotoEngine::AllocateEditionBuffers(FloatImage& outputDisplay, int32_t displayChannels) {
    const FloatImage& source = imageHandler.sourceImage;
    const int64_t pixels = int64_t{source.width} * int64_t{source.height};
    // What a batch never shows is not made: no painted mask (it blends at
    // full effect everywhere), no preview, no display copy of the output,
    // and no full-size result (its save blends row by row).
    if (batchWithoutDisplay) {
        // In a batch success therefore comes with a null mask.
        mask.reset();
        return true;
    }
    {
        std::lock_guard lock(displayMutex);
        previewState.Reset();
    }
    // Stops at the first failure, unlike AllocateBuffers. The preview size must already be set by
    // PrepareImage.
    const bool ok = MakeFullMask(pixels) && result.Allocate(source.width, source.height, 3) &&
                    preview.Allocate(previewWidth, previewHeight, 4) &&
                    outputDisplay.Allocate(source.width, source.height, displayChannels);
    if (ok) return true;
    AddError("Allocation Error", "Not enough memory RAM!");
    return false;
}
