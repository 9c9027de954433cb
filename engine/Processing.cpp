// The processing thread and the scheduling around it: starting a pass,
// folding requests that arrive during a pass into exactly one more pass,
// waiting for the thread, re-rendering after a parameter change, starting a
// photograph's preview, and cancelling.
//
// Scheduling in short: `passStarted` is cleared by every request and set by
// every pass as it starts; the thread loops while it finds it clear. At most
// one thread holds the count `processingThreads` (claimed 0 -> 1 by a
// compare-and-swap, so two claimants can never both win). A request that
// sees the count taken relies on the running thread; the thread therefore
// looks at `passStarted` once more after it has given up the count, and
// takes the count back for one more pass if a request slipped in between.
#include "engine/Processing.h"

#include <exception>
#include <system_error>

#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "platform/ThreadPriority.h"

namespace {

std::atomic<bool> threadStartFails{false};
std::atomic<void (*)(PhotoEngine*)> loopExitHook{nullptr};

// One forced pass for display; an exception that escapes it is fatal.
bool RunProcessingPass(PhotoEngine* engine) {
    try {
        return engine->Render(true, nullptr, true);
    } catch (const std::exception& e) {
        engine->runState = RunState::FatalError;
        engine->AddError("Fatal error", engine->productName + "Fatal error: " + e.what());
    } catch (...) {
        engine->runState = RunState::FatalError;
        engine->AddError("Fatal error", engine->productName + "Fatal error: unknown exception");
    }
    return false;
}

}  // namespace

namespace processing_testing {
void SetThreadStartFailure(bool fail) { threadStartFails.store(fail); }
void SetLoopExitHook(void (*hook)(PhotoEngine*)) { loopExitHook.store(hook); }
}  // namespace processing_testing

void ProcessingThreadMain(PhotoEngine* engine) {
    for (;;) {
        while (!engine->passStarted.load()) {
            // The pass marks its own start too; marking it here as well keeps a
            // render pass that does not (the engine's default) from looping.
            engine->passStarted.store(true);
            const bool ok = RunProcessingPass(engine);
            engine->busy.store(false);
            if (!ok) break;
        }
        if (auto hook = loopExitHook.load()) hook(engine);
        engine->processingThreads.fetch_sub(1);
        // A request that came after the loop's last look saw the count still
        // held and returned: it is this thread's to serve, unless a new
        // starter has claimed the count (and will start a thread) meanwhile.
        if (engine->passStarted.load()) return;
        int32_t idle = 0;
        if (!engine->processingThreads.compare_exchange_strong(idle, 1)) return;
    }
}

void PhotoEngine::StartProcessing(bool setBusy) {
    passStarted.store(false);
    int32_t idle = 0;
    if (!processingThreads.compare_exchange_strong(idle, 1)) return;  // the running thread takes it
    JoinProcessing();  // a finished thread of an earlier pass
    if (setBusy) busy.store(true);
    try {
        if (threadStartFails.load()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // In the window a waking pass must not take the interface's core mid-frame.
        const bool background = window != nullptr;
        processingThread = std::thread([this, background] {
            if (background) platform::RunAsBackgroundThread();
            ProcessingThreadMain(this);
        });
    } catch (const std::exception& e) {
        processingThreads.fetch_sub(1);
        busy.store(false);
        AddError("Process Image Error", std::string("Failed to start processing: ") + e.what());
    }
}

void PhotoEngine::JoinProcessing() {
    if (!processingThread.joinable()) return;
    if (processingThread.get_id() == std::this_thread::get_id()) return;  // never wait for oneself
    processingThread.join();
}

void PhotoEngine::RerunIfChanged() {
    if (!parametersChanged) return;
    const BatchState state = batchList.batchState.load();
    if (state == BatchState::Processing || state == BatchState::Done) return;
    parametersChanged = false;
    JoinProcessing();
    Render(true, nullptr, false);
}

void PhotoEngine::InvalidateOutput() {
    passStarted.store(false);
    outputValid.store(false);
}

void PhotoEngine::StartPreview() {
    const float s = interfaceScale;
    batchStripHeight = static_cast<int32_t>(s * 20.0f + s * 132.0f + s * 12.0f * 2.5f);
    barHeight = static_cast<int32_t>(s * 36.0f + s * 12.0f * 2.0f);
    if (imageHandler.sourceImage.Empty()) return;
    JoinProcessing();
    // The photograph as loaded, 8-bit, shown as the result too until the
    // first pass has made its own.
    CreateDisplayTexture(preview, &originalTexture);
    if (originalTexture != nullptr) originalTexture->AddRef();
    releaseQueue.Push(std::atomic_ref<platform::Texture*>(resultTexture).exchange(originalTexture));
    StartProcessing(true);
}

void PhotoEngine::Cancel() {
    DropOpen();  // a photograph being read is never shown
    // A fatal error stays: it is what closes the window, and a Cancel must
    // not turn it back into a running state.
    RunState state = runState.load();
    while (state != RunState::FatalError && !runState.compare_exchange_weak(state, RunState::StopRequested)) {
    }
    busy.store(false);
    // A save thread stops between two steps; it reads the photograph until
    // then, so the release waits for its collection.
    const bool saveThreadRuns = saveOnThread;
    if (saveThreadRuns) {
        saveStopRequested.store(true);
    } else {
        savePending = false;
    }
    TakeToasts();
    if (!standalone) {
        state = RunState::StopRequested;
        runState.compare_exchange_strong(state, RunState::Cancelled);
        return;
    }
    const BatchState batch = batchList.batchState.load();
    if (batch == BatchState::Empty) {
        SetAlpha1(ReadParameter(alpha1Target));
        SetAlpha2(ReadParameter(alpha2Target));
    } else if (batch != BatchState::LoadingPreviews) {
        // The stop reaches the network; the lanes beside the run stop too.
        batchList.batchState.store(BatchState::Stopped);
        StopBatchLanes();
    }
    JoinProcessing();
    // A fatal error met while the processing thread stopped stays as well.
    RunState stopped = RunState::StopRequested;
    runState.compare_exchange_strong(stopped, RunState::Running);
    if (saveThreadRuns) {
        releaseAfterSave = true;
        return;
    }
    ReleaseImage();
}
