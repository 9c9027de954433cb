// Several photographs of a batch in flight at once, in three stages: a
// reading thread decodes the next photograph while the calling thread
// retouches the current one and a writing thread encodes and writes the one
// before. Each stage takes the photographs in their order and holds one at
// a time, so at most three are in flight and every result is written, and
// reported, in input order.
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
    // Calling thread, in order. False: no photograph after this one is
    // retouched (this one is still handed to write).
    std::function<bool(PipelinePhoto& photo)> retouch;
    // Writing thread, in order; the photograph is freed right after.
    std::function<void(PipelinePhoto& photo)> write;
};

// Runs photographs 0 .. count-1 through the stages and returns when the last
// is written. Without threads (none could be started) the stages run one
// after another on the calling thread.
void RunBatchPipeline(std::size_t count, const PipelineStages& stages);
