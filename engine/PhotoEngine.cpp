// Life cycle of the engine: construction, destruction order, giving up the
// open photograph and the window's objects, and error collection.
#include "engine/PhotoEngine.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "engine/ToastQueue.h"
#include "engine/synaptor/SynaptorBinding.h"
#include "imageio/ImageLibraries.h"

PhotoEngine::PhotoEngine() : uiThreadId(std::this_thread::get_id()) {
    modelNames.clear();
    modelBytes.clear();
    bindings.clear();
    deviceNames.clear();
    modelResourceIds = {120, 124};
    InitializeImageLibraries();
}

PhotoEngine::~PhotoEngine() {
    photoOpening.Stop();  // it reads with this engine's window and queue
    uploads.StopAndJoin();
    saveStopRequested = true;
    if (saveThread.joinable()) saveThread.join();
    JoinBatchWrite(batchRun);  // a file being written is finished
    EndBatchLanes(batchRun);   // so is each lane's, and their engines go
    if (processingThread.joinable()) processingThread.join();
    batchList.Clear();
    ReleaseImageBase();
    for (std::unique_ptr<SynaptorBinding>& binding : bindings) {
        if (!binding) continue;
        if (binding->deallocateModel != nullptr) binding->deallocateModel(binding->context);
        binding.reset();
    }
    bindings.clear();
    modelBytes.clear();
    TerminateImageLibraries();
    // Anything still queued (no interface ran) is released with the queue.
}

void PhotoEngine::AddError(std::string title, std::string text) { errorLog.Add(std::move(title), std::move(text)); }

PhotoEngine::ErrorSnapshot PhotoEngine::GetErrorSnapshot() { return errorLog.GetSnapshot(); }

std::vector<PhotoEngine::TitledError> PhotoEngine::TakePendingErrors() { return errorLog.TakePending(); }

void PhotoEngine::AddToast(int durationMs, ToastType type, const std::string& text, const std::string& title) {
    toastQueue.Add(toasts::MakeToast(durationMs, type, text, title, toasts::Clock::now()));
}

std::deque<Toast> PhotoEngine::TakeToasts() { return toastQueue.Take(); }

void PhotoEngine::ReleaseImage() { ReleaseImageBase(); }

void PhotoEngine::ReleaseImageBase() {
    try {
        JoinProcessing();
        releaseQueue.Push(resultTexture);
        resultTexture = nullptr;
        releaseQueue.Push(originalTexture);
        originalTexture = nullptr;
        ClearComposite();
        for (std::unique_ptr<SynaptorBinding>& binding : bindings) {
            if (!binding || binding->deallocateImage == nullptr) continue;
            try {
                binding->deallocateImage(binding->context);
            } catch (...) {
                // The library took its pixels back or failed to; either way
                // nothing may read them any more.
            }
        }
        networkOutput = SynaptorImage{0, 0, 0, nullptr};
        outputPatched = false;
        networkPatches.clear();
        outputValid = false;
        imageHandler.Release();
        zoomTarget = 1.0f;
        {
            std::lock_guard lock(displayMutex);
            previewState.Reset();
        }
        preview.Free();
        displaySource.Free();
        result.Free();
        mask.reset();
        currentPath.clear();
        // No photograph, no face estimate: the Auto button shows no face.
        faceRatio = -1.0f;
        OnImageReleased();
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
    }
}

void PhotoEngine::ReleaseTextures() {
    ClearComposite();
    releaseQueue.ReleaseAll();
    for (platform::Texture** slot : {&resultTexture, &originalTexture}) {
        if (*slot != nullptr) (*slot)->Release();
        *slot = nullptr;
    }
    icons.ReleaseAll();
}

void PhotoEngine::ReleaseDevice() {
    // The GL objects behind these handles belong to the window layer, which
    // destroys them with the window; the engine only forgets them here.
    renderTargetView = nullptr;
    swapChain = nullptr;
    deviceContext = nullptr;
    device = nullptr;
}
