/*
 * Runs the values through Clamp01 in place; a non-positive count does nothing.
 */
#include "kernels/NetworkClamp.h"

#include "kernels/Blend.h"

namespace kernels {

void ClampToUnitRange(float* values, int64_t count) {
    for (int64_t i = 0; i < count; ++i) values[i] = Clamp01(values[i]);
}

}  // namespace kernels
