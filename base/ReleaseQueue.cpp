/*
 * Gathers texture references under a mutex and releases them in a batch after the lock is dropped.
 */
#include "base/ReleaseQueue.h"

void ReleaseQueue::Push(platform::Texture* object) {
    if (object == nullptr) return;
    std::lock_guard lock(mutex_);
    pending_.push_back(object);
}

void ReleaseQueue::ReleaseAll() {
    std::vector<platform::Texture*> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
    }
    // Runs unlocked, so a Release that led back to Push would not deadlock.
    for (platform::Texture* t : taken) t->Release();
}

std::size_t ReleaseQueue::Size() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}
