/*
 * Obtains, moves, copies and releases the pixel storage of FloatImage, and hands resampling to the
 * buffer reducers. Allocation works out a checked float count; a big request first tries the one
 * block kept for the whole program, then the large-buffer allocator, while a small one goes to
 * malloc. Release runs through the PixelFree deleter, which may park a big block for a later
 * request. A mutex guards that shared block.
 */
#include "kernels/FloatImage.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "kernels/Downscale.h"
#include "platform/LargeBuffers.h"

int64_t FloatImageStorageCount(int32_t w, int32_t h, int32_t c, int32_t extraPixels) {
    if (w < 0 || h < 0 || c < 0 || extraPixels < 0) return -1;
    // w*h < 2^62 and (w*h + 1 + e) * c < 2^94 could overflow: check each step.
    const int64_t pixels = int64_t{w} * int64_t{h} + 1 + int64_t{extraPixels};
    constexpr int64_t kMaxFloats = std::numeric_limits<int64_t>::max() / static_cast<int64_t>(sizeof(float));
    // Dividing the limit by c tests the product without forming it, so the multiplication below
    // cannot overflow. With c = 0 the result is 0, which AllocateWithExtra refuses. 4000 x 3000 x
    // 3 without extra pixels gives 12,000,001 x 3 = 36,000,003.
    if (c != 0 && pixels > kMaxFloats / c) return -1;
    return pixels * c;
}

namespace {

// Photograph-sized buffers go on huge pages (platform::AllocateLargeBuffer):
// touching a fresh buffer page by page otherwise costs more than the work
// done in it.
constexpr std::size_t kPhotographSized = 4 * platform::kHugePageBytes;

// The storage KeepFreedStorage keeps.
struct Kept {
    std::mutex mutex;
    bool on = false;
    float* storage = nullptr;
    std::size_t floats = 0;
};

Kept& TheKept() {
    static Kept kept;
    return kept;
}

// Takes the kept storage when count floats fit and fill at least half of it.
float* TakeKept(std::size_t count, std::size_t& floats) {
    Kept& kept = TheKept();
    std::lock_guard lock(kept.mutex);
    // The lower bound stops a much smaller image from tying up the block: 100 kept floats serve
    // requests for 50 to 100.
    if (kept.storage == nullptr || count > kept.floats || count < kept.floats / 2) return nullptr;
    float* p = kept.storage;
    floats = kept.floats;
    kept.storage = nullptr;
    kept.floats = 0;
    return p;
}

}  // namespace

void FloatImage::KeepFreedStorage(bool keep) {
    Kept& kept = TheKept();
    std::lock_guard lock(kept.mutex);
    kept.on = keep;
    if (keep) return;
    std::free(kept.storage);
    kept.storage = nullptr;
    kept.floats = 0;
}

void FloatImage::PixelFree::operator()(float* p) const noexcept {
    if (p != nullptr && floats * sizeof(float) >= kPhotographSized) {
        Kept& kept = TheKept();
        std::lock_guard lock(kept.mutex);
        // Only a strictly larger block displaces the kept one; an equal or smaller one is freed
        // below. The comparison uses what the block really holds, not the count the image asked
        // for.
        if (kept.on && floats > kept.floats) {
            std::free(kept.storage);
            kept.storage = p;
            kept.floats = floats;
            return;
        }
    }
    std::free(p);
}

float* FloatImage::AllocatePixels(std::size_t count, std::size_t& floats) {
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float)) return nullptr;
    const std::size_t bytes = count * sizeof(float);
    if (bytes >= kPhotographSized && bytes <= std::numeric_limits<std::size_t>::max() - platform::kHugePageBytes) {
        // A reused block reports its full size through floats, so the deleter can later park it at
        // that size again.
        if (float* p = TakeKept(count, floats)) return p;
        floats = count;
        return static_cast<float*>(platform::AllocateLargeBuffer(bytes));
    }
    floats = count;
    return static_cast<float*>(std::malloc(bytes));
}

FloatImage::FloatImage(FloatImage&& other) noexcept
    : width(other.width), height(other.height), channels(other.channels),
      data_(std::move(other.data_)), capacity_(other.capacity_) {
    // The moved-from pointer becomes null by itself, but these plain numbers do not; without the
    // reset the source would claim a size with no pixels.
    other.width = other.height = other.channels = 0;
    other.capacity_ = 0;
}

FloatImage& FloatImage::operator=(FloatImage&& other) noexcept {
    // Self-assignment would otherwise zero the size of a record that still owns its pixels.
    if (this != &other) {
        width = other.width;
        height = other.height;
        channels = other.channels;
        data_ = std::move(other.data_);
        capacity_ = other.capacity_;
        other.width = other.height = other.channels = 0;
        other.capacity_ = 0;
    }
    return *this;
}

void FloatImage::Free() {
    data_.reset();
    capacity_ = 0;
    width = height = channels = 0;
}

bool FloatImage::AllocateWithExtra(int32_t w, int32_t h, int32_t c, int32_t extraPixels) {
    // Releasing first lets the old block, if it gets parked, serve this very request, and leaves
    // the record empty on the failing returns below.
    Free();
    const int64_t count = FloatImageStorageCount(w, h, c, extraPixels);
    // Zero width or height still passes, because the spare pixel counts; zero channels does not.
    if (count <= 0) return false;
    if (static_cast<uint64_t>(count) > std::numeric_limits<std::size_t>::max() / sizeof(float)) return false;
    std::size_t floats = 0;
    float* p = AllocatePixels(static_cast<std::size_t>(count), floats);
    if (p == nullptr) return false;
    data_ = std::unique_ptr<float[], PixelFree>(p, PixelFree{floats});
    capacity_ = static_cast<std::size_t>(count);
    width = w;
    height = h;
    channels = c;
    return true;
}

bool FloatImage::Allocate(int32_t w, int32_t h, int32_t c) { return AllocateWithExtra(w, h, c, 0); }

bool FloatImage::CopyFrom(const FloatImage& source) {
    if (this == &source) return true;
    if (source.Empty()) {
        Free();
        return true;
    }
    std::size_t floats = 0;
    // The old pixels are held until the copy is complete, so both exist for a while; on failure
    // they are dropped too.
    float* p = AllocatePixels(source.capacity_, floats);
    if (p == nullptr) {
        Free();
        return false;
    }
    std::memcpy(p, source.data_.get(), source.capacity_ * sizeof(float));
    data_ = std::unique_ptr<float[], PixelFree>(p, PixelFree{floats});
    capacity_ = source.capacity_;
    width = source.width;
    height = source.height;
    channels = source.channels;
    return true;
}

void FloatImage::DownscaleRgb(const FloatImage& source, FloatImage& destination) {
    DownscaleRgbBuffer(source.data(), source.width, source.height, destination.data(), destination.width,
                       destination.height);
}

void FloatImage::DownscaleToRgba(const FloatImage& source, FloatImage& destination) {
    DownscaleToRgbaBuffer(source.data(), source.width, source.height, destination.data(), destination.width,
                          destination.height);
}
