// The engine's own forms of the host outputs: no mask channel, no result
// with a mask. The edition classes that have them override both.
#include "engine/PhotoEngine.h"

FloatImage PhotoEngine::GetMask(const std::string&, bool) { return {}; }

bool PhotoEngine::GetResultWithMask(FloatImage&, bool) { return false; }

bool PhotoEngine::SetResultMaskAlpha(int64_t, int64_t, float*) { return false; }
