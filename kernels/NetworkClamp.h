// A network output that is a picture, not a mask: every value into 0..1.
#pragma once

#include <cstdint>

namespace kernels {

// count floats in place: below 0 (and NaN) become 0, above 1 become 1.
void ClampToUnitRange(float* values, int64_t count);

}  // namespace kernels
