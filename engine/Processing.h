// The processing thread's body and the seams the scheduling tests use.
#pragma once

class PhotoEngine;

// Runs forced render passes for display while requests keep arriving, then
// leaves; see Processing.cpp for how no request is lost at the exit.
void ProcessingThreadMain(PhotoEngine* engine);

namespace processing_testing {
// Makes the next thread starts fail as if the system had no thread to give.
void SetThreadStartFailure(bool fail);
// Called by the processing thread after its last pass, before it gives up
// its place in the count (null: nothing).
void SetLoopExitHook(void (*hook)(PhotoEngine* engine));
}  // namespace processing_testing
