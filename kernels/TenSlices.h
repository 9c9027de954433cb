// Splits per-pixel work over ten short-lived worker threads.
//
// The range [0, n) is cut into ten slices of (n + 9) / 10 items; slice i runs
// body(begin, end) on its own thread, slices that start at or past n get no
// thread, and every thread is joined, in slice order, before the call returns.
// A slice whose thread cannot be started runs on the calling thread, so the
// whole range is always done when the call returns.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

namespace kernels {

inline constexpr int kSliceCount = 10;

// Tests: slices from firstFailing on behave as if their thread could not be
// started (-1: every thread starts).
void SetSliceThreadFailureForTesting(int firstFailing);
bool SliceThreadFailsForTesting(int slice);

template <typename Body>
void RunInTenSlices(int64_t n, Body&& body) {
    if (n <= 0) return;
    const int64_t per = (n + kSliceCount - 1) / kSliceCount;
    std::thread threads[kSliceCount];
    bool inline_[kSliceCount] = {};
    for (int i = 0; i < kSliceCount; ++i) {
        const int64_t begin = i * per;
        if (begin >= n) break;
        const int64_t end = std::min(begin + per, n);
        if (SliceThreadFailsForTesting(i)) {
            inline_[i] = true;
            continue;
        }
        try {
            threads[i] = std::thread([&body, begin, end] { body(begin, end); });
        } catch (const std::exception&) {
            inline_[i] = true;
        }
    }
    for (int i = 0; i < kSliceCount; ++i) {
        if (inline_[i]) {
            const int64_t begin = i * per;
            body(begin, std::min(begin + per, n));
        }
    }
    for (std::thread& t : threads) {
        if (t.joinable()) t.join();
    }
}

}  // namespace kernels
