// The engine's save: starting it, the state machine of its steps, the
// full-size output image and the final write.
//
// A save from the interface advances one step every third frame so the
// progress popup keeps drawing; a save from the command line runs all steps
// before SaveImage returns, since the batch loads the next photograph next.
// The window's batch runs all steps back to back on the save thread
// (StartSaveThread): the window keeps drawing and the run is not paced by
// the frame rate.
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "base/StageTimes.h"
#include "base/Text.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "engine/RenderPass.h"
#include "imageio/ImageFileWriter.h"
#include "imageio/ImageSaving.h"
#include "imageio/SavePaths.h"
#include "kernels/ResultMask.h"
#include "kernels/TenSlices.h"
#include "platform/ThreadPriority.h"

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const std::wstring& path) { return fs::path(WideToPath(path)); }

std::mutex stepHookMutex;
std::function<void(int)> stepHook;

void CallStepHook(int step) {
    std::function<void(int)> hook;
    {
        std::lock_guard lock(stepHookMutex);
        hook = stepHook;
    }
    if (hook) hook(step);
}

// On the save thread the interface thread owns savePending and the status
// text: it ends the save when it collects the thread.
void EndSave(PhotoEngine& engine) {
    engine.busy.store(false);
    engine.saveStep = -1;
    if (engine.saveOnThread) return;
    engine.savePending = false;
    engine.statusText.clear();
}

// Frees what the steps made so far.
void DiscardOutput(PhotoEngine& engine) {
    engine.imageHandler.outputImage.Free();
    engine.imageHandler.outputRows.Clear();
    if (engine.imageHandler.outputBitmap != nullptr) FreeImage_Unload(engine.imageHandler.outputBitmap);
    engine.imageHandler.outputBitmap = nullptr;
    EndSave(engine);
}

void Abandon(PhotoEngine& engine, const std::string& text) {
    engine.AddError(kSaveErrorTitle, text);
    DiscardOutput(engine);
}

// The save thread's body: the steps until the last, or until a Cancel,
// which abandons the save between two steps (nothing is written after it).
void RunSaveSteps(PhotoEngine* engine) {
    platform::RunAsBackgroundThread();  // the window draws meanwhile
    while (engine->saveStep >= 0) {
        CallStepHook(engine->saveStep);
        if (engine->saveStopRequested.load()) {
            DiscardOutput(*engine);
            break;
        }
        try {
            engine->SaveStep(false);
        } catch (...) {
            // Out of memory on the way: reported as a save that failed.
            Abandon(*engine, "Can't save the image - image data missing. Please check that you have enough RAM available");
        }
    }
    engine->saveThreadDone.store(true);
}

