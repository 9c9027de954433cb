// The list of photographs for batch work, with its thumbnails.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FloatImage.h"
#include "engine/ReleaseQueue.h"

enum class BatchState : int32_t {
    Empty = 0,
    LoadingPreviews = 2,
    Processing = 3,
    Stopped = 4,
    Done = 6,
};

struct BatchItem {
    std::wstring path;
    FloatImage thumbnail;
    platform::Texture* texture = nullptr;
    bool removeRequested = false;
};

class BatchList {
public:
    explicit BatchList(ReleaseQueue* releaseQueue) : releaseQueue_(releaseQueue) {}
    ~BatchList() { Clear(); }
    BatchList(const BatchList&) = delete;
    BatchList& operator=(const BatchList&) = delete;

    // Stops the thumbnail loader, hands the thumbnails to the release queue
    // and empties the list.
    void Clear();

    std::atomic<BatchState> batchState{BatchState::Empty};
    std::atomic<bool> stopLoader{false};
    std::mutex listMutex;
    std::vector<BatchItem> items;
    std::thread loaderThread;

private:
    ReleaseQueue* releaseQueue_;
};
