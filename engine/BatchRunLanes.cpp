// Lanes of the window's batch run: headless engines of the window's edition
// retouch and save the entries of the list as the command-line batch does,
// several photographs in flight at once: a reading thread, the lanes and a
// writing thread (imageio/BatchPipeline.h), started from one thread of
// their own (the lanes' thread) under the batch policy, so the interface
// keeps its frames. While they run, the window's own engine takes no entry
// (it would retouch one photograph in the time the lanes do several, and
// its display pass and textures cost the interface its frames); it shows
// their progress, and takes up whatever they leave when they end (all of
// the list when no lane could be loaded).
//
// A lane never marks an entry itself: the outcome of each photograph goes to
// the interface thread, which shows its messages and marks it, so the strip
// and the summary stay right.
//
// A stop (Cancel, a portrait-scale change) ends every lane soon: nothing new
// is read, a network run ends at its next progress report, and what is not
// yet written is dropped without a mark (Resume takes it up again). A write
// already under way ends (through a temporary file: no half-written file is
// left), and its entry is marked.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "base/MemoryBudget.h"
#include "base/Text.h"
#include "engine/BatchLane.h"
#include "engine/Parameters.h"
#include "engine/PhotoEngine.h"
#include "imageio/BatchPipeline.h"
#include "imageio/ImageSaving.h"
#include "imageio/LoadErrors.h"
#include "imageio/SavePaths.h"
#include "platform/ThreadPriority.h"

namespace batchlanes {

// One entry in the lanes: its read, its retouch and its file.
struct LanePhoto : PipelinePhoto {
    std::wstring path;  // empty: nothing was left to take, or the run stopped
    std::wstring output;
    bool outputListed = false;  // the output would replace a photograph of the list
    ImageHandler handler;
    bool loaded = false;
    ReportedError load;  // the read's message, also when it went on
    bool opened = false;  // made the lane's open photograph
    DetachedWrite file;   // no bitmap: nothing to write
    std::vector<PhotoEngine::TitledError> errors;
    std::deque<Toast> toasts;
    bool dropped = false;  // the run stopped before its file: no mark
};

// A photograph the lanes are done with, for the interface thread to mark.
struct BatchLaneOutcome {
    std::wstring path;
    int32_t status = BatchStatusNotSaved;
    bool openFailed = false;  // titled as a load that failed
    std::vector<PhotoEngine::TitledError> errors;
    std::deque<Toast> toasts;
};

}  // namespace batchlanes

using batchlanes::BatchLaneOutcome;
using batchlanes::LanePhoto;

// The engines of the lanes, kept from one run to the next (they load their
// model once), and the run under way.
struct BatchRunLanes {
    PhotoEngine& window;
    void* resourceModule = nullptr;
    std::function<bool(PhotoEngine& lane)> load;
    std::vector<std::unique_ptr<PhotoEngine>> engines;
    int32_t modelRevision = -1;  // the window's when the engines were made
    // Each lane's own byte, set on its thread (no packed bits two lanes would share).
    std::vector<uint8_t> loaded;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::size_t count = 0;  // entries without a status when the run started
    // Reading thread only: the entries taken, and which one each photograph read.
    std::set<std::wstring> taken;
    std::map<std::size_t, std::wstring> takenAt;
    std::mutex outcomeMutex;
    std::vector<BatchLaneOutcome> outcomes;
    // Under outcomeMutex: the entry read last and its place, for the popup.
    std::string latestName;
    int latestPosition = 0, listSize = 0;
    std::size_t done = 0;
    // The output bitmaps' storage, kept from one photograph of a run for the next.
    OutputBitmapStore outputStore;

    explicit BatchRunLanes(PhotoEngine& w) : window(w) {}

    bool Load(std::size_t lane) {
        if (loaded[lane] != 0) return true;
        PhotoEngine& engine = *engines[lane];
        const bool ok = load ? load(engine) : PrepareBatchLane(engine, resourceModule);
        if (ok) engine.batchWithoutDisplay = true;
        loaded[lane] = ok ? 1 : 0;
        return ok;
    }

    // The first entry without a status that the lanes have not taken; empty
    // when none is left.
    std::wstring Take(std::wstring& output, bool& outputListed) {
        BatchList& list = window.batchList;
        std::lock_guard lock(list.listMutex);
        auto it = std::find_if(list.batchItems.begin(), list.batchItems.end(), [&](const BatchItem& item) {
            return item.batchStatus == BatchStatusNone && taken.count(item.itemPath) == 0;
        });
        if (it == list.batchItems.end()) return {};
        taken.insert(it->itemPath);
        output = RetouchedPathFor(it->itemPath);
        outputListed = list.ListsFile(output);
        std::lock_guard latest(outcomeMutex);
        latestName = PathForDisplay(it->itemName);
        latestPosition = static_cast<int>(it - list.batchItems.begin()) + 1;
        listSize = static_cast<int>(list.batchItems.size());
        return it->itemPath;
    }