// The save's full-size pass, which blends the result even while the mask
// view is held (renderpass::ShowsMaskView). The view itself is left alone:
// a window batch saves on its own thread while the interface draws it.
bool RenderForSave(PhotoEngine& engine, ProgressFn progress) {
    struct Marked {
        explicit Marked(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
        ~Marked() { flag_.store(false); }
        std::atomic<bool>& flag_;
    } marked(engine.saveRenderPass);
    return engine.Render(false, progress, true);
}

// The full-size output image: a render pass that is not for display, so the
// blend is made from the photograph and the network output in the
// photograph's own colours, never the monitor's. Four channels: the result's
// colours and alpha 1, or the result mask as alpha for a masked save.
//
// A batch keeps no full-size result: its pass only readies the network
// output, and the output image is not made either; its rows are blended
// while the output bitmap is built (ImageHandler::outputRows), with the
// result mask as alpha for a masked save.
bool ProduceOutputImage(PhotoEngine& engine, FloatImage& out, ProgressFn progress, bool masked) {
    // A pass running on the processing thread writes the same buffers.
    engine.JoinProcessing();
    const FloatImage& photo = engine.imageHandler.sourceImage;
    const bool withoutResult = engine.batchWithoutDisplay && engine.result.Empty();
    if (!RenderForSave(engine, progress)) return false;

    if (withoutResult) {
        const SynaptorImage& network = engine.networkOutput;
        const bool whole = network.data != nullptr && network.width == photo.width && network.height == photo.height;
        if (!engine.outputValid.load() || !(whole || engine.outputPatched) || photo.channels != 3) return false;
        if (masked && !engine.SetResultMaskAlpha(0, 0, nullptr)) return false;
        const int64_t w = photo.width, h = photo.height;
        engine.imageHandler.outputRows = {photo.width, photo.height, [&engine, w, h, masked](int32_t begin, int32_t end,
                                                                                            float* rgba) {
            // The pixels of rows [first, last) with their alpha.
            const auto rows = [&engine, w, masked](int64_t first, int64_t last, float* into) {
                renderpass::BlendOutputPixels(engine, first * w, (last - first) * w, into);
                if (masked) engine.SetResultMaskAlpha(first * w, (last - first) * w, into);
            };
            rows(begin, end, rgba);
            if (!masked) return true;
            // The mask's ring looks one row beyond the rows asked for.
            std::unique_ptr<float[]> above, below;
            if (begin > 0) {
                above.reset(new (std::nothrow) float[4 * w]);
                if (!above) return false;
                rows(begin - 1, begin, above.get());
            }
            if (end < h) {
                below.reset(new (std::nothrow) float[4 * w]);
                if (!below) return false;
                rows(end, end + 1, below.get());
            }
            kernels::MarkMaskRingRows(rgba, above.get(), below.get(), w, h, begin, end - begin);
            return true;
        }};
        return true;
    }
    const FloatImage& result = engine.result;
    if (result.Empty() || result.width != photo.width || result.height != photo.height || result.channels < 3)
        return false;
    bool filled = out.Allocate(photo.width, photo.height, 4);
    if (filled && masked) {
        filled = engine.GetResultWithMask(out, false);
    } else if (filled) {
        StageTimer timer(Stage::ToBitmap);
        const auto channels = static_cast<int64_t>(result.channels);
        const float* in = result.data();
        float* o = out.data();
        kernels::RunInTenSlices(static_cast<int64_t>(photo.pixelCount()), [&](int64_t begin, int64_t end) {
            for (int64_t p = begin; p < end; ++p) {
                o[4 * p + 0] = in[channels * p + 0];
                o[4 * p + 1] = in[channels * p + 1];
                o[4 * p + 2] = in[channels * p + 2];
                o[4 * p + 3] = 1.0f;
            }
        });
    }
    // The result shown (and handed to a host) is the display pass's, in the
    // monitor's colours: blend it again. The batches leave the display as
    // their render pass left it (the window's batch opens the next
    // photograph next; a second display pass would make and upload the
    // preview's layers again for nothing).
    if (!engine.batchWithoutDisplay && !engine.saveOnThread) engine.Render(true, nullptr, true);
    return filled;
}

// Step 4: the file itself. The XMP packet goes in from the handler's copy;
// a packet that cannot be stored is reported but does not cost the picture.
void WriteOutput(PhotoEngine& engine) {
    ImageHandler& handler = engine.imageHandler;
    const auto format = static_cast<FREE_IMAGE_FORMAT>(handler.outputFormat);
    std::string why;
    {
        const StageTimer timer(Stage::Metadata);
        if (handler.xmpMeta != nullptr &&
            !AttachXmpPacket(handler.outputBitmap, format, handler.xmpMeta,
                             OrientationKeptByTarget(format, handler.sourceBitmap), &why)) {
            engine.AddToast(10000, ToastType::Warning, why, "Saving Image");
        }
    }
    DetachedWrite own;
    DetachedWrite& file = engine.detachedWrite != nullptr ? *engine.detachedWrite : own;
    file.Free();
    file.bitmap = handler.outputBitmap;
    file.format = handler.outputFormat;
    file.flags = handler.saveFlags;
    file.path = engine.savePath;
    handler.outputBitmap = nullptr;
    if (&file != &own) {
        engine.lastSaveWritten = false;
        EndSave(engine);
        return;
    }
    why.clear();
    const bool written = WriteDetached(file, &why);
    if (!written) engine.AddError(kSaveErrorTitle, "Image not saved - " + why);
    engine.lastSaveWritten = written;
    EndSave(engine);
}

}  // namespace

namespace save_testing {
void SetStepHook(std::function<void(int step)> hook) {
    std::lock_guard lock(stepHookMutex);
    stepHook = std::move(hook);
}
}  // namespace save_testing

DetachedWrite::~DetachedWrite() { Free(); }

void DetachedWrite::Free() {
    if (bitmap != nullptr) FreeImage_Unload(bitmap);
    bitmap = nullptr;
}

