// The thumbnail loader of the batch list. One thread walks the list once,
// making the missing thumbnails in order. It holds the list lock only to
// read an entry and to store what it made, never while it reads a file,
// transforms colours or creates a texture, so the strip never waits for it.
#include <algorithm>
#include <exception>
#include <system_error>

#include "engine/PhotoEngine.h"
#include "imageio/ColourTransform.h"
#include "imageio/LoadErrors.h"
#include "platform/ThreadPriority.h"

namespace {

// A list being filled shows as one from the frame the files were added (the
// strip, not the start panel): the state is settled before the loader runs,
// which may start only some frames later on a busy machine. A finished run's
// marks go as the list changes.
void SettleStateForLoading(BatchList& list) {
    std::lock_guard lock(list.listMutex);
    const BatchState state = list.batchState.load();
    if (state == BatchState::Done) {
        for (BatchItem& item : list.batchItems) item.batchStatus = BatchStatusNone;
        list.batchState = BatchState::LoadingPreviews;
    } else if (state == BatchState::Empty) {
        list.batchState = BatchState::LoadingPreviews;
    }
}

}  // namespace

void PhotoEngine::StartBatchPreviewLoader() {
    batchList.StopLoader();
    batchList.stopLoader = false;
    SettleStateForLoading(batchList);
    // The loader never asks the interface library for the scale itself; the
    // strip draws at the style's scale, which is never below 1.
    batchPreviewScale = std::max(interfaceScale, 1.0f);
    try {
        batchList.loaderThread = std::thread([this] {
            platform::RunAsBackgroundThread();  // the window draws meanwhile
            LoadBatchPreviews();
        });
    } catch (const std::system_error& e) {
        // The list stays as it is; the next start tries again.
        AddError("Exception", std::string("Failed to start loading batch previews: ") + e.what());
    }
}

void PhotoEngine::LoadBatchPreviews() {
    SettleStateForLoading(batchList);
    std::size_t i = 0;
    for (;;) {
        if (batchList.stopLoader.load()) return;  // a stopped walk leaves the state as it is
        BatchItem work;
        {
            std::lock_guard lock(batchList.listMutex);
            if (i >= batchList.batchItems.size()) break;
            if (batchList.batchItems[i].thumbnail != nullptr) {
                ++i;
                continue;
            }
            work.itemPath = batchList.batchItems[i].itemPath;
        }
        bool made = false;
        bool threw = false;
        try {
            made = LoadBatchPreview(work);
        } catch (const std::exception&) {
            AddError("Exception", "Exception happened in loading batch previews");
            threw = true;
        }
        std::lock_guard lock(batchList.listMutex);
        auto& items = batchList.batchItems;
        auto it = std::find_if(items.begin(), items.end(),
                               [&](const BatchItem& item) { return item.itemPath == work.itemPath; });
        if (it == items.end()) {
            releaseQueue.Push(work.thumbnail);  // the entry went meanwhile
            continue;
        }
        if (threw) {
            releaseQueue.Push(work.thumbnail);
            ++i;
        } else if (made) {
            if (it->thumbnail != nullptr) releaseQueue.Push(it->thumbnail);
            it->thumbnail = work.thumbnail;
            it->thumbWidth = work.thumbWidth;
            it->thumbHeight = work.thumbHeight;
            ++i;
        } else {
            // The next entry moves up into this index.
            releaseQueue.Push(work.thumbnail);
            items.erase(it);
        }
    }
    std::lock_guard lock(batchList.listMutex);
    if (batchList.batchItems.empty()) batchList.batchState = BatchState::Empty;
}

bool PhotoEngine::LoadBatchPreview(BatchItem& item) {
    ImageHandler handler;
    const int targetHeight = static_cast<int>(132.0f * batchPreviewScale);
    // Each thumbnail's message is added to what is pending, so two failures
    // show two lines.
    ReportedError load;
    const bool loaded = handler.LoadThumbnail(item.itemPath, targetHeight, window, load, false);
    if (load.failed) AddError(kLoadImageErrorTitle, load.text);
    if (!loaded) {
        item.loadFailed = 1;
        return false;
    }
    FloatImage& pixels = handler.sourceImage;
    if (pixels.Empty()) return true;
    item.thumbWidth = pixels.width;
    item.thumbHeight = pixels.height;
    if (handler.rgbaTransform != nullptr) {
        // In place: the thumbnail is the handler's own and goes with it.
        std::lock_guard lock(displayMutex);
        TransformRgbaParallel(pixels, pixels, handler.rgbaTransform);
    }
    CreateTexture(pixels.data(), &item.thumbnail, pixels.width, pixels.height);
    return true;
}
