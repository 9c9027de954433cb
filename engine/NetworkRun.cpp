// The one place where the main network runs over a photograph: the whole
// float image goes to the library's tiled prediction on the main binding,
// and what comes back is kept in networkOutput once it has been checked.
#include "engine/NetworkRun.h"

#include <exception>

#include "base/StageTimes.h"
#include "engine/PhotoEngine.h"
#include "engine/synaptor/SynaptorBinding.h"

namespace {

bool ChannelsAccepted(int32_t channels, int32_t expected) {
    if (expected == 0) return channels == 3 || channels == 4;
    return channels == expected;
}

// The patches of a regions answer, when it is one of a four-channel output
// over the whole photograph whose every rectangle lies inside it; false for
// anything else, which is then never read.
bool TakePatches(const SynaptorRegions& regions, const FloatImage& image, std::vector<kernels::OverlayPatch>& patches) {
    patches.clear();
    if (regions.width != image.width || regions.height != image.height || regions.channels != 4 ||
        regions.count < 0 || (regions.count > 0 && regions.regions == nullptr))
        return false;
    for (int32_t i = 0; i < regions.count; ++i) {
        const SynaptorRegion& r = regions.regions[i];
        const SynaptorImage& px = r.pixels;
        const bool inside = px.data != nullptr && px.channels == 4 && px.width > 0 && px.height > 0 && r.x >= 0 &&
                            r.y >= 0 && int64_t{r.x} + px.width <= image.width &&
                            int64_t{r.y} + px.height <= image.height;
        if (!inside) {
            patches.clear();
            return false;
        }
        patches.push_back(kernels::OverlayPatch{r.x, r.y, px.width, px.height, px.data});
    }
    return true;
}

}  // namespace

bool OnSynaptorProgress(void* userData, float percent, intptr_t value1, intptr_t value2) {
    if (userData == nullptr) return false;
    PhotoEngine* engine = static_cast<PhotoEngine*>(userData);
    engine->progress.store(percent / 100.0f);
    if (engine->progressFn != nullptr) engine->progressFn(engine, percent * 0.98f + 1.0f, value1, value2);
    const RunState state = engine->runState.load();
    const bool runOn = state == RunState::Running || state == RunState::Apply || state == RunState::ApplyPending;
    return !runOn || engine->batchList.batchState.load() == BatchState::Stopped || engine->passSuperseded.load();
}

bool PhotoEngine::ProcessImage(int tile, int overlap, bool negateScale, const FloatImage* input) {
    const FloatImage& image = input != nullptr ? *input : imageHandler.sourceImage;
    if (outputValid.load()) return true;
    SynaptorBinding* binding = bindings.empty() ? nullptr : bindings[0].get();
    StageTimer timer(Stage::Network);
    try {
        int scale = GetScaleFactor(scaleReferenceSize);
        if (negateScale) scale = -scale;
        // A new run makes the output the library holds from the last one (a
        // re-run after a model reload) unused: it goes back first, so that
        // at most one full-size output is held.
        if ((networkOutput.data != nullptr || outputPatched) && binding != nullptr &&
            binding->deallocateImage != nullptr)
            binding->deallocateImage(binding->context);
        networkOutput = SynaptorImage{0, 0, 0, nullptr};
        outputPatched = false;
        networkPatches.clear();
        bool patchesOk = false;
        // The network needs more than 4 pixels across or down.
        const bool tooSmall = image.width <= 4 && image.height <= 4;
        // predictByTilesFloat only tells that the family has tiled prediction;
        // the call itself needs its image-record form bound as well.
        if (!tooSmall && !image.Empty() && binding != nullptr &&
            binding->predictByTilesFloat != nullptr && binding->predictByTilesImageFloat != nullptr) {
            // The record points at the photograph's own pixels; nothing is copied.
            const SynaptorImage record{image.width, image.height, image.channels, const_cast<float*>(image.data())};
            // The command line blends and converts in bands from what the
            // network changed; nothing there needs the whole output, whose
            // fresh 16 bytes a pixel cost more than the network itself.
            const bool patched = batchWithoutDisplay && networkOutputChannels == 4 &&
                                 binding->predictRegionsByTilesImageFloat != nullptr;
            if (patched) {
                const SynaptorRegions regions = binding->predictRegionsByTilesImageFloat(
                    binding->context, &record, tile, tile - overlap, scale, OnSynaptorProgress, this);
                const bool whole = regions.count == 1 && regions.regions != nullptr &&
                                   regions.regions[0].x == 0 && regions.regions[0].y == 0 &&
                                   regions.regions[0].pixels.width == regions.width &&
                                   regions.regions[0].pixels.height == regions.height;
                if (whole) {
                    networkOutput = regions.regions[0].pixels;
                } else if (regions.channels > 0) {
                    outputPatched = true;
                    patchesOk = TakePatches(regions, image, networkPatches);
                }
            } else {
                networkOutput = binding->predictByTilesImageFloat(binding->context, &record, tile, tile - overlap,
                                                                  scale, OnSynaptorProgress, this);
            }
        }

        const RunState state = runState.load();
        const SynaptorImage& out = networkOutput;
        const bool hasPixels = out.data != nullptr && out.width > 0 && out.height > 0 && out.channels > 0;
        const bool shapeOk = outputPatched ? patchesOk
                                           : hasPixels && out.width == image.width && out.height == image.height &&
                                                 ChannelsAccepted(out.channels, networkOutputChannels);
        if (state == RunState::Running && shapeOk) {
            outputValid.store(true);
            return true;
        }
        // Pixels of another shape are never read; the library still owns them
        // and takes them back when the photograph is released.
        if (hasPixels && !shapeOk) networkOutput = SynaptorImage{0, 0, 0, nullptr};
        if (!shapeOk) networkPatches.clear();
        if (outputValid.load()) return false;

        const bool report = state != RunState::StopRequested && state != RunState::ReloadingModel &&
                            batchList.batchState.load() != BatchState::Stopped && !passSuperseded.load();
        errorLog.SetPending(report);
        if (report && tooSmall && !image.Empty()) {
            AddError("Process Image Error", "The photograph is too small to retouch: " + std::to_string(image.width) +
                                                "x" + std::to_string(image.height) +
                                                " pixels (more than 4 across or down are needed)");
        } else if (report) {
            const std::string libraryText = binding != nullptr ? binding->GetErrorText(2048) : std::string();
            // The library's reason stands on a line of its own.
            const std::string separator = libraryText.empty() || libraryText.back() == '\n' ? "" : "\n";
            AddError("Process Image Error", libraryText + separator + "Failed to process image");
        }
        busy.store(false);
        return false;
    } catch (...) {
        runState.store(RunState::FatalError);
        try {
            const std::string libraryText = binding != nullptr ? binding->GetErrorText(2048) : std::string();
            AddError("Fatal error", productName + "Fatal error: " + libraryText);
        } catch (...) {
            // Out of memory even for the message: the fatal state still closes the window.
        }
        return false;
    }
}
