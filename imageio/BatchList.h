// The list of photographs gathered for batch work, with their thumbnails and
// the state of the batch. Every field of the list and of its items is read
// and written under listMutex, except the two atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ReleaseQueue.h"

enum class BatchState : int32_t {
    Empty = 0,            // no list in use: single-photograph mode
    LoadingPreviews = 2,  // the list is in use; the loader may be making thumbnails
    Processing = 3,       // a batch run is active
    Stopped = 4,          // a run was stopped, or a file was added to a finished list
    Done = 6,             // a run finished the list
};

// batchStatus of an item after a batch run.
enum : int32_t { BatchStatusNone = 0, BatchStatusNotSaved = 3, BatchStatusSaved = 4 };

struct BatchItem {
    std::wstring itemPath;
    std::wstring itemName;  // shown under the thumbnail
    platform::Texture* thumbnail = nullptr;  // one reference, or null until loaded
    int32_t thumbWidth = 0, thumbHeight = 0;
    int32_t loadFailed = 0;
    int32_t batchStatus = BatchStatusNone;
    bool itemSelected = false;  // the photograph opened from the strip
};

class BatchList {
public:
    explicit BatchList(ReleaseQueue* releaseQueue) : textureReleaseQueue(releaseQueue) {}
    // The owner joins the loader first (Clear); this only frees what is left.
    ~BatchList();
    BatchList(const BatchList&) = delete;
    BatchList& operator=(const BatchList&) = delete;

    // Appends path unless exactly that path is listed; a finished list
    // becomes Stopped, so that its new file can be taken up.
    void Add(std::wstring path);
    // Asks the loader to end after the thumbnail it is making and waits for
    // it. Interface thread only.
    void StopLoader();
    // Stops the loader, hands every thumbnail to the release queue and
    // empties the list (state Empty when it held anything).
    void Clear();
    // Removes the entries with exactly this path (their thumbnails go to the
    // release queue). Takes listMutex.
    void RemoveItem(const std::wstring& path);

    // Whether a list is in use: the interface is in batch mode rather than
    // working on one photograph.
    bool InUse() const { return batchState.load() != BatchState::Empty; }

    // Whether any entry names the same file as path (SameFile), such as a
    // photograph's output name that would write over another photograph of
    // the list. The caller holds listMutex.
    bool ListsFile(const std::wstring& path) const;

    // The text after the last slash or backslash; the whole path without one.
    static std::wstring NameOf(const std::wstring& path);

    std::atomic<BatchState> batchState{BatchState::Empty};
    std::thread loaderThread;
    std::mutex listMutex;
    std::atomic<bool> stopLoader{false};
    std::vector<BatchItem> batchItems;
    std::wstring removePath;
    bool removeRequested = false;
    ReleaseQueue* textureReleaseQueue;
};
