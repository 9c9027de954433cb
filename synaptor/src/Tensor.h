// Planar float tensors with padded, 64-byte aligned rows.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace synaptor {

inline long RoundUp(long value, long multiple) { return (value + multiple - 1) / multiple * multiple; }

// Zero-filled aligned storage that only grows.
class FloatBuffer {
public:
    float* Reserve(std::size_t count) {
        if (count > capacity_) {
            const std::size_t bytes = RoundUp(static_cast<long>(count * sizeof(float)), 64);
            void* p = std::aligned_alloc(64, bytes);
            if (p == nullptr) throw std::bad_alloc();
            std::memset(p, 0, bytes);
            data_.reset(static_cast<float*>(p));
            capacity_ = count;
        }
        return data_.get();
    }
    float* data() const { return data_.get(); }

private:
    struct Free {
        void operator()(float* p) const { std::free(p); }
    };
    std::unique_ptr<float, Free> data_;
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
