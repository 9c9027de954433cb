// The stages of BatchPipeline.h and their hand-overs: one slot between
// reading and the lanes, the photographs done and not yet written between
// the lanes and the writer, one lock and one condition for all of it (a
// photograph takes seconds; the hand-overs are a handful per photograph).
#include "imageio/BatchPipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kNoStop = std::numeric_limits<std::size_t>::max();

class Pipeline {
public:
    Pipeline(std::size_t count, const PipelineStages& stages)
        : count_(count), stages_(stages), lanes_(std::max<std::size_t>(1, stages.lanes)) {}

    void ReaderMain() {
        for (std::size_t i = 0; i < count_; ++i) {
            uint64_t held = 0;
            {
                // The next is read only once the one before is taken.
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return readSlot_ == nullptr || stopReading_; });
                if (stopReading_) break;
                held = plannedInFlight_;
            }
            std::unique_ptr<PipelinePhoto> photo = stages_.read(i, held);
            if (photo->refusedForMemory && held > 0) {
                // No room beside the others: alone, once they are done.
                photo.reset();
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return photosInFlight_ == 0 || stopReading_; });
                if (stopReading_) break;
                lock.unlock();
                photo = stages_.read(i, 0);
            }
            photo->index = i;
            std::lock_guard lock(mutex_);
            if (stopReading_) break;
            plannedInFlight_ += photo->plannedBytes;
            ++photosInFlight_;
            readSlot_ = std::move(photo);
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        readingDone_ = true;
        changed_.notify_all();
    }

    void WriterMain() {
        for (;;) {
            std::unique_ptr<PipelinePhoto> photo;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return Next() != done_.end() || retouchingDone_; });
                const auto next = Next();
                if (next == done_.end()) return;
                photo = std::move(*next);
                done_.erase(next);
                writing_ = true;
            }
            stages_.write(*photo);
            std::lock_guard lock(mutex_);
            writing_ = false;
            ++nextWrite_;
            Forget(std::move(photo));
        }
    }

    // One lane: each photograph it takes is retouched, then handed to the
    // writer. Every lane that started ends it.
    void Lane(std::size_t lane) {
        for (;;) {
            std::unique_ptr<PipelinePhoto> photo;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return readSlot_ != nullptr || readingDone_; });
                if (readSlot_ == nullptr) break;
                photo = std::move(readSlot_);
                changed_.notify_all();
                if (photo->index > stopAt_) {
                    Forget(std::move(photo));
                    continue;
                }
            }
            const bool goOn = stages_.retouch(*photo, lane);
            std::unique_lock lock(mutex_);
            if (!goOn && photo->index < stopAt_) {
                stopAt_ = photo->index;
                stopReading_ = true;
            }
            if (photo->index > stopAt_) {
                Forget(std::move(photo));
                changed_.notify_all();
                continue;
            }
            // A photograph done early waits while the writer is behind by as
            // many as there are lanes: the one it waits for never does.
            changed_.wait(lock, [&] { return photo->index == nextWrite_ || DoneBehind() < lanes_; });
            done_.push_back(std::move(photo));
            changed_.notify_all();
        }
        EndLane();
    }

    void StartLanes(std::size_t lanes) {
        std::lock_guard lock(mutex_);
        lanesRunning_ = lanes;
    }

    void EndLane() {
        std::lock_guard lock(mutex_);
        if (--lanesRunning_ > 0) return;
        retouchingDone_ = true;
        stopReading_ = true;
        changed_.notify_all();
    }

    // Ends a writer that has nothing to write (the reader never started).
    void EndWriter() {
        std::lock_guard lock(mutex_);
        retouchingDone_ = true;
        changed_.notify_all();
    }

private:
    // Under the lock.
    std::vector<std::unique_ptr<PipelinePhoto>>::iterator Next() {
        return std::find_if(done_.begin(), done_.end(), [&](const auto& p) { return p->index == nextWrite_; });
    }

    std::size_t DoneBehind() const { return done_.size() + (writing_ ? 1 : 0); }

    // A photograph leaves the pipeline, written or dropped; under the lock.
    // Its memory goes before the room it leaves is counted.
    void Forget(std::unique_ptr<PipelinePhoto> photo) {
        const uint64_t planned = photo->plannedBytes;
        photo.reset();
        plannedInFlight_ -= planned;
        --photosInFlight_;
        changed_.notify_all();
    }

    const std::size_t count_;
    const PipelineStages& stages_;
    const std::size_t lanes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<PipelinePhoto> readSlot_;                 // read, not yet taken
    std::vector<std::unique_ptr<PipelinePhoto>> done_;        // retouched, not yet taken by the writer
    std::size_t nextWrite_ = 0;                                // index the writer writes next
    std::size_t stopAt_ = kNoStop;                             // nothing after it is written
    std::size_t lanesRunning_ = 0;
    bool writing_ = false;
    bool readingDone_ = false;
    bool retouchingDone_ = false;
    bool stopReading_ = false;
    uint64_t plannedInFlight_ = 0;  // of the photographs read and not yet written or dropped
    std::size_t photosInFlight_ = 0;
};

void RunInline(std::size_t count, const PipelineStages& stages) {
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<PipelinePhoto> photo = stages.read(i, 0);
        photo->index = i;
        const bool goOn = stages.retouch(*photo, 0);
        stages.write(*photo);
        if (!goOn) return;
    }
}

}  // namespace

void RunBatchPipeline(std::size_t count, const PipelineStages& stages) {
    if (count == 0) return;
    Pipeline pipeline(count, stages);
    std::thread reader, writer;
    try {
        writer = std::thread([&] { pipeline.WriterMain(); });
        reader = std::thread([&] { pipeline.ReaderMain(); });
    } catch (const std::exception&) {
        // The writer, when it started, ends at once: nothing was retouched.
        pipeline.EndWriter();
        if (writer.joinable()) writer.join();
        RunInline(count, stages);
        return;
    }
    // The lanes are counted before any of them can end.
    const std::size_t lanes = std::max<std::size_t>(1, std::min(stages.lanes, count));
    pipeline.StartLanes(lanes);
    std::vector<std::thread> more;
    for (std::size_t lane = 1; lane < lanes; ++lane) {
        try {
            more.emplace_back([&pipeline, &stages, lane] {
                if (!stages.prepareLane || stages.prepareLane(lane)) {
                    pipeline.Lane(lane);
                } else {
                    pipeline.EndLane();
                }
            });
        } catch (const std::exception&) {
            pipeline.EndLane();  // this lane never started
        }
    }
    pipeline.Lane(0);
    for (std::thread& t : more) t.join();
    writer.join();
    reader.join();
}
