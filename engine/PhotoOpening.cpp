// The open thread (see PhotoOpening.h). A request replaces the one waiting;
// the thread takes one job at a time and keeps its result only when no later
// request came meanwhile. Stale results are freed outside the lock.
#include "engine/PhotoOpening.h"

#include <exception>
#include <utility>

#include "base/ReleaseQueue.h"
#include "platform/ThreadPriority.h"

namespace {
std::mutex hookMutex;
std::function<void(const std::wstring&)> stageHook;

void CallStageHook(const std::wstring& path) {
    // The hook is copied under the lock and called after it is released, so a hook that holds the
    // thread does not block SetStageHook.
    std::function<void(const std::wstring&)> hook;
    {
        std::lock_guard lock(hookMutex);
        hook = stageHook;
    }
    if (hook) hook(path);
}
}  // namespace

namespace opening_testing {
void SetStageHook(std::function<void(const std::wstring& path)> hook) {
    std::lock_guard lock(hookMutex);
    stageHook = std::move(hook);
}
}  // namespace opening_testing

StagedPhoto::~StagedPhoto() {
    if (releaseQueue == nullptr) return;
    releaseQueue->Push(resultTexture);
    releaseQueue->Push(originalTexture);
}

bool PhotoOpening::Request(const std::wstring& path, const std::wstring& monitorProfilePath) {
    std::unique_ptr<StagedPhoto> stale;
    std::thread finished;
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        // The number tells a current job from an outdated one: if job 1 is being read when this
        // makes latest_ 2, ThreadMain later finds 1 != 2 and frees that result.
        ++latest_;
        waiting_ = Job{path, monitorProfilePath, latest_};
        pending_ = true;
        pendingPath_ = path;
        stale = std::move(finished_);
        // ThreadMain clears running_ under the same lock in which it finds nothing waiting, so a
        // running thread is sure to see this job, and otherwise a new one starts here.
        if (!running_) {
            running_ = true;
            start = true;
            finished = std::move(thread_);
        }
    }
    // Assigning to a std::thread that is still joinable ends the program, so the old thread is
    // joined first, outside the lock it may still be releasing.
    if (finished.joinable()) finished.join();  // it has returned already
    if (!start) return true;
    try {
        thread_ = std::thread(&PhotoOpening::ThreadMain, this);
        return true;
    } catch (const std::exception&) {
        std::lock_guard lock(mutex_);
        running_ = false;
        pending_ = false;
        pendingPath_.clear();
        waiting_.reset();
        return false;
    }
}

void PhotoOpening::Drop() {
    // Declared before the lock, so it is destroyed after the lock is released.
    std::unique_ptr<StagedPhoto> stale;
    std::lock_guard lock(mutex_);
    // No job carries this new number, so a read in progress no longer matches when it ends.
    ++latest_;
    waiting_.reset();
    pending_ = false;
    pendingPath_.clear();
    stale = std::move(finished_);
}

std::unique_ptr<StagedPhoto> PhotoOpening::Take() {
    std::lock_guard lock(mutex_);
    if (!finished_) return nullptr;
    // Request empties finished_, so a result found here belongs to the latest request and clearing
    // the pending state loses no newer one.
    pending_ = false;
    pendingPath_.clear();
    return std::move(finished_);
}

bool PhotoOpening::Pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool PhotoOpening::Ready() const {
    std::lock_guard lock(mutex_);
    return finished_ != nullptr;
}

std::wstring PhotoOpening::PendingPath() const {
    std::lock_guard lock(mutex_);
    return pendingPath_;
}

void PhotoOpening::Stop() {
    // With nothing waiting, the thread returns after the stage call it is in; the join lasts until
    // then.
    Drop();
    if (thread_.joinable()) thread_.join();
}

void PhotoOpening::ThreadMain() {
    platform::RunAsBackgroundThread();  // the window draws meanwhile
    for (;;) {
        Job job;
        {
            std::lock_guard lock(mutex_);
            if (!waiting_) {
                running_ = false;
                return;
            }
            job = std::move(*waiting_);
            waiting_.reset();
        }
        std::unique_ptr<StagedPhoto> staged;
        try {
            CallStageHook(job.path);
            staged = stage_(job.path, job.monitorProfilePath);
        } catch (const std::exception&) {
            staged.reset();  // out of memory on the way: reported as a failed open below
        }
        // Also reached when stage_ returns null. The failure travels as a photograph with loaded
        // false, so Take still delivers it; it holds no textures and needs no release queue.
        if (!staged) {
            staged = std::make_unique<StagedPhoto>(nullptr);
            staged->path = job.path;
            staged->errorTitle = "Allocation Error";
            staged->errorText = "Not enough RAM to process the image!";
        }
        std::unique_ptr<StagedPhoto> stale;
        {
            std::lock_guard lock(mutex_);
            if (job.number == latest_) {
                finished_ = std::move(staged);
            } else {
                stale = std::move(staged);
            }
        }
    }
}
