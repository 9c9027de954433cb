// The interface's batch run (see BatchRun.h). Every step runs on the
// interface thread after a frame and returns at once when the work it waits
// for (the open thread, the processing thread, the save steps) is not done yet.
//
// The run takes up the entries whose status is still none, in list order,
// so a resumed run goes on where it stopped and " Start over " (which clears
// the statuses) does the whole list again. An entry that fails is marked
// "Not saved", its message is shown, and the run goes on with the next.
//
// The write of a finished output overlaps the next photograph: the save
// thread stops at the output bitmap (PhotoEngine::detachedWrite), a thread
// of its own writes the file, and the run opens and renders the next
// photograph meanwhile. The entry being written is skipped by the choice of
// the next one and marked when its write is collected; the next save waits
// for it, so at most one bitmap is written beside a photograph.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/MemoryBudget.h"
#include "base/Text.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "imageio/LoadErrors.h"
#include "imageio/SavePaths.h"
#include "platform/ThreadPriority.h"

struct BatchWrite {
    DetachedWrite file;
    std::wstring itemPath;  // the entry it belongs to
    std::thread thread;
    std::atomic<bool> done{false};
    bool written = false;
    std::string why;
};

namespace {
std::mutex writeHookMutex;
std::function<void()> writeHook;
}  // namespace

namespace batchrun_testing {
void SetWriteHook(std::function<void()> hook) {
    std::lock_guard lock(writeHookMutex);
    writeHook = std::move(hook);
}

void CallWriteHook() {
    std::function<void()> hook;
    {
        std::lock_guard lock(writeHookMutex);
        hook = writeHook;
    }
    if (hook) hook();
}
}  // namespace batchrun_testing

void JoinBatchWrite(BatchRun& run) {
    if (run.writing && run.writing->thread.joinable()) run.writing->thread.join();
}

namespace {

// The entry whose output is being written: it has no status yet, and is
// not to be taken again.
std::wstring WritingPath(const BatchRun& run) { return run.writing ? run.writing->itemPath : std::wstring(); }

// The first entry without a status, selected for the strip; false at the end.
bool TakeNextItem(BatchList& list, const std::wstring& writing, std::wstring& path, std::string& name, int& position,
                  int& total) {
    std::lock_guard lock(list.listMutex);
    total = static_cast<int>(list.batchItems.size());
    auto it = std::find_if(list.batchItems.begin(), list.batchItems.end(), [&](const BatchItem& item) {
        return item.batchStatus == BatchStatusNone && item.itemPath != writing;
    });
    if (it == list.batchItems.end()) return false;
    for (BatchItem& item : list.batchItems) item.itemSelected = false;
    it->itemSelected = true;
    path = it->itemPath;
    name = PathForDisplay(it->itemName);
    position = static_cast<int>(it - list.batchItems.begin()) + 1;
    return true;
}

// The entry the run takes after `current`: the first other one without a
// status (and not being written); empty at the end.
std::wstring PathAfter(BatchList& list, const std::wstring& current, const std::wstring& writing) {
    std::lock_guard lock(list.listMutex);
    auto it = std::find_if(list.batchItems.begin(), list.batchItems.end(), [&](const BatchItem& item) {
        return item.batchStatus == BatchStatusNone && item.itemPath != current && item.itemPath != writing;
    });
    return it == list.batchItems.end() ? std::wstring() : it->itemPath;
}

// Room for reading the next photograph while this one is worked on: what
// retouching this one still takes, and as much again for the next.
bool RoomForNextRead(const FloatImage& photo) {
    const uint64_t need = 2 * RetouchBytesPerPixel() * static_cast<uint64_t>(photo.pixelCount());
    return AvailableMemoryBytes() > need;
}

// Room for writing this photograph's output while the next one is opened
// and rendered: the bitmap is part of this one's retouching bytes, the next
// one needs its own.
bool RoomForDetachedWrite(const FloatImage& photo) {
    return AvailableMemoryBytes() > 2 * RetouchBytesPerPixel() * static_cast<uint64_t>(photo.pixelCount());
}

// The output of a photograph would be another photograph of the list.
bool OutputIsListed(BatchList& list, const std::wstring& output) {
    std::lock_guard lock(list.listMutex);
    return list.ListsFile(output);
}

}  // namespace

void PhotoEngine::StartBatch() {
    const BatchState state = batchList.batchState.load();
    // One run at a time; a save still finishing belongs to the run before.
    if (state == BatchState::Empty || state == BatchState::Processing || savePending) return;
    {
        std::lock_guard lock(batchList.listMutex);
        if (batchList.batchItems.empty()) return;
    }
    // A pass that the stop interrupted ends at its next progress report; it
    // must not see the run's Processing state first and carry on.
    if (state == BatchState::Stopped) JoinProcessing();
    // A write still running is marked first: its entry is not taken again.
    // So are the lanes' files written before the stop.
    CollectBatchWrite(true);
    CollectBatchLanes(true);
    bool fresh = true;
    {
        std::lock_guard lock(batchList.listMutex);
        fresh = std::none_of(batchList.batchItems.begin(), batchList.batchItems.end(),
                             [](const BatchItem& item) { return item.batchStatus != BatchStatusNone; });
    }
    if (fresh) {
        batchRun.saved.clear();
        batchRun.failed.clear();
    }
    scaleBeforeChange = PortraitUnset;
    batchList.batchState = BatchState::Processing;
    batchRun.step = BatchRun::Step::Next;
    StartBatchLanes();
}