    std::unique_ptr<PipelinePhoto> Read(std::size_t index, uint64_t heldBeside) {
        auto photo = std::make_unique<LanePhoto>();
        if (stop.load()) return photo;
        // Read again alone after a refusal beside the others: the same entry.
        auto claimed = takenAt.find(index);
        if (claimed == takenAt.end()) {
            std::wstring output;
            bool listed = false;
            const std::wstring path = Take(output, listed);
            if (path.empty()) return photo;
            claimed = takenAt.emplace(index, path).first;
            photo->output = output;
            photo->outputListed = listed;
        } else {
            photo->output = RetouchedPathFor(claimed->second);
        }
        photo->path = claimed->second;
        if (photo->outputListed) return photo;
        SetLoadMemoryHeldBeside(heldBeside);
        photo->loaded = ReadPhotograph(photo->handler, photo->path, nullptr, true, photo->load);
        SetLoadMemoryHeldBeside(0);
        if (!photo->loaded && photo->load.text == kLoadMemoryRefusal && heldBeside > 0) {
            photo->refusedForMemory = true;
            return photo;
        }
        if (photo->loaded) {
            const FloatImage& pixels = photo->handler.sourceImage;
            photo->plannedBytes = static_cast<uint64_t>(pixels.pixelCount()) * PlannedRetouchBytesPerPixel();
        }
        return photo;
    }

    bool Retouch(LanePhoto& photo, std::size_t lane) {
        if (photo.path.empty()) return false;  // nothing after it either
        if (stop.load()) {
            photo.dropped = true;
            return true;
        }
        if (photo.outputListed) return true;
        PhotoEngine& engine = *engines[lane];
        // Reported as the window's own open reports what its read said.
        if (photo.load.failed) engine.AddError(kLoadImageErrorTitle, photo.load.text);
        photo.opened = photo.loaded && engine.AdoptReadPhotograph(photo.handler, photo.path);
        // The pass first, as the window's run: a pass that failed has said
        // why, and no save is tried.
        if (photo.opened && engine.Render(false, nullptr, true) && engine.outputValid.load()) {
            // Its output bitmap goes over storage that one written before gave back.
            SaveToDetachedWrite(engine, photo.output, false, photo.file, &outputStore);
        }
        engine.ReleaseImage();
        photo.errors = engine.TakePendingErrors();
        photo.toasts = engine.TakeToasts();
        if (stop.load()) {
            photo.file.Free();
            photo.dropped = true;
        }
        return true;
    }

    void Write(LanePhoto& photo) {
        if (photo.path.empty() || photo.dropped || stop.load()) return;
        BatchLaneOutcome outcome;
        outcome.path = photo.path;
        outcome.errors = std::move(photo.errors);
        outcome.toasts = std::move(photo.toasts);
        outcome.status = BatchStatusNotSaved;
        if (photo.outputListed) {
            outcome.errors.push_back({kSaveErrorTitle, "Image not saved - it would replace a photograph of the list: " +
                                                           PathForDisplay(photo.output)});
        } else if (!photo.opened) {
            outcome.openFailed = true;
        } else if (photo.file.bitmap != nullptr) {
            batchrun_testing::CallWriteHook();
            std::string why;
            if (WriteDetached(photo.file, &why)) {
                outcome.status = BatchStatusSaved;
            } else {
                outcome.errors.push_back({kSaveErrorTitle, "Image not saved - " + why});
            }
        }
        std::lock_guard lock(outcomeMutex);
        outcomes.push_back(std::move(outcome));
        ++done;
    }

    // The lanes' thread: the first lane's engine loads here, the others on
    // their own threads; without the first, the window's engine works alone.
    void Main() {
        platform::RunAsBackgroundThread();  // and every thread started from here
        if (Load(0)) {
            PipelineStages stages;
            stages.read = [this](std::size_t index, uint64_t heldBeside) { return Read(index, heldBeside); };
            stages.retouch = [this](PipelinePhoto& photo, std::size_t lane) {
                return Retouch(static_cast<LanePhoto&>(photo), lane);
            };
            stages.write = [this](PipelinePhoto& photo) { Write(static_cast<LanePhoto&>(photo)); };
            stages.prepareLane = [this](std::size_t lane) { return Load(lane); };
            stages.lanes = engines.size();
            RunBatchPipeline(count, stages);
        }
        // Every photograph has given its storage back: none is held between runs.
        outputStore.FreeKept();
        finished.store(true);
    }
};

void EndBatchLanes(BatchRun& run) {
    if (!run.lanes) return;
    BatchRunLanes& lanes = *run.lanes;
    lanes.stop.store(true);
    for (const auto& engine : lanes.engines) engine->passSuperseded.store(true);
    if (lanes.thread.joinable()) {
        lanes.thread.join();
        FloatImage::KeepFreedStorage(false);
    }
    run.lanes.reset();
}

std::size_t PhotoEngine::BatchLanesWanted(std::size_t entries) const {
    if (!batchRun.makeLaneEngine || device == nullptr || entries == 0) return 0;
    if (batchRun.laneCount >= 0) return std::min<std::size_t>(static_cast<std::size_t>(batchRun.laneCount), entries);
    return BatchLaneCount(entries);
}

