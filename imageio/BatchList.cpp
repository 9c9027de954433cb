/*
 * Adds, finds and removes the entries of a batch, and gives up the thumbnail reference of an entry
 * that goes. Add, Clear and RemoveItem take listMutex themselves while ListsFile relies on its
 * caller's lock, so none of the first three may be called with the lock held. The loader thread is
 * ended by setting stopLoader and then joining it.
 */
#include "imageio/BatchList.h"

#include <algorithm>

#include "imageio/SavePaths.h"

BatchList::~BatchList() {
    // Normally empty by now: the engine clears the list before it goes.
    if (loaderThread.joinable()) {
        stopLoader = true;
        loaderThread.join();
    }
    for (BatchItem& item : batchItems) {
        if (textureReleaseQueue != nullptr) {
            textureReleaseQueue->Push(item.thumbnail);
        } else if (item.thumbnail != nullptr) {
            item.thumbnail->Release();
        }
    }
}

std::wstring BatchList::NameOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"/\\");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

bool BatchList::ListsFile(const std::wstring& path) const {
    return std::any_of(batchItems.begin(), batchItems.end(),
                       [&](const BatchItem& item) { return SameFile(item.itemPath, path); });
}

void BatchList::Add(std::wstring path) {
    std::lock_guard lock(listMutex);
    for (const BatchItem& item : batchItems) {
        if (item.itemPath == path) return;  // exact code units: no case folding
    }
    BatchItem item;
    // The name is taken first, because the next line moves path away.
    item.itemName = NameOf(path);
    item.itemPath = std::move(path);
    batchItems.push_back(std::move(item));
    // Only Done changes here. An Empty state stays Empty, so adding a file does not by itself make
    // InUse true.
    if (batchState.load() == BatchState::Done) batchState = BatchState::Stopped;
}

void BatchList::StopLoader() {
    if (!loaderThread.joinable()) return;
    stopLoader = true;
    loaderThread.join();
}

void BatchList::Clear() {
    // Joined before the lock is taken: the loader needs listMutex to touch the items, so joining
    // it with the lock held could wait for ever.
    StopLoader();
    std::lock_guard lock(listMutex);
    if (batchItems.empty()) return;
    for (auto it = batchItems.rbegin(); it != batchItems.rend(); ++it) {
        if (it->thumbnail == nullptr) continue;
        if (textureReleaseQueue != nullptr) {
            textureReleaseQueue->Push(it->thumbnail);
        } else {
            it->thumbnail->Release();
        }
        it->thumbnail = nullptr;
    }
    batchItems.clear();
    batchState = BatchState::Empty;
}

void BatchList::RemoveItem(const std::wstring& path) {
    std::lock_guard lock(listMutex);
    std::erase_if(batchItems, [&](BatchItem& item) {
        if (item.itemPath != path) return false;
        if (textureReleaseQueue != nullptr) textureReleaseQueue->Push(item.thumbnail);
        item.thumbnail = nullptr;
        return true;
    });
}
