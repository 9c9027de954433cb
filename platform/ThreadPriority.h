// Background threads of the window (opening, rendering, saving and writing
// photographs, reading thumbnails) run under the scheduler's batch policy:
// they keep their share of the processor, but a waking one does not take the
// core of the interface thread or the software renderer's threads in the
// middle of a frame.
//
// Their nice value stays: a lower priority would hand their time to other
// programs on a busy machine (a window batch took three to five times as
// long beside other work), not only to the interface.
#pragma once

namespace platform {

// Puts the calling thread under the batch policy; threads it starts from
// then on inherit it. Call it only on a thread of its own. False when the
// system refused (the thread keeps its policy).
bool RunAsBackgroundThread();

// Whether the calling thread runs under the batch policy.
bool ThreadIsBackground();

}  // namespace platform