void PhotoEngine::StartBatchLanes() {
    std::size_t entries = 0;
    {
        std::lock_guard lock(batchList.listMutex);
        for (const BatchItem& item : batchList.batchItems) entries += item.batchStatus == BatchStatusNone;
    }
    const std::size_t wanted = BatchLanesWanted(entries);
    if (wanted == 0) return;
    if (!batchRun.lanes) batchRun.lanes = std::make_shared<BatchRunLanes>(*this);
    BatchRunLanes& lanes = *batchRun.lanes;
    // A model revision chosen since the lanes loaded theirs: new engines load it.
    if (lanes.modelRevision != modelrevision) {
        lanes.engines.clear();
        lanes.loaded.clear();
        lanes.modelRevision = modelrevision;
    }
    // Made here: an engine starts the image libraries, which only this thread does.
    try {
        while (lanes.engines.size() < wanted) {
            std::unique_ptr<PhotoEngine> engine = batchRun.makeLaneEngine();
            if (!engine) break;
            lanes.engines.push_back(std::move(engine));
            lanes.loaded.push_back(0);
        }
    } catch (const std::exception&) {
    }
    if (lanes.engines.empty()) return;
    lanes.resourceModule = resourceModule;
    lanes.load = batchRun.loadLaneEngine;
    // What the window's run applies to each photograph, as it stands now
    // (the progress popup keeps it while the run goes on).
    for (const auto& engine : lanes.engines) {
        PhotoEngine& lane = *engine;
        WriteParameter(lane.alpha1Target, ReadParameter(alpha1Target));
        WriteParameter(lane.alpha2Target, ReadParameter(alpha2Target));
        lane.SetPortraitScale(ReadParameter(scaleTarget));
        WriteParameter(lane.layerTarget, ReadParameter(layerTarget));
        WriteParameter(lane.intOptionTarget, ReadParameter(intOptionTarget));
        WriteParameter(lane.flagOptionTarget, ReadParameter(flagOptionTarget));
        lane.standalone = standalone;
        lane.autoScaleDetection = autoScaleDetection;
        lane.scaleReferenceSize = scaleReferenceSize;
        lane.scaleFactor = scaleFactor;
        lane.faceSize = faceSize;
        lane.passSuperseded.store(false);
        lane.runState.store(RunState::Running);
    }
    // Each photograph's float copy goes into the storage of one before, as
    // in the command-line batch (the window's engine opens none meanwhile).
    FloatImage::KeepFreedStorage(true);
    lanes.stop.store(false);
    lanes.finished.store(false);
    lanes.count = entries;
    lanes.taken.clear();
    lanes.takenAt.clear();
    lanes.done = 0;
    lanes.latestName.clear();
    try {
        lanes.thread = std::thread([&lanes] { lanes.Main(); });
    } catch (const std::exception&) {
        FloatImage::KeepFreedStorage(false);
        lanes.finished.store(true);  // the window's engine works alone
    }
}

void PhotoEngine::StopBatchLanes() {
    if (!batchRun.lanes || batchRun.lanes->stop.load()) return;
    batchRun.lanes->stop.store(true);
    // A network run in a lane ends at its next progress report.
    for (const auto& engine : batchRun.lanes->engines) engine->passSuperseded.store(true);
}

bool PhotoEngine::CollectBatchLanes(bool wait) {
    if (!batchRun.lanes) return true;
    BatchRunLanes& lanes = *batchRun.lanes;
    if (wait) StopBatchLanes();
    const bool ended = lanes.finished.load() || !lanes.thread.joinable();
    if ((ended || wait) && lanes.thread.joinable()) {
        lanes.thread.join();
        FloatImage::KeepFreedStorage(false);
    }
    std::vector<BatchLaneOutcome> taken;
    {
        std::lock_guard lock(lanes.outcomeMutex);
        taken.swap(lanes.outcomes);
    }
    for (BatchLaneOutcome& outcome : taken) {
        for (PhotoEngine::TitledError& error : outcome.errors) AddError(std::move(error.title), std::move(error.text));
        for (const Toast& toast : outcome.toasts) AddToast(toast.durationMs, toast.type, toast.text, toast.title);
        if (outcome.openFailed) errorLog.SetTitle(kLoadImageErrorTitle);
        MarkBatchEntry(outcome.path, outcome.status);
    }
    return !lanes.thread.joinable();
}

void PhotoEngine::ShowBatchLanesProgress() {
    if (!batchRun.lanes) return;
    BatchRunLanes& lanes = *batchRun.lanes;
    std::lock_guard lock(lanes.outcomeMutex);
    if (!lanes.latestName.empty()) {
        statusText = lanes.latestName + " (" + std::to_string(lanes.latestPosition) + " of " +
                     std::to_string(lanes.listSize) + ")";
    }
    if (lanes.count > 0) progress.store(static_cast<float>(lanes.done) / static_cast<float>(lanes.count));
}