void PhotoEngine::AdvanceBatch() {
    // Also after a Cancel: the written entries are marked.
    CollectBatchWrite(false);
    // A scale change in the progress popup stops the run with the next
    // frame; the lanes stop at once, before they save with the old scale.
    const bool running = batchList.batchState.load() == BatchState::Processing;
    if (!running || resolutionChanged) StopBatchLanes();
    const bool lanesEnded = CollectBatchLanes(false);
    if (batchRun.step == BatchRun::Step::Idle) return;
    if (resolutionChanged) return;

    auto mark = [&](int32_t status) {
        MarkBatchEntry(batchRun.itemPath, status);
        batchRun.step = running ? BatchRun::Step::Next : BatchRun::Step::Idle;
    };

    auto failedOpen = [&] {
        errorLog.SetTitle(kLoadImageErrorTitle);
        mark(BatchStatusNotSaved);
    };

    switch (batchRun.step) {
        case BatchRun::Step::Idle: return;
        case BatchRun::Step::Next: {
            if (!running) {
                batchRun.step = BatchRun::Step::Idle;
                return;
            }
            // A pass of the photograph that was open runs to its end first.
            if (processingThreads.load() > 0 || savePending) return;
            std::string name;
            int position = 0, total = 0;
            // While lanes run they take the list; what they leave (all of
            // it when none could be loaded) falls to the window's engine.
            if (!lanesEnded) {
                ShowBatchLanesProgress();
                return;
            }
            if (!TakeNextItem(batchList, WritingPath(batchRun), batchRun.itemPath, name, position, total)) {
                // The summary counts the last photograph's write too.
                if (!batchRun.writing) FinishBatch();
                return;
            }
            batchRun.outputPath = RetouchedPathFor(batchRun.itemPath);
            if (OutputIsListed(batchList, batchRun.outputPath)) {
                AddError(kSaveErrorTitle, "Image not saved - it would replace a photograph of the list: " +
                                                   PathForDisplay(batchRun.outputPath));
                mark(BatchStatusNotSaved);
                return;
            }
            statusText = name + " (" + std::to_string(position) + " of " + std::to_string(total) + ")";
            if (device != nullptr) {
                // Read on the open thread: the window keeps drawing meanwhile.
                // It may have been asked for while the one before was retouched.
                batchRun.step = BatchRun::Step::Opening;
                batchRun.readAhead = batchRun.readAhead && photoOpening.PendingPath() == batchRun.itemPath;
                if (!batchRun.readAhead && !RequestOpen(batchRun.itemPath)) mark(BatchStatusNotSaved);
                return;
            }
            if (!LoadImage(batchRun.itemPath)) {
                failedOpen();
                return;
            }
            StartPreview();
            batchRun.step = BatchRun::Step::Render;
            return;
        }
        case BatchRun::Step::Opening: {
            if (!running) {
                DropOpen();
                batchRun.step = BatchRun::Step::Idle;  // the entry keeps no status and is taken up again
                return;
            }
            std::unique_ptr<StagedPhoto> staged = TakeStagedPhoto();
            if (!staged) {
                // Another open took the place of this one: ask again.
                if (!photoOpening.Pending()) batchRun.step = BatchRun::Step::Next;
                return;
            }
            if (staged->path != batchRun.itemPath) {
                batchRun.step = BatchRun::Step::Next;
                return;
            }
            if (batchRun.readAhead && !staged->loaded) {
                // Read beside the photograph before it, the file may not
                // have fitted: read it again on its own.
                batchRun.readAhead = false;
                staged.reset();
                ReleaseImage();
                if (!RequestOpen(batchRun.itemPath)) mark(BatchStatusNotSaved);
                return;
            }
            batchRun.readAhead = false;
            if (!AdoptStagedPhoto(*staged)) {
                failedOpen();
                return;
            }
            ReadAhead();
            batchRun.step = BatchRun::Step::Render;
            return;
        }
        case BatchRun::Step::Render: {
            if (!running) {
                batchRun.step = BatchRun::Step::Idle;  // the entry keeps no status and is taken up again
                return;
            }
            if (processingThreads.load() > 0 || busy.load()) return;
            JoinProcessing();
            if (!outputValid.load()) {
                mark(BatchStatusNotSaved);  // the pass reported why
                return;
            }
            // One write beside a photograph at a time: the one before ends first.
            if (batchRun.writing) return;
            if (RoomForDetachedWrite(imageHandler.sourceImage)) {
                batchRun.preparing = std::make_shared<BatchWrite>();
                detachedWrite = &batchRun.preparing->file;
            }
            SaveImage(batchRun.outputPath, false, 0, nullptr);
            if (!savePending) {
                detachedWrite = nullptr;
                batchRun.preparing.reset();
                mark(BatchStatusNotSaved);
                return;
            }
            // On the save thread, else by the main loop's steps.
            StartSaveThread();
            batchRun.step = BatchRun::Step::Save;
            return;
        }
        case BatchRun::Step::Save: {
            CollectSaveThread(false);
            if (savePending) return;  // the save thread, or the main loop, runs the save's steps
            detachedWrite = nullptr;
            std::shared_ptr<BatchWrite> finished = std::move(batchRun.preparing);
            if (finished && finished->file.bitmap != nullptr) {
                // Written beside the next photograph; marked when collected.
                finished->itemPath = batchRun.itemPath;
                StartBatchWrite(std::move(finished));
                batchRun.step = running ? BatchRun::Step::Next : BatchRun::Step::Idle;
                return;
            }
            if (lastSaveWritten) {
                mark(BatchStatusSaved);
            } else if (running) {
                mark(BatchStatusNotSaved);
            } else {
                batchRun.step = BatchRun::Step::Idle;  // cancelled before the write: nothing was written
            }
            return;
        }
    }
}

