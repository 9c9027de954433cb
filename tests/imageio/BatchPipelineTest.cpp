// The batch's stages with stand-in work: order, the bound on photographs in
// flight, the memory they hold, the re-read alone, a stop, and lanes that
// retouch side by side (the thread sanitizer build runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "imageio/BatchPipeline.h"

namespace {

struct Record {
    std::mutex mutex;
    std::vector<std::size_t> reads, retouched, written;
    std::vector<uint64_t> heldAtRead;
    std::vector<std::size_t> writtenBeforeRead;  // how many were written when each read began
    uint64_t plannedNotWritten = 0;               // of the photographs read and not yet written
    int inFlight = 0, mostInFlight = 0;
    bool heldMatches = true;  // no read was told less than is held
    std::thread::id readThread, writeThread;
};

// plan[i]: bytes photograph i plans; a read whose photograph does not fit
// in room beside what is held says so, as the memory guard does.
PipelineStages Stages(Record& r, const std::vector<uint64_t>& plan, uint64_t room, std::size_t stopAfter) {
    PipelineStages s;
    s.read = [&r, plan, room](std::size_t i, uint64_t held) {
        auto photo = std::make_unique<PipelinePhoto>();
        std::lock_guard lock(r.mutex);
        r.readThread = std::this_thread::get_id();
        r.reads.push_back(i);
        r.heldAtRead.push_back(held);
        r.writtenBeforeRead.push_back(r.written.size());
        // Never less than the photographs in flight still plan (one may be
        // written between the pipeline's count and this read).
        r.heldMatches = r.heldMatches && held >= r.plannedNotWritten;
        if (plan[i] + held > room) {
            photo->refusedForMemory = true;
            return photo;
        }
        photo->plannedBytes = plan[i];
        r.plannedNotWritten += plan[i];
        r.mostInFlight = std::max(r.mostInFlight, ++r.inFlight);
        return photo;
    };
    s.retouch = [&r, stopAfter](PipelinePhoto& photo, std::size_t) {
        std::lock_guard lock(r.mutex);
        r.retouched.push_back(photo.index);
        return photo.index != stopAfter;
    };
    s.write = [&r](PipelinePhoto& photo) {
        std::this_thread::yield();
        std::lock_guard lock(r.mutex);
        r.writeThread = std::this_thread::get_id();
        r.written.push_back(photo.index);
        r.plannedNotWritten -= photo.plannedBytes;
        if (!photo.refusedForMemory) --r.inFlight;
    };
    return s;
}

std::vector<std::size_t> Upto(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(BatchPipeline, EveryPhotographPassesEveryStageInOrderWithAtMostThreeInFlight) {
    Record r;
    RunBatchPipeline(12, Stages(r, std::vector<uint64_t>(12, 10), UINT64_MAX, SIZE_MAX));
    EXPECT_EQ(r.reads, Upto(12));
    EXPECT_EQ(r.retouched, Upto(12));
    EXPECT_EQ(r.written, Upto(12));
    EXPECT_LE(r.mostInFlight, 3);
    EXPECT_TRUE(r.heldMatches);  // each read is told at least what the photographs in flight plan
    EXPECT_NE(r.readThread, std::this_thread::get_id());
    EXPECT_NE(r.writeThread, std::this_thread::get_id());
    EXPECT_EQ(r.plannedNotWritten, 0u);
}

TEST(BatchPipeline, APhotographWithoutRoomBesideOthersIsReadAgainAloneOnceTheyAreWritten) {
    Record r;
    // Room for two of 100 at once; photograph 3 needs 200 (alone only), 5 more than there is.
    const std::vector<uint64_t> plan = {100, 100, 100, 200, 100, 400, 100};
    RunBatchPipeline(plan.size(), Stages(r, plan, 250, SIZE_MAX));
    EXPECT_EQ(r.retouched, Upto(plan.size()));
    EXPECT_EQ(r.written, Upto(plan.size()));
    EXPECT_TRUE(r.heldMatches);
    for (std::size_t k = 0; k < r.reads.size(); ++k) {
        if (k > 0 && r.reads[k] == r.reads[k - 1]) {
            // The second read of a photograph: alone, everything before it written.
            EXPECT_EQ(r.heldAtRead[k], 0u) << r.reads[k];
            EXPECT_EQ(r.writtenBeforeRead[k], r.reads[k]) << r.reads[k];
        }
    }
    // Photographs 3 and 5 never fit beside another: each was read alone.
    for (std::size_t alone : {3u, 5u}) {
        bool found = false;
        for (std::size_t k = 0; k < r.reads.size(); ++k) found = found || (r.reads[k] == alone && r.heldAtRead[k] == 0);
        EXPECT_TRUE(found) << alone;
    }
    EXPECT_LE(r.mostInFlight, 2);
}

TEST(BatchPipeline, AStopEndsTheBatchAfterThatPhotographIsWritten) {
    Record r;
    RunBatchPipeline(10, Stages(r, std::vector<uint64_t>(10, 1), UINT64_MAX, 3));
    EXPECT_EQ(r.retouched, Upto(4));
    EXPECT_EQ(r.written, Upto(4));
    EXPECT_LE(r.reads.size(), 5u);  // at most the one after it was read ahead
}

// Lanes retouching side by side: photograph 0's retouch waits (up to a
// few seconds) until another lane has begun photograph 1, and later ones
// take turns of different lengths, so lanes finish out of order.
struct LaneRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::size_t> written;
    std::set<std::thread::id> laneThreads;
    std::set<std::size_t> lanesUsed, prepared;
    bool secondBegun = false;
    bool overlapped = false;  // photograph 1 began while photograph 0 was retouched
    std::size_t mostDoneAhead = 0;  // retouched photographs not yet written, at most
    std::size_t retouchedCount = 0;
};

PipelineStages LaneStages(LaneRecord& r, std::size_t lanes, std::size_t stopAfter, std::size_t failingLane,
                          std::chrono::milliseconds overlapWait) {
    PipelineStages s;
    s.lanes = lanes;
    s.read = [](std::size_t, uint64_t) {
        auto photo = std::make_unique<PipelinePhoto>();
        photo->plannedBytes = 1;
        return photo;
    };
    s.prepareLane = [&r, failingLane](std::size_t lane) {
        std::lock_guard lock(r.mutex);
        r.prepared.insert(lane);
        return lane != failingLane;
    };
    s.retouch = [&r, stopAfter, overlapWait](PipelinePhoto& photo, std::size_t lane) {
        std::unique_lock lock(r.mutex);
        r.laneThreads.insert(std::this_thread::get_id());
        r.lanesUsed.insert(lane);
        if (photo.index == 1) {
            r.secondBegun = true;
            r.changed.notify_all();
        }
        if (photo.index == 0) r.overlapped = r.changed.wait_for(lock, overlapWait, [&] { return r.secondBegun; });
        ++r.retouchedCount;
        r.mostDoneAhead = std::max(r.mostDoneAhead, r.retouchedCount - r.written.size());
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(photo.index % 3 == 0 ? 6 : 1));
        return photo.index != stopAfter;
    };
    s.write = [&r](PipelinePhoto& photo) {
        std::lock_guard lock(r.mutex);
        r.written.push_back(photo.index);
    };
    return s;
}

