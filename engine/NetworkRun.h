// The main network's tiled run over the photograph.
#pragma once

#include <cstdint>

// The library's progress callback; userData is the engine. Publishes the
// progress, forwards it to the engine's own callback and answers true (stop)
// when a stop, a model reload or a batch stop was asked for.
bool OnSynaptorProgress(void* userData, float percent, intptr_t value1, intptr_t value2);
