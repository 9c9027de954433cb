// Defines the engine's RunDeferredActions operation.
//
// What the buttons of a frame asked for, carried out after the frame has been
// presented, outside the interface library's frame, in a fixed order. Then
// the photograph the open thread has ready, and one step of the batch run.
#include <exception>

#include "engine/PhotoEngine.h"
#include "ui/SaveAsDialog.h"

void PhotoEngine::RunDeferredActions() {
    if (cancelRequested) {
        cancelRequested = false;
        Cancel();
    }
    const bool batchRunning = batchList.batchState.load() == BatchState::Processing;

    // While a run works through the list, its entries stay as they are.
    if (batchList.removeRequested && batchRunning) {
        batchList.removeRequested = false;
        batchList.removePath.clear();
    }
    if (batchList.removeRequested) {
        batchList.StopLoader();  // it finishes the thumbnail it is making
        bool wasOpen = false;
        {
            std::lock_guard lock(batchList.listMutex);
            for (BatchItem& item : batchList.batchItems) {
                if (item.itemPath != batchList.removePath) continue;
                releaseQueue.Push(item.thumbnail);
                item.thumbnail = nullptr;
                wasOpen = item.itemPath == currentPath;
                break;
            }
        }
        if (wasOpen) ReleaseImage();
        if (photoOpening.PendingPath() == batchList.removePath) DropOpen();
        try {
            batchList.RemoveItem(batchList.removePath);
        } catch (const std::exception&) {
        }
        batchList.removeRequested = false;
        batchList.removePath.clear();
        StartBatchPreviewLoader();  // also settles the state of a list that became empty
    }

    if (clearListRequested) {
        clearListRequested = false;
        if (!batchRunning) {
            batchList.Clear();
            batchList.batchState = BatchState::Empty;
            batchRun.step = BatchRun::Step::Idle;
            DropOpen();
            ReleaseImage();
        }
    }

    const int32_t request = fileRequest;
    fileRequest = FileRequestNone;
    if (request == FileRequestSave && !batchRunning) {
        SaveImage(L"", false, 0, nullptr);
    } else if (request == FileRequestSaveAs && !batchRunning) {
        ui::SaveAsThroughDialog(*this);
    } else if (request == FileRequestOpen) {
        BrowseImages();
    }

    TakeOpenedPhoto();
    AdvanceBatch();
}
