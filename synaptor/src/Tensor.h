// Planar float tensors with padded, 64-byte aligned rows.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace synaptor {

inline long RoundUp(long value, long multiple) { return (value + multiple - 1) / multiple * multiple; }

struct FreeFloats {
    void operator()(float* p) const noexcept { std::free(p); }
};
using FloatArray = std::unique_ptr<float[], FreeFloats>;

// Storage for count floats, 64-byte aligned; null when it cannot be had.
// Large buffers go on huge pages: touching a fresh buffer page by page
// otherwise costs more than the work done in it.
inline float* AllocateFloats(std::size_t count) noexcept {
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (count > (static_cast<std::size_t>(-1) - kHugePage) / sizeof(float)) return nullptr;
    const std::size_t bytes = count * sizeof(float);
    const std::size_t alignment = bytes >= 4 * kHugePage ? kHugePage : 64;
    const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
    if (p != nullptr && alignment == kHugePage) madvise(p, rounded, MADV_HUGEPAGE);
    return static_cast<float*>(p);
}

// AllocateFloats that throws std::bad_alloc instead of returning null.
inline FloatArray AllocFloatArray(std::size_t count) {
    float* p = AllocateFloats(count);
    if (p == nullptr) throw std::bad_alloc();
    return FloatArray(p);
}

// Zero-filled aligned storage that only grows.
class FloatBuffer {
public:
    float* Reserve(std::size_t count) {
        if (count > capacity_) {
            const std::size_t padded = static_cast<std::size_t>(RoundUp(static_cast<long>(count), 16));
            data_ = AllocFloatArray(padded);
            std::memset(data_.get(), 0, padded * sizeof(float));
            capacity_ = count;
        }
        return data_.get();
    }
    float* data() const { return data_.get(); }

private:
    FloatArray data_;
    std::size_t capacity_ = 0;
};

// A view of channels planes of height rows; each row holds width values and
// is rowStride >= RoundUp(width, 16) long, so row kernels may run whole
// vectors past the width.
struct Tensor {
    int channels = 0;
    int width = 0;
    int height = 0;
    long rowStride = 0;
    long planeStride = 0;
    float* data = nullptr;

    float* Row(int c, int y) const { return data + c * planeStride + static_cast<long>(y) * rowStride; }
};

inline Tensor ShapeTensor(int channels, int width, int height) {
    Tensor t;
    t.channels = channels;
    t.width = width;
    t.height = height;
    t.rowStride = RoundUp(width, 16);
    t.planeStride = t.rowStride * height;
    return t;
}

// Points t at buffer, grown to fit it.
inline void Bind(Tensor& t, FloatBuffer& buffer) {
    t.data = buffer.Reserve(static_cast<std::size_t>(t.planeStride) * t.channels + 16);
}

}  // namespace synaptor
