/*
 * Defines the engine's monitor-profile update with an empty body: calling it changes nothing.
 */
#include "engine/PhotoEngine.h"

void PhotoEngine::UpdateMonitorProfile() {}