void PhotoEngine::ReadAhead() {
    // The next photograph is read while this one is retouched and saved.
    const std::wstring next = PathAfter(batchList, batchRun.itemPath, WritingPath(batchRun));
    if (next.empty() || !RoomForNextRead(imageHandler.sourceImage)) return;
    batchRun.readAhead = photoOpening.Request(next, imageHandler.monitorProfilePath);
}

void PhotoEngine::MarkBatchEntry(const std::wstring& path, int32_t status) {
    {
        std::lock_guard lock(batchList.listMutex);
        for (BatchItem& item : batchList.batchItems) {
            if (item.itemPath == path) item.batchStatus = status;
        }
    }
    const std::string name = PathForDisplay(BatchList::NameOf(path));
    (status == BatchStatusSaved ? batchRun.saved : batchRun.failed).push_back(name);
}

void PhotoEngine::StartBatchWrite(std::shared_ptr<BatchWrite> write) {
    BatchWrite& w = *write;
    batchRun.writing = std::move(write);
    try {
        w.thread = std::thread([&w] {
            platform::RunAsBackgroundThread();  // the window draws meanwhile
            batchrun_testing::CallWriteHook();
            w.written = WriteDetached(w.file, &w.why);
            w.done.store(true);
        });
    } catch (const std::exception&) {
        // No thread: written here, as a save without one would be.
        w.written = WriteDetached(w.file, &w.why);
        w.done.store(true);
    }
}

void PhotoEngine::CollectBatchWrite(bool wait) {
    if (!batchRun.writing) return;
    BatchWrite& w = *batchRun.writing;
    if (!wait && !w.done.load()) return;
    if (w.thread.joinable()) w.thread.join();
    if (!w.written) AddError(kSaveErrorTitle, "Image not saved - " + w.why);
    MarkBatchEntry(w.itemPath, w.written ? BatchStatusSaved : BatchStatusNotSaved);
    batchRun.writing.reset();
}

void PhotoEngine::FinishBatch() {
    batchRun.step = BatchRun::Step::Idle;
    batchList.batchState = BatchState::Done;
    statusText.clear();
    const std::size_t total = batchRun.saved.size() + batchRun.failed.size();
    std::string text = "Saved " + std::to_string(batchRun.saved.size()) + " of " + std::to_string(total) +
                       (total == 1 ? " photograph." : " photographs.");
    if (!batchRun.failed.empty()) {
        text += "\nNot saved:";
        for (const std::string& name : batchRun.failed) text += "\n" + name;
    }
    AddToast(10000, batchRun.failed.empty() ? ToastType::Success : ToastType::Warning, text, "Batch Finished");
}

void PhotoEngine::NoteScaleChangeDuringBatch() {
    // The row noted the scale before this press in scaleBackup; the first
    // change since the run started is the one "Cancel the change" undoes.
    if (scaleBeforeChange == PortraitUnset) scaleBeforeChange = scaleBackup;
    busy = false;
    resolutionChanged = true;
}

void PhotoEngine::CancelScaleChange() {
    if (scaleBeforeChange != PortraitUnset) SetPortraitScale(scaleBeforeChange);
    scaleBeforeChange = PortraitUnset;
}

void PhotoEngine::StartBatchOver() {
    // What the stopped run still writes is marked first, then cleared with the rest.
    CollectBatchWrite(true);
    CollectBatchLanes(true);
    {
        std::lock_guard lock(batchList.listMutex);
        for (BatchItem& item : batchList.batchItems) item.batchStatus = BatchStatusNone;
    }
    StartBatch();
}
