/*
 * Sizes a batch's set of engines, readies each one and runs its saves. PrepareBatchLane has to
 * succeed before an engine is given photographs. Each save then lends the engine the caller's
 * DetachedWrite for one SaveImage call, and the outcome is read from the pending error and the
 * bitmap left there.
 */
#include "engine/BatchLane.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include <FreeImage.h>

#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "imageio/OutputBitmapStore.h"
#include "platform/Processors.h"

std::size_t BatchLaneCount(std::size_t count) {
    // With 10 processors this gives 3 lanes; two photographs lower that to 2, and a count of 0
    // still yields 1.
    const std::size_t lanes = static_cast<std::size_t>(std::clamp<long>(platform::UsableProcessors() / 3, 1, 4));
    return std::min(lanes, std::max<std::size_t>(count, 1));
}

bool PrepareBatchLane(PhotoEngine& lane, void* resourceModule) {
    try {
        lane.Initialize(3);
        if (!lane.LoadSynaptor(resourceModule, nullptr, 3)) return false;
        // A failed model load is tolerated while modelLoadState is 0.
        if (!lane.LoadMainModel(3, false) && lane.modelLoadState != 0) return false;
    } catch (const std::exception&) {
        return false;
    }
    lane.batchWithoutDisplay = true;
    lane.errorLog.Clear();
    lane.TakeToasts();
    return true;
}

bool SaveToDetachedWrite(PhotoEngine& engine, const std::wstring& output, bool masked, DetachedWrite& file,
                         OutputBitmapStore* store) {
    ImageHandler& handler = engine.imageHandler;
    if (store != nullptr) {
        // In the layout the save will want, alpha as SaveStep decides it.
        const bool withAlpha = masked || (ReadParameter(engine.layerTarget) && engine.standalone);
        // The pointer is overwritten next, so a spare left from an earlier save would leak.
        if (handler.spareOutputBitmap != nullptr) FreeImage_Unload(handler.spareOutputBitmap);
        handler.spareOutputBitmap = store->Allocate(output, handler.highBitDepth, withAlpha, handler.sourceImage.width,
                                                    handler.sourceImage.height, file.pixels);
    }
    engine.detachedWrite = &file;
    engine.SaveImage(output, masked, 1, nullptr);
    engine.detachedWrite = nullptr;
    // A spare the save did not take goes before its storage does.
    if (handler.spareOutputBitmap != nullptr && !file.pixels.Empty()) {
        FreeImage_Unload(handler.spareOutputBitmap);
        handler.spareOutputBitmap = nullptr;
    }
    if (!engine.GetErrorSnapshot().pending && file.bitmap != nullptr) return true;
    // The bitmap goes first because it may lie over the storage in pixels.
    file.Free();
    file.pixels.Release();
    return false;
}
