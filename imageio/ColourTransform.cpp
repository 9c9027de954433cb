/*
 * Runs Little CMS transforms over float images, splitting the pixels into up to ten runs that
 * threads work on side by side. A null transform means a plain copy. The calling thread waits for
 * every slice and does those whose thread could not be started, so the target is complete on
 * return.
 */
#include "imageio/ColourTransform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <system_error>

#include "platform/MonitorProfile.h"

namespace {

constexpr int kSliceCount = 10;
// Below this many pixels an RGBA transform is not worth the threads.
constexpr int64_t kRgbaSingleCallLimit = 65535;
// cmsDoTransform counts pixels in 32 bits; longer runs go in pieces.
constexpr int64_t kMaxPixelsPerCall = int64_t{1} << 30;

// Index of the first slice whose thread start is made to fail; a negative value turns this off.
std::atomic<int> firstFailingThread{-1};

// Does nothing when both images share one buffer, and copies no more floats than the target can
// hold.
void CopyPixels(const FloatImage& source, FloatImage& target) {
    if (source.data() == target.data() || source.data() == nullptr || target.data() == nullptr) return;
    const std::size_t floats = static_cast<std::size_t>(source.channels) * source.pixelCount();
    std::memcpy(target.data(), source.data(), std::min(floats, target.capacity()) * sizeof(float));
}

void TransformInSlices(const FloatImage& source, FloatImage& target, cmsHTRANSFORM transform, int channels) {
    const int64_t n = static_cast<int64_t>(source.pixelCount());
    // Rounded up so that ten slices cover every pixel: 65536 pixels give nine slices of 6554 and a
    // last one of 6550.
    const int64_t slice = (n + kSliceCount - 1) / kSliceCount;
    std::array<TransformSlice, kSliceCount> slices;
    std::array<bool, kSliceCount> started{};
    const int failFrom = firstFailingThread.load(std::memory_order_relaxed);
    for (int k = 0; k < kSliceCount; ++k) {
        // Small images run out early: 12 pixels make slices of 2, so slice 6 gets 0 and slice 7
        // would get -2; both are skipped.
        const int64_t count = std::min(slice, n - k * slice);
        if (count <= 0) continue;
        TransformSlice& s = slices[k];
        s.transform = transform;
        s.source = source.data() + channels * k * slice;
        s.target = target.data() + channels * k * slice;
        s.count = count;
        try {
            if (failFrom >= 0 && k >= failFrom) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            // The thread works on s by reference, so the slices array must outlive it; the joins
            // below ensure that.
            s.thread = std::thread(RunTransformSlice, std::ref(s));
            started[k] = true;
        } catch (const std::exception&) {
            // Done below on this thread: the caller expects the whole target.
        }
    }
    for (int k = 0; k < kSliceCount; ++k) {
        if (started[k]) {
            slices[k].thread.join();
        } else if (slices[k].count > 0) {
            RunTransformSlice(slices[k]);
        }
    }
}

}  // namespace

void RunTransformSlice(TransformSlice& slice) {
    if (slice.transform == nullptr) return;
    // Floats per pixel, colour and extra channels together: 3 for TYPE_RGB_FLT, 4 for
    // TYPE_RGBA_FLT. The same step is used in the target, so the output format needs the same
    // layout.
    const int channels = T_CHANNELS(cmsGetTransformInputFormat(slice.transform)) +
                         T_EXTRA(cmsGetTransformInputFormat(slice.transform));
    int64_t done = 0;
    while (done < slice.count) {
        const int64_t part = std::min(slice.count - done, kMaxPixelsPerCall);
        cmsDoTransform(slice.transform, slice.source + done * channels, slice.target + done * channels,
                       static_cast<cmsUInt32Number>(part));
        done += part;
    }
}

void TransformRgbParallel(const FloatImage& source, FloatImage& target, cmsHTRANSFORM transform) {
    if (transform == nullptr) {
        CopyPixels(source, target);
        return;
    }
    if (source.data() == nullptr || target.data() == nullptr) return;
    TransformInSlices(source, target, transform, 3);
}

void TransformRgbaParallel(const FloatImage& source, FloatImage& target, cmsHTRANSFORM transform) {
    if (transform == nullptr) {
        CopyPixels(source, target);
        return;
    }
    if (source.data() == nullptr || target.data() == nullptr) return;
    const int64_t n = static_cast<int64_t>(source.pixelCount());
    // 65535 pixels still go in one call on this thread; 65536 are sliced.
    if (n <= kRgbaSingleCallLimit) {
        cmsDoTransform(transform, source.data(), target.data(), static_cast<cmsUInt32Number>(n));
        return;
    }
    TransformInSlices(source, target, transform, 4);
}

void SetTransformThreadFailureForTesting(int firstFailing) {
    firstFailingThread.store(firstFailing, std::memory_order_relaxed);
}

// Returns the identity as reported, even for a profile that LoadProfiles would find unusable and
// replace with sRGB.
std::wstring GetMonitorProfilePath(void* window) { return platform::GetMonitorProfile(window).identity; }
