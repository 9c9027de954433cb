// The three stages of BatchPipeline.h and their hand-overs: one slot between
// reading and retouching, one between retouching and writing, one lock and
// one condition for all of it (a photograph takes seconds; the hand-overs
// are a handful per photograph).
#include "imageio/BatchPipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace {

class Pipeline {
public:
    Pipeline(std::size_t count, const PipelineStages& stages) : count_(count), stages_(stages) {}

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
                changed_.wait(lock, [&] { return writeSlot_ != nullptr || retouchingDone_; });
                if (writeSlot_ == nullptr) return;
                photo = std::move(writeSlot_);
                writing_ = true;
            }
            stages_.write(*photo);
            const uint64_t planned = photo->plannedBytes;
            photo.reset();  // its memory goes before the room it leaves is counted
            std::lock_guard lock(mutex_);
            writing_ = false;
            plannedInFlight_ -= planned;
            --photosInFlight_;
            changed_.notify_all();
        }
    }

    // The calling thread's part: each photograph read is retouched, then
    // handed to the writer once it is idle.
    void Retouch() {
        for (;;) {
            std::unique_ptr<PipelinePhoto> photo;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return readSlot_ != nullptr || readingDone_; });
                if (readSlot_ == nullptr) break;
                photo = std::move(readSlot_);
                changed_.notify_all();
            }
            const bool goOn = stages_.retouch(*photo);
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return writeSlot_ == nullptr && !writing_; });
            writeSlot_ = std::move(photo);
            if (!goOn) stopReading_ = true;
            changed_.notify_all();
            if (!goOn) break;
        }
        std::lock_guard lock(mutex_);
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
    const std::size_t count_;
    const PipelineStages& stages_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<PipelinePhoto> readSlot_;   // read, not yet taken
    std::unique_ptr<PipelinePhoto> writeSlot_;  // retouched, not yet taken
    bool writing_ = false;
    bool readingDone_ = false;
    bool retouchingDone_ = false;
    bool stopReading_ = false;
    uint64_t plannedInFlight_ = 0;  // of the photographs read and not yet written
    std::size_t photosInFlight_ = 0;
};

void RunInline(std::size_t count, const PipelineStages& stages) {
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_ptr<PipelinePhoto> photo = stages.read(i, 0);
        photo->index = i;
        const bool goOn = stages.retouch(*photo);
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
    pipeline.Retouch();
    writer.join();
    reader.join();
}
