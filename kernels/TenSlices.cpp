/*
 * Holds the process-wide test switch that makes RunInTenSlices treat chosen slices as if their
 * threads had not started.
 */
#include "kernels/TenSlices.h"

namespace kernels {
namespace {
std::atomic<int> firstFailingSlice{-1};
}

void SetSliceThreadFailureForTesting(int firstFailing) { firstFailingSlice.store(firstFailing); }

bool SliceThreadFailsForTesting(int slice) {
    const int first = firstFailingSlice.load(std::memory_order_relaxed);
    return first >= 0 && slice >= first;
}

}  // namespace kernels
