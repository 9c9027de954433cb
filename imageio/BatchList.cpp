#include "imageio/BatchList.h"

void BatchList::Clear() {
    stopLoader = true;
    if (loaderThread.joinable()) loaderThread.join();
    stopLoader = false;
    std::lock_guard lock(listMutex);
    for (BatchItem& item : items) {
        if (releaseQueue_ != nullptr) {
            releaseQueue_->Push(item.texture);
        } else if (item.texture != nullptr) {
            item.texture->Release();
        }
        item.texture = nullptr;
    }
    items.clear();
    batchState = BatchState::Empty;
}
