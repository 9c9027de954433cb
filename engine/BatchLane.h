// Retouching lanes of a batch: engines of the program's edition beside the
// first one, each with its own model, that retouch photographs read on
// another thread and end each save with the output bitmap, which another
// thread writes. The command-line batch and the window's batch run them alike
// (imageio/BatchPipeline.h moves the photographs between them).
#pragma once

#include <cstddef>
#include <string>

class PhotoEngine;
struct DetachedWrite;
class OutputBitmapStore;

// Lanes for a batch of count photographs. The network's threads and the face
// search of one photograph leave most processors idle at a time, and the
// reading and writing threads take about one each; a lane per three
// processors keeps the rest busy without more runnable threads than
// processors. At most four, at least one, and no more than photographs.
std::size_t BatchLaneCount(std::size_t count);

// On the lane's own thread: its engine loads the library and the models from
// the program's resources, as the first engine did (which has said all there
// is to say about loading: the lane's messages are dropped). False when it
// cannot; the lane then takes nothing.
bool PrepareBatchLane(PhotoEngine& lane, void* resourceModule);

// Saves the photograph the engine holds to output and keeps the finished
// output bitmap, metadata attached, in file instead of writing it. False,
// file empty, when the save failed (the engine collected why). With a store,
// the bitmap is made over storage a photograph written before gave back
// (its pages mapped already), which file holds until the bitmap is gone.
bool SaveToDetachedWrite(PhotoEngine& engine, const std::wstring& output, bool masked, DetachedWrite& file,
                         OutputBitmapStore* store = nullptr);