TEST(BatchPipeline, LanesRetouchSideBySideAndTheWriterKeepsInputOrder) {
    const struct {
        const char* name;
        std::size_t lanes, stopAfter, failingLane;
        std::size_t written;   // photographs written, 0 .. written-1
        bool overlap;          // photographs 0 and 1 retouched at once
    } cases[] = {
        {"three lanes", 3, SIZE_MAX, SIZE_MAX, 16, true},
        {"a lane that cannot be prepared is left out", 3, SIZE_MAX, 2, 16, true},
        {"a stop writes nothing after its photograph", 3, 5, SIZE_MAX, 6, true},
        {"no further lane can be prepared", 2, SIZE_MAX, 1, 16, false},
        {"more lanes than photographs", 8, SIZE_MAX, SIZE_MAX, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaneRecord r;
        // One lane alone cannot begin photograph 1 first: it is not waited for.
        const auto wait = std::chrono::milliseconds(c.overlap ? 5000 : 0);
        RunBatchPipeline(16, LaneStages(r, c.lanes, c.stopAfter, c.failingLane, wait));
        EXPECT_EQ(r.written, Upto(c.written));
        EXPECT_EQ(r.overlapped, c.overlap);
        EXPECT_EQ(r.lanesUsed.count(c.failingLane), 0u);
        if (c.overlap) {
            EXPECT_GE(r.laneThreads.size(), 2u);
        }
        // Begun and not yet written: one in each lane, at most as many done
        // (the one being written among them) as there are lanes, and the
        // one the writer waits for.
        EXPECT_LE(r.mostDoneAhead, 2 * c.lanes + 1);
        EXPECT_EQ(r.prepared.count(0), 0u);  // the first lane needs no preparing
    }
}

}  // namespace
