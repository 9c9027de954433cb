// Textures waiting to be released on the interface thread. Any thread may
// push; only the interface thread drains, so the last reference of a texture
// that another thread let go is always dropped there.
#pragma once

#include <mutex>
#include <vector>

#include "platform/Texture.h"

class ReleaseQueue {
public:
    ReleaseQueue() = default;
    ~ReleaseQueue() { ReleaseAll(); }
    ReleaseQueue(const ReleaseQueue&) = delete;
    ReleaseQueue& operator=(const ReleaseQueue&) = delete;

    // Takes over the caller's reference; null is ignored.
    void Push(platform::Texture* object);
    // Releases everything waiting, in push order.
    void ReleaseAll();
    std::size_t Size();

private:
    std::mutex mutex_;
    std::vector<platform::Texture*> pending_;
};
