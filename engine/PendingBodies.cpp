// Engine operations whose full bodies arrive with the photograph input/output
// and the result outputs; until then they keep the contract with neutral
// results. Each moves to the file of its concern when it is built.
#include "engine/PhotoEngine.h"

bool PhotoEngine::LoadBatchPreview(BatchItem&) { return false; }
