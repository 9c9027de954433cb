// Several photographs of a batch in flight at once, in three stages: a
// reading thread decodes the next photograph while retouching lanes retouch
// the ones before and a writing thread encodes and writes the one before
// them. The first lane is the calling thread; each further lane runs on a
// thread of its own, so that several photographs are retouched side by
// side. Lanes take the photographs in their order and the writer writes
// them in that order, so every result is written, and reported, in input
// order. A lane holds one photograph at a time, and one that is done waits
// while as many are done and not yet written as there are lanes (unless it
// is the one the writer waits for).
//
// Memory: a photograph is read only when the memory it plans fits beside
// what the photographs in flight planned. The read is told those bytes and
// says when its photograph did not fit beside them; it is then read again
// once all of them are done, alone, so a photograph that fits alone is
// processed as it would be on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// One photograph in the pipeline; the batch derives its own record from it.
struct PipelinePhoto {
    virtual ~PipelinePhoto() = default;
    std::size_t index = 0;
    // Planned by a read that succeeded; held until the photograph is written.
    uint64_t plannedBytes = 0;
    // The read found no room beside the photographs in flight.
    bool refusedForMemory = false;
};

struct PipelineStages {
    // Reading thread: photograph index, with heldBeside bytes planned by the
    // photographs in flight. Never null.
    std::function<std::unique_ptr<PipelinePhoto>(std::size_t index, uint64_t heldBeside)> read;
    // On lane lane (0: the calling thread), started in order. False: no
    // photograph after this one is written (this one still is); one already
    // taken by another lane is dropped once it is retouched.
    std::function<bool(PipelinePhoto& photo, std::size_t lane)> retouch;
    // Writing thread, in order; the photograph is freed right after.
    std::function<void(PipelinePhoto& photo)> write;
    // Retouching lanes, the calling thread's included.
    std::size_t lanes = 1;
    // Lanes 1 .. lanes-1, on the lane's own thread before it takes a
    // photograph. False: that lane takes none (the others go on).
    std::function<bool(std::size_t lane)> prepareLane;
};

// Runs photographs 0 .. count-1 through the stages and returns when the last
// is written. Without threads (none could be started) the stages run one
// after another on the calling thread; a lane whose thread cannot be
// started is left out.
void RunBatchPipeline(std::size_t count, const PipelineStages& stages);