bool WriteDetached(DetachedWrite& write, std::string* why) {
    const StageTimer timer(Stage::Encode);
    const bool written = WriteImageFileSafely(write.bitmap, static_cast<FREE_IMAGE_FORMAT>(write.format), write.flags,
                                              WideToPath(write.path), why);
    write.Free();
    // The storage under it is free for the next photograph's bitmap.
    write.pixels.Release();
    return written;
}

void PhotoEngine::SaveImage(const std::wstring& path, bool masked, int origin, ProgressFn progressCallback) {
    if (progressCallback != nullptr) saveProgressFn = progressCallback;
    if (savePending) return;  // one save at a time
    lastSaveWritten = false;

    std::wstring target = path;
    if (target.empty()) {
        if (currentPath.empty()) {
            AddError(kSaveErrorTitle, "Can't save the image - no photograph is open");
            return;
        }
        // Save As hands the dialog's answer in (ui/SaveAsDialog.cpp).
        target = RetouchedPathFor(currentPath);
    }
    if (SameFile(target, currentPath)) {
        AddError(kSaveErrorTitle, "Image not saved - it would replace the photograph itself: " + PathForDisplay(target));
        return;
    }

    savePath = target;
    saveMasked = origin == 1 && masked;
    statusText = ToPath(target).filename().string();
    busy.store(true);
    progress.store(0.0f);
    saveStep = 0;
    savePending = true;
    if (origin == 1) {
        // No main loop runs on the command line: the save ends here.
        while (savePending) SaveStep(false);
    }
}

void PhotoEngine::SaveStep(bool print) {
    switch (saveStep) {
        case 0: {
            if (!saveOnThread) statusText = "Saving... " + statusText;  // else set when the thread started
            const FloatImage& photo = imageHandler.sourceImage;
            const std::string size = std::to_string(photo.width) + "x" + std::to_string(photo.height);
            if (print) std::cout << "File: " << PathForDisplay(currentPath) << "\n" << "Size: " << size << "\n";
            // A batch has no result until its save makes it (see ProduceOutputImage).
            if (result.Empty() && !batchWithoutDisplay) {
                Abandon(*this,
                        "Can't save the image - image data missing. Please check that you have enough RAM available");
            } else if (ProduceOutputImage(*this, imageHandler.outputImage, saveProgressFn, saveMasked)) {
                saveStep = 1;
            } else {
                Abandon(*this, "Can't save the image - Failed to get output image");
            }
            break;
        }
        case 1: {
            const bool withAlpha = saveMasked || (ReadParameter(layerTarget) && standalone);
            if (ReportedError why; imageHandler.PrepareImageForSaving(savePath, withAlpha, why)) {
                saveStep = 2;
            } else {
                AddError(kSaveErrorTitle, why.text);
                Abandon(*this, "Image not saved - Failed to prepare image for saving");
            }
            break;
        }
        case 2: saveStep = 3; break;
        case 3:
            if (ReportedError why; imageHandler.StoreMetadata(why)) {
                saveStep = 4;
            } else {
                AddError(kSaveErrorTitle, why.text);
                Abandon(*this, "Image not saved");
            }
            break;
        case 4: WriteOutput(*this); return;
        default: break;
    }
    progress.store(static_cast<float>(saveStep) * 0.25f);
}

bool PhotoEngine::StartSaveThread() {
    if (!savePending || saveOnThread) return false;
    statusText = "Saving... " + statusText;
    saveOnThread = true;
    saveThreadDone.store(false);
    saveStopRequested.store(false);
    try {
        saveThread = std::thread(RunSaveSteps, this);
        return true;
    } catch (const std::exception&) {
        saveOnThread = false;  // the main loop runs the steps instead
        return false;
    }
}

bool PhotoEngine::CollectSaveThread(bool wait) {
    if (!saveOnThread) return true;
    if (!wait && !saveThreadDone.load()) return false;
    if (wait) saveStopRequested.store(true);
    if (saveThread.joinable()) saveThread.join();
    saveOnThread = false;
    savePending = false;
    statusText.clear();
    // A Cancel during the save left the photograph for now: the thread read it.
    if (releaseAfterSave) {
        releaseAfterSave = false;
        ReleaseImage();
    }
    return true;
}
