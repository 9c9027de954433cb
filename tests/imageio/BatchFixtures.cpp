/*
 * Helpers that let a test drive a photo engine through a batch without a window and hold it at
 * chosen points. BatchEngine overrides the display render and the preview load, so a test can
 * block a render on a gate, make it fail, or act just before a photograph is read. RunFrame stands
 * for one frame of the interface, and RunFramesUntil repeats it until a condition holds or time
 * runs out. The remaining functions write sample files, wait for the loader and copy the list's
 * contents out under its lock.
 */
#include "BatchFixtures.h"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "base/Text.h"

namespace batchfixtures {

void Gate::Open() {
    {
        // The flag changes under the mutex, so a waiter cannot miss it between its check and going
        // to sleep. The lock ends before the notification, so a woken thread need not wait for it.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::Wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // Returns at once when the gate is already open, and false only if it is still closed when the
    // time is up. A wait does not use the opening up.
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return open_; });
}

bool Gate::opened() {
    std::lock_guard lock(mutex_);
    return open_;
}

BatchEngine::BatchEngine() { device = &fakeDevice_; }

BatchEngine::~BatchEngine() {
    // The order matters. A render held at the gate must be let go before anything waits for a
    // thread, and the threads use this object's overrides and its fake device, so they have to end
    // before its members do. The device pointer is cleared last, leaving the base class none that
    // points to a destroyed member.
    renderGate.Open();
    CollectSaveThread(true);
    batchList.Clear();
    JoinProcessing();
    photoOpening.Stop();  // it reads with the device
    device = nullptr;
}

bool BatchEngine::Render(bool forDisplay, ProgressFn progress, bool force) {
    // Only display renders are held or made to fail. Others go straight to the base, and a display
    // render whose output is still valid returns before it counts as entered.
    if (!forDisplay) return TestEngine::Render(forDisplay, progress, force);
    if (outputValid.load()) return true;
    renderEntered = true;
    if (holdRender.load()) {
        // As the network does: it ends early once the batch is stopped.
        while (!renderGate.Wait(1)) {
            if (batchList.batchState.load() == BatchState::Stopped) return false;
        }
    }
    if (failRender.load()) {
        AddError("Process Image Error", "Failed to process image");
        return false;
    }
    outputValid = true;
    return TestEngine::Render(forDisplay, progress, force);
}

bool BatchEngine::LoadBatchPreview(BatchItem& item) {
    ++previewCalls;
    // Runs before the photograph is read, so a test can change or hold things at exactly that
    // point. The call is counted even if the load then fails.
    if (beforePreview) beforePreview(item.itemPath);
    return PhotoEngine::LoadBatchPreview(item);
}

std::filesystem::path WritePhoto(const std::filesystem::path& path, int w, int h) {
    FIBITMAP* picture = savefixtures::MakePicture(w, h);
    // The file format follows from the extension in the path. Saving does not release the bitmap,
    // so it is unloaded here.
    fixtures::Save(picture, FreeImage_GetFIFFromFilename(path.c_str()), path);
    FreeImage_Unload(picture);
    return path;
}

std::filesystem::path WriteCorrupt(const std::filesystem::path& path) {
    // The file begins with the bytes of a JPEG and goes on as plain text, so it can be recognised
    // by its start but not decoded. The space after the last escape also ends it, as a hex escape
    // takes in every hex digit that follows.
    std::ofstream(path, std::ios::binary) << "\xFF\xD8\xFF\xE0 this is not a photograph";
    return path;
}

std::wstring W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }

void RunFrame(PhotoEngine& engine) {
    static unsigned frame = 0;
    engine.releaseQueue.ReleaseAll();
    // A save without a thread advances only on every third frame, so several frames pass between
    // its steps. The counter is static and shared by all engines, so the first step may come up to
    // two frames late.
    if (engine.savePending && !engine.saveOnThread && frame % 3 == 0) engine.SaveStep(false);
    ++frame;
    engine.RunDeferredActions();
}

bool RunFramesUntil(PhotoEngine& engine, const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is checked before the first frame, so one that already holds runs none. On a
    // timeout the engine's state goes into the failure message and the caller gets false.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "step " << static_cast<int>(engine.batchRun.step) << " state "
                          << static_cast<int>(engine.batchList.batchState.load()) << " busy " << engine.busy.load()
                          << " threads " << engine.processingThreads.load() << " save " << engine.savePending
                          << " valid " << engine.outputValid.load();
            return false;
        }
        RunFrame(engine);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FinishLoader(PhotoEngine& engine) {
    // Blocks until the loader has ended; with no loader thread to join it does nothing.
    if (engine.batchList.loaderThread.joinable()) engine.batchList.loaderThread.join();
}

std::vector<int32_t> Statuses(PhotoEngine& engine) {
    // The list can be changed by other threads, so it is read under its mutex. The result is a
    // copy, which the test can compare after the lock is gone.
    std::lock_guard lock(engine.batchList.listMutex);
    std::vector<int32_t> out;
    for (const BatchItem& item : engine.batchList.batchItems) out.push_back(item.batchStatus);
    return out;
}

std::vector<std::wstring> Paths(PhotoEngine& engine) {
    std::lock_guard lock(engine.batchList.listMutex);
    std::vector<std::wstring> out;
    for (const BatchItem& item : engine.batchList.batchItems) out.push_back(item.itemPath);
    return out;
}

}  // namespace batchfixtures
